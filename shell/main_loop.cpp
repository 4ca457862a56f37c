/*
 * Runs the interactive loop: each pass collects ended child processes, brings the screen up to
 * date, waits for a key or mouse event and dispatches it. DispatchMainKey first turns mouse events
 * and menu choices into key codes, then offers the key to one group of rules after another until
 * one takes it. Handlers change the panels, ActivePanel and MainLoopState, and leave redrawLevel
 * and cursorRedraw for RefreshMainScreen to act on at the start of the next pass. Level 1 repaints
 * the command line; level 2 also repaints the key bar and the window title. The loop goes on until
 * a handler sets quit.
 */
#include "shell/main_loop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cwchar>

#include "archives/archive_ops.h"
#include "archives/archive_panel.h"
#include "console/console.h"
#include "console/key_table.h"
#include "console/message_box.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/shell_quote.h"
#include "foundation/string_collections.h"
#include "panels/associations.h"
#include "panels/command_targets.h"
#include "panels/file_info.h"
#include "panels/file_ops/attributes.h"
#include "panels/file_ops/case_date.h"
#include "panels/file_ops/compare.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/links.h"
#include "panels/filter.h"
#include "panels/find/file_find.h"
#include "panels/info_view.h"
#include "panels/mount_points.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/panel_sort.h"
#include "panels/quick_search.h"
#include "panels/selection.h"
#include "panels/tree.h"
#include "shell/clock.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/file_name_prompt.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/key_bar.h"
#include "shell/menu_bar.h"
#include "shell/program_files.h"
#include "shell/program_frame.h"
#include "shell/run_command_line.h"
#include "shell/settings_dialogs.h"
#include "shell/settings_file.h"
#include "shell/user_menu.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_viewer.h"

