#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/list_box.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/format.h"
#include "panels/associations.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/filter.h"
#include "panels/find/file_find.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

namespace {

constexpr int kFindCode = 102;
constexpr int kGoToCode = 103;
constexpr KeyCode kF3 = 0x1003D, kF4 = 0x1003E, kAltF3 = 0x1006A, kAltF4 = 0x1006B;
constexpr KeyCode kCtrlF3 = 0x10060, kCtrlF6 = 0x10063;
constexpr KeyCode kF5 = 0x1003F, kF6 = 0x10040, kF8 = 0x10042, kShiftF8 = 0x3005B;
constexpr KeyCode kCopyPath = 0x20006, kCopyName = 0x2000A, kCtrlR = 0x12;

Westring LastNamePattern = L"*";
Westring LastContaining;
int LastCodePage = 0;
int LastCursor = 0;
bool LastSearchHadText = false;

// The results list over FFEntryStore. It reads no further than the count it was told, so the rows it
// draws are always ones the worker has finished. While the cursor is on the last result, it moves on
// to each new last result.
class EntryListBox : public ListBoxBase {
public:
    EntryListBox(Dialog* dialog, int x, int y, int width, int rows, int* selection, bool* followEnd)
        : ListBoxBase(dialog, x, y, width, rows, FFEntryStore.Count(), selection, kGoToCode),
          followEnd(followEnd) {}
    int GetType() override { return DIALOG_LIST_BOX; }
    bool HandleEvent(DialogEvent* event) override {
        if (event->type == DialogEvent::ListCountChanged) {
            const int old = count;
            const int now = event->code > 0 ? event->code : 0;
            const bool onLast = old > 0 && top + cursorRow == old - 1;
            if (now > old) {
                *followEnd = (old == 0 && *followEnd) || onLast;
                if (*followEnd) {
                    count = now;
                    lastTop = -1;
                    cursorRow = now - 1 < rows - 1 ? now - 1 : rows - 1;
                    top = now - 1 - cursorRow;
                    *selection = now - 1;
                    Draw();
                    return true;
                }
            }
        }
        if (event->type == DialogEvent::ListRedraw) {
            // The commands move the cursor through the bound index (a sort, the viewer, a reopen).
            const int wanted = *selection;
            ListBoxBase::HandleEvent(event);
            if (wanted >= 0 && wanted < count && wanted != top + cursorRow) {
                if (wanted < top)
                    top = wanted;
                else if (wanted >= top + rows)
                    top = wanted - rows + 1;
                cursorRow = wanted - top;
                lastTop = -1;
            }
            *selection = count > 0 ? top + cursorRow : 0;
            return false;
        }
        return ListBoxBase::HandleEvent(event);
    }
    void DrawItem(int row, int item, ColourAttr colour) override {
        const entry* e = row >= 0 && item >= 0 && item < count ? FFEntryStore.At(item) : nullptr;
        if (!e) {
            DrawBlankRow(row, colour);
            return;
        }
        Westring text = FormatFileFindRow(*e);
        if (text.Length() > width) text = text.Left(width);
        dialog->WriteText(x, y + row, text.AlignLeft(width).Data(), colour);
    }
    Westring ItemText(int item) override {
        const wchar_t* path = item >= 0 && item < count ? FFEntryStore.PathAt(item) : nullptr;
        return path ? Westring(path) : Westring();
    }

private:
    bool* followEnd;
};

struct FindDialog {
    FileFindContext context;
    std::unique_ptr<Dialog> dialog;
    int cursor = 0;
    int listIndex = -1;
    int height = 0;
    int width = 0;
    bool followEnd = true;
    int savedSaver = 0;
    Westring codePageText;
    char rootSearch = 0, recurse = 0, caseSensitive = 0, wholeWord = 0;
    // The last search's summary is on the status row: it follows the list as results leave it.
    std::atomic<bool> summaryShown{false};
    // What the worker reported and the screen does not show yet (guarded by statusMutex): the list
    // and the directory are drawn at most once an interval, the rest by the blinker or at the end.
    std::chrono::steady_clock::time_point resultsDrawn{}, directoryDrawn{};
    int pendingCount = -1;
    Westring pendingDirectory;
    bool directoryPending = false;
    int statusRow() const { return height - 11; }
};

// Drawing the list or the status row for each result and each directory would cost the walk more
// than the walk itself (a redraw of the whole list, painted by the GUI thread): the worker's news
// is shown at most this often, which is faster than anyone reads it.
constexpr std::chrono::milliseconds kRedrawInterval(50);

// Whether the interval has passed since the time, which then becomes now.
bool IntervalPassed(std::chrono::steady_clock::time_point& last) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kRedrawInterval) return false;
    last = now;
    return true;
}

