/*
 * Drives a panel from directory to directory and checks where path, cursor and top line end up.
 * NavigateTest moves through a temporary tree with ChangePanelDir, GoToParentDir and SetPanelPath,
 * including targets that are missing, too long or above the root. StoredPathsTest feeds key
 * presses to the stored paths dialog and watches the directory history through a hook.
 * SetPanelPath changes only the path, so a test that needs the new listing calls ReadPanel after
 * it.
 */
#include "panels/panel_navigate.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"

namespace {

using Names = std::vector<std::wstring>;

class NavigateTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // 40 directories d00..d39 and some files: the parent's view scrolls.
        for (int i = 0; i < 40; ++i) dir.Dir("d" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        dir.Dir("d05/inner");
        dir.File("d05/inner/file");
        dir.File("z.txt");
        Read(Left(), dir.Path());
        SetPanelPathText(Left().recordedPath, Left().path);
        // No window is shown in most of these tests, so the height is set by hand; cursor rows
        // then run from 0 to 18.
        Left().visibleCells = 19;
    }
    // Acts on the left panel (index 0). The -1 and 0 say that no earlier position is handed over;
    // RememberedPositionsAreClampedToTheListing passes real numbers there.
    void Enter(const wchar_t* name) { ChangePanelDir(Panels, 0, name, false, -1, 0); }
    void CursorTo(const wchar_t* name) { SetCursorToName(Left(), name); }
    TempDir dir;
};

TEST_F(NavigateTest, GoingUpPutsTheCursorOnTheDirectoryLeft) {
    CursorTo(L"d05");
    Enter(L"d05");
    EXPECT_EQ(std::wstring(Left().path), dir.WidePath() + L"/d05");
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L"inner"}));
    EXPECT_EQ(Left().CurrentIndex(), 0);
    Enter(L"inner");
    // Leaving d05/inner upwards must land on "inner", and the next step up on "d05": the name just
    // left decides the cursor, not its old index.
    Enter(L"..");
    EXPECT_EQ(CurrentName(Left()), L"inner");
    Enter(L"..");
    EXPECT_EQ(CurrentName(Left()), L"d05");
    EXPECT_EQ(std::wstring(Left().recordedPath), dir.WidePath());
    EXPECT_EQ(std::wstring(Left().previousPath), dir.WidePath() + L"/d05");
}

TEST_F(NavigateTest, ComingBackRestoresTheTopLineOfTheParent) {
    Left().topIndex = 20;
    Left().cursorRow = 5;  // d24
    ASSERT_EQ(CurrentName(Left()), L"d24");
    Enter(L"d24");
    Enter(L"..");
    EXPECT_EQ(Left().topIndex, 20);
    EXPECT_EQ(CurrentName(Left()), L"d24");
}

TEST_F(NavigateTest, ADirectoryFarDownIsShownOnTheLastRow) {
    // Entered through a typed path, so no position is remembered for the parent.
    ASSERT_TRUE(SetPanelPath(Left(), Westring((dir.WidePath() + L"/d30").c_str())));
    ReadPanel(Left());
    GoToParentDir(Left());
    EXPECT_EQ(CurrentName(Left()), L"d30");
    EXPECT_EQ(Left().cursorRow, 18);
    EXPECT_EQ(Left().topIndex, 31 - 18);
}

TEST_F(NavigateTest, GoingUpAtTheRootDoesNothing) {
    Read(Left(), "/");
    int count = Left().count;
    GoToParentDir(Left());
    EXPECT_EQ(std::wstring(Left().path), L"/");
    EXPECT_EQ(Left().count, count);
}

TEST_F(NavigateTest, RememberedPositionsAreClampedToTheListing) {
    // d05 lists just ".." and "inner", so 500 and 40 lie far past its end and the cursor has to
    // stop at index 1.
    ChangePanelDir(Panels, 0, L"d05", false, 500, 40);
    EXPECT_EQ(Left().CurrentIndex(), Left().count - 1);
    EXPECT_GE(Left().topIndex, 0);
}

