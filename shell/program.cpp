/*
 * Starts the program, chooses what it runs and takes it down again. RunProgram sets up signals,
 * toolkit, console, panels and hooks, then reads the options, which decide between printing a text
 * and ending, running just the viewer or editor, and going on to the panels and the main loop. The
 * small functions before it mostly fit shell functions to the hooks through which the panel,
 * archive and viewer code call back into the shell. Each way out destroys the console before the
 * toolkit, the reverse of the order in which they were made.
 */
#include "shell/program.h"

#include <gtkmm/main.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>

#include "archives/archive_panel.h"
#include "archives/archiver_commands.h"
#include "console/console.h"
#include "console/console_core.h"
#include "console/console_lock.h"
#include "console/field_clipboard.h"
#include "console/message_box.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/string_collections.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "shell/clock.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/editor_hooks.h"
#include "shell/exit_script.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/key_bar.h"
#include "shell/main_loop.h"
#include "shell/program_files.h"
#include "shell/program_frame.h"
#include "shell/program_options.h"
#include "shell/settings_file.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_viewer.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

void PanelErrorBox(const Westring& text, const wchar_t* second) {
    ShowMessageBox(text, second, 0);
}

// The flags are narrowed to a char on the way, so a bit above the lowest eight would be lost.
int PanelExecuteCommand(const Westring& command, int index, const wchar_t* shownText, int flags) {
    return ExecuteCommand(command.Data(), index, shownText, static_cast<char>(flags));
}

int PanelExpandCommandMacros(Westring& command, const wchar_t* name, int index, char mode) {
    return ExpandMacrosInString(command, name, index, mode);
}

// SIGCHLD is blocked in every thread (the threads started later inherit the mask): only the
// command runner waits for its own children, by their process ids.
void BlockChildSignal() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// The parameter is really a pointer to the first label; the cast gives back the set type that
// DrawKeyBar takes, so a caller must pass a full set of ten.
void ViewerKeyBar(const char* const labels[10]) {
    const KeyBarLabels& set = *reinterpret_cast<const KeyBarLabels*>(labels);
    DrawKeyBar(set);
}

Westring ViewerSyntaxFile(int shared) {
    return GetProgramFilePath(SyntaxFile, shared);
}

// The scroll-back viewer shows the screen under the panels; the main loop shows them again after it.
void HidePanelsAndClock() {
    SetPanelsVisible(false);
    RemoveClock();
}

// The hook has no parameter for SearchText's fourth argument, which is fixed at false here.
int64_t PanelSearchText(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive,
                        bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) {
    return SearchText(file, start, pattern, false, caseSensitive, wholeWord, codePage, stop, stopContext);
}

// Hands the search over through the shared search globals. The direction is reset too, so that an
// earlier backward search does not carry over.
void FindSetViewerSearch(const Westring& text, bool caseSensitive, bool wholeWord) {
    SearchPattern = text;
    SearchCaseSensitive = caseSensitive;
    SearchWholeWord = wholeWord;
    SearchReverse = false;
}

// The copy records the directories it makes beside their names in the user's own directory.
Westring CopyRecordsDirectory() {
    // Worked out on the first call and kept for the run. If the user directory cannot be had the
    // answer is empty and stays empty, as the attempt is not repeated.
    static const Westring directory =
        EnsureUserDirectory() == 0 ? GetUserDirectory() + Westring(L"copying") : Westring();
    return directory;
}