// The status row is written by the worker and the blinker while the dialog loop draws on the logic
// thread: through the dialog's mutex, always taken after statusMutex and listMutex.
void WriteStatus(FindDialog& d, int column, const Westring& text) {
    d.dialog->SendText(column, d.statusRow(), text.Data(), d.dialog->GetColour(0));
}

// Tells the results list how many results there are now (listMutex held).
void SendListCount(FindDialog& d, int count) {
    DialogEvent event;
    event.type = DialogEvent::ListCountChanged;
    event.code = count;
    d.dialog->SendEvent(d.listIndex, &event);
}

// The two below with statusMutex held.
void ShowPendingCount(FileFindContext& context, FindDialog& d) {
    if (d.pendingCount < 0) return;
    context.listMutex.Lock(-1);
    SendListCount(d, d.pendingCount);
    context.listMutex.Unlock();
    d.pendingCount = -1;
}

void ShowPendingDirectory(FindDialog& d) {
    if (!d.directoryPending) return;
    Westring shown = d.pendingDirectory;
    const int room = d.width - 2 - 14;
    ShortenPath(shown, room);
    WriteStatus(d, 12, shown.AlignLeft(room));
    d.directoryPending = false;
}

void OnResults(FileFindContext& context, int count) {
    auto& d = *static_cast<FindDialog*>(context.owner);
    if (context.statusMutex.Lock(0) != 0) return;
    d.pendingCount = count;
    if (IntervalPassed(d.resultsDrawn)) ShowPendingCount(context, d);
    context.statusMutex.Unlock();
}

void OnDirectory(FileFindContext& context, const Westring& directory) {
    auto& d = *static_cast<FindDialog*>(context.owner);
    if (context.statusMutex.Lock(0) != 0) return;
    d.pendingDirectory = directory;
    d.directoryPending = true;
    if (IntervalPassed(d.directoryDrawn)) ShowPendingDirectory(d);
    context.statusMutex.Unlock();
}

// Also shows what the worker reported last and is not drawn yet (a walk that stays long in one
// directory or one file reports nothing new meanwhile).
void OnBlink(FileFindContext& context, bool shown) {
    auto& d = *static_cast<FindDialog*>(context.owner);
    WriteStatus(d, 1, shown ? L"Searching:" : L"          ");
    ShowPendingDirectory(d);
    ShowPendingCount(context, d);
}

// The summary over the results now in the list, padded to the end of the row.
void WriteSummary(FindDialog& d) {
    const int room = std::max(0, d.width - 2 - 18);
    WriteStatus(d, 18, FormatFileFindSummary(CountFileFindResults(), room).AlignLeft(room));
}

void OnFinished(FileFindContext& context) {
    auto& d = *static_cast<FindDialog*>(context.owner);
    context.statusMutex.Lock(-1);
    context.listMutex.Lock(-1);
    const int count = FFEntryStore.Count();
    d.pendingCount = -1;
    d.directoryPending = false;
    WriteStatus(d, 0, Westring().AlignLeft(d.width - 2));
    WriteStatus(d, 1, context.stopped ? L"Search Stopped:" : L"Search Complete:");
    WriteSummary(d);
    d.summaryShown = true;
    SendListCount(d, count);
    context.listMutex.Unlock();
    context.statusMutex.Unlock();
    Saver = d.savedSaver;
}

bool SearchRunning(const FindDialog& d) {
    return d.context.worker.IsRunning() && !d.context.workerDone.load();
}

void StopSearch(FindDialog& d) {
    StopFileFind(d.context);
    BreakFlag = 0;
}

// Tells the list the count and puts its cursor on d.cursor.
void UpdateList(FindDialog& d) {
    const int wanted = d.cursor;
    DialogEvent event;
    event.type = DialogEvent::ListCountChanged;
    event.code = FFEntryStore.Count();
    d.dialog->SendEvent(d.listIndex, &event);
    d.cursor = wanted;
    event.type = DialogEvent::ListRedraw;
    d.dialog->SendEvent(d.listIndex, &event);
    d.dialog->Redraw(d.listIndex);
    if (d.summaryShown && !SearchRunning(d)) WriteSummary(d);
}

