#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/dialog.h"
#include "console/settings.h"
#include "foundation/dir_search.h"
#include "foundation/format.h"
#include "foundation/threads.h"
#include "panels/directory_stack.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_sort.h"
#include "panels/selection.h"
#include "panels/tree.h"

std::atomic<int32_t> SizeCountDirectories{0};
std::atomic<int32_t> SizeCountFiles{0};
std::atomic<int64_t> SizeCountBytes{0};

namespace {

constexpr int kShownWidth = 50;
constexpr int kMaxTreeDepth = 63;

// The directory being counted, handed to the display thread as a copy under this mutex.
std::mutex ShownTextMutex;
Westring ShownText;

void SetShownText(const Westring& directory) {
    Westring text = directory;
    ShortenPath(text, kShownWidth);
    text = text.AlignLeft(kShownWidth, L' ');
    std::lock_guard<std::mutex> lock(ShownTextMutex);
    ShownText = text;
}

Westring CopyShownText() {
    std::lock_guard<std::mutex> lock(ShownTextMutex);
    return ShownText;
}

struct SumResult {
    int64_t total = 0;
    bool complete = true;  // every directory below was listed to its end
    bool cancelled = false;
};

// A directory being summed: its tree node (null below the depth a tree holds), the subdirectories
// still to sum and what was counted so far.
struct SizeLevel {
    TREENODE* node = nullptr;
    Westring path;  // shown only
    std::vector<Estring> subdirectories;
    size_t next = 0;
    SumResult sum;
    // One index per directory: each child is looked up once, new ones are appended at the tail.
    std::unique_ptr<TreeChildIndex> children;
    TREENODE* tail = nullptr;
};

// Enters a directory below the top of the stack and counts its files; its subdirectories are kept
// for later. False when it cannot be entered (nothing pushed) or not listed to its end.
bool EnterSizeLevel(CDirectoryStack& directories, const Estring& name, SizeLevel& level, bool& entered) {
    SetShownText(level.path);
    entered = directories.Push(name) == 0;
    if (!entered) return false;
    const int fd = directories.Top();
    std::vector<Estring> names;
    const bool complete = directories.ReadNames(names) == 0;
    for (const Estring& entry : names) {
        struct stat info;
        if (fstatat(fd, entry.Data(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            level.subdirectories.push_back(entry);
            continue;
        }
        // A link counts as a file whose size is not added; a link to a directory is not followed.
        SizeCountFiles.fetch_add(1, std::memory_order_relaxed);
        if (!S_ISLNK(info.st_mode)) {
            level.sum.total += info.st_size;
            SizeCountBytes.fetch_add(info.st_size, std::memory_order_relaxed);
        }
    }
    return complete;
}

// The tree node of a subdirectory of level, made when the tree has none yet.
TREENODE* ChildNode(SizeLevel& level, CTree* tree, const Westring& name) {
    TREENODE* node = level.node;
    if (node == nullptr || node->depth >= kMaxTreeDepth) return nullptr;
    if (!level.children) {
        level.children = std::make_unique<TreeChildIndex>(node);
        for (level.tail = node->child; level.tail != nullptr && level.tail->next != nullptr;)
            level.tail = level.tail->next;
    }
    if (TREENODE* found = level.children->Find(name.Data())) return found;
    TREENODE* child = new TREENODE;
    child->name = name;
    child->parent = node;
    child->depth = static_cast<uint8_t>(node->depth + 1);
    if (level.tail == nullptr)
        node->child = child;
    else
        level.tail->next = child;
    level.tail = child;
    if (tree != nullptr) tree->changed = true;
    return child;
}

// Sums a directory and everything below it, the levels on a heap stack, each directory opened
// relative to the one above it.
SumResult SumDirectory(const Westring& full, TREENODE* node, CTree* tree) {
    CDirectoryStack directories;
    std::vector<SizeLevel> stack(1);
    stack.back().node = node;
    stack.back().path = full;
    bool entered = false;
    if (!EnterSizeLevel(directories, full.ToUtf8(), stack.back(), entered)) stack.back().sum.complete = false;
    std::vector<bool> open{entered};  // whether each level holds a directory of the stack
    bool cancelled = false;
    while (!stack.empty()) {
        SizeLevel& level = stack.back();
        if (!cancelled && open.back() && level.next < level.subdirectories.size()) {
            const Estring name = level.subdirectories[level.next++];
            const Westring wide(name.Data());
            SizeLevel inner;
            inner.node = ChildNode(level, tree, wide);
            inner.path = level.path.WithTrailingSlash() + wide;
            if (!EnterSizeLevel(directories, name, inner, entered)) inner.sum.complete = false;
            stack.push_back(std::move(inner));
            open.push_back(entered);
            continue;
        }
        if (!cancelled && EscPressed()) cancelled = true;
        // A size is kept only when everything below was counted.
        if (level.node != nullptr) level.node->size = level.sum.complete && !cancelled ? level.sum.total : -1;
        SumResult done = level.sum;
        stack.pop_back();
        const bool wasOpen = open.back();
        open.pop_back();
        // The directory above could not be entered again (moved away meanwhile): it stays incomplete.
        if (wasOpen && directories.Pop() != 0 && !stack.empty()) {
            stack.back().sum.complete = false;
            stack.back().next = stack.back().subdirectories.size();
        }
        if (stack.empty()) {
            done.cancelled = cancelled;
            return done;
        }
        SizeCountDirectories.fetch_add(1, std::memory_order_relaxed);
        stack.back().sum.total += done.total;
        if (!done.complete) stack.back().sum.complete = false;
    }
    return SumResult();
}

struct DisplayState {
    Dialog* dialog;
    CEventSem* stop;
};

void DrawSizeProgress(Dialog& dialog) {
    const Westring shown = CopyShownText();
    wchar_t directories[32], files[32], bytes[48];
    FormatSize(static_cast<uint32_t>(SizeCountDirectories.load(std::memory_order_relaxed)), directories, 14);
    FormatSize(static_cast<uint32_t>(SizeCountFiles.load(std::memory_order_relaxed)), files, 14);
    FormatSize64(SizeCountBytes.load(std::memory_order_relaxed), bytes, 30);
    const Westring counts = Westring(L"Directories: ") + directories + L"   Files: " + files;
    const Westring total = Westring(L"Total Size: ") + bytes;
    ConsoleLockGuard lock;
    const ColourAttr colour = dialog.Colour();
    const Westring blank = Westring::Repeat(L' ', dialog.ClientWidth());
    dialog.WriteText(0, 1, blank.Data(), colour);
    dialog.WriteTextCentred(1, counts.Data(), colour);
    dialog.WriteText(0, 2, blank.Data(), colour);
    dialog.WriteTextCentred(2, total.Data(), colour);
    dialog.WriteText(1, 4, shown.Data(), colour);
}

void ShowDirectorySizeProgress(void* argument) {
    DisplayState* state = static_cast<DisplayState*>(argument);
    for (;;) {
        const bool stopped = state->stop->Wait(100) == 0;
        DrawSizeProgress(*state->dialog);
        if (stopped) break;
    }
}

bool Countable(const entry* e) {
    return (e->flags & ENTRY_DIRECTORY) && !(e->flags & ENTRY_LINK) && !IsDotDotName(e->name);
}

void CountEntry(TPanel& panel, entry* e, bool& cancelled, Win* progress) {
    const int64_t size = SumDirectorySize(panel, e->name, progress);
    if (size < 0) {
        cancelled = true;
        return;
    }
    const uint64_t before = SelectionBytes(*e);
    e->size = size;
    e->sizeSource = 1;
    if (e->selected) panel.selectedBytes += SelectionBytes(*e) - before;
}

}  // namespace

int64_t SumDirectorySize(TPanel& panel, const wchar_t* name, Win* progress) {
    if (panel.archive != nullptr) {
        if (!panelHooks.archiveCountDirectorySize) return 0;
        return panelHooks.archiveCountDirectorySize(panel.archive, Westring(name), progress, panel.tree);
    }
    const Westring parent(panel.path);
    const Westring full = parent.WithTrailingSlash() + name;
    TREENODE* node = nullptr;
    if (panel.tree != nullptr) {
        node = FindTreeNode(*panel.tree, full.Data(), false);
        if (node == nullptr) {
            // The node is made under its parent's (name may hold several components).
            const int slash = full.FindLast(L'/');
            const Westring up = slash > 0 ? full.Left(slash) : Westring(L"/");
            node = AddTreeDirectory(&panel, up.Data(), full.Mid(slash + 1, 0).Data());
        }
    }
    SumResult result = SumDirectory(full, node, panel.tree);
    return result.cancelled ? -1 : result.total;
}

bool CountDirectorySizes(TPanel& panel, bool quiet) {
    if (panel.count == 0 || panel.info == 1 || panel.displayMode == kModeTree || !panel.shown) return true;
    entry* current = panel.Current();
    if (panel.selectedCount == 0 && (current == nullptr || !Countable(current))) return true;
    bool anySelected = false;
    for (int i = 0; i < panel.count && !anySelected; ++i)
        anySelected = panel.entries[i]->selected && Countable(panel.entries[i]);
    bool cancelled = false;
    if (panel.selectedCount == 0 || anySelected) {
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        Dialog dialog(-1, -3, 54, 8, colour);
        dialog.WriteTextCentred(-1, L" Reading Directories ", colour);
        SizeCountDirectories = 0;
        SizeCountFiles = 0;
        SizeCountBytes = 0;
        SetShownText(Westring());
        CEventSem stop;
        DisplayState state{&dialog, &stop};
        CThreadHandle display(StartThread(ShowDirectorySizeProgress, &state));
        if (panel.selectedCount > 0) {
            for (int i = 0; i < panel.count && !cancelled; ++i) {
                entry* e = panel.entries[i];
                if (e->selected && Countable(e)) CountEntry(panel, e, cancelled, &dialog);
            }
        } else {
            CountEntry(panel, current, cancelled, &dialog);
        }
        stop.Post();
        if (display.IsRunning())
            JoinThread(display);
        else
            DrawSizeProgress(dialog);
        if (!quiet && SizeCountPause) {
            dialog.WriteText(0, 4, Westring::Repeat(L' ', dialog.ClientWidth()).Data(), colour);
            dialog.AddPushButton(23, 5, 1, KEYCODE_ENTER, "_OK");
            dialog.Run();
        }
    }
    if (panel.tree != nullptr && panel.tree->changed) {
        SaveTree(*panel.tree);
        if (Panels != nullptr && PanelIndex(panel) >= 0) {
            TPanel& other = Panels[1 - PanelIndex(panel)];
            if (other.InTreeView()) {
                RefreshTreeView(other);
                RedrawPanel(other);
            }
        }
    }
    if (panel.sortOrder == kSortSize || panel.sortOrder == kSortSize + kSortReversed) {
        SetPanelSortOrder(panel, panel.sortOrder);
    } else {
        RedrawPanel(panel);
    }
    DrawPanelStatusLine(panel);
    return !cancelled;
}
