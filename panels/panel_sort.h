#pragma once

#include "foundation/entry.h"

struct TPanel;

// Comparators over two entry pointers (as qsort passes them): negative when a goes first.
// The sort group always decides first; the key follows the direction of the last SortEntries.
int CompareByName(const void* a, const void* b);
int CompareByExtension(const void* a, const void* b);
int CompareByTime(const void* a, const void* b);
int CompareBySize(const void* a, const void* b);

void SortEntries(int order, entry** entries, int count);
void SortPanel(TPanel& panel);
void SetPanelSortOrder(TPanel& panel, int order);
