/*
 * Moves a panel between directories and archive levels, switches its display mode, runs commands
 * on its files and scrolls it under a held mouse button. A jump to a full path goes in two stages:
 * SetPanelPath settles the path and the open archive levels without reading anything, then
 * ChangePanelDir, called with an empty name, reads the listing and does the bookkeeping. The
 * stages are tied by recordedPath, which still holds the directory being left until ChangePanelDir
 * overwrites it near its end. The position stored on the way down into a directory is what
 * GoToParentDir looks up on the way back.
 */
#include "panels/panel_navigate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/dir_search.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/string_collections.h"
#include "foundation/threads.h"
#include "panels/command_targets.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"

namespace {

// Records dir as the newest directory left: no two equal items, at most the limit.
void RememberDirectory(const wchar_t* dir) {
    WestringStore* history = panelHooks.directoryHistory;
    if (history == nullptr) return;
    // Runs from the newest item down, so removing item i does not shift the items still to be
    // compared.
    for (int i = history->Count() - 1; i >= 0; --i)
        if (wcscmp(history->At(i)->Data(), dir) == 0) {
            history->Go(i);
            history->FreeCurrent();
        }
    history->Push(new Westring(dir));
    while (history->Count() > kDirectoryHistoryLimit) {
        history->Go(0);
        history->FreeCurrent();
    }
}

// Keeps top and row inside the listing.
void ClampCursor(TPanel& panel) {
    if (panel.topIndex < 0) panel.topIndex = 0;
    if (panel.cursorRow < 0) panel.cursorRow = 0;
    if (panel.count == 0) {
        panel.topIndex = panel.cursorRow = 0;
        return;
    }
    // The top is settled before the row, because the row's limit depends on it: with 10 entries,
    // top 8 and row 5, the row becomes 1, the last entry.
    if (panel.topIndex >= panel.count) panel.topIndex = panel.count - 1;
    if (panel.topIndex + panel.cursorRow >= panel.count) panel.cursorRow = panel.count - panel.topIndex - 1;
}

// Index of the entry named exactly name, -1 when none.
int FindEntry(const TPanel& panel, const wchar_t* name) {
    for (int i = 0; i < panel.count; ++i)
        if (wcscmp(panel.entries[i]->name, name) == 0) return i;
    return -1;
}

// True when prefix is path itself or one of its leading directories: "/a/b" matches "/a/b" and
// "/a/b/c" but not "/a/bc". The last test serves a prefix that ends in a slash, such as the root,
// where the next character of path already belongs to a name.
bool IsPrefixAtBoundary(const Westring& prefix, const wchar_t* path) {
    int n = prefix.Length();
    if (wcsncmp(prefix.Data(), path, n) != 0) return false;
    return path[n] == 0 || path[n] == L'/' || (n > 0 && prefix[n - 1] == L'/');
}

}  // namespace

// Answers a directory on disk even when the panel is inside nested archives: it climbs to the
// outermost level and takes the directory holding that archive file. The result can therefore be
// made the current directory, which panel.path inside an archive cannot.
Westring GetPanelDir(const TPanel& panel) {
    if (panel.archive == nullptr || !panelHooks.archiveFilePath) return Westring(panel.path);
    Archive* outer = panel.archive;
    while (panelHooks.archiveParent && panelHooks.archiveParent(outer) != nullptr)
        outer = panelHooks.archiveParent(outer);
    Westring dir = panelHooks.archiveFilePath(outer).DirectoryPart();
    return dir.Length() == 0 ? Westring(L"/") : dir;
}