void BuildDialog(FindDialog& d) {
    d.width = ScreenColumns - 4;
    const int screenHeight = ScreenRows - 4;
    d.dialog.reset(new Dialog(-1, 2, d.width, 2 + screenHeight - 1, ScreenColours[COLOUR_MENU]));
    Dialog& g = *d.dialog;
    g.SetColour(1, ScreenColours[COLOUR_COMMAND_LINE]);
    g.SetColour(2, ScreenColours[COLOUR_COMMAND_LINE]);
    if (Console) {
        const wchar_t* title = L" File Find ";
        Console->WriteText(g.LeftEdge() + (d.width - static_cast<int>(wcslen(title))) / 2, g.TopEdge(), title,
                           ScreenColours[COLOUR_MENU]);
    }
    const int h = screenHeight - 2;
    d.height = h;
    const int c = d.width < 83 ? d.width - 2 - 49 : 34;
    const ColourAttr colour = ScreenColours[COLOUR_MENU];
    d.rootSearch = FFRootSearch;
    d.recurse = FFRecurse;
    d.caseSensitive = FFCase;
    d.wholeWord = FFWholeWord;
    d.codePageText = LastCodePage != 0 ? Westring(std::to_wstring(LastCodePage).c_str()) : Westring();
    // Labels are plain text; the hot letters belong to the controls (set below, in control order).
    g.WriteHotKeysText8(1, h - 8, "File(s) to find:", "i", colour);
    g.WriteHotKeysText8(39, h - 8, "Containing:", "t", colour);
    g.WriteHotKeysText8(c + 41, h - 7, "CP", "p", colour);
    g.AddStringField(1, h - 7, 1, &d.context.namePattern, 34, -1, 2);
    g.AddCheckBox(1, h - 5, 1, &d.rootSearch, "Sta_rt at Root", true);
    g.AddCheckBox(1, h - 4, 0, &d.recurse, "_Scan subdirectories", true);
    g.AddStringField(39, h - 7, 1, &d.context.containing, c, -1, 3);
    g.AddStringField(c + 43, h - 7, 1, &d.codePageText, 5, 5, 13);
    g.AddCheckBox(39, h - 5, 1, &d.caseSensitive, "_Case sensitive", true);
    g.AddCheckBox(39, h - 4, 0, &d.wholeWord, "_Whole Word", true);
    const int find = g.AddPushButton(7, h - 1, 1, kFindCode, "_Find");
    g.AddPushButton(17, h - 1, 0, KEYCODE_ESC, "Cancel");
    g.AddPushButton(29, h - 1, 0, KEYCODE_F1, "_Help");
    g.AddPushButton(39, h - 1, 0, kGoToCode, "_GoTo");
    g.AddPushButton(49, h - 1, 0, kF3, "_View");
    g.AddPushButton(59, h - 1, 0, kF4, "_Edit");
    g.SetDefault(find);
    d.listIndex = g.AddElement(new EntryListBox(&g, 0, 0, d.width - 2, h - 11, &d.cursor, &d.followEnd), 1);
    for (KeyCode key : {kAltF3, kAltF4, kF5, kF6, kF8, KEYCODE_DELETE, kShiftF8, KeyCode(0x10060),
                        KeyCode(0x10061), KeyCode(0x10062), KeyCode(0x10063), kCopyPath, kCopyName, kCtrlR})
        g.AddExitKey(key);
    static const char kHotLetters[] = {'i', 'r', 's', 't', 'p', 'c', 'w', 'f', 0, 'h', 'g', 'v', 'e', 'l'};
    g.SetHotLetters(kHotLetters, sizeof kHotLetters);
}

void StartSearch(FindDialog& d) {
    d.dialog->StoreAll();
    LastNamePattern = d.context.namePattern;
    LastContaining = d.context.containing;
    LastCodePage = static_cast<int>(wcstol(d.codePageText.Data(), nullptr, 10));
    StopSearch(d);
    if (MatchFilterName(d.context.namePattern.Data(), L"test") == -1) {
        ShowMessageBox(L"Syntax error in search expression", d.context.namePattern.Data(), 0);
        return;
    }
    FFRootSearch = d.rootSearch;
    FFRecurse = d.recurse;
    FFCase = d.caseSensitive;
    FFWholeWord = d.wholeWord;
    FileFindContext& c = d.context;
    c.codePage = LastCodePage;
    c.recurse = d.recurse;
    c.caseSensitive = d.caseSensitive;
    c.wholeWord = d.wholeWord;
    c.hidden = Hidden;
    // Inside an archive the walk starts in the directory that holds it.
    c.startDirs = {d.rootSearch ? Westring(L"/") : GetPanelDir(*c.panel)};
    LastSearchHadText = c.containing.Length() > 0;
    FFEntryStore.Clear();
    d.followEnd = true;
    d.cursor = 0;
    d.summaryShown = false;
    UpdateList(d);
    // The last summary goes: the search writes only its label and the directory over the row.
    WriteStatus(d, 0, Westring().AlignLeft(d.width - 2));
    d.dialog->SetFocus(d.listIndex);
    if (Console) Console->SetCursorSize(0);
    d.savedSaver = Saver;
    BreakFlag = 1;
    Saver = 0;
    if (!StartFileFindWorker(c)) {
        BreakFlag = 0;
        Saver = d.savedSaver;
    }
}

