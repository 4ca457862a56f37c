/*
 * Holds the menu bar's contents as static tables and keeps their check marks in step with the
 * panels and the settings. The menus, titles, columns and hot letters are matched by index, in the
 * order of the MENU_ constants. The item arrays are writable because SetMenuCheckMarks rewrites
 * their check characters, and it has to run before a menu is drawn for the marks to be current.
 * Marks are placed by row position, not by code, so moving a row in a marked menu means changing
 * the positions as well.
 */
#include "shell/menu_table.h"

#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"

namespace {

// The hot index counts from 0 and must lie inside the text, as HotLetter does not check it. The
// check starts as a blank.
#define MENU_ITEM(text, hot, code) \
    { text, hot, ' ', code }
#define MENU_SEPARATOR \
    { nullptr, 0, ' ', 0 }

// The Left and Right tables need the same rows in the same order, because MarkPanelMenu uses one
// set of positions for both. Their codes differ so that the receiver can tell the sides apart:
// Brief is 0x10000D here and 0x10000E on the right.
TMenuItem leftItems[] = {
    MENU_ITEM("Brief       AlSh-F1", 0, 0x10000D),
    MENU_ITEM("Full        AlSh-F2", 0, 0x10000F),
    MENU_ITEM("Wide        AlSh-F3", 0, 0x100014),
    MENU_ITEM("Brief-Wide  AlSh-F4", 3, 0x100018),
    MENU_ITEM("Unix detail AlSh-F5", 8, 0x10001A),
    MENU_ITEM("Info        Ctrl-L", 0, 0x100000),
    MENU_ITEM("Tree", 0, 0x100016),
    MENU_ITEM("On/Off      Ctrl-F1", 0, 0x1005E),
    MENU_SEPARATOR,
    MENU_ITEM("Name        Ctrl-F3", 0, 0x100001),
    MENU_ITEM("Extension   Ctrl-F4", 1, 0x100002),
    MENU_ITEM("Time        Ctrl-F5", 2, 0x100003),
    MENU_ITEM("Size        Ctrl-F6", 0, 0x100004),
    MENU_ITEM("Unsorted    Ctrl-F7", 0, 0x100005),
    MENU_ITEM("Reverse     Ctrl-F8", 2, 0x100006),
    MENU_SEPARATOR,
    MENU_ITEM("Re-Read     Ctrl-R", 0, 0x100013),
    MENU_ITEM("Filter", 2, 0x100012),
    MENU_ITEM("Drive       Alt-F1", 0, 0x10068),
};

TMenuItem rightItems[] = {
    MENU_ITEM("Brief       AlSh-F1", 0, 0x10000E),
    MENU_ITEM("Full        AlSh-F2", 0, 0x100010),
    MENU_ITEM("Wide        AlSh-F3", 0, 0x100015),
    MENU_ITEM("Brief-Wide  AlSh-F4", 3, 0x100019),
    MENU_ITEM("Unix detail AlSh-F5", 8, 0x10001B),
    MENU_ITEM("Info        Ctrl-L", 0, 0x100193),
    MENU_ITEM("Tree", 0, 0x100017),
    MENU_ITEM("On/Off      Ctrl-F2", 0, 0x1005F),
    MENU_SEPARATOR,
    MENU_ITEM("Name        Ctrl-F3", 0, 0x100007),
    MENU_ITEM("Extension   Ctrl-F4", 1, 0x100008),
    MENU_ITEM("Time        Ctrl-F5", 2, 0x100009),
    MENU_ITEM("Size        Ctrl-F6", 0, 0x10000A),
    MENU_ITEM("Unsorted    Ctrl-F7", 0, 0x10000B),
    MENU_ITEM("Reverse     Ctrl-F8", 2, 0x10000C),
    MENU_SEPARATOR,
    MENU_ITEM("Re-Read     Ctrl-R", 0, 0x10019B),
    MENU_ITEM("Filter", 2, 0x10019C),
    MENU_ITEM("Drive       Alt-F2", 0, 0x10069),
};

// Hot letters have to differ within a menu, since the first match wins: Rename or Move has the r,
// so Restore Sel'n uses index 2, its s.
TMenuItem filesItems[] = {
    MENU_ITEM("Manual       Shift-F1", 5, 0x30054),
    MENU_ITEM("User Menu          F2", 0, 0x1003C),
    MENU_ITEM("View               F3", 0, 0x1003D),
    MENU_ITEM("Edit               F4", 0, 0x1003E),
    MENU_ITEM("Copy               F5", 0, 0x1003F),
    MENU_ITEM("Rename or Move     F6", 0, 0x10040),
    MENU_ITEM("Make Directory     F7", 0, 0x10041),
    MENU_ITEM("Delete             F8", 0, 0x10042),
    MENU_SEPARATOR,
    MENU_ITEM("File Attributes    Ctrl-A", 5, 0x01),
    MENU_ITEM("File Case          Ctrl-C", 0, 0x03),
    MENU_ITEM("File Date/Time", 10, 0x100071),
    MENU_ITEM("File Information   Ctrl-I", 8, 0x10102),
    MENU_SEPARATOR,
    MENU_ITEM("Select Group       Grey +", 7, 0x10006D),
    MENU_ITEM("Unselect Group     Grey -", 1, 0x10006E),
    MENU_ITEM("Invert Sel'n       Grey *", 0, 0x10006F),
    MENU_ITEM("Restore Sel'n  Alt-Grey +", 2, 0x100072),
    MENU_SEPARATOR,
    MENU_ITEM("Quit               F10", 0, 0x10044),
};

TMenuItem commandsItems[] = {
    MENU_ITEM("Tree                 Alt-F10", 0, 0x10071),
    MENU_ITEM("File Find            Alt-F7", 0, 0x1006E),
    MENU_ITEM("History              Alt-F8", 0, 0x1006F),
    MENU_ITEM("EGA Lines            Alt-F9", 0, 0x10070),
    MENU_ITEM("Directory History    Alt-\\", 1, 0x1002B),
    MENU_ITEM("Stored Paths         Alt-F5", 7, 0x1006C),
    MENU_SEPARATOR,
    MENU_ITEM("Swap Panels          Ctrl-U", 0, 0x15),
    MENU_ITEM("Panels On/Off        Ctrl-O", 2, 0x0F),
    MENU_ITEM("Compare Directories  Ctrl-K", 0, 0x0B),
    MENU_ITEM("Calculate Dir Size   Ctrl-Q", 10, 0x11),
    MENU_ITEM("Open GUI File Window Ctrl-W", 0, 0x17),
    MENU_SEPARATOR,
    MENU_ITEM("Edit Associations", 5, 0x1000D0),
    MENU_ITEM("Edit User Menu", 10, 0x1000D1),
};

// The row order, separators included, is tied to the states array in SetMenuCheckMarks.
TMenuItem optionsItems[] = {
    MENU_ITEM("Configuration", 0, 0x10012C),
    MENU_ITEM("Colours", 1, 0x10012D),
    MENU_ITEM("Confirmations", 2, 0x100135),
    MENU_SEPARATOR,
    MENU_ITEM("Hidden Files    Ctrl-H", 0, 0x10012E),
    MENU_ITEM("Path Prompt", 0, 0x10012F),
    MENU_ITEM("Full Screen", 0, 0x100131),
    MENU_ITEM("Clock", 1, 0x100132),
    MENU_ITEM("Tag Directories", 0, 0x100133),
    MENU_ITEM("Thousand Separator", 3, 0x100136),
    MENU_ITEM("Retain Dir Count", 0, 0x100137),
    MENU_SEPARATOR,
    MENU_ITEM("Save Setup      Shft-F9", 0, 0x100134),
};

#undef MENU_ITEM
#undef MENU_SEPARATOR

// Takes the array by reference, so the count follows the table when rows are added; a plain
// pointer would not compile.
template <int N>
constexpr int32_t CountOf(TMenuItem (&)[N]) {
    return N;
}

// Each width is the longest text plus two cells, one for the check mark in front and one blank
// behind: 19 + 2 = 21 here, 28 + 2 = 30 for Commands. DrawItem cuts a text longer than width - 1.
TMenu leftMenu = {CountOf(leftItems), 21, leftItems};
TMenu filesMenu = {CountOf(filesItems), 27, filesItems};
TMenu commandsMenu = {CountOf(commandsItems), 30, commandsItems};
TMenu optionsMenu = {CountOf(optionsItems), 25, optionsItems};
TMenu rightMenu = {CountOf(rightItems), 21, rightItems};

// Indexes of the items that show a panel's state, in the Left and Right menus.
enum { ITEM_BRIEF = 0, ITEM_INFO = 5, ITEM_TREE = 6, ITEM_FIRST_SORT = 9, ITEM_REVERSE = 14 };

// Clears the whole menu before marking, so marks from an earlier state do not linger; without a
// panel it stays blank.
void MarkPanelMenu(TMenu& menu, const TPanel* panel) {
    const uint32_t mark = MenuCheckMark();
    for (int i = 0; i < menu.count; i++) menu.items[i].check = ' ';
    if (!panel) return;
    // Brief, Full, Wide and Brief-Wide are the display modes 0 to 3; Unix detail is never marked.
    if (!panel->info) {
        if (panel->displayMode >= kModeBrief && panel->displayMode <= kModeBriefWide)
            menu.items[ITEM_BRIEF + panel->displayMode].check = mark;
        if (panel->displayMode == kModeTree) menu.items[ITEM_TREE].check = mark;
    } else {
        menu.items[ITEM_INFO].check = mark;
    }
    const int sort = panel->sortOrder;
    if (sort >= 0 && sort <= 9) {
        // Orders from kSortReversed up are the reversed ones, and the remainder gives the plain
        // order. Thus kSortReversed + 2 marks both Reverse and row 9 + 2 = 11, Time.
        if (sort >= kSortReversed) menu.items[ITEM_REVERSE].check = mark;
        menu.items[ITEM_FIRST_SORT + sort % kSortReversed].check = mark;
    }
}

}  // namespace