void GoToParentDir(TPanel& panel) {
    if (IsRootPath(panel.path)) return;
    wchar_t* slash = wcsrchr(panel.path, L'/');
    if (slash == nullptr) return;
    // Copied before the path is cut, since the cut overwrites this text: "/usr" becomes "/" by
    // clearing the character after the slash, "/usr/lib" becomes "/usr" by clearing the slash
    // itself.
    Westring left(slash + 1);
    if (slash == panel.path)
        panel.path[1] = 0;
    else
        *slash = 0;
    panel.selectedCount = 0;
    ReadPanel(panel);
    // The stored top comes first, then the cursor is placed by name, as indices may have changed
    // since the position was stored.
    if (const TPanelPosition* position = panel.positions.Find(Westring(panel.path))) {
        panel.topIndex = position->top;
        SetCursorToName(panel, position->name.Data());
        if (panel.topIndex + panel.cursorRow >= panel.count) panel.topIndex = panel.cursorRow = 0;
    }
    entry* current = panel.Current();
    // The cursor should end on the directory just left, so a stored position on another entry is
    // overruled. Within the first screenful the list starts at the top; further down the entry
    // goes on the last visible cell: with 20 cells, index 25 gives top 6 and row 19.
    if (current == nullptr || wcscmp(current->name, left.Data()) != 0) {
        int i = FindEntry(panel, left.Data());
        int visible = std::max(1, panel.visibleCells);
        if (i < 0) {
            panel.topIndex = panel.cursorRow = 0;
        } else if (i < visible) {
            panel.topIndex = 0;
            panel.cursorRow = i;
        } else {
            panel.topIndex = i - visible + 1;
            panel.cursorRow = visible - 1;
        }
    }
    ClampCursor(panel);
}

void ChangePanelDir(TPanel panels[2], int index, const wchar_t* name, bool keepSelection, int top, int row) {
    TPanel& p = panels[index];
    p.lastError = 0;
    // An empty name with an unchanged path is a plain re-read and leaves the history and the
    // previous directory alone. The comparison uses recordedPath because SetPanelPath may already
    // have replaced path.
    if (name[0] != 0 || wcscmp(p.path, p.recordedPath) != 0) {
        RememberDirectory(p.recordedPath);
        SetPanelPathText(p.previousPath, p.recordedPath);
        p.previousTop = p.recordedTop;
        p.previousRow = p.recordedRow;
    }
    if (wcscmp(name, L"..") == 0) {
        GoToParentDir(p);
    } else {
        if (!keepSelection) p.selectedCount = 0;
        if (name[0] != 0) {
            Westring target = Westring(p.path).WithTrailingSlash() + name;
            // A path that does not fit the panel's buffer is refused, and the user told why: the
            // panel stays where it is.
            if (target.Length() < kPanelPathSize) {
                // Must be stored before path and cursor are overwritten; it is keyed by the
                // directory being left.
                entry* current = p.Current();
                p.positions.Store(Westring(p.path), p.topIndex, Westring(current ? current->name : L""));
                SetPanelPathText(p.path, target.Data());
                p.topIndex = p.cursorRow = 0;
            } else {
                ShowPanelError(ErrorText(ENAMETOOLONG), target.Data());
            }
        }
        ReadPanel(p);
    }
    // A negative top keeps the position that the steps above produced.
    if (top >= 0) {
        p.topIndex = top;
        p.cursorRow = row;
        ClampCursor(p);
    }
    p.quickSearch[0] = 0;
    TPanel& other = panels[1 - index];
    // A tree view in the other panel follows this panel's directory, using this panel's tree.
    if (other.InTreeView() && p.tree != nullptr) {
        if (TREENODE* node = FindTreeNode(*p.tree, p.path, false)) {
            ShowTreeNodeInPanel(other, p, node, PanelHeight);
            RedrawPanel(other);
        }
    }
    SetPanelPathText(p.recordedPath, p.path);
    SetCurrentDir(GetPanelDir(p).Data());
}

