#include "shell/main_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archives/archive.h"
#include "archives/archive_panel.h"
#include "archives/archiver_commands.h"
#include "console/console.h"
#include "console/input_history_hook.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/environment.h"
#include "foundation/shell_quote.h"
#include "foundation/string_collections.h"
#include "foundation/threads.h"
#include "panels/associations.h"
#include "panels/find/file_find.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"
#include "shell/clock.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/key_bar.h"
#include "shell/menu_bar.h"
#include "shell/program_files.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"
#include "tests/shell/two_panels_fixture.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

// Two panels on a headless console over a small fixture: A holds the directories adir and mdir
// and three files; B one directory and one file.
class MainLoopTest : public TwoPanelsFixture {
protected:
    void SetUp() override {
        TwoPanelsFixture::SetUp();
        // The tree data file goes into the scratch directory, never into the real home.
        TreeDir = Westring(scratch.Path().c_str());
        panelHooks.directoryHistory = &DirectoryHistory;
        panelHooks.removeClock = RemoveClock;
        ResetActivePanelMemory();
        for (const std::string& d : {a + "/adir", a + "/mdir", a + "/adir/inner", b + "/bdir"})
            mkdir(d.c_str(), 0755);
        for (const char* f : {"/zfile", "/bfile.txt", "/cfile"}) scratch.Write("A" + std::string(f), "x");
        scratch.Write("B/rfile", "y");
        Point(0, a);
        Point(1, b);
        for (int i = 0; i < 2; i++) InitPanel(Panels[i], i);
        SetActivePanel(Panels, 0);
        RefreshMainScreen(state);
    }
    void TearDown() override {
        RemoveClock();
        FreePanels();
        TreeSet().FreeAll();
        panelHooks = PanelHooks();
        TwoPanelsFixture::TearDown();
    }
    // The left panel in Tree mode over the scratch directory's tree, with every node open or only
    // the top level.
    void ShowFixtureTree(bool expanded) {
        CTree* tree = GetTree(TreeSet(), L'/', 0);
        ASSERT_TRUE(RescanTreeFrom(*tree, Westring(scratch.Path().c_str()).Data()));
        SortTree(*tree);
        SetSubtreeExpanded(tree->root, expanded);
        ActivePanel = 1;
        SetPanelDisplayMode(Panels[0], kModeTree, 0);
        ActivePanel = 0;
    }
    // Dispatches the keys, each followed by a screen refresh, as the loop does.
    void Keys(std::initializer_list<KeyCode> keys) {
        for (KeyCode key : keys) {
            DispatchMainKey(state, key);
            RefreshMainScreen(state);
        }
    }
    std::wstring CurrentName(int index) const {
        const entry* e = Panels[index].Current();
        return e ? e->name : L"";
    }
    std::wstring Row(int row) const {
        std::wstring text;
        for (int x = 0; x < Console->Columns(); x++)
            text += static_cast<wchar_t>(Console->CellAt(x, row)->character);
        return text;
    }

    // Macros expanded and lines run as the program does, through /bin/sh; the script args.sh writes
    // each argument it gets in brackets into the file "arguments" (a list file's lines after it).
    void RunCommandsForReal() {
        CommandEnvironment.Set("SHELL", "/bin/sh");
        out = scratch / "arguments";
        script = scratch.Write("args.sh",
                               "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; case $a in */YV#*) cat \"$a\";; "
                               "esac; done > \"$0.part\"\nmv \"$0.part\" " +
                                   out + "\n");
        chmod(script.c_str(), 0755);
        panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int index, char mode) {
            return ExpandMacrosInString(command, name, index, mode);
        };
        panelHooks.executeCommand = [](const Westring& command, int index, const wchar_t* shown, int flags) {
            return ExecuteCommand(command.Data(), index, shown, static_cast<char>(flags));
        };
        panelHooks.deleteTempListFiles = DeleteTempListFiles;
    }
    // One run of args.sh with the macros: typed (Enter), or as the entry 'a' of the user menu written
    // at menuFile (F2); a refused line's message is answered. What the script got, with a list file's
    // path written as "*".
    std::string RunArgs(const std::string& macros, bool menu, bool refused, const std::string& menuFile) {
        unlink(out.c_str());
        const std::string line = script + " " + macros;
        if (menu) Console->PushKey('a');
        if (refused) Console->PushKey(KEYCODE_ENTER);  // the message
        if (menu) {
            scratch.Write(menuFile, "a: entry\n    " + line + "\n");
            Keys({0x1003C});
        } else {
            state.commandLine = Westring(line.c_str());
            state.cursor = state.commandLine.Length();
            Keys({0x0D});
        }
        while (Console->EventsPending()) Console->ReadKey(nullptr, 0);
        std::string got;
        std::ifstream in(out);
        std::getline(in, got, '\0');
        const size_t list = got.find("/YV#");
        if (list != std::string::npos) {
            const size_t open = got.rfind('[', list), close = got.find(']', list);
            got.replace(open + 1, close - open - 1, "*");
        }
        return got;
    }

    MainLoopState state;
    std::string script, out;
};

TEST_F(MainLoopTest, EnterGoesInAndCtrlPgUpComesBackToTheDirectoryLeft) {
    EXPECT_EQ(CurrentName(0), L"..");
    Keys({0x10050, 0x10050});  // Down twice: mdir
    EXPECT_EQ(CurrentName(0), L"mdir");
    Keys({0x0D});
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), (a + "/mdir").c_str());
    EXPECT_EQ(Panels[0].count, 1);  // only ".."
    Keys({0x10084});
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), a.c_str());
    EXPECT_EQ(CurrentName(0), L"mdir");
    // Enter on ".." goes up as well, with the cursor on the directory left.
    Keys({0x10047, 0x10050, 0x0D, 0x0D});
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), a.c_str());
    EXPECT_EQ(CurrentName(0), L"adir");
}

// Tree mode: grey and Ctrl+grey +/- open and close nodes and the lines follow at once; Alt-Down goes
// to the next line of the same depth.
// A detached child that ends while the loop waits for a key is collected then, not at the next key.
TEST_F(MainLoopTest, DetachedChildrenAreCollectedWhileTheLoopWaitsForAKey) {
    Confirmations |= 8;  // F10 quits without the question
    CommandEnvironment.Set("SHELL", "/bin/sh");
    const std::string pidFile = scratch / "child.pid";
    const std::string line =
        "echo $$ > " + pidFile + ".part; mv " + pidFile + ".part " + pidFile + "; sleep 0.3";
    ASSERT_EQ(RunDetached(BuildShellLaunch(Westring(line.c_str()))), 0);
    std::atomic<bool> collected{false};
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string pid;
        while (std::chrono::steady_clock::now() < deadline && !collected) {
            if (pid.empty()) std::ifstream(pidFile) >> pid;
            // A zombie keeps its /proc entry until it is waited for.
            if (!pid.empty() && access(("/proc/" + pid).c_str(), F_OK) != 0) collected = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Console->PushKey(0x10044);  // F10
    });
    RunMainLoop();
    watcher.join();
    EXPECT_TRUE(collected);
    CommandEnvironment.Set("SHELL", nullptr);
}

TEST_F(MainLoopTest, TreeModeKeysOpenAndCloseNodes) {
    ShowFixtureTree(true);
    // scratch, A, adir, inner, mdir, B, bdir: the cursor on B, the right panel's directory.
    ASSERT_EQ(Panels[0].count, 7);
    EXPECT_EQ(CurrentName(0), L"B");
    Keys({0x1008E});  // Ctrl+grey -: B's subtree closes
    EXPECT_EQ(Panels[0].count, 6);
    Keys({0x10090});  // Ctrl+grey +
    EXPECT_EQ(Panels[0].count, 7);
    Keys({0x10047, 0x10050});  // Home, Down: A
    Keys({0x40002D});          // grey -
    EXPECT_EQ(Panels[0].count, 4);
    Keys({0x100A0});  // Alt-Down: from A to B
    EXPECT_EQ(CurrentName(0), L"B");
    Keys({0x40002B});
    EXPECT_EQ(Panels[0].count, 4);  // B was open already
}

TEST_F(MainLoopTest, TabSwitchesPanelsAndTheCursorBarFollows) {
    const ColourAttr highlight = Console->CellAt(1, 1)->colour;
    const ColourAttr plain = Console->CellAt(41, 1)->colour;
    ASSERT_NE(highlight, plain);
    Keys({0x09});
    EXPECT_EQ(ActivePanel, 1);
    EXPECT_EQ(Console->CellAt(41, 1)->colour, highlight);
    EXPECT_NE(Console->CellAt(1, 1)->colour, highlight);
    Keys({0x3000F});
    EXPECT_EQ(ActivePanel, 0);
    // With the other panel hidden, Tab stays.
    Keys({0x1005F});
    EXPECT_FALSE(Panels[1].shown);
    Keys({0x09});
    EXPECT_EQ(ActivePanel, 0);
}

