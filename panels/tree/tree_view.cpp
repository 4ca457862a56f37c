/*
 * Builds the lines of a panel that shows the directory tree of the opposite panel.
 * FlattenTreeNodes walks the nodes depth first, parent before children, and appends an entry for
 * each node reached through expanded parents. Entries keep pointers to the tree's nodes, so
 * RescanTreeAndViews refills the views after a scan. Filling leaves the cursor alone; callers
 * clamp or place it afterwards.
 */
#include <algorithm>

#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

namespace {

// The deepest level whose lines are listed is 63.
constexpr int kDeepestFlattenedLevel = 62;

entry* NewTreeLine(TREENODE* node, uint64_t mask, int depth) {
    entry* e = NewEntry(node->name.Data());
    e->flags = ENTRY_DIRECTORY;
    e->treeNode = node;
    e->sizeSource = static_cast<uint8_t>(depth);
    e->sortGroup = 0;
    e->selected = 0;
    // The size field carries the line mask here, not a byte count, just as sizeSource carries the
    // depth.
    e->size = static_cast<int64_t>(mask);
    return e;
}

void ClampTreeCursor(TPanel& panel) {
    if (panel.count <= 0) {
        panel.topIndex = panel.cursorRow = 0;
        return;
    }
    // The top line is settled first because the row's limit depends on it: with 10 entries, top 8
    // and row 5 become top 8 and row 1.
    if (panel.topIndex >= panel.count) panel.topIndex = std::max(0, panel.count - 1);
    if (panel.topIndex < 0) panel.topIndex = 0;
    if (panel.cursorRow < 0) panel.cursorRow = 0;
    if (panel.topIndex + panel.cursorRow >= panel.count) panel.cursorRow = panel.count - 1 - panel.topIndex;
}

}  // namespace

void RefillTreeViews(const CTree* tree) {
    if (Panels == nullptr || tree == nullptr) return;
    for (int i = 0; i < 2; ++i) {
        TPanel& view = Panels[i];
        if (!view.InTreeView() || Panels[1 - i].tree != tree) continue;
        FillTreePanel(view, Panels[1 - i]);
        ClampTreeCursor(view);
        view.redrawPending = true;
    }
}

bool RescanTreeAndViews(CTree& tree) {
    const bool done = RescanTree(tree);
    RefillTreeViews(&tree);
    return done;
}

void FlattenTreeNodes(TPanel& panel, TREENODE* first, uint64_t mask, int depth) {
    for (TREENODE* node = first; node != nullptr; node = node->next) {
        // Bit d is set when the node at depth d on this line's path has a later sibling. A node at
        // depth 1 with one adds 2 to the mask, and its whole subtree inherits that bit. The depth
        // test avoids an undefined shift by 64 or more.
        const uint64_t lineMask = node->next != nullptr && depth < 64 ? mask | (uint64_t{1} << depth) : mask;
        if (panel.count == panel.capacity) GrowPanelEntries(panel);
        panel.entries[panel.count++] = NewTreeLine(node, lineMask, depth);
        if (node->expanded && node->child != nullptr && depth <= kDeepestFlattenedLevel)
            FlattenTreeNodes(panel, node->child, lineMask, depth + 1);
    }
}

void FillTreePanel(TPanel& treePanel, const TPanel& source) {
    FreePanelEntries(treePanel);
    treePanel.count = 0;
    treePanel.selectedCount = 0;
    treePanel.selectedBytes = 0;
    if (source.tree != nullptr && source.tree->root != nullptr)
        FlattenTreeNodes(treePanel, source.tree->root, 0, 0);
}

namespace {

// Only a volume's tree is scanned from the file system; an archive's tree comes from its archive.
void RescanPanelTree(TPanel& source) {
    if (source.tree != nullptr && !source.tree->ownedByPanel) RescanTreeAndViews(*source.tree);
}

}  // namespace

void RefreshTreeView(TPanel& treePanel) {
    const int index = PanelIndex(treePanel);
    if (index < 0) return;
    TPanel& source = Panels[1 - index];
    if (source.tree == nullptr || (source.tree->root == nullptr && !source.tree->ownedByPanel)) {
        // A tree left without root by a cancelled scan is scanned again.
        if (source.tree == nullptr)
            SetOwnedTree(source.tree, GetTree(TreeSet(), source.path[0], source.volumeSerial));
        RescanPanelTree(source);
    } else if (treePanel.treeRescanPending) {
        RescanPanelTree(source);
    }
    treePanel.treeRescanPending = false;
    FillTreePanel(treePanel, source);
    ClampTreeCursor(treePanel);
    CTree* shown = source.tree;
    // Setting the flag first means that later refreshes skip the save for as long as it stays set.
    if (shown != nullptr && shown->root != nullptr && !shown->valid) {
        shown->valid = true;
        SaveTree(*shown);
    }
}

void ShowTreeNodeInPanel(TPanel& treePanel, const TPanel& source, TREENODE* node, int rows) {
    if (node == nullptr) return;
    // A node has a line only if all its ancestors are expanded, so they are opened before the
    // fill.
    for (TREENODE* up = node->parent; up != nullptr; up = up->parent) up->expanded = true;
    treePanel.topIndex = 0;
    FillTreePanel(treePanel, source);
    int index = -1;
    for (int i = 0; i < treePanel.count; ++i) {
        if (treePanel.entries[i]->treeNode == node) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        ClampTreeCursor(treePanel);
        return;
    }
    treePanel.cursorRow = index;
    for (int i = 0; i < treePanel.count; ++i) treePanel.entries[i]->selected = i == index ? 1 : 0;
    const int count = treePanel.count;
    if (rows > 0 && index >= rows / 2 && count > rows) {
        treePanel.cursorRow = rows / 2 - 1;
        treePanel.topIndex = index - rows / 2 + 1;
        if (treePanel.topIndex + rows > count) {
            const int shift = treePanel.topIndex + rows - count;
            treePanel.topIndex -= shift;
            treePanel.cursorRow += shift;
        }
    }
}

Westring GetTreeEntryPath(const TPanel& panel, int index) {
    if (index < 0 || index >= panel.count || panel.entries[index]->treeNode == nullptr) return Westring(L"/");
    return TreeNodePath(panel.entries[index]->treeNode);
}