bool SetPanelPath(TPanel& panel, const Westring& requested) {
    Westring target = requested;
    if (CanonicalisePath(target, GetPanelDir(panel).Data()) != 0) return false;
    if (target.Length() >= kPanelPathSize) {
        ShowPanelError(ErrorText(ENAMETOOLONG), target.Data());
        return false;
    }

    // The longest leading part of the target, at a component boundary, that the present path shares.
    Westring common = target;
    // Drops one trailing component per turn: for target "/a/b/c" and present path "/a/b/x" it
    // stops at "/a/b". With nothing shared it ends empty, which becomes the root below.
    while (common.Length() > 0 && !IsPrefixAtBoundary(common, panel.path)) {
        int slash = common.FindLast(L'/');
        common = slash <= 0 ? Westring() : common.Left(slash);
    }

    // Closes levels from the innermost outwards until one contains the shared part and its archive
    // file still exists. Levels kept here need not be opened again by the walk below.
    while (panel.archive != nullptr && panelHooks.archiveDisplayPath && panelHooks.closeArchiveLevel) {
        Westring display = panelHooks.archiveDisplayPath(panel.archive);
        bool exists =
            !panelHooks.archiveFilePath || PathExists(panelHooks.archiveFilePath(panel.archive).Data());
        if (IsPrefixAtBoundary(display, common.Data()) && exists) break;
        panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    }
    if (common.Length() == 0) common = Westring(L"/");
    if (wcscmp(target.Data(), L"/") == 0) common = target;

    while (wcscmp(common.Data(), target.Data()) != 0) {
        // The root already ends in a slash, so nothing is skipped after it. From "/a" towards
        // "/a/b/c", start is 3, the component is "b" and next is "/a/b".
        int start = common.Length() + (IsRootPath(common.Data()) ? 0 : 1);
        Westring rest = target.Mid(start, 0);
        int slash = rest.Find(L'/');
        Westring component = slash < 0 ? rest : rest.Left(slash);
        Westring next = common.WithTrailingSlash() + component;
        if (panel.archive != nullptr) {
            Westring display = panelHooks.archiveDisplayPath(panel.archive);
            // The level wants a path without its own display path and without the leading slash.
            Westring inner = next.Mid(display.Length() + 1, 0);
            entry* probe = nullptr;
            int code =
                panelHooks.archiveFindFirst ? panelHooks.archiveFindFirst(panel.archive, inner, &probe) : -1;
            if (probe != nullptr) FreeEntry(probe);
            // Both codes accepted here mean that the directory exists, the second one covering a
            // directory with no entries.
            if (code != 0 && code != FIND_NO_MORE_FILES && panelHooks.openArchiveLevel) {
                // Not a directory of the archive: a member that is itself an archive opens as a level.
                if (Archive* nested = panelHooks.openArchiveLevel(inner, panel.archive))
                    panel.archive = nested;
            }
        } else {
            struct stat st;
            // stat follows symbolic links, so a link to a directory is walked as a directory.
            // Anything else on disk has to open as an outermost archive level or the move is
            // refused.
            if (stat(next.ToUtf8().Data(), &st) != 0) return false;
            if (!S_ISDIR(st.st_mode)) {
                Archive* level =
                    panelHooks.openArchiveLevel ? panelHooks.openArchiveLevel(next, nullptr) : nullptr;
                if (level == nullptr) return false;
                panel.archive = level;
            }
        }
        common = next;
    }
    // Written only after the whole walk, so a refused target leaves the path text as it was.
    SetPanelPathText(panel.path, target.Data());
    return true;
}

bool GoToPanelPath(TPanel panels[2], int index, const wchar_t* path, int top, int row) {
    if (!SetPanelPath(panels[index], Westring(path))) return false;
    // The empty name stops ChangePanelDir from appending anything to the path just set.
    ChangePanelDir(panels, index, L"", false, top, row);
    return true;
}

void SetPanelDisplayMode(TPanel& panel, int mode, int index) {
    if (panel.displayMode == mode && panel.info == 0) return;
    if (!panel.shown) ShowPanel(panel, index);
    // Taken before the mode is overwritten; the panel is read again only when it enters or leaves
    // the tree view, while other mode changes just redraw.
    const bool treeBefore = panel.displayMode == kModeTree;
    panel.displayMode = mode;
    panel.info = 0;
    const bool treeAfter = mode == kModeTree;
    if (treeBefore != treeAfter) ReadPanel(panel);
    if (treeAfter && !treeBefore && Panels != nullptr) {
        const TPanel& other = Panels[1 - index];
        if (other.tree != nullptr)
            if (TREENODE* node = FindTreeNode(*other.tree, other.path, false))
                ShowTreeNodeInPanel(panel, other, node, PanelHeight);
    }
    RedrawPanel(panel);
    SetActivePanel(Panels, index);
}

