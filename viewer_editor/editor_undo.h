#pragma once

#include <memory>
#include <vector>

#include "foundation/object_store.h"
#include "foundation/westring.h"

// Where a line's characters are.
enum LineStorage : unsigned char {
    LINE_CONSTANT,     // a constant empty text
    LINE_EXACT_COPY,   // a pool copy of exactly its size (as loaded)
    LINE_CLASS_COPY,   // a pool copy of the size of its reuse class (see CEditor::TakeCopy)
    LINE_BEING_EDITED  // the editor's buffer of the line being edited
};

// One line of the text: its characters live in the editor's pool, as wide characters, or, for a
// line loaded with characters below 0x100 only, as one byte each until it is first looked at.
struct EditorLine {
    const void* data;
    int length;
    bool narrow = false;
    // The line was loaded from a CR LF text ending with LF alone, and is saved so again.
    bool bareLf = false;
    LineStorage storage = LINE_CONSTANT;
};

// One recorded change: the range that now holds the new text, the text that was there before, where
// the cursor must stand to apply it and where it goes afterwards.
struct UndoItem {
    UndoItem() = default;
    // A copy holds the whole text itself: the held lines are written into its text.
    UndoItem(const UndoItem& other);
    UndoItem& operator=(const UndoItem& other);
    UndoItem(UndoItem&& other) noexcept = default;
    UndoItem& operator=(UndoItem&& other) noexcept = default;

    // Writes the held lines into the text (a copy of them), the item then standing alone; the
    // lines stay with their owner.
    void Flatten();
    // The number of lines applying puts back (held ones too).
    int LineCount() const;

    Westring text;  // what applying puts back; lines separated by "\n" (a CR is a character)
    // For each line end in text, in order: that line ended with LF alone in a CR LF text.
    std::vector<bool> bareLf;
    // Whole lines that applying puts back in place of the lines startLine to endLine, as they stood
    // in the editor's line table (their memory stays in the editor's pool, their ends in their own
    // bareLf); text is then empty. They share the characters before startIndex with the first of
    // those lines and those after endIndex with the last: the item's text is the first held line
    // from startIndex and the last one up to heldEndIndex, with those between. Applying swaps them
    // for the lines that stand there, which the inverse item holds the same way: a change whose
    // record holds its lines is undone and redone without a copy of them. Only the editor that
    // took them holds such an item (its copies, the file status's too, hold the text itself).
    std::vector<EditorLine> heldLines;
    int heldEndIndex = 0;
    int afterIndex = 0, afterLine = 0;
    int atIndex = 0, atLine = 0;
    int startLine = 0, startIndex = 0, endLine = 0, endIndex = 0;
    bool cursorAtEnd = false;
    bool marked = true;
};

class CEditor;

// At most kLimit steps: pushing onto a full stack drops the oldest item.
class TUndoStack : public TObjectStore<UndoItem> {
public:
    static constexpr int kLimit = 1000;

    TUndoStack() = default;
    TUndoStack(const TUndoStack& other) { CopyFrom(other); }
    // The editor a stack belongs to stays its own.
    TUndoStack& operator=(const TUndoStack& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }
    // The editor whose lines the items may hold: an item the stack deletes gives them back to it
    // for reuse.
    void SetEditor(CEditor* editor) { editor_ = editor; }
    void DeleteItem(UndoItem* item) override;

    void Push(const UndoItem& item);
    // The same without a copy: the stack takes the item.
    void Push(std::unique_ptr<UndoItem> item);
    // Room for pushing one more item without growing (false when memory is short).
    bool RoomForOneMore();
    // Deletes the newest item; -1 when empty, else 0.
    int Pop();
    // Copies the newest item out; -1 when empty, else 0.
    int Peek(UndoItem& item) const;
    void CopyFrom(const TUndoStack& other);

private:
    CEditor* editor_ = nullptr;
};
