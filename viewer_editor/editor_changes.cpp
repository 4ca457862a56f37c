#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "foundation/word_chars.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"

namespace {

constexpr int kLineLimit = 65536;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The range of an undo record for text put in from `from` to `to`, the cursor at its end, in place
// of the record's text: undoing removes it, puts the text back and returns the cursor to `from`.
void SetInsertionRange(UndoItem& record, TextPos from, TextPos to) {
    record.startLine = from.line;
    record.startIndex = from.index;
    record.endLine = record.atLine = to.line;
    record.endIndex = record.atIndex = to.index;
    record.afterLine = from.line;
    record.afterIndex = from.index;
}

// The same, the record's text (with its line ends) being `replaced`.
void FillInsertion(UndoItem& record, const Westring& replaced, const std::vector<bool>& replacedEnds,
                   TextPos from, TextPos to) {
    record.text = replaced;
    record.bareLf = replacedEnds;
    SetInsertionRange(record, from, to);
}

// What SetEditorClipboardEnds was given, and the clipboard text it belongs to.
struct ClipboardEnds {
    bool set = false;
    uint64_t generation = 0;
    std::vector<bool> bareLf;
} clipboardEnds;

}  // namespace

const std::vector<bool>* EditorClipboardEnds() {
    const bool current =
        clipboardEnds.set && clipboardEnds.generation == ClipboardGeneration() &&
        static_cast<int>(clipboardEnds.bareLf.size()) + 1 == ClipboardLineCount(EditorClipboardAsKept());
    return current ? &clipboardEnds.bareLf : nullptr;
}

void SetEditorClipboardEnds(std::vector<bool>& ends) {
    clipboardEnds.bareLf.swap(ends);
    clipboardEnds.generation = ClipboardGeneration();
    clipboardEnds.set = true;
}

void SayLineTooLong() {
    ShowMessageBox(Westring("Line too long: a line holds at most 65535 characters"), nullptr, MB_OK);
}

void SayOutOfMemory() {
    ShowMessageBox(Westring("out of memory"), L"", MB_OK);
}

int CEditor::FindIndent(int line, int at, Westring& indent) {
    indent = Westring();
    for (int l = line; l >= 0; --l) {
        const wchar_t* text = LineText(l);
        int k = 0;
        while (k < LineLength(l) && IsBlank(text[k])) ++k;
        if (k >= LineLength(l)) continue;  // empty or blank
        if (l == line && at <= k) continue;
        indent.Assign(text, k);
        return k;
    }
    return 0;
}

void CEditor::TypeChar(wchar_t c) {
    markMode = false;
    TextPos before = Cursor();
    const bool hadBlock = blockMarked;
    // The record is made before anything changes; a block's whole lines are held in it.
    std::unique_ptr<UndoItem> item;
    if (hadBlock) {
        item = BlockRecord();
        if (!item) return;
        before = blockStart;
        if (!DeleteBlock(&item->heldLines)) return;
    } else {
        item.reset(new UndoItem(record));
        if (!undoStack.RoomForOneMore()) {
            SayOutOfMemory();
            return;
        }
    }
    const int line = CursorLine();
    const int length = LineLength(line);
    if (length > kLineLimit - 2) {
        if (hadBlock) {
            SetInsertionRange(*item, before, before);
            PushUndo(std::move(item));
        }
        SayLineTooLong();
        return;
    }
    const bool over = OverStrike && !hadBlock && index < length;
    if (over) item->text.Assign(LineText(line) + index, 1);
    if (!ReplaceInLine(line, index, over ? 1 : 0, &c, 1)) {
        SayOutOfMemory();
        if (hadBlock) {
            SetInsertionRange(*item, before, before);
            PushUndo(std::move(item));
        }
        return;
    }
    ++index;
    modified = true;
    SetInsertionRange(*item, before, TextPos{line, index});
    PushUndo(std::move(item));
    quoteNext = false;
    preferredColumn = -1;
}