namespace {

// How long the wait for a key lasts while detached children may end meanwhile.
constexpr int kReapIntervalMs = 250;

// The panel is looked up at each call. A reference taken from here keeps naming the same panel
// after ActivePanel changes, while a new call names the other one.
TPanel& Active() {
    return Panels[ActivePanel];
}
TPanel& Other() {
    return Panels[1 - ActivePanel];
}

// Panels shown and the active one not in the INFO view.
bool FilesPanel() {
    return Active().shown && Active().info == 0;
}
bool InArchive() {
    return Active().archive != nullptr;
}

// Without a current entry the result is the panel's directory with its trailing slash, so callers
// that need a real entry check for one first.
Westring EntryPath(const TPanel& panel) {
    if (panel.InTreeView()) return GetTreeEntryPath(panel, panel.CurrentIndex());
    const entry* current = panel.Current();
    Westring path = GetPanelDir(panel).WithTrailingSlash();
    if (current) path += Westring(current->name);
    return path;
}

void ClearQuickSearch(TPanel& panel) {
    panel.quickSearch[0] = 0;
}

// Moving the cursor by hand ends a quick search, so the next character searched for starts a new
// one instead of extending the old text.
void MoveCursor(TPanel& panel, int delta) {
    ClearQuickSearch(panel);
    MovePanelCursor(panel, delta);
}

// The count is checked before the clamp because std::clamp needs its lower bound not to exceed the
// upper, and an empty panel would give 0 and -1.
void MoveToIndex(TPanel& panel, int index) {
    if (panel.count <= 0) return;
    index = std::clamp(index, 0, panel.count - 1);
    MoveCursor(panel, index - panel.CurrentIndex());
}

// With 20 visible cells and topIndex 50, the listing moves to 30 and the cursor goes to the page's
// last row, 19. With topIndex 12 there is no full page above: the listing moves to 0 and the
// cursor stays on its entry if that is among the first 20, else it goes to row 19.
void PageUp(TPanel& panel) {
    const int page = std::max(1, panel.visibleCells);
    ClearQuickSearch(panel);
    // No redraw of the listing is needed here, since only the cursor moves; the dispatcher has
    // already asked for the cursor bar to be drawn again.
    if (panel.topIndex == 0) {
        panel.cursorRow = 0;
        return;
    }
    if (panel.topIndex >= page) {
        panel.topIndex -= page;
        panel.cursorRow = std::min(page - 1, std::max(0, panel.count - 1 - panel.topIndex));
    } else {
        const int current = panel.CurrentIndex();
        panel.topIndex = 0;
        panel.cursorRow = std::min(current, page - 1);
    }
    RedrawPanel(panel);
}

// With 20 visible cells and 100 entries, topIndex 30 moves to 50 with the cursor on row 0. From 65
// a full step would leave a partly empty page, so topIndex becomes 80: a cursor on entry 84 stays
// there as row 4, and one on entry 70 goes to row 0. Once the last page shows, the cursor goes to
// the last entry.
void PageDown(TPanel& panel) {
    const int page = std::max(1, panel.visibleCells);
    const int count = panel.count;
    ClearQuickSearch(panel);
    if (count <= 0) return;
    if (panel.topIndex + page >= count) {
        panel.cursorRow = count - 1 - panel.topIndex;
        return;
    }
    if (panel.topIndex + 2 * page <= count) {
        panel.topIndex += page;
        panel.cursorRow = 0;
    } else {
        const int current = panel.CurrentIndex();
        panel.topIndex = count - page;
        panel.cursorRow = current < panel.topIndex ? 0 : current - panel.topIndex;
    }
    RedrawPanel(panel);
}

// Reads a shown panel again and has it redrawn; in Tree mode the tree is marked for rescanning.
void RereadPanel(TPanel& panel) {
    // A hidden panel is only marked, so the reading is put off.
    if (!panel.shown) {
        panel.rereadPending = true;
        return;
    }
    if (panel.InTreeView()) {
        panel.treeRescanPending = true;
        panel.rereadPending = true;
        return;
    }
    ChangePanelDir(Panels, PanelIndex(panel), L"", true, -1, 0);
}

void ToggleHidden(MainLoopState& state) {
    Hidden = !Hidden;
    for (int i = 0; i < 2; i++)
        if (Panels[i].shown) ReadPanel(Panels[i]);
    // Set after both reads, so that the process ends up in the active panel's directory whichever
    // panel was read last.
    SetCurrentDir(GetPanelDir(Active()).Data());
    state.cursorRedraw = true;
}

void HideOrShowPanel(int index) {
    TPanel& panel = Panels[index];
    if (panel.shown) {
        HidePanel(panel);
        panel.keepHidden = true;
        // Hiding the active panel hands activity to the other one if that is shown. With both
        // hidden ActivePanel stays, and keys such as the arrows then serve the command line.
        if (!Active().shown && Other().shown) ActivePanel = 1 - ActivePanel;
    } else {
        panel.shown = true;
        ShowPanel(panel, index);
    }
}

// A target that is a directory is opened itself. For a file such as /etc/hosts the panel goes to
// /etc and the cursor to "hosts"; for /hosts the slash is at 0, so the directory is "/" and not an
// empty string. The panel must be the active one, because the move is made in ActivePanel while
// the cursor is set in the panel passed in.
void GoToLinkTarget(TPanel& panel) {
    if (!PanelShowsEntries(panel)) return;
    const entry* current = panel.Current();
    if (!current || !(current->flags & ENTRY_LINK)) return;
    Westring target = panel.linkTargets.GetTarget(EntryPath(panel));
    if (target.Length() == 0) return;
    if (CanonicalisePath(target, GetPanelDir(panel).Data()) != 0) return;
    if (IsDirectoryPath(target.Data())) {
        GoToPanelPath(Panels, ActivePanel, target.Data(), 0, 0);
        return;
    }
    const int slash = target.FindLast(L'/');
    if (slash < 0) return;
    const Westring directory = slash == 0 ? Westring(L"/") : target.Left(slash);
    const Westring name = target.Mid(slash + 1, target.Length() - slash - 1);
    // The cursor is set only after the directory change succeeded; otherwise the name would be
    // looked for in the old listing.
    if (GoToPanelPath(Panels, ActivePanel, directory.Data(), 0, 0)) SetCursorToName(panel, name.Data());
}

void GoBackToPreviousPath(TPanel& panel) {
    if (panel.previousPath[0] == 0) return;
    // Path, top and row are copied first, so that the values stay fixed while GoToPanelPath
    // changes the panel they come from.
    const Westring previous(panel.previousPath);
    const int top = panel.previousTop;
    const int row = panel.previousRow;
    const int newest = DirectoryHistory.Count() - 1;
    if (newest >= 0 && wcscmp(DirectoryHistory.At(newest)->Data(), previous.Data()) == 0) {
        DirectoryHistory.Go(newest);
        DirectoryHistory.FreeCurrent();
    }
    GoToPanelPath(Panels, ActivePanel, previous.Data(), top, row);
}

// Moves to the previous (-1) or next (+1) selected entry.
void MoveToSelected(TPanel& panel, int direction) {
    // The search starts one step beyond the cursor and does not wrap round: with nothing selected
    // in that direction the cursor stays where it is.
    for (int i = panel.CurrentIndex() + direction; i >= 0 && i < panel.count; i += direction) {
        if (panel.entries[i]->selected) {
            MoveToIndex(panel, i);
            return;
        }
    }
}

// The low four bits are the slot, and bit 0x20000 chooses storing over recalling: 0x40003 goes to
// the path in slot 3, 0x60003 stores one there. In Tree mode a recall changes the opposite panel,
// so the tree stays in place, while storing takes the path of the node under the cursor.
void UseStoredPath(int code) {
    const int slot = code & 15;
    if (slot >= STORED_PATH_COUNT) return;
    const int target = Active().InTreeView() ? 1 - ActivePanel : ActivePanel;
    if (code & 0x20000) {
        StoredPaths[slot] = Active().InTreeView() ? GetTreeEntryPath(Active(), Active().CurrentIndex())
                                                  : Westring(Panels[target].path);
        return;
    }
    if (StoredPaths[slot].Length() == 0) return;
    // The expansion works on a copy, so the slot keeps its text with the home sign and variables,
    // and they are resolved afresh at each use.
    Westring path = StoredPaths[slot];
    ExpandHomeAndVariables(path);
    TPanel& panel = Panels[target];
    if (!SetPanelPath(panel, path)) return;
    panel.info = 0;
    ChangePanelDir(Panels, target, L"", false, 0, 0);
}

void SetSortOrder(int side, int order) {
    TPanel& panel = Panels[side];
    SetPanelSortOrder(panel, order);
    panel.redrawPending = true;
}

// The key decides both the action and where the command comes from. Two codes view, the others
// edit; the codes for the second viewer or editor take Viewer2 or Editor2 directly, and the rest
// ask the associations by file name before falling back to Viewer or Editor. On a directory,
// viewing counts its size and editing does nothing.
void ViewOrEdit(MainLoopState& state, KeyCode key) {
    TPanel& panel = Active();
    const bool view = key == 0x1003D || key == 0x1006A;
    // Tested before FilesPanel, which refuses the INFO view. That view belongs to the opposite
    // panel's directory, so the dirinfo file edited is the one there.
    if (!view && panel.info == 1) {
        EditFile((GetPanelDir(Other()).WithTrailingSlash() + L"dirinfo").Data(), -1, 0);
        RedrawPanel(panel);
        return;
    }
    if (!FilesPanel()) return;
    const entry* current = panel.Current();
    if (!current) return;
    const bool directory = (current->flags & ENTRY_DIRECTORY) != 0;
    if (view && directory) {
        CountDirectorySizes(panel, false);
        return;
    }
    if (!view && directory) return;
    Westring command;
    if (key == 0x1006A)
        command = Viewer2;
    else if (key == 0x1006B || key == 0x30061)
        command = Editor2;
    else if (!(view ? ViewerAssociations : EditorAssociations).FindByName(Westring(current->name), command))
        command = view ? Viewer : Editor;
    SetWindowTitle(current->name);
    // An empty command, whichever source it came from, stands for the built-in viewer or editor.
    if (command.Length() == 0) {
        if (view) {
            ViewPanelFiles(panel);
        } else {
            // A member of an archive is edited in its extracted copy, packed back when it changed.
            const Westring file =
                panel.archive ? ExtractArchiveMember(panel, current->name) : EntryPath(panel);
            if (file.Length() > 0) EditFile(file.Data(), -1, 0);
            RereadPanels();
        }
    } else {
        RunCommandOnPanelFiles(command.Data(), ActivePanel, L"", 1);
    }
    // The window title now holds the file's name; level 2 has the next refresh put the panel's
    // path back.
    state.redrawLevel = 2;
}

void AskAndViewOrEdit(MainLoopState& state, bool view) {
    // The field starts with the name of the entry the user sees under the cursor (none while the
    // panel shows no files).
    Westring name;
    if (PanelShowsEntries(Active())) name = CommandTargetName(Active(), Active().CurrentIndex());
    if (!AskFileName(view ? "View the file:" : "Edit the file:", name)) return;
    // A name typed without a directory is taken relative to the active panel, not to wherever the
    // process happens to be.
    if (CanonicalisePath(name, GetPanelDir(Active()).Data()) != 0) return;
    SetWindowTitle(name.Data());
    const Westring& command = view ? Viewer : Editor;
    if (command.Length() == 0) {
        if (view)
            ViewFile(name.Data(), -1);
        else
            EditFile(name.Data(), -1, 0);
        RereadPanels();
    } else {
        // The command is the file's association: its macros name the file asked for.
        Westring line = command;
        // A negative answer means the macros could not be expanded or the user gave up, and
        // nothing is run.
        if (ExpandMacrosInString(line, name.Data(), ActivePanel, 1) < 0) return;
        ExecuteCommand(line.Data(), ActivePanel, L"", 1);
    }
    state.redrawLevel = 2;
}

void RunManual() {
    static const wchar_t* const browsers[] = {L"x-www-browser", L"firefox", L"mozilla-firefox", L"epiphany"};
    // The first browser found on the path is used and the rest are not tried; with none installed
    // the key does nothing. The path is quoted for the shell, and the trailing & puts the browser
    // in the background so that the panels stay usable.
    for (const wchar_t* browser : browsers) {
        Westring path;
        if (!FindProgramOnPath(browser, path)) continue;
        const Westring command = ShellQuote(path) + L" file:///usr/share/doc/yorvane/manual/index.html&";
        ExecuteCommand(command.Data(), ActivePanel, L"", 1);
        return;
    }
}

// Cycles through the widths. With Columns at 160 the order is 80, 132, 160 and back to 80; when
// Columns is 80 or less, or 132, the third step is left out. The windows depend on the width and
// are made anew.
void SwitchColumns() {
    if (ScreenColumns == 80)
        ScreenColumns = 132;
    else if (ScreenColumns == 132)
        ScreenColumns = Columns > 80 && Columns != 132 ? Columns : 80;
    else
        ScreenColumns = 80;
    RecreatePanelWindows();
}

void RunEnter(MainLoopState& state, int sessionPrefix) {
    const int answer = RunCommandLine(Panels, ActivePanel, state.commandLine.Data(), sessionPrefix);
    // The line is emptied only after the run, which reads its text. Scroll and recall position go
    // with it, since they refer to the old line.
    state.commandLine = Westring();
    state.cursor = 0;
    state.scroll = 0;
    state.recallIndex = 0;
    // The answer can only raise the level, and at least level 1 is set because the emptied line
    // must be painted.
    state.redrawLevel = std::max(state.redrawLevel, std::max(1, answer));
    state.cursorRedraw = true;
}

// A text refused for its length is said so: the line left as it was must not run as if it held it.
void SayTextDoesNotFit() {
    wchar_t detail[64];
    std::swprintf(detail, 64, L"The command line holds at most %d characters.", kCommandLineLimit);
    ShowMessageBox(Westring(L"The text does not fit into the command line"), detail, 0);
}

void InsertName(MainLoopState& state, const Westring& name) {
    if (!InsertIntoCommandLine(state.commandLine, name, state.cursor)) SayTextDoesNotFit();
}

bool LetterOrDigitBeforeCursor(const MainLoopState& state) {
    if (state.cursor <= 0 || state.cursor > state.commandLine.Length()) return false;
    // std::isalnum is defined only for values of an unsigned char and EOF, so wide characters from
    // 128 up are ruled out first. An accented letter therefore does not count as a letter here.
    const wchar_t c = state.commandLine[state.cursor - 1];
    return c < 128 && std::isalnum(static_cast<int>(c));
}

// The entry index under a mouse position in the panel area, or -1.
int EntryUnderMouse(const TPanel& panel, int side, const MouseEvent& mouse) {
    const int half = ScreenColumns / 2;
    const int row = mouse.row - 1;
    if (row < 0 || row >= PanelHeight) return -1;
    const int columns = EntryColumnsOfMode(panel.displayMode);
    const int width = std::max(1, PanelClientWidth());
    // The clamp gives clicks on the panel's edges to the nearest entry column. Example: right
    // panel at 80 columns, mouse column 61, gives x = 61 - 40 - 1 = 20; with width 38 and 3 entry
    // columns that is column 20 * 3 / 38 = 1. With PanelHeight 20, topIndex 0 and mouse row 5, the
    // index is 0 + 20 + 4 = 24.
    const int x = std::clamp(mouse.column - side * half - 1, 0, width - 1);
    const int column = std::min(columns - 1, x * columns / width);
    const int index = panel.topIndex + column * PanelHeight + row;
    return index < panel.count ? index : -1;
}

// Mouse rules; answers a key code to dispatch on, or 0 when the event was handled.
KeyCode HandleMouse(MainLoopState& state) {
    MouseEvent& mouse = state.mouse;
    if (mouse.kind == MouseEvent::Wheel) {
        // The wheel moves the active panel's cursor by three entries, wherever the pointer is.
        if (Active().shown) MoveCursor(Active(), mouse.step > 0 ? -3 : 3);
        state.cursorRedraw = true;
        return 0;
    }
    // This leans on the order of the enumerators: a kind added to MouseEvent must stand on the
    // right side of LeftDoubleClick, or it will be treated wrongly here.
    const bool press = mouse.kind <= MouseEvent::LeftDoubleClick;
    if (mouse.row == ScreenRows - 1) {
        if (press) {
            // The press only notes the key. It is dispatched on release, and only if the release
            // gives the same code: letting go over another label, or with other modifiers held,
            // answers 0 and cancels the click.
            state.keyBarPress = KeyBarClickToKey(mouse);
            return 0;
        }
        if (mouse.kind == MouseEvent::LeftRelease || mouse.kind == MouseEvent::RightRelease) {
            const KeyCode key = KeyBarClickToKey(mouse);
            const bool same = key == state.keyBarPress;
            state.keyBarPress = 0;
            return same ? key : 0;
        }
        return 0;
    }
    // A drag opens the bar only while no menu is remembered: the drag that chose an item from it
    // must not open it again at once.
    const bool menuRemembered = CurrentMenuBarState().open;
    if (mouse.row == 0 &&
        (mouse.kind == MouseEvent::RightPress || (mouse.kind == MouseEvent::RightDrag && !menuRemembered))) {
        const KeyCode chosen = RunMenuBar(ActivePanel, 0);
        state.redrawLevel = 2;
        // Modifiers from the mouse event must not carry over to the chosen command, since commands
        // such as SelectGroup read them from state.mouse.
        mouse.state = 0;
        return chosen;
    }
    if (!press) return 0;
    const int side = mouse.column >= ScreenColumns / 2 ? 1 : 0;
    if (mouse.row >= 1 && mouse.row <= PanelHeight) {
        TPanel& panel = Panels[side];
        if (side != ActivePanel && panel.shown) {
            // The bar is taken off the old panel while ActivePanel still names it; after the
            // switch the old bar would be left on the screen.
            DrawPanelCursor(Panels, ActivePanel, false);
            ActivePanel = side;
        }
        if (!panel.shown) return 0;
        state.cursorRedraw = true;
        if (panel.info == 1) {
            // The INFO view describes the opposite panel, so a double click below infoTextRow
            // edits the dirinfo file in that panel's directory.
            if (mouse.kind == MouseEvent::LeftDoubleClick && mouse.row - 1 > panel.infoTextRow) {
                EditFile((GetPanelDir(Panels[1 - side]).WithTrailingSlash() + L"dirinfo").Data(), -1, 0);
                RedrawPanel(panel);
            }
            return 0;
        }
        const int index = EntryUnderMouse(panel, side, mouse);
        // The bar is removed at its old place before the cursor moves; cursorRedraw then has it
        // drawn at the new one.
        DrawPanelCursor(Panels, side, false);
        if (index >= 0) MoveToIndex(panel, index);
        switch (mouse.kind) {
            case MouseEvent::LeftDoubleClick:
                // As Enter on an empty command line, whatever has been typed.
                state.redrawLevel = std::max(state.redrawLevel, RunCommandLine(Panels, side, L"", 0));
                break;
            case MouseEvent::RightPress:
                if (index >= 0) {
                    // The state this entry ends up with becomes the anchor state, 1 for selected
                    // and -1 for not, and a right drag that follows gives it to the whole range.
                    // Starting on a selected entry therefore clears as one drags.
                    SelectEntry(panel, index, 0);
                    state.anchorIndex = index;
                    state.anchorState = panel.entries[index]->selected ? 1 : -1;
                    panel.redrawPending = true;
                }
                break;
            case MouseEvent::RightDrag:
                // The listing may have become shorter since the anchor was set, so the anchor is
                // checked against the present count before it is used as an index.
                if (index >= 0 && state.anchorIndex >= 0 && state.anchorIndex < panel.count) {
                    const int from = std::min(index, state.anchorIndex);
                    const int to = std::max(index, state.anchorIndex);
                    // The whole range from the anchor is set at each event, so entries the pointer
                    // jumped over between two events are not missed.
                    for (int i = from; i <= to; i++) SelectEntry(panel, i, state.anchorState);
                    panel.redrawPending = true;
                }
                break;
            default:
                break;
        }
        return 0;
    }
    // The three rows below the panels hold no entries: a click there only makes the panel on that
    // side active, and drags fall through to the scrolling below.
    const bool belowPanels = mouse.row > PanelHeight && mouse.row <= PanelHeight + 3;
    if (belowPanels && mouse.kind != MouseEvent::LeftDrag && mouse.kind != MouseEvent::RightDrag) {
        if (Panels[side].shown && side != ActivePanel) {
            DrawPanelCursor(Panels, ActivePanel, false);
            ActivePanel = side;
            state.cursorRedraw = true;
        }
        return 0;
    }
    // A drag past the first or last row of the entries scrolls through the listing.
    if ((mouse.kind == MouseEvent::LeftDrag || mouse.kind == MouseEvent::RightDrag) &&
        (mouse.row == 0 || belowPanels) && Active().shown && Active().info == 0) {
        const signed char how = mouse.kind == MouseEvent::RightDrag ? state.anchorState : 0;
        DrawPanelCursor(Panels, ActivePanel, false);
        AutoScrollPanel(Active(), mouse.row == 0 ? -1 : 1, how);
        Active().redrawPending = true;
        state.cursorRedraw = true;
    }
    return 0;
}

bool IsMenuCode(KeyCode key) {
    // KEYCODE_MOUSE is excluded by name so that a mouse event is not taken for a menu choice.
    return (key & 0x100000) != 0 && key != KEYCODE_MOUSE;
}

// Grey + - * (and their menu codes); true when taken.
bool HandleGreyKeys(MainLoopState& state, KeyCode key) {
    TPanel& panel = Active();
    // With the panel hidden or in the INFO view there is nothing to select or expand, so the key
    // is left to the rules that follow.
    if (!panel.shown || panel.info == 1) return false;
    const int modifiers = state.mouse.state;
    if (key == 0x40002B || key == 0x10006D) {
        if (panel.InTreeView()) {
            SetTreeNodeExpanded(panel, true, false);
            panel.rereadPending = true;
        } else {
            SelectGroup(panel, 1, modifiers);
        }
    } else if (key == 0x40002D || key == 0x10006E) {
        if (panel.InTreeView()) {
            SetTreeNodeExpanded(panel, false, false);
            panel.rereadPending = true;
        } else {
            SelectGroup(panel, -1, modifiers);
        }
    } else if (key == 0x40002A || key == 0x10006F) {
        // With DisableInvert set the key still counts as taken; it does not go on to the other
        // rules.
        if (!DisableInvert) SelectAllEntries(panel, 0, modifiers);
    } else {
        return false;
    }
    panel.redrawPending = true;
    state.cursorRedraw = true;
    return true;
}

// Keys that leave the panel cursor bar where it is.
bool KeepsCursorBar(KeyCode key) {
    switch (key) {
        case 0x10053:
        case 0x08:
        case 0x1009D:
        case 0x1009B:
        case 0x10074:
        case 0x10073:
        case 0x13:
        case 0x04:
        case KEYCODE_SHIFTSTATE:
            return true;
        case 0x1004B:
        case 0x1004D:
            // In the two brief modes these keys move the cursor by a column, so the bar must be
            // removed first. In the other modes they shift the name or move within the command
            // line, and the bar stays.
            return !(Active().displayMode == kModeBrief || Active().displayMode == kModeBriefWide);
        default:
            return key < 0;
    }
}

void ShiftName(MainLoopState& state, int delta) {
    // As long as something is typed, the keys belong to the command line; only on an empty line do
    // they shift long names in the panel.
    if (state.commandLine.Length() > 0) {
        EditCommandLine(state.commandLine, state.cursor, delta < 0 ? 0x1009B : 0x1009D, &Active());
        return;
    }
    TPanel& panel = Active();
    if (delta < 0 && panel.nameShift <= 0) return;
    panel.nameShift += delta;
    // The shift holds for this entry alone: RefreshMainScreen sets it back to 0 once the cursor is
    // on another one.
    panel.nameShiftIndex = panel.CurrentIndex();
    state.cursorRedraw = true;
}

// Menu-only codes of the pull-down menu bar.
bool HandleMenuCode(MainLoopState& state, KeyCode key) {
    // Two runs of six codes, left side first. The first five choose an order and the sixth
    // switches between an order and its partner 5 higher: 0x10000A is the right side with n = 3,
    // while 0x10000C turns order 2 into 7, and 7 back into 2.
    if (key >= 0x100001 && key <= 0x10000C) {
        const int side = key <= 0x100006 ? 0 : 1;
        const int n = key - (side == 0 ? 0x100001 : 0x100007);
        if (n <= 4) {
            SetSortOrder(side, n);
        } else {
            const int order = Panels[side].sortOrder;
            SetSortOrder(side, order <= 4 ? order + 5 : order - 5);
        }
        state.cursorRedraw = true;
        return true;
    }
    struct ModeCode {
        KeyCode left, right;
        int mode;
    };
    // The codes do not follow the mode numbers, so each mode is listed with its left and right
    // code.
    static const ModeCode modes[] = {{0x10000D, 0x10000E, 0}, {0x10000F, 0x100010, 1},
                                     {0x100014, 0x100015, 2}, {0x100018, 0x100019, 3},
                                     {0x10001A, 0x10001B, 4}, {0x100016, 0x100017, 5}};
    for (const ModeCode& m : modes) {
        if (key == m.left || key == m.right) {
            const int side = key == m.left ? 0 : 1;
            SetPanelDisplayMode(Panels[side], m.mode, side);
            state.cursorRedraw = true;
            state.redrawLevel = 2;
            return true;
        }
    }
    switch (key) {
        case 0x100000:
        case 0x100193: {
            const int side = key == 0x100000 ? 0 : 1;
            // TogglePanelInfo works on the panel opposite the given side. For the left menu (side
            // 0) the first call takes the right panel out of the INFO view if it is there, and the
            // second switches the left one.
            if (Panels[1 - side].info == 1) TogglePanelInfo(Panels, side);
            TogglePanelInfo(Panels, 1 - side);
            break;
        }
        case 0x100012:
        case 0x10019C: {
            const int side = key == 0x100012 ? 0 : 1;
            EditPanelFilter(side);
            if (Panels[side].shown) RereadPanel(Panels[side]);
            break;
        }
        case 0x100013:
        case 0x10019B: {
            const int side = key == 0x100013 ? 0 : 1;
            if (Panels[side].shown) RereadPanel(Panels[side]);
            break;
        }
        case 0x100071:
            if (!InArchive()) ChangeDateCommand(&Active());
            break;
        case 0x100072:
            RestoreSelection(Active());
            break;
        case 0x1000D0: {
            // A settings file named explicitly goes before the default one. The settings are
            // loaded again after the editor returns, so changes apply without a restart.
            const Westring file =
                ExplicitIniPath.Length() > 0 ? ExplicitIniPath : GetProgramFilePath(IniFile, 2);
            EditFile(file.Data(), -1, 0);
            RereadPanels();
            LoadSettings(true);
            break;
        }
        case 0x1000D1:
            EditFile(GetProgramFilePath(UserMenuFile, 2).Data(), -1, 0);
            break;
        case 0x10012C:
            ConfigurationDialog();
            break;
        case 0x10012D:
            if (ColoursDialog() == 0) RecreatePanelWindows();
            break;
        case 0x10012E:
            ToggleHidden(state);
            break;
        case 0x10012F:
            PathPrompt = !PathPrompt;
            break;
        case 0x100131:
            ToggleFullScreen();
            break;
        case 0x100132:
            Clock = !Clock;
            if (!Clock) {
                RemoveClock();
                // With the right panel hidden, the ten cells in the corner would keep the last
                // time shown, so they are painted over.
                if (!Panels[1].shown && Console)
                    Console->FillRect(ScreenColumns - 10, 0, 10, 1, ScreenColours[COLOUR_COMMAND_LINE]);
            } else {
                ShowClock();
            }
            break;
        case 0x100133:
            TagDirs = !TagDirs;
            break;
        case 0x100134:
            SaveSettings();
            break;
        case 0x100135:
            ConfirmationsDialog();
            break;
        case 0x100136:
            ThousandSep = !ThousandSep;
            for (int i = 0; i < 2; i++)
                if (Panels[i].shown) Panels[i].redrawPending = true;
            break;
        case 0x100137:
            RetainCount = !RetainCount;
            RereadPanels();
            break;
        default:
            return false;
    }
    // Reached by each case that ends in break. Dialogs, the editor and screen changes may have
    // drawn over anything, hence the full level.
    state.cursorRedraw = true;
    state.redrawLevel = 2;
    return true;
}

// The tables of function keys, cursor keys and control keys; false when the key is in none.
bool HandleTableKey(MainLoopState& state, KeyCode key) {
    // The reference stays with the panel that was active on entry, even if a case changes
    // ActivePanel. The current entry is null in an empty panel, so cases test it, and it must not
    // be used after a call that may read the listing again.
    TPanel& panel = Active();
    const bool shown = panel.shown;
    const entry* current = panel.Current();
    switch (key) {
        // Function keys.
        case 0x1003B:
            ShowHelp(1);
            break;
        case 0x30054:
            RunManual();
            break;
        case 0x1003C:
            RunUserMenu(ActivePanel, false);
            break;
        case 0x30055:
            RunUserMenu(ActivePanel, true);
            break;
        case 0x1003D:
        case 0x1006A:
        case 0x1003E:
        case 0x1006B:
        case 0x30061:
            ViewOrEdit(state, key);
            break;
        case 0x30056:
        case 0x30057:
            if (!InArchive()) AskAndViewOrEdit(state, key == 0x30056);
            break;
        case 0x1003F:
        case 0x10040:
            if (!FilesPanel()) break;
            // The archive routine is needed when either end is an archive: the active panel as the
            // source, or the other panel as the destination, the latter only while it is shown and
            // not in the INFO view.
            if (InArchive() || (Other().shown && Other().info == 0 && Other().archive))
                CopyMoveArchiveFiles(Panels, ActivePanel, key == 0x10040);
            else
                CopyMoveToOtherPanel(Panels, ActivePanel, key == 0x10040 ? 1 : 0, nullptr);
            break;
        case 0x30058:
        case 0x30059:
            if (FilesPanel() && !InArchive())
                CopyMoveToOtherPanel(Panels, ActivePanel, key == 0x30059 ? 3 : 2, nullptr);
            break;
        case 0x30062:
            if (FilesPanel() && !InArchive()) MakeSymlinksCommand(panel, Westring(Other().path));
            break;
        case 0x10041:
            if (!InArchive()) MakeDirectory(ActivePanel);
            break;
        case 0x3005A:
            // What is compressed is the listing's: none is at hand while the panel shows none.
            if (PanelShowsEntries(panel)) CompressFiles(panel);
            break;
        case 0x1006E:
            FileFindCommand(panel, false);
            break;
        case 0x3006E:
            FileFindCommand(panel, true);
            break;
        case 0x10042:
            if (FilesPanel()) DeleteFilesCommand(&panel);
            break;
        case 0x3005B:
            DeleteNamedFile(&panel);
            break;
        case 0x1006F:
            // On answer 2 the recall position goes back to 0, so the next recall does not continue
            // from an earlier place in the history.
            if (CommandHistoryBrowser(ActivePanel, state.commandLine, state.cursor) == 2)
                state.recallIndex = 0;
            break;
        case 0x3006F:
        case 0x1002B:
            GoToDirectoryFromHistory(panel);
            break;
        case 0x3005C:
            SaveSettings();
            break;
        case 0x10070:
            ToggleScreenLines();
            break;
        case 0x30070:
            SwitchColumns();
            break;
        case KEYCODE_F10:
            // Only a flag is set; the pass finishes as usual and its return value ends the loop.
            if (ConfirmQuit()) state.quit = true;
            break;
        case 0x10071: {
            Westring result;
            if (ShowDirectoryTree(panel, result, 70)) GoToPanelPath(Panels, ActivePanel, result.Data(), 0, 0);
            break;
        }
        case 0x10068:
        case 0x10069:
            // The two codes follow each other, so the difference is 0 for the left and 1 for the
            // right; the same holds for hiding panels below.
            SelectMountPointByIndex(key - 0x10068);
            break;
        case 0x1005E:
        case 0x1005F:
            HideOrShowPanel(key - 0x1005E);
            break;
        case 0x1006C:
            if (ShowStoredPaths(panel)) ChangePanelDir(Panels, ActivePanel, L"", false, 0, 0);
            break;
        case 0x1006D:
            MakeDesktopObjects(panel);
            break;
        case 0x30068:
        case 0x30069:
        case 0x3006A:
        case 0x3006B:
        case 0x3006C:
            SetPanelDisplayMode(panel, key - 0x30068, ActivePanel);
            break;

        // Cursor and editing keys.
        case 0x10048:
        case 0x10050:
            // With the panel hidden the cursor keys serve the command line instead: up and down
            // walk through the command history, and the jumps to first and last move the text
            // cursor to either end.
            if (shown)
                MoveCursor(panel, key == 0x10048 ? -1 : 1);
            else
                RecallCommand(state.commandLine, state.cursor, state.recallIndex, state.savedText,
                              key == 0x10048 ? 1 : -1);
            break;
        case 0x10049:
            if (shown) PageUp(panel);
            break;
        case 0x10051:
            if (shown) PageDown(panel);
            break;
        case 0x10047:
        case 0x1004F:
            if (shown)
                MoveToIndex(panel, key == 0x10047 ? 0 : panel.count - 1);
            else
                state.cursor = key == 0x10047 ? 0 : state.commandLine.Length();
            break;
        case 0x1004B:
        case 0x1004D:
            // In the brief modes entries run down one column and on into the next, so moving by
            // PanelHeight entries lands on the same row of the neighbouring column.
            if (shown && panel.info == 0 &&
                (panel.displayMode == kModeBrief || panel.displayMode == kModeBriefWide))
                MoveCursor(panel, key == 0x1004B ? -PanelHeight : PanelHeight);
            else
                ShiftName(state, key == 0x1004B ? -1 : 1);
            break;
        case 0x10052:
            if (current && shown) {
                const int index = panel.CurrentIndex();
                SelectEntry(panel, index, 0);
                // The line is drawn before the cursor leaves it, so that its new selection state
                // shows at once; moving on lets a repeated key select a run of entries.
                DrawCursorLine(panel, index, 0, nullptr);
                MoveCursor(panel, 1);
            }
            break;
        case 0x10053:
        case 0x10101:
        case 0x7F:
        case 0x10093:
        case 0x10073:
        case 0x10074:
        case 0x10077:
        case 0x10075:
            EditCommandLine(state.commandLine, state.cursor, key, &panel);
            break;
        case 0x13:
        case 0x1009B:
            ShiftName(state, -1);
            break;
        case 0x04:
            ShiftName(state, 1);
            break;
        case 0x1009D:
            // While a quick search is under way the key completes its text; otherwise it shifts
            // like the other keys here.
            if (panel.quickSearch[0] != 0) {
                CompleteQuickSearch(panel);
                state.cursorRedraw = true;
            } else {
                ShiftName(state, 1);
            }
            break;
        case 0x05:
        case 0x1008D:
            RecallCommand(state.commandLine, state.cursor, state.recallIndex, state.savedText, 1);
            break;
        case 0x18:
        case 0x10091:
            RecallCommand(state.commandLine, state.cursor, state.recallIndex, state.savedText, -1);
            break;
        case 0x0A:
        case 0x3001C:
            if (!FilesPanel() || !current) break;
            // What stands before the cursor decides. After "ma" the key searches the history;
            // after "make " with its space, or on an empty line, 0x0A inserts the name under the
            // cursor and 0x3001C copies that name to the clipboard.
            if (LetterOrDigitBeforeCursor(state))
                SearchCommandHistory(state.commandLine, state.cursor, state.recallIndex, state.savedText,
                                     key == 0x0A ? 1 : -1);
            else if (key == 0x0A)
                InsertName(state, CommandTargetName(panel, panel.CurrentIndex()));
            else
                CopyTextToClipboard(CommandTargetName(panel, panel.CurrentIndex()).Data());
            break;
        case 0x2000A:
            if (FilesPanel() && current)
                CopyTextToClipboard(CommandTargetName(panel, panel.CurrentIndex()).Data());
            break;
        case 0x06:
        case 0x20006:
            if (!FilesPanel() || !current) break;
            if (key == 0x06)
                InsertName(state, EntryPath(panel));
            else
                CopyTextToClipboard(EntryPath(panel).Data());
            break;
        case 0x1D:
            InsertName(state, CommandDirectory(Panels[1]).WithTrailingSlash());
            break;
        case 0x10092:
            CopyTextToClipboard(state.commandLine.Data());
            break;
        case 0x30052: {
            bool tooLong = false;
            // Only the room left on the line is offered. A text that exceeds it is refused as a
            // whole, since half a command could do something quite different when run.
            const Westring text = JoinClipboardLines(kCommandLineLimit - state.commandLine.Length(), tooLong);
            if (tooLong) {
                SayTextDoesNotFit();
                break;
            }
            if (text.Length() == 0) break;
            // Inserted at the cursor, which ends up behind the new text: "ls x" with the cursor at
            // 3 and "-l " on the clipboard gives "ls -l x" with the cursor at 6.
            const int at = std::clamp(state.cursor, 0, state.commandLine.Length());
            state.commandLine = state.commandLine.Left(at) + text +
                                state.commandLine.Mid(at, state.commandLine.Length() - at);
            state.cursor = at + text.Length();
            break;
        }
        case 0x10094:
            CompleteCommandLine(state.commandLine, state.cursor, &panel);
            break;
        case KEYCODE_ESC:
            // On terminals Ctrl+[ is the same character as Esc, so the Ctrl state tells them
            // apart. It inserts the left panel's directory, as 0x1D does the right one's.
            if (state.mouse.state & kStateCtrl) {
                InsertName(state, CommandDirectory(Panels[0]).WithTrailingSlash());
            } else if (state.commandLine.Length() == 0 && EscPanelSwitch) {
                TogglePanels(Panels);
            } else {
                state.commandLine = Westring();
                state.cursor = 0;
                ClearQuickSearch(panel);
            }
            break;
        case 0x0D:
            RunEnter(state, 0);
            break;
        case 0x1001C:
            RunEnter(state, 1);
            break;
        case 0x09:
        case 0x3000F:
            // The switch is refused only when the active panel is shown and the other is not,
            // since activity would then go to a panel nobody sees.
            if (Other().shown || !shown) ActivePanel = 1 - ActivePanel;
            break;

        // Control and Alt keys.
        case 0x01:
            if (!InArchive()) {
                EditFileAttributes(&panel);
                panel.redrawPending = true;
            }
            break;
        case 0x02:
            if (ConsoleScrollback) ShowScrollBack();
            break;
        case 0x03:
            if (!InArchive()) ChangeCaseCommand(&panel);
            break;
        case 0x07:
            GoToLinkTarget(panel);
            break;
        case 0x08:
            ToggleHidden(state);
            break;
        case 0x10102:
            // In Tree mode the node's own path; a file by its name in the current directory.
            if (current && !InArchive() && PanelShowsEntries(panel))
                ShowFileInformation(panel.InTreeView() ? EntryPath(panel) : Westring(current->name));
            break;
        case 0x0B:
            CompareDirectories();
            break;
        case 0x0C:
            // TogglePanelInfo switches the panel opposite the side it is given.
            if (panel.info == 1)
                TogglePanelInfo(Panels, 1 - ActivePanel);
            else
                TogglePanelInfo(Panels, ActivePanel);
            break;
        case 0x10103:
        case 0x30103:
            SelectMountPoint(panel, key == 0x30103);
            break;
        case 0x0F:
            TogglePanels(Panels);
            break;
        case 0x10:
            HideOrShowPanel(ActivePanel == 0 ? 1 : 0);
            break;
        case 0x11:
            CountDirectorySizes(panel, false);
            break;
        case 0x12:
            // A setting gives this key to the choice of mount point; otherwise it reads the panel
            // again. An archive is reopened before the reread, so the listing comes from the
            // archive as it now is.
            if (CtrlRDriveChng) {
                SelectMountPoint(panel, false);
            } else if (shown) {
                if (panel.InTreeView()) {
                    if (Other().archive)
                        ReopenPanelArchive(Other());
                    else
                        panel.treeRescanPending = true;
                } else if (panel.archive) {
                    ReopenPanelArchive(panel);
                }
                RereadPanel(panel);
            }
            break;
        case 0x14:
            SelectGroup(panel, 1, state.mouse.state);
            break;
        case 0x19:
            SelectGroup(panel, -1, state.mouse.state);
            break;
        case 0x15:
            SwapPanels(Panels);
            // The contents changed sides, so the index is flipped too: the user stays in the same
            // listing, now on the other side.
            ActivePanel = 1 - ActivePanel;
            ResetActivePanelMemory();
            state.redrawLevel = 2;
            break;
        case 0x17:
            if (FilesPanel() && !InArchive())
                OpenInFileManager(panel.InTreeView() ? GetTreeEntryPath(panel, panel.CurrentIndex())
                                                     : GetPanelDir(panel));
            break;
        case 0x1C:
            // In this order: with Alt the directory history, inside an archive the way out to the
            // directory of its file, and elsewhere the root, unless the panel is already there.
            if (state.mouse.state & kStateAlt) {
                GoToDirectoryFromHistory(panel);
            } else if (panel.archive) {
                LeaveArchiveToFileDirectory(panel);
            } else if (wcscmp(panel.path, L"/") != 0) {
                GoToPanelPath(Panels, ActivePanel, L"/", 0, 0);
            }
            break;
        case 0x2001C:
            GoToPanelPath(Panels, ActivePanel, Other().path, -1, 0);
            break;
        case 0x1F:
            GoBackToPreviousPath(panel);
            break;
        case 0x10097: {
            const Westring home = HomeDirectory();
            if (home.Length() > 0) GoToPanelPath(Panels, ActivePanel, home.Data(), -1, 0);
            break;
        }
        case 0x10084:
            ChangePanelDir(Panels, ActivePanel, L"..", false, -1, 0);
            break;
        case 0x10076:
            if (current && PanelShowsEntries(panel)) {
                if (current->flags & ENTRY_DIRECTORY)
                    ChangePanelDir(Panels, ActivePanel, Westring(current->name).Data(), false, -1, 0);
                else
                    OpenPanelArchiveLevel(panel, current->name);
            }
            break;
        case 0x10098:
        case 0x100A0: {
            if (!shown) break;
            const int direction = key == 0x10098 ? -1 : 1;
            // The pair of keys has three uses: the previous or next match while a quick search has
            // text, the neighbouring node in Tree mode, and otherwise the previous or next
            // selected entry.
            if (panel.quickSearch[0] != 0) {
                int end = 0;
                PanelQuickSearch(0, panel, &end, &state.mouse, direction);
            } else if (panel.InTreeView()) {
                MoveToTreeSibling(panel, direction);
            } else {
                MoveToSelected(panel, direction);
            }
            break;
        }
        case 0x1000E: {
            const size_t length = wcslen(panel.quickSearch);
            // Drops the last character of the quick search text; the length test keeps an empty
            // text from being indexed at -1.
            if (length > 0) panel.quickSearch[length - 1] = 0;
            state.cursorRedraw = true;
            break;
        }
        case 0x10090:
        case 0x30090:
            if (panel.InTreeView()) {
                SetTreeNodeExpanded(panel, true, true);
                panel.rereadPending = true;
            } else {
                SelectAllEntries(panel, 1, state.mouse.state);
            }
            panel.redrawPending = true;
            break;
        case 0x1008E:
        case 0x3008E:
            if (panel.InTreeView()) {
                SetTreeNodeExpanded(panel, false, true);
                panel.rereadPending = true;
            } else {
                SelectAllEntries(panel, -1, state.mouse.state);
            }
            panel.redrawPending = true;
            break;
        case 0x1004E:
            RestoreSelection(panel);
            panel.redrawPending = true;
            break;
        // These need no action but count as taken, so they do not reach the quick search in
        // DispatchMainKey.
        case KEYCODE_SHIFTSTATE:
        case 0:
        case -1:
            break;
        default:
            // A key no table knows goes back to DispatchMainKey, which tries it as a quick search
            // character.
            return false;
    }
    return true;
}

}  // namespace