TEST_F(MainLoopTest, CursorKeysAndPages) {
    Keys({0x1004F});
    EXPECT_EQ(CurrentName(0), L"zfile");
    Keys({0x10049});  // PgUp with the view at the top: first entry
    EXPECT_EQ(CurrentName(0), L"..");
    Keys({0x10051});  // PgDn with the last entry in view: last entry
    EXPECT_EQ(CurrentName(0), L"zfile");
    Keys({0x10048, 0x10048});
    EXPECT_EQ(CurrentName(0), L"bfile.txt");
    // The wheel moves three entries, down for a negative step.
    state.mouse = MouseEvent();
    state.mouse.kind = MouseEvent::Wheel;
    state.mouse.step = 1;
    Keys({KEYCODE_MOUSE});
    EXPECT_EQ(CurrentName(0), L"..");
}

TEST_F(MainLoopTest, SortKeysAndMenuCodes) {
    ActivePanel = 1;
    Panels[1].sortOrder = 3;
    state.mouse.state = 0;
    Keys({0x10060});  // Ctrl-F3 on the right panel: by name
    EXPECT_EQ(Panels[1].sortOrder, 0);
    EXPECT_EQ(Panels[0].sortOrder, 0);
    Keys({0x10000A});  // Size for the right panel
    EXPECT_EQ(Panels[1].sortOrder, 3);
    Keys({0x10000C});  // Reverse
    EXPECT_EQ(Panels[1].sortOrder, 8);
    Keys({0x10000C});
    EXPECT_EQ(Panels[1].sortOrder, 3);
    Keys({0x100006});  // Reverse for the left one, whatever is active
    EXPECT_EQ(Panels[0].sortOrder, 5);
    // With Shift held Ctrl-F3 is not a sort key.
    state.mouse.state = kStateShift;
    DispatchMainKey(state, 0x10060);
    EXPECT_EQ(Panels[1].sortOrder, 3);
}

TEST_F(MainLoopTest, StoredPathSlots) {
    StoredPaths[5] = Westring();
    Keys({0x40035});  // Ctrl-5, empty slot: nothing
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), a.c_str());
    Keys({0x09, 0x60035});  // right panel active, Ctrl-Shift-5 stores its path
    EXPECT_EQ(StoredPaths[5].ToUtf8(), b.c_str());
    Keys({0x09, 0x40035});  // left panel goes there
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), b.c_str());
    EXPECT_EQ(Panels[0].topIndex + Panels[0].cursorRow, 0);
    StoredPaths[5] = Westring();
}

TEST_F(MainLoopTest, QuitWithoutQuestionWhenConfirmationIsOff) {
    Confirmations |= 8;
    EXPECT_FALSE(state.quit);
    Keys({KEYCODE_F10});
    EXPECT_TRUE(state.quit);
}

TEST_F(MainLoopTest, KeyBarAndPromptAreDrawn) {
    EXPECT_EQ(Row(24).substr(0, 16), L"1Help   2Menu   ");
    EXPECT_EQ(Row(24).substr(72, 8), L"10Quit  ");
    EXPECT_EQ(Row(23).substr(0, a.size() + 1), std::wstring(Westring((a + ">").c_str()).Data()));
    // Holding Alt shows the Alt set on the next pass.
    state.mouse.state = kStateAlt;
    Keys({KEYCODE_SHIFTSTATE});
    EXPECT_EQ(Row(24).substr(0, 14), L"1Left   2Right");
    PathPrompt = false;
    state.mouse.state = 0;
    state.redrawLevel = 1;
    RefreshMainScreen(state);
    EXPECT_EQ(Row(23).substr(0, 4), L"/t> ");
}

TEST_F(MainLoopTest, ColumnSwitchFollowsTheColumnsSetting) {
    const struct {
        int from, setting, to;
    } cases[] = {{80, 0, 132}, {132, 100, 100}, {132, 0, 80}, {132, 132, 80}, {100, 0, 80}};
    for (const auto& c : cases) {
        ResizeConsole(25, c.from);
        SetScreenGeometry(Console->Columns(), Console->Rows());
        Columns = c.setting;
        Keys({0x30070});
        EXPECT_EQ(ScreenColumns, c.to) << c.from << " with Columns " << c.setting;
    }
}

TEST(KeyBar, ClicksMapToKeys) {
    ScopedHeadlessConsole console(80, 25);
    SetScreenGeometry(80, 25);
    const struct {
        int kind, column, state;
        KeyCode key;
    } cases[] = {
        {MouseEvent::LeftRelease, 7, 0, 0x1003C},
        {MouseEvent::LeftRelease, 6, 0, 0x1003B},
        {MouseEvent::LeftRelease, 79, 0, 0x10044},
        {MouseEvent::RightPress, 33, 0, 0x1006C},
        {MouseEvent::LeftPress, 17, kStateShift, 0x30056},
        {MouseEvent::LeftPress, 17, kStateCtrl, 0x10060},
        {MouseEvent::LeftPress, 17, kStateAlt | kStateShift, 0x1006A},
    };
    for (const auto& c : cases) {
        MouseEvent mouse;
        mouse.kind = c.kind;
        mouse.column = c.column;
        mouse.row = 24;
        mouse.state = static_cast<int16_t>(c.state);
        EXPECT_EQ(KeyBarClickToKey(mouse), c.key) << "column " << c.column << " kind " << c.kind;
    }
}

TEST(KeyBar, LabelSetsAndNumberColours) {
    SetDefaultSettings();
    ScopedHeadlessConsole console(80, 25);
    SetScreenGeometry(80, 25);
    EXPECT_STREQ(MainKeyBarLabelsFor(0)[9], "10Quit");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateAlt)[9], "10Tree");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateCtrl)[2], "3Name");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateCtrl | kStateAlt)[4], "5");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateShift)[9], "10MenuRe");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateShift | kStateAlt)[0], "1Brief");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateShift | kStateCtrl)[4], "5SymLnk");
    EXPECT_STREQ(MainKeyBarLabelsFor(kStateShift | kStateCtrl | kStateAlt)[4], "5");
    DrawKeyBar(MainKeyBarLabelsFor(0));
    const ColourAttr number = ScreenColours[COLOUR_COMMAND_LINE];
    const ColourAttr label = ScreenColours[COLOUR_MENU_BAR];
    ASSERT_NE(number, label);
    const struct {
        int column;
        ColourAttr colour;
    } cells[] = {{0, number},  {1, label},   {7, number},  {8, number}, {9, label},
                 {71, number}, {72, number}, {73, number}, {74, label}};
    for (const auto& c : cells) EXPECT_EQ(Console->CellAt(c.column, 24)->colour, c.colour) << c.column;
    // 132 columns: 13-column slots, the last two columns stay as they were.
    ScopedHeadlessConsole wide(132, 25);
    SetScreenGeometry(132, 25);
    DrawKeyBar(MainKeyBarLabelsFor(0));
    EXPECT_EQ(Console->CellAt(13, 24)->character, static_cast<uint32_t>('2'));
    EXPECT_EQ(Console->CellAt(117, 24)->character, static_cast<uint32_t>('1'));
    EXPECT_EQ(Console->CellAt(131, 24)->character, static_cast<uint32_t>(' '));
}

}  // namespace

namespace {

TEST_F(MainLoopTest, ClockInTheTopRightCorner) {
    const std::wstring before = Row(0);
    Clock = 0;
    ShowClock();
    EXPECT_EQ(ClockWindow, nullptr);
    for (int mode : {24, 12}) {
        Clock = 1;
        TimeMode = mode;
        ShowClock();
        ASSERT_NE(ClockWindow, nullptr);
        const std::wstring text = Row(0).substr(mode == 24 ? 75 : 74);
        ASSERT_EQ(text.size(), mode == 24 ? 5u : 6u);
        EXPECT_TRUE(text[0] == L' ' || iswdigit(text[0]));
        EXPECT_TRUE(iswdigit(text[1]) && iswdigit(text[3]) && iswdigit(text[4]));
        EXPECT_TRUE(text[2] == L':' || text[2] == L' ');
        if (mode == 12) {
            EXPECT_TRUE(text[5] == L'a' || text[5] == L'p');
        }
        EXPECT_EQ(Console->CellAt(79, 0)->colour, ScreenColours[COLOUR_CLOCK]);
        RemoveClock();
        EXPECT_EQ(Row(0), before);
    }
    Clock = 0;
}

}  // namespace

namespace {

TEST_F(MainLoopTest, MouseDoubleClickEntersAndRightDragSelects) {
    auto mouse = [&](int kind, int column, int row) {
        state.mouse = MouseEvent();
        state.mouse.kind = kind;
        state.mouse.column = column;
        state.mouse.row = row;
        Keys({KEYCODE_MOUSE});
    };
    mouse(MouseEvent::RightPress, 5, 4);  // bfile.txt
    EXPECT_EQ(CurrentName(0), L"bfile.txt");
    EXPECT_EQ(Panels[0].selectedCount, 1);
    mouse(MouseEvent::RightDrag, 5, 6);  // on to zfile
    EXPECT_EQ(Panels[0].selectedCount, 3);
    // A click on the right half makes the right panel active and moves its cursor.
    mouse(MouseEvent::LeftPress, 45, 2);
    EXPECT_EQ(ActivePanel, 1);
    EXPECT_EQ(CurrentName(1), L"bdir");
    mouse(MouseEvent::LeftDoubleClick, 45, 2);
    EXPECT_EQ(Westring(Panels[1].path).ToUtf8(), (b + "/bdir").c_str());
    // A key-bar release over the label pressed acts as that key.
    Confirmations |= 8;
    mouse(MouseEvent::LeftPress, 75, 24);
    EXPECT_FALSE(state.quit);
    mouse(MouseEvent::LeftRelease, 76, 24);
    EXPECT_TRUE(state.quit);
}

}  // namespace

