/*
 * Keeps the two panel records and their windows in step: it creates, hides, swaps and re-creates
 * them, and tracks which panel was last made active. Whether a panel should be visible is the
 * record's shown flag, while the window may be missing or hidden, and the two pending marks say
 * what such a window lacks. ShowPanel is the central step: it replaces the window, reads the
 * directory if a read is pending and then redraws, and start-up, screen changes and swapping end
 * there for shown panels. The toggling code changes flags and hides windows, and SetPanelsVisible
 * brings the windows back in line with the flags.
 */
#include "panels/panel.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>

#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

TPanel* Panels = nullptr;
int ActivePanel = 0;
PanelHooks panelHooks;

namespace {

constexpr int kInitialCapacity = 4096;

// The panel last made active by SetActivePanel, -1 for none.
int lastActivated = -1;

void RemoveClockWindow() {
    if (panelHooks.removeClock) panelHooks.removeClock();
}

// Leaves the pointer null, which ShowPanel and SetPanelsVisible take as "no window yet". Deleting
// a null window does nothing, so a panel that never had one may be passed.
void DeleteWindow(TPanel& panel) {
    delete panel.window;
    panel.window = nullptr;
}

bool WindowHidden(const TPanel& panel) {
    return panel.window != nullptr && panel.window->IsHidden();
}

// Drops the windows of the shown panels, sets the given pending mark on the hidden ones, changes the
// screen and shows the shown panels again in new windows.
template <class ChangeScreen>
void RebuildPanelWindows(bool TPanel::*hiddenPanelMark, ChangeScreen changeScreen) {
    // Windows of shown panels must be gone before the screen changes, because their coordinates
    // come from the old size. A hidden panel keeps its window, and its mark makes SetPanelsVisible
    // replace that window once the panel is shown again.
    RemoveClockWindow();
    for (int i = 0; i < 2; ++i) {
        TPanel& panel = Panels[i];
        if (panel.shown)
            DeleteWindow(panel);
        else
            panel.*hiddenPanelMark = true;
    }
    changeScreen();
    for (int i = 0; i < 2; ++i)
        if (Panels[i].shown) ShowPanel(Panels[i], i);
}

// Calls field(first.x, second.x) for every field of the panel record (with the buffer size for the
// fixed text buffers), so that copying and swapping two records go through one list of fields.
template <class Second, class Field>
void ForEachPanelField(TPanel& first, Second& second, Field field) {
    // A new field of TPanel has to be added here too. Otherwise a swap would leave it on its old
    // side and a copy would keep the target's former value.
    field(first.path, second.path, kPanelPathSize);
    field(first.recordedPath, second.recordedPath, kPanelPathSize);
    field(first.recordedTop, second.recordedTop);
    field(first.recordedRow, second.recordedRow);
    field(first.previousPath, second.previousPath, kPanelPathSize);
    field(first.previousTop, second.previousTop);
    field(first.previousRow, second.previousRow);
    field(first.cursorRow, second.cursorRow);
    field(first.topIndex, second.topIndex);
    field(first.shown, second.shown);
    field(first.rereadPending, second.rereadPending);
    field(first.redrawPending, second.redrawPending);
    field(first.keepHidden, second.keepHidden);
    field(first.window, second.window);
    field(first.positions, second.positions);
    field(first.entries, second.entries);
    field(first.capacity, second.capacity);
    field(first.count, second.count);
    field(first.selectedCount, second.selectedCount);
    field(first.selectedBytes, second.selectedBytes);
    field(first.quickSearch, second.quickSearch, kPanelPathSize);
    field(first.sortOrder, second.sortOrder);
    field(first.info, second.info);
    field(first.displayMode, second.displayMode);
    field(first.filter, second.filter);
    field(first.visibleCells, second.visibleCells);
    field(first.fsType, second.fsType, 30);
    field(first.volumeSerial, second.volumeSerial);
    field(first.volumeLabel, second.volumeLabel, 80);
    field(first.mountPoint, second.mountPoint);
    field(first.lastError, second.lastError);
    field(first.tree, second.tree);
    field(first.treeRescanPending, second.treeRescanPending);
    field(first.archive, second.archive);
    field(first.nameShift, second.nameShift);
    field(first.nameShiftIndex, second.nameShiftIndex);
    field(first.infoTextRow, second.infoTextRow);
    field(first.subdirectories, second.subdirectories);
    field(first.linkTargets, second.linkTargets);
    field(first.listedPath, second.listedPath);
}

// The copy is shallow: window, entry array, tree and archive are shared with the source.
struct CopyField {
    template <typename T>
    void operator()(T& to, const T& from) const {
        to = from;
    }
    // Buffers are copied at full size, not just to the terminator, so the size given in the field
    // list must be the declared one.
    void operator()(wchar_t* to, const wchar_t* from, int size) const { wmemcpy(to, from, size); }
    void operator()(CPosStack& to, const CPosStack& from) const { to.CopyFrom(from); }
    void operator()(FnStringCollection& to, const FnStringCollection& from) const {
        CopyStringCollection(to, from);
    }
    void operator()(CLinkTargetCache& to, const CLinkTargetCache& from) const { to.CopyFrom(from); }
};

struct SwapField {
    template <typename T>
    void operator()(T& a, T& b) const {
        std::swap(a, b);
    }
    void operator()(wchar_t* a, wchar_t* b, int size) const { std::swap_ranges(a, a + size, b); }
    void operator()(CPosStack& a, CPosStack& b) const { SwapByCopies(a, b); }
    void operator()(FnStringCollection& a, FnStringCollection& b) const { SwapByCopies(a, b); }
    void operator()(CLinkTargetCache& a, CLinkTargetCache& b) const { SwapByCopies(a, b); }