bool ConfirmQuit() {
    // Bit 8 set means the question is switched off. Otherwise y, Y or Enter (13) confirms, and
    // other answers keep the program running.
    if (Confirmations & 8) return true;
    const int answer = ShowMessageBox(Westring(L"Are you sure you want to exit YV/L ?"), L"", 1);
    return std::toupper(answer) == 'Y' || answer == 13;
}

void DrawCommandLine(MainLoopState& state) {
    if (!Console) return;
    // An INFO or Tree panel has no listing of its own to run commands on, so the prompt names the
    // other panel.
    const TPanel& meant = (Active().info == 1 || Active().InTreeView()) ? Other() : Active();
    const Westring prompt = CommandPrompt(meant);
    const int length = state.commandLine.Length();
    state.cursor = std::clamp(state.cursor, 0, length);
    // Three steps settle the scroll, and their order matters: first up to 40 characters at the end
    // are kept in view after text was deleted, then the cursor may not lie left of the visible
    // part, and last it may not lie beyond the right edge.
    if (state.scroll >= length - 40) state.scroll = std::max(0, length - 40);
    if (state.scroll > state.cursor) state.scroll = state.cursor;
    // With 80 columns, a prompt of 10 and the cursor at 100 of 100, the scroll becomes 10 + 100 -
    // 80 + 1 = 31, which puts the cursor in the last column: 10 + 100 - 31 = 79.
    if (state.cursor - state.scroll + prompt.Length() >= ScreenColumns)
        state.scroll = prompt.Length() + state.cursor - ScreenColumns + 1;
    Westring row = prompt + state.commandLine.Mid(state.scroll, length - state.scroll);
    // Padding to the full width wipes what a longer line left behind.
    row = row.Left(ScreenColumns).AlignLeft(ScreenColumns);
    Console->WriteText(0, ScreenRows - 2, row.Data(), ScreenColours[COLOUR_COMMAND_LINE]);
    // Kept so that RefreshMainScreen can place the cursor in a pass that does not draw the line.
    state.promptLength = prompt.Length();
    Console->SetCursorPos(prompt.Length() + state.cursor - state.scroll, ScreenRows - 2);
}