namespace {

// Alt released while a dialog started by an Alt key was open: the key bar is the plain one again.
TEST_F(MainLoopTest, KeyBarFollowsModifiersReleasedInsideACommand) {
    DirectoryHistory.Push(new Westring(Westring(b.c_str())));
    const auto push = [](KeyCode code, uint32_t modifiers) { Console->PushKey(code, modifiers); };
    push(KEYCODE_SHIFTSTATE, kStateAlt);
    ASSERT_TRUE(RunMainLoopPass(state, 0));
    RefreshMainScreen(state);
    EXPECT_EQ(Row(24).substr(0, 14), L"1Left   2Right");
    push(0x1002B, kStateAlt);  // Alt-\: the directory history
    push(KEYCODE_SHIFTSTATE, 0);
    push(KEYCODE_ESC, 0);
    ASSERT_TRUE(RunMainLoopPass(state, 0));
    EXPECT_EQ(Console->EventCount(), 0);
    RefreshMainScreen(state);
    EXPECT_EQ(Row(24).substr(0, 16), L"1Help   2Menu   ");
    DirectoryHistory.FreeAll();
}

// The menu bar consumes the Esc queued for it when it opens; left unopened, the Esc stays queued.
TEST_F(MainLoopTest, RightDragOnTheTopRowOpensTheMenuBarOnlyWhileNoMenuIsRemembered) {
    const struct {
        int kind;
        bool remembered;
        bool opens;
    } cases[] = {
        {MouseEvent::RightPress, false, true},
        {MouseEvent::RightPress, true, true},
        {MouseEvent::RightDrag, false, true},
        {MouseEvent::RightDrag, true, false},
    };
    for (const auto& c : cases) {
        CurrentMenuBarState() = MenuBarState();
        CurrentMenuBarState().open = c.remembered;
        Console->PushKey(KEYCODE_ESC);
        state.mouse = MouseEvent();
        state.mouse.kind = c.kind;
        state.mouse.column = 12;
        state.mouse.row = 0;
        Keys({KEYCODE_MOUSE});
        EXPECT_EQ(Console->EventCount() == 0, c.opens) << "kind " << c.kind << " remembered " << c.remembered;
        ConsoleCore::TEvent drained;
        while (Console->PopEvent(&drained, 0)) continue;
    }
    CurrentMenuBarState() = MenuBarState();
}

TEST_F(MainLoopTest, QuitAsksFirst) {
    Confirmations = 0;
    Console->PushKey(KEYCODE_ESC);
    Keys({KEYCODE_F10});
    EXPECT_FALSE(state.quit);
    Console->PushKey(0x0D);
    Keys({KEYCODE_F10});
    EXPECT_TRUE(state.quit);
}

// Edit Associations reads the file again for associations, environment and archivers only: the
// switches set since the start stay as they are.
// F3 runs the first viewer association that matches the file's name instead of the internal viewer.
TEST_F(MainLoopTest, F3TakesTheFirstMatchingViewerAssociation) {
    const std::string marker = scratch / "viewed";
    ViewerAssociations.Add(Westring(L"*.c"), Westring(L"false"));
    ViewerAssociations.Add(Westring(L"*.txt"), Westring(("echo seen > " + marker).c_str()));
    ViewerAssociations.Add(Westring(L"*"), Westring(L"false"));
    panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int index, char mode) {
        return ExpandMacrosInString(command, name, index, mode);
    };
    panelHooks.executeCommand = [](const Westring& command, int index, const wchar_t* shown, int flags) {
        return ExecuteCommand(command.Data(), index, shown, static_cast<char>(flags));
    };
    SetCursorToName(Panels[0], L"bfile.txt");
    Keys({0x1003D});
    ViewerAssociations.FreeAll();
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "seen bfile.txt") << "the *.txt association, with the name appended";
}

// A name that ends in a blank reaches the command whole, by every way a name gets onto a line: the
// blank that the quoting escapes is no white space that running the line trims, so the file beside
// it whose name ends in a backslash is never the one acted on.
TEST_F(MainLoopTest, ANameEndingInABlankReachesTheCommandWhole) {
    CommandEnvironment.Set("SHELL", "/bin/sh");
    scratch.Write("A/trail ", "keep");
    scratch.Write("A/trail\\", "victim");
    const std::string out = scratch / "arguments";
    const std::string script = scratch.Write(
        "args.sh", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"$0.part\"\nmv \"$0.part\" " + out + "\n");
    chmod(script.c_str(), 0755);
    panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int index, char mode) {
        return ExpandMacrosInString(command, name, index, mode);
    };
    panelHooks.executeCommand = [](const Westring& command, int index, const wchar_t* shown, int flags) {
        return ExecuteCommand(command.Data(), index, shown, static_cast<char>(flags));
    };
    const struct {
        const char* how;
        const char* typed;          // the command line before the keys
        std::vector<KeyCode> keys;  // after the cursor is put on "trail "
        const char* association;    // for *, or none
        std::string expected;
    } cases[] = {
        {"Ctrl-Enter", " ", {0x0A, 0x0D}, nullptr, "[trail ]"},
        {"Ctrl-F", " ", {0x06, 0x0D}, nullptr, "[" + a + "/trail ]"},
        {"an association with the name macro and &", nullptr, {0x0D}, " ! &", "[trail ]"},
        {"a typed & after Ctrl-Enter", " ", {0x0A, '&', 0x0D}, nullptr, "[trail ]"},
    };
    for (const auto& c : cases) {
        unlink(out.c_str());
        ReadPanel(Panels[0]);
        SetCursorToName(Panels[0], L"trail ");
        ASSERT_EQ(CurrentName(0), L"trail ");
        Associations.FreeAll();
        if (c.association) Associations.Add(Westring(L"*"), Westring((script + c.association).c_str()));
        state.commandLine = c.typed ? Westring((script + c.typed).c_str()) : Westring();
        state.cursor = state.commandLine.Length();
        for (KeyCode key : c.keys) Keys({key});
        // The detached runs end on their own.
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access(out.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::getline(in, got, '\0');
        EXPECT_EQ(got, c.expected + "\n") << c.how;
    }
    Associations.FreeAll();
    ReapChildren();
    CommandEnvironment.Set("SHELL", nullptr);
}

// A panel in the INFO view (its listing held but out of sight) names no file: a user-menu entry or a
// typed command whose macros name its entries is refused with a message and never run, while the
// same line with the panel showing its files names them.
TEST_F(MainLoopTest, MacrosNameNoFileOfAPanelInTheInfoView) {
    RunCommandsForReal();
    const Westring savedProgramPath = ProgramPath;
    ProgramPath = Westring("/usr/bin/yv");
    scratch.Write("A/exe", "x");
    mkdir((a + "/sub").c_str(), 0755);
    const std::string exe = a + "/exe";
    const struct {
        const char* macros;
        bool menu;             // a user-menu entry (F2), else a typed command (Enter)
        std::string expected;  // with the left panel showing its files; "*" stands for the list path
    } cases[] = {
        {"!.!", true, "[exe.exe]"}, {"!@", true, "[*]exe\r\n"},     {"!f", true, "[" + exe + "]"},
        {"!x", true, "[exe]"},      {"!l", true, "[exe]"},          {"!lf", true, "[" + exe + "]"},
        {"!t", true, "[exe]"},      {"!F", false, "[" + exe + "]"}, {"!L", false, "[" + exe + "]"},
    };
    auto run = [&](const char* macros, bool menu, bool refused) {
        return RunArgs(macros, menu, refused, "A/yv.mnu");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macros);
        ReadPanel(Panels[0]);
        SetCursorToName(Panels[0], L"exe");
        SelectEntry(Panels[0], Panels[0].CurrentIndex(), 1);
        // Showing: the menu runs on the left panel; the typed line on the right one, naming the left.
        if (!c.menu) Keys({0x09});
        EXPECT_EQ(run(c.macros, c.menu, false), c.expected);
        if (!c.menu) Keys({0x09});
        ASSERT_EQ(ActivePanel, 0);

        // Tab, Ctrl-L, Tab: the left panel in the INFO view and active.
        ReadPanel(Panels[0]);
        SetCursorToName(Panels[0], L"exe");
        SelectEntry(Panels[0], Panels[0].CurrentIndex(), 1);
        Keys({0x09, 0x0C, 0x09});
        ASSERT_EQ(Panels[0].info, 1);
        ASSERT_EQ(ActivePanel, 0);
        ScreenCapture capture;
        EXPECT_EQ(run(c.macros, c.menu, true), "") << "the line ran";
        EXPECT_TRUE(capture.Saw(L"The panel shows no files")) << "no message";
        while (Console->EventsPending()) Console->ReadKey(nullptr, 0);
        Keys({0x0C});
        ASSERT_EQ(Panels[0].info, 0);
    }
    DeleteTempListFiles();
    ProgramPath = savedProgramPath;
    CommandEnvironment.Set("SHELL", nullptr);
}