std::unique_ptr<UndoItem> CEditor::BlockRecord() {
    std::unique_ptr<UndoItem> item;
    try {
        item.reset(new UndoItem(record));
        if (!RecordRange(blockStart, blockEnd, *item)) item.reset();
    } catch (const std::bad_alloc&) {
        item.reset();
    }
    if (!item || !undoStack.RoomForOneMore()) {
        SayOutOfMemory();
        return nullptr;
    }
    return item;
}

bool CEditor::DeleteRecordedBlock(std::unique_ptr<UndoItem> item) {
    const TextPos start = blockStart;
    if (!DeleteBlock(&item->heldLines)) return false;
    item->startLine = item->endLine = item->atLine = item->afterLine = start.line;
    item->startIndex = item->endIndex = item->atIndex = item->afterIndex = start.index;
    PushUndo(std::move(item));
    return true;
}

void CEditor::DeleteChar(bool backspace) {
    if (blockMarked) {
        if (std::unique_ptr<UndoItem> item = BlockRecord()) DeleteRecordedBlock(std::move(item));
        return;
    }
    if (backspace) {
        if (index == 0 && CursorLine() == 0) return;
        CursorLeft();
    }
    const int line = CursorLine();
    const int length = LineLength(line);
    if (index < length) {
        record.text.Assign(LineText(line) + index, 1);
        if (!ReplaceInLine(line, index, 1, nullptr, 0)) {
            SayOutOfMemory();
            return;
        }
    } else if (line + 1 < LineCount()) {
        index = length;
        record.text = Westring(L"\n");
        record.bareLf.assign(1, lines[line].bareLf);
        const Westring next = LineString(line + 1);
        if (length + next.Length() >= kLineLimit) {
            SayLineTooLong();
            return;
        }
        if (!ReplaceInLine(line, length, 0, next.Data(), next.Length())) {
            SayOutOfMemory();
            return;
        }
        lines[line].bareLf = lines[line + 1].bareLf;
        RemoveLines(line + 1, 1);
        redrawAll = true;
    } else {
        return;
    }
    modified = true;
    record.startLine = record.endLine = record.atLine = record.afterLine = line;
    record.startIndex = record.endIndex = record.atIndex = record.afterIndex = index;
    PushUndo(record);
}

void CEditor::DeleteWordLeft() {
    if (index == 0 || blockMarked) {
        DeleteChar(true);
        return;
    }
    const int line = CursorLine();
    const wchar_t* text = LineText(line);
    int i = index - 1;
    while (i >= 0 && !IsWordChar(text[i])) --i;
    while (i >= 0 && IsWordChar(text[i])) --i;
    const int from = i + 1;
    record.text.Assign(text + from, index - from);
    if (!ReplaceInLine(line, from, index - from, nullptr, 0)) {
        SayOutOfMemory();
        return;
    }
    index = from;
    modified = true;
    record.startLine = record.endLine = record.atLine = record.afterLine = line;
    record.startIndex = record.endIndex = record.atIndex = record.afterIndex = from;
    PushUndo(record);
}

void CEditor::DeleteWordRight() {
    const int line = CursorLine();
    if (blockMarked || index >= LineLength(line)) {
        DeleteChar(false);
        return;
    }
    const wchar_t* text = LineText(line);
    const int n = std::max(1, std::min(FindWordRight(text + index), LineLength(line) - index));
    record.text.Assign(text + index, n);
    if (!ReplaceInLine(line, index, n, nullptr, 0)) {
        SayOutOfMemory();
        return;
    }
    modified = true;
    record.startLine = record.endLine = record.atLine = record.afterLine = line;
    record.startIndex = record.endIndex = record.atIndex = record.afterIndex = index;
    PushUndo(record);
}

void CEditor::DeleteLine() {
    if (blockMarked) redrawAll = true;
    blockMarked = false;
    const int line = CursorLine();
    record.text = LineString(line);
    if (line + 1 >= LineCount()) {
        index = 0;
        if (LineLength(line) == 0) return;
        if (!SetLine(line, L"", 0)) {
            SayOutOfMemory();
            return;
        }
    } else {
        record.text += L'\n';
        record.bareLf.assign(1, lines[line].bareLf);
        RemoveLines(line, 1);
        index = 0;
        redrawAll = true;
    }
    modified = true;
    record.startLine = record.endLine = record.atLine = record.afterLine = line;
    record.startIndex = record.endIndex = record.atIndex = record.afterIndex = 0;
    PushUndo(record);
}

