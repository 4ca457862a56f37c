#include "viewer_editor/clipboard_store.h"

#include <cwchar>
#include <new>

#include "foundation/clipboard_hook.h"
#include "foundation/text_file.h"

WestringStore ClipboardStore;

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
}

ClipboardReadResult RefreshClipboardStore(WestringStore& store) {
    WestringStore fresh;
    const ClipboardReadResult result = GetClipboardLines(fresh);
    if (result == CLIPBOARD_NEW_TEXT) store.Swap(fresh);
    // The selection holds no text: an earlier copy of ours is not the clipboard's any more.
    if (result == CLIPBOARD_EMPTY) store.FreeAll();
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
            break;
        case CLIPBOARD_NO_MEMORY:
            return joined;
        case CLIPBOARD_TOO_LONG:
            tooLong = true;
            return joined;
        case CLIPBOARD_EMPTY:
            ClipboardStore.FreeAll();
            return joined;
        case CLIPBOARD_STOPPED:
            return joined;
        default:
            break;
    }
    int first = 0, end = ClipboardStore.Count();
    while (first < end && ClipboardStore.At(first)->Length() == 0) ++first;
    while (end > first && ClipboardStore.At(end - 1)->Length() == 0) --end;
    // The length is known before anything is joined: a clipboard too long for the line costs no copy.
    long long length = end > first ? end - first - 1 : 0;
    for (int i = first; i < end && length <= maxLength; ++i) length += ClipboardStore.At(i)->Length();
    if (length > maxLength) {
        tooLong = true;
        return joined;
    }
    // A NUL cannot stand in a one-line text (a name, a command): such a clipboard is not pasted.
    for (int i = first; i < end; ++i)
        if (wcschr(ClipboardStore.At(i)->Data(), CTextFile::kNulChar)) return joined;
    try {
        joined.Init(static_cast<int>(length));
    } catch (const std::bad_alloc&) {
        return joined;
    }
    wchar_t* out = joined.Data();
    for (int i = first; i < end; ++i) {
        if (i > first) *out++ = L' ';
        const Westring& line = *ClipboardStore.At(i);
        wmemcpy(out, line.Data(), static_cast<size_t>(line.Length()));
        out += line.Length();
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