    // The owned lists cannot be assigned, so they are exchanged through a third list and CopyField.
    template <class List>
    static void SwapByCopies(List& a, List& b) {
        // Needs three full copies of the list, so that neither list ends up sharing items with the
        // other.
        List saved;
        CopyField()(saved, a);
        CopyField()(a, b);
        CopyField()(b, saved);
    }
};

}  // namespace

TPanel::TPanel()
    : recordedTop(0),
      recordedRow(0),
      previousTop(0),
      previousRow(0),
      cursorRow(0),
      topIndex(0),
      shown(false),
      rereadPending(false),
      redrawPending(false),
      keepHidden(false),
      window(nullptr),
      entries(new entry*[kInitialCapacity]),
      capacity(kInitialCapacity),
      count(0),
      selectedCount(0),
      selectedBytes(0),
      sortOrder(kSortName),
      info(0),
      displayMode(kModeFull),
      visibleCells(0),
      volumeSerial(0),
      lastError(0),
      tree(nullptr),
      treeRescanPending(false),
      archive(nullptr),
      nameShift(0),
      nameShiftIndex(-1),
      infoTextRow(0) {
    path[0] = 0;
    recordedPath[0] = 0;
    previousPath[0] = 0;
    quickSearch[0] = 0;
    fsType[0] = 0;
    volumeLabel[0] = 0;
    SetOwnedTree(tree, nullptr);
}

// The index is checked on every call because cursorRow and topIndex can outlive a shorter listing:
// with topIndex 20, cursorRow 3 and count 22 the index is 23, and the result is null.
entry* TPanel::Current() const {
    int i = topIndex + cursorRow;
    if (count <= 0 || i < 0 || i >= count) return nullptr;
    return entries[i];
}

EntryStore::~EntryStore() {
    // Has to happen in this destructor: once the base destructor runs, virtual calls no longer
    // reach this class's DeleteItem.
    FreeAll();
}

void EntryStore::DeleteItem(entry* item) {
    FreeEntry(item);
}

void CopyStringCollection(FnStringCollection& to, const FnStringCollection& from) {
    // Without this test, copying a list onto itself would empty it before the loop reads it.
    if (&to == &from) return;
    to.FreeAll();
    for (int i = 0; i < from.Count(); ++i) to.Add(*from.At(i));
}

bool SetPanelText(wchar_t* buffer, int size, const wchar_t* text) {
    size_t n = wcslen(text);
    // The terminator needs a place too, so a buffer of 512 takes at most 511 characters.
    if (n >= static_cast<size_t>(size)) return false;
    // The move allows text to overlap the buffer, for instance when it points into the same path.
    wmemmove(buffer, text, n + 1);
    return true;
}

