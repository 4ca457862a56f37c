#include <atomic>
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

bool IsDotName(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || IsDotDotName(name));
}

// Sums one directory; node is its tree node (null below the depth a tree holds).
SumResult SumDirectory(const Westring& full, TREENODE* node, CTree* tree) {
    SumResult result;
    SetShownText(full);
    std::vector<Westring> subdirectories;
    {
        CDirSearch search(L"");
        entry* item = nullptr;
        int code = FindFirst(search, (full.WithTrailingSlash() + L"*").Data(), 0xB, &item);
        while (code == 0) {
            const bool link = (item->flags & ENTRY_LINK) != 0;
            if ((item->flags & ENTRY_DIRECTORY) && !link) {
                if (!IsDotName(item->name)) subdirectories.emplace_back(item->name);
            } else {
                // A link counts as a file whose size is not added; a link to a directory is not followed.
                SizeCountFiles.fetch_add(1, std::memory_order_relaxed);
                if (!link) {
                    result.total += item->size;
                    SizeCountBytes.fetch_add(item->size, std::memory_order_relaxed);
                }
            }
            code = FindNext(search, &item);
        }
        if (code != FIND_NO_MORE_FILES) result.complete = false;
    }
    // One index per directory: each child is looked up once, new ones are appended at the tail.
    TreeChildIndex index(node);
    TREENODE* tail = nullptr;
    if (node != nullptr)
        for (tail = node->child; tail != nullptr && tail->next != nullptr;) tail = tail->next;
    for (const Westring& name : subdirectories) {
        TREENODE* child = nullptr;
        if (node != nullptr && node->depth < kMaxTreeDepth) {
            child = index.Find(name.Data());
            if (child == nullptr) {
                child = new TREENODE;
                child->name = name;
                child->parent = node;
                child->depth = static_cast<uint8_t>(node->depth + 1);
                if (tail == nullptr)
                    node->child = child;
                else
                    tail->next = child;
                tail = child;
                if (tree != nullptr) tree->changed = true;
            }
        }
        SumResult sub = SumDirectory(full.WithTrailingSlash() + name, child, tree);
        SizeCountDirectories.fetch_add(1, std::memory_order_relaxed);
        if (sub.cancelled) {
            result.cancelled = true;
            break;
        }
        result.total += sub.total;
        if (!sub.complete) result.complete = false;
    }
    if (!result.cancelled && EscPressed()) result.cancelled = true;
    // A size is kept only when everything below was counted.
    if (node != nullptr) node->size = result.complete && !result.cancelled ? result.total : -1;
    return result;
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
