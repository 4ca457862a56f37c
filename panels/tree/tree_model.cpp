#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "console/settings.h"
#include "foundation/atomic_replace.h"
#include "foundation/file_system.h"
#include "foundation/std_file.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"

namespace {

// Records hold the depth as '0' + depth in one byte below '0' + 64.
constexpr int kMaxRecordDepth = 63;
constexpr int kRecordRoom = 300;

// Sorts one child list by exact name and relinks it.
void SortChildren(TREENODE* parent, std::vector<TREENODE*>& scratch) {
    scratch.clear();
    for (TREENODE* c = parent->child; c != nullptr; c = c->next) scratch.push_back(c);
    if (scratch.size() < 2) return;
    std::stable_sort(scratch.begin(), scratch.end(), [](const TREENODE* a, const TREENODE* b) {
        return wcscmp(a->name.Data(), b->name.Data()) < 0;
    });
    parent->child = scratch[0];
    for (size_t i = 0; i + 1 < scratch.size(); ++i) scratch[i]->next = scratch[i + 1];
    scratch.back()->next = nullptr;
}

// Preorder successor of a node within the tree of its root.
TREENODE* NextInPreorder(TREENODE* node) {
    if (node->child != nullptr) return node->child;
    while (node != nullptr) {
        if (node->next != nullptr) return node->next;
        node = node->parent;
    }
    return nullptr;
}

bool StartsWithNoCase(const wchar_t* name, const wchar_t* prefix, size_t length) {
    return wcsncasecmp(name, prefix, length) == 0;
}

// The node whose path relative to from is `relative` ("a/b"), or null.
TREENODE* FindBelow(TREENODE* from, const wchar_t* relative, bool ignoreCase) {
    TREENODE* node = from;
    const wchar_t* p = relative;
    while (*p != 0) {
        while (*p == L'/') ++p;
        if (*p == 0) break;
        const wchar_t* end = p;
        while (*end != 0 && *end != L'/') ++end;
        const size_t length = static_cast<size_t>(end - p);
        TREENODE* found = nullptr;
        for (TREENODE* c = node->child; c != nullptr; c = c->next) {
            if (static_cast<size_t>(c->name.Length()) != length) continue;
            const bool same = ignoreCase ? wcsncasecmp(c->name.Data(), p, length) == 0
                                         : wmemcmp(c->name.Data(), p, length) == 0;
            if (same) {
                found = c;
                break;
            }
        }
        if (found == nullptr) return nullptr;
        node = found;
        p = end;
    }
    return node;
}

// A record ends at its line feed, so a name holding a line feed or a carriage return (which a reader
// may drop as a line end) cannot be written: such a node is left out with its subtree. A node's path
// is its parent's path and its name, so the name is one component: never empty, "." or "..", and
// without a '/'. The reader takes no other record, so that no path of a loaded tree leaves it.
bool FitsARecord(const Westring& name) {
    return name.Length() > 0 && wcspbrk(name.Data(), L"\r\n/") == nullptr && wcscmp(name.Data(), L".") != 0 &&
           wcscmp(name.Data(), L"..") != 0;
}

void WriteRecords(StdFile& file, TREENODE* root) {
    // Preorder by hand: the level is the number of steps down from the root.
    TREENODE* node = root;
    int level = 0;
    Estring line;
    while (node != nullptr) {
        const bool written = FitsARecord(node->name) || node == root;
        if (written) {
            char head = static_cast<char>('0' + level);
            file.Write(&head, 1);
            Estring name = node->name.ToUtf8();
            file.Write(name.Data(), name.Length());
            file.Write("\n", 1);
        }
        // Levels deeper than a record can hold are left out with their subtrees.
        if (written && node->child != nullptr && level < kMaxRecordDepth) {
            node = node->child;
            ++level;
            continue;
        }
        while (node != nullptr && node != root && node->next == nullptr) {
            node = node->parent;
            --level;
        }
        if (node == nullptr || node == root) break;
        node = node->next;
    }
}

}  // namespace

TREENODE::TREENODE() : expanded(ExpandedTrees) {}

void FreeTreeNodes(TREENODE* first) {
    // Without recursion: an archive's tree is as deep as its longest path. Each node's children are
    // spliced in ahead of its next sibling, so every list is walked once.
    TREENODE* node = first;
    while (node != nullptr) {
        if (TREENODE* child = node->child) {
            node->child = nullptr;
            TREENODE* last = child;
            while (last->next != nullptr) last = last->next;
            last->next = node->next;
            node->next = child;
        }
        TREENODE* next = node->next;
        delete node;
        node = next;
    }
}

void FreeTreeNode(TREENODE* node) {
    if (node == nullptr) return;
    FreeTreeNodes(node->child);
    delete node;
}

int TTreeKey::Compare(const TTreeKey& a, const TTreeKey& b) {
    if (a.serial != 0 && b.serial != 0) return a.serial < b.serial ? -1 : a.serial > b.serial ? 1 : 0;
    return a.drive - b.drive;
}