// What every naming macro, Ctrl-Enter and Shift-F4 give is what the panel shows: after Go to in the
// find results and after vcd (the directory changed beside a look-alike left behind), with the
// panel in Tree mode (the node under the cursor, a look-alike file of its name in the directory),
// and with the panels switched off (no file at all: the line is refused as a whole).
TEST_F(MainLoopTest, NamesAreThoseOfWhatThePanelShows) {
    RunCommandsForReal();
    const Westring savedProgramPath = ProgramPath;
    ProgramPath = Westring("/usr/bin/yv");
    const std::string bin = scratch / "bin";
    mkdir(bin.c_str(), 0755);
    const std::string vcd = scratch.Write("bin/vcdpgm.exe", "#!/bin/sh\ncd \"$1\" && pwd\n");
    chmod(vcd.c_str(), 0755);
    const char* pathValue = CommandEnvironment.Get("PATH");
    const bool hadPath = pathValue != nullptr;
    const std::string systemPath = hadPath ? pathValue : "/usr/bin:/bin";
    CommandEnvironment.Set("PATH", (bin + ":" + systemPath).c_str());
    const std::string marker = scratch / "edited";

    // Look-alikes: X/hit.txt beside X/sub/hit.txt; T/notes (a file) beside the node T/a/notes.
    const std::string fgo = a + "/fgo", vgo = a + "/vgo", tgo = a + "/tgo", ogo = a + "/ogo";
    for (const std::string& d :
         {fgo, fgo + "/sub", vgo, vgo + "/sub", tgo, tgo + "/a", tgo + "/a/notes", ogo})
        mkdir(d.c_str(), 0755);
    for (const std::string& x : {fgo, vgo}) {
        scratch.Write(x.substr(scratch.Path().size() + 1) + "/hit.txt", "look-alike");
        scratch.Write(x.substr(scratch.Path().size() + 1) + "/sub/hit.txt", "needle");
    }
    scratch.Write("A/tgo/notes", "look-alike");
    for (const char* f : {"aa.txt", "bb.txt", "cc.txt"}) scratch.Write(std::string("A/ogo/") + f, f);
    ScreenCapture capture;
    auto utf8 = [](const Westring& text) { return std::string(text.ToUtf8().Data()); };

    auto run = [&](const std::string& macros, bool menu, bool refused) {
        return RunArgs(macros, menu, refused, "yv.mnu");
    };
    const std::string every = "! !f !p !s !x !l !lf !@ !t !tx !F !P !S !L";
    // What the line `every` gives, from the names of the panel it runs for and of the other one.
    struct Shown {
        std::string name, full, dir, stem;
    };
    auto expected = [](const Shown& own, const Shown& other) {
        return "[" + own.name + "][" + own.full + "][" + own.dir + "][" + own.dir + "/][" + own.stem + "][" +
               own.name + "][" + own.full + "][*]" + own.name + "\r\n[" + own.name + "][" + own.stem + "][" +
               other.full + "][" + other.dir + "][" + other.dir + "/]";
    };
    const std::string rightDir = b;
    auto right = [&] {
        GoToPanelPath(Panels, 1, Westring(rightDir.c_str()).Data(), 0, 0);
        SetCursorToName(Panels[1], L"rfile");
    };
    const Shown rfile{"rfile", b + "/rfile", b, "rfile"};

    // Go to: the left panel in fgo on the look-alike; the one result fgo/sub/hit.txt; Enter.
    auto goTo = [&] {
        right();
        GoToPanelPath(Panels, 0, Westring(fgo.c_str()).Data(), 0, 0);
        SetCursorToName(Panels[0], L"hit.txt");
        FileFindContext context;
        context.startDirs = {Westring((fgo + "/sub").c_str())};
        context.namePattern = Westring(L"hit.txt");
        ASSERT_TRUE(StartFileFindWorker(context));
        JoinThread(context.worker);
        ASSERT_EQ(FFEntryStore.Count(), 1);
        Console->PushKey(KEYCODE_HOME);
        Console->PushKey(KEYCODE_ENTER);
        FileFindCommand(Panels[0], true);
        RefreshMainScreen(state);
        ASSERT_EQ(std::wstring(Panels[0].path), Westring((fgo + "/sub").c_str()).Data());
        ASSERT_EQ(CurrentName(0), L"hit.txt");
    };
    // vcd: the left panel in vgo on the look-alike; `vcd sub`; the cursor put on hit.txt.
    auto viaVcd = [&] {
        right();
        GoToPanelPath(Panels, 0, Westring(vgo.c_str()).Data(), 0, 0);
        SetCursorToName(Panels[0], L"hit.txt");
        state.commandLine = Westring(L"vcd sub");
        state.cursor = state.commandLine.Length();
        Keys({0x0D});
        ASSERT_EQ(std::wstring(Panels[0].path), Westring((vgo + "/sub").c_str()).Data());
        SetCursorToName(Panels[0], L"hit.txt");
        ASSERT_EQ(CurrentName(0), L"hit.txt");
    };
    // Tree mode: the left panel's tree on the node tgo/a/notes, the right panel in tgo on its file notes.
    const std::string node = tgo + "/a/notes";
    auto tree = [&] {
        // The tree is scanned again below: no panel may hold its old nodes then.
        if (Panels[0].InTreeView()) SetPanelDisplayMode(Panels[0], 0, 0);
        GoToPanelPath(Panels, 0, Westring(tgo.c_str()).Data(), 0, 0);
        GoToPanelPath(Panels, 1, Westring(tgo.c_str()).Data(), 0, 0);
        SetCursorToName(Panels[1], L"notes");
        ShowFixtureTree(true);
        TPanel& left = Panels[0];
        int index = -1;
        for (int i = 0; i < left.count; i++)
            if (GetTreeEntryPath(left, i) == Westring(node.c_str())) index = i;
        ASSERT_GE(index, 0);
        left.topIndex = index;
        left.cursorRow = 0;
        ActivePanel = 0;
        SetActivePanel(Panels, 0);
        RefreshMainScreen(state);
        ASSERT_TRUE(left.InTreeView());
    };
    const Shown files{"hit.txt", "", "", "hit"};
    auto inDir = [&files](const std::string& dir) {
        return Shown{files.name, dir + "/hit.txt", dir, files.stem};
    };
    const Shown treeNode{node, node, node, node};
    const Shown treeFile{"notes", tgo + "/notes", tgo, "notes"};

    const struct {
        const char* how;
        std::function<void()> setUp;
        std::string menu, typed;  // what `every` gives from F2 and typed
        std::string ctrlEnter;    // the command line after Ctrl-Enter on an empty line
        std::string shiftF4;      // the file the Editor command got
    } cases[] = {
        {"Go to", goTo, expected(inDir(fgo + "/sub"), rfile), expected(inDir(fgo + "/sub"), rfile),
         "hit.txt ", fgo + "/sub/hit.txt"},
        {"vcd", viaVcd, expected(inDir(vgo + "/sub"), rfile), expected(inDir(vgo + "/sub"), rfile),
         "hit.txt ", vgo + "/sub/hit.txt"},
        // A typed line runs in the other panel's directory, for its files: the tree is the other one.
        {"Tree mode", tree, expected(treeNode, treeFile), expected(treeFile, treeNode), node + " ", node},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.setUp();
        if (HasFatalFailure()) return;
        EXPECT_EQ(run(every, true, false), c.menu) << "F2";
        c.setUp();
        if (HasFatalFailure()) return;
        EXPECT_EQ(run(every, false, false), c.typed) << "typed";

        c.setUp();
        state.commandLine = Westring();
        state.cursor = 0;
        Keys({0x0A});
        EXPECT_EQ(utf8(state.commandLine), c.ctrlEnter) << "Ctrl-Enter";
        state.commandLine = Westring();
        state.cursor = 0;

        unlink(marker.c_str());
        Editor = Westring(("echo seen > " + marker).c_str());
        Console->PushKey(KEYCODE_ENTER);
        Keys({0x30057});
        Editor = Westring();
        std::ifstream in(marker);
        std::string got;
        std::getline(in, got);
        EXPECT_EQ(got, "seen " + c.shiftF4) << "Shift-F4";
        if (Panels[0].InTreeView()) Keys({0x30068});  // Alt-Shift-F1: Brief again
    }

    // Ctrl-O: both panels off over ogo, the cursor on bb.txt, aa.txt and cc.txt selected. Every macro
    // that names a file is refused with the message, on its own as in the full line; the directories
    // stay what the prompt shows.
    GoToPanelPath(Panels, 0, Westring(ogo.c_str()).Data(), 0, 0);
    GoToPanelPath(Panels, 1, Westring(ogo.c_str()).Data(), 0, 0);
    SetCursorToName(Panels[0], L"aa.txt");
    Keys({KEYCODE_INSERT, KEYCODE_DOWN, KEYCODE_INSERT});
    SetCursorToName(Panels[0], L"bb.txt");
    ASSERT_EQ(Panels[0].selectedCount, 2);
    Keys({0x0F});
    ASSERT_FALSE(Panels[0].shown);
    for (bool menu : {true, false}) {
        for (const char* macro :
             {"!", "!f", "!x", "!l", "!lf", "!@", "!t", "!tx", "!F", "!L", every.c_str()}) {
            SCOPED_TRACE(std::string("Ctrl-O ") + macro + (menu ? " F2" : " typed"));
            ScreenCapture::Screens().clear();
            EXPECT_EQ(run(macro, menu, true), "") << "the line ran";
            EXPECT_TRUE(capture.Saw(L"The panel shows no files")) << "no message";
        }
        EXPECT_EQ(run("!p !s !P !S", menu, false), "[" + ogo + "][" + ogo + "/][" + ogo + "][" + ogo + "/]");
    }
    state.commandLine = Westring();
    state.cursor = 0;
    Keys({0x0A});
    EXPECT_EQ(utf8(state.commandLine), "") << "Ctrl-Enter named a file out of sight";
    unlink(marker.c_str());
    Editor = Westring(("echo seen > " + marker).c_str());
    Console->PushKey(KEYCODE_ENTER);
    Keys({0x30057});
    Editor = Westring();
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "Shift-F4 offered a file out of sight";
    Keys({0x0F});
    EXPECT_EQ(access((ogo + "/bb.txt").c_str(), F_OK), 0);

    FFEntryStore.Clear();
    DeleteTempListFiles();
    ProgramPath = savedProgramPath;
    CommandEnvironment.Set("PATH", hadPath ? systemPath.c_str() : nullptr);
    CommandEnvironment.Set("SHELL", nullptr);
}