void RefreshMainScreen(MainLoopState& state) {
    // Paired with EndUpdate at the end, so nothing in between may return early.
    if (Console) Console->BeginUpdate();
    SetPanelsVisible(true);
    ShowClock();
    // A command may have hidden the active panel, so activity goes to the shown one before
    // anything is drawn.
    if (!Active().shown && Other().shown) ActivePanel = 1 - ActivePanel;
    if (state.redrawLevel >= 1 || ActivePanel != state.lastActive) {
        // A change of panel counts like a full redraw here, even when it came with level 1 or 0.
        if (state.redrawLevel >= 2 || ActivePanel != state.lastActive) ResetActivePanelMemory();
        SetActivePanel(Panels, ActivePanel);
        if (ActivePanel != state.lastActive) state.cursorRedraw = true;
        state.lastActive = ActivePanel;
    }
    TPanel& panel = Active();
    // The shift belongs to the entry it was made on; on another one the name is shown from its
    // start.
    if (panel.nameShiftIndex != panel.CurrentIndex()) panel.nameShift = 0;
    if (state.cursorRedraw) {
        DrawPanelCursor(Panels, ActivePanel, true);
        DrawPanelStatusLine(Other());
        state.cursorRedraw = false;
    }
    const int modifiers = state.mouse.state & kStateModifiers;
    // Pressing or releasing a modifier selects another label set, so the bar is drawn again even
    // if no command ran.
    if (modifiers != state.drawnState) state.redrawLevel = 2;
    // Whatever drew over the bar meanwhile (an archiver run by a copy out of an archive), it comes back.
    if (state.redrawLevel < 2 && !KeyBarShows(MainKeyBarLabelsFor(modifiers))) state.redrawLevel = 2;
    if (state.redrawLevel >= 1) DrawCommandLine(state);
    if (state.redrawLevel >= 2) {
        DrawKeyBar(MainKeyBarLabelsFor(modifiers));
        state.drawnState = modifiers;
        Westring title(panel.path);
        ShortenPath(title, 50);
        SetWindowTitle(title.Data());
    }
    state.redrawLevel = 0;
    panel.recordedTop = panel.topIndex;
    panel.recordedRow = panel.cursorRow;
    // Drawing the panels may have moved the cursor, so it is put back into the command line even
    // when that was not repainted.
    if (Console) Console->SetCursorPos(state.promptLength + state.cursor - state.scroll, ScreenRows - 2);
    if (Console) Console->EndUpdate();
}

