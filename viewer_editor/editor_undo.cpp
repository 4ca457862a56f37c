#include "viewer_editor/editor_undo.h"

#include <memory>
#include <utility>

#include "viewer_editor/editor.h"

void TUndoStack::Push(const UndoItem& item) {
    Push(std::unique_ptr<UndoItem>(new UndoItem(item)));
}

void TUndoStack::Push(std::unique_ptr<UndoItem> item) {
    if (Count() >= kLimit) {
        Go(0);
        FreeCurrent();
    }
    TObjectStore<UndoItem>::Push(item.release());
}

bool TUndoStack::RoomForOneMore() {
    return Count() >= kLimit || Reserve(Count() + 1);
}

int TUndoStack::Pop() {
    if (Count() == 0) return -1;
    Go(Count() - 1);
    FreeCurrent();
    return 0;
}

int TUndoStack::Peek(UndoItem& item) const {
    if (Count() == 0) return -1;
    item = *At(Count() - 1);
    return 0;
}

void TUndoStack::CopyFrom(const TUndoStack& other) {
    FreeAll();
    for (int i = 0; i < other.Count(); ++i) TObjectStore<UndoItem>::Push(new UndoItem(*other.At(i)));
}

void CEditor::ResetUndoRecord() {
    record = UndoItem();
    record.afterLine = record.atLine = record.startLine = record.endLine = CursorLine();
    record.afterIndex = record.atIndex = record.startIndex = record.endIndex = index;
}

void CEditor::PushUndo(const UndoItem& item) {
    PushUndo(std::unique_ptr<UndoItem>(new UndoItem(item)));
}

void CEditor::PushUndo(std::unique_ptr<UndoItem> item) {
    const UndoItem& pushed = *item;
    undoStack.Push(std::move(item));
    redoStack.FreeAll();
    AdjustBookmarks(pushed);
}

void CEditor::AdjustBookmarks(const UndoItem& item) {
    // The lines of the text are counted where they stand: this runs after the change, when memory
    // for a copy may be gone.
    const wchar_t* text = item.text.Data();
    const int length = item.text.Length();
    int n = 1, lastStart = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] != L'\n') continue;
        ++n;
        lastStart = i + 1;
    }
    const int lastLength = length - lastStart;
    for (Bookmark& mark : bookmarks) {
        if (mark.index < 0) continue;
        if (mark.line > item.startLine) {
            mark.line += (item.endLine - item.startLine + 1) - n;
        } else if (mark.line == item.startLine && mark.index > item.startIndex) {
            mark.line = item.endLine + 1 - n;
            mark.index += item.endIndex - item.startIndex - lastLength;
        }
        if (mark.line < 0) mark.line = 0;
        if (mark.index < 0) mark.index = 0;
    }
}

namespace {

// An item kept from an earlier run may not fit a text that was changed on disk since.
bool Fits(const CEditor& editor, const UndoItem& item) {
    auto fits = [&](int line, int at) {
        return line >= 0 && line < editor.LineCount() && at >= 0 && at <= editor.LineLength(line);
    };
    return fits(item.startLine, item.startIndex) && fits(item.endLine, item.endIndex) &&
           fits(item.atLine, item.atIndex) &&
           !(TextPos{item.endLine, item.endIndex} < TextPos{item.startLine, item.startIndex});
}

}  // namespace

bool CEditor::ApplyUndo(const UndoItem& item, UndoItem& inverse) {
    if (!Fits(*this, item)) return false;
    if (CursorLine() != item.atLine || index != item.atIndex) {
        GotoLineCol(item.atIndex, item.atLine);
        return false;
    }
    inverse = UndoItem();
    inverse.atIndex = item.afterIndex;
    inverse.atLine = item.afterLine;
    inverse.afterIndex = item.atIndex;
    inverse.afterLine = item.atLine;
    TextPos start{item.startLine, item.startIndex}, end{item.endLine, item.endIndex};
    std::vector<Westring> text;
    SplitUndoText(item.text, text);
    if (item.marked) {
        RangeText(start, end, inverse.text, inverse.bareLf);
        blockStart = start;
        blockEnd = end;
        cursorAtEnd = item.cursorAtEnd;
        if (!DeleteBlock()) return false;
    } else {
        SetCursor(start);
    }
    inverse.startLine = CursorLine();
    inverse.startIndex = index;
    TextPos after = Cursor();
    if (!InsertLines(Cursor(), text, after, &item.bareLf, false)) {
        // Out of memory: the removed range goes back, and the item stays for a later try.
        std::vector<Westring> removed;
        SplitUndoText(inverse.text, removed);
        InsertLines(Cursor(), removed, after, &inverse.bareLf, false);
        return false;
    }
    inverse.endLine = after.line;
    inverse.endIndex = after.index;
    inverse.marked = true;
    blockMarked = false;
    GotoLineCol(item.afterIndex, item.afterLine);
    AdjustBookmarks(inverse);
    redrawAll = true;
    return true;
}

void CEditor::Undo() {
    UndoItem item, inverse;
    if (undoStack.Peek(item) != 0) return;
    if (!Fits(*this, item)) {
        undoStack.Pop();
        return;
    }
    if (!ApplyUndo(item, inverse)) return;
    undoStack.Pop();
    redoStack.Push(inverse);
    modified = true;
}

void CEditor::Redo() {
    UndoItem item, inverse;
    if (redoStack.Peek(item) != 0) return;
    if (!Fits(*this, item)) {
        redoStack.Pop();
        return;
    }
    if (!ApplyUndo(item, inverse)) return;
    redoStack.Pop();
    undoStack.Push(inverse);
    modified = true;
}