// Shift-F3 and Shift-F4 ask for a name, starting from the current entry's: Esc does nothing; Enter
// keeps the name in the file-name history and opens the file, made full against the panel's
// directory, in the internal viewer, or through the Editor setting with the file as its macro.
TEST_F(MainLoopTest, ShiftF3AndShiftF4AskForTheFileName) {
    ScreenCapture capture;
    const Westring full((a + "/bfile.txt").c_str());
    FileStatusStore.FreeAll();
    InputHistories[11].FreeAll();
    SetCursorToName(Panels[0], L"bfile.txt");
    Console->PushKey(KEYCODE_ESC);
    Keys({0x30056});
    EXPECT_EQ(FileStatusStore.Lookup(full), nullptr);
    EXPECT_EQ(InputHistories[11].Count(), 0);
    bool prompted = false;
    for (const std::wstring& screen : capture.Screens()) {
        auto row = [&screen](int y) { return screen.substr(static_cast<size_t>(y) * 81, 80); };
        if (row(7).find(L"View the file:") == 5 && row(8).find(L"bfile.txt") == 5 && row(6)[3] != L' ' &&
            row(14)[76] != L' ')
            prompted = true;
    }
    EXPECT_TRUE(prompted) << "the prompt in its frame on rows 6 to 14, the current name in the field";

    Console->PushKey(KEYCODE_ENTER);  // the prompt
    Console->PushKey(KEYCODE_ESC);    // the viewer
    Keys({0x30056});
    EXPECT_NE(FileStatusStore.Lookup(full), nullptr) << "the internal viewer saw the file";
    ASSERT_EQ(InputHistories[11].Count(), 1);

    const std::string marker = scratch / "edited";
    Editor = Westring(("echo seen > " + marker).c_str());
    Console->PushKey(KEYCODE_ENTER);
    Keys({0x30057});
    Editor = Westring();
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "seen " + a + "/bfile.txt");
    FileStatusStore.FreeAll();
    InputHistories[11].FreeAll();
}

// Shift-F4 opens the file whose name the field shows, blanks at its ends included: never the
// look-alike without them.
TEST_F(MainLoopTest, ShiftF4KeepsTheBlanksOfTheName) {
    scratch.Write("A/trail ", "keep");
    scratch.Write("A/trail", "victim");
    scratch.Write("A/ lead", "keep");
    scratch.Write("A/lead", "victim");
    const std::string marker = scratch / "edited";
    Editor = Westring(("printf '[%s]' > " + marker).c_str());
    for (const wchar_t* name : {L"trail ", L" lead"}) {
        ReadPanel(Panels[0]);
        SetCursorToName(Panels[0], name);
        ASSERT_EQ(CurrentName(0), name);
        unlink(marker.c_str());
        Console->PushKey(KEYCODE_ENTER);
        Keys({0x30057});
        std::ifstream in(marker);
        std::string got;
        std::getline(in, got);
        EXPECT_EQ(got, "[" + a + "/" + Westring(name).ToUtf8().Data() + "]");
    }
    Editor = Westring();
    InputHistories[11].FreeAll();
}

// A clipboard text or a name refused for its length is said so in a box, which takes the next key:
// the line as it was is not run by an Enter meant for the longer one.
TEST_F(MainLoopTest, ATextRefusedForItsLengthIsSaidSo) {
    ScreenCapture capture;
    CopyTextToClipboard(std::wstring(600, L'x').c_str());
    state.commandLine = Westring(L"echo ");
    state.cursor = state.commandLine.Length();
    Console->PushKey(KEYCODE_ENTER);  // the box
    Keys({0x30052});
    EXPECT_TRUE(capture.Saw(L"The text does not fit into the command line"));
    EXPECT_FALSE(Console->EventsPending()) << "the box took no key";
    EXPECT_EQ(std::string(state.commandLine.ToUtf8().Data()), "echo ");

    ScreenCapture::Screens().clear();
    state.commandLine = Westring((std::wstring(509, L'y') + L' ').c_str());
    state.cursor = state.commandLine.Length();
    SetCursorToName(Panels[0], L"bfile.txt");
    Console->PushKey(KEYCODE_ENTER);
    Keys({0x0A});
    EXPECT_TRUE(capture.Saw(L"The text does not fit into the command line"));
    EXPECT_FALSE(Console->EventsPending()) << "the box took no key";
    while (Console->EventsPending()) Console->ReadKey(nullptr, 0);
    state.commandLine = Westring();
    state.cursor = 0;
}

TEST_F(MainLoopTest, EditAssociationsKeepsTheSettingsInForce) {
    const std::string ini = scratch.Write("yv.ini", "Clock=off\nHidden=off\n[Associations]\n*.c: cc\n");
    ExplicitIniPath = Westring(ini.c_str());
    Clock = 1;
    Hidden = true;
    Console->PushKey(KEYCODE_ESC);  // the editor opens yv.ini; Esc leaves it unchanged
    Keys({0x1000D0});
    ExplicitIniPath = Westring();
    EXPECT_EQ(Clock, 1);
    EXPECT_TRUE(Hidden);
    EXPECT_EQ(Associations.Count(), 1);
    Associations.FreeAll();
    Clock = 0;
    Hidden = false;
}

// Archive levels in a panel with the real archivers, run through ExecuteCommand.
class ArchivePanelTest : public MainLoopTest {
protected:
    void SetUp() override {
        MainLoopTest::SetUp();
        SetDefaultArchiverCommands();
        InstallArchiveHooks();
        archiverRunHooks.executeCommand = [](const wchar_t* command, int index, const wchar_t* shown,
                                             char flags) {
            ran.push_back(Westring(command).ToUtf8().Data());
            return ExecuteCommand(command, index, shown, flags);
        };
        archiverRunHooks.makeTempListFileName = MakeTempListFileName;
        ran.clear();
    }
    void TearDown() override {
        for (int i = 0; i < 2; i++) {
            while (Panels[i].archive) Panels[i].archive = panelHooks.closeArchiveLevel(Panels[i].archive);
            SetOwnedTree(Panels[i].tree, nullptr);  // an archive's tree belongs to its panel
        }
        archiverRunHooks = ArchiverRunHooks();
        viewerEditorHooks.extractArchiveMember = nullptr;
        MainLoopTest::TearDown();
    }
    bool Shell(const std::string& command) {
        return system(("cd '" + scratch.Path() + "' && ( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
    }
    std::vector<std::wstring> Names(int index) const {
        std::vector<std::wstring> names;
        for (int i = 0; i < Panels[index].count; i++) names.push_back(Panels[index].entries[i]->name);
        return names;
    }
    void Enter(const wchar_t* name) {
        SetCursorToName(Panels[0], name);
        Keys({0x10076});  // Ctrl-PgDn
    }
    static std::vector<std::string> ran;
};
std::vector<std::string> ArchivePanelTest::ran;

TEST_F(ArchivePanelTest, CtrlRShowsAMemberAddedBehindThePanelsBack) {
    ASSERT_TRUE(Shell("mkdir z && printf 1 > z/one.txt && cd z && zip -q ../A/arc.zip one.txt"));
    ReadPanel(Panels[0]);
    Enter(L"arc.zip");
    ASSERT_NE(Panels[0].archive, nullptr);
    EXPECT_EQ(Names(0), (std::vector<std::wstring>{L"..", L"one.txt"}));
    ASSERT_TRUE(Shell("printf 2 > z/two.txt && cd z && zip -q ../A/arc.zip two.txt"));
    Keys({0x12});
    ASSERT_NE(Panels[0].archive, nullptr);
    EXPECT_EQ(Names(0), (std::vector<std::wstring>{L"..", L"one.txt", L"two.txt"}));
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), (a + "/arc.zip").c_str());
}