CTree::~CTree() {
    FreeNodes();
}

void CTree::FreeNodes() {
    FreeTreeNode(root);
    root = nullptr;
}

int CTreeSet::Insert(CTree* tree) {
    tree->ownedByPanel = false;
    return TSortedCollection<CTree, TTreeKey>::Insert(tree);
}

CTreeSet& TreeSet() {
    // Never destroyed: panels hold pointers into it until the process ends.
    static CTreeSet* set = new CTreeSet;
    return *set;
}

void SetOwnedTree(CTree*& slot, CTree* tree) {
    if (slot != nullptr && slot->ownedByPanel && slot != tree) delete slot;
    slot = tree;
}

void AddTreeChild(TREENODE* parent, TREENODE* node) {
    node->parent = parent;
    node->next = parent->child;
    node->depth = static_cast<uint8_t>(parent->depth + 1);
    parent->child = node;
}

void SetSubtreeExpanded(TREENODE* node, bool expanded) {
    if (node == nullptr) return;
    TREENODE* stop = node;
    for (TREENODE* n = node; n != nullptr;) {
        n->expanded = expanded || n->depth == 0;
        if (n->child != nullptr) {
            n = n->child;
            continue;
        }
        while (n != stop && n->next == nullptr) n = n->parent;
        if (n == stop) break;
        n = n->next;
    }
}

void SortTree(CTree& tree) {
    if (tree.root == nullptr) return;
    // Each list is sorted once; the order of the lists does not change the result.
    std::vector<TREENODE*> scratch;
    for (TREENODE* n = tree.root; n != nullptr; n = NextInPreorder(n)) SortChildren(n, scratch);
}

TREENODE* FindTreeNode(const CTree& tree, const wchar_t* path, bool ignoreCase) {
    if (tree.root == nullptr || path == nullptr) return nullptr;
    const wchar_t* rootName = tree.root->name.Data();
    size_t rootLength = wcslen(rootName);
    while (rootLength > 0 && rootName[rootLength - 1] == L'/') --rootLength;  // "/" counts as empty
    if (wcsncasecmp(path, rootName, rootLength) != 0) return nullptr;
    const wchar_t* rest = path + rootLength;
    if (*rest != 0 && *rest != L'/') return nullptr;  // not at a component boundary
    return FindBelow(tree.root, rest, ignoreCase);
}

Westring TreeNodePath(const TREENODE* node) {
    std::vector<const TREENODE*> chain;
    for (const TREENODE* n = node; n != nullptr; n = n->parent) chain.push_back(n);
    Westring path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Westring& name = (*it)->name;
        if (path.Length() > 0 && path[path.Length() - 1] != L'/') path += L'/';
        path += name;
    }
    if (path.Length() == 0) path = Westring(L"/");
    return path;
}

bool SearchTreeByName(const CTree& tree, TREENODE* from, const wchar_t* name, Westring& fullPath,
                      bool ignoreCase) {
    (void)tree;
    if (from == nullptr || name == nullptr || name[0] == 0) return false;
    // Breadth by levels below from: the children first, then each child's subtree in turn.
    if (TREENODE* found = FindBelow(from, name, ignoreCase); found != nullptr && found != from) {
        fullPath = TreeNodePath(found);
        return true;
    }
    for (TREENODE* c = from->child; c != nullptr; c = c->next)
        if (SearchTreeByName(tree, c, name, fullPath, ignoreCase)) return true;
    return false;
}

bool FindTreePathByName(const CTree& tree, const wchar_t* name, Westring& fullPath, bool ignoreCase) {
    return SearchTreeByName(tree, tree.root, name, fullPath, ignoreCase);
}

TREENODE* FindNextNodeByPrefix(TREENODE* root, TREENODE* after, const wchar_t* prefix) {
    if (root == nullptr) return nullptr;
    const size_t length = wcslen(prefix);
    if (after != nullptr) {
        for (TREENODE* n = after; n != nullptr; n = NextInPreorder(n))
            if (StartsWithNoCase(n->name.Data(), prefix, length)) return n;
    }
    for (TREENODE* n = root; n != nullptr && n != after; n = NextInPreorder(n))
        if (StartsWithNoCase(n->name.Data(), prefix, length)) return n;
    return nullptr;
}

Westring GetTreeFilePath() {
    if (TreeDir.Length() > 0) return TreeDir.WithTrailingSlash() + L"yv2tree" + L".dat";
    const char* home = getenv("HOME");
    Westring directory = Westring(home != nullptr ? home : "").WithTrailingSlash() + L".yvl";
    mkdir(directory.ToUtf8().Data(), 0700);  // a failure shows when the file is written
    return directory + L"/yvtree.dat";
}

