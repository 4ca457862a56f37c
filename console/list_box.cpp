/*
 * Scrolling list controls for dialogs: the base class turns keys and mouse events into a window
 * position, top plus cursorRow, and the derived classes supply and paint the items. HandleEvent
 * lets HandleListEvent change the position, then settles the type-ahead popup, writes top +
 * cursorRow to *selection and calls Draw. Draw works the other way: it takes *selection as the
 * truth and moves top and cursorRow to fit. Code that changes *selection during an event must
 * therefore call Draw before HandleEvent goes on, or the old position is written back.
 */
#include "console/list_box.h"

#include <cstring>
#include <string>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/estring.h"
#include "foundation/string_collections.h"
#include "foundation/threads.h"

ListBoxBase::ListBoxBase(Dialog* owner, int x_, int y_, int width_, int rows_, int count_, int* selection_,
                         int acceptCode_)
    : DialogElement(owner, x_, y_, true),
      width(width_ > 0 ? width_ : 1),
      rows(rows_ > 0 ? rows_ : 1),
      count(count_ > 0 ? count_ : 0),
      selection(selection_ ? selection_ : &ownSelection),
      acceptCode(acceptCode_) {
    // The caller's integer is brought into range before the window is derived from it. With 5
    // rows, 20 items and a selection of 12, the list opens with top 8 and cursorRow 4, the item on
    // the bottom row.
    if (*selection >= count) *selection = count - 1;
    if (count == 0) *selection = -1;
    if (*selection < 0 && count > 0) *selection = 0;
    top = 0;
    cursorRow = *selection > 0 ? *selection : 0;
    if (*selection >= rows) {
        cursorRow = rows - 1;
        top = *selection - rows + 1;
    }
}

ListBoxBase::~ListBoxBase() {
    ClosePopup();
}

// Without an override the text is empty, which is shorter than any typed prefix, so type-ahead
// finds no match.
Westring ListBoxBase::ItemText(int) {
    return Westring();
}

void ListBoxBase::DrawBlankRow(int row, ColourAttr colour) {
    std::wstring blanks(static_cast<size_t>(width), L' ');
    dialog->WriteText(x, y + (row < 0 ? 0 : row), blanks.c_str(), colour);
}

void ListBoxBase::DrawRow(int row) {
    if (row < -1 || row >= rows) return;
    bool highlighted = row == cursorRow && IsFocused() && count > 0;
    DrawItem(row, top + row, ScreenColours[highlighted ? COLOUR_MENU_HIGHLIGHT : COLOUR_MENU]);
}

void ListBoxBase::Draw() {
    if (count == 0) {
        // An empty list keeps no selection.
        *selection = -1;
        top = 0;
        cursorRow = 0;
    } else {
        while (*selection >= count && *selection > 0) (*selection)--;
        if (*selection < 0) *selection = 0;
        // The selection was changed apart from the window. Inside the window the cursor row alone
        // moves; outside it, top shifts until the item sits on the nearest edge row.
        if (top + cursorRow != *selection) {
            cursorRow = *selection - top;
            if (cursorRow < 0) {
                top = *selection;
                cursorRow = 0;
            } else if (cursorRow >= rows) {
                top = *selection - rows + 1;
                cursorRow = rows - 1;
            }
        }
    }
    // With top unchanged, repainting the old and the new cursor row is enough. No real top is
    // negative, so a lastTop of -1 forces the full repaint.
    if (top == lastTop) {
        if (lastCursorRow != cursorRow) DrawRow(lastCursorRow);
        DrawRow(cursorRow);
    } else {
        for (int row = 0; row < rows; row++) DrawRow(row);
    }
    lastTop = top;
    lastCursorRow = cursorRow;
}

void ListBoxBase::Accept() {
    if (acceptCode > 0)
        dialog->SetResult(acceptCode);
    else
        dialog->SetResult(dialog->DefaultResult());
}

bool ListBoxBase::HandleEvent(DialogEvent* event) {
    bool typedAhead = false;
    bool consumed = HandleListEvent(event, &typedAhead);
    // An event that type-ahead did not take, a mouse event included, ends the search.
    if (!typedAhead) typeAheadText = L"";
    UpdatePopup();
    *selection = count > 0 ? top + cursorRow : -1;
    Draw();
    return consumed;
}

