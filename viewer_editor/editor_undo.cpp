#include "viewer_editor/editor_undo.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "viewer_editor/editor.h"

namespace {

// The text of the item with its held lines written in after the first line, and all line ends.
void WholeUndoText(const UndoItem& item, Westring& text, std::vector<bool>& ends) {
    const wchar_t* own = item.text.Data();
    const int ownLength = item.text.Length();
    int firstEnd = 0;
    while (firstEnd < ownLength && own[firstEnd] != L'\n') ++firstEnd;
    long long length = ownLength;
    for (const EditorLine& line : item.heldLines) length += line.length + 1;
    if (length > 0x7FFFFFF0) throw std::bad_alloc();  // more than one text can hold
    Westring whole;
    whole.Init(static_cast<int>(length));
    std::vector<bool> wholeEnds;
    wholeEnds.reserve(item.bareLf.size() + item.heldLines.size());
    wchar_t* out = whole.Data();
    const int head = std::min(firstEnd + 1, ownLength);
    wmemcpy(out, own, static_cast<size_t>(head));
    out += head;
    if (!item.bareLf.empty()) wholeEnds.push_back(item.bareLf[0]);
    for (const EditorLine& line : item.heldLines) {
        if (line.narrow) {
            const auto* bytes = static_cast<const unsigned char*>(line.data);
            for (int i = 0; i < line.length; ++i) *out++ = bytes[i];
        } else {
            wmemcpy(out, static_cast<const wchar_t*>(line.data), static_cast<size_t>(line.length));
            out += line.length;
        }
        *out++ = L'\n';
        wholeEnds.push_back(line.bareLf);
    }
    wmemcpy(out, own + head, static_cast<size_t>(ownLength - head));
    out += ownLength - head;
    *out = 0;
    for (size_t i = 1; i < item.bareLf.size(); ++i) wholeEnds.push_back(item.bareLf[i]);
    text = std::move(whole);
    ends.swap(wholeEnds);
}

}  // namespace

UndoItem::UndoItem(const UndoItem& other)
    : text(other.text),
      bareLf(other.bareLf),
      afterIndex(other.afterIndex),
      afterLine(other.afterLine),
      atIndex(other.atIndex),
      atLine(other.atLine),
      startLine(other.startLine),
      startIndex(other.startIndex),
      endLine(other.endLine),
      endIndex(other.endIndex),
      cursorAtEnd(other.cursorAtEnd),
      marked(other.marked) {
    if (!other.heldLines.empty()) WholeUndoText(other, text, bareLf);
}

UndoItem& UndoItem::operator=(const UndoItem& other) {
    if (this != &other) *this = UndoItem(other);
    return *this;
}

void UndoItem::Flatten() {
    if (heldLines.empty()) return;
    WholeUndoText(*this, text, bareLf);
    heldLines.clear();
}

int UndoItem::LineCount() const {
    int n = 1;
    const wchar_t* p = text.Data();
    for (int i = 0; i < text.Length(); ++i) n += p[i] == L'\n';
    return n + static_cast<int>(heldLines.size());
}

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

void TUndoStack::DeleteItem(UndoItem* item) {
    if (item && editor_) editor_->GiveBackHeldLines(*item);
    delete item;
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
    // for a copy may be gone. Held lines stand between the text's first line and its last.
    const wchar_t* text = item.text.Data();
    const int length = item.text.Length();
    int n = 1 + static_cast<int>(item.heldLines.size()), lastStart = 0;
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

bool CEditor::ApplyUndo(UndoItem& item, UndoItem& inverse) {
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
        // The range's whole lines go into the inverse as they stand: redoing needs no copy of them.
        if (!RecordRange(start, end, inverse)) {
            SayOutOfMemory();
            return false;
        }
        blockStart = start;
        blockEnd = end;
        cursorAtEnd = item.cursorAtEnd;
        if (!DeleteBlock(&inverse.heldLines)) return false;
    } else {
        SetCursor(start);
    }
    inverse.startLine = CursorLine();
    inverse.startIndex = index;
    TextPos after = Cursor();
    if (!InsertLines(Cursor(), text, after, &item.bareLf, false, &item.heldLines)) {
        // Out of memory: the removed range goes back, and the item stays for a later try.
        std::vector<Westring> removed;
        SplitUndoText(inverse.text, removed);
        InsertLines(Cursor(), removed, after, &inverse.bareLf, false, &inverse.heldLines);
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

void CEditor::ApplyTopItem(TUndoStack& from, TUndoStack& to) {
    // The item is applied where it stands, not copied: its text may be as big as the whole text.
    if (from.Count() == 0) return;
    UndoItem& item = *from.At(from.Count() - 1);
    if (!Fits(*this, item)) {
        from.Pop();
        return;
    }
    std::unique_ptr<UndoItem> inverse(new UndoItem);
    if (!to.RoomForOneMore()) {
        SayOutOfMemory();
        return;
    }
    if (!ApplyUndo(item, *inverse)) return;
    from.Pop();
    to.Push(std::move(inverse));
    modified = true;
}

void CEditor::Undo() {
    ApplyTopItem(undoStack, redoStack);
}

void CEditor::Redo() {
    ApplyTopItem(redoStack, undoStack);
}
