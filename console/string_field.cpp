/*
 * Implements a one-line text field for a dialog, with cursor, selection, clipboard and history
 * list, and a variant for whole numbers. HandleEvent passes keys to HandleKey and the rest to
 * HandleMouse; both work on the string behind the text pointer, which is edited in place. Draw
 * brings the cursor and the scroll position into range and keeps a copy of what it showed, which
 * the destructor later adds to the history. IntegerField edits a string of its own and converts it
 * to the caller's int after each consumed event.
 */
#include "console/string_field.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/field_clipboard.h"
#include "console/input_history_hook.h"
#include "console/key_codes.h"
#include "console/list_box.h"
#include "foundation/word_chars.h"

namespace {

const wchar_t kDownArrow = 0x2193;
const int kCursorShown = 15;
const int kDefaultMaxLength = 0x7FFF;

bool IsMovement(int code) {
    switch (code) {
        case KEYCODE_LEFT:
        case KEYCODE_RIGHT:
        case KEYCODE_HOME:
        case KEYCODE_END:
        case KEYCODE_CTRL_LEFT:
        case KEYCODE_CTRL_RIGHT:
            return true;
        default:
            return false;
    }
}

// Exchanges the two halves of the attribute to mark selected text: 0x1B becomes 0xB1.
ColourAttr Swapped(ColourAttr colour) {
    return static_cast<ColourAttr>(((colour & 0x0F) << 4) | (colour >> 4));
}

}  // namespace

// A width below 1 becomes 1, a negative maximum length 32767, a history number out of range none.
// Only the pointer to the text is kept, so the string must outlive the last event and the last
// Draw.
StringField::StringField(Dialog* owner, int x_, int y_, Westring* text_, int width_, int maxLength_,
                         int historyId_)
    : DialogElement(owner, x_, y_, true),
      text(text_),
      width(width_ > 0 ? width_ : 1),
      maxLength(maxLength_ < 0 ? kDefaultMaxLength : maxLength_),
      historyId(historyId_ >= 0 && historyId_ < INPUT_HISTORY_COUNT ? historyId_ : NO_INPUT_HISTORY) {}

StringField::~StringField() {
    if (dialog->Result() != KEYCODE_ESC) Store();
}

bool StringField::HasHistory() const {
    return historyId >= 0 && historyId < INPUT_HISTORY_COUNT;
}

// Uses the copy from the last Draw and not *text: in an IntegerField the string that text points
// to is already destroyed when the base destructor gets here.
void StringField::Store() {
    if (HasHistory() && shownText.Length() > 0) AddInputHistory(shownText.Data(), historyId, false);
}

// Skips separators leftwards, then the word itself. In "ab cd" with the cursor at 5 the second
// loop stops on the space at 2 and the result is 3; from 3 the result is 0.
int StringField::WordLeft() const {
    if (cursor <= 0) return 0;
    const Westring& t = *text;
    int pos = cursor - 1;
    while (pos > 0 && !IsWordChar(t[pos])) pos--;
    while (pos > 0 && IsWordChar(t[pos])) pos--;
    if (!IsWordChar(t[pos])) pos++;
    return pos < cursor ? pos : cursor;
}

int StringField::WordRight() const {
    int length = text->Length();
    if (cursor >= length) return cursor;
    int step = FindWordRight(text->Data() + cursor);
    int target = cursor + (step > 0 ? step : 0);
    return target > length ? length : target;
}

// Keeps selectionStart <= selectionEnd while the cursor may be at either end; startMoves tells
// which end follows it. With the anchor at 5, a move to 7 selects 5 to 7; a move on to 3 swaps the
// ends to 3 to 5 and sets startMoves. The caller must put the anchor in selectionStart while no
// selection is active.
void StringField::ExtendSelection(int newCursor) {
    if (!selectionActive) {
        // selectionStart holds the anchor: the cursor before the first Shift movement.
        selectionActive = true;
        selectionEnd = selectionStart;
        startMoves = false;
    }
    if (!startMoves) {
        selectionEnd = newCursor;
        if (selectionEnd < selectionStart) {
            selectionEnd = selectionStart;
            selectionStart = newCursor;
            startMoves = true;
        }
    } else {
        selectionStart = newCursor;
        if (selectionStart > selectionEnd) {
            selectionStart = selectionEnd;
            selectionEnd = newCursor;
            startMoves = false;
        }
    }
    if (selectionStart == selectionEnd) selectionActive = false;
    cursor = newCursor;
}