void GoToResult(FindDialog& d) {
    const entry* e = FFEntryStore.At(d.cursor);
    if (!e) return;
    Westring path(e->name);
    const int slash = path.FindLast(L'/');
    const Westring directory = slash <= 0 ? Westring(L"/") : path.Left(slash);
    const Westring name = path.Mid(slash + 1, 0);
    int index = PanelIndex(*d.context.panel);
    // A panel in Tree mode shows the other panel's tree: the other panel goes to the result, and the
    // tree's cursor follows it.
    if (index >= 0 && d.context.panel->InTreeView()) index = 1 - index;
    TPanel& panel = index >= 0 ? Panels[index] : *d.context.panel;
    // The panel's move is recorded as every other, so that commands name the directory it shows.
    if (index >= 0 ? GoToPanelPath(Panels, index, directory.Data(), -1, 0) : SetPanelPath(panel, directory)) {
        if (index < 0) ReadPanel(panel);
        SetCursorToName(panel, name.Data());
        panel.redrawPending = true;
    }
}

// A panel record over the results that commands act on (the rows of what could not be read left
// out), for the viewer's stepping and for the copy command; the cursor on the current result, or
// the nearest one after it. It owns none of the entries.
class ResultsPanel {
public:
    ResultsPanel(const TPanel& searched, int current, bool selectAll) {
        const int n = FFEntryStore.Count();
        delete[] panel.entries;
        panel.capacity = n > 0 ? n : 1;
        panel.entries = new entry*[panel.capacity];
        int cursor = -1;
        for (int i = 0; i < n; ++i) {
            entry* e = FFEntryStore.At(i);
            if (IsUnreadResult(*e)) continue;
            if (cursor < 0 && i >= current) cursor = panel.count;
            indices.push_back(i);
            panel.entries[panel.count++] = e;
            e->selected = selectAll ? 1 : 0;
            e->savedSelection = 0;
            if (!selectAll) continue;
            panel.selectedCount++;
            panel.selectedBytes += static_cast<uint64_t>(e->size > 0 ? e->size : 0);
        }
        panel.cursorRow = cursor >= 0 ? cursor : 0;
        SetPanelPathText(panel.path, searched.path);
        SetPanelPathText(panel.recordedPath, searched.path);
        SetPanelText(panel.fsType, 30, searched.fsType);
        // The volume's tree, which copies and moves of the results keep in step: never the tree
        // of an archive the searched panel shows (the walk is of the disk around it).
        panel.tree = searched.tree != nullptr && !searched.tree->ownedByPanel ? searched.tree : nullptr;
    }
    ~ResultsPanel() {
        for (int i = 0; i < panel.count; ++i) panel.entries[i]->selected = 0;
        panel.count = 0;
        panel.tree = nullptr;
        delete[] panel.entries;
        panel.entries = nullptr;
    }
    ResultsPanel(const ResultsPanel&) = delete;
    ResultsPanel& operator=(const ResultsPanel&) = delete;
    // The result of the panel's entry at position (-1 when none).
    int ResultIndex(int position) const {
        return position >= 0 && position < static_cast<int>(indices.size()) ? indices[position] : -1;
    }

    TPanel panel;
    std::vector<int> indices;  // of the entries in the results
};

// Why a result is left alone: what it is now is not what the search found.
void ReportRefusedResult(int error, const wchar_t* path) {
    const Westring text = error == ESTALE ? Westring(L"Not the file that was found: left alone")
                                          : Westring(PlainErrorText(error).Data());
    StopProgressAndMessageBox(nullptr, text, path, MB_OK);
}

// The result reached again where the search found it, for a command; false (after a message naming
// it unless quiet) when it is no longer that file there.
bool ReachResult(int index, FoundResult& reached, bool quiet = false) {
    FoundFile found;
    const wchar_t* path = FFEntryStore.PathAt(index);
    if (!path) return false;
    const int error = FFEntryStore.FoundAt(index, found) ? reached.Reach(path, found) : ESTALE;
    if (error != 0 && !quiet) ReportRefusedResult(error, path);
    return error == 0;
}

}  // namespace

