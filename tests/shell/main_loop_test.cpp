#include "shell/main_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "shell/clock.h"
#include "shell/history.h"
#include "shell/key_bar.h"
#include "shell/pending_commands.h"
#include "tests/foundation/scratch_dir.h"

namespace {

// Two panels on a headless console over a small fixture: A holds the directories adir and mdir
// and three files; B one directory and one file.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultSettings();
        // The tree data file goes into the scratch directory, never into the real home.
        TreeDir = Westring(scratch.Path().c_str());
        console = std::make_unique<ScopedHeadlessConsole>(80, 25);
        SetScreenGeometry(80, 25);
        InitCaseTables();
        panelHooks = PanelHooks();
        panelHooks.directoryHistory = &DirectoryHistory;
        panelHooks.removeClock = RemoveClock;
        Panels = new TPanel[2];
        ActivePanel = 0;
        ResetActivePanelMemory();
        a = scratch / "A";
        b = scratch / "B";
        for (const std::string& d : {a, a + "/adir", a + "/mdir", a + "/adir/inner", b, b + "/bdir"})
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
        for (int i = 1; i >= 0; i--) {
            delete Panels[i].window;
            Panels[i].window = nullptr;
            // The records never free their entries themselves: the program keeps them to the end.
            FreePanelEntries(Panels[i]);
            delete[] Panels[i].entries;
            Panels[i].entries = nullptr;
            Panels[i].count = 0;
        }
        delete[] Panels;
        Panels = nullptr;
        TreeSet().FreeAll();
        panelHooks = PanelHooks();
        console.reset();
        if (chdir("/") != 0) {
        }
    }
    void Point(int index, const std::string& path) {
        SetPanelPathText(Panels[index].path, Westring(path.c_str()).Data());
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

    ScratchDir scratch;
    std::string a, b;
    std::unique_ptr<ScopedHeadlessConsole> console;
    MainLoopState state;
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
TEST_F(MainLoopTest, TreeModeKeysOpenAndCloseNodes) {
    CTree* tree = GetTree(TreeSet(), L'/', 0);
    ASSERT_TRUE(RescanTreeFrom(*tree, Westring(scratch.Path().c_str()).Data()));
    SortTree(*tree);
    SetSubtreeExpanded(tree->root, true);
    ActivePanel = 1;
    SetPanelDisplayMode(Panels[0], kModeTree, 0);
    ActivePanel = 0;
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

void PushKey(KeyCode code) {
    ConsoleCore::TEvent event;
    event.type = ConsoleCore::TEvent::Key;
    event.code = static_cast<uint32_t>(code);
    Console->PushEvent(event);
}

// Alt released while a dialog started by an Alt key was open: the key bar is the plain one again.
TEST_F(MainLoopTest, KeyBarFollowsModifiersReleasedInsideACommand) {
    DirectoryHistory.Push(new Westring(Westring(b.c_str())));
    const auto push = [](KeyCode code, uint32_t modifiers) {
        ConsoleCore::TEvent event;
        event.type = ConsoleCore::TEvent::Key;
        event.code = static_cast<uint32_t>(code);
        event.state = modifiers;
        Console->PushEvent(event);
    };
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

TEST_F(MainLoopTest, QuitAsksFirst) {
    Confirmations = 0;
    PushKey(KEYCODE_ESC);
    Keys({KEYCODE_F10});
    EXPECT_FALSE(state.quit);
    PushKey(0x0D);
    Keys({KEYCODE_F10});
    EXPECT_TRUE(state.quit);
}

}  // namespace