void StringField::DeleteRange(int from, int to) {
    int length = text->Length();
    if (from < 0) from = 0;
    if (to > length) to = length;
    if (from >= to) return;
    *text = text->Left(from) + text->Mid(to, length - to);
    // The cursor stays with its character, or goes to the gap when that character is gone: after
    // deleting 2 to 4, a cursor at 6 becomes 4 and one at 3 becomes 2.
    if (cursor > to)
        cursor -= to - from;
    else if (cursor > from)
        cursor = from;
}

void StringField::DeleteSelection() {
    if (!HasSelection()) return;
    int from = selectionStart, to = selectionEnd;
    DeleteRange(from, to);
    cursor = from;
    selectionActive = false;
}

void StringField::Insert(const Westring& what) {
    int length = text->Length();
    if (cursor > length) cursor = length;
    *text = text->Left(cursor) + what + text->Mid(cursor, length - cursor);
    cursor += what.Length();
}

void StringField::CopySelection() {
    if (!HasSelection()) return;
    Westring part = text->Mid(selectionStart, selectionEnd - selectionStart);
    FieldCopyTextToClipboard(part.Data());
}

bool StringField::HandleEvent(DialogEvent* event) {
    // The flag lasts for one event of either kind, so after a click or a cursor key typing no
    // longer replaces the text.
    bool replace = replaceOnFirstKey;
    replaceOnFirstKey = false;
    if (!text) return false;
    if (event->type == DialogEvent::Key) return HandleKey(event->code, replace);
    return HandleMouse(event);
}

bool StringField::HandleKey(int code, bool replace) {
    if (!selectionActive) selectionStart = cursor;
    bool consumed = true;
    bool keepSelection = false;
    int base = code & ~KEYCODE_SHIFT_BIT;
    bool shifted = (code & KEYCODE_SHIFT_BIT) != 0 && IsMovement(base);

    // This is the key after Ctrl-Q. A base of -1 switches off each command branch below, so the
    // code reaches the branch that inserts.
    if (quoteNext && code >= 0 && code < 0x20) {
        // A quoted control character is inserted like any other.
        base = -1;
    }
    if (base != -1 && (IsMovement(code) || shifted)) {
        int target = cursor;
        switch (base) {
            case KEYCODE_LEFT:
                target = cursor > 0 ? cursor - 1 : 0;
                break;
            case KEYCODE_RIGHT:
                target = cursor < text->Length() ? cursor + 1 : cursor;
                break;
            case KEYCODE_HOME:
                target = 0;
                break;
            case KEYCODE_END:
                target = text->Length();
                break;
            case KEYCODE_CTRL_LEFT:
                target = WordLeft();
                break;
            case KEYCODE_CTRL_RIGHT:
                target = WordRight();
                break;
        }
        if (shifted) {
            ExtendSelection(target);
            keepSelection = true;
        } else {
            cursor = target;
        }
    } else if (base != -1 && code == KEYCODE_BACKSPACE) {
        if (HasSelection())
            DeleteSelection();
        else if (cursor > 0)
            DeleteRange(cursor - 1, cursor);
    } else if (base != -1 && code == KEYCODE_DELETE) {
        if (HasSelection())
            DeleteSelection();
        else
            DeleteRange(cursor, cursor + 1);
    } else if (base != -1 && code == KEYCODE_CTRL_BACKSPACE) {
        int target = WordLeft();
        DeleteRange(target, cursor);
        cursor = target;
    } else if (base != -1 && code == KEYCODE_CTRL_DELETE) {
        DeleteRange(cursor, WordRight());
    } else if (base != -1 && (code == KEYCODE_CTRL_C || code == KEYCODE_CTRL_INSERT)) {
        CopySelection();
        // Copying leaves the selection in place; keys other than this and the Shift movements drop
        // it at the end of the method.
        keepSelection = true;
    } else if (base != -1 && (code == KEYCODE_CTRL_X || code == KEYCODE_SHIFT_DELETE)) {
        CopySelection();
        DeleteSelection();
    } else if (base != -1 && (code == KEYCODE_CTRL_V || code == KEYCODE_SHIFT_INSERT)) {
        // Only what fits is joined: a clipboard longer than the field costs no copy.
        Westring pasted = FieldJoinClipboardLines(maxLength - (replace ? 0 : text->Length()));
        // Nothing to paste (a stopped read, a clipboard without text) leaves the field as it was.
        if (replace && pasted.Length() > 0) {
            *text = L"";
            cursor = 0;
            selectionActive = false;
        }
        // Tested before DeleteSelection, so a refused paste does not remove the selected text.
        if (pasted.Length() > 0 && text->Length() + pasted.Length() <= maxLength) {
            DeleteSelection();
            Insert(pasted);
        }
    } else if (base != -1 && code == KEYCODE_CTRL_Q) {
        quoteNext = true;
    } else if (base != -1 && code == KEYCODE_ALT_DOWN) {
        if (HasHistory()) ShowHistory();
    } else if (TypedCharacter(code) != 0 || (code >= 0 && code < 0x20 && quoteNext)) {
        quoteNext = false;
        int lengthBefore = text->Length();
        if (replace) {
            // A full field is emptied first, so the key is never lost.
            *text = L"";
            cursor = 0;
            selectionActive = false;
            lengthBefore = 0;
        } else {
            DeleteSelection();
        }
        if (lengthBefore < maxLength) {
            // A character above U+FFFF comes marked (key codes of its range are extended keys).
            wchar_t one[2] = {static_cast<wchar_t>(TypedCharacter(code) ? TypedCharacter(code) : code), 0};
            Insert(Westring(one));
        }
    } else {
        quoteNext = false;
        consumed = false;
    }
    if (cursor > text->Length()) cursor = text->Length();
    if (cursor < 0) cursor = 0;
    if (!keepSelection) selectionActive = false;
    return consumed;
}

