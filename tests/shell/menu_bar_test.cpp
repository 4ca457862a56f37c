/*
 * Runs the menu bar on a headless 80 by 25 console and checks the command code it returns, the
 * state it leaves behind and what it drew. A test queues its key and mouse events first and then
 * calls RunMenuBar, which uses them up before it returns. At each wait for input the clock drawer
 * hook records the screen, and it supplies Esc when the queue is empty, so a test with too few
 * events fails instead of hanging. The fixture sets the globals involved before each test and puts
 * back the panel pointer and the case table flag afterwards. The last test needs no console and
 * checks only the menu table.
 */
#include "shell/menu_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "shell/menu_table.h"

namespace {

using Event = ConsoleCore::TEvent;

// An unscoped enum over KeyCode, so these names can stand beside character literals and
// KEYCODE_ESC in one key list without casts.
enum : KeyCode {
    ENTER = 13,
    HOME = 0x10047,
    UP = 0x10048,
    LEFT = 0x1004B,
    RIGHT = 0x1004D,
    END = 0x1004F,
    DOWN = 0x10050,
    F10 = 0x10044,
};

// What the screen showed each time the menu bar waited for input: the clock drawer runs at the start
// of every ReadKey.
std::vector<std::vector<std::wstring>> Snapshots;
// Both lists grow in the same TakeSnapshot call, so an index means the same wait in each. Within
// an entry the index is the screen column.
std::vector<std::vector<ColourAttr>> ColourSnapshots;  // row 3 only

// One character per cell, so a position in the string is a screen column: substr(11, 22) covers
// columns 11 to 32.
std::wstring Row(int y) {
    std::wstring text;
    int columns = 0, rows = 0;
    Console->GetSize(&columns, &rows);
    for (int x = 0; x < columns; x++) text += static_cast<wchar_t>(Console->CellAt(x, y)->character);
    return text;
}

// Set when a test gave the menu bar too few keys; it is then sent Esc so that it ends.
bool RanOutOfInput = false;

// The check for an empty queue comes first because the read that follows would otherwise find
// nothing to return. Each further wait on an empty queue pushes another Esc, so an open drop-down
// and then the bar itself both close.
void TakeSnapshot() {
    if (Console->EventCount() == 0) {
        RanOutOfInput = true;
        ConsoleCore::TEvent event;
        event.code = KEYCODE_ESC;
        Console->PushEvent(event);
    }
    std::vector<std::wstring> screen;
    for (int y = 0; y < 25; y++) screen.push_back(Row(y));
    Snapshots.push_back(screen);
    std::vector<ColourAttr> colours;
    for (int x = 0; x < 80; x++) colours.push_back(Console->CellAt(x, 3)->colour);
    ColourSnapshots.push_back(colours);
}

class MenuBarTest : public ::testing::Test {
protected:
    // Menu state and panels outlive a single test, so both are set afresh here; otherwise the bar
    // or the check marks could depend on which test ran before.
    void SetUp() override {
        ResetScreenColours();
        savedCaseTables = CaseTablesReady;
        CaseTablesReady = true;
        savedPanels = Panels;
        Panels = panels;
        for (TPanel& panel : panels) {
            panel.sortOrder = kSortName;
            panel.displayMode = kModeFull;
            panel.info = 0;
        }
        CurrentMenuBarState() = MenuBarState();
        Snapshots.clear();
        RanOutOfInput = false;
        ColourSnapshots.clear();
        SetClockDrawer(TakeSnapshot);
        // Dots make every cell the menu draws over stand out, and show afterwards whether the
        // screen was put back.
        for (int y = 0; y < 25; y++) Console->WriteText(0, y, std::wstring(80, L'.').c_str(), 7);
    }
    void TearDown() override {
        // Without this check the Esc supplied by TakeSnapshot could let a test pass that expects
        // the answer 0.
        EXPECT_FALSE(RanOutOfInput);
        // The hook reads the console, so it is removed while the console still exists: the
        // fixture's members are destroyed only after TearDown.
        SetClockDrawer(nullptr);
        Panels = savedPanels;
        CaseTablesReady = savedCaseTables;
    }

    static void Keys(std::initializer_list<KeyCode> keys) {
        for (KeyCode key : keys) {
            Event event;
            event.type = Event::Key;
            event.code = key;
            Console->PushEvent(event);
        }
    }
    // Column and row count from 0, with the menu bar itself in row 0 and the first item of an open
    // drop-down in row 2.
    static void Mouse(uint32_t type, uint32_t button, int column, int row) {
        Event event;
        event.type = type;
        event.code = button;
        event.column = column;
        event.row = row;
        Console->PushEvent(event);
    }
    // The current item's text, read from the last snapshot (the highlighted row is found by state).
    static std::string CurrentItemText() {
        // This works after RunMenuBar has returned because the state keeps the last menu and item.
        const MenuBarState& state = CurrentMenuBarState();
        const TMenuItem& item = MenuBarMenus[state.menu]->items[state.item];
        // A separator's text is null, which must not reach the std::string constructor.
        return item.text ? item.text : "-";
    }

