#pragma once

#include <memory>
#include <vector>

#include "foundation/object_store.h"
#include "foundation/westring.h"

// One recorded change: the range that now holds the new text, the text that was there before, where
// the cursor must stand to apply it and where it goes afterwards.
struct UndoItem {
    Westring text;  // what applying puts back; lines separated by "\n" (a CR is a character)
    // For each line end in text, in order: that line ended with LF alone in a CR LF text.
    std::vector<bool> bareLf;
    int afterIndex = 0, afterLine = 0;
    int atIndex = 0, atLine = 0;
    int startLine = 0, startIndex = 0, endLine = 0, endIndex = 0;
    bool cursorAtEnd = false;
    bool marked = true;
};

// At most kLimit steps: pushing onto a full stack drops the oldest item.
class TUndoStack : public TObjectStore<UndoItem> {
public:
    static constexpr int kLimit = 1000;

    TUndoStack() = default;
    TUndoStack(const TUndoStack& other) { CopyFrom(other); }
    TUndoStack& operator=(const TUndoStack& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }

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
};
