#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/file_system.h"
#include "foundation/held_directories.h"
#include "foundation/paths.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"

namespace {

// Nodes below this depth are neither listed nor saved: a record holds at most depth 63.
constexpr int kMaxTreeDepth = 63;

int64_t MillisecondsNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TREENODE* NewRoot(const wchar_t* name) {
    TREENODE* root = new TREENODE;
    root->name = Westring(name);
    root->expanded = true;
    return root;
}

// Takes a node out of its parent's child list.
void UnlinkTreeNode(TREENODE* node) {
    TREENODE* parent = node->parent;
    if (parent == nullptr) return;
    for (TREENODE** link = &parent->child; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    node->next = nullptr;
    node->parent = nullptr;
}

// Depths follow the parent again after a move.
void RenumberDepths(TREENODE* top) {
    std::vector<TREENODE*> stack{top};
    while (!stack.empty()) {
        TREENODE* node = stack.back();
        stack.pop_back();
        node->depth = static_cast<uint8_t>(node->parent != nullptr ? node->parent->depth + 1 : 0);
        for (TREENODE* c = node->child; c != nullptr; c = c->next) stack.push_back(c);
    }
}

// Nodes below the deepest level a record can hold go (with their subtrees): a subtree moved or
// copied under a deep node may reach past it.
void DropTooDeep(TREENODE* top) {
    std::vector<TREENODE*> stack{top};
    while (!stack.empty()) {
        TREENODE* node = stack.back();
        stack.pop_back();
        if (node->depth >= kMaxTreeDepth) {
            FreeTreeNodes(node->child);
            node->child = nullptr;
            continue;
        }
        for (TREENODE* c = node->child; c != nullptr; c = c->next) stack.push_back(c);
    }
}

// A directory on the disk, not a link to one.
bool IsRealDirectory(const Westring& path) {
    struct stat status;
    return lstat(path.ToUtf8().Data(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsInSubtree(const TREENODE* node, const TREENODE* top) {
    for (const TREENODE* n = node; n != nullptr; n = n->parent)
        if (n == top) return true;
    return false;
}

// Moves the children of `from` under `into`, merging a child whose name `into` already has, and
// frees `from`: what a directory merged into another leaves in the tree. A work list instead of
// recursion; each pair is one merged directory.
void MergeTreeNode(TREENODE* from, TREENODE* into) {
    UnlinkTreeNode(from);
    std::vector<std::pair<TREENODE*, TREENODE*>> work{{from, into}};
    std::vector<TREENODE*> emptied;
    while (!work.empty()) {
        auto [source, target] = work.back();
        work.pop_back();
        while (TREENODE* child = source->child) {
            source->child = child->next;
            child->next = nullptr;
            child->parent = nullptr;
            TREENODE* same = nullptr;
            for (TREENODE* c = target->child; c != nullptr && same == nullptr; c = c->next)
                if (wcscmp(c->name.Data(), child->name.Data()) == 0) same = c;  // exact: Foo and foo are two
            if (same != nullptr) {
                work.push_back({child, same});
            } else {
                AddTreeChild(target, child);
                RenumberDepths(child);
            }
        }
        emptied.push_back(source);
    }
    for (TREENODE* node : emptied) delete node;
}

// The scan's levels keep a descriptor open up to this many; deeper ones are reached again from the
// nearest one held.
constexpr size_t kHeldTreeLevels = 32;
void (*treeScanStepHook)(const Westring& path) = nullptr;

// Lists the deepest held level's subdirectories (hidden ones too, links never) as the node's
// children, in the order read. 0, or the errno value when the directory cannot be read.
int ListTreeLevel(HeldDirectories& held, TREENODE* node, int& found) {
    const int fd = held.Deepest();
    if (fd < 0) return errno;
    int reading;
    for (;;) {
        reading = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (reading >= 0) break;
        const int code = errno;
        if (!held.FreeDescriptorFor(code)) return code;
    }
    DIR* dir = fdopendir(reading);
    if (dir == nullptr) {
        const int code = errno;
        close(reading);
        return code;
    }
    TREENODE* last = nullptr;
    errno = 0;
    while (const dirent* record = readdir(dir)) {
        const char* raw = record->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
        bool directory = record->d_type == DT_DIR;
        if (record->d_type == DT_UNKNOWN) {
            struct stat status;
            directory = fstatat(fd, raw, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        if (!directory) continue;
        TREENODE* child = new TREENODE;
        child->name.DecodeUtf8(raw);  // byte-preserving: the name leads back to this directory
        child->parent = node;
        child->depth = static_cast<uint8_t>(node->depth + 1);
        if (last == nullptr)
            node->child = child;
        else
            last->next = child;
        last = child;
        ++found;
    }
    closedir(dir);
    return 0;
}

// A directory that was gone by the time the scan reached it (a process's directory under /proc, a
// build's temporary directory) was not refused: it is simply no longer there.
bool Vanished(int error) {
    return error == ENOENT || error == ESTALE;
}

// Takes a listed directory that has gone out of the tree; it has no children yet.
void DropVanished(TREENODE* node, int& found) {
    if (node->child != nullptr) return;
    UnlinkTreeNode(node);
    delete node;
    --found;
}

// One box for every directory the scan could not enter or read: the first named, the others counted.
void TellUnreachable(const Westring& first, int count) {
    const Westring text =
        count == 1 ? Westring(L"A directory could not be read: what is below it is not in the tree")
                   : Westring(std::to_wstring(count).c_str()) +
                         Westring(L" directories could not be read: what is below them is not in the tree");
    ShowPanelError(text, first.Data());
}

// The path with its directory part resolved through links (as it stands on the disk now); the path
// as it is when that directory cannot be resolved.
Westring WithRealDirectoryPart(const Westring& path) {
    Westring directory = path.DirectoryPart();
    if (directory.Length() == 0) directory = Westring(L"/");
    const Estring real = RealPath(directory.ToUtf8());
    if (real.Length() == 0) return path;
    return Westring(real.Data()).WithTrailingSlash() + path.FileNamePart();
}

void RefreshOtherTreeView(const TPanel& panel) {
    if (Panels == nullptr) return;
    const int index = PanelIndex(panel);
    if (index < 0) return;
    TPanel& other = Panels[1 - index];
    if (!other.InTreeView()) return;
    RefreshTreeView(other);
    RedrawPanel(other);
}

}  // namespace

bool RescanTree(CTree& tree) {
    return RescanTreeFrom(tree, L"/");
}

bool RescanTreeFrom(CTree& tree, const wchar_t* rootPath) {
    tree.FreeNodes();
    tree.root = NewRoot(rootPath);

    std::unique_ptr<Win> window;
    if (Console != nullptr) {
        const int colour = ScreenColours[COLOUR_MESSAGES];
        window = std::make_unique<Win>(-1, -4, 24, 4, colour, colour, false);
        window->WriteTextCentred(0, L"Scanning directories", static_cast<ColourAttr>(colour));
    }
    int found = 1;
    int64_t shownAt = -1;
    // The walk goes down from each listed directory by its name relative to the one above (held
    // open, or reached again and checked by identity), so neither a path's length nor a directory
    // swapped for a link meanwhile takes it elsewhere. A level that cannot be entered although it
    // was listed as a directory is told at the end.
    HeldDirectories held(kHeldTreeLevels);
    Westring firstUnreachable;
    int unreachableCount = 0;
    auto noteUnreachable = [&](int error, const TREENODE* node) {
        // A directory the user may not read is left out as before; any other failure is told.
        if (error == EACCES || error == EPERM) return;
        if (unreachableCount++ == 0) firstUnreachable = TreeNodePath(node);
    };
    struct Level {
        TREENODE* next;  // the next child to go into
    };
    std::vector<Level> stack;
    if (const int error = held.EnterPath(Westring(rootPath).ToUtf8().Data(), true); error != 0) {
        noteUnreachable(error, tree.root);
    } else if (const int error = ListTreeLevel(held, tree.root, found); error != 0) {
        noteUnreachable(error, tree.root);
        held.Leave();
    } else {
        stack.push_back({tree.root->child});
    }
    while (!stack.empty()) {
        if (EscPressed()) {
            tree.FreeNodes();
            return false;
        }
        if (window != nullptr) {
            // Drawn at most every 50 ms: painting each number would cost more than the listing.
            const int64_t now = MillisecondsNow();
            if (shownAt < 0 || now - shownAt >= 50) {
                shownAt = now;
                wchar_t text[24];
                swprintf(text, 24, L"%d", found);
                window->WriteText(0, 1, Westring::Repeat(L' ', window->ClientWidth()).Data(),
                                  window->Colour());
                window->WriteTextCentred(1, text, window->Colour());
            }
        }
        TREENODE* node = stack.back().next;
        if (node == nullptr) {
            stack.pop_back();
            held.Leave();
            continue;
        }
        stack.back().next = node->next;
        if (node->depth >= kMaxTreeDepth) continue;
        if (treeScanStepHook != nullptr) treeScanStepHook(TreeNodePath(node));
        if (const int error = held.Enter(node->name.ToUtf8().Data()); error != 0) {
            if (Vanished(error)) {
                DropVanished(node, found);
                continue;
            }
            noteUnreachable(error, node);
            continue;
        }
        if (const int error = ListTreeLevel(held, node, found); error != 0) {
            held.Leave();
            if (Vanished(error)) {
                DropVanished(node, found);
                continue;
            }
            noteUnreachable(error, node);
            continue;
        }
        stack.push_back({node->child});
    }
    window.reset();
    tree.valid = true;
    SaveTree(tree);
    if (unreachableCount > 0) TellUnreachable(firstUnreachable, unreachableCount);
    return true;
}

void SetTreeScanStepHook(void (*hook)(const Westring& path)) {
    treeScanStepHook = hook;
}

void AttachPanelTree(TPanel& panel) {
    CTree* tree = panel.tree;
    if (panel.archive != nullptr) {
        Westring display =
            panelHooks.archiveDisplayPath ? panelHooks.archiveDisplayPath(panel.archive) : Westring();
        const bool keep =
            tree != nullptr && tree->ownedByPanel && tree->root != nullptr && tree->root->name == display;
        if (!keep)
            tree = panelHooks.archiveBuildDirectoryTree ? panelHooks.archiveBuildDirectoryTree(panel.archive)
                                                        : nullptr;
    } else {
        const bool keep = tree != nullptr && !tree->ownedByPanel && tree->drive == panel.path[0] &&
                          tree->serial == panel.volumeSerial;
        if (!keep) tree = GetTree(TreeSet(), panel.path[0], panel.volumeSerial);
    }
    if (tree == panel.tree) return;
    SetOwnedTree(panel.tree, tree);
    RefreshOtherTreeView(panel);
}

bool SyncTreeWithListing(TPanel& panel) {
    if (panel.archive != nullptr || panel.info == 1 || panel.displayMode == kModeTree ||
        panel.tree == nullptr)
        return false;
    TREENODE* node = FindTreeNode(*panel.tree, panel.path, false);
    if (node == nullptr) return false;
    // Names are matched exactly: "Foo" and "foo" are two directories here.
    FnStringCollection& names = panel.subdirectories;
    std::vector<bool> kept(static_cast<size_t>(names.Count()), false);
    bool changed = false;
    for (TREENODE** link = &node->child; *link != nullptr;) {
        TREENODE* child = *link;
        int index = -1;
        if (names.Search(&child->name, &index) == 0 && !kept[static_cast<size_t>(index)]) {
            kept[static_cast<size_t>(index)] = true;
            link = &child->next;
            continue;
        }
        *link = child->next;
        FreeTreeNode(child);
        changed = true;
    }
    if (node->depth < kMaxTreeDepth) {
        for (int i = names.Count() - 1; i >= 0; --i) {
            if (kept[static_cast<size_t>(i)]) continue;
            TREENODE* child = new TREENODE;
            child->name = *names.At(i);
            AddTreeChild(node, child);
            changed = true;
        }
    }
    if (changed) SaveTree(*panel.tree);
    return changed;
}

void SyncPanelTree(TPanel& panel) {
    if (panel.archive != nullptr) return;
    if (SyncTreeWithListing(panel)) RefreshOtherTreeView(panel);
}

void SetTreeNodeExpanded(TPanel& panel, bool expanded, bool wholeSubtree) {
    const entry* current = panel.Current();
    if (current == nullptr || current->treeNode == nullptr) return;
    if (wholeSubtree)
        SetSubtreeExpanded(current->treeNode, expanded);
    else
        current->treeNode->expanded = expanded;
}

void MoveToTreeSibling(TPanel& panel, int direction) {
    const entry* current = panel.Current();
    if (current == nullptr) return;
    const int depth = current->sizeSource;
    for (int i = panel.CurrentIndex() + direction; i >= 0 && i < panel.count; i += direction) {
        const int lineDepth = panel.entries[i]->sizeSource;
        if (lineDepth < depth) return;
        if (lineDepth == depth) {
            panel.quickSearch[0] = 0;
            MovePanelCursor(panel, i - panel.CurrentIndex());
            return;
        }
    }
}

TREENODE* AddTreeDirectory(TPanel* panel, const wchar_t* parentPath, const wchar_t* name) {
    if (panel == nullptr || panel->tree == nullptr || parentPath == nullptr || name == nullptr)
        return nullptr;
    TREENODE* parent = FindTreeNode(*panel->tree, parentPath, false);
    if (parent == nullptr || parent->depth >= kMaxTreeDepth) return nullptr;
    TREENODE* node = new TREENODE;
    node->name = Westring(name);
    node->parent = parent;
    node->depth = static_cast<uint8_t>(parent->depth + 1);
    TREENODE** link = &parent->child;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    panel->tree->changed = true;
    return node;
}

namespace {

// The panel whose tree a command from the named panel keeps in step: the other one where the named
// one shows it in Tree mode. A panel that is not one of the two (the find results') carries the
// searched panel's tree, the volume's.
TPanel& TreeOwnerOf(TPanel& named) {
    const int index = PanelIndex(named);
    return index >= 0 && named.InTreeView() ? Panels[1 - index] : named;
}

}  // namespace

void MoveTreeNode(const wchar_t* oldPath, const wchar_t* newPath, int panelIndex) {
    if (Panels != nullptr && panelIndex >= 0 && panelIndex <= 1)
        MoveTreeNode(oldPath, newPath, Panels[panelIndex]);
}

void AddCopiedTreeNode(const wchar_t* sourcePath, const wchar_t* copyPath, int panelIndex) {
    if (Panels != nullptr && panelIndex >= 0 && panelIndex <= 1)
        AddCopiedTreeNode(sourcePath, copyPath, Panels[panelIndex]);
}

void MoveTreeNode(const wchar_t* oldPath, const wchar_t* newPath, TPanel& named) {
    if (oldPath == nullptr || newPath == nullptr) return;
    TPanel& owner = TreeOwnerOf(named);
    if (owner.tree == nullptr) return;
    Westring from(oldPath);
    Westring to(newPath);
    if (CanonicalisePath(from, named.path) != 0 || CanonicalisePath(to, owner.path) != 0) return;
    // The tree holds real directories only: a move into a link to a directory files the node under
    // the directory the link leads to.
    if (owner.archive == nullptr) {
        from = WithRealDirectoryPart(from);
        to = WithRealDirectoryPart(to);
    }
    TREENODE* moved = FindTreeNode(*owner.tree, from.Data(), false);
    if (moved == nullptr || moved == owner.tree->root) return;
    // Names compare exactly: Foo to foo is a rename unless foo has a node of its own.
    if (wcscmp(from.Data(), to.Data()) == 0) return;
    // The new path is where the directory is now. A node there already (a move merged into an
    // existing directory) takes the moved node's subtree; otherwise the node goes under the node of
    // the new path's directory, renamed. Where that directory has no node (another file system, one
    // made since the scan) the tree does not know where the directory went: its node goes, rather
    // than naming a directory that is not there.
    if (TREENODE* merged = FindTreeNode(*owner.tree, to.Data(), false)) {
        if (merged == moved) return;
        if (IsInSubtree(merged, moved)) return;  // never into its own subtree
        MergeTreeNode(moved, merged);
    } else {
        TREENODE* into = FindTreeNode(*owner.tree, to.DirectoryPart().Data(), false);
        if (into == moved->parent) {
            moved->name = to.FileNamePart();
        } else if (into != nullptr && !IsInSubtree(into, moved) && into->depth < kMaxTreeDepth) {
            UnlinkTreeNode(moved);
            moved->name = to.FileNamePart();
            AddTreeChild(into, moved);
            RenumberDepths(moved);
            DropTooDeep(moved);
        } else if (into == nullptr || !IsInSubtree(into, moved)) {
            UnlinkTreeNode(moved);
            FreeTreeNode(moved);
        }
    }
    owner.tree->changed = true;
}

void AddCopiedTreeNode(const wchar_t* sourcePath, const wchar_t* copyPath, TPanel& named) {
    if (sourcePath == nullptr || copyPath == nullptr) return;
    TPanel& owner = TreeOwnerOf(named);
    if (owner.tree == nullptr || owner.archive != nullptr) return;
    Westring from(sourcePath);
    Westring to(copyPath);
    if (CanonicalisePath(from, named.path) != 0 || CanonicalisePath(to, owner.path) != 0) return;
    from = WithRealDirectoryPart(from);
    to = WithRealDirectoryPart(to);
    TREENODE* into = FindTreeNode(*owner.tree, to.DirectoryPart().Data(), false);
    if (into == nullptr || into->depth >= kMaxTreeDepth || !IsRealDirectory(to)) return;
    // The copy's directories as the tree knows the source's: each that the copy holds as a
    // directory of its own (not one skipped, nor a link) becomes a node.
    const TREENODE* original = FindTreeNode(*owner.tree, from.Data(), false);
    TREENODE* copy = new TREENODE;
    copy->name = to.FileNamePart();
    if (original != nullptr) copy->expanded = original->expanded;
    struct Step {
        const TREENODE* source;
        TREENODE* made;
        Westring path;
    };
    std::vector<Step> work;
    if (original != nullptr) work.push_back({original, copy, to});
    while (!work.empty()) {
        Step step = std::move(work.back());
        work.pop_back();
        for (const TREENODE* child = step.source->child; child != nullptr; child = child->next) {
            Westring path = step.path.WithTrailingSlash() + child->name;
            if (!IsRealDirectory(path)) continue;
            TREENODE* node = new TREENODE;
            node->name = child->name;
            node->expanded = child->expanded;
            AddTreeChild(step.made, node);
            work.push_back({child, node, std::move(path)});
        }
    }
    // A copy merged into a directory the tree knows adds what that node lacks.
    if (TREENODE* existing = FindTreeNode(*owner.tree, to.Data(), false)) {
        MergeTreeNode(copy, existing);
        DropTooDeep(existing);
    } else {
        AddTreeChild(into, copy);
        RenumberDepths(copy);
        DropTooDeep(copy);
    }
    owner.tree->changed = true;
}