TEST_F(NavigateTest, SetPanelPathFollowsExistingPathsOnly) {
    const std::wstring before = Left().path;
    struct Case {
        std::wstring target;
        bool ok;
        std::wstring path;
    } cases[] = {
        {dir.WidePath() + L"/d05/inner", true, dir.WidePath() + L"/d05/inner"},
        {L"../../d07", true, dir.WidePath() + L"/d07"},
        {dir.WidePath() + L"/missing/x", false, dir.WidePath() + L"/d07"},
        {dir.WidePath() + L"/D07", false, dir.WidePath() + L"/d07"},    // names compare exactly
        {dir.WidePath() + L"/z.txt", false, dir.WidePath() + L"/d07"},  // a file that opens no archive
        {L"/", true, L"/"},
    };
    // The rows build on each other: "../../d07" starts from the d05/inner of the row before, and
    // the refused targets must leave the panel in d07. Changing their order changes the expected
    // paths.
    for (const Case& c : cases) {
        EXPECT_EQ(SetPanelPath(Left(), Westring(c.target.c_str())), c.ok) << c.target.c_str();
        EXPECT_EQ(std::wstring(Left().path), c.path);
    }
    (void)before;
}

TEST_F(NavigateTest, TooLongAPathIsRefusedWithAReason) {
    const std::wstring tooLong = L"File name too long (36)";
    std::wstring longName(600, L'a');
    const std::wstring longPath = dir.WidePath() + L"/" + longName;
    EXPECT_FALSE(SetPanelPath(Left(), Westring(longPath.c_str())));
    EXPECT_EQ(errors, std::vector<std::wstring>{tooLong});
    EXPECT_EQ(errorSecondLines, std::vector<std::wstring>{longPath});

    // Entering a subdirectory whose path would reach the limit: the panel stays, and says why.
    // Two long levels bring the path near the limit; each name stays within the system's.
    const std::string deep = std::string(200, 'p') + "/" + std::string(200, 'q');
    dir.Dir(std::string(200, 'p'));
    dir.Dir(deep);
    Read(Left(), dir / deep);
    const std::wstring before = Left().path;
    // With the separator this fills kPanelPathSize - 1 characters, leaving one place for the
    // terminating null; one more letter no longer fits.
    const std::wstring fits(kPanelPathSize - 2 - before.size(), L'n');  // the path is then 511 long
    const std::wstring tooMuch = fits + L"n";
    dir.Dir(deep + "/" + std::string(fits.size(), 'n'));
    // Both directories exist on disk, so the refusal below can come only from the length of the
    // path and not from a missing target.
    dir.Dir(deep + "/" + std::string(tooMuch.size(), 'n'));
    ReadPanel(Left());
    errors.clear();
    errorSecondLines.clear();
    Enter(tooMuch.c_str());
    EXPECT_EQ(std::wstring(Left().path), before);
    EXPECT_EQ(errors, std::vector<std::wstring>{tooLong});
    EXPECT_EQ(errorSecondLines, std::vector<std::wstring>{before + L"/" + tooMuch});
    // The box of the refused attempt is dropped, so that the final check proves the longest
    // allowed path raises none.
    errors.clear();
    Enter(fits.c_str());
    EXPECT_EQ(std::wstring(Left().path), before + L"/" + fits);
    EXPECT_EQ(std::wstring(Left().path).size(), static_cast<size_t>(kPanelPathSize - 1));
    EXPECT_TRUE(errors.empty());
}

TEST_F(NavigateTest, DisplayModeChangesAndTheStatusFollows) {
    ShowBoth();
    SetPanelDisplayMode(Left(), kModeBrief, 0);
    EXPECT_EQ(Left().displayMode, kModeBrief);
    // Brief mode spreads names over three columns of 19 rows, 57 cells in all; the Unix mode goes
    // back to 19.
    EXPECT_EQ(Left().visibleCells, 3 * 19);
    SetPanelDisplayMode(Left(), kModeUnix, 0);
    EXPECT_EQ(Left().visibleCells, 19);
}

}  // namespace

