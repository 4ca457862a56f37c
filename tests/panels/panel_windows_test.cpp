/*
 * Checks the two panels as a pair: copying a panel record, hiding and showing, swapping sides,
 * choosing the active side, and setting up from the settings. The window tests start with one
 * directory per side, each holding a single file, so a name such as in_a tells which panel's
 * content is being looked at. They change the panel records directly, call one operation, and then
 * compare both the records and the text on the screen. InitPanelTest instead starts from hidden
 * panels that have only been pointed at a directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"

namespace {

// The cycle runs upward through 25, 50 and the configured number, then returns to 25. With 43 that
// is 25, 43, 50, 25; with 0 no third size takes part. Neighbouring values in each list are the
// argument and the expected answer.
TEST(ScreenLines, CycleThroughTheLinesSetting) {
    struct Case {
        int lines;
        std::vector<int> cycle;
    } cases[] = {{43, {25, 43, 50, 25}}, {60, {25, 50, 60, 25}}, {0, {25, 50, 25}}, {26, {25, 26, 50, 25}}};
    for (const Case& c : cases)
        for (size_t i = 0; i + 1 < c.cycle.size(); ++i)
            EXPECT_EQ(NextScreenLines(c.cycle[i], c.lines), c.cycle[i + 1])
                << c.lines << " from " << c.cycle[i];
}

// A copy is shallow for the window, the entry array, the tree and the archive, and deep for the texts
// and the owned lists.
TEST(PanelRecord, CopyTakesEveryKindOfField) {
    TPanel from, to;
    // CopyPanel replaces to.entries with the pointer from the source, so the array that belonged
    // to this panel must be remembered here. Afterwards both panels share one array, and each of
    // the two arrays is deleted once at the end.
    entry** ownArray = to.entries;
    SetPanelPathText(from.path, L"/usr/src");
    SetPanelText(from.volumeLabel, 80, L"DATA");
    from.cursorRow = 7;
    from.selectedBytes = 1234;
    from.keepHidden = true;
    from.filter = L"*.c";
    from.listedPath = L"/usr/src";
    from.subdirectories.Add(L"lib");
    from.positions.Store(L"/usr", 3, L"src");
    CopyPanel(to, from);
    EXPECT_EQ(std::wstring(to.path), L"/usr/src");
    EXPECT_EQ(std::wstring(to.volumeLabel), L"DATA");
    EXPECT_EQ(to.cursorRow, 7);
    EXPECT_EQ(to.selectedBytes, 1234u);
    EXPECT_TRUE(to.keepHidden);
    EXPECT_EQ(to.entries, from.entries);
    EXPECT_EQ(std::wstring(to.filter.Data()), L"*.c");
    EXPECT_EQ(std::wstring(to.listedPath.Data()), L"/usr/src");
    ASSERT_EQ(to.subdirectories.Count(), 1);
    // Different addresses with equal text prove that the list was duplicated, so a change to one
    // panel's names can't reach the other.
    EXPECT_NE(to.subdirectories.At(0), from.subdirectories.At(0));
    EXPECT_EQ(std::wstring(to.subdirectories.At(0)->Data()), L"lib");
    const TPanelPosition* position = to.positions.Find(L"/usr");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->top, 3);
    delete[] ownArray;
    delete[] from.entries;
}

class PanelWindowsTest : public PanelTest {
protected:
    // Both sides are read before ShowBoth, so the windows have entries to draw from the start.
    void SetUp() override {
        PanelTest::SetUp();
        a.File("in_a");
        b.File("in_b");
        Read(Left(), a.Path());
        Read(Right(), b.Path());
        ShowBoth();
    }
    TempDir a, b;
};

TEST_F(PanelWindowsTest, PanelsOffAndOn) {
    struct Case {
        bool leftShown, rightShown, leftKeep, rightKeep;
        bool leftAfter, rightAfter;
    } cases[] = {
        {true, true, false, false, true, true},    // both shown come back
        {false, true, false, false, false, true},  // only the right one comes back
        {true, false, false, false, true, false},  // only the left one
    };
    // The first toggle hides both panels and the second brings back what was there before.
    // keepHidden starts false in each row, so a side that was already hidden must be remembered by
    // the first toggle itself.
    for (const Case& c : cases) {
        Left().shown = c.leftShown;
        Right().shown = c.rightShown;
        Left().keepHidden = c.leftKeep;
        Right().keepHidden = c.rightKeep;
        TogglePanels(Panels);
        EXPECT_FALSE(Left().shown);
        EXPECT_FALSE(Right().shown);
        TogglePanels(Panels);
        EXPECT_EQ(Left().shown, c.leftAfter);
        EXPECT_EQ(Right().shown, c.rightAfter);
    }
    // Both hidden one at a time (Ctrl-F1, Ctrl-F2): Panels On shows both.
    Left().shown = Right().shown = false;
    // With both sides marked to stay hidden, honouring the marks would leave nothing to show, so
    // the toggle overrides them.
    Left().keepHidden = Right().keepHidden = true;
    TogglePanels(Panels);
    EXPECT_TRUE(Left().shown);
    EXPECT_TRUE(Right().shown);
}

TEST_F(PanelWindowsTest, SwapMovesEverythingToTheOtherSide) {
    Left().sortOrder = kSortSize;
    Left().filter = L"*.c";
    // Index 0 is "..", so index 1 is in_a. The count is set by hand to agree with the mark.
    Left().entries[1]->selected = 1;
    Left().selectedCount = 1;
    // The pointer is kept to show that the swap hands the array itself to the other side rather
    // than reading the directory again.
    entry** leftEntries = Left().entries;
    SwapPanels(Panels);
    EXPECT_EQ(std::wstring(Right().path), a.WidePath());
    EXPECT_EQ(std::wstring(Left().path), b.WidePath());
    EXPECT_EQ(Right().entries, leftEntries);
    EXPECT_EQ(Right().sortOrder, kSortSize);
    EXPECT_EQ(std::wstring(Right().filter.Data()), L"*.c");
    EXPECT_EQ(Right().selectedCount, 1);
    EXPECT_EQ(EntryNames(Right()), (std::vector<std::wstring>{L"..", L"in_a"}));
    EXPECT_NE(Left().window, nullptr);
    EXPECT_NE(Right().window, nullptr);
    // The right panel's window is on the right half.
    EXPECT_EQ(ScreenRow(1).substr(40, 3), L"\x2551..");
}

// The owned lists change sides with the rest of the record, each side keeping its own copies.
TEST_F(PanelWindowsTest, SwapExchangesTheOwnedLists) {
    Left().positions.Store(L"/usr", 3, L"src");
    Left().subdirectories.Add(L"lib");
    // The path doesn't exist, yet the lookup still leaves one record in the list, which is enough
    // to follow it to the other side.
    Right().linkTargets.GetTarget(L"/nonexistent/link");
    ASSERT_EQ(Right().linkTargets.Count(), 1);
    SwapPanels(Panels);
    const TPanelPosition* position = Right().positions.Find(L"/usr");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->top, 3);
    EXPECT_EQ(std::wstring(position->name.Data()), L"src");
    EXPECT_EQ(Left().positions.Find(L"/usr"), nullptr);
    ASSERT_EQ(Right().subdirectories.Count(), 1);
    EXPECT_EQ(std::wstring(Right().subdirectories.At(0)->Data()), L"lib");
    EXPECT_EQ(Left().subdirectories.Count(), 0);
    EXPECT_EQ(Left().linkTargets.Count(), 1);
    EXPECT_EQ(Right().linkTargets.Count(), 0);
}

TEST_F(PanelWindowsTest, AHiddenPanelComesBackOnItsNewSide) {
    HidePanel(Left());
    // The hidden state belongs to the panel and not to the side: after the swap the right side is
    // the hidden one.
    Left().keepHidden = true;
    SwapPanels(Panels);
    EXPECT_FALSE(Right().shown);
    EXPECT_TRUE(Left().shown);
    Right().shown = true;
    // Setting shown alone creates no window; this call makes it, and at the new side. The names
    // are then looked for in separate halves of row 2, the row below "..".
    SetPanelsVisible(true);
    ASSERT_NE(Right().window, nullptr);
    EXPECT_NE(ScreenRow(2).substr(41).find(L"in_a"), std::wstring::npos);
    EXPECT_NE(ScreenRow(2).substr(0, 40).find(L"in_b"), std::wstring::npos);
}

TEST_F(PanelWindowsTest, AFailedPanelChangesNeitherTheDirectoryNorTheSide) {
    StartupSide = 'L';
    SetActivePanel(Panels, 0);
    // A nonzero lastError marks a panel whose directory could not be read. Activating it must
    // leave StartupSide at 'L'.
    Right().lastError = 5;
    SetActivePanel(Panels, 1);
    EXPECT_EQ(StartupSide, 'L');
    Right().lastError = 0;
    // Going back to side 0 first makes the next call a real change of side, now with the error
    // cleared.
    SetActivePanel(Panels, 0);
    SetActivePanel(Panels, 1);
    EXPECT_EQ(StartupSide, 'R');
}

TEST_F(PanelWindowsTest, AHiddenPanelIsReadWhenShownAgain) {
    HidePanel(Right());
    b.File("new_file");
    // A hidden panel is not read here but only marked with rereadPending; showing it does the read
    // and clears the mark. The count of 3 is "..", in_b and new_file.
    RereadPanels();
    EXPECT_TRUE(Right().rereadPending);
    Right().shown = true;
    SetPanelsVisible(true);
    EXPECT_FALSE(Right().rereadPending);
    EXPECT_EQ(Right().count, 3);
}

}  // namespace

namespace {

class InitPanelTest : public PanelTest {};

TEST_F(InitPanelTest, SettingsGiveEachSideItsOrderModeAndFilter) {
    TempDir dir;
    dir.File("one");
    dir.File("two.c");
    LeftSort = kSortName + kSortReversed;
    LeftStyle = kModeBrief;
    LeftFilter = L"*.c";
    RightStyle = kModeTree;
    // The panels get a path but no window or list, so what is checked below comes from InitPanel.
    for (TPanel* panel : {&Left(), &Right()}) {
        Point(*panel, dir.Path());
        panel->shown = false;
    }
    InitPanel(Left(), 0);
    InitPanel(Right(), 1);
    EXPECT_EQ(Left().sortOrder, kSortName + kSortReversed);
    EXPECT_EQ(Left().displayMode, kModeBrief);
    // Brief mode lays names out in three columns, each PanelHeight rows high.
    EXPECT_EQ(Left().visibleCells, 3 * PanelHeight);
    EXPECT_EQ(std::wstring(Left().recordedPath), dir.WidePath());
    EXPECT_EQ(Left().nameShiftIndex, -1);
    EXPECT_NE(Left().window, nullptr);
    // The Tree-mode panel lists its directory in Full mode once and gets its window later.
    EXPECT_EQ(Right().displayMode, kModeTree);
    // "..", one and two.c: the "*.c" filter of the left side doesn't apply here.
    EXPECT_EQ(Right().count, 3);
    EXPECT_EQ(Right().window, nullptr);
}

}  // namespace