bool ResultStillWhereFound(const entry& item, void*) {
    const int count = FFEntryStore.Count();
    for (int i = 0; i < count; ++i) {
        if (FFEntryStore.At(i) != &item) continue;
        FoundResult reached;
        return ReachResult(i, reached);
    }
    return false;
}

namespace {

// F3, Alt-F3, F4, Alt-F4 on the current result: a configured viewer or editor command, else the
// internal viewer stepping through the results or the editor at the match.
void ViewOrEdit(FindDialog& d, KeyCode key) {
    const entry* e = FFEntryStore.At(d.cursor);
    if (!e || (e->flags & ENTRY_DIRECTORY) || IsUnreadResult(*e)) return;
    {
        // What is opened by its path must be what the search found there, right before.
        FoundResult reached;
        if (!ReachResult(d.cursor, reached)) return;
    }
    const bool edit = key == kF4 || key == kAltF4;
    const Westring name(e->name);
    Westring command;
    if (key == kAltF3)
        command = Viewer2;
    else if (key == kAltF4)
        command = Editor2;
    else if (!(edit ? EditorAssociations : ViewerAssociations)
                  .FindByName(Westring(e->name).FileNamePart(), command))
        command = edit ? Editor : Viewer;
    const int panelIndex = PanelIndex(*d.context.panel);
    d.context.statusMutex.Lock(-1);
    d.followEnd = false;
    d.dialog->SetHidden(true);
    if (command.Length() > 0) {
        if (panelHooks.expandCommandMacros && panelHooks.executeCommand &&
            panelHooks.expandCommandMacros(command, name.Data(), panelIndex, 1) >= 0)
            panelHooks.executeCommand(command, panelIndex, L"", 1);
        SetPanelsVisible(true);
    } else if (edit) {
        if (panelHooks.editFile)
            panelHooks.editFile(name.Data(), e->matchCount >= 0 ? e->matchCount : -2,
                                LastSearchHadText ? LastContaining.Length() : 0);
    } else {
        if (LastSearchHadText && panelHooks.setViewerSearch)
            panelHooks.setViewerSearch(LastContaining, FFCase, FFWholeWord);
        if (panelHooks.viewPanelFiles) {
            // Only the results the worker has finished are handed over; the list may grow meanwhile.
            ResultsPanel results(*d.context.panel, d.cursor, false);
            panelHooks.viewPanelFiles(results.panel, ResultStillWhereFound, nullptr);
            const int viewed = results.ResultIndex(results.panel.CurrentIndex());
            if (viewed >= 0) d.cursor = viewed;
        } else if (panelHooks.viewFile) {
            panelHooks.viewFile(name.Data(), e->matchCount >= 0 ? e->matchCount : -1);
        }
    }
    d.dialog->SetHidden(false);
    UpdateList(d);
    d.dialog->Redraw(-1);
    d.context.statusMutex.Unlock();
}

void ShowFindHelp(FindDialog& d) {
    if (!panelHooks.showHelp) return;
    d.context.statusMutex.Lock(-1);
    panelHooks.showHelp(7);
    d.dialog->Redraw(-1);
    d.context.statusMutex.Unlock();
}

// The results that a command refused, told in one box at its end: the first of them, and how many.
class RefusedResults {
public:
    void Add(int error, const wchar_t* path) {
        if (count_++ == 0) {
            error_ = error;
            first_ = path;
        }
    }
    void Report() const {
        if (count_ == 0) return;
        if (count_ == 1) {
            ReportRefusedResult(error_, first_.Data());
            return;
        }
        wchar_t text[96];
        swprintf(text, 96, L"%d results were not the files that were found: left alone", count_);
        StopProgressAndMessageBox(nullptr, Westring(text), first_.Data(), MB_OK);
    }

private:
    int count_ = 0;
    int error_ = 0;
    Westring first_;
};

// The copy command's check of each result right before it goes: still the file the search found,
// where it found it. The directory the check reached stays open for the engine, which takes the
// result from it: a directory on the way swapped for a link after the check changes nothing.
struct CopyGate {
    std::unordered_map<const entry*, int> indices;
    RefusedResults refused;
};

bool ResultStillFound(const entry& item, void* context, CopyItemDirectory& held) {
    auto& gate = *static_cast<CopyGate*>(context);
    const auto it = gate.indices.find(&item);
    if (it == gate.indices.end()) return false;
    FoundFile found;
    FoundResult reached;
    const int error = FFEntryStore.FoundAt(it->second, found) ? reached.Reach(item.name, found) : ESTALE;
    if (error != 0) {
        gate.refused.Add(error, item.name);
        return false;
    }
    const Westring path(item.name);
    const int slash = path.FindLast(L'/');
    // The directory reached is the result's own (not the start directory standing for it).
    if (slash >= found.rootLength) {
        held.fd = fcntl(reached.Directory(), F_DUPFD_CLOEXEC, 0);
        held.path = slash == 0 ? Westring(L"/") : path.Left(slash);
        if (held.fd < 0) {
            gate.refused.Add(errno, item.name);
            return false;
        }
    }
    return true;
}

// F5 and F6: every result is copied or moved to the other panel through the copy command, each one
// only while it is still the file the search found; after a move the results moved leave the list.
void CopyOrMoveResults(FindDialog& d, bool move) {
    if (FFEntryStore.Count() == 0 || !Panels) return;
    StopSearch(d);
    const int index = PanelIndex(*d.context.panel);
    TPanel& other = Panels[index == 1 ? 0 : 1];
    std::vector<int> moved;
    {
        ResultsPanel results(*d.context.panel, d.cursor, true);
        if (results.panel.count == 0) return;
        CopyGate gate;
        for (int i = 0; i < results.panel.count; ++i)
            gate.indices[results.panel.entries[i]] = results.indices[i];
        CopyMoveFiles(&results.panel, &other, move ? 1 : 0, nullptr, ResultStillFound, &gate);
        gate.refused.Report();
        for (int i = 0; i < results.panel.count; ++i)
            if (results.panel.entries[i]->savedSelection) moved.push_back(results.indices[i]);
        for (int i = 0; i < results.panel.count; ++i) results.panel.entries[i]->savedSelection = 0;
    }
    if (move) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) FFEntryStore.Remove(*it);
        if (d.cursor >= FFEntryStore.Count())
            d.cursor = FFEntryStore.Count() > 0 ? FFEntryStore.Count() - 1 : 0;
    }
    UpdateList(d);
    d.dialog->Redraw(-1);
}