// A viewer association (F3) and an association (Enter) on a member get the extracted copy's path.
TEST_F(ArchivePanelTest, AssociationsOnAMemberRunOnItsExtractedCopy) {
    ASSERT_TRUE(Shell("mkdir z && printf 'member bytes' > z/m.txt && cd z && zip -q ../A/arc.zip m.txt"));
    panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int index, char mode) {
        return ExpandMacrosInString(command, name, index, mode);
    };
    panelHooks.executeCommand = [](const Westring& command, int index, const wchar_t* shown, int flags) {
        return ExecuteCommand(command.Data(), index, shown, static_cast<char>(flags));
    };
    ReadPanel(Panels[0]);
    Enter(L"arc.zip");
    ASSERT_NE(Panels[0].archive, nullptr);
    SetCursorToName(Panels[0], L"m.txt");
    const std::string viewed = scratch / "viewed", opened = scratch / "opened";
    ViewerAssociations.Add(Westring(L"*.txt"), Westring(("cp -- ! " + viewed).c_str()));
    Keys({0x1003D});
    ViewerAssociations.FreeAll();
    Associations.Add(Westring(L"*.txt"), Westring(("cp -- ! " + opened).c_str()));
    // Enter remembers the command, in the history file too: that file goes into the scratch home.
    const char* home = getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", scratch.Path().c_str(), 1);
    Keys({0x0D});
    setenv("HOME", savedHome.c_str(), 1);
    Associations.FreeAll();
    CommandHistory.FreeAll();
    std::ifstream inViewed(viewed), inOpened(opened);
    std::string first, second;
    std::getline(inViewed, first);
    std::getline(inOpened, second);
    EXPECT_EQ(first, "member bytes");
    EXPECT_EQ(second, "member bytes");
    EXPECT_EQ(ran.size(), 1u) << "both use the one extraction";
}

// The INFO view, directory sizes and Tree mode of a panel that shows an archive.
TEST_F(ArchivePanelTest, InfoViewSizesAndTreeOfAnArchiveLevel) {
    ASSERT_TRUE(
        Shell("mkdir -p z/d/e && printf 12345 > z/d/five && printf 123 > z/d/e/three && "
              "printf 1 > z/one && cd z && zip -qr ../A/arc.zip one d"));
    ReadPanel(Panels[0]);
    Enter(L"arc.zip");
    ASSERT_NE(Panels[0].archive, nullptr);
    SetCursorToName(Panels[0], L"d");
    Keys({0x1003D});  // F3 on a directory counts its size
    ASSERT_NE(Panels[0].Current(), nullptr);
    EXPECT_EQ(Panels[0].Current()->size, 8);

    Keys({0x0C});  // the right panel describes the archive
    auto screenHas = [this](const wchar_t* text) {
        for (int row = 0; row < 25; row++)
            if (Row(row).find(text) != std::wstring::npos) return true;
        return false;
    };
    EXPECT_TRUE(screenHas(L"Archive : arc.zip"));
    EXPECT_TRUE(screenHas(L"Type    : ZIP"));
    EXPECT_TRUE(screenHas(L"9 total uncompressed"));
    Keys({0x0C});

    SetPanelDisplayMode(Panels[1], kModeTree, 1);  // the right panel's tree is the archive's
    RefreshMainScreen(state);
    ASSERT_EQ(Panels[1].displayMode, kModeTree);
    std::vector<std::string> lines;
    for (int i = 0; i < Panels[1].count; i++) lines.push_back(GetTreeEntryPath(Panels[1], i).ToUtf8().Data());
    EXPECT_EQ(lines, (std::vector<std::string>{a + "/arc.zip", a + "/arc.zip/d", a + "/arc.zip/d/e"}));
}

// A ZIP inside a TAR: both levels open from the panel, a member of the inner ZIP viewed twice is
// extracted once, an edited one reaches the TAR when the levels are left.
TEST_F(ArchivePanelTest, NestedLevelsOpenViewAndPackBackWhenLeft) {
    ASSERT_TRUE(Shell(
        "mkdir -p i t/sub && printf 'inner text' > i/doc.txt && printf x > i/other.txt && "
        "cd i && zip -q ../t/sub/inner.zip doc.txt other.txt && cd ../t && tar -cf ../A/outer.tar sub"));
    ReadPanel(Panels[0]);
    Enter(L"outer.tar");
    ASSERT_NE(Panels[0].archive, nullptr);
    SetCursorToName(Panels[0], L"sub");
    Keys({0x0D});
    Enter(L"inner.zip");
    Archive* nested = Panels[0].archive;
    ASSERT_NE(nested, nullptr);
    Archive* outer = nested->parent;
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), (a + "/outer.tar/sub/inner.zip").c_str());
    EXPECT_EQ(Names(0), (std::vector<std::wstring>{L"..", L"doc.txt", L"other.txt"}));
    Keys({0x12});  // Ctrl-R lists the nested level again over the same copy
    nested = Panels[0].archive;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->parent, outer);
    EXPECT_EQ(Westring(Panels[0].path).ToUtf8(), (a + "/outer.tar/sub/inner.zip").c_str());
    EXPECT_EQ(Names(0), (std::vector<std::wstring>{L"..", L"doc.txt", L"other.txt"}));
    ran.clear();

    SetCursorToName(Panels[0], L"other.txt");
    for (int i = 0; i < 2; i++) {
        Console->PushKey(KEYCODE_ESC);  // the viewer ends at once
        Keys({0x1003D});
    }
    EXPECT_EQ(ran.size(), 1u) << "viewed twice, extracted once";

    const Westring copy = ExtractArchiveMember(Panels[0], L"doc.txt");
    ASSERT_GT(copy.Length(), 0);
    std::ofstream(copy.ToUtf8().Data()) << "edited in the panel";
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    utimensat(AT_FDCWD, copy.ToUtf8().Data(), times, 0);
    Keys({0x10084});  // Ctrl-PgUp: out of the nested level, which packs doc.txt into inner.zip
    EXPECT_EQ(Panels[0].archive, outer);
    EXPECT_EQ(CurrentName(0), L"inner.zip");
    Keys({0x1C});  // Ctrl-\: out of the TAR, which packs inner.zip back
    EXPECT_EQ(Panels[0].archive, nullptr);
    EXPECT_EQ(CurrentName(0), L"outer.tar");
    ASSERT_TRUE(
        Shell("mkdir back && cd back && tar -xf ../A/outer.tar && unzip -p sub/inner.zip doc.txt > ../doc"));
    std::ifstream in(scratch / "doc");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "edited in the panel");
}

}  // namespace

