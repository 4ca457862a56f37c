/*
 * Runs the pull-down menu bar as a modal loop: it draws the titles and the open drop-down, waits
 * for one key or mouse event, changes the shared position and goes round again until a choice or a
 * way out ends it. The position (menu, item, open or closed) lives outside the loop, so a resumed
 * call picks up where the last one stopped. Event handling alters that position, and the windows
 * are made, replaced and redrawn from it at the top of the next pass. A chosen item is not carried
 * out here; its code is the answer.
 */
#include "shell/menu_bar.h"

#include <cwctype>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/string_collections.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/help.h"
#include "shell/menu_table.h"
#include "viewer_editor/clipboard_store.h"

namespace {

// RunMenuBar brings menu into the range 0 to MENU_COUNT - 1 before CurrentMenu and OpenDropDown
// index the tables with it; those helpers do not check.
MenuBarState state;

ColourAttr ScreenColour(int index) {
    return ScreenColours[index];
}

const TMenu& CurrentMenu() {
    return *MenuBarMenus[state.menu];
}

// The next item from `from` in the direction (+1 or -1), passing over separators and wrapping.
int StepItem(const TMenu& menu, int from, int direction) {
    int item = from;
    // Adding count before the remainder keeps a step up from item 0 in range: with 19 items, (0 -
    // 1 + 19) % 19 gives 18. At most count steps are tried, so a menu of nothing but separators
    // answers from instead of looping for ever.
    for (int tries = 0; tries < menu.count; tries++) {
        item = (item + direction + menu.count) % menu.count;
        if (!menu.items[item].IsSeparator()) return item;
    }
    return from;
}

// The menu whose title is the last one at or left of the column.
int MenuAtColumn(int column) {
    // Columns left of the first title count as menu 0. With titles at 2, 10, 19, 31 and 42, column
    // 18 stays with Files and column 19 goes to Commands; the table must ascend for the last match
    // to be the nearest.
    int menu = 0;
    for (int i = 1; i < MENU_COUNT; i++)
        if (column >= MenuTitleColumns[i]) menu = i;
    return menu;
}

void DrawItem(Win& window, const TMenu& menu, int index, bool current) {
    const TMenuItem& item = menu.items[index];
    const ColourAttr menuColour = ScreenColour(COLOUR_MENU);
    // The row ends in a terminating cell; a table width is never negative.
    const size_t width = menu.width > 0 ? static_cast<size_t>(menu.width) : 0;
    std::vector<Cell> row(width + 1, MakeCell(' ', menuColour));
    row.back() = MakeCell(0, 0);
    if (item.IsSeparator()) {
        // Keeps the upper four bits of the menu colour and takes the lower four from the other
        // one: 0x70 and 0x38 would give 0x78.
        const ColourAttr colour =
            static_cast<ColourAttr>((menuColour & 0xF0) | (ScreenColour(COLOUR_DISABLED_MENU) & 0x0F));
        for (int x = 0; x < menu.width; x++) row[x] = MakeCell(' ', colour);
        const ColourAttr lineColour = ScreenColour(COLOUR_MENU_BAR);
        // The line leaves a blank cell at each end: in a menu 21 wide it fills cells 1 to 19.
        for (int x = 1; x < menu.width - 1; x++) row[x] = MakeCell(0x2500, lineColour);
    } else {
        const ColourAttr colour = current ? ScreenColour(COLOUR_MENU_HIGHLIGHT) : menuColour;
        for (int x = 0; x < menu.width; x++) row[x] = MakeCell(' ', colour);
        row[0].character = item.check;
        for (int i = 0; item.text[i] && i + 1 < menu.width; i++)
            row[i + 1].character = static_cast<unsigned char>(item.text[i]);
        // Shifted by one because the check mark takes cell 0: the x of Extension, index 1 in the
        // text, is cell 2 of the row.
        const int hot = item.hotIndex + 1;
        if (hot < menu.width)
            row[hot].colour =
                static_cast<ColourAttr>((colour & 0xF0) | (ScreenColour(COLOUR_MENU_QUICK_KEY) & 0x0F));
    }
    window.WriteCellsAt(0, index, row.data());
}

// Leaves one cell of frame round the items, which InDropDownArea counts on too. Files, at column
// 10 with 20 items 27 wide, spans columns 10 to 38 and rows 1 to 22, so its items lie on rows 2 to
// 21.
std::unique_ptr<Win> OpenDropDown(const TMenu& menu) {
    const int left = MenuTitleColumns[state.menu];
    return std::make_unique<Win>(left, 1, left + menu.width + 1, menu.count + 2, ScreenColour(COLOUR_MENU),
                                 ScreenColour(COLOUR_MENU_BAR), false);
}

// Whether the mouse stands on an item row of the open drop-down; the item's index goes to item.
bool ItemUnderMouse(const Win* dropDown, const MouseEvent& mouse, int* item) {
    if (!dropDown) return false;
    // The client row serves directly as the item index because the items are drawn from row 0
    // without scrolling. On a false answer item is left untouched.
    const int x = mouse.column - dropDown->ClientX();
    const int y = mouse.row - dropDown->ClientY();
    if (x < 0 || x >= dropDown->ClientWidth() || y < 0 || y >= dropDown->ClientHeight()) return false;
    *item = y;
    return true;
}

// Whether the mouse stands where the current menu's drop-down shows its items (open or not).
bool InDropDownArea(const MouseEvent& mouse) {
    // Works from the tables alone, since a drag down from a title must be recognised before there
    // is a window to ask.
    const TMenu& menu = CurrentMenu();
    const int left = MenuTitleColumns[state.menu] + 1;
    return mouse.row >= 2 && mouse.row < 2 + menu.count && mouse.column >= left &&
           mouse.column < left + menu.width;
}

}  // namespace

