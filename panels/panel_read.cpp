#include "panels/panel_read.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/progress.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/dir_search.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "panels/filter.h"
#include "panels/info_view.h"
#include "panels/mount_points.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_sort.h"
#include "panels/selection.h"
#include "panels/tree.h"

namespace {

// Closes the archive levels that no longer lead to the panel's path or whose file is gone.
void DropVanishedArchiveLevels(TPanel& panel) {
    while (panel.archive != nullptr && panelHooks.archiveDisplayPath && panelHooks.closeArchiveLevel) {
        Westring display = panelHooks.archiveDisplayPath(panel.archive);
        Westring head = Westring(panel.path).Left(display.Length());
        bool exists =
            !panelHooks.archiveFilePath || PathExists(panelHooks.archiveFilePath(panel.archive).Data());
        if (head == display && exists) break;
        panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    }
}

// The directory inside the innermost archive level, without its leading '/'.
Westring InnerArchivePath(const TPanel& panel) {
    Westring display = panelHooks.archiveDisplayPath(panel.archive);
    Westring inner = Westring(panel.path).Mid(display.Length(), 0);
    while (inner.Length() > 0 && inner[0] == L'/') inner = inner.Mid(1, 0);
    return inner;
}

bool CaseConversionOn(const TPanel& panel) {
    CaseFilter = CaseFilter.ToUpper();
    if (panel.archive != nullptr || panel.fsType[0] == 0) return false;
    return CaseFilter.FindNoCase(Westring(panel.fsType)) >= 0;
}

// Moves the entries with a selection mark or a saved-selection mark into held; frees the others.
void HoldSelectedEntries(TPanel& panel, EntryStore& held) {
    for (int i = 0; i < panel.count; ++i) {
        entry* e = panel.entries[i];
        if (e->selected || e->savedSelection)
            held.Push(e);
        else
            FreeEntry(e);
        panel.entries[i] = nullptr;
    }
    panel.count = 0;
}

// Gives the new entries the marks of the held ones: one sort of the new pointers by exact name,
// then one bisection per held entry. A name listed twice (an archive may hold it twice, case
// conversion may fold two names into one) gives each held entry its own new entry, so that no
// entry is counted twice.
void RestoreSelection(TPanel& panel, EntryStore& held) {
    std::vector<entry*> byName(panel.entries, panel.entries + panel.count);
    auto less = [](const entry* a, const entry* b) { return wcscmp(a->name, b->name) < 0; };
    std::sort(byName.begin(), byName.end(), less);
    std::vector<bool> taken(byName.size(), false);
    for (int i = 0; i < held.Count(); ++i) {
        const entry* old = held.At(i);
        auto it = std::lower_bound(byName.begin(), byName.end(), old, less);
        while (it != byName.end() && taken[it - byName.begin()] && wcscmp((*it)->name, old->name) == 0) ++it;
        if (it == byName.end() || wcscmp((*it)->name, old->name) != 0) continue;
        taken[it - byName.begin()] = true;
        entry* found = *it;
        found->selected = old->selected;
        found->savedSelection = old->savedSelection;
        if (found->selected) {
            panel.selectedCount++;
            panel.selectedBytes += SelectionBytes(*found);
        }
    }
}

entry* MakeDotDotEntry() {
    entry* e = NewEntry(L"..");
    e->flags = ENTRY_DIRECTORY;
    e->sortGroup = '1';
    return e;
}

// Cuts the panel's path to its nearest ancestor that is still a directory plus the next part of
// the path, and goes to that ancestor, which is read with the cursor on where the path led.
void LeaveVanishedDirectory(TPanel& panel) {
    Westring path(panel.path);
    for (;;) {
        const int slash = path.FindLast(L'/');
        if (slash <= 0) break;
        const Westring parent = path.Left(slash);
        struct stat status;
        if (stat(Estring(parent.ToUtf8()).Data(), &status) == 0 && S_ISDIR(status.st_mode)) break;
        path = parent;
    }
    // A part of the path it was: it fits where the path did.
    wcscpy(panel.path, path.Data());
    GoToParentDir(panel);
}

}  // namespace

void GrowPanelEntries(TPanel& panel) {
    int capacity = panel.capacity > 0 ? panel.capacity * 2 : 4096;
    entry** grown = new entry*[capacity];
    if (panel.count > 0) std::memcpy(grown, panel.entries, sizeof(entry*) * panel.count);
    delete[] panel.entries;
    panel.entries = grown;
    panel.capacity = capacity;
}