namespace {

// The key dispatch as a table: a key in a state -> what the loop did, as a summary of what changed: the
// active side, the panels' directories, shown state and INFO view, the current entry, the entries listed, the
// selection, sort order, display mode, directory sizes counted, the command line and its cursor, the
// clipboard, the files written under HOME, what a file manager was started with, and whether a modal read the
// key queued for it. A modal's screen is checked by a text it showed while it waited for that key.
enum : unsigned {
    kHidden = 1,            // both panels switched off
    kInfo = 2,              // the active panel shows the INFO view
    kTree = 4,              // the active panel is in Tree mode
    kArchive = 8,           // the active panel shows an archive level
    kTyped = 16,            // the command line holds "ls", the cursor at its end
    kOnDir = 32,            // the cursor stands on the directory adir
    kOnFile = 64,           // the cursor stands on the file bfile.txt
    kEscQueued = 128,       // an Esc waits in the queue for a modal to read
    kEnterQueued = 256,     // an Enter waits in the queue for a modal to read
    kHistory = 512,         // the command history holds "make", then "ls -la"
    kClipboard = 1024,      // the clipboard holds the lines "one" and "two"
    kLineStart = 2048,      // the command-line cursor at its start
    kPartName = 4096,       // the command line holds "cat bf"
    kOnArchiveFile = 8192,  // the cursor stands on pack.tar, a tar archive holding bfile.txt
    kZipLevel = 16384,  // the active panel holds a real archive level (a ZIP made in the scratch directory)
};

struct DispatchCase {
    KeyCode key;
    unsigned states;
    const char* done;
    // Texts, separated by '|', that one screen showed while the modal waited for its key; {A} and
    // {B} stand for the fixture's directories.
    const wchar_t* shown = nullptr;
};

class DispatchTableTest : public MainLoopTest {
protected:
    void SetUp() override {
        state = MainLoopState();
        MainLoopTest::SetUp();
        Confirmations |= 8;  // quit without the question
        // The per-user files go to a home of the fixture's; menus, help and a file manager to find.
        home = scratch / "home";
        const char* oldHome = getenv("HOME");
        savedHome = oldHome ? std::make_unique<std::string>(oldHome) : nullptr;
        setenv("HOME", home.c_str(), 1);
        savedProgramPath = ProgramPath;
        ProgramPath = Westring("/usr/bin/yv");
        for (const std::string& d : {home, home + "/.yvl", scratch / "bin"}) mkdir(d.c_str(), 0755);
        scratch.Write("yv.mnu", "l: Local menu of the fixture\n");
        scratch.Write("home/.yvl/yv.mnu", "u: Per-user menu\n");
        // The answer appears whole: written beside, then renamed.
        const std::string marker = scratch / "managed";
        const std::string manager =
            scratch.Write("bin/nautilus", "#!/bin/sh\necho \"$@\" > " + marker + ".new && mv " + marker +
                                              ".new " + marker + "\n");
        chmod(manager.c_str(), 0755);
        CommandEnvironment.Set("PATH", (scratch / "bin" + ":/usr/bin:/bin").c_str());
        ASSERT_EQ(LoadHelpFileFrom(Westring(YV_BINARY_DIR "/share/yorvane/yv.yvh").Data()), 0);
        CommandHistory.FreeAll();
        ClipboardStore.FreeAll();
    }
    void TearDown() override {
        // The rows share the scratch directory: what one row made is gone for the next.
        for (const std::string& made : {scratch / "managed", a + "/pack.tar"}) unlink(made.c_str());
        std::filesystem::remove_all(home);
        for (int i = 0; i < 2; i++) {
            if (Panels[i].archive == reinterpret_cast<Archive*>(&fakeArchive) ||
                (zipLevel && Panels[i].archive == zipLevel.get()))
                Panels[i].archive = nullptr;
            while (Panels[i].archive && panelHooks.closeArchiveLevel)
                Panels[i].archive = panelHooks.closeArchiveLevel(Panels[i].archive);
        }
        zipLevel.reset();
        ConsoleCore::TEvent drained;
        while (Console->PopEvent(&drained, 0)) continue;
        CommandHistory.FreeAll();
        ClipboardStore.FreeAll();
        HelpText = nullptr;
        CommandEnvironment.Set("PATH", nullptr);
        ProgramPath = savedProgramPath;
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
        MainLoopTest::TearDown();
    }
    // A path as the summary names it: A, B and what lies under them, "/" and ".." for the
    // fixture's parent.
    std::string Where(const std::string& p) const {
        for (const auto& [root, name] : {std::pair<std::string, std::string>{a, "A"}, {b, "B"}})
            if (p.compare(0, root.size(), root) == 0) return name + p.substr(root.size());
        if (p == "/") return "/";
        return p == scratch.Path() ? ".." : p;
    }
    // The text with the fixture's directories named as Where names them.
    std::string WithFixtureNames(std::string text) const {
        for (const auto& [root, name] : {std::pair<std::string, std::string>{a, "A"}, {b, "B"}})
            for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
                text.replace(at, root.size(), name);
        return text;
    }
    struct Snapshot {
        int active;
        std::string where[2];
        bool shown[2];
        int info[2];
        std::wstring current;
        int count, selected, sort, mode;
        std::string counted;
        std::wstring line;
        int cursor;
        std::string clipboard;
        std::set<std::string> homeFiles;
    };
    Snapshot Take() const {
        Snapshot s;
        s.active = ActivePanel;
        for (int i = 0; i < 2; i++) {
            s.where[i] = Where(Westring(Panels[i].path).ToUtf8().Data());
            s.shown[i] = Panels[i].shown;
            s.info[i] = Panels[i].info;
        }
        const TPanel& panel = Panels[ActivePanel];
        s.current = CurrentName(ActivePanel);
        s.count = panel.count;
        s.selected = panel.selectedCount;
        s.sort = panel.sortOrder;
        s.mode = panel.displayMode;
        for (int i = 0; i < panel.count && !panel.InTreeView(); i++)
            if (panel.entries[i]->sizeSource == 1) s.counted += " counted:" + Utf8(panel.entries[i]->name);
        s.line = state.commandLine.Data();
        s.cursor = state.cursor;
        for (int i = 0; i < ClipboardStore.Count(); i++)
            s.clipboard += (i ? "|" : "") + std::string(ClipboardStore.At(i)->ToUtf8().Data());
        for (const auto& file : std::filesystem::recursive_directory_iterator(home))
            if (file.is_regular_file()) s.homeFiles.insert(file.path().lexically_relative(home).string());
        return s;
    }
    static std::string Utf8(const std::wstring& text) { return Westring(text.c_str()).ToUtf8().Data(); }
    // Whether one captured screen holds all the texts.
    bool ShowedAll(const std::wstring& texts) const {
        std::vector<std::wstring> wanted;
        for (size_t from = 0, bar; from <= texts.size(); from = bar + 1) {
            bar = std::min(texts.find(L'|', from), texts.size());
            std::wstring text = texts.substr(from, bar - from);
            for (const auto& [mark, path] : {std::pair<std::wstring, std::string>{L"{A}", a}, {L"{B}", b}})
                for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark))
                    text.replace(at, mark.size(), Westring(path.c_str()).Data());
            wanted.push_back(text);
        }
        for (const std::wstring& screen : ScreenCapture::Screens()) {
            bool all = true;
            for (const std::wstring& text : wanted) all = all && screen.find(text) != std::wstring::npos;
            if (all) return true;
        }
        return false;
    }

    void Prepare(unsigned states) {
        if (states & kHidden) Keys({0x0F});
        if (states & kInfo) Panels[0].info = 1;
        if (states & kTree) {
            // The fixture's tree with only its top level open (A, B, bin and home), the cursor on A.
            ShowFixtureTree(false);
            SetCursorToName(Panels[0], L"A");
        }
        if (states & kArchive) Panels[0].archive = reinterpret_cast<Archive*>(&fakeArchive);
        if (states & kZipLevel) {
            const std::string zip = scratch / "level.zip";
            EXPECT_EQ(std::system(("cd '" + a + "' && zip -q '" + zip + "' zfile").c_str()), 0);
            zipLevel = std::make_unique<Archive>(Westring(zip.c_str()), nullptr);
            Panels[0].archive = zipLevel.get();
        }
        if (states & kTyped) {
            state.commandLine = Westring(L"ls");
            state.cursor = 2;
        }
        if (states & kPartName) {
            state.commandLine = Westring(L"cat bf");
            state.cursor = 6;
        }
        if (states & kLineStart) state.cursor = 0;
        if (states & kHistory)
            for (const wchar_t* command : {L"make", L"ls -la"}) CommandHistory.Push(new Westring(command));
        if (states & kClipboard)
            for (const wchar_t* line : {L"one", L"two"}) ClipboardStore.Push(new Westring(line));
        if (states & kOnArchiveFile) {
            InstallArchiveHooks();
            const std::string pack = "cd '" + a + "' && tar cf pack.tar bfile.txt";
            ASSERT_EQ(std::system(pack.c_str()), 0);
            Panels[0].rereadPending = true;
            RefreshMainScreen(state);
            SetCursorToName(Panels[0], L"pack.tar");
        }
        if (states & (kOnDir | kOnFile)) SetCursorToName(Panels[0], states & kOnDir ? L"adir" : L"bfile.txt");
        RefreshMainScreen(state);
        if (states & kEscQueued) Console->PushKey(KEYCODE_ESC);
        if (states & kEnterQueued) Console->PushKey(0x0D);
    }

    std::string Run(const DispatchCase& c) {
        Prepare(c.states);
        const Snapshot before = Take();
        ScreenCapture capture;
        Keys({c.key});
        const Snapshot after = Take();
        if (c.shown) {
            EXPECT_TRUE(ShowedAll(c.shown)) << "no screen showed " << Utf8(c.shown);
        }

        std::string done;
        auto add = [&done](const std::string& token) { done += (done.empty() ? "" : " ") + token; };
        if (after.active != before.active) add("active:" + std::to_string(after.active));
        for (int i = 0; i < 2; i++) {
            const std::string side = i == 0 ? "left" : "right";
            if (after.where[i] != before.where[i]) add(side + ":" + after.where[i]);
            if (after.shown[i] != before.shown[i]) add(side + (after.shown[i] ? ":shown" : ":hidden"));
            if (after.info[i] != before.info[i]) add(side + (after.info[i] ? ":info" : ":listing"));
        }
        // The entries, the selection and the sizes are compared where the active panel stayed in its
        // directory.
        if (after.active == before.active && after.where[after.active] == before.where[before.active]) {
            if (after.current != before.current && after.mode == before.mode)
                add("cursor:" + Utf8(after.current));
            if (after.count != before.count && after.mode == before.mode)
                add("count:" + std::to_string(after.count));
            if (after.selected != before.selected) add("selected:" + std::to_string(after.selected));
            if (after.sort != before.sort) add("sort:" + std::to_string(after.sort));
            if (after.mode != before.mode) add("mode:" + std::to_string(after.mode));
            if (after.counted != before.counted) add(after.counted.substr(1));
        }
        if (after.line != before.line)
            add("line:" + WithFixtureNames(Utf8(after.line)));
        else if (after.cursor != before.cursor)
            add("at:" + std::to_string(after.cursor));
        if (after.clipboard != before.clipboard) add("clipboard:" + WithFixtureNames(after.clipboard));
        for (const std::string& file : after.homeFiles)
            if (!before.homeFiles.count(file)) add("wrote:" + file);
        if (state.quit) add("quit");
        if ((c.states & (kEscQueued | kEnterQueued)) && Console->EventCount() == 0) add("modal");
        const std::string managed = Managed(strstr(c.done, "nautilus:") != nullptr);
        if (!managed.empty()) add(managed);
        return done;
    }
    // What the fake file manager was started with. It runs detached: a row that expects it waits
    // for its answer (5 s at the most).
    std::string Managed(bool wait) const {
        const std::string marker = scratch / "managed";
        for (int i = 0; wait && i < 500 && access(marker.c_str(), F_OK) != 0; i++) usleep(10000);
        std::ifstream in(marker);
        std::string line;
        if (!std::getline(in, line)) return "";
        return "nautilus:" + WithFixtureNames(line);
    }

    char fakeArchive = 0;  // never looked into: the loop only tests whether there is a level
    std::string home;
    std::unique_ptr<std::string> savedHome;
    Westring savedProgramPath;
    std::unique_ptr<Archive> zipLevel;
};
TEST_F(DispatchTableTest, KeysInEachStateReachTheirCommands) {
    const DispatchCase cases[] = {
        // Function keys.
        {0x1003B, kEscQueued, "modal", L"MAIN SCREEN"},
        {0x1003C, kEscQueued, "modal", L"Local menu of the fixture"},
        {0x30055, kEscQueued, "modal", L"Per-user menu"},
        {0x1003D, kOnFile | kEscQueued, "modal", L"View: {A}/bfile.txt"},
        {0x1003D, kOnDir, "counted:adir"},
        {0x1003D, kInfo, ""},
        {0x1003D, kHidden, ""},
        {0x1003E, kOnFile | kEscQueued, "modal", L"Edit: |/A/bfile.txt "},
        {0x1003E, kOnDir, ""},
        {0x1003E, kInfo | kEscQueued, "modal", L"File does not exist, Create?|{B}/dirinfo"},
        {0x3005A, kOnFile | kEscQueued, "modal", L" Compress Files |Archive Name:"},
        {0x1003F, kOnFile | kEscQueued, "modal", L"Copy \"bfile.txt\" to|{B}/bfile.txt"},
        {0x1003F, kZipLevel | kOnFile | kEscQueued, "modal", L"Extract \"bfile.txt\" to"},
        {0x1003F, kInfo, ""},
        {0x1003F, kHidden, ""},
        {0x10040, kOnFile | kEscQueued, "modal", L"Move/Rename \"bfile.txt\" to|{B}/bfile.txt"},
        {0x30058, kOnFile | kEscQueued, "modal",
         L"Copy \"bfile.txt\" to|\x2551 bfile.txt "},  // the name alone
        {0x30058, kArchive, ""},
        {0x30062, kOnFile | kEscQueued, "modal", L"Make symbolic link to \"bfile.txt\" as|{B}/bfile.txt"},
        {0x30062, kArchive, ""},
        {0x10041, kEscQueued, "modal", L"Create the directory"},
        {0x10041, kArchive, ""},
        {0x1006E, kEscQueued, "modal", L"File Find|File(s) to find:"},
        {0x3006E, kEscQueued, "modal", L"File Find|File(s) to find:"},
        {0x10042, kOnFile | kEscQueued, "modal", L"Do you wish to delete"},
        {0x10042, kInfo, ""},
        {0x3005B, kEscQueued, "modal", L"Delete the file:"},
        {0x1006F, 0, ""},  // no commands in the history: the list does not open
        {0x3005C, 0, "wrote:.yvl/yv.ini"},
        {0x10044, 0, "quit"},
        {0x10071, kEscQueued, "modal", L"Directory Tree"},
        {0x10068, kEscQueued, "modal", L"Mount Points"},
        {0x1005E, 0, "active:1 left:hidden"},
        {0x1006D, kOnFile | kEscQueued, "modal", L"Make an object for|Title: Bfile"},
        {0x3006A, 0, "mode:2"},
        {0x10063, 0, "sort:3"},
        // Cursor and editing keys.
        {0x10050, 0, "cursor:adir"},
        {0x10050, kHidden | kHistory, "line:make"},
        {0x1004F, 0, "cursor:zfile"},
        {0x10052, kOnFile, "cursor:cfile selected:1"},
        {0x10053, kTyped | kLineStart, "line:s"},
        {0x10101, kTyped, "line:l"},
        {0x05, kHistory, "line:ls -la"},
        {0x18, kHistory, "line:make"},
        {0x0A, kOnFile, "line:bfile.txt "},
        {0x0A, kOnFile | kTyped | kHistory, "line:ls -la"},
        {0x0A, kInfo, ""},
        {0x2000A, kOnFile, "clipboard:bfile.txt"},
        {0x06, kOnFile, "line:A/bfile.txt "},
        {0x10092, kTyped, "clipboard:ls"},
        {0x30052, kClipboard, "line:one two"},
        {0x10094, kPartName, "line:cat bfile.txt "},
        {0x13, kTyped, "at:1"},
        {0x1B, kTyped, "line:"},
        {0x0D, kOnDir, "left:A/adir"},
        {0x09, 0, "active:1"},
        {0x09, kHidden, "active:1"},
        {'x', 0, "line:x"},
        {'x', kTyped, "line:lsx"},
        // Control and Alt keys.
        {0x01, kOnFile | kEscQueued, "modal", L"File  Attributes|Owner root"},
        {0x01, kArchive, ""},
        {0x02, kEscQueued, "modal"},
        {0x03, kOnFile | kEscQueued, "modal", L"Recurse into directories"},
        {0x03, kArchive, ""},
        {0x10102, kOnFile | kEscQueued, "modal", L"File Information|Type: Regular file"},
        {0x10102, kOnFile | kArchive, ""},
        {0x0B, kEnterQueued, "selected:3 modal", L"Directory Compare"},  // as offered: A's three files
        {0x0C, 0, "right:info"},
        {0x10103, kEscQueued, "modal", L"Mount Points"},
        {0x0F, 0, "left:hidden right:hidden"},
        {0x10, 0, "right:hidden"},
        {0x11, kOnDir, "counted:adir"},
        {0x14, kEscQueued, "modal"},
        {0x15, 0, "active:1 left:B right:A"},
        {0x17, 0, "nautilus:--browser A"},
        {0x17, kArchive, ""},
        {0x1C, 0, "left:/"},
        {0x1F, 0, ""},  // no previous directory yet
        {0x10084, 0, "left:.."},
        {0x10076, kOnDir, "left:A/adir"},
        {0x10076, kOnArchiveFile, "left:A/pack.tar"},
        {0x100A0, kTree, "cursor:B"},  // from A
        {0x10090, 0, "selected:3"},    // files only: TagDirs is off
        {0x10090, kTree, "count:8"},   // A's whole subtree: adir, inner, mdir
        {0x10030, kEscQueued,
         "cursor:bfile.txt modal"},  // Alt-B: quick search, kept up (StickyAlt) until Esc
        {0x40035, 0, ""},            // Ctrl-5 with an empty slot
        // Grey keys: a group dialog, the tree, or nothing.
        {0x40002B, kEscQueued, "modal"},
        {0x40002B, kTree, "count:7"},  // A's children: adir, mdir
        {0x40002B, kInfo | kEscQueued, ""},
        {0x40002B, kHidden | kEscQueued, ""},
        {0x40002A, 0, "selected:3"},
        // A panel that shows no entries (INFO view, panels off) still holds its listing: the
        // commands on its entries open nothing, run nothing and enter nothing.
        {0x01, kInfo | kOnFile | kEscQueued, ""},
        {0x01, kHidden | kOnFile | kEscQueued, ""},
        {0x03, kInfo | kOnFile | kEscQueued, ""},
        {0x03, kHidden | kOnFile | kEscQueued, ""},
        {0x10102, kInfo | kOnFile | kEscQueued, ""},
        {0x1006D, kInfo | kOnFile | kEscQueued, ""},
        {0x1006D, kHidden | kOnFile | kEscQueued, ""},
        {0x1006D, kEscQueued, ""},  // on ".."
        {0x3005A, kInfo | kOnFile | kEscQueued, ""},
        {0x100071, kInfo | kOnFile | kEscQueued, ""},
        {0x100071, kHidden | kOnFile | kEscQueued, ""},
        {0x0D, kInfo | kOnDir, ""},
        {0x10076, kInfo | kOnDir, ""},
        // Menu-only codes.
        {0x100071, kOnFile | kEscQueued, "modal", L"Mon   Day   Year"},
        {0x100071, kArchive, ""},
        {0x1000D1, kEscQueued, "modal", L"Edit: |/home/.yvl/yv.mnu"},
        {0x10012C, kEscQueued, "modal", L"Configuration"},
        {0x10012D, kEscQueued, "modal", L"YV/L Colours"},
        {0x100134, 0, "wrote:.yvl/yv.ini"},
        {0x100135, kEscQueued, "modal", L"Confirmations"},
        {0x100016, 0, "mode:5"},
        {0x100193, 0, "right:info"},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.key << " states 0x" << c.states);
        TearDown();
        SetUp();
        EXPECT_EQ(Run(c), c.done);
    }
}

}  // namespace
