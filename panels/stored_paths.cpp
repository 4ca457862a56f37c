/*
 * Lists the stored paths in a small window and sends the panel to the one that is picked. The key
 * loop draws the slots, reads a key, and then moves the highlight, edits StoredPaths in place or
 * picks a slot. Insert and Delete take effect at once, so Esc afterwards does not undo them. A
 * pick closes the window before the panel changes its path, so that an error box does not appear
 * over the list.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/format.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"

namespace {

constexpr int kSlots = STORED_PATH_COUNT;

// The 6 taken off width covers the blank that DrawSlots puts in front, the four characters of "0 -
// " and one spare cell. The path is shortened in a copy; the slot keeps its full text.
Westring SlotText(int slot, int width) {
    wchar_t number[16];
    swprintf(number, 16, L"%d - ", slot);
    if (StoredPaths[slot].Length() == 0) return Westring(number) + L"Empty";
    Westring path = StoredPaths[slot];
    ShortenPath(path, std::max(1, width - 6));
    return Westring(number) + path;
}

void DrawSlots(Win& window, int width, int selected) {
    for (int slot = 0; slot < kSlots; ++slot) {
        const int colour = slot == selected ? COLOUR_MENU_HIGHLIGHT : COLOUR_MENU;
        Westring text = (Westring(L" ") + SlotText(slot, width)).AlignLeft(width, L' ');
        window.WriteText(0, slot, text.Data(), ScreenColours[colour]);
    }
}

}  // namespace

bool ShowStoredPaths(TPanel& panel) {
    int longest = 0;
    for (const Westring& path : StoredPaths) longest = std::max(longest, path.Length());
    const int base = std::clamp(longest, 16, 70);
    // Rounded up to an even number: a longest path of 21 gives 28, one of 20 gives 26. The frame
    // adds 2 more.
    const int listWidth = (base + 6 + 1) / 2 * 2;
    const int width = listWidth + 2;
    const int height = 12;
    const int left = std::max(0, (ScreenColumns - width) / 2);
    const int top = std::max(0, (ScreenRows - height) / 4);
    const int colour = ScreenColours[COLOUR_MENU];
    auto window = std::make_unique<Win>(left, top, left + width - 1, top + height - 1, colour, colour, false);
    Westring title(L" Stored Paths ");
    window->WriteText((listWidth - title.Length()) / 2, -1, title.Data(), static_cast<ColourAttr>(colour));
    int selected = 0;
    MouseEvent mouse;
    for (;;) {
        DrawSlots(*window, listWidth, selected);
        int key = ReadKey(&mouse, -1);
        int chosen = -1;
        if (key >= '0' && key <= '9') {
            chosen = key - '0';
        } else if (key == KEYCODE_ENTER) {
            chosen = selected;
        } else if (key == KEYCODE_ESC) {
            return false;
        } else if (key == KEYCODE_UP) {
            selected = std::max(0, selected - 1);
        } else if (key == KEYCODE_DOWN) {
            selected = std::min(kSlots - 1, selected + 1);
        } else if (key == KEYCODE_HOME) {
            selected = 0;
        } else if (key == KEYCODE_END) {
            selected = kSlots - 1;
        } else if (key == KEYCODE_INSERT) {
            StoredPaths[selected] = Westring(panel.path);
        } else if (key == KEYCODE_DELETE) {
            StoredPaths[selected] = Westring();
        }
        if (chosen < 0) continue;
        selected = chosen;
        // An empty slot only takes the highlight; the window stays open, so Insert can fill it.
        if (StoredPaths[chosen].Length() == 0) continue;
        // Variables are expanded in a copy, so the slot keeps the text as it was stored.
        Westring path = StoredPaths[chosen];
        if (panelHooks.expandHomeAndVariables) panelHooks.expandHomeAndVariables(path);
        window.reset();
        if (!SetPanelPath(panel, path)) ShowPanelError(Westring(L"Invalid directory"), path.Data());
        // True says that a filled slot was picked, even if the panel could not go there; only Esc
        // answers false.
        return true;
    }
}
