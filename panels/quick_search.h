#pragma once

struct TPanel;
struct MouseEvent;

// One step of the quick search (with StickyAlt, a whole run of keys); true when the key that
// ended the run, handed back in endKey, is to be executed by the caller.
bool PanelQuickSearch(int key, TPanel& panel, int* endKey, MouseEvent* mouse, int step);
void CompleteQuickSearch(TPanel& panel);

// The most characters the quick-search text holds.
constexpr int kQuickSearchLimit = 255;