void FreePanelEntries(TPanel& panel) {
    for (int i = 0; i < panel.count; ++i) FreeEntry(panel.entries[i]);
    // The freed pointers stay in the array, and a count of 0 keeps them from being used again. The
    // totals are reset with it, since they describe the freed entries.
    panel.count = 0;
    panel.selectedCount = 0;
    panel.selectedBytes = 0;
}

// Goes by address, so a record outside Panels gives -1, as does a call before Panels is set.
// RedrawPanel checks for this before drawing the info view.
int PanelIndex(const TPanel& panel) {
    if (Panels == nullptr) return -1;
    if (&panel == &Panels[0]) return 0;
    if (&panel == &Panels[1]) return 1;
    return -1;
}

// Afterwards both records point to the same window, entry array, tree and archive, so only one of
// them may go on to free these.
void CopyPanel(TPanel& to, const TPanel& from) {
    if (&to == &from) return;
    ForEachPanelField(to, from, CopyField());
}

void InitPanel(TPanel& panel, int index) {
    SetPanelPathText(panel.recordedPath, panel.path);
    panel.sortOrder = index == 0 ? LeftSort : RightSort;
    panel.displayMode = index == 0 ? LeftStyle : RightStyle;
    panel.info = index == 0 ? LeftType : RightType;
    panel.filter = index == 0 ? LeftFilter : RightFilter;
    panel.shown = index == 0 ? LeftShowing : RightShowing;
    panel.nameShiftIndex = -1;
    panel.visibleCells = PanelHeight * (panel.displayMode == kModeBrief ? 3 : 1);
    // A Tree-mode or INFO panel still lists its directory once, for the other panel's sake.
    const int info = panel.info;
    const int mode = panel.displayMode;
    // ReadPanel must see a plain listing panel here. The real values come back before ShowPanel,
    // which draws by them.
    panel.info = 0;
    panel.displayMode = kModeFull;
    ReadPanel(panel);
    panel.info = info;
    panel.displayMode = mode;
    // A Tree panel keeps shown set but gets no window here; SetPanelsVisible(true) then creates
    // it, because the window is null.
    if (panel.shown && !(mode == kModeTree && info == 0)) ShowPanel(panel, index);
}

void ShowPanel(TPanel& panel, int index) {
    ComputeColumnLayout();
    panel.shown = true;
    panel.keepHidden = false;
    if (index == 1) RemoveClockWindow();
    DeleteWindow(panel);
    const int half = ScreenColumns / 2;
    const int colour = ScreenColours[kColourPanel];
    // With 80 columns the left window covers columns 0 to 39 and the right one 40 to 79. Its
    // PanelHeight + 4 rows are the entry rows plus the top frame, the separator, the status line
    // and the bottom frame.
    panel.window = new Win(index * half, 0, index * half + half - 1, PanelHeight + 3, colour, colour, true);
    DrawPanelHeader(panel.path, false, index == 1 && Clock, panel);
    // The read comes before the redraw so that the new window shows the fresh entries.
    if (panel.rereadPending) ReadPanel(panel);
    RedrawPanel(panel);
}

void HidePanel(TPanel& panel) {
    if (!panel.shown) return;
    if (PanelIndex(panel) == 1) RemoveClockWindow();
    if (panel.window != nullptr) panel.window->SetHidden(true);
    panel.shown = false;
}

// Hides or brings back the windows without touching the shown flags, so turning the panels off and
// on again restores the same ones.
void SetPanelsVisible(bool on) {
    if (Panels == nullptr) return;
    for (int i = 0; i < 2; ++i) {
        TPanel& panel = Panels[i];
        if (!panel.shown) continue;
        if (!on) {
            if (panel.window != nullptr && !panel.window->IsHidden()) {
                if (i == 1) RemoveClockWindow();
                panel.window->SetHidden(true);
            }
            continue;
        }
        // A hidden window with something pending is replaced, not uncovered, because the screen
        // may have changed size since it was made.
        if (panel.window == nullptr ||
            (WindowHidden(panel) && (panel.rereadPending || panel.redrawPending))) {
            ShowPanel(panel, i);
            continue;
        }
        if (panel.window->IsHidden()) {
            if (i == 1) RemoveClockWindow();
            panel.window->SetHidden(false);
        }
        if (panel.rereadPending) ReadPanel(panel);
        if (panel.redrawPending) RedrawPanel(panel);
    }
}