// Has to run before the panels are set up or a viewer or editor is started, as they reach the
// shell through these pointers. Functions whose signatures fit are assigned directly, the others
// through the adapters above.
void InstallHooks() {
    panelHooks.copyRecordsDirectory = CopyRecordsDirectory;
    panelHooks.setWindowTitle = SetWindowTitle;
    panelHooks.removeClock = RemoveClock;
    panelHooks.errorBox = PanelErrorBox;
    panelHooks.showHelp = ShowHelp;
    panelHooks.directoryHistory = &DirectoryHistory;
    panelHooks.chooseFromDirectoryHistory = ChooseFromDirectoryHistory;
    panelHooks.expandHomeAndVariables = ExpandHomeAndVariables;
    panelHooks.deleteTempListFiles = DeleteTempListFiles;
    panelHooks.executeCommand = PanelExecuteCommand;
    panelHooks.searchText = PanelSearchText;
    panelHooks.viewFile = ViewFile;
    panelHooks.editFile = EditFile;
    panelHooks.viewPanelFiles = ViewPanelFiles;
    panelHooks.copyTextToClipboard = CopyTextToClipboard;
    panelHooks.setViewerSearch = FindSetViewerSearch;
    panelHooks.expandCommandMacros = PanelExpandCommandMacros;
    SetFieldClipboard(CopyTextToClipboard, JoinClipboardLines);
    InstallArchiveHooks();
    archiverRunHooks.executeCommand = ExecuteCommand;
    archiverRunHooks.findProgramOnPath = FindProgramOnPath;
    archiverRunHooks.makeTempListFileName = MakeTempListFileName;
    archiverRunHooks.createTempListFile = CreateTempListFile;
    SetDefaultArchiverCommandsHook = SetDefaultArchiverCommands;
    SetScreenGeometryUpdater(UpdateScreenGeometry);
    SetClockDrawer(DrawClock);
    viewerEditorHooks.drawKeyBar = ViewerKeyBar;
    viewerEditorHooks.keyBarClickToKey = KeyBarClickToKey;
    viewerEditorHooks.showHelp = ShowHelp;
    viewerEditorHooks.syntaxFilePath = ViewerSyntaxFile;
    viewerEditorHooks.removeClock = RemoveClock;
    InstallEditorHooks();
    SetScrollBackScreenHook(HidePanelsAndClock);
}

// Resolves against the current directory. On failure it answers the path as given, not what the
// failed call may have left in result.
Westring Canonical(const Westring& path) {
    Westring result = path;
    if (CanonicalisePath(result, GetCurrentDir().Data()) != 0) return path;
    return result;
}

// The pointer is cleared so that code testing Console, as the menu bar does, finds it gone.
void DestroyConsole() {
    delete Console;
    Console = nullptr;
}

// The order matters throughout: settings are saved while the panels still stand as the user left
// them, the exit directory is read before the archives close, and the windows go before the last
// rows are cleared. It needs Console and Panels, so it runs before DestroyConsole.
void ShutDown(const ProgramOptions& options) {
    if (AutoSave) SaveSettings();
    // Taken while the levels still say which directory holds the outermost archive file.
    const Westring exitDirectory = GetPanelDir(Panels[ActivePanel]);
    for (int i = 0; i < 2; i++) {
        TPanel& panel = Panels[i];
        // Each call closes one level and answers the next one to close, until none is left, so an
        // archive opened inside another takes two rounds.
        while (panel.archive && panelHooks.closeArchiveLevel)
            panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    }
    // Windows restore what they cover: the clock lies on top of the right panel, so it goes first.
    RemoveClock();
    for (int i = 1; i >= 0; i--) {
        delete Panels[i].window;
        Panels[i].window = nullptr;
    }
    DeleteTempListFiles();
    // Blanks the command line and key bar rows, 23 and 24 on a screen of 25, and then leaves the
    // cursor at the start of the last one.
    Console->FillRect(0, ScreenRows - 2, ScreenColumns, 2, ScreenColours[COLOUR_COMMAND_LINE]);
    Console->SetCursorSize(15);
    SetWindowTitle(L"");
    Console->SetCursorPos(0, ScreenRows - 1);
    if (options.exitScript.Length() > 0)
        WriteExitScript(options.exitScript.ToUtf8().Data(), exitDirectory.ToUtf8().Data());
}

}  // namespace