// Deletes one result's file or directory where the search found it, only while it is still that
// entry: 1 when it is gone, 0 when not (a refusal is added to refused), -1 when cancelled.
int DeleteResult(const TPanel& panel, int index, int fileMode, bool& treeChanged, RefusedResults& refused) {
    const entry& e = *FFEntryStore.At(index);
    if (IsUnreadResult(e)) return 0;
    FoundResult reached;
    FoundFile found;
    const int error = FFEntryStore.FoundAt(index, found) ? reached.Reach(e.name, found) : ESTALE;
    if (error != 0) {
        refused.Add(error, e.name);
        return 0;
    }
    // A link to a directory goes as a link.
    if (S_ISDIR(reached.Status().st_mode)) {
        const int answer = DeleteDirectoryAt(reached.Directory(), reached.Name(), e.name, &reached.Status());
        if (panel.tree) treeChanged = true;
        return answer;
    }
    return DeleteOneFileAt(reached.Directory(), reached.Name(), e.name, fileMode, nullptr);
}

void SaveChangedTree(const TPanel& panel, bool changed) {
    if (changed && panel.tree) SaveTree(*panel.tree);
}

// F8: the current result's file or directory, after the question unless it is switched off.
void DeleteCurrentResult(FindDialog& d) {
    const entry* e = FFEntryStore.At(d.cursor);
    if (!e || IsUnreadResult(*e)) return;
    StopSearch(d);
    d.context.statusMutex.Lock(-1);
    bool confirmed = true;
    if (!(Confirmations & 1)) {
        Westring shown(e->name);
        ShortenPath(shown, 70);
        int width = shown.Length() < 30 ? 30 : shown.Length();
        if (width % 2) ++width;
        const ColourAttr messages = ScreenColours[COLOUR_MESSAGES];
        Dialog ask(-1, -2, width + 4, 6, messages);
        ask.WriteTextCentred8(0, "Do you wish to delete", messages);
        ask.WriteTextCentred(1, shown.Data(), messages);
        ask.AddOkCancel(-1, 3, 1);
        confirmed = ask.Run() == KEYCODE_ENTER;
    }
    if (confirmed) {
        ResetBatchAnswers();
        bool treeChanged = false;
        RefusedResults refused;
        const int answer = DeleteResult(*d.context.panel, d.cursor, 0, treeChanged, refused);
        SaveChangedTree(*d.context.panel, treeChanged);
        refused.Report();
        if (answer == 1) {
            FFEntryStore.Remove(d.cursor);
            if (d.cursor >= FFEntryStore.Count() && d.cursor > 0) --d.cursor;
        }
        RereadPanels();
    }
    UpdateList(d);
    d.dialog->Redraw(-1);
    d.context.statusMutex.Unlock();
}