bool ListBoxBase::HandleListEvent(DialogEvent* event, bool* typedAhead) {
    switch (event->type) {
        case DialogEvent::Key:
            break;
        case DialogEvent::ListCountChanged: {
            int newCount = event->code > 0 ? event->code : 0;
            // A full repaint is needed when the window reaches the old or the new end: with 10
            // rows at top 0, going from 50 to 60 items changes nothing visible, while 5 to 8 does.
            if (top + rows >= count || top + rows >= newCount) lastTop = -1;
            count = newCount;
            if (count == 0) {
                top = 0;
                cursorRow = 0;
            } else if (top + cursorRow >= count) {
                // Keep the rows on items that still exist.
                int last = count - 1;
                if (top > last) top = last;
                cursorRow = last - top;
            }
            return true;
        }
        case DialogEvent::ListRedraw:
            lastTop = -1;
            return false;
        case DialogEvent::LeftPress:
        case DialogEvent::LeftDoubleClick:
        case DialogEvent::LeftRelease:
        case DialogEvent::LeftDrag: {
            if (!enabled) return false;
            bool inColumns = event->column >= x && event->column < x + width;
            if (inColumns && event->row >= y && event->row < y + rows) {
                TakeFocus();
                if (count == 0) return true;
                cursorRow = event->row - y;
                // A click on a blank row below the last item selects that item but does not accept
                // it.
                if (top + cursorRow >= count) {
                    cursorRow = count - 1 - top;
                    return true;
                }
                if (event->type == DialogEvent::LeftDoubleClick) Accept();
                if (event->type == DialogEvent::LeftRelease && acceptCode == -1) Accept();
                return true;
            }
            // A release outside the list must not start scrolling.
            if (event->type == DialogEvent::LeftRelease) return false;
            if (inColumns && (event->row == y - 1 || event->row == y + rows)) {
                ScrollByMouse(event->row == y - 1);
                return true;
            }
            return false;
        }
        default:
            return false;
    }

    int code = event->code;
    switch (code) {
        case KEYCODE_UP:
            if (count > 0 && top + cursorRow > 0) {
                if (--cursorRow < 0) {
                    top--;
                    cursorRow = 0;
                }
            }
            return true;
        case KEYCODE_DOWN:
            if (top + cursorRow + 1 < count) {
                if (++cursorRow >= rows) {
                    top++;
                    cursorRow = rows - 1;
                }
            }
            return true;
        case KEYCODE_PAGE_UP:
            if (top < rows) {
                top = 0;
                cursorRow = 0;
            } else {
                top -= rows;
            }
            return true;
        case KEYCODE_PAGE_DOWN:
            if (count == 0) return true;
            if (top + rows < count) {
                top += rows;
                // The last page can be short: with 25 items, 10 rows, top 10 and cursorRow 8, top
                // becomes 20 and cursorRow 4.
                if (top + cursorRow >= count) cursorRow = count - 1 - top;
            } else {
                cursorRow = count - 1 - top;
            }
            return true;
        case KEYCODE_HOME:
            top = 0;
            cursorRow = 0;
            return true;
        case KEYCODE_END:
            if (count == 0) return true;
            top = count - rows > 0 ? count - rows : 0;
            cursorRow = count - 1 - top;
            return true;
        case KEYCODE_ENTER:
            Accept();
            return true;
        default:
            // Such a list has no type-ahead from the keyboard: the key itself becomes the dialog's
            // result.
            if (acceptCode == -1) {
                dialog->SetResult(code);
                return true;
            }
            *typedAhead = TypeAhead(code);
            return *typedAhead;
    }
}

// Puts the cursor on the edge row, then scrolls item by item until the list ends or another event,
// such as the button's release, is waiting.
void ListBoxBase::ScrollByMouse(bool up) {
    if (count == 0) return;
    if (up) {
        cursorRow = 0;
    } else {
        cursorRow = rows - 1;
        if (top + cursorRow >= count) cursorRow = count - 1 - top;
    }
    for (;;) {
        if (up ? top <= 0 : top + rows >= count) break;
        top += up ? -1 : 1;
        *selection = top + cursorRow;
        // Draw positions the window from *selection, which is why that is updated first in each
        // step.
        Draw();
        if (EventsPending()) break;
        if (ScrollDelay > 0) SleepMs(ScrollDelay);
    }
}