// Hides what is shown, or brings back what the last call hid; keepHidden marks the side that was
// already hidden. With only the left panel shown, one call hides it and marks the right, and the
// next sets only the left to shown. Showing sets flags only, so SetPanelsVisible(true) must follow
// to produce the windows.
void TogglePanels(TPanel panels[2]) {
    TPanel& left = panels[0];
    TPanel& right = panels[1];
    if (left.shown || right.shown) {
        if (left.shown) {
            HidePanel(left);
            left.keepHidden = false;
            if (right.shown) {
                HidePanel(right);
                right.keepHidden = false;
            } else {
                right.keepHidden = true;
            }
        } else {
            left.keepHidden = true;
            HidePanel(right);
            right.keepHidden = false;
        }
        if (Console) Console->SetSelectableArea(0, 0, ScreenColumns, ScreenRows - 2);
        return;
    }
    // With both sides marked nothing would come back, so both marks are dropped, and the test for
    // the right side below then shows that panel as well.
    if (left.keepHidden && right.keepHidden) {
        left.keepHidden = right.keepHidden = false;
        left.shown = true;
    } else if (!left.keepHidden) {
        left.shown = true;
    }
    if (!right.keepHidden) right.shown = true;
    if (Console) Console->SetSelectableArea(0, 0, 0, 0);
}

void RecreatePanelWindows() {
    RebuildPanelWindows(&TPanel::redrawPending, [] { ResizeConsole(ScreenRows, ScreenColumns); });
}

// Marks hidden panels for a new read, where RecreatePanelWindows asks only for a redraw.
void ToggleFullScreen() {
    RebuildPanelWindows(&TPanel::rereadPending, [] {
        FullScreen = !FullScreen;
        SetScreenGeometry(ScreenColumns, ScreenRows);
    });
}

int NextScreenLines(int rows, int lines) {
    if (rows == 25) return lines >= 26 && lines <= 50 ? lines : 50;
    if (rows == 50) return lines > 50 ? lines : 25;
    return rows < 50 ? 50 : 25;
}

void ToggleScreenLines() {
    // Must be set first, since RecreatePanelWindows resizes the console to ScreenRows.
    ScreenRows = NextScreenLines(ScreenRows, Lines);
    RecreatePanelWindows();
}

void SwapPanels(TPanel panels[2]) {
    TPanel& a = panels[0];
    TPanel& b = panels[1];
    RemoveClockWindow();
    // Windows belong to a side: shown ones are re-created below, hidden ones are dropped so that
    // they come back on their new side the next time the panel is shown.
    for (TPanel* p : {&a, &b}) {
        // Set before the exchange, so the mark travels with the record to its new side.
        if (p->window != nullptr && !p->shown) p->redrawPending = true;
        DeleteWindow(*p);
    }
    ForEachPanelField(a, b, SwapField());
    for (int i = 0; i < 2; ++i)
        if (panels[i].shown) ShowPanel(panels[i], i);
}

void ResetActivePanelMemory() {
    lastActivated = -1;
}

void SetActivePanel(TPanel panels[2], int index) {
    // A repeated call for the same side does nothing, not even after its path changed, unless
    // ResetActivePanelMemory was called in between.
    if (index == lastActivated) return;
    lastActivated = index;
    TPanel& active = panels[index];
    TPanel& other = panels[1 - index];
    DrawPanelHeader(active.path, true, index == 1 && Clock, active);
    DrawPanelHeader(other.path, false, index == 0 && Clock, other);
    Westring title(active.path);
    ShortenPath(title, 50);
    if (panelHooks.setWindowTitle) panelHooks.setWindowTitle(title.Data());
    // An INFO or Tree panel stands for no listed directory, so the other panel's directory becomes
    // the current one. StartupSide still follows the active side.
    const TPanel& meant = (active.info == 1 || active.InTreeView()) ? other : active;
    if (meant.lastError == 0 && meant.info == 0) {
        SetCurrentDir(GetPanelDir(meant).Data());
        StartupSide = index == 0 ? 'L' : 'R';
    }
}

// The hook goes first; without it, a missing or headless console means the message is dropped, so
// nothing waits for an answer there.
void ShowPanelError(const Westring& text, const wchar_t* second) {
    if (panelHooks.errorBox)
        panelHooks.errorBox(text, second);
    else if (Console != nullptr && !Console->IsHeadless())
        ShowMessageBox(text, second, 0);
}
