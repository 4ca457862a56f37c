#pragma once

#include <cstdint>

#include "foundation/westring.h"

struct TPanel;

// One directory of a directory tree.
struct TREENODE {
    Westring name;
    TREENODE* next = nullptr;
    TREENODE* child = nullptr;
    TREENODE* parent = nullptr;
    uint8_t depth = 0;
    int64_t size = -1;  // -1 while not counted
    bool expanded = true;
};

// The directory tree of one volume or archive.
class CTree {
public:
    int32_t drive = 0;
    uint32_t serial = 0;
    TREENODE* root = nullptr;
    bool valid = false;
    bool changed = false;
    bool ownedByPanel = true;
};

void SetOwnedTree(CTree*& slot, CTree* tree);
TREENODE* FindTreeNode(const CTree& tree, const wchar_t* path, bool ignoreCase);
void AttachPanelTree(TPanel& panel);
void SyncPanelTree(TPanel& panel);
void RefreshTreeView(TPanel& treePanel);
void ShowTreeNodeInPanel(TPanel& treePanel, const TPanel& source, TREENODE* node, int rows);
Westring GetTreeEntryPath(const TPanel& panel, int index);

// Adds a node for the new directory `name` under the node of `parentPath` in the panel's tree and
// marks the tree changed; answers the node, or null when the panel has no tree or the parent has no
// node.
TREENODE* AddTreeDirectory(TPanel* panel, const wchar_t* parentPath, const wchar_t* name);
// After a rename or move of a directory: keeps the tree of panel `panelIndex` (of the other panel
// when that one is in Tree mode) in step.
void MoveTreeNode(const wchar_t* oldPath, const wchar_t* newPath, int panelIndex);
// The Directory Tree dialog: true with `result` set to the chosen directory, false when cancelled.
bool ShowDirectoryTree(TPanel& panel, Westring& result, int width);
