#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"

EditorHooks editorHooks;

namespace {

// A line may hold at most this many characters less one.
constexpr int kLineLimit = 65536;

int TabStop() {
    return TabWidth > 0 ? TabWidth : 8;
}

// Line copies are taken in sizes of a few classes, four to each power of two (at most a quarter
// wasted), so that the copy of a replaced line fits a later line of about its size.
size_t ClassAbove(size_t bytes) {
    if (bytes <= 32) return 32;
    const int high = 63 - __builtin_clzll(static_cast<unsigned long long>(bytes - 1));
    const size_t step = size_t{1} << (high - 2);
    return (bytes + step - 1) / step * step;
}

// The largest class that a copy of this many bytes can serve; 0 for none.
size_t ClassBelow(size_t bytes) {
    if (bytes < 32) return 0;
    const int high = 63 - __builtin_clzll(static_cast<unsigned long long>(bytes));
    const size_t step = size_t{1} << (high - 2);
    return bytes / step * step;
}

size_t WideBytes(int length) {
    return sizeof(wchar_t) * (static_cast<size_t>(length) + 1);
}

bool FitsInBytes(const wchar_t* text, int length) {
    for (int i = 0; i < length; ++i)
        if (static_cast<uint32_t>(text[i]) >= 0x100) return false;
    return true;
}

}  // namespace

WestringStore& EditorClipboardAsKept() {
    static WestringStore own;
    return editorHooks.clipboard ? *editorHooks.clipboard : own;
}

WestringStore& EditorClipboard() {
    WestringStore& store = EditorClipboardAsKept();
    ExpandHeldClipboardBytes(store);
    return store;
}

ClipboardReadResult RefreshEditorClipboard() {
    return RefreshClipboardStore(EditorClipboardAsKept());
}

namespace {

// The text cut at each line feed; with dropCarriageReturns a CR that ends a piece goes too.
void SplitAtLineFeeds(const Westring& text, std::vector<Westring>& lines, bool dropCarriageReturns) {
    lines.clear();
    const wchar_t* p = text.Data();
    const int n = text.Length();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != L'\n') continue;
        int end = i;
        if (dropCarriageReturns && i < n && end > start && p[end - 1] == L'\r') --end;
        Westring line;
        line.Assign(p + start, end - start);
        lines.push_back(line);
        start = i + 1;
    }
}

}  // namespace

void SplitTextIntoLines(const Westring& text, std::vector<Westring>& lines) {
    SplitAtLineFeeds(text, lines, true);
}

void SplitUndoText(const Westring& text, std::vector<Westring>& lines) {
    SplitAtLineFeeds(text, lines, false);
}

int ExpandedColumn(const wchar_t* text, int n) {
    const int tab = TabStop();
    int column = 0;
    for (int i = 0; i < n && text[i]; ++i) column = text[i] == L'\t' ? (column / tab + 1) * tab : column + 1;
    return column;
}

int ColumnToIndex(const wchar_t* text, int* column, int shift) {
    const int tab = TabStop();
    const int target = *column + shift;
    int at = 0, i = 0;
    while (text[i] && at < target) {
        int next = text[i] == L'\t' ? (at / tab + 1) * tab : at + 1;
        if (next > target) {
            *column = at - shift;
            return i;
        }
        at = next;
        ++i;
    }
    return i;
}

const wchar_t* CEditor::Widen(int line) const {
    EditorLine& entry = const_cast<EditorLine&>(lines[line]);
    const auto* bytes = static_cast<const unsigned char*>(entry.data);
    auto* wide = static_cast<wchar_t*>(const_cast<CEditor*>(this)->TakeCopy(WideBytes(entry.length)));
    if (!wide) {
        // Out of memory: a copy that lives until the next such failure.
        static std::vector<wchar_t> fallback;
        fallback.assign(bytes, bytes + entry.length);
        fallback.push_back(0);
        return fallback.data();
    }
    for (int i = 0; i <= entry.length; ++i) wide[i] = bytes[i];
    const EditorLine old = entry;
    entry.data = wide;
    entry.narrow = false;
    entry.storage = LINE_CLASS_COPY;
    const_cast<CEditor*>(this)->GiveBackCopy(old);
    return wide;
}