void CEditor::DuplicateLine() {
    const int line = CursorLine();
    const int length = LineLength(line);
    Westring copy = LineString(line);
    if (!InsertLineAt(line + 1, copy.Data(), copy.Length())) {
        RemoveLines(line + 1, 1);
        SayOutOfMemory();
        return;
    }
    // The copy ends as its line did; the line itself now ends with the text's end.
    lines[line + 1].bareLf = lines[line].bareLf;
    lines[line].bareLf = false;
    modified = true;
    redrawAll = true;
    // The copy is the text from this line's end to the next line's end: its removal works on the
    // last line too, and gives the line its own end back.
    record.text = Westring();
    record.startLine = line;
    record.startIndex = length;
    record.endLine = line + 1;
    record.endIndex = length;
    record.atLine = record.afterLine = line;
    record.atIndex = record.afterIndex = index;
    PushUndo(record);
}

void CEditor::SplitLine(bool autoIndent) {
    const TextPos before = Cursor();
    const int line = before.line;
    Westring indent;
    int found = autoIndent ? FindIndent(line, index, indent) : 0;
    Westring rest;
    rest.Assign(LineText(line) + index, LineLength(line) - index);
    record.text = Westring();
    if (found > 0) {
        int k = 0;
        while (k < rest.Length() && IsBlank(rest[k])) ++k;
        record.text = rest.Left(k);
        rest = indent + rest.Right(rest.Length() - k);
    }
    if (!InsertLineAt(line + 1, rest.Data(), rest.Length())) {
        RemoveLines(line + 1, 1);
        SayOutOfMemory();
        return;
    }
    if (!ReplaceInLine(line, index, LineLength(line) - index, nullptr, 0)) {
        RemoveLines(line + 1, 1);
        SayOutOfMemory();
        return;
    }
    // The line's own end goes with the text after the cursor.
    lines[line + 1].bareLf = lines[line].bareLf;
    lines[line].bareLf = false;
    modified = true;
    redrawAll = true;
    preferredColumn = ExpandedColumn(indent.Data(), indent.Length());
    record.startLine = line;
    record.startIndex = before.index;
    record.endLine = record.atLine = line + 1;
    record.endIndex = record.atIndex = indent.Length();
    record.afterLine = line;
    record.afterIndex = before.index;
    PushUndo(record);
}

void CEditor::NewLineAbove() {
    const TextPos before = Cursor();
    const int line = before.line;
    Westring indent;
    if (AutoIndent && line > 0) FindIndent(line - 1, LineLength(line - 1), indent);
    std::vector<Westring> text{indent, Westring()};
    TextPos end;
    if (!InsertLines(TextPos{line, 0}, text, end)) return;
    GotoLineCol(indent.Length(), line);
    redrawAll = true;
    record.text = Westring();
    record.startLine = line;
    record.startIndex = 0;
    record.endLine = line + 1;
    record.endIndex = 0;
    record.atLine = line;
    record.atIndex = indent.Length();
    record.afterLine = before.line;
    record.afterIndex = before.index;
    PushUndo(record);
}

void CEditor::CopyFromLineAbove(bool rest) {
    const int line = CursorLine();
    if (line == 0) return;
    int column = shift + ScreenColumn();
    const int at = ColumnToIndex(LineText(line - 1), &column, 0);
    if (at >= LineLength(line - 1)) return;
    if (!rest) {
        TypeChar(LineText(line - 1)[at]);
        return;
    }
    Westring piece;
    piece.Assign(LineText(line - 1) + at, LineLength(line - 1) - at);
    const TextPos before = Cursor();
    TextPos end;
    if (LineLength(before.line) + piece.Length() >= kLineLimit) {
        SayLineTooLong();
        return;
    }
    if (!InsertLines(before, std::vector<Westring>{piece}, end)) return;
    GotoLineCol(end.index, end.line);
    FillInsertion(record, Westring(), {}, before, end);
    PushUndo(record);
}

