/*
 * Records changes to an editor's text and applies them in either direction. PushUndo puts a
 * finished change on undoStack, empties redoStack and shifts the bookmarks. Undo and Redo both go
 * through ApplyTopItem, which applies the newest item of one stack with ApplyUndo and pushes the
 * inverse built on the way onto the other. An item keeps the replaced content either as text or as
 * whole lines taken from the editor's table; applying swaps such lines in, while copying an item
 * turns them into text.
 */
#include "viewer_editor/editor_undo.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "viewer_editor/editor.h"

namespace {

// The text the item's held lines stand for, and its line ends.
void WholeUndoText(const UndoItem& item, Westring& text, std::vector<bool>& ends) {
    // At least one held line is required, since last is computed as size minus one; the callers
    // test for that first.
    const std::vector<EditorLine>& held = item.heldLines;
    const size_t last = held.size() - 1;
    auto from = [&](size_t i) { return i == 0 ? std::min(item.startIndex, held[0].length) : 0; };
    auto to = [&](size_t i) {
        return i == last ? std::min(item.heldEndIndex, held[last].length) : held[i].length;
    };
    // Starts at one line feed for each join. Held lines of 5, 3 and 4 characters with startIndex 2
    // and heldEndIndex 1 give 2 + 3 + 3 + 1 = 9.
    long long length = static_cast<long long>(last);
    for (size_t i = 0; i <= last; ++i) length += std::max(0, to(i) - from(i));
    if (length > 0x7FFFFFF0) throw std::bad_alloc();  // more than one text can hold
    // Built in locals and handed over at the end, because text and ends may be the item's own
    // members: an allocation failure while building leaves them as they were.
    Westring whole;
    whole.Init(static_cast<int>(length));
    std::vector<bool> wholeEnds;
    wholeEnds.reserve(last);
    wchar_t* out = whole.Data();
    for (size_t i = 0; i <= last; ++i) {
        const EditorLine& line = held[i];
        for (int k = from(i); k < to(i); ++k)
            *out++ = line.narrow ? static_cast<const unsigned char*>(line.data)[k]
                                 : static_cast<const wchar_t*>(line.data)[k];
        if (i == last) break;
        *out++ = L'\n';
        // The last line adds no entry, as its end is not part of the text: ends has one entry for
        // each line feed written.
        wholeEnds.push_back(line.bareLf);
    }
    *out = 0;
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
    // heldLines and heldEndIndex are left at their defaults, so the copy doesn't point into the
    // editor's pool.
    if (!other.heldLines.empty()) WholeUndoText(other, text, bareLf);
}

UndoItem& UndoItem::operator=(const UndoItem& other) {
    // The copy is made first and then moved in, so a failed allocation leaves this item unchanged.
    if (this != &other) *this = UndoItem(other);
    return *this;
}

void UndoItem::Flatten() {
    if (heldLines.empty()) return;
    WholeUndoText(*this, text, bareLf);
    heldLines.clear();
}

int UndoItem::LineCount() const {
    if (!heldLines.empty()) return static_cast<int>(heldLines.size());
    // A text without a line feed, even an empty one, counts as one line; "a\nb" counts as two.
    int n = 1;
    const wchar_t* p = text.Data();
    for (int i = 0; i < text.Length(); ++i) n += p[i] == L'\n';
    return n + static_cast<int>(heldLines.size());
}

void TUndoStack::Push(const UndoItem& item) {
    Push(std::unique_ptr<UndoItem>(new UndoItem(item)));
}

void TUndoStack::Push(std::unique_ptr<UndoItem> item) {
    // The oldest item goes before the new one is added, so the count doesn't pass kLimit.
    if (Count() >= kLimit) {
        Go(0);
        FreeCurrent();
    }
    TObjectStore<UndoItem>::Push(item.release());
}

void TUndoStack::DeleteItem(UndoItem* item) {
    // Must come before the delete, which destroys the list of held lines. Without an editor their
    // memory just stays in its pool.
    if (item && editor_) editor_->GiveBackHeldLines(*item);
    delete item;
}

bool TUndoStack::RoomForOneMore() {
    // A full stack needs no growth: Push frees a slot before it uses one.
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
    // Each copy holds its own text, so the two stacks share no line memory. The other stack must
    // not be this one, as FreeAll has already run.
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
    // Taken before the move: only the pointer changes hands, so the reference stays good while the
    // stack owns the item.
    const UndoItem& pushed = *item;
    undoStack.Push(std::move(item));
    redoStack.FreeAll();
    AdjustBookmarks(pushed);
}

void CEditor::AdjustBookmarks(const UndoItem& item) {
    // The lines of the text are counted where they stand: this runs after the change, when memory
    // for a copy may be gone.
    int n = static_cast<int>(item.heldLines.size()), lastLength = item.heldEndIndex;
    if (item.heldLines.empty()) {
        const wchar_t* text = item.text.Data();
        const int length = item.text.Length();
        int lastStart = 0;
        n = 1;
        for (int i = 0; i < length; ++i) {
            if (text[i] != L'\n') continue;
            ++n;
            lastStart = i + 1;
        }
        lastLength = length - lastStart;
    }
    for (Bookmark& mark : bookmarks) {
        if (mark.index < 0) continue;
        if (mark.line > item.startLine) {
            mark.line += (item.endLine - item.startLine + 1) - n;
        } else if (mark.line == item.startLine && mark.index > item.startIndex) {
            mark.line = item.endLine + 1 - n;
            // For three characters typed at index 5, endIndex is 8 and lastLength 0, so a mark at
            // index 9 moves to 12.
            mark.index += item.endIndex - item.startIndex - lastLength;
        }
        if (mark.line < 0) mark.line = 0;
        // A negative index would make the loop skip this mark from then on.
        if (mark.index < 0) mark.index = 0;
    }
}

namespace {

// An item kept from an earlier run may not fit a text that was changed on disk since.
bool Fits(const CEditor& editor, const UndoItem& item) {
    auto fits = [&](int line, int at) {
        // An index equal to the line's length is allowed: it is the position after the last
        // character.
        return line >= 0 && line < editor.LineCount() && at >= 0 && at <= editor.LineLength(line);
    };
    return fits(item.startLine, item.startIndex) && fits(item.endLine, item.endIndex) &&
           fits(item.atLine, item.atIndex) &&
           !(TextPos{item.endLine, item.endIndex} < TextPos{item.startLine, item.startIndex});
}

}  // namespace

bool CEditor::ApplyUndo(UndoItem& item, UndoItem& inverse) {
    if (!Fits(*this, item)) return false;
    // With the cursor elsewhere, the first call only brings it to the place of the change; the
    // item stays on its stack and the next call applies it.
    if (CursorLine() != item.atLine || index != item.atIndex) {
        GotoLineCol(item.atIndex, item.atLine);
        return false;
    }
    inverse = UndoItem();
    // The cursor places trade roles: the inverse applies from where this item leaves the cursor,
    // and returns it to where this item began.
    inverse.atIndex = item.afterIndex;
    inverse.atLine = item.afterLine;
    inverse.afterIndex = item.atIndex;
    inverse.afterLine = item.atLine;
    inverse.marked = true;
    if (!item.heldLines.empty()) {
        // The held lines take the place of the range's lines, which the inverse holds: nothing is
        // copied, so what was done can be undone however short memory is now.
        const int count = static_cast<int>(item.heldLines.size());
        // On success this empties item.heldLines; on failure both the table and the item are
        // unchanged.
        if (!SwapHeldLines(item.startLine, item.endLine - item.startLine + 1, item.heldLines,
                           &inverse.heldLines)) {
            SayOutOfMemory();
            return false;
        }
        inverse.heldEndIndex = item.endIndex;
        inverse.startLine = item.startLine;
        inverse.startIndex = item.startIndex;
        inverse.endLine = item.startLine + count - 1;
        inverse.endIndex = item.heldEndIndex;
        blockMarked = false;
        GotoLineCol(item.afterIndex, item.afterLine);
        AdjustBookmarks(inverse);
        redrawAll = true;
        return true;
    }
    TextPos start{item.startLine, item.startIndex}, end{item.endLine, item.endIndex};
    std::vector<Westring> text;
    SplitUndoText(item.text, text);
    if (item.marked) {
        // The range's whole lines go into the inverse as they stand: redoing needs no copy of them.
        if (!RecordRange(start, end, inverse)) {
            SayOutOfMemory();
            return false;
        }
        // DeleteBlock takes its range from the block marks, so they are set to the item's range
        // first.
        blockStart = start;
        blockEnd = end;
        cursorAtEnd = item.cursorAtEnd;
        if (!DeleteBlock(&inverse.heldLines)) return false;
    } else {
        SetCursor(start);
    }
    // Read only now, when the cursor stands at the start of the range in both branches.
    inverse.startLine = CursorLine();
    inverse.startIndex = index;
    TextPos after = Cursor();
    // The line length limit is off, so that long lines already in the text before can be put back.
    if (!InsertLines(Cursor(), text, after, &item.bareLf, false)) {
        // Out of memory: the removed range goes back, and the item stays for a later try.
        if (!inverse.heldLines.empty()) {
            // The deletion left one joined line in place of the range, so exactly that line is
            // swapped for the held ones.
            SwapHeldLines(inverse.startLine, 1, inverse.heldLines, nullptr);
        } else {
            std::vector<Westring> removed;
            SplitUndoText(inverse.text, removed);
            InsertLines(Cursor(), removed, after, &inverse.bareLf, false);
        }
        return false;
    }
    inverse.endLine = after.line;
    inverse.endIndex = after.index;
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
    // Checked before the text changes, so that the push after a successful change needs no growth
    // of the stack.
    if (!to.RoomForOneMore()) {
        SayOutOfMemory();
        return;
    }
    if (!ApplyUndo(item, *inverse)) return;
    // The item's held lines are in the table by now and its list is empty, so deleting the item
    // doesn't give back memory that the text uses.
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