// Shift-F8: every result, in list order, with one question unless it is switched off.
void DeleteAllResults(FindDialog& d) {
    if (FFEntryStore.Count() == 0 || SearchRunning(d)) return;
    StopSearch(d);
    const int targets = CountFileFindResults().matches;
    if (targets == 0) return;
    d.context.statusMutex.Lock(-1);
    bool confirmed = true;
    if (!(Confirmations & 2)) {
        const ColourAttr errors = ScreenColours[COLOUR_ERRORS];
        Dialog ask(-1, -2, 36, 6, errors);
        ask.WriteTextCentred8(0, "Are you sure you wish to delete", errors);
        char line[48];
        std::snprintf(line, sizeof line, "%d files?", targets);
        ask.WriteTextCentred8(1, line, errors);
        ask.AddOkCancel(-1, 3, 1);
        confirmed = ask.Run() == KEYCODE_ENTER;
    }
    if (confirmed) {
        ResetBatchAnswers();
        bool treeChanged = false;
        RefusedResults refused;
        {
            // Each directory's descript.ion loses its lines in one write, not one per result.
            DescriptionBatch descriptionChanges;
            for (int i = 0; i < FFEntryStore.Count();) {
                const int answer = DeleteResult(*d.context.panel, i, 1, treeChanged, refused);
                if (answer < 0) break;
                if (answer == 1)
                    FFEntryStore.Remove(i);
                else
                    ++i;
            }
        }
        SaveChangedTree(*d.context.panel, treeChanged);
        DeleteOneFile(nullptr, 2, nullptr);
        refused.Report();
        d.cursor = 0;
        RereadPanels();
    }
    UpdateList(d);
    d.dialog->Redraw(-1);
    d.context.statusMutex.Unlock();
}

void SearchReplaceInResults(FindDialog& d);
void ReplaceInResults(const Westring& replacement, ColourAttr messages);

void RunFileFindResults(FindDialog& d) {
    for (;;) {
        const int code = d.dialog->Run();
        if (code == KEYCODE_ESC) {
            if (SearchRunning(d)) {
                StopSearch(d);
                continue;
            }
            break;
        }
        if (code == kFindCode) {
            if (d.context.namePattern.Length() > 0) StartSearch(d);
            continue;
        }
        if (code == kGoToCode || code == KEYCODE_ENTER) {
            StopSearch(d);
            GoToResult(d);
            break;
        }
        if (code == kF3 || code == kAltF3 || code == kF4 || code == kAltF4) {
            ViewOrEdit(d, code);
        } else if (code == KEYCODE_F1) {
            ShowFindHelp(d);
        } else if (code == kF5 || code == kF6) {
            CopyOrMoveResults(d, code == kF6);
        } else if (code == kF8) {
            DeleteCurrentResult(d);
        } else if (code == kShiftF8) {
            DeleteAllResults(d);
        } else if (code == KEYCODE_DELETE) {
            if (!SearchRunning(d) && FFEntryStore.At(d.cursor)) {
                StopSearch(d);
                FFEntryStore.Remove(d.cursor);
                UpdateList(d);
            }
        } else if (code >= kCtrlF3 && code <= kCtrlF6) {
            if (!SearchRunning(d) && FFEntryStore.Count() > 0) {
                StopSearch(d);
                FFEntryStore.Sort(code - kCtrlF3);
                d.cursor = 0;
                UpdateList(d);
            }
        } else if (code == kCopyPath || code == kCopyName) {
            const entry* e = FFEntryStore.At(d.cursor);
            if (e && panelHooks.copyTextToClipboard) {
                panelHooks.copyTextToClipboard(code == kCopyName ? Westring(e->name).FileNamePart().Data()
                                                                 : e->name);
            }
        } else if (code == kCtrlR) {
            if (!SearchRunning(d) && FFEntryStore.Count() > 0 && LastSearchHadText) {
                StopSearch(d);
                SearchReplaceInResults(d);
            }
        }
    }
}