bool StringField::HandleMouse(DialogEvent* event) {
    if (event->type < DialogEvent::LeftPress || event->type > DialogEvent::LeftDrag || !enabled) return false;
    if (event->row != y) return false;
    // The history arrow is drawn in the column just right of the text. A press opens the list, and
    // the other left-button events there are swallowed.
    if (event->column == x + width && HasHistory()) {
        if (event->type == DialogEvent::LeftPress) {
            TakeFocus();
            ShowHistory();
        }
        return true;
    }
    if (event->column < x || event->column >= x + width) return false;
    // With scroll 4 and x 10, a click in column 13 means character 7; a click past the end of the
    // text means its end.
    int target = scroll + event->column - x;
    if (target > text->Length()) target = text->Length();
    switch (event->type) {
        case DialogEvent::LeftPress:
            TakeFocus();
            selectionActive = false;
            cursor = target;
            break;
        case DialogEvent::LeftRelease:
        case DialogEvent::LeftDrag:
            if (!selectionActive) selectionStart = cursor;
            ExtendSelection(target);
            break;
        case DialogEvent::LeftDoubleClick:
            selectionActive = false;
            break;
    }
    Draw();
    return true;
}

void StringField::Draw() {
    if (!text) return;
    int length = text->Length();
    if (cursor > length) cursor = length;
    if (cursor < 0) cursor = 0;
    if (cursor < scroll) scroll = cursor;
    int w = ScrollWidth();
    // Scrolls when the cursor is beyond the right edge, or at the left edge with no text after it,
    // where the field would look empty. With w 10 and scroll 0, a cursor at 12 gives scroll 3,
    // which puts it in the last of the 10 columns.
    if (!(cursor - scroll < w && !(cursor == scroll && cursor == length))) {
        scroll = cursor + 1 - w;
        if (scroll < 0) scroll = 0;
    }
    bool focused = IsFocused();
    bool showSelection = focused && HasSelection();
    ColourAttr colour = dialog->GetColour(1);
    // One cell more than is shown: the extra one holds character 0 and ends the row, as
    // WriteCellsAt is given no length. A 0 inside the text is therefore turned into a space below.
    std::vector<Cell> cells(static_cast<size_t>(width) + 1);
    for (int i = 0; i < width; i++) {
        int index = scroll + i;
        uint32_t character = index < length ? static_cast<uint32_t>((*text)[index]) : 32;
        if (character == 0) character = 32;
        bool selected = showSelection && index >= selectionStart && index < selectionEnd && index < length;
        cells[i] = MakeCell(character, selected ? Swapped(colour) : colour);
    }
    cells[width] = MakeCell(0, colour);
    dialog->WriteCellsAt(x, y, cells.data());
    if (HasHistory()) {
        wchar_t arrow[2] = {kDownArrow, 0};
        dialog->WriteText(x + width, y, arrow, dialog->GetColour(0));
    }
    if (focused) dialog->SetCursor(x + cursor - scroll, y);
    if (Console) Console->SetCursorSize(focused ? kCursorShown : 0);
    shownText = *text;
}

