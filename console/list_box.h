#pragma once

// The scrolling lists of a dialog: a window of rows over a list of items, a selection bound to the
// caller's integer, type-ahead search with a popup, and an accept code that decides what Enter, a
// double click or a single click do to the dialog (above 0: that code; 0: the dialog's default;
// -1: any other key closes the dialog with its own code and a single click picks).

#include <cstdint>

#include "console/dialog.h"
#include "foundation/westring.h"

class Win;

class ListBoxBase : public DialogElement {
public:
    ListBoxBase(Dialog* dialog, int x, int y, int width, int rows, int count, int* selection, int acceptCode);
    ~ListBoxBase() override;

    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_LIST_BOX; }
    void Draw() override;

    // Draws one row for an item (an item outside the list, or a row below 0, as blanks).
    virtual void DrawItem(int row, int item, ColourAttr colour) = 0;
    // The text that type-ahead compares with.
    virtual Westring ItemText(int item);

    void DrawRow(int row);
    bool TypeAhead(int key);
    void UpdatePopup();
    void SetSearch(const Westring& text);

    int Selection() const { return *selection; }
    int Top() const { return top; }
    int CursorRow() const { return cursorRow; }
    int ItemCount() const { return count; }
    const Westring& TypeAheadText() const { return typeAheadText; }
    bool PopupOpen() const { return popup != nullptr; }

    int32_t width;
    int32_t rows;
    int32_t count;
    int32_t top = 0;
    int32_t cursorRow = 0;
    int32_t lastTop = -1;
    int32_t lastCursorRow = -1;
    int* selection;
    int32_t acceptCode;
    Win* popup = nullptr;
    Westring typeAheadText;

protected:
    // Handles one event without the common after-work; answers whether it was consumed and sets
    // *typedAhead when the type-ahead took the key.
    bool HandleListEvent(DialogEvent* event, bool* typedAhead);
    void Accept();
    void ScrollByMouse(bool up);
    void ClosePopup();
    // A row of width blanks for items outside the list.
    void DrawBlankRow(int row, ColourAttr colour);

private:
    int ownSelection = -1;  // used when the caller binds no variable
};

// An array of 8-bit strings in the console's code page.
class ListBoxString : public ListBoxBase {
public:
    ListBoxString(Dialog* dialog, int x, int y, int width, int rows, const char** items, int count,
                  int* selection, int acceptCode);
    void DrawItem(int row, int item, ColourAttr colour) override;

    const char** items;
};

// An ObjectStore of Estring.
class ListBoxEstring : public ListBoxBase {
public:
    ListBoxEstring(Dialog* dialog, int x, int y, int width, int rows, ObjectStore* items, int* selection,
                   int acceptCode);
    void DrawItem(int row, int item, ColourAttr colour) override;
    Westring ItemText(int item) override;

    ObjectStore* items;
};

// A WestringStore.
class ListBoxWestring : public ListBoxBase {
public:
    ListBoxWestring(Dialog* dialog, int x, int y, int width, int rows, WestringStore* items, int* selection,
                    int acceptCode);
    void DrawItem(int row, int item, ColourAttr colour) override;
    Westring ItemText(int item) override;

    WestringStore* items;
};