namespace {

class StoredPathsTest : public PanelTest {
protected:
    // Queues the keys before the dialog opens, and the dialog then takes them in order. Each list
    // ends with a key that closes it: Esc, or the digit of a filled slot.
    void Keys(std::initializer_list<uint32_t> codes) {
        ConsoleCore::TEvent key;
        key.type = ConsoleCore::TEvent::Key;
        for (uint32_t code : codes) {
            key.code = code;
            Console->PushEvent(key);
        }
    }
    TempDir dir;
};

TEST_F(StoredPathsTest, InsStoresAtOnceAndADigitGoesThere) {
    dir.Dir("there");
    for (Westring& slot : StoredPaths) slot = Westring();
    Point(Left(), dir.Path());
    // Two steps down from slot 0 reach slot 2. Ins stores the panel's path there at once, so the
    // closing Esc makes the call return false but does not take the entry back.
    Keys({0x10050, 0x10050, 0x10052, 27});  // Down, Down, Ins, Esc
    EXPECT_FALSE(ShowStoredPaths(Left()));
    EXPECT_EQ(std::wstring(StoredPaths[2].Data()), dir.WidePath());
    // The screen under the dialog is back.
    EXPECT_EQ(ScreenRow(5), std::wstring(80, L' '));

    StoredPaths[7] = Westring((dir.WidePath() + L"/there").c_str());
    StoredPaths[8] = Westring((dir.WidePath() + L"/gone").c_str());
    Keys({'5', '7'});  // an empty slot does nothing, a filled one is taken
    EXPECT_TRUE(ShowStoredPaths(Left()));
    EXPECT_EQ(std::wstring(Left().path), dir.WidePath() + L"/there");
    Keys({'8'});
    // Choosing a slot counts as a choice even if its directory is gone: the call returns true, one
    // box appears and the panel stays.
    EXPECT_TRUE(ShowStoredPaths(Left()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"Invalid directory");
    EXPECT_EQ(std::wstring(Left().path), dir.WidePath() + L"/there");
    Keys({0x10050, 0x10053, 27});  // Down, Del, Esc
    ShowStoredPaths(Left());
    EXPECT_EQ(StoredPaths[1].Length(), 0);
}

TEST_F(StoredPathsTest, DirectoryHistoryHoldsNoTwinAndAtMostOneHundred) {
    WestringStore history;
    // The hook points at a local store, so it is reset at the end, before the store goes out of
    // scope.
    panelHooks.directoryHistory = &history;
    dir.Dir("a");
    Read(Left(), dir.Path());
    SetPanelPathText(Left().recordedPath, Left().path);
    // Six changes leave two paths by turns. A path already held is not added again but moves to
    // the end, which gives the temporary directory first and "a" last.
    for (int i = 0; i < 3; ++i) {
        ChangePanelDir(Panels, 0, L"a", false, -1, 0);
        ChangePanelDir(Panels, 0, L"..", false, -1, 0);
    }
    ASSERT_EQ(history.Count(), 2);
    // Newest last: the panel last left "a".
    EXPECT_EQ(std::wstring(history.At(0)->Data()), dir.WidePath());
    EXPECT_EQ(std::wstring(history.At(1)->Data()), dir.WidePath() + L"/a");
    for (int i = 0; i < 150; ++i) {
        dir.Dir("n" + std::to_string(i));
        Point(Left(), dir.Path() + "/n" + std::to_string(i));
        // An empty name keeps the path set by Point. Each of the 150 rounds brings a new path, yet
        // the store stays at its limit.
        ChangePanelDir(Panels, 0, L"", false, -1, 0);
    }
    EXPECT_EQ(history.Count(), 100);
    panelHooks.directoryHistory = nullptr;
}

}  // namespace