TMenu* const MenuBarMenus[MENU_COUNT] = {&leftMenu, &filesMenu, &commandsMenu, &optionsMenu, &rightMenu};
// Each title starts where the one before it ends: Left is 8 wide from column 2, so Files starts at
// 10. The words must also fall where MenuBarText has them (the L at 2 + 2 = 4), or the highlight
// would shift them.
const int MenuTitleColumns[MENU_COUNT] = {2, 10, 19, 31, 42};
// Lower case, because the typed letter is lowered before the comparison.
const char MenuHotLetters[MENU_COUNT + 1] = "lfcor";
const char* const MenuTitles[MENU_COUNT] = {"  Left  ", "  Files  ", "  Commands  ", "  Options  ",
                                            "  Right  "};
const char MenuBarText[] = "    Left    Files    Commands    Options    Right  ";

uint32_t MenuCheckMark() {
    return CaseTablesReady ? 0x221A : '*';
}

void SetMenuCheckMarks() {
    // Files and Commands are not touched here; their rows keep the blank from the tables.
    MarkPanelMenu(leftMenu, Panels ? &Panels[0] : nullptr);
    MarkPanelMenu(rightMenu, Panels ? &Panels[1] : nullptr);
    const uint32_t mark = MenuCheckMark();
    // One entry for each row of optionsItems, false for separators and rows without a state:
    // Hidden is entry 4, as Hidden Files is row 4. The assertion catches a differing count, but
    // not a changed order.
    const bool states[] = {false,      false,   false,       false,       Hidden, PathPrompt, FullScreen,
                           Clock != 0, TagDirs, ThousandSep, RetainCount, false,  false};
    static_assert(sizeof states / sizeof states[0] == sizeof optionsItems / sizeof optionsItems[0]);
    for (int i = 0; i < optionsMenu.count; i++) optionsItems[i].check = states[i] ? mark : ' ';
}
