#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "foundation/sorted_collection.h"
#include "foundation/westring.h"

struct TPanel;
class StdFile;
class Win;

// One directory of a directory tree. A node owns its children and, through them, its subtree.
struct TREENODE {
    Westring name;  // the root holds the volume's root path, or an archive's display path
    TREENODE* next = nullptr;
    TREENODE* child = nullptr;
    TREENODE* parent = nullptr;
    uint8_t depth = 0;
    int64_t size = -1;  // -1 while not counted
    bool expanded;      // the children show in tree views; a new node takes ExpandedTrees

    TREENODE();
};

// Frees the node, its following siblings and all their subtrees.
void FreeTreeNodes(TREENODE* first);
// Frees one unlinked node with its subtree (its siblings stay).
void FreeTreeNode(TREENODE* node);

// The key of a tree in the set: its leading pair.
struct TTreeKey {
    int32_t drive = 0;
    uint32_t serial = 0;
    static int Compare(const TTreeKey& a, const TTreeKey& b);
};

// The directory tree of one volume or archive.
class CTree : public TTreeKey {
public:
    TREENODE* root = nullptr;
    bool valid = false;
    bool changed = false;
    bool ownedByPanel = true;  // an archive's tree, held by one panel and never saved

    CTree() = default;
    ~CTree();
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    // Frees the root's subtree; the tree is left without root.
    void FreeNodes();
};

// The process-wide set of volume trees; it owns them.
class CTreeSet : public TSortedCollection<CTree, TTreeKey> {
public:
    TTreeKey* GetKey(CTree* item) override { return item; }
    int CompareKeys(const TTreeKey* a, const TTreeKey* b) override { return TTreeKey::Compare(*a, *b); }
    // Takes the tree over (its ownedByPanel flag is cleared); -1 when its key is held already.
    int Insert(CTree* tree);
};

// The one tree set of the process (made on first use, kept until the process ends).
CTreeSet& TreeSet();

// Deletes the tree in slot when the slot owns it, then stores tree.
void SetOwnedTree(CTree*& slot, CTree* tree);
// node becomes the parent's first child.
void AddTreeChild(TREENODE* parent, TREENODE* node);
// The flag for the node and all its descendants; a node of depth 0 always stays expanded.
void SetSubtreeExpanded(TREENODE* node, bool expanded);
// Every child list ordered by exact name.
void SortTree(CTree& tree);
// The node of an absolute path (a trailing '/' allowed), or null.
TREENODE* FindTreeNode(const CTree& tree, const wchar_t* path, bool ignoreCase);
// The node of the directory name (or relative path) among the children of from, then within each
// child's subtree in turn; fullPath gets its full path.
bool SearchTreeByName(const CTree& tree, TREENODE* from, const wchar_t* name, Westring& fullPath,
                      bool ignoreCase);
bool FindTreePathByName(const CTree& tree, const wchar_t* name, Westring& fullPath, bool ignoreCase);
// In preorder, the first node at or after `after` whose name begins with prefix (case ignored),
// wrapping to the start of the tree; null when there is none.
TREENODE* FindNextNodeByPrefix(TREENODE* root, TREENODE* after, const wchar_t* prefix);
// The full path of a node: the names from the root down joined with '/'.
Westring TreeNodePath(const TREENODE* node);

// The set's tree of a volume, made and loaded from the tree data file when missing.
CTree* GetTree(CTreeSet& set, int drive, uint32_t serial);
void LoadTree(CTree& tree);
// True when the tree was written or there was nothing to write; false (after an error box) when
// the file could not be written. The old file stays whole on every failure.
bool SaveTree(CTree& tree);
void SavePanelTree(TPanel& panel);
// The path of the tree data file; makes ".yvl" in the home directory (0700) when it is used and missing.
Westring GetTreeFilePath();
// One record of the tree data file as a new node, or null at the end of the records.
TREENODE* ReadTreeRecord(StdFile& file);

// Rebuilds the tree from the file system; false when the user pressed Esc (the tree then has no root).
bool RescanTree(CTree& tree);
// The same from the directory rootPath, which becomes the root's name.
bool RescanTreeFrom(CTree& tree, const wchar_t* rootPath);
// For tests: called with each directory's path before the scan goes into it.
void SetTreeScanStepHook(void (*hook)(const Westring& path));

// A rescan that also refills the Tree views showing the tree (their lines point at the old nodes).
bool RescanTreeAndViews(CTree& tree);
// Fills again every Tree-mode panel that shows tree.
void RefillTreeViews(const CTree* tree);

// Every read gives the panel the tree of its volume (or of its archive).
void AttachPanelTree(TPanel& panel);
// After a complete listing: the node of the panel's directory gets the listed subdirectories.
void SyncPanelTree(TPanel& panel);
bool SyncTreeWithListing(TPanel& panel);
// Fills a Tree-mode panel from the other panel's tree.
void RefreshTreeView(TPanel& treePanel);
void FillTreePanel(TPanel& treePanel, const TPanel& source);
void FlattenTreeNodes(TPanel& panel, TREENODE* first, uint64_t mask, int depth);
void ShowTreeNodeInPanel(TPanel& treePanel, const TPanel& source, TREENODE* node, int rows);
// The full path of a tree line.
Westring GetTreeEntryPath(const TPanel& panel, int index);

// Tree mode's keys: expand or collapse the node under the cursor (or its whole subtree); move to the
// previous or next line of the same depth.
void SetTreeNodeExpanded(TPanel& panel, bool expanded, bool wholeSubtree);
void MoveToTreeSibling(TPanel& panel, int direction);

// Adds a node for the new directory `name` under the node of `parentPath` in the panel's tree and
// marks the tree changed; answers the node, or null when the panel has no tree or the parent has no
// node.
TREENODE* AddTreeDirectory(TPanel* panel, const wchar_t* parentPath, const wchar_t* name);
// After a rename or move of a directory: keeps the tree of panel `panelIndex` (of the other panel
// when that one is in Tree mode) in step. The named panel may be one that is not shown (the find
// results'), which carries the searched panel's tree.
void MoveTreeNode(const wchar_t* oldPath, const wchar_t* newPath, int panelIndex);
void MoveTreeNode(const wchar_t* oldPath, const wchar_t* newPath, TPanel& named);
// After a copy of a directory: where the tree knows the copy's parent, the copy gets nodes for the
// source's subdirectories that the tree knows and that the copy holds.
void AddCopiedTreeNode(const wchar_t* sourcePath, const wchar_t* copyPath, int panelIndex);
void AddCopiedTreeNode(const wchar_t* sourcePath, const wchar_t* copyPath, TPanel& named);

// The counters of a size count, shown by its display thread (an archive's count adds to them too).
extern std::atomic<int32_t> SizeCountDirectories;
extern std::atomic<int32_t> SizeCountFiles;
extern std::atomic<int64_t> SizeCountBytes;

// The size of a directory below the panel's directory; -1 when cancelled.
int64_t SumDirectorySize(TPanel& panel, const wchar_t* name, Win* progress);
// Counts the sizes of the selected directories (or the current one); false when cancelled.
bool CountDirectorySizes(TPanel& panel, bool quiet);

// The Directory Tree dialog: true with `result` set to the chosen directory, false when cancelled.
bool ShowDirectoryTree(TPanel& panel, Westring& result, int width);

// The children of one node by exact name, for look-ups of many names under one directory.
class TreeChildIndex {
public:
    explicit TreeChildIndex(TREENODE* parent);
    TREENODE* Find(const wchar_t* name) const;

private:
    std::unordered_map<std::wstring_view, TREENODE*> children_;
};