void CEditor::ShiftIndentCommand(int columns) {
    int first = CursorLine(), last = CursorLine();
    if (blockMarked) {
        first = blockStart.line;
        last = blockEnd.line - 1;
        if (last < first) return;
    }
    const bool toEnd = last + 1 >= LineCount();
    const TextPos start{first, 0};
    const TextPos oldEnd = toEnd ? TextPos{last, LineLength(last)} : TextPos{last + 1, 0};
    Westring old;
    std::vector<bool> oldEnds;
    RangeText(start, oldEnd, old, oldEnds);
    bool any = false;
    for (int line = first; line <= last; ++line) {
        const wchar_t* text = LineText(line);
        const int length = LineLength(line);
        int k = 0;
        while (k < length && IsBlank(text[k])) ++k;
        if (k >= length) continue;
        const int width = ExpandedColumn(text, k) + columns;
        if (width < 0) continue;
        Westring changed = Westring::Repeat(L' ', width);
        Westring rest;
        rest.Assign(text + k, length - k);
        changed += rest;
        if (!SetLine(line, changed.Data(), changed.Length())) {
            SayOutOfMemory();
            break;
        }
        any = true;
    }
    if (!any) return;
    modified = true;
    redrawAll = true;
    index = std::min(index, LineLength(CursorLine()));
    record.text = old;
    record.bareLf = oldEnds;
    record.startLine = first;
    record.startIndex = 0;
    record.endLine = toEnd ? last : last + 1;
    record.endIndex = toEnd ? LineLength(last) : 0;
    record.atLine = record.afterLine = CursorLine();
    record.atIndex = record.afterIndex = index;
    PushUndo(record);
}

void CEditor::WordLeft() {
    if (index == 0) {
        CursorLeft();
        return;
    }
    const wchar_t* text = LineText(CursorLine());
    int i = index - 1;
    while (i >= 0 && !IsWordChar(text[i])) --i;
    while (i >= 0 && IsWordChar(text[i])) --i;
    index = i + 1;
    preferredColumn = -1;
}

void CEditor::WordRight() {
    const int line = CursorLine();
    if (index >= LineLength(line)) {
        CursorRight();
        return;
    }
    index = std::min(LineLength(line), index + std::max(1, FindWordRight(LineText(line) + index)));
    preferredColumn = -1;
    if (!BriefWordRight && index >= LineLength(line) && line + 1 < LineCount()) GotoLineCol(0, line + 1);
}

void CEditor::SelectWord() {
    const int line = CursorLine();
    const wchar_t* text = LineText(line);
    const int length = LineLength(line);
    if ((index >= length || !IsWordChar(text[index])) && index > 0 && IsWordChar(text[index - 1])) --index;
    if (index >= length || !IsWordChar(text[index])) return;
    int start = index, end = index;
    while (start > 0 && IsWordChar(text[start - 1])) --start;
    while (end < length && IsWordChar(text[end])) ++end;
    blockStart = TextPos{line, start};
    blockEnd = TextPos{line, end};
    blockMarked = true;
    cursorAtEnd = false;
    index = start;
    redrawAll = true;
}

void CEditor::MarkAll() {
    blockStart = TextPos{0, 0};
    GotoLineCol(LineLength(LineCount() - 1), LineCount() - 1);
    blockEnd = Cursor();
    blockMarked = true;
    cursorAtEnd = true;
    redrawAll = true;
}