// Adds the key to the search text and selects the next item that begins with it, ignoring case.
// Control codes below 32 and codes above 0xFFFF are refused and leave the text alone.
bool ListBoxBase::TypeAhead(int key) {
    if (key < 32 || key > 0xFFFF) return false;
    typeAheadText += static_cast<wchar_t>(key);
    int length = typeAheadText.Length();
    // The search begins at the current item, so a longer prefix stays there while it still
    // matches, and wraps round: from item 3 of 5 the order is 3, 4, 0, 1, 2.
    int start = *selection > 0 && *selection < count ? *selection : 0;
    for (int i = 0; i < count; i++) {
        int item = (start + i) % count;
        Westring text = ItemText(item);
        if (text.Length() >= length && CompareNoCaseN(text.Data(), typeAheadText.Data(), length) == 0) {
            *selection = item;
            Draw();
            // An open popup still shows the shorter text; closing it makes UpdatePopup create one
            // with the new text.
            ClosePopup();
            return true;
        }
    }
    // No match: just the new character is dropped. Returning true keeps HandleEvent from clearing
    // the prefix typed so far.
    typeAheadText = typeAheadText.Left(length - 1);
    return true;
}

void ListBoxBase::ClosePopup() {
    delete popup;
    popup = nullptr;
}

void ListBoxBase::UpdatePopup() {
    if (typeAheadText.Length() == 0) {
        ClosePopup();
        return;
    }
    if (popup) return;
    int right = dialog->RightEdge();
    // The popup is right-aligned on the dialog's bottom edge: with the right edge at 60, three
    // characters give it a left edge of 55.
    int left = right - typeAheadText.Length() - 2;
    if (left < 0) left = 0;
    int row = dialog->BottomEdge();
    popup = new Win(left, row, right, row, dialog->GetColour(1), -1, true);
    popup->Write(1, 0, typeAheadText.Data());
}

void ListBoxBase::SetSearch(const Westring& text) {
    int length = text.Length();
    if (length == 0) {
        typeAheadText = L"";
        UpdatePopup();
        return;
    }
    // The last character goes through TypeAhead so that the selection follows as if it had been
    // typed; if nothing matches, the text stays one character shorter.
    typeAheadText = text.Left(length - 1);
    TypeAhead(text[length - 1]);
    UpdatePopup();
}

// Keeps the caller's array without copying it, so the array must outlive the list. A null array
// counts as empty.
ListBoxString::ListBoxString(Dialog* owner, int x_, int y_, int width_, int rows_, const char** items_, int n,
                             int* selection_, int acceptCode_)
    : ListBoxBase(owner, x_, y_, width_, rows_, items_ ? n : 0, selection_, acceptCode_), items(items_) {}

void ListBoxString::DrawItem(int row, int item, ColourAttr colour) {
    if (row < 0 || item < 0 || item >= count || !items[item]) {
        DrawBlankRow(row, colour);
        return;
    }
    std::string text(items[item]);
    // One byte fills one cell here, so resize both pads short text and cuts long text to the
    // list's width.
    text.resize(static_cast<size_t>(width), ' ');
    dialog->WriteText8(x, y + row, text.c_str(), colour);
}

ListBoxEstring::ListBoxEstring(Dialog* owner, int x_, int y_, int width_, int rows_, ObjectStore* items_,
                               int* selection_, int acceptCode_)
    : ListBoxBase(owner, x_, y_, width_, rows_, items_ ? items_->Count() : 0, selection_, acceptCode_),
      items(items_) {}

void ListBoxEstring::DrawItem(int row, int item, ColourAttr colour) {
    const Estring* text =
        row >= 0 && item >= 0 && item < count ? static_cast<const Estring*>(items->At(item)) : nullptr;
    if (!text) {
        DrawBlankRow(row, colour);
        return;
    }
    dialog->WriteText8(x, y + row, text->AlignLeft(width).Data(), colour);
}

Westring ListBoxEstring::ItemText(int item) {
    const Estring* text = item >= 0 && item < count ? static_cast<const Estring*>(items->At(item)) : nullptr;
    return text ? Westring(*text) : Westring();
}

ListBoxWestring::ListBoxWestring(Dialog* owner, int x_, int y_, int width_, int rows_, WestringStore* items_,
                                 int* selection_, int acceptCode_)
    : ListBoxBase(owner, x_, y_, width_, rows_, items_ ? items_->Count() : 0, selection_, acceptCode_),
      items(items_) {}

void ListBoxWestring::DrawItem(int row, int item, ColourAttr colour) {
    const Westring* text =
        row >= 0 && item >= 0 && item < count ? static_cast<const Westring*>(items->At(item)) : nullptr;
    if (!text) {
        DrawBlankRow(row, colour);
        return;
    }
    dialog->WriteText(x, y + row, text->AlignLeft(width).Data(), colour);
}

Westring ListBoxWestring::ItemText(int item) {
    const Westring* text =
        item >= 0 && item < count ? static_cast<const Westring*>(items->At(item)) : nullptr;
    return text ? *text : Westring();
}