int RunProgram(int argc, char** argv) {
    // Comes first, because a thread started before the mask is set would not inherit it.
    BlockChildSignal();
    // A file-size limit must fail a save with EFBIG, which the save reports, rather than end the
    // program (children get the default disposition back before they start).
    signal(SIGXFSZ, SIG_IGN);
    ProgramPath = Canonical(Westring(argc > 0 ? argv[0] : "yv"));

    // GDK wants its lock functions replaced before its threads are initialised, so this precedes
    // the toolkit.
    InstallConsoleLockAsGdkLock();
    // Held by pointer so that it can be ended by hand after the console. GTK takes the arguments
    // it knows out of argc and argv, so ParseProgramOptions sees only the rest.
    std::unique_ptr<Gtk::Main> toolkit(new Gtk::Main(argc, argv));

    Console = new CConsole();
    WestringStore icons;
    icons.Push(new Westring(L"/usr/share/icons/hicolor/16x16/apps/yorvane.png"));
    icons.Push(new Westring(L"/usr/share/icons/hicolor/scalable/apps/yorvane.svg"));
    Console->SetIcons(icons);

    Panels = new TPanel[2];
    BreakFlag = 0;
    ClockWindow = nullptr;
    InstallHooks();
    UpdateScreenGeometry();

    ProgramOptions options;
    std::string output;
    // An answer of 0 or more is the exit code of a run that only prints its output; a negative one
    // means carry on. Ending here skips ShutDown, so no settings are saved.
    const int optionsExit = ParseProgramOptions(argc, argv, NamesExistingNonDirectory, options, output);
    if (optionsExit >= 0) {
        fputs(output.c_str(), stdout);
        fflush(stdout);
        DestroyConsole();
        toolkit.reset();
        return optionsExit;
    }
    if (options.viewFile.Length() > 0) Console->SetCursorSize(0);
    // Set before LoadSettings, and made absolute so that a later change of directory does not make
    // it point elsewhere.
    ExplicitIniPath = options.iniFile.Length() > 0 ? Canonical(options.iniFile) : Westring();

    InitLocale();
    LoadSettings(false);
    InitCaseTables();
    UpdateScreenGeometry();
    if (ScreenColumns < 80 || ScreenRows < 25) {
        ResizeConsole(ScreenRows, 80);
        ScreenColumns = 80;
    }
    LoadHelpFile();
    InitLocale();

    // The viewer and editor runs read no history, but what is typed there is still kept.
    InstallHistoryFileWriter();
    // With both options given, the editor opens after the viewer closes. This run never
    // initialises the panels and leaves without ShutDown, so AutoSave has no effect on it.
    if (options.viewFile.Length() > 0 || options.editFile.Length() > 0) {
        if (options.viewFile.Length() > 0) ViewFile(options.viewFile.Data(), -1);
        if (options.editFile.Length() > 0) EditFile(options.editFile.Data(), -1, 0);
        Console->SetCursorPos(0, ScreenRows - 1);
        Console->SetCursorSize(15);
        DestroyConsole();
        toolkit.reset();
        return 0;
    }

    LoadHistory();
    const Westring currentDir = GetCurrentDir();
    for (int i = 0; i < 2; i++) {
        TPanel& panel = Panels[i];
        // The current directory is the starting value; a directory from the options replaces it,
        // or failing that the Left or Right setting. With neither, the panel stays here.
        SetPanelPathText(panel.path, currentDir.Data());
        const Westring& given = i == 0 ? options.leftDir : options.rightDir;
        const Westring& setting = i == 0 ? Left : Right;
        const Westring& target = given.Length() > 0 ? given : setting;
        if (target.Length() > 0) SetPanelPath(panel, target);
    }
    Console->WriteTTY("\n\n");
    for (int i = 0; i < 2; i++) {
        TPanel& panel = Panels[i];
        InitPanel(panel, i);
        if (panel.shown && panel.InTreeView()) {
            ReadPanel(panel);
            ShowPanel(panel, i);
        }
    }
    // Any value other than R starts on the left.
    ActivePanel = StartupSide == 'R' ? 1 : 0;
    SetWindowTitle(nullptr);
    SetActivePanel(Panels, ActivePanel);

    RunMainLoop();

    ShutDown(options);
    DestroyConsole();
    toolkit.reset();
    return 0;
}
