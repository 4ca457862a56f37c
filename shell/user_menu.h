#pragma once

// User menus: a text file of entries (a key, a title, command lines, perhaps a submenu) shown as a
// cascading pop-up; the chosen entry's commands run through the macros and ExecuteCommand.

#include <cstddef>

#include "console/key_codes.h"
#include "foundation/object_store.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"

class CTextFile;
class MenuStore;

struct MenuEntry {
    MenuEntry();
    ~MenuEntry();
    MenuEntry(const MenuEntry&) = delete;
    MenuEntry& operator=(const MenuEntry&) = delete;

    KeyCode keyCode = 0;
    Westring keyText;  // upper-cased
    Westring title;
    WestringStore commands;
    MenuStore* submenu = nullptr;  // owned
};

class MenuStore : public TObjectStore<MenuEntry> {
public:
    ~MenuStore() override { FreeAll(); }

    // The chosen entry (one without a submenu), or null on Esc. A negative x centres the pop-up.
    MenuEntry* ShowPopup(const Westring& title, int x);

    int widestKey = 0;
};

// "!include" nests at most this deep.
constexpr int kMaxMenuIncludeDepth = 8;
// One menu takes in at most this many files (its own and each include that gives entries, a sibling
// include of a file read before too) and keeps at most this many items (entries, command lines and
// include lines, those that fail or name a file already open among them) and this many bytes of
// them: sibling includes of sibling includes multiply. The reading stops at a bound, with one report.
constexpr int kMaxMenuFilesRead = 64;
constexpr int kMaxMenuItems = 16384;
constexpr size_t kMaxMenuBytes = 16u << 20;
// A command line is kept up to the length at which running it refuses it as too long (the macro
// expansion's buffer); a title up to the screen's width.
constexpr int kMaxMenuCommand = 4096;
// Submenus nest at most this deep (pop-ups cascade across the screen; deeper levels are skipped).
constexpr int kMaxMenuNesting = 64;
// The longest menu line read, in characters (far more than a title or a command can use); a longer
// line is read past whole.
constexpr int kMaxMenuLine = 1 << 16;

// Reads lines until the end of the file, an error or a "}" of this level, adding entries to the
// store. Includes are taken relative to the file's own directory; a file already open in the
// chain of includes is not read again. False when Esc (or Break) stopped the reading: the store
// then holds what was read before and is not meant to be shown.
bool ParseMenuFile(MenuStore& store, CTextFile& file);

// F2 (perUserOnly false: the menu of the panel's directory or the nearest one above it, else the
// per-user one) and Shift-F2 (the per-user menu).
void RunUserMenu(int activePanel, bool perUserOnly);