// Answers the live object, not a copy: what a caller writes here is where a resumed run starts.
MenuBarState& CurrentMenuBarState() {
    return state;
}

int RunMenuBar(int side, int resume) {
    if (!resume) {
        state.menu = side == 1 ? MENU_RIGHT : MENU_LEFT;
        state.item = 0;
        state.open = false;
    }
    // Checked before menu indexes anything, as a resumed position can have been changed through
    // CurrentMenuBarState. The item is checked on each pass instead, against the menu then
    // current.
    if (state.menu < 0 || state.menu >= MENU_COUNT) state.menu = MENU_LEFT;
    SetMenuCheckMarks();

    int columns = 80, rows = 25;
    if (Console) Console->GetSize(&columns, &rows);
    Win bar(0, 0, columns - 1, 0, ScreenColour(COLOUR_MENU_BAR), -1, true);
    std::unique_ptr<Win> dropDown;
    int dropDownMenu = -1;
    int answer = 0;

    for (bool done = false; !done;) {
        const TMenu& menu = CurrentMenu();
        if (state.item >= menu.count) state.item = menu.count - 1;
        if (state.item < 0) state.item = 0;
        bar.WriteText8(0, 0, MenuBarText, ScreenColour(COLOUR_MENU_BAR));
        bar.WriteText8(MenuTitleColumns[state.menu], 0, MenuTitles[state.menu],
                       ScreenColour(COLOUR_MENU_HIGHLIGHT));
        // A drop-down made for another menu is closed before the new one opens, so that it puts
        // back the screen it covered first.
        if (!state.open || dropDownMenu != state.menu) {
            dropDown.reset();
            dropDownMenu = -1;
        }
        if (state.open) {
            if (!dropDown) {
                dropDown = OpenDropDown(menu);
                dropDownMenu = state.menu;
            }
            if (Console) Console->BeginUpdate();
            for (int i = 0; i < menu.count; i++) DrawItem(*dropDown, menu, i, i == state.item);
            if (Console) Console->EndUpdate();
        }

        MouseEvent mouse;
        const KeyCode key = ReadKey(&mouse, -1);
        // Adding MENU_COUNT - 1 steps back without going negative: from Left, (0 + 5 - 1) % 5 is
        // 4, Right.
        const int previousMenu = (state.menu + MENU_COUNT - 1) % MENU_COUNT;
        const int nextMenu = (state.menu + 1) % MENU_COUNT;
        switch (key) {
            case KEYCODE_LEFT:
            case KEYCODE_RIGHT:
                // The open flag is kept, so stepping sideways with a drop-down showing opens the
                // neighbour's on the next pass.
                state.menu = key == KEYCODE_LEFT ? previousMenu : nextMenu;
                state.item = 0;
                break;
            case KEYCODE_DOWN:
                if (!state.open) {
                    state.open = true;
                    state.item = 0;
                } else {
                    state.item = StepItem(menu, state.item, 1);
                }
                break;
            case KEYCODE_UP:
                if (state.open) state.item = StepItem(menu, state.item, -1);
                break;
            case KEYCODE_HOME:
                if (state.open) state.item = 0;
                break;
            case KEYCODE_END:
                if (state.open) state.item = menu.count - 1;
                break;
            case KEYCODE_ENTER:
                // The first Enter only opens the drop-down. An item with code 0 cannot be chosen,
                // as 0 is also the answer for leaving without a choice.
                if (!state.open) {
                    state.open = true;
                    state.item = 0;
                } else if (menu.items[state.item].code != 0) {
                    answer = static_cast<int>(menu.items[state.item].code);
                    done = true;
                }
                break;
            case KEYCODE_ESC:
                if (state.open)
                    state.open = false;
                else
                    done = true;
                break;
            case KEYCODE_F1:
                // Left and Right share number 100; Files, Commands and Options pass 101 to 103.
                ShowHelp(state.menu == MENU_RIGHT ? 100 : 100 + state.menu);
                break;
            case KEYCODE_MOUSE: {
                int item = 0;
                const bool onItem = ItemUnderMouse(dropDown.get(), mouse, &item);
                switch (mouse.kind) {
                    case MouseEvent::LeftPress:
                    case MouseEvent::RightPress:
                    case MouseEvent::LeftDoubleClick:
                    case MouseEvent::LeftDrag:
                    case MouseEvent::RightDrag: {
                        const bool drag =
                            mouse.kind == MouseEvent::LeftDrag || mouse.kind == MouseEvent::RightDrag;
                        if (mouse.row == 0) {
                            const int chosen = MenuAtColumn(mouse.column);
                            // Pressing the current menu's own title keeps its item; another menu
                            // starts at its first.
                            if (chosen != state.menu) state.item = 0;
                            state.menu = chosen;
                        } else if (state.open && onItem) {
                            if (!menu.items[item].IsSeparator()) state.item = item;
                        } else if (!state.open && drag && InDropDownArea(mouse)) {
                            state.open = true;
                            state.item = 0;
                        }
                        break;
                    }
                    default:  // release or wheel step
                        if (mouse.row == 0 && mouse.kind != MouseEvent::Wheel) {
                            if (!state.open) {
                                state.open = true;
                                state.item = 0;
                            }
                        } else if (state.open && onItem) {
                            // A separator under the pointer chooses nothing.
                            if (!menu.items[item].IsSeparator()) {
                                answer = static_cast<int>(menu.items[state.item].code);
                                done = true;
                            }
                        } else {
                            // Clearing the flag makes a later resume start with the drop-down
                            // closed. After a choice it stays set, so a resume reopens the menu.
                            state.open = false;
                            done = true;
                        }
                        break;
                }
                break;
            }
            default:
                // Codes of 0x100 and above are kept away from iswalpha. A letter opens a menu
                // while none is open and chooses an item otherwise, so f and then c answers the
                // code of Copy, 0x1003F.
                if (key < 0x100 && iswalpha(static_cast<wint_t>(key))) {
                    const wint_t letter = towlower(static_cast<wint_t>(key));
                    if (!state.open) {
                        for (int i = 0; i < MENU_COUNT; i++)
                            if (static_cast<wint_t>(MenuHotLetters[i]) == letter) {
                                state.menu = i;
                                state.item = 0;
                                state.open = true;
                            }
                    } else {
                        for (int i = 0; i < menu.count; i++) {
                            const TMenuItem& candidate = menu.items[i];
                            if (candidate.IsSeparator()) continue;
                            if (towlower(static_cast<wint_t>(candidate.HotLetter())) == letter) {
                                // Stored although the loop ends here, so that a resume lands on
                                // this item.
                                state.item = i;
                                answer = static_cast<int>(candidate.code);
                                done = true;
                                break;
                            }
                        }
                    }
                }
                break;
        }
    }
    dropDown.reset();  // before the bar: windows restore the screen in reverse order
    return answer;
}