void StringField::ShowHistory() {
    if (!HasHistory() || !Console) return;
    WestringStore* list = &InputHistories[historyId];
    int columns = 0, rows = 0;
    Console->GetSize(&columns, &rows);
    int boxWidth = width + 2, boxHeight = 8;
    if (boxWidth > columns) boxWidth = columns;
    int left = dialog->ClientX() + x - 1;
    int top = dialog->ClientY() + y + 1;
    // The drop-down stays on the screen: pushed left, and above the field when there is no room below.
    if (left + boxWidth > columns) left = columns - boxWidth;
    if (left < 0) left = 0;
    if (top + boxHeight > rows) top = dialog->ClientY() + y - boxHeight;
    if (top < 0) top = 0;
    int listWidth = boxWidth - 2 < width ? boxWidth - 2 : width;
    // An empty list gives -1, which the test after Run keeps from being used as an index.
    int selection = list->Count() - 1;
    int answer;
    {
        Dialog box(left, top, left + boxWidth - 1, top + boxHeight - 1, dialog->GetColour(0));
        box.AddListBoxWestring(0, 0, 1, listWidth, 6, list, &selection, 0);
        answer = box.Run();
    }
    if (answer == KEYCODE_ENTER && list->Count() > 0 && selection >= 0 && selection < list->Count()) {
        *text = *static_cast<Westring*>(list->At(selection));
        cursor = text->Length();
        selectionActive = false;
        replaceOnFirstKey = false;
    }
    Draw();
}

// Hands the base the address of ownText before that member is constructed, which works because the
// base constructor only stores the pointer.
IntegerField::IntegerField(Dialog* owner, int x_, int y_, int* value_, int width_, bool keepText_,
                           int historyId_)
    : StringField(owner, x_, y_, &ownText, width_, width_ < 18 ? width_ : 18, historyId_),
      value(value_),
      keepText(keepText_) {}

// Reads the leading number and stops at the first other character: "12ab" gives 12, an empty text
// 0. Numbers outside the int range are limited to it, so 3000000000 gives 2147483647.
int IntegerField::Convert(const Westring& text) {
    long number = strtol(text.Narrow().Data(), nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

bool IntegerField::HandleEvent(DialogEvent* event) {
    // Of the codes from 32 to 255 only the digits, 48 to 57, pass. The others are refused before
    // the base sees them, so they do not use up replaceOnFirstKey.
    if (event->type == DialogEvent::Key &&
        ((event->code >= 32 && event->code <= 47) || (event->code >= 58 && event->code <= 255)))
        return false;
    bool consumed = StringField::HandleEvent(event);
    if (consumed && value) *value = Convert(ownText);
    return consumed;
}

void IntegerField::Draw() {
    // Without keepText the text is rebuilt from the number at each draw, so "007" turns into "7";
    // with it, text that already converts to the value stays as typed.
    if (value && !(keepText && Convert(ownText) == *value)) {
        // A value with more digits than the field takes shows as a run of '*', not as its first
        // digits (10000 in four columns is no year 1000); the value stays until a key changes it.
        const std::string digits = std::to_string(*value);
        ownText = static_cast<int>(digits.size()) > maxLength ? Westring::Repeat(L'*', maxLength)
                                                              : Westring(digits.c_str());
    }
    StringField::Draw();
}