void DispatchMainKey(MainLoopState& state, KeyCode key) {
    // Mouse and menu come first because they only produce a key code, which then passes through
    // the same rules as one typed. The order of the steps below is part of the rules: a key goes
    // to the first that takes it.
    if (key == KEYCODE_MOUSE) {
        key = HandleMouse(state);
        if (key == 0) return;
    }
    if (key == 0x10043 || key == 0x0E || key == 0x3005D) {
        key = RunMenuBar(ActivePanel, key == 0x3005D ? 1 : 0);
        state.mouse.state = 0;
        state.redrawLevel = 2;
        if (key == 0) return;
    }
    // Must stay ahead of the test that drops unknown extended codes: 0x40002B has none of the bits
    // that test lets through and would be lost there.
    if (HandleGreyKeys(state, key)) return;
    if (IsAstralCharacterCode(key)) {
        // A character above U+FFFF: typed into the command line like any other (its code is marked,
        // so it must not reach the rules of the extended codes below).
        if (state.commandLine.Length() < kCommandLineLimit + 1)
            EditCommandLine(state.commandLine, state.cursor, key, &Active());
        state.redrawLevel = std::max(state.redrawLevel, 1);
        return;
    }
    // Bit 0x40000 without the menu bit marks the stored path keys; zero and negative codes are
    // ruled out first, as a negative number can have that bit set too.
    if (key > 0 && (key & 0x40000) && !(key & 0x100000)) {
        UseStoredPath(key);
        state.cursorRedraw = true;
        return;
    }
    // Six function-key codes become sort codes for the active side: 0x10062 turns into 0x100003 on
    // the left and 0x100009 on the right, both n = 2 in HandleMenuCode. With Shift held the code
    // is left alone.
    if (key >= 0x10060 && key <= 0x10065 && !(state.mouse.state & kStateShift))
        key = (ActivePanel == 0 ? 0x100001 : 0x100007) + (key - 0x10060);
    // Ordinary characters are typed into the command line and go no further. Control codes below
    // 0x20 and 0x7F are commands and continue to the tables.
    if (key >= 0x20 && key <= 0xFFFF && key != 0x7F) {
        if (state.commandLine.Length() < kCommandLineLimit + 1)
            EditCommandLine(state.commandLine, state.cursor, key, &Active());
        state.redrawLevel = std::max(state.redrawLevel, 1);
        return;
    }
    if (key > 0xFFFF && !(key & 0x10000) && !(key & 0x20000) && !(key & 0x100000)) return;
    // The bar is removed before the command runs, because the command may move the cursor or
    // change the active panel, and the old place would then be unknown. The next refresh draws it
    // again.
    if (!KeepsCursorBar(key)) {
        DrawPanelCursor(Panels, ActivePanel, false);
        state.cursorRedraw = true;
    }
    state.redrawLevel = std::max(state.redrawLevel, 1);
    if (IsMenuCode(key)) {
        HandleMenuCode(state, key);
        return;
    }
    if (HandleTableKey(state, key)) return;
    // What the tables left over may be Alt with a character: its plain character starts or
    // continues a quick search, provided the panel is shown.
    const KeyCode character = AltKeyToChar(key);
    if (character >= 1 && character <= 0xFFFF && Active().shown) {
        int end = 0;
        // The key that ended the search is not lost: the next pass takes it from pendingKey
        // instead of waiting for a new one.
        if (PanelQuickSearch(character, Active(), &end, &state.mouse, 1) && end != 0) state.pendingKey = end;
        state.cursorRedraw = true;
    }
}

