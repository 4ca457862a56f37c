#pragma once

// The pull-down menu bar's five menus. Choosing an item hands its code to the main loop: an ordinary
// key code, or MENU_CODE plus a number for commands that have no key.

#include <cstdint>

enum : uint32_t { MENU_CODE = 0x100000 };
enum { MENU_LEFT = 0, MENU_FILES = 1, MENU_COMMANDS = 2, MENU_OPTIONS = 3, MENU_RIGHT = 4, MENU_COUNT = 5 };

struct TMenuItem {
    const char* text;  // null for a separator line
    int32_t hotIndex;  // index into text of the letter that chooses the item
    uint32_t check;    // a blank, or the check mark when the item's state is on
    uint32_t code;     // 0 for a separator
    bool IsSeparator() const { return text == nullptr; }
    wchar_t HotLetter() const { return IsSeparator() ? 0 : static_cast<unsigned char>(text[hotIndex]); }
};

struct TMenu {
    int32_t count;
    int32_t width;  // of the drop-down's client area
    TMenuItem* items;
};

// Left, Files, Commands, Options, Right.
extern TMenu* const MenuBarMenus[MENU_COUNT];
extern const int MenuTitleColumns[MENU_COUNT];
extern const char MenuHotLetters[MENU_COUNT + 1];  // "lfcor"
extern const char* const MenuTitles[MENU_COUNT];   // highlighted, padded titles
extern const char MenuBarText[];

// The check mark: U+221A once the case tables (and so the console's character support) are built,
// '*' before.
uint32_t MenuCheckMark();

// Writes every item's check character from the panels and the settings.
void SetMenuCheckMarks();