const wchar_t* CEditor::LineView(int line, std::vector<wchar_t>& scratch) const {
    const EditorLine& entry = lines[line];
    if (!entry.narrow) return static_cast<const wchar_t*>(entry.data);
    const auto* bytes = static_cast<const unsigned char*>(entry.data);
    scratch.assign(bytes, bytes + entry.length + 1);
    return scratch.data();
}

Westring CEditor::LineString(int line) const {
    Westring text;
    text.Assign(LineText(line), lines[line].length);
    return text;
}

void* CEditor::TakeCopy(size_t bytes) {
    const size_t size = ClassAbove(bytes);
    auto spare = spareCopies_.find(size);
    if (spare != spareCopies_.end() && !spare->second.empty()) {
        void* copy = spare->second.back();
        spare->second.pop_back();
        return copy;
    }
    return pool->Alloc(size);
}

void* CEditor::TakeCopyInRun(size_t bytes, CopyRun& run) {
    const size_t size = ClassAbove(bytes);
    try {
        if (!run.lastSpare || run.lastSize != size) {
            // Elements of the maps keep their places when others are added.
            run.lastSpare = &spareCopies_[size];
            run.lastTaken = &run.taken[size];
            run.lastSize = size;
        }
        std::vector<void*>& spare = *run.lastSpare;
        // Room for this copy and for every one of its class taken before it in the same run,
        // grown by doubling so that a run of many copies stays linear.
        const size_t needed = spare.size() + *run.lastTaken + 1;
        if (spare.capacity() < needed) spare.reserve(std::max(needed, 2 * spare.capacity()));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::vector<void*>& spare = *run.lastSpare;
    void* copy = nullptr;
    if (!spare.empty()) {
        copy = spare.back();
        spare.pop_back();
    } else {
        copy = pool->Alloc(size);
    }
    if (copy) ++*run.lastTaken;
    return copy;
}

void CEditor::GiveBackCopy(const EditorLine& entry) {
    size_t size = 0;
    const size_t bytes = entry.narrow ? static_cast<size_t>(entry.length) + 1 : WideBytes(entry.length);
    if (entry.storage == LINE_CLASS_COPY) size = ClassAbove(bytes);
    if (entry.storage == LINE_EXACT_COPY) size = ClassBelow(bytes);
    if (size == 0) return;
    try {
        spareCopies_[size].push_back(const_cast<void*>(entry.data));
    } catch (const std::bad_alloc&) {
        // Not kept for reuse: the pool frees it with the rest.
    }
}

void CEditor::GiveBackHeldLines(UndoItem& item) {
    for (const EditorLine& entry : item.heldLines) GiveBackCopy(entry);
    item.heldLines.clear();
}

void CEditor::ForgetLineMemory() {
    editedLine_ = -1;
    spareCopies_.clear();
}

bool CEditor::StoreEditedLine() {
    if (editedLine_ < 0) return true;
    EditorLine& entry = lines[editedLine_];
    auto* copy = static_cast<wchar_t*>(TakeCopy(WideBytes(entry.length)));
    if (!copy) return false;
    std::memcpy(copy, editedText_.data(), WideBytes(entry.length));
    entry.data = copy;
    entry.storage = LINE_CLASS_COPY;
    editedLine_ = -1;
    return true;
}

bool CEditor::EditLine(int line, bool keepText) {
    if (line == editedLine_) return true;
    if (!StoreEditedLine()) return false;
    EditorLine& entry = lines[line];
    try {
        if (keepText) {
            std::vector<wchar_t> scratch;
            const wchar_t* text = LineView(line, scratch);
            editedText_.assign(text, text + entry.length + 1);
        } else {
            editedText_.assign(1, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const EditorLine old = entry;
    entry.data = editedText_.data();
    entry.length = static_cast<int>(editedText_.size()) - 1;
    entry.narrow = false;
    entry.storage = LINE_BEING_EDITED;
    editedLine_ = line;
    GiveBackCopy(old);
    return true;
}

bool CEditor::SetLine(int line, const wchar_t* text, int length) {
    // The text may be this very line's (a part of it, or its edit buffer): it is copied before
    // the line's memory is given back.
    if (line == editedLine_ || line == CursorLine()) {
        try {
            std::vector<wchar_t> copy(text, text + length);
            copy.push_back(0);
            if (!EditLine(line, false)) return false;
            editedText_.swap(copy);
        } catch (const std::bad_alloc&) {
            return false;
        }
        EditorLine& edited = lines[line];
        edited.data = editedText_.data();
        edited.length = length;
        return true;
    }
    auto* copy = static_cast<wchar_t*>(TakeCopy(WideBytes(length)));
    if (!copy) return false;
    if (length > 0) std::memcpy(copy, text, sizeof(wchar_t) * length);
    copy[length] = 0;
    const EditorLine old = lines[line];
    lines[line] = EditorLine{copy, length, false, old.bareLf, LINE_CLASS_COPY};
    GiveBackCopy(old);
    return true;
}

bool CEditor::ReplaceInLine(int line, int at, int count, const wchar_t* by, int n) {
    if (!EditLine(line, true)) return false;
    try {
        if (n > count)
            editedText_.insert(editedText_.begin() + at + count, static_cast<size_t>(n - count), 0);
        else if (n < count)
            editedText_.erase(editedText_.begin() + at + n, editedText_.begin() + at + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (n > 0) std::memcpy(editedText_.data() + at, by, sizeof(wchar_t) * n);
    EditorLine& entry = lines[line];
    entry.data = editedText_.data();
    entry.length = static_cast<int>(editedText_.size()) - 1;
    return true;
}

void CEditor::InsertEmptyLines(int line, int count) {
    lines.insert(lines.begin() + line, static_cast<size_t>(count), EditorLine{L"", 0});
    if (editedLine_ >= line) editedLine_ += count;
}

bool CEditor::InsertLineAt(int line, const wchar_t* text, int length) {
    InsertEmptyLines(line, 1);
    return SetLine(line, text, length);
}

void CEditor::RemoveLines(int line, int count, std::vector<EditorLine>* keep) {
    if (count <= 0) return;
    if (keep)
        keep->insert(keep->end(), lines.begin() + line, lines.begin() + line + count);
    else
        for (int i = line; i < line + count; ++i) GiveBackCopy(lines[i]);
    if (editedLine_ >= line + count)
        editedLine_ -= count;
    else if (editedLine_ >= line)
        editedLine_ = -1;
    lines.erase(lines.begin() + line, lines.begin() + line + count);
    if (lines.empty()) lines.push_back(EditorLine{L"", 0});
}

Westring CEditor::WholeText() const {
    Westring text;
    JoinRange(TextPos{0, 0}, TextPos{LineCount() - 1, LineLength(LineCount() - 1)}, L"\n", text);
    return text;
}

bool CEditor::JoinRange(TextPos start, TextPos end, const wchar_t* separator, Westring& text) const {
    // The length is known first and the text written once: no append counts the text again. The
    // lines are read without keeping wide copies of them.
    const int separatorLength = static_cast<int>(wcslen(separator));
    long long length = 0;
    for (int line = start.line; line <= end.line; ++line) {
        const int from = line == start.line ? start.index : 0;
        const int to = line == end.line ? end.index : LineLength(line);
        length += to - from + (line < end.line ? separatorLength : 0);
    }
    text = Westring();
    if (length > 0x7FFFFFF0) return false;  // more than one text can hold
    text.Init(static_cast<int>(length));
    wchar_t* out = text.Data();
    std::vector<wchar_t> scratch;
    for (int line = start.line; line <= end.line; ++line) {
        const int from = line == start.line ? start.index : 0;
        const int to = line == end.line ? end.index : LineLength(line);
        if (to > from) wmemcpy(out, LineView(line, scratch) + from, static_cast<size_t>(to - from));
        out += to - from;
        if (line < end.line) {
            wmemcpy(out, separator, static_cast<size_t>(separatorLength));
            out += separatorLength;
        }
    }
    *out = 0;
    return true;
}

Westring CEditor::BlockText(TextPos start, TextPos end) const {
    Westring text;
    JoinRange(start, end, L"\r\n", text);
    return text;
}

bool CEditor::RangeText(TextPos start, TextPos end, Westring& text, std::vector<bool>& bareLf) const {
    bareLf.clear();
    bareLf.reserve(static_cast<size_t>(end.line - start.line));
    for (int line = start.line; line < end.line; ++line) bareLf.push_back(lines[line].bareLf);
    return JoinRange(start, end, L"\n", text);
}

bool CEditor::RecordRange(TextPos start, TextPos end, UndoItem& item) const {
    item.heldLines.clear();
    if (end.line - start.line < 2) return RangeText(start, end, item.text, item.bareLf);
    // The lines themselves are taken when the range goes (DeleteBlockText).
    item.text = Westring();
    item.bareLf.clear();
    item.heldEndIndex = end.index;
    return true;
}

bool CEditor::DeleteBlockText(TextPos start, TextPos end, std::vector<EditorLine>* hold) {
    // What may fail comes first: the text stays as it was.
    if (hold && end.line - start.line >= 2) {
        // The range's lines are held as they stand, each in the pool (not in the edit buffer), and
        // the joined line is a new copy: putting them back needs no memory.
        const int count = end.line - start.line + 1;
        bool ready = editedLine_ < start.line || editedLine_ > end.line || StoreEditedLine();
        try {
            if (ready) hold->reserve(hold->size() + static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            ready = false;
        }
        const int tail = LineLength(end.line) - end.index;
        const int length = start.index + tail;
        auto* copy =
            ready && length < 0x7FFFFFF0 ? static_cast<wchar_t*>(TakeCopy(WideBytes(length))) : nullptr;
        if (!copy) {
            SayOutOfMemory();
            return false;
        }
        std::vector<wchar_t> scratch;
        if (start.index > 0) wmemcpy(copy, LineView(start.line, scratch), static_cast<size_t>(start.index));
        if (tail > 0)
            wmemcpy(copy + start.index, LineView(end.line, scratch) + end.index, static_cast<size_t>(tail));
        copy[length] = 0;
        const EditorLine joined{copy, length, false, lines[end.line].bareLf, LINE_CLASS_COPY};
        hold->insert(hold->end(), lines.begin() + start.line, lines.begin() + end.line + 1);
        lines[start.line] = joined;
        lines.erase(lines.begin() + start.line + 1, lines.begin() + end.line + 1);
        if (editedLine_ > end.line) editedLine_ -= count - 1;
        blockMarked = false;
        modified = true;
        return true;
    }
    Westring joined;
    joined.Assign(LineText(start.line), start.index);
    Westring rest;
    rest.Assign(LineText(end.line) + end.index, LineLength(end.line) - end.index);
    joined += rest;
    if (!SetLine(start.line, joined.Data(), joined.Length())) {
        SayOutOfMemory();
        return false;
    }
    // The joined line ends where the end line ended.
    lines[start.line].bareLf = lines[end.line].bareLf;
    if (end.line > start.line) RemoveLines(start.line + 1, end.line - start.line);
    blockMarked = false;
    modified = true;
    return true;
}

bool CEditor::SwapHeldLines(int line, int count, std::vector<EditorLine>& held,
                            std::vector<EditorLine>* out) {
    const int k = static_cast<int>(held.size());
    // A line being edited that goes to out is stored first; one that goes is dropped.
    const bool inRange = editedLine_ >= line && editedLine_ < line + count;
    const bool ready = !inRange || !out || StoreEditedLine();
    try {
        if (!ready) return false;
        if (k > count) lines.reserve(lines.size() + static_cast<size_t>(k - count));
        if (out) out->reserve(out->size() + static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (out)
        out->insert(out->end(), lines.begin() + line, lines.begin() + line + count);
    else
        for (int i = line; i < line + count; ++i) GiveBackCopy(lines[i]);
    lines.erase(lines.begin() + line, lines.begin() + line + count);
    lines.insert(lines.begin() + line, held.begin(), held.end());
    held.clear();
    if (editedLine_ >= line + count)
        editedLine_ += k - count;
    else if (editedLine_ >= line)
        editedLine_ = -1;
    return true;
}

bool CEditor::DeleteBlock(std::vector<EditorLine>* hold) {
    TextPos start = blockStart;
    if (!DeleteBlockText(blockStart, blockEnd, hold)) return false;
    SetCursor(start);
    redrawAll = true;
    return true;
}

bool CEditor::InsertLines(TextPos at, const LineList& text, TextPos& end, const std::vector<bool>* bareLf,
                          bool limit) {
    const int n = text.Count();
    if (n == 0) return false;
    const int length = LineLength(at.line);
    if (limit && length + text[0].Length() >= kLineLimit) return false;
    if (limit && n > 1 && length - at.index + text[n - 1].Length() >= kLineLimit) return false;
    if (n == 1) {
        if (!ReplaceInLine(at.line, at.index, 0, text[0].Data(), text[0].Length())) {
            SayOutOfMemory();
            return false;
        }
        end = TextPos{at.line, at.index + text[0].Length()};
    } else {
        Westring before, after;
        before.Assign(LineText(at.line), at.index);
        after.Assign(LineText(at.line) + at.index, length - at.index);
        // The new lines get their memory first, the table its room: a failure leaves the text as
        // it was.
        // They are made at the table's end, in the room reserved there, and moved into place once
        // all of them are made: no second table of them.
        const size_t oldCount = lines.size();
        bool failed = false;
        try {
            lines.reserve(lines.size() + static_cast<size_t>(n - 1));
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // The copies are written straight from the text: nothing between them may throw, so that
        // a failure gives every one of them back.
        CopyRun run;
        const bool afterNarrow = FitsInBytes(after.Data(), after.Length());
        for (int i = 1; i < n && !failed; ++i) {
            // A line of ASCII bytes is copied as it is, without being decoded first.
            const char* ascii = nullptr;
            int asciiLength = 0;
            const bool isAscii = text.AsciiLine(i, ascii, asciiLength);
            const Westring* piece = isAscii ? nullptr : &text[i];
            const int pieceLength = isAscii ? asciiLength : piece->Length();
            const int tail = i < n - 1 ? 0 : after.Length();
            const int lineLength = pieceLength + tail;
            // As when loaded: a line of characters below 0x100 only is kept as one byte each.
            const bool narrow =
                (isAscii || FitsInBytes(piece->Data(), pieceLength)) && (tail == 0 || afterNarrow);
            const size_t bytes = narrow ? static_cast<size_t>(lineLength) + 1 : WideBytes(lineLength);
            // Each copy has its place among the spare ones before it is taken: when a later one
            // fails, all of them are given back for reuse.
            void* copy = TakeCopyInRun(bytes, run);
            failed = copy == nullptr;
            if (failed) break;
            if (narrow) {
                auto* out = static_cast<unsigned char*>(copy);
                if (isAscii)
                    std::memcpy(out, ascii, static_cast<size_t>(pieceLength));
                else
                    for (int k = 0; k < pieceLength; ++k)
                        out[k] = static_cast<unsigned char>(piece->Data()[k]);
                for (int k = 0; k < tail; ++k)
                    out[pieceLength + k] = static_cast<unsigned char>(after.Data()[k]);
                out[lineLength] = 0;
            } else {
                auto* out = static_cast<wchar_t*>(copy);
                if (pieceLength > 0) std::memcpy(out, piece->Data(), sizeof(wchar_t) * pieceLength);
                if (tail > 0) std::memcpy(out + pieceLength, after.Data(), sizeof(wchar_t) * tail);
                out[lineLength] = 0;
            }
            const bool bare = i < n - 1 ? bareLf && static_cast<int>(bareLf->size()) > i && (*bareLf)[i]
                                        : lines[at.line].bareLf;
            lines.push_back(EditorLine{copy, lineLength, narrow, bare, LINE_CLASS_COPY});
        }
        Westring first;
        try {
            if (!failed) first = before + text[0];
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        if (failed || !SetLine(at.line, first.Data(), first.Length())) {
            // Newest first: a copy that has a pool block of its own goes back to the system.
            while (lines.size() > oldCount) {
                if (!pool->FreeLast(lines.back().data)) GiveBackCopy(lines.back());
                lines.pop_back();
            }
            SayOutOfMemory();
            return false;
        }
        std::rotate(lines.begin() + at.line + 1, lines.begin() + static_cast<std::ptrdiff_t>(oldCount),
                    lines.end());
        if (editedLine_ > at.line) editedLine_ += n - 1;
        // The line's own end now ends the last inserted line; the others take the given ones, or
        // else the text's.
        lines[at.line].bareLf = bareLf && !bareLf->empty() && (*bareLf)[0];
        end = TextPos{at.line + n - 1, text[n - 1].Length()};
    }
    modified = true;
    return true;
}