int RunCommandOnPanelFiles(const wchar_t* command, int index, const wchar_t* shownText, int macroMode) {
    TPanel& p = Panels[index];
    if (panelHooks.deleteTempListFiles) panelHooks.deleteTempListFiles();
    SetCurrentDir(GetPanelDir(p).Data());
    if (!panelHooks.expandCommandMacros || !panelHooks.executeCommand) return -1;
    // The checking pass asks the prompts; what it answers (the line with the typed texts in it) is
    // what the later expansions work on, so that each prompt is asked once.
    Westring checked(command);
    if (macroMode == 0) {
        int answer = panelHooks.expandCommandMacros(checked, nullptr, index, 2);
        if (answer < 0) return answer;
        // With a selection, answer 1 means one run per selected file and any other positive answer
        // is returned without running. Answer 0, or no selection to act on, falls through to the
        // single run below.
        if (answer != 0 && ActsOnSelection(p)) {
            if (answer != 1) return answer;
            int result = 0;
            bool first = true;
            for (int i = 0; i < p.count && result == 0; ++i) {
                if (!p.entries[i]->selected) continue;
                // Expansion works in place, so each file starts from a fresh copy of the checked
                // line. The loop ends at the first nonzero result, and shownText goes with the
                // first run only.
                Westring expanded(checked);
                int code = panelHooks.expandCommandMacros(expanded, CommandTargetName(p, i).Data(), index, 1);
                if (code < 0) return code;
                result = panelHooks.executeCommand(expanded, index, first ? shownText : nullptr, 0);
                first = false;
            }
            return result;
        }
    }
    Westring expanded(checked);
    // A panel out of sight gives no name: a line that names one is refused by the expansion.
    const Westring current = PanelShowsEntries(p) ? CommandTargetName(p, p.CurrentIndex()) : Westring();
    int code = panelHooks.expandCommandMacros(expanded, current.Data(), index, static_cast<char>(macroMode));
    if (code < 0) return code;
    return panelHooks.executeCommand(expanded, index, shownText, 0);
}

void AutoScrollPanel(TPanel& panel, int direction, signed char how) {
    const int index = PanelIndex(panel);
    MouseEvent mouse;
    for (;;) {
        const int before = panel.CurrentIndex();
        const int topBefore = panel.topIndex;
        if (index >= 0) DrawPanelCursor(Panels, index, false);
        MovePanelCursor(panel, direction <= 0 ? -1 : 1);
        if (how != 0) SelectEntry(panel, panel.CurrentIndex(), how);
        if (index >= 0) DrawPanelCursor(Panels, index, true);
        // An unmoved cursor means the end of the list was reached.
        if (panel.CurrentIndex() == before) break;
        // The delay applies only when the listing itself scrolled, not when the cursor moved
        // within the visible part.
        if (ScrollDelay != 0 && panel.topIndex != topBefore) SleepMs(ScrollDelay);
        if (!EventsPending()) continue;
        if (ReadKey(&mouse, 0) != KEYCODE_MOUSE) continue;
        // A zero how belongs to a left-button drag, any other value to a right-button drag that
        // marks entries along the way.
        const int release = how == 0 ? MouseEvent::LeftRelease : MouseEvent::RightRelease;
        if (mouse.kind == release) break;
        // Scrolling goes on while the mouse stays on row 0 for upwards, or on the three rows below
        // PanelHeight for downwards: rows 21 to 23 when it is 20.
        const bool inZone =
            direction <= 0 ? mouse.row == 0 : mouse.row > PanelHeight && mouse.row <= PanelHeight + 3;
        if (!inZone) break;
    }
}
