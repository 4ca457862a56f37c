/*
 * Orders a panel's entries with qsort, whose comparators take no extra argument, so the direction
 * sits in a file-level variable that SortEntries sets before sorting. The comparators settle the
 * sort group first, then their own key, with the name deciding ties. SetPanelSortOrder stores the
 * order for the panel's side, sorts or rereads the listing, and puts the cursor back on the entry
 * it was on.
 */
#include "panels/panel_sort.h"

#include <cstdlib>
#include <cwchar>

#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"

namespace {

// +1 for the ascending orders, -1 for the reversed ones; set by SortEntries before it sorts.
int sortDirection = 1;

const entry* EntryOf(const void* p) {
    return *static_cast<const entry* const*>(p);
}

// The sort group decides before any key and is never reversed.
int CompareGroups(const entry* a, const entry* b) {
    // ".." has group '1' (49) and a directory 'A' (65), so 49 - 65 = -16 puts ".." first in both
    // directions.
    return static_cast<signed char>(a->sortGroup) - static_cast<signed char>(b->sortGroup);
}

// The text after the last '.', or the empty text when the name has none.
const wchar_t* ExtensionOf(const wchar_t* name) {
    const wchar_t* dot = wcsrchr(name, L'.');
    // A name without a dot gives a pointer to its own terminator, not null, so the comparison
    // still gets a valid text; "a.tar.gz" gives "gz".
    return dot ? dot + 1 : name + wcslen(name);
}

}  // namespace

int CompareByName(const void* pa, const void* pb) {
    const entry* a = EntryOf(pa);
    const entry* b = EntryOf(pb);
    if (int g = CompareGroups(a, b)) return g;
    return sortDirection * CompareSortNames(a->name, b->name);
}

int CompareByExtension(const void* pa, const void* pb) {
    const entry* a = EntryOf(pa);
    const entry* b = EntryOf(pb);
    if (int g = CompareGroups(a, b)) return g;
    int r = CompareSortNames(ExtensionOf(a->name), ExtensionOf(b->name));
    if (r == 0) r = CompareSortNames(a->name, b->name);
    return sortDirection * r;
}

int CompareByTime(const void* pa, const void* pb) {
    const entry* a = EntryOf(pa);
    const entry* b = EntryOf(pb);
    if (int g = CompareGroups(a, b)) return g;
    int r;
    // Newer goes first unless reversed, and nanoseconds count only within the same second.
    if (a->time.seconds != b->time.seconds)
        r = a->time.seconds > b->time.seconds ? -1 : 1;
    else if (a->time.nanoseconds != b->time.nanoseconds)
        r = a->time.nanoseconds > b->time.nanoseconds ? -1 : 1;
    else
        r = CompareSortNames(a->name, b->name);
    return sortDirection * r;
}

int CompareBySize(const void* pa, const void* pb) {
    const entry* a = EntryOf(pa);
    const entry* b = EntryOf(pb);
    if (int g = CompareGroups(a, b)) return g;
    int r;
    // Larger goes first: 300 against 100 gives -1, and a reversed direction turns that into 1.
    if (a->size != b->size)
        r = a->size > b->size ? -1 : 1;
    else
        r = CompareSortNames(a->name, b->name);
    return sortDirection * r;
}

void SortEntries(int order, entry** entries, int count) {
    using Comparator = int (*)(const void*, const void*);
    static const Comparator comparators[] = {CompareByName, CompareByExtension, CompareByTime, CompareBySize,
                                             nullptr};
    if (order < 0 || order > 9) order = kSortName;
    sortDirection = order >= kSortReversed ? -1 : 1;
    // Reversed orders share the comparators through the remainder; the null slot leaves the
    // entries as they came.
    Comparator compare = comparators[order % kSortReversed];
    if (compare == nullptr || count < 2) return;
    qsort(entries, static_cast<size_t>(count), sizeof(entry*), compare);
}

void SortPanel(TPanel& panel) {
    SortEntries(panel.sortOrder, panel.entries, panel.count);
}

void SetPanelSortOrder(TPanel& panel, int order) {
    panel.sortOrder = order;
    if (PanelIndex(panel) == 0)
        LeftSort = order;
    else
        RightSort = order;
    if (panel.InTreeView()) return;
    entry* current = panel.Current();
    // The name is copied because sorting can put another entry at the cursor's index, and a reread
    // may free this one.
    Westring name(current ? current->name : L"");
    if (order == kSortUnsorted) {
        // The order the directory search gives needs a fresh listing; the selection survives it.
        ChangePanelDir(Panels, PanelIndex(panel), L"", true, -1, 0);
    } else {
        SortPanel(panel);
        if (panel.count > 0) SetCursorToName(panel, name.Data());
    }
    RedrawPanel(panel);
}