bool CEditor::CopyBlock(bool append) {
    if (!blockMarked) return false;
    markMode = false;
    WestringStore& store = EditorClipboardAsKept();
    if (append) {
        // Appending to a clipboard whose text is not known (a stopped read) would put back an
        // earlier copy: nothing is copied then. A selection without text is an empty clipboard.
        const ClipboardReadResult result = RefreshEditorClipboard();
        if (result == CLIPBOARD_NO_MEMORY) SayOutOfMemory();
        if (result == CLIPBOARD_NO_MEMORY || result == CLIPBOARD_STOPPED) return false;
        if (!ExpandHeldClipboardBytes(store)) {
            SayOutOfMemory();
            return false;
        }
    } else {
        const int done = CopyBlockAsBytes(store);
        if (done >= 0) return done == 1;
    }
    // The clipboard keeps its text until the selection has taken the new one: a replacing copy is
    // made beside it, an appending one is added to it and taken off again when memory runs out.
    // The lines are read without widening the editor's own copies.
    WestringStore fresh;
    WestringStore& target = append ? store : fresh;
    const int countBefore = target.Count();
    const bool appendToLast = append && countBefore > 0;
    Westring previousLast;  // while the joined last line stands in the clipboard
    bool lastReplaced = false;
    bool stopped = false;
    const int pieces = blockEnd.line - blockStart.line + 1;
    bool made = target.Reserve(countBefore + pieces);
    // Each line keeps its own end through the clipboard: those of the lines appended to, then the
    // block's.
    std::vector<bool> ends;
    try {
        if (made && countBefore > 0) {
            const std::vector<bool>* before = EditorClipboardEnds();
            if (before)
                ends = *before;
            else
                ends.assign(static_cast<size_t>(countBefore - 1), false);
        }
        // In an LF text every line ends with LF: a line's own end means something only in a CR LF
        // text.
        for (int line = blockStart.line; made && line < blockEnd.line; ++line)
            ends.push_back(lineEnding == LE_CRLF && lines[line].bareLf);
        std::vector<wchar_t> scratch;
        for (int line = blockStart.line; made && line <= blockEnd.line; ++line) {
            // A long copy is a job Esc ends, the clipboard as it was.
            if (((line - blockStart.line) & 0xFFFF) == 0xFFFF && EscPressed()) {
                made = false;
                stopped = true;
                break;
            }
            const int from = line == blockStart.line ? blockStart.index : 0;
            const int to = line == blockEnd.line ? blockEnd.index : LineLength(line);
            const wchar_t* text = LineView(line, scratch) + from;
            if (line == blockStart.line && appendToLast) {
                Westring& last = *target.At(countBefore - 1);
                Westring joined;
                joined.Init(last.Length() + to - from);
                wmemcpy(joined.Data(), last.Data(), static_cast<size_t>(last.Length()));
                wmemcpy(joined.Data() + last.Length(), text, static_cast<size_t>(to - from));
                joined.Data()[last.Length() + to - from] = 0;
                previousLast = std::move(last);
                last = std::move(joined);
                lastReplaced = true;
                continue;
            }
            std::unique_ptr<Westring> piece(new Westring);
            piece->Assign(text, to - from);
            target.Push(piece.release());
        }
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (made && !append && ClipboardMirrored()) {
        // The selection's bytes are written straight from the text into one buffer of their exact
        // size; a long run of it is a job Esc ends too.
        std::string utf8;
        made = BlockBytes(utf8, stopped) && PutClipboardBytes(utf8);
    } else if (made) {
        made = PutClipboardLines(target);
    }
    if (!made) {
        while (target.Count() > countBefore) {
            target.Go(target.Count() - 1);
            delete target.DetachCurrent();
        }
        if (lastReplaced) *target.At(countBefore - 1) = std::move(previousLast);
        if (!stopped) SayOutOfMemory();
        return false;
    }
    if (!append) store.Swap(fresh);
    copiedGeneration_ = ClipboardGeneration();
    SetEditorClipboardEnds(ends);
    return true;
}

int CEditor::CopyBlockAsBytes(WestringStore& store) {
    // The text form is made once: the clipboard keeps it as it is and the selection takes a copy.
    std::string utf8, forSelection;
    std::vector<bool> ends;
    bool stopped = false, exact = true;
    bool made = true;
    try {
        // In an LF text every line ends with LF: a line's own end means something only in a CR LF
        // text.
        ends.reserve(static_cast<size_t>(blockEnd.line - blockStart.line));
        for (int line = blockStart.line; line < blockEnd.line; ++line)
            ends.push_back(lineEnding == LE_CRLF && lines[line].bareLf);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    made = made && BlockBytes(utf8, stopped, &exact);
    if (made && !exact) return -1;
    if (made && ClipboardMirrored()) {
        try {
            forSelection = utf8;
        } catch (const std::bad_alloc&) {
            made = false;
        }
    }
    // Short of memory the selection keeps its text, and so does the clipboard.
    made = made && PutClipboardBytes(forSelection);
    if (!made) {
        if (!stopped) SayOutOfMemory();
        return 0;
    }
    HoldClipboardBytes(store, utf8);
    copiedGeneration_ = ClipboardGeneration();
    SetEditorClipboardEnds(ends);
    return 1;
}

bool CEditor::BlockBytes(std::string& utf8, bool& stopped, bool* exact) const {
    stopped = false;
    if (exact) *exact = true;
    std::vector<wchar_t> scratch;
    const auto piece = [&](int line, int& from, int& to) {
        from = line == blockStart.line ? blockStart.index : 0;
        to = line == blockEnd.line ? blockEnd.index : LineLength(line);
        return LineView(line, scratch);
    };
    try {
        size_t length = 0;
        for (int line = blockStart.line; line <= blockEnd.line; ++line) {
            if (((line - blockStart.line) & 0xFFFF) == 0xFFFF && EscPressed()) {
                stopped = true;
                return false;
            }
            int from = 0, to = 0;
            const wchar_t* text = piece(line, from, to);
            const bool followed = line < blockEnd.line;
            length += Utf8BytesOf(text + from, to - from) + (followed ? 1 : 0) +
                      (NeedsCrBeforeLineFeed(text + from, to - from, followed) ? 1 : 0);
            if (exact && !Utf8KeepsEachCharacter(text + from, to - from)) {
                *exact = false;
                return true;
            }
        }
        utf8.resize(length);
        char* out = &utf8[0];
        for (int line = blockStart.line; line <= blockEnd.line; ++line) {
            int from = 0, to = 0;
            const wchar_t* text = piece(line, from, to);
            const bool followed = line < blockEnd.line;
            out = WriteUtf8(text + from, to - from, out);
            if (NeedsCrBeforeLineFeed(text + from, to - from, followed)) *out++ = '\r';
            if (followed) *out++ = '\n';
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void CEditor::CutBlock() {
    if (!blockMarked) return;
    // The undo record is made first and the copy next: when memory runs out for either, the text
    // and the clipboard stay as they were.
    std::unique_ptr<UndoItem> item = BlockRecord();
    if (!item) return;
    if (!CopyBlock(false)) return;
    DeleteRecordedBlock(std::move(item));
}

namespace {

bool StopTest() {
    return EscPressed();
}

}  // namespace

bool CEditor::Paste() {
    WestringStore& store = EditorClipboardAsKept();
    // Someone else's text is taken as its bytes and decoded line by line into the text: the paste
    // costs the received bytes and the text as the editor keeps it, no copy of it per line between.
    ClipboardBytes bytes;
    const UndoItem* newest = undoStack.Count() > 0 ? undoStack.At(undoStack.Count() - 1) : nullptr;
    const bool asBytes = ClipboardBytesReadable();
    const ClipboardReadResult result = asBytes ? GetClipboardBytes(bytes) : RefreshClipboardStore(store);
    switch (result) {
        case CLIPBOARD_NO_MEMORY:
            SayOutOfMemory();
            return true;
        case CLIPBOARD_NEW_TEXT:
        case CLIPBOARD_OWN_TEXT:
        case CLIPBOARD_NO_TEXT:
            break;
        default:
            // A stopped read knows nothing of the text, and a selection without text holds none:
            // neither an earlier copy nor a block's removal is pasted.
            if (asBytes && result == CLIPBOARD_EMPTY) store.FreeAll();
            return false;
    }
    if (asBytes && result == CLIPBOARD_NEW_TEXT) {
        // The store's text is no longer the clipboard's.
        store.FreeAll();
        Utf8Lines text;
        if (!text.Index(bytes.Data(), bytes.Size(), StopTest)) {
            if (text.WasStopped()) return false;
            SayOutOfMemory();
            return true;
        }
        PasteLines(LineList(text), nullptr, &text);
        TakeBackIfStopped(newest);
        return true;
    }
    // The lines' own ends go in only where they mean something: an LF text takes none.
    const std::vector<bool>* ends = lineEnding == LE_CRLF ? EditorClipboardEnds() : nullptr;
    if (const std::string* held = HeldClipboardBytes(store)) {
        // A copy kept as its bytes is decoded line by line into the text, as another client's.
        Utf8Lines text;
        if (!text.Index(held->data(), held->size(), StopTest)) {
            if (text.WasStopped()) return false;
            SayOutOfMemory();
            return true;
        }
        PasteLines(LineList(text), ends, &text);
        TakeBackIfStopped(newest);
        return true;
    }
    PasteLines(LineList(store), ends, nullptr);
    TakeBackIfStopped(newest);
    return true;
}

// An Esc typed while a paste's lines went in stops it too: the paste is taken back whole (and can
// be redone), and the Esc does not go on to leave the editor.
void CEditor::TakeBackIfStopped(const UndoItem* newestBefore) {
    const int count = undoStack.Count();
    if (count == 0 || undoStack.At(count - 1) == newestBefore) return;
    if (EscPressed()) Undo();
}

void CEditor::PasteLines(const LineList& text, const std::vector<bool>* ends, Utf8Lines* decoded) {
    const int n = text.Count();
    if (n == 0 && !blockMarked) return;
    // A marked block is replaced: its record is made before anything changes.
    std::unique_ptr<UndoItem> item;
    if (blockMarked) {
        item = BlockRecord();
    } else {
        try {
            item.reset(new UndoItem(record));
        } catch (const std::bad_alloc&) {
        }
        if (!item || !undoStack.RoomForOneMore()) {
            SayOutOfMemory();
            item.reset();
        }
    }
    if (!item) return;
    const bool hadBlock = blockMarked;
    const TextPos from = hadBlock ? blockStart : Cursor();
    const TextPos at = hadBlock ? blockEnd : Cursor();
    // The line as it is once the block is gone.
    const int after = LineLength(at.line) - at.index;
    // A line of bytes has at least a quarter of their number in characters: one far too long is
    // known without decoding it.
    const auto length = [&](int i) -> long long {
        if (decoded && decoded->LineBytes(i) >= 4u * kLineLimit) return kLineLimit;
        return text[i].Length();
    };
    bool tooLong = false;
    try {
        tooLong = n > 0 && (from.index + after + length(0) >= kLineLimit ||
                            (n > 1 && after + length(n - 1) >= kLineLimit));
    } catch (const std::bad_alloc&) {
        SayOutOfMemory();
        return;
    }
    if (!tooLong && decoded && !decoded->Prepare()) {
        SayOutOfMemory();
        return;
    }
    TextPos end = at;
    bool inserted = false;
    if (hadBlock && at.line - from.line >= 2) {
        // The block's lines are held by the record: they go first, and come back without a copy
        // when memory runs out for the clipboard's text.
        const bool wasModified = modified;
        if (!DeleteBlockText(from, at, &item->heldLines)) return;
        end = from;
        inserted = n > 0 && !tooLong && InsertLines(from, text, end, ends, false);
        if (tooLong) SayLineTooLong();
        if (!inserted && !(tooLong || n == 0)) {
            SwapHeldLines(from.line, 1, item->heldLines, nullptr);
            blockMarked = true;
            modified = wasModified;
            return;
        }
    } else {
        // The clipboard goes in behind the block before the block goes: memory running out in
        // either step leaves the text as it was.
        inserted = n > 0 && !tooLong && InsertLines(at, text, end, ends, false);
        if (tooLong) SayLineTooLong();
        // A block is replaced by nothing when the clipboard is empty or too long for the line.
        if (!inserted && !(hadBlock && (tooLong || n == 0))) return;
        if (hadBlock) {
            if (!DeleteBlockText(from, at)) {
                if (inserted) DeleteBlockText(at, end);
                return;
            }
            end = end.line == at.line ? TextPos{from.line, from.index + end.index - at.index}
                                      : TextPos{end.line - (at.line - from.line), end.index};
        }
    }
    GotoLineCol(end.index, end.line);
    modified = true;
    redrawAll = true;
    // The record already holds the replaced text; only the range is filled in.
    item->startLine = item->afterLine = from.line;
    item->startIndex = item->afterIndex = from.index;
    item->endLine = item->atLine = end.line;
    item->endIndex = item->atIndex = end.index;
    PushUndo(std::move(item));
}