TREENODE* ReadTreeRecord(StdFile& file) {
    unsigned char head = 0;
    int count = 0;
    if (file.Read(&head, 1, &count) != 0 || count != 1) return nullptr;
    if (head < '0' || head >= '0' + kMaxRecordDepth + 1) return nullptr;
    // The name is every byte up to the line feed. A record that holds a NUL, is longer than a record
    // may be or has no line feed ends the records: reading on from inside it could take part of one
    // name for another record.
    char line[kRecordRoom + 1];
    int length = 0;
    for (;;) {
        char c = 0;
        if (file.Read(&c, 1, &count) != 0 || count != 1) return nullptr;
        if (c == '\n') break;
        if (c == '\0' || length == kRecordRoom) return nullptr;
        line[length++] = c;
    }
    line[length] = 0;
    TREENODE* node = new TREENODE;
    node->name = Westring(static_cast<const char*>(line));
    node->depth = static_cast<uint8_t>(head - '0');
    node->size = -1;
    node->expanded = ExpandedTrees || node->depth == 0;
    return node;
}

void LoadTree(CTree& tree) {
    StdFile file;
    if (file.Open(GetTreeFilePath().Data(), SF_READ | SF_REGULAR) == 0) {
        unsigned char serial[4];
        int count = 0;
        if (file.Read(serial, 4, &count) == 0 && count == 4) {
            uint32_t value =
                serial[0] | (serial[1] << 8) | (serial[2] << 16) | (static_cast<uint32_t>(serial[3]) << 24);
            if (value == tree.serial) {
                TREENODE* root = ReadTreeRecord(file);
                // The root of the file system's tree is written as "/" and nothing else.
                if (root != nullptr && wcscmp(root->name.Data(), L"/") != 0) {
                    delete root;
                    root = nullptr;
                }
                if (root != nullptr) {
                    tree.FreeNodes();
                    tree.root = root;
                    tree.valid = true;
                    root->depth = 0;
                    root->size = -1;
                    if (root->name.Length() > 0 && tree.drive != 0)
                        root->name[0] = static_cast<wchar_t>(tree.drive);
                    TREENODE* previous = root;
                    while (TREENODE* node = ReadTreeRecord(file)) {
                        if (node->depth == 0 || !FitsARecord(node->name)) {
                            // A second root cannot be linked, and a name that is no single
                            // component would lead out of its parent: the records end here.
                            delete node;
                            break;
                        }
                        if (node->depth > previous->depth) {
                            // One level deeper, whatever the record claims.
                            node->depth = static_cast<uint8_t>(previous->depth + 1);
                            node->parent = previous;
                            previous->child = node;
                        } else {
                            TREENODE* sibling = previous;
                            while (sibling->depth > node->depth) sibling = sibling->parent;
                            node->parent = sibling->parent;
                            sibling->next = node;
                        }
                        previous = node;
                    }
                }
            }
        }
        file.Close();
    }
    if (tree.root == nullptr) {
        tree.root = new TREENODE;
        tree.root->name = Westring(L"/");
        tree.root->expanded = true;
    }
}

bool SaveTree(CTree& tree) {
    SortTree(tree);
    if (tree.root == nullptr || !tree.valid || tree.ownedByPanel) return true;
    const Westring path = GetTreeFilePath();
    AtomicReplace replace(path.Data());
    int error = replace.Error();
    if (error == 0) {
        const unsigned char serial[4] = {
            static_cast<unsigned char>(tree.serial), static_cast<unsigned char>(tree.serial >> 8),
            static_cast<unsigned char>(tree.serial >> 16), static_cast<unsigned char>(tree.serial >> 24)};
        replace.File().Write(serial, 4);
        WriteRecords(replace.File(), tree.root);
        error = replace.Commit();
    }
    if (error != 0) {
        // Every directory entered saves the tree: a home that cannot be written is told once a run.
        static bool errorShown = false;
        if (!errorShown) {
            errorShown = true;
            ShowPanelError(Westring(L"Error writing tree data file:") + ErrorText(error), path.Data());
        }
        return false;
    }
    tree.valid = true;
    tree.changed = false;
    return true;
}

void SavePanelTree(TPanel& panel) {
    if (panel.tree != nullptr) SaveTree(*panel.tree);
}

CTree* GetTree(CTreeSet& set, int drive, uint32_t serial) {
    TTreeKey key;
    key.drive = drive;
    key.serial = serial;
    CTree* tree = set.Find(&key);
    if (tree == nullptr) {
        tree = new CTree;
        tree->drive = drive;
        tree->serial = serial;
        set.Insert(tree);
    }
    if (tree->root == nullptr) LoadTree(*tree);
    return tree;
}

TreeChildIndex::TreeChildIndex(TREENODE* parent) {
    if (parent == nullptr) return;
    for (TREENODE* c = parent->child; c != nullptr; c = c->next)
        children_.emplace(std::wstring_view(c->name.Data(), static_cast<size_t>(c->name.Length())), c);
}

TREENODE* TreeChildIndex::Find(const wchar_t* name) const {
    auto it = children_.find(std::wstring_view(name));
    return it == children_.end() ? nullptr : it->second;
}