void SetCursorToName(TPanel& panel, const wchar_t* name) {
    for (int i = 0; i < panel.count; ++i) {
        if (wcscmp(panel.entries[i]->name, name) == 0) {
            panel.cursorRow = i - panel.topIndex;
            break;
        }
    }
    if (panel.cursorRow < 0) {
        panel.topIndex += panel.cursorRow;
        panel.cursorRow = 0;
    }
    int visible = std::max(1, panel.visibleCells);
    if (panel.cursorRow >= visible) {
        panel.topIndex += panel.cursorRow - (visible - 1);
        panel.cursorRow = visible - 1;
    }
    if (panel.topIndex < 0) panel.topIndex = 0;
}

void ReadPanel(TPanel& panel) {
    if (!panel.shown || panel.info == 1) {
        panel.rereadPending = true;
        return;
    }
    panel.rereadPending = false;
    panel.redrawPending = true;

    DropVanishedArchiveLevels(panel);

    panel.fsType[0] = 0;
    panel.volumeLabel[0] = 0;
    panel.volumeSerial = 0;
    if (panel.archive == nullptr && panel.path[0] == L'/') {
        Estring type;
        Westring mount;
        if (FindMountInfo(type, mount, Westring(panel.path))) {
            Westring wideType(type);
            wcsncpy(panel.fsType, wideType.Data(), 29);
            panel.fsType[29] = 0;
            panel.mountPoint = mount;
        }
    }

    if (panel.InTreeView()) {
        // Tree lines carry no selection into a later listing.
        panel.listedPath = Westring();
        RefreshTreeView(panel);
        return;
    }

    // Marks and the cursor's entry survive only a re-read of the directory they were listed from.
    bool sameDirectory = panel.listedPath.Length() > 0 && wcscmp(panel.listedPath.Data(), panel.path) == 0;
    Westring currentName;
    bool rememberedName = false;
    EntryStore held;
    if (sameDirectory && panel.count > 0) {
        if (entry* current = panel.Current()) {
            currentName = Westring(current->name);
            rememberedName = true;
        }
        HoldSelectedEntries(panel, held);
    } else {
        FreePanelEntries(panel);
    }
    panel.count = 0;
    panel.selectedCount = 0;
    panel.selectedBytes = 0;
    panel.subdirectories.FreeAll();
    panel.linkTargets.FreeAll();
    panel.listedPath = Westring();

    // The box shows only for reads longer than a second; a headless console gets none.
    std::atomic<int> readCount(held.Count());
    std::unique_ptr<DirReadProgress> progress;
    if (Console != nullptr && !Console->IsHeadless())
        progress = std::make_unique<DirReadProgress>(&readCount);
    CDirSearch search(L"");
    AttachPanelTree(panel);

    bool inArchive = panel.archive != nullptr && panelHooks.archiveFindFirst && panelHooks.archiveFindNext;
    entry* found = nullptr;
    int code = inArchive ? panelHooks.archiveFindFirst(panel.archive, InnerArchivePath(panel), &found)
                         : FindFirst(search, (Westring(panel.path).WithTrailingSlash() + L"*").Data(),
                                     0x1000B, &found);
    if (code == ENOMEDIUM) code = kNoMedium;
    const bool root = IsRootPath(panel.path);
    if (code != 0 && code != 2 && code != FIND_NO_MORE_FILES) progress.reset();
    switch (code) {
        case 0:
        case 2:
        case FIND_NO_MORE_FILES:
            break;
        case 20:
            if (!root) {
                // A part of the path is no directory now: up to the nearest one that is, one box.
                ShowPanelError(ErrorText(code), panel.path);
                LeaveVanishedDirectory(panel);
                return;
            }
            ShowPanelError(ErrorText(code), panel.path);
            panel.lastError = code;
            return;
        case 13:
        case 36:
            ShowPanelError(ErrorText(code), panel.path);
            if (!root) {
                GoToParentDir(panel);
                return;
            }
            panel.lastError = code;
            return;
        case -1:
            return;
        case kNoMedium:
            panel.lastError = code;
            return;
        default:
            ShowPanelError(ErrorText(code), panel.path);
            panel.lastError = code;
            return;
    }

    if (code == 2 && !inArchive && !root) {
        // The directory is gone (renamed or removed meanwhile): the panel goes up to the nearest
        // directory that still exists, and says so once, rather than showing it as empty.
        progress.reset();
        search.Close();
        ShowPanelError(ErrorText(code), panel.path);
        // What was typed ahead was meant for the directory that is gone: never run it elsewhere.
        if (Console != nullptr) Console->DropTypedAheadLine();
        LeaveVanishedDirectory(panel);
        return;
    }
    if (code == 2) code = FIND_NO_MORE_FILES;  // nothing of the archive's directory is listed
    const bool convertCase = CaseConversionOn(panel);
    const bool filterAll = wcscmp(panel.filter.Data(), L"*") == 0;
    // Parsed once for the whole listing; an expression with a syntax error (-1) hides nothing.
    const CompiledFilter filter(filterAll ? L"*" : panel.filter.Data());
    bool sawDotDot = false;
    bool complete = true;
    // Sizes counted before come from the tree: its children of this directory, indexed once.
    std::unique_ptr<TreeChildIndex> childNodes;
    if (panel.tree != nullptr && RetainCount)
        childNodes = std::make_unique<TreeChildIndex>(FindTreeNode(*panel.tree, panel.path, false));
    const bool sizesKnown = childNodes != nullptr;
    int64_t byteTotal = 0;
    if (panel.lastError == 0) {
        BreakFlag = 1;
        while (code == 0 && BreakFlag != 2) {
            if (panel.count == panel.capacity) GrowPanelEntries(panel);
            entry* e = found;
            found = nullptr;
            const wchar_t* name = e->name;
            const bool dot = name[0] == L'.' && name[1] == 0;
            const bool dotDot = IsDotDotName(name);
            const bool directory = (e->flags & ENTRY_DIRECTORY) != 0;
            bool skip;
            if (dotDot) {
                skip = root;
            } else {
                skip = dot || (!Hidden && (e->flags & ENTRY_HIDDEN) != 0);
                if (!skip && !directory && !filterAll) skip = filter.Evaluate(*e) == 0;
            }
            if (!directory) byteTotal += e->size;
            // The tree holds real directories: a link to one is no node of it.
            if (directory && !dot && !dotDot && !(e->flags & ENTRY_LINK))
                panel.subdirectories.Add(Westring(name));
            if (skip) {
                FreeEntry(e);
            } else {
                panel.entries[panel.count++] = e;
                if (dotDot)
                    e->sortGroup = '1';
                else if (directory)
                    e->sortGroup = 'A';
                else
                    e->sortGroup = (e->flags & ENTRY_HIDDEN) ? 'B' : 'C';
                if (convertCase && !dotDot) {
                    if (directory)
                        UpperCaseWide(e->name);
                    else
                        LowerCaseWide(e->name);
                }
                if (directory && !dotDot && sizesKnown) {
                    TREENODE* node = childNodes->Find(e->name);
                    if (node != nullptr && node->size != -1) {
                        e->size = node->size;
                        e->sizeSource = 1;
                    }
                }
            }
            if (dotDot) sawDotDot = true;
            readCount.store(panel.count, std::memory_order_relaxed);
            code = inArchive ? panelHooks.archiveFindNext(panel.archive, &found) : FindNext(search, &found);
        }
        progress.reset();
        const bool broken = BreakFlag == 2;
        BreakFlag = 0;
        if (broken) {
            complete = false;
        } else if (code != 0 && code != FIND_NO_MORE_FILES && code != -1) {
            // A listing cut short by a read error is shown as far as it got, never taken as whole.
            complete = false;
            ShowPanelError(ErrorText(code), panel.path);
        }
    }
    if (found != nullptr) FreeEntry(found);
    search.Close();

    if (!root && !sawDotDot) {
        if (panel.count == panel.capacity) GrowPanelEntries(panel);
        std::memmove(panel.entries + 1, panel.entries, sizeof(entry*) * panel.count);
        panel.entries[0] = MakeDotDotEntry();
        panel.count++;
    }

    SortPanel(panel);
    if (held.Count() > 0) RestoreSelection(panel, held);
    panel.listedPath = Westring(panel.path);

    progress.reset();
    // Only a whole listing may prune or size the tree.
    if (complete && panel.lastError == 0) {
        SyncPanelTree(panel);
        if (panel.tree != nullptr) {
            TREENODE* node = FindTreeNode(*panel.tree, panel.path, false);
            if (node != nullptr && node->size >= 0) {
                // Children not yet counted add nothing.
                int64_t total = byteTotal;
                for (TREENODE* child = node->child; child != nullptr; child = child->next)
                    if (child->size > 0) total += child->size;
                node->size = total;
            }
        }
    }

    const int index = PanelIndex(panel);
    if (index >= 0 && Panels[1 - index].info == 1) DrawInfoView(1 - index);

    if (!rememberedName) {
        panel.topIndex = 0;
        panel.cursorRow = 0;
    } else {
        if (panel.topIndex >= panel.count) panel.topIndex = 0;
        if (panel.count == 0)
            panel.cursorRow = 0;
        else if (panel.topIndex + panel.cursorRow >= panel.count)
            panel.cursorRow = panel.count - panel.topIndex - 1;
        SetCursorToName(panel, currentName.Data());
    }
}

void RereadPanels() {
    for (int i = 0; i < 2; ++i) {
        TPanel& panel = Panels[i];
        if (!panel.shown) {
            panel.rereadPending = true;
            continue;
        }
        if (panel.info == 1 && Panels[1 - i].shown) continue;
        ReadPanel(panel);
    }
}
