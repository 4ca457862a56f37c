#include "panels/tree.h"

#include "panels/panel.h"

// Stand-ins until the directory tree is built: no panel has a tree, so there is nothing to find,
// attach or keep in step, and a Tree-mode panel lists nothing.

void SetOwnedTree(CTree*& slot, CTree* tree) {
    if (slot != nullptr && slot->ownedByPanel && slot != tree) delete slot;
    slot = tree;
}

TREENODE* FindTreeNode(const CTree&, const wchar_t*, bool) {
    return nullptr;
}

void AttachPanelTree(TPanel&) {}

void SyncPanelTree(TPanel&) {}

void RefreshTreeView(TPanel& treePanel) {
    FreePanelEntries(treePanel);
    treePanel.treeRescanPending = false;
}

void ShowTreeNodeInPanel(TPanel&, const TPanel&, TREENODE*, int) {}

Westring GetTreeEntryPath(const TPanel& panel, int) {
    return Westring(panel.path);
}

TREENODE* AddTreeDirectory(TPanel*, const wchar_t*, const wchar_t*) {
    return nullptr;
}

void MoveTreeNode(const wchar_t*, const wchar_t*, int) {}

bool ShowDirectoryTree(TPanel&, Westring&, int) {
    return false;
}
