#pragma once

struct TPanel;

// how: 1 selects, -1 unselects, 0 toggles.
void SelectEntry(TPanel& panel, int index, signed char how);
