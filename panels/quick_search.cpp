/*
 * Moves the panel cursor to entries whose names begin with the text typed so far, ignoring case.
 * The text lives in the panel's quickSearch buffer, which is extended, shortened or completed
 * before FindMatch looks for an entry and MoveTo goes there. Without StickyAlt a call makes one
 * step and leaves the text for the next call; with it, PanelQuickSearch reads keys itself until
 * one that is no part of the search ends the run.
 */
#include "panels/quick_search.h"

#include <algorithm>
#include <cwchar>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/key_table.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"

namespace {

bool BeginsWith(const wchar_t* name, const wchar_t* prefix) {
    int n = static_cast<int>(wcslen(prefix));
    return CompareNoCaseN(name, prefix, n) == 0;
}

// Searches from start in steps of step; typing wraps once to the first entry.
int FindMatch(const TPanel& panel, int start, int step, bool wrap) {
    for (int i = start; i >= 0 && i < panel.count; i += step)
        if (BeginsWith(panel.entries[i]->name, panel.quickSearch)) return i;
    // Covers just the entries before start, so none is tested twice going forward: with 10 entries
    // and start 7, 7 to 9 come first, then 0 to 6.
    if (wrap)
        for (int i = 0; i < start && i < panel.count; ++i)
            if (BeginsWith(panel.entries[i]->name, panel.quickSearch)) return i;
    return -1;
}

void MoveTo(TPanel& panel, int index) {
    int delta = index - panel.CurrentIndex();
    if (delta != 0) MovePanelCursor(panel, delta);
}

// One step: key > 0 types a character; key 0 finds the next (step > 0) or previous match.
void Step(TPanel& panel, int key, int step) {
    if (panel.count <= 0) return;
    const entry* current = panel.Current();
    // Text left from an earlier step counts only while the cursor's entry still begins with it;
    // once the cursor has moved to another name, the search starts afresh.
    if (current == nullptr || !BeginsWith(current->name, panel.quickSearch)) panel.quickSearch[0] = 0;
    int length = static_cast<int>(wcslen(panel.quickSearch));
    const bool typed = key > 0;
    if (typed) {
        // At length 254 the character goes to index 254 and the terminator to 255, so the buffer
        // needs 256 places.
        if (length >= kQuickSearchLimit) return;
        panel.quickSearch[length] = static_cast<wchar_t>(key);
        panel.quickSearch[length + 1] = 0;
    }
    if (step == 0) step = 1;
    // A typed character may still fit the current entry, so that one is tested first; next and
    // previous must leave it.
    const int start = typed ? panel.CurrentIndex() : panel.CurrentIndex() + step;
    // When typing finds nothing, the new character is cut off again, so the text keeps matching
    // the cursor's entry.
    const int found = FindMatch(panel, start, step, typed);
    if (found >= 0)
        MoveTo(panel, found);
    else if (typed)
        panel.quickSearch[length] = 0;
}

// Searches again from the current entry after the text changed.
void SearchFromCurrent(TPanel& panel) {
    const int found = FindMatch(panel, panel.CurrentIndex(), 1, true);
    if (found >= 0) MoveTo(panel, found);
}

void DrawSearchState(TPanel& panel) {
    const int index = PanelIndex(panel);
    if (index >= 0) DrawPanelCursor(Panels, index, true);
    if (panel.window != nullptr) {
        int column = std::min(static_cast<int>(wcslen(panel.quickSearch)) + 8, PanelClientWidth());
        panel.window->SetCursor(column, PanelHeight + 1);
    }
}

}  // namespace

bool PanelQuickSearch(int key, TPanel& panel, int* endKey, MouseEvent* mouse, int step) {
    if (panel.count <= 0) return false;
    Step(panel, key, step);
    if (!StickyAlt || panel.quickSearch[0] == 0) return false;
    MouseEvent local;
    // The Tab test below reads the mouse state, so a null from the caller is replaced by a local
    // event.
    if (mouse == nullptr) mouse = &local;
    for (;;) {
        DrawSearchState(panel);
        int code = ReadKey(mouse, -1);
        if (code == KEYCODE_SHIFTSTATE) continue;
        const int alt = AltKeyToChar(code);
        if (alt != code && alt >= 32 && alt <= 0xFFFF) code = alt;
        const int index = PanelIndex(panel);
        if (TypedCharacter(code) != 0 && code != 0x7F) {
            if (index >= 0) DrawPanelCursor(Panels, index, false);
            Step(panel, static_cast<int>(TypedCharacter(code)), 1);
        } else if (code == KEYCODE_BACKSPACE || code == KEYCODE_ALT_BACKSPACE) {
            int length = static_cast<int>(wcslen(panel.quickSearch));
            if (length > 0) panel.quickSearch[length - 1] = 0;
            if (index >= 0) DrawPanelCursor(Panels, index, false);
            SearchFromCurrent(panel);
        } else if (code == KEYCODE_ALT_UP || code == KEYCODE_ALT_DOWN) {
            if (index >= 0) DrawPanelCursor(Panels, index, false);
            Step(panel, 0, code == KEYCODE_ALT_UP ? -1 : 1);
        } else if (code == KEYCODE_SHIFT_TAB || (code == KEYCODE_TAB && (mouse->state & 1))) {
            CompleteQuickSearch(panel);
            if (index >= 0) DrawPanelCursor(Panels, index, false);
            SearchFromCurrent(panel);
        } else {
            panel.quickSearch[0] = 0;
            if (index >= 0) DrawPanelStatusLine(panel);
            if (endKey != nullptr) *endKey = code;
            return code != KEYCODE_ESC;
        }
    }
}

// Cuts the current name down to the part shared by all matching names, ignoring case. With "re"
// typed on "readme", an entry "Reading" agrees at positions 2 and 3 and differs at 4, which leaves
// "read". A single match gives its whole name, up to the limit.
void CompleteQuickSearch(TPanel& panel) {
    const entry* current = panel.Current();
    if (current == nullptr) return;
    const int typed = static_cast<int>(wcslen(panel.quickSearch));
    Westring candidate(current->name);
    for (int i = 0; i < panel.count; ++i) {
        const wchar_t* name = panel.entries[i]->name;
        if (!BeginsWith(name, panel.quickSearch)) continue;
        int length = candidate.Length();
        int k = typed;
        while (k < length && name[k] != 0 && UpperChar(name[k]) == UpperChar(candidate[k])) ++k;
        if (k < length) candidate = candidate.Left(k);
    }
    int n = std::min(candidate.Length(), kQuickSearchLimit);
    wmemcpy(panel.quickSearch, candidate.Data(), n);
    panel.quickSearch[n] = 0;
}