namespace {


}  // namespace

bool RunMainLoopPass(MainLoopState& state, int timeoutMs) {
    ReapChildren();
    RefreshMainScreen(state);
    if (const int notice = Console ? Console->TakeTypedAheadNotice() : 0) {
        // The time is noted so that only an answer after the notice appeared can end it, not one
        // typed before the user could see it.
        state.typedAheadNoticeMs = ConsoleCore::NowMs();
        state.typedAheadNotice = notice;
    }
    // Drawn again in each pass, after the refresh, which may have painted over it.
    if (state.typedAheadNotice != 0 && Console) Console->DrawTypedAheadNotice(state.typedAheadNotice);
    KeyCode key = state.pendingKey;
    // Cleared before the dispatch, which may store a new pending key for the pass after this one.
    state.pendingKey = 0;
    if (key == 0) {
        // The text cursor is visible only while waiting for a key, and size 0 hides it while a
        // command works and draws.
        if (Console) Console->SetCursorSize(15);
        key = ReadKey(&state.mouse, timeoutMs);
        if (Console) Console->SetCursorSize(0);
        if (key == 0) return !state.quit;  // the time-out: no key
    }
    if (state.typedAheadNotice != 0 && Console &&
        Console->LastTakenAnswers(state.typedAheadNoticeMs)) {
        // The next key typed once it was seen ends the notice; the key itself goes on as any other.
        state.typedAheadNotice = 0;
        state.redrawLevel = 2;
    }
    DispatchMainKey(state, key);
    // A command that read keys of its own (a dialog, a list) saw the modifiers change: the key bar
    // follows the state last reported, not that of the key which started the command.
    if (Console && key != 0 && key != KEYCODE_MOUSE && key != KEYCODE_SHIFTSTATE)
        state.mouse.state = static_cast<int16_t>((state.mouse.state & ~kStateModifiers) |
                                                 (Console->ReportedState() & kStateModifiers));
    return !state.quit;
}

void RunMainLoop() {
    // Lives as long as the loop, so the typed line, the recall position and the mouse anchor carry
    // over between passes. The loop body is empty because the pass does the work within the
    // condition.
    MainLoopState state;
    // While detached children run, the wait for a key ends now and then, so that every pass
    // collects those that have ended and none stays a zombie until the next key.
    while (RunMainLoopPass(state, DetachedChildrenRunning() ? kReapIntervalMs : -1)) {
    }
}