void SearchReplaceInResults(FindDialog& d) {
    Westring replacement;
    const ColourAttr messages = ScreenColours[COLOUR_MESSAGES];
    const int rows = ScreenRows > 8 ? ScreenRows - 8 : 0;
    for (;;) {
        {
            Dialog ask(-1, rows / 4, 60, rows / 4 + 7, messages);
            ask.WriteTextCentred8(0, "Multi-file search & replace", messages);
            ask.WriteText8(1, 2, "Replace with:", messages);
            ask.AddStringField(1, 3, 1, &replacement, 56, -1, 3);
            ask.AddOkCancel(-1, 5, 1);
            const int answer = ask.Run();
            if (answer != KEYCODE_ENTER) return;
        }
        const ColourAttr errors = ScreenColours[COLOUR_ERRORS];
        Dialog confirm(-1, -2, 60, 9, errors);
        const int files = CountFileFindResults().matches;
        confirm.WriteTextCentred8(0, "Are you sure you want to replace", errors);
        confirm.WriteTextCentred(1, (Westring(L"\"") + LastContaining + L"\"").Data(), errors);
        confirm.WriteTextCentred8(2, "with", errors);
        confirm.WriteTextCentred(3, (Westring(L"\"") + replacement + L"\"").Data(), errors);
        char line[64];
        std::snprintf(line, sizeof line, "in %d file%s", files, files == 1 ? "" : "s");
        confirm.WriteTextCentred8(4, line, errors);
        confirm.AddOkCancel(-1, 6, 1);
        if (confirm.Run() == KEYCODE_ENTER) break;
    }
    d.dialog->SetHidden(true);
    // The windows made while the dialog is hidden go before it shows again: each puts back the
    // cells it covered, which are the screen's under the dialog, not the dialog's.
    ReplaceInResults(replacement, messages);
    d.dialog->SetHidden(false);
    d.dialog->Redraw(-1);
}

void ReplaceInResults(const Westring& replacement, ColourAttr messages) {
    if (Console) Console->SetCursorSize(0);
    Win window(-1, -2, 60, 6, messages, messages, false);
    if (Console) {
        const wchar_t* title = L" Search & Replace ";
        Console->WriteText(window.LeftEdge() + (60 - static_cast<int>(wcslen(title))) / 2, window.TopEdge(),
                           title, messages);
    }
    window.WriteTextCentred8(1, "Processing", messages);
    int occurrences = 0, processed = 0;
    // Only the files the search read under their own names are rewritten, each only while it is
    // still that file in that directory (ReplaceInFoundFile); a result listed through a link is left
    // to its target's own result, so a file outside the searched tree is never written. Each file is
    // replaced once, however many results lead to it (two hard links): a second pass would replace
    // inside the first one's replacements. The files are known by what the search found, as a
    // rewrite gives a file a new inode.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        FoundFile found;
        if (!FFEntryStore.FoundAt(i, found) || !found.regular) continue;
        if (!seen.insert({found.device, found.inode}).second) continue;
        const Westring path(FFEntryStore.PathAt(i));
        Westring shown(path);
        ShortenPath(shown, 56);
        window.ClearRows(2, 0);
        window.WriteTextCentred(2, shown.Data(), messages);
        if (ReplaceInFoundFile(path.Data(), found, LastContaining, replacement, FFCase, FFWholeWord,
                               LastCodePage, occurrences) != 0)
            break;
        ++processed;
    }
    window.ClearRows(0, 0);
    char summary[96];
    std::snprintf(summary, sizeof summary, "Replaced %d occurances in %d files", occurrences, processed);
    {
        Dialog done(-1, -2, 60, 6, messages);
        done.WriteTextCentred8(1, summary, messages);
        done.AddPushButton(26, 3, 1, KEYCODE_ENTER, "_OK");
        done.Run();
    }
}

}  // namespace

void FileFindCommand(TPanel& panel, bool reopen) {
    FindDialog d;
    d.context.panel = &panel;
    d.context.owner = &d;
    d.context.onResults = OnResults;
    d.context.onDirectory = OnDirectory;
    d.context.onFinished = OnFinished;
    d.context.onBlink = OnBlink;
    d.context.namePattern = LastNamePattern;
    d.context.containing = LastContaining;
    d.savedSaver = Saver;
    BuildDialog(d);
    if (reopen && FFEntryStore.Count() > 0) {
        d.cursor = LastCursor < FFEntryStore.Count() ? LastCursor : 0;
        d.followEnd = false;
        UpdateList(d);
        d.dialog->SetFocus(d.listIndex);
    } else {
        d.cursor = 0;
    }
    RunFileFindResults(d);
    StopSearch(d);
    d.dialog.reset();
    if (FFEntryStore.Count() > 0) LastCursor = d.cursor;
    Saver = d.savedSaver;
}