    // As a member it is built before SetUp writes the dots to it.
    ScopedHeadlessConsole console{80, 25};
    // The panel record owns its entry array without a destructor, as the program's two panels live
    // for the whole run: so do these.
    static inline TPanel panels[2];
    TPanel* savedPanels = nullptr;
    bool savedCaseTables = false;
};

TEST_F(MenuBarTest, KeysMoveThroughMenusAndItems) {
    // The side is the menu the bar starts on, 0 for Left and 1 for Right, and the answer is the
    // chosen item's code, or 0 after leaving with Esc. Example with nine Downs: Right goes to
    // Files, the first Down opens it at item 0, and the other eight would end on item 8, the
    // separator, so the bar goes on to item 9, File Attributes.
    const struct {
        const char* name;
        int side;
        std::vector<KeyCode> keys;  // the last one chooses or leaves
        int answer;
        int menu;
        std::string item;
    } cases[] = {
        {"Right panel opens Right closed; Down opens at Brief",
         1,
         {DOWN, ENTER},
         0x10000E,
         MENU_RIGHT,
         "Brief       AlSh-F1"},
        {"Left wraps from Left to Right",
         0,
         {LEFT, DOWN, ENTER},
         0x10000E,
         MENU_RIGHT,
         "Brief       AlSh-F1"},
        {"Right wraps from Right to Left",
         1,
         {RIGHT, ENTER, ENTER},
         0x10000D,
         MENU_LEFT,
         "Brief       AlSh-F1"},
        {"Up from the first Files item wraps to Quit",
         0,
         {RIGHT, DOWN, UP, ENTER},
         0x10044,
         MENU_FILES,
         "Quit               F10"},
        {"Down from Delete passes the separator",
         0,
         {RIGHT, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, ENTER},
         0x01,
         MENU_FILES,
         "File Attributes    Ctrl-A"},
        {"Up over a separator",
         0,
         {RIGHT, DOWN, END, UP, ENTER},
         0x100072,
         MENU_FILES,
         "Restore Sel'n  Alt-Grey +"},
        {"Down from the last item wraps to the first",
         0,
         {RIGHT, DOWN, END, DOWN, ENTER},
         0x30054,
         MENU_FILES,
         "Manual       Shift-F1"},
        {"Home and End", 0, {DOWN, END, HOME, ENTER}, 0x10000D, MENU_LEFT, "Brief       AlSh-F1"},
        {"Right with a drop-down open opens the next at item 0",
         0,
         {DOWN, DOWN, RIGHT, ENTER},
         0x30054,
         MENU_FILES,
         "Manual       Shift-F1"},
        {"Open Files: q chooses Quit at once", 0, {'f', 'q'}, 0x10044, MENU_FILES, "Quit               F10"},
        {"Hot letters ignore case", 0, {'F', 'Q'}, 0x10044, MENU_FILES, "Quit               F10"},
        {"Closed bar: c opens Commands",
         0,
         {'c', ENTER},
         0x10071,
         MENU_COMMANDS,
         "Tree                 Alt-F10"},
        {"A hot letter inside the text",
         0,
         {'c', 'i'},
         0x1002B,
         MENU_COMMANDS,
         "Directory History    Alt-\\"},
        {"Options hot letter u", 0, {'o', 'u'}, 0x100136, MENU_OPTIONS, "Thousand Separator"},
        {"An unknown letter does nothing", 0, {'o', 'z', ENTER}, 0x10012C, MENU_OPTIONS, "Configuration"},
        {"Esc closes the drop-down, then the bar",
         0,
         {DOWN, KEYCODE_ESC, KEYCODE_ESC},
         0,
         MENU_LEFT,
         "Brief       AlSh-F1"},
    };
    for (const auto& c : cases) {
        CurrentMenuBarState() = MenuBarState();
        for (KeyCode key : c.keys) Keys({key});
        EXPECT_EQ(RunMenuBar(c.side, 0), c.answer) << c.name;
        EXPECT_EQ(CurrentMenuBarState().menu, c.menu) << c.name;
        EXPECT_EQ(CurrentItemText(), c.item) << c.name;
        // An event left over would be read by the next case and spoil its result.
        EXPECT_EQ(Console->EventCount(), 0) << c.name;
    }
}

TEST_F(MenuBarTest, HotLetterSearchSkipsSeparators) {
    // A separator has no text, so its hot letter must never be looked at; a key that matches no
    // item leaves the drop-down open.
    Keys({'f', '-', 0x2500 & 0xFF, 'x', KEYCODE_ESC, KEYCODE_ESC});
    // The key 0x2500 & 0xFF is 0. Had one of the three keys chosen an item, the answer would be
    // that item's code, which is never 0.
    EXPECT_EQ(RunMenuBar(0, 0), 0);
}

TEST_F(MenuBarTest, BarAndDropDownAreDrawnAndTheScreenRestored) {
    Keys({RIGHT, DOWN, DOWN, KEYCODE_ESC, KEYCODE_ESC});
    EXPECT_EQ(RunMenuBar(0, 0), 0);
    // Five keys mean five waits, and each snapshot is taken before its key is handled: number 0
    // shows the closed bar, number 2 the screen after Right and Down, number 3 after the second
    // Down. It is an ASSERT because the lines below index the list.
    ASSERT_EQ(Snapshots.size(), 5u);
    EXPECT_EQ(Snapshots[0][0].substr(0, 51), L"    Left    Files    Commands    Options    Right  ");
    EXPECT_EQ(Snapshots[0][1], std::wstring(80, L'.'));  // closed: nothing below the bar
    // Files open at its first item: frame at column 10, items from row 2, check column first.
    EXPECT_EQ(Snapshots[2][2].substr(11, 22), L" Manual       Shift-F1");
    EXPECT_EQ(Snapshots[2][3].substr(11, 22), L" User Menu          F2");
    // Row 10 is item 8 (10 - 2), a separator: 25 line characters with a blank at each end fill the
    // menu's width of 27.
    EXPECT_EQ(Snapshots[2][10].substr(11, 27), std::wstring(1, L' ') + std::wstring(25, L'\u2500') + L" ");
    const ColourAttr highlight = ScreenColours[COLOUR_MENU_HIGHLIGHT];
    EXPECT_EQ(ColourSnapshots[3][13], highlight);  // current after the second Down
    // Row 3 is item 1, User Menu. Its text starts at column 12, after the check column, so column
    // 12 is the hot letter and column 13 an ordinary one. On the current item the hot letter takes
    // its low four bits from the quick key colour and its high four from the highlight.
    EXPECT_EQ(ColourSnapshots[3][12] & 0x0F, ScreenColours[COLOUR_MENU_QUICK_KEY] & 0x0F);  // its hot letter
    EXPECT_EQ(ColourSnapshots[3][12] & 0xF0, highlight & 0xF0);
    EXPECT_EQ(ColourSnapshots[2][13], ScreenColours[COLOUR_MENU]);  // not current before it
    for (int y = 0; y < 25; y++) EXPECT_EQ(Row(y), std::wstring(80, L'.')) << y;
}

TEST_F(MenuBarTest, ShiftF10ResumesWhereTheBarWasLeft) {
    Keys({'o', DOWN, ENTER});
    EXPECT_EQ(RunMenuBar(0, 0), 0x10012D);  // Colours
    // The state is deliberately not reset between these runs. A single Enter chooses Colours only
    // if the drop-down comes back open; on a closed bar it would merely open the menu.
    Keys({ENTER});
    EXPECT_EQ(RunMenuBar(0, 1), 0x10012D);  // resumed open at Colours
    Keys({DOWN, ENTER});
    EXPECT_EQ(RunMenuBar(1, 0), 0x10000E);  // F9 starts again: the Right menu, closed, at Brief
    Keys({KEYCODE_ESC, ENTER, ENTER});
    EXPECT_EQ(RunMenuBar(1, 1), 0x10000E);  // resumed open: Esc closes, Enter opens at item 0
}

TEST_F(MenuBarTest, MouseChoosesMenusAndItems) {
    // Press on "Commands", release there opens it; press and release on its third item chooses it.
    Mouse(Event::ButtonPress, 1, 22, 0);
    Mouse(Event::ButtonRelease, 1, 22, 0);
    // Row 4 is the third item, as items start in row 2.
    Mouse(Event::ButtonPress, 1, 25, 4);
    Mouse(Event::ButtonRelease, 1, 25, 4);
    EXPECT_EQ(RunMenuBar(0, 0), 0x1006F);  // History

    // Before column 10 is Left; a release outside everything leaves with 0.
    Mouse(Event::ButtonPress, 1, 0, 0);
    Mouse(Event::ButtonRelease, 1, 0, 0);
    Mouse(Event::ButtonRelease, 1, 70, 20);
    EXPECT_EQ(RunMenuBar(1, 0), 0);
    // The run started on Right, so finding Left here shows that the click at column 0 moved the
    // bar.
    EXPECT_EQ(CurrentMenuBarState().menu, MENU_LEFT);
    EXPECT_FALSE(CurrentMenuBarState().open);

    // A release on a separator row chooses nothing.
    Mouse(Event::ButtonRelease, 1, 12, 0);
    // Column 12 of the bar belongs to Files, whose separator is in row 10. The release before this
    // one opens the menu without a press.
    Mouse(Event::ButtonRelease, 1, 15, 10);
    Keys({KEYCODE_ESC, KEYCODE_ESC});
    EXPECT_EQ(RunMenuBar(0, 0), 0);
}

TEST_F(MenuBarTest, CheckMarksFollowThePanelsAndSettings) {
    // Texts come back in table order, so the expected lists must keep that order too: the display
    // mode before the sort order, and Reverse last. A marked item must have a text.
    auto marked = [](int menu) {
        std::vector<std::string> texts;
        const TMenu& m = *MenuBarMenus[menu];
        for (int i = 0; i < m.count; i++)
            if (m.items[i].check != ' ') texts.push_back(m.items[i].text);
        return texts;
    };
    // A reversed order is the plain sort value plus kSortReversed and gives two marks. With info
    // set, Info is marked in place of the display mode, as in the last case.
    const struct {
        int sort, mode, info;
        std::vector<std::string> marks;
    } cases[] = {
        {kSortSize + kSortReversed, kModeUnix, 0, {"Size        Ctrl-F6", "Reverse     Ctrl-F8"}},
        {kSortName, kModeBrief, 0, {"Brief       AlSh-F1", "Name        Ctrl-F3"}},
        {kSortUnsorted, kModeTree, 0, {"Tree", "Unsorted    Ctrl-F7"}},
        {kSortExtension + kSortReversed,
         kModeBriefWide,
         0,
         {"Brief-Wide  AlSh-F4", "Extension   Ctrl-F4", "Reverse     Ctrl-F8"}},
        {kSortTime, kModeWide, 1, {"Info        Ctrl-L", "Time        Ctrl-F5"}},
    };
    for (const auto& c : cases) {
        panels[0].sortOrder = c.sort;
        panels[0].displayMode = c.mode;
        panels[0].info = c.info;
        // The second panel stays the same in each case, which shows that the first panel's
        // settings do not reach the Right menu.
        panels[1].sortOrder = kSortName;
        panels[1].displayMode = kModeFull;
        SetMenuCheckMarks();
        EXPECT_EQ(marked(MENU_LEFT), c.marks) << c.sort << " " << c.mode;
        EXPECT_EQ(marked(MENU_RIGHT),
                  (std::vector<std::string>{"Full        AlSh-F2", "Name        Ctrl-F3"}));
    }
    // CaseTablesReady is still true here and the mark is U+221A; further down it is false and a
    // plain '*' is expected.
    EXPECT_EQ(MenuBarMenus[MENU_LEFT]->items[11].check, 0x221Au);

    Hidden = true;
    Clock = 1;
    RetainCount = true;
    PathPrompt = FullScreen = TagDirs = ThousandSep = false;
    CaseTablesReady = false;
    SetMenuCheckMarks();
    EXPECT_EQ(marked(MENU_OPTIONS),
              (std::vector<std::string>{"Hidden Files    Ctrl-H", "Clock", "Retain Dir Count"}));
    EXPECT_EQ(MenuBarMenus[MENU_OPTIONS]->items[4].check, static_cast<uint32_t>('*'));
    // The fixture does not save these settings, so the test clears the ones it turned on.
    // CaseTablesReady is put back by TearDown.
    Hidden = false;
    Clock = 0;
    RetainCount = false;
}

TEST(MenuTable, EveryHotLetterIsALetterOfItsText) {
    // Both arrays are indexed by menu number, so a change to a menu's item count or width has to
    // be made here as well.
    const int counts[] = {19, 20, 15, 13, 19};
    const int widths[] = {21, 27, 30, 25, 21};
    for (int m = 0; m < MENU_COUNT; m++) {
        const TMenu& menu = *MenuBarMenus[m];
        EXPECT_EQ(menu.count, counts[m]);
        EXPECT_EQ(menu.width, widths[m]);
        for (int i = 0; i < menu.count; i++) {
            const TMenuItem& item = menu.items[i];
            if (item.IsSeparator()) {
                EXPECT_EQ(item.code, 0u);
                // Leaves before the text is used, since a separator has none.
                continue;
            }
            // An ASSERT, because the next line reads the text at this index.
            ASSERT_LT(item.hotIndex, static_cast<int>(strlen(item.text))) << item.text;
            EXPECT_TRUE(isalpha(item.text[item.hotIndex])) << item.text;
            EXPECT_LT(static_cast<int>(strlen(item.text)), menu.width) << item.text;
            // RunMenuBar answers 0 when nothing was chosen, so an item with code 0 could not be
            // told apart from leaving the bar.
            EXPECT_NE(item.code, 0u) << item.text;
        }
    }
}

}  // namespace
