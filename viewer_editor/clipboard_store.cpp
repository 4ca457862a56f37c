#include "viewer_editor/clipboard_store.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "foundation/clipboard_hook.h"
#include "foundation/text_file.h"

WestringStore ClipboardStore;

namespace {

struct HeldBytes {
    const WestringStore* store = nullptr;
    std::string utf8;
    uint64_t generation = 0;
    int lines = 0;
} held;

void DropHeldBytes() {
    held.store = nullptr;
    std::string().swap(held.utf8);
}

// The held bytes, while they stand for the store's lines (stale ones are let go).
const std::string* CurrentHeldBytes(const WestringStore& store) {
    if (!held.store) return nullptr;
    if (held.generation != ClipboardGeneration() || held.store->Count() != 0) {
        DropHeldBytes();
        return nullptr;
    }
    return held.store == &store ? &held.utf8 : nullptr;
}

}  // namespace

void HoldClipboardBytes(WestringStore& store, std::string& utf8) {
    DropHeldBytes();
    store.FreeAll();
    held.utf8.swap(utf8);
    held.lines = 1 + static_cast<int>(std::count(held.utf8.begin(), held.utf8.end(), '\n'));
    held.generation = ClipboardGeneration();
    held.store = &store;
}

const std::string* HeldClipboardBytes(const WestringStore& store) {
    return CurrentHeldBytes(store);
}

int ClipboardLineCount(const WestringStore& store) {
    return CurrentHeldBytes(store) ? held.lines : store.Count();
}

bool ExpandHeldClipboardBytes(WestringStore& store) {
    const std::string* bytes = CurrentHeldBytes(store);
    if (!bytes) return true;
    WestringStore lines;
    if (!AppendUtf8Lines(bytes->data(), bytes->size(), lines)) return false;
    store.Swap(lines);
    DropHeldBytes();
    return true;
}

void CopyTextToClipboard(const wchar_t* text) {
    // The new text is made whole before the old one goes: short of memory, the clipboard stays.
    WestringStore fresh;
    try {
        fresh.Push(new Westring(text ? text : L""));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!PutClipboardLines(fresh)) return;
    ClipboardStore.Swap(fresh);
    DropHeldBytes();
}

ClipboardReadResult RefreshClipboardStore(WestringStore& store) {
    WestringStore fresh;
    const ClipboardReadResult result = GetClipboardLines(fresh);
    if (result == CLIPBOARD_NEW_TEXT) store.Swap(fresh);
    // The selection holds no text: an earlier copy of ours is not the clipboard's any more.
    if (result == CLIPBOARD_EMPTY) store.FreeAll();
    if (result == CLIPBOARD_NEW_TEXT || result == CLIPBOARD_EMPTY) CurrentHeldBytes(store);
    return result;
}

Westring JoinClipboardLines(int maxLength) {
    bool tooLong = false;
    return JoinClipboardLines(maxLength, tooLong);
}

Westring JoinClipboardLines(int maxLength, bool& tooLong) {
    Westring joined;
    tooLong = false;
    // A line takes at most four bytes a character (and a closing CR LF): a longer text of someone
    // else is refused before all of it has come, and the store keeps what it held.
    const size_t limit = maxLength < 0 ? 2 : static_cast<size_t>(maxLength) * 4 + 2;
    WestringStore fresh;
    switch (GetClipboardLines(fresh, limit)) {
        case CLIPBOARD_NEW_TEXT:
            ClipboardStore.Swap(fresh);
            CurrentHeldBytes(ClipboardStore);
            break;
        case CLIPBOARD_NO_MEMORY:
            return joined;
        case CLIPBOARD_TOO_LONG:
            tooLong = true;
            return joined;
        case CLIPBOARD_EMPTY:
            ClipboardStore.FreeAll();
            CurrentHeldBytes(ClipboardStore);
            return joined;
        case CLIPBOARD_STOPPED:
            return joined;
        default:
            break;
    }
    // A copy held as bytes is read a line at a time from them.
    const std::string* bytes = HeldClipboardBytes(ClipboardStore);
    Utf8Lines heldLines;
    if (bytes && (!heldLines.Index(bytes->data(), bytes->size()) || !heldLines.Prepare())) return joined;
    const auto line = [&](int i) -> const Westring& {
        return bytes ? heldLines.Line(i) : *ClipboardStore.At(i);
    };
    const auto empty = [&](int i) {
        return bytes ? heldLines.LineBytes(i) == 0 : ClipboardStore.At(i)->Length() == 0;
    };
    int first = 0, end = bytes ? heldLines.Count() : ClipboardStore.Count();
    while (first < end && empty(first)) ++first;
    while (end > first && empty(end - 1)) --end;
    // The length is known before anything is joined: a clipboard too long for the line costs no copy.
    long long length = end > first ? end - first - 1 : 0;
    for (int i = first; i < end && length <= maxLength; ++i) length += line(i).Length();
    if (length > maxLength) {
        tooLong = true;
        return joined;
    }
    // A NUL cannot stand in a one-line text (a name, a command): such a clipboard is not pasted.
    for (int i = first; i < end; ++i)
        if (wcschr(line(i).Data(), CTextFile::kNulChar)) return joined;
    try {
        joined.Init(static_cast<int>(length));
    } catch (const std::bad_alloc&) {
        return joined;
    }
    wchar_t* out = joined.Data();
    for (int i = first; i < end; ++i) {
        if (i > first) *out++ = L' ';
        const Westring& text = line(i);
        wmemcpy(out, text.Data(), static_cast<size_t>(text.Length()));
        out += text.Length();
    }
    *out = 0;
    return joined;
}

void SplitIntoLines(const Westring& text, WestringStore& lines) {
    lines.FreeAll();
    const int length = text.Length();
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != L'\n') continue;
        int end = i;
        if (i < length && end > start && text[end - 1] == L'\r') --end;
        Westring* line = new Westring;
        line->Assign(text.Data() + start, end - start);
        lines.Push(line);
        start = i + 1;
    }
}
