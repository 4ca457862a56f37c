#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "foundation/word_chars.h"
#include "viewer_editor/editor.h"

namespace {

constexpr int kLineLimit = 65536;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The block's lines: the first from the start index, the last up to the end index.
// An undo record for text put in from `from` to `to`, the cursor at its end, in place of `replaced`
// (with its line ends): undoing removes it, puts `replaced` back and returns the cursor to `from`.
void FillInsertion(UndoItem& record, const Westring& replaced, const std::vector<bool>& replacedEnds,
                   TextPos from, TextPos to) {
    record.text = replaced;
    record.bareLf = replacedEnds;
    record.startLine = from.line;
    record.startIndex = from.index;
    record.endLine = record.atLine = to.line;
    record.endIndex = record.atIndex = to.index;
    record.afterLine = from.line;
    record.afterIndex = from.index;
}

}  // namespace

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
    Westring removed;
    std::vector<bool> removedEnds;
    const bool hadBlock = blockMarked;
    if (blockMarked) {
        RangeText(blockStart, blockEnd, removed, removedEnds);
        before = blockStart;
        if (!DeleteBlock()) return;
    }
    const int line = CursorLine();
    const int length = LineLength(line);
    if (length > kLineLimit - 2) {
        if (hadBlock) {
            record.text = removed;
            record.bareLf = removedEnds;
            record.startLine = record.endLine = record.atLine = record.afterLine = before.line;
            record.startIndex = record.endIndex = record.atIndex = record.afterIndex = before.index;
            PushUndo(record);
        }
        SayLineTooLong();
        return;
    }
    const bool over = OverStrike && !hadBlock && index < length;
    if (over) removed.Assign(LineText(line) + index, 1);
    if (!ReplaceInLine(line, index, over ? 1 : 0, &c, 1)) {
        SayOutOfMemory();
        if (hadBlock) {
            FillInsertion(record, removed, removedEnds, before, before);
            PushUndo(record);
        }
        return;
    }
    ++index;
    modified = true;
    FillInsertion(record, removed, removedEnds, before, TextPos{line, index});
    PushUndo(record);
    quoteNext = false;
    preferredColumn = -1;
}

void CEditor::DeleteChar(bool backspace) {
    if (blockMarked) {
        const TextPos start = blockStart;
        RangeText(blockStart, blockEnd, record.text, record.bareLf);
        if (!DeleteBlock()) return;
        record.startLine = record.endLine = record.atLine = record.afterLine = start.line;
        record.startIndex = record.endIndex = record.atIndex = record.afterIndex = start.index;
        PushUndo(record);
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
    WestringStore& store = EditorClipboard();
    if (append) RefreshEditorClipboard();
    // The lines go straight into the clipboard, read without widening the editor's own copies:
    // a copy of the block costs the block once here and once more for the selection.
    const bool appendToLast = append && store.Count() > 0;
    const int countBefore = append ? store.Count() : 0;
    const int lastLengthBefore = appendToLast ? store.At(store.Count() - 1)->Length() : 0;
    if (!append) store.FreeAll();
    copiedGeneration_ = 0;
    try {
        std::vector<wchar_t> scratch;
        for (int line = blockStart.line; line <= blockEnd.line; ++line) {
            const int from = line == blockStart.line ? blockStart.index : 0;
            const int to = line == blockEnd.line ? blockEnd.index : LineLength(line);
            const wchar_t* text = LineView(line, scratch) + from;
            if (line == blockStart.line && appendToLast) {
                Westring piece;
                piece.Assign(text, to - from);
                *store.At(store.Count() - 1) += piece;
                continue;
            }
            std::unique_ptr<Westring> piece(new Westring);
            piece->Assign(text, to - from);
            store.Push(piece.release());
        }
        PutClipboardLines(store);
    } catch (const std::bad_alloc&) {
        // What was built goes again; the text is untouched.
        while (store.Count() > countBefore) {
            store.Go(store.Count() - 1);
            delete store.DetachCurrent();
        }
        if (appendToLast) {
            Westring& last = *store.At(store.Count() - 1);
            last.Assign(last.Data(), lastLengthBefore);  // in place: no memory needed
        }
        SayOutOfMemory();
        return false;
    }
    copiedGeneration_ = ClipboardGeneration();
    return true;
}

void CEditor::CutBlock() {
    if (!blockMarked) return;
    // A cut whose copy failed keeps the text.
    if (!CopyBlock(false)) return;
    DeleteChar(false);
}

void CEditor::Paste() {
    TextPos before = Cursor();
    Westring removed;
    std::vector<bool> removedEnds;
    RefreshEditorClipboard();
    WestringStore& store = EditorClipboard();
    std::vector<Westring> text;
    try {
        text.reserve(static_cast<size_t>(store.Count()));
        for (int i = 0; i < store.Count(); ++i) text.push_back(*store.At(i));
    } catch (const std::bad_alloc&) {
        // Nothing changed yet: the marked block stays too.
        SayOutOfMemory();
        return;
    }
    if (blockMarked) {
        RangeText(blockStart, blockEnd, removed, removedEnds);
        before = blockStart;
        if (!DeleteBlock()) return;
    }
    TextPos end = Cursor();
    const TextPos at = Cursor();
    const bool tooLong =
        !text.empty() &&
        (LineLength(at.line) + text[0].Length() >= kLineLimit ||
         (text.size() > 1 && LineLength(at.line) - at.index + text.back().Length() >= kLineLimit));
    const bool inserted = !text.empty() && InsertLines(at, text, end);
    if (tooLong) SayLineTooLong();
    if (!inserted && removed.Length() == 0) return;
    GotoLineCol(end.index, end.line);
    modified = true;
    redrawAll = true;
    FillInsertion(record, removed, removedEnds, before, end);
    PushUndo(record);
}
