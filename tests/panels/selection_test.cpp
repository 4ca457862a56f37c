/*
 * Checks marking entries one at a time, all together, by expression and from saved marks, and the
 * dialogs that ask for an expression or a filter. The central rule is that selectedCount and
 * selectedBytes agree with the marks after each change, and that ".." is never marked. The tests
 * share one listing of 14 entries: "..", two directories, one attribute file and ten numbered
 * files. Dialog tests queue their keys before they open the dialog, because the call returns only
 * once the dialog is closed.
 */
#include "panels/selection.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/console.h"
#include "console/input_history_hook.h"
#include "console/settings.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"

namespace {

class SelectionTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        dir.Dir("docs");
        dir.Dir("src");
        dir.File("EA DATA. SF", 7);
        // Multiples of 3 give f0.c, f3.c, f6.c and f9.c, and the other six are .txt. File i has
        // 100 + i bytes, so the ten add up to 1045 and a wrong byte total points to the file that
        // caused it.
        for (int i = 0; i < 10; ++i)
            dir.File("f" + std::to_string(i) + (i % 3 == 0 ? ".c" : ".txt"), 100 + i);
        Read(Left(), dir.Path());
    }

    // A missing name is recorded as a failure, and the answer is then -1, which is no valid index
    // into the entries.
    int IndexOf(const std::wstring& name) {
        for (int i = 0; i < Left().count; ++i)
            if (name == Left().entries[i]->name) return i;
        ADD_FAILURE() << "no entry";
        return -1;
    }

    // The totals recounted from the marks.
    void ExpectTotalsMatchMarks(const std::string& step) {
        int count = 0;
        uint64_t bytes = 0;
        for (int i = 0; i < Left().count; ++i) {
            const entry* e = Left().entries[i];
            if (!e->selected) continue;
            ++count;
            bytes += static_cast<uint64_t>(e->size);
        }
        // These assertions leave only this helper, so a caller that loops must check
        // HasFatalFailure itself.
        ASSERT_EQ(Left().selectedCount, count) << step;
        ASSERT_EQ(Left().selectedBytes, bytes) << step;
        ASSERT_EQ(Left().entries[IndexOf(L"..")]->selected, 0) << step;
    }

    std::wstring Selected() {
        std::wstring names;
        for (int i = 0; i < Left().count; ++i)
            if (Left().entries[i]->selected) names += std::wstring(Left().entries[i]->name) + L" ";
        return names;
    }

    // The events wait in the console's queue until a dialog reads them, in the order given.
    void Keys(std::initializer_list<int> codes) {
        for (int code : codes) {
            ConsoleCore::TEvent event;
            event.type = ConsoleCore::TEvent::Key;
            event.code = static_cast<uint32_t>(code);
            Console->PushEvent(event);
        }
    }
    void Type(const char* text) {
        // The cast keeps a character above 127 from turning negative and then into a huge key
        // code.
        for (const char* p = text; *p; ++p) Keys({static_cast<unsigned char>(*p)});
    }
    static std::wstring NewestHistory(int id) {
        WestringStore& list = InputHistories[id];
        // New texts are added at the end of a history list, so the newest is the last one; an
        // empty list gives an empty string.
        return list.Count() > 0 ? std::wstring(list.At(list.Count() - 1)->Data()) : std::wstring();
    }

    TempDir dir;
};

constexpr int kEnter = 13, kEsc = 27, kAltD = 0x10020;

TEST_F(SelectionTest, TotalsFollowEveryChangeThroughARandomSequence) {
    // A directory listed with a size from the tree counts with it.
    Left().entries[IndexOf(L"docs")]->size = 4096;
    const wchar_t* groups[] = {L"*.c", L"f[0-4]*", L"!*.txt", L"%size>104", L"*"};
    // The fixed seed gives the same sequence on each run, so the step number in a failure message
    // is enough to find it again.
    std::mt19937 random(12345);
    for (int step = 0; step < 400; ++step) {
        // Gives -1, 0 or 1: unselect, invert or select. The inner cast comes before the
        // subtraction because the generator's numbers are unsigned and 0 - 1 would wrap.
        const signed char how = static_cast<signed char>(static_cast<int>(random() % 3) - 1);
        std::string what;
        switch (random() % 6) {
            // Two of the six numbers lead here, so single entries are changed more often than the
            // rest.
            case 0:
            case 1: {
                // The index may be that of "..", which must stay unmarked whatever is asked.
                int index = static_cast<int>(random() % Left().count);
                SelectEntry(Left(), index, how);
                what = "entry " + std::to_string(index);
                break;
            }
            case 2:
                SelectAllEntries(Left(), how, random() % 2);
                what = "all";
                break;
            case 3:
                // Flipping TagDirs before each inversion lets directories take part in every
                // second one.
                TagDirs = !TagDirs;
                SelectAllEntries(Left(), 0, 0);
                what = "invert";
                break;
            case 4: {
                // Group selection is tried only with select and unselect, so an invert becomes a
                // select.
                signed char groupHow = how == 0 ? 1 : how;
                // Each expression in the table is valid, so -1, the answer for a syntax error,
                // would be wrong here.
                EXPECT_GE(SelectGroupEntries(Left(), groups[random() % 5], groupHow, random() % 2), 0);
                what = "group";
                break;
            }
            case 5:
                // The saved marks are set on ".." as well, so restoring must refuse to bring that
                // one back.
                for (int i = 0; i < Left().count; ++i) Left().entries[i]->savedSelection = random() % 2;
                RestoreSelection(Left());
                what = "restore";
                break;
        }
        ExpectTotalsMatchMarks("step " + std::to_string(step) + ": " + what);
        // Stops at the first step whose totals are wrong; later steps would only repeat the same
        // difference.
        if (HasFatalFailure()) return;
    }
}

TEST_F(SelectionTest, AllAndInvertHonourTagDirsShiftDotDotAndAttributeFiles) {
    TagDirs = false;
    SelectAllEntries(Left(), 1, 0);
    EXPECT_EQ(Left().selectedCount, 10);  // files only: no "..", no directories, no EA DATA. SF
    // 100 + 101 + ... + 109 = 1045.
    EXPECT_EQ(Left().selectedBytes, 1045u);
    EXPECT_EQ(Left().entries[IndexOf(L"EA DATA. SF")]->selected, 0);
    SelectAllEntries(Left(), 1, 1);  // Shift: directories too
    EXPECT_EQ(Left().selectedCount, 12);
    EXPECT_EQ(Left().entries[IndexOf(L"docs")]->selected, 1);
    // An attribute file selected by hand is unselected by unselect-all, directories as well.
    SelectEntry(Left(), IndexOf(L"EA DATA. SF"), 1);
    EXPECT_EQ(Left().selectedCount, 13);
    // Unselecting takes directories although TagDirs is false and Shift is not given, so no mark
    // can be left behind.
    SelectAllEntries(Left(), -1, 0);
    EXPECT_EQ(Left().selectedCount, 0);
    EXPECT_EQ(Left().selectedBytes, 0u);
    EXPECT_EQ(Selected(), L"");

    // Invert with 3 of 10 files selected.
    for (const wchar_t* name : {L"f1.txt", L"f2.txt", L"f4.txt"}) SelectEntry(Left(), IndexOf(name), 0);
    // The three chosen files lose their marks and the other seven gain them: 1045 - 307 = 738
    // bytes. Directories stay out while TagDirs is false.
    SelectAllEntries(Left(), 0, 0);
    EXPECT_EQ(Left().selectedCount, 7);
    EXPECT_EQ(Left().selectedBytes, 1045u - 101 - 102 - 104);
    EXPECT_EQ(Left().entries[IndexOf(L"f1.txt")]->selected, 0);
    EXPECT_EQ(Left().entries[IndexOf(L"..")]->selected, 0);
    EXPECT_EQ(Left().entries[IndexOf(L"src")]->selected, 0);
    TagDirs = true;
    SelectAllEntries(Left(), 0, 0);  // directories take part now; ".." never
    EXPECT_EQ(Selected(), L"docs src f1.txt f2.txt f4.txt ");
    // TagDirs is a global setting, so the change is undone for tests that run later in the same
    // process.
    TagDirs = false;
}

TEST_F(SelectionTest, SingleEntryRulesAndViewsWithoutSelection) {
    const int dotDot = IndexOf(L"..");
    const int file = IndexOf(L"f3.c");
    SelectEntry(Left(), dotDot, 1);
    // Inverting must not get round the rule for ".." either.
    SelectEntry(Left(), dotDot, 0);
    EXPECT_EQ(Left().selectedCount, 0);
    SelectEntry(Left(), file, 1);
    SelectEntry(Left(), file, 1);  // already selected: no second count
    EXPECT_EQ(Left().selectedCount, 1);
    EXPECT_EQ(Left().selectedBytes, 103u);
    SelectEntry(Left(), file, 0);
    // The entry is already unselected, so a second subtraction would take the totals below zero.
    SelectEntry(Left(), file, -1);
    EXPECT_EQ(Left().selectedCount, 0);
    // Indexes just outside the list, -1 and count, are ignored.
    SelectEntry(Left(), -1, 1);
    SelectEntry(Left(), Left().count, 1);
    EXPECT_EQ(Left().selectedCount, 0);

    // An info view, a tree and a hidden panel show no file list, so each of them refuses
    // selection. The valid index and the saved mark make sure the refusal comes from the view and
    // not from the arguments.
    Left().info = 1;
    SelectEntry(Left(), file, 1);
    SelectAllEntries(Left(), 1, 0);
    Left().entries[file]->savedSelection = 1;
    RestoreSelection(Left());
    EXPECT_EQ(Left().selectedCount, 0);
    Left().info = 0;
    Left().displayMode = kModeTree;
    SelectEntry(Left(), file, 1);
    RestoreSelection(Left());
    EXPECT_EQ(Left().selectedCount, 0);
    Left().displayMode = kModeFull;
    Left().shown = false;
    SelectAllEntries(Left(), 1, 0);
    EXPECT_EQ(Left().selectedCount, 0);
}

TEST_F(SelectionTest, GroupSelectionMatchesTheExpression) {
    // The answer is the number of entries whose mark changed, not the number that match.
    EXPECT_EQ(SelectGroupEntries(Left(), L"*.c", 1, false), 4);
    EXPECT_EQ(Selected(), L"f0.c f3.c f6.c f9.c ");
    // Four files match, f0 to f3, but only f0.c and f3.c were selected, so 2 changed. Selecting
    // "*" next answers 8 for the same reason: f6.c and f9.c are already marked.
    EXPECT_EQ(SelectGroupEntries(Left(), L"f[0-3]*", -1, false), 2);
    EXPECT_EQ(Selected(), L"f6.c f9.c ");
    // Directories only when they take part; attribute files never when selecting.
    EXPECT_EQ(SelectGroupEntries(Left(), L"*", 1, false), 8);
    EXPECT_EQ(Left().entries[IndexOf(L"docs")]->selected, 0);
    // Now the directories take part: docs and src match, and ".." is left out though it is a
    // directory too. That makes 12 marks in all.
    EXPECT_EQ(SelectGroupEntries(Left(), L"%attrib=D", 1, true), 2);
    EXPECT_EQ(Left().entries[IndexOf(L"..")]->selected, 0);
    EXPECT_EQ(Left().entries[IndexOf(L"EA DATA. SF")]->selected, 0);
    // A syntax error changes nothing.
    EXPECT_EQ(SelectGroupEntries(Left(), L"(*.c", -1, true), -1);
    EXPECT_EQ(Left().selectedCount, 12);
    // Nor does text left after a complete expression (unselecting "*.c" alone would change some).
    EXPECT_EQ(SelectGroupEntries(Left(), L"*.c)|*.h", -1, true), -1);
    EXPECT_EQ(Left().selectedCount, 12);
    // Takes off the ten files and both directories, which shows that the two refused expressions
    // had left the marks alone.
    EXPECT_EQ(SelectGroupEntries(Left(), L"*", -1, true), 12);
    EXPECT_EQ(Left().selectedCount, 0);
}

TEST_F(SelectionTest, RestoreBringsBackWhatACommandProcessed) {
    for (const wchar_t* name : {L"f1.txt", L"f5.txt", L"docs"}) {
        entry* e = Left().entries[IndexOf(name)];
        // What a copy does with each processed entry: unselect it and keep the saved mark.
        SelectEntry(Left(), IndexOf(name), 1);
        e->savedSelection = 1;
        SelectEntry(Left(), IndexOf(name), -1);
    }
    SelectEntry(Left(), IndexOf(L"f2.txt"), 1);  // selected since, not saved: restore unselects it
    // Each mark becomes what savedSelection says, in both directions: three come back and f2.txt
    // loses its own. docs adds nothing to the 206 bytes.
    RestoreSelection(Left());
    EXPECT_EQ(Selected(), L"docs f1.txt f5.txt ");
    EXPECT_EQ(Left().selectedCount, 3);
    EXPECT_EQ(Left().selectedBytes, 101u + 105u);
}

TEST_F(SelectionTest, AnEntryOnScreenIsDrawnAgainInItsNewColour) {
    ShowBoth();
    const int file = IndexOf(L"f3.c");
    // Column 1 is the first one inside the frame, so its colour is that of the entry's name.
    const int row = 1 + file - Left().topIndex;  // client row 0 is screen row 1
    EXPECT_EQ(ScreenColour(1, row), ScreenColours[kColourPanel]);
    SelectEntry(Left(), file, 1);
    EXPECT_EQ(ScreenColour(1, row), ScreenColours[kColourTagged]);
    SelectEntry(Left(), file, 0);
    EXPECT_EQ(ScreenColour(1, row), ScreenColours[kColourPanel]);
    // Off screen: nothing is written where the entry would be.
    Left().topIndex = file + 1;
    Left().cursorRow = 0;
    SelectEntry(Left(), file, 1);
    EXPECT_EQ(ScreenColour(1, row), ScreenColours[kColourPanel]);
}

TEST_F(SelectionTest, GroupDialogKeepsTheExpressionAndRefusesBadOnes) {
    ShowBoth();
    // This text is kept between dialogs and fills the field when one opens; the typed "*.c"
    // replaces it rather than being added to it.
    GroupExpression() = L"*";
    Type("*.c");
    Keys({kEnter});
    SelectGroup(Left(), 1, 0);
    EXPECT_EQ(Selected(), L"f0.c f3.c f6.c f9.c ");
    EXPECT_EQ(std::wstring(GroupExpression().Data()), L"*.c");
    EXPECT_EQ(NewestHistory(4), L"*.c");

    // Opened again, the field holds "*.c": Enter alone unselects the same files.
    Keys({kEnter});
    SelectGroup(Left(), -1, 0);
    EXPECT_EQ(Left().selectedCount, 0);

    // An unbalanced parenthesis: the error box (closed with Esc), the dialog again, then Esc.
    Type("(f*");
    // Enter submits the text, the first Esc closes the error box and the second closes the dialog.
    // An empty queue afterwards proves that the box did appear, since otherwise one Esc would be
    // left over.
    Keys({kEnter, kEsc, kEsc});
    SelectGroup(Left(), 1, 0);
    EXPECT_FALSE(EventsPending());
    EXPECT_EQ(Left().selectedCount, 0);
    // The refused text is not kept, so the next dialog starts from the last good expression.
    EXPECT_EQ(std::wstring(GroupExpression().Data()), L"*.c");

    // Alt-D lets directories take part.
    TagDirs = false;
    Type("%attrib=D");
    Keys({kAltD, kEnter});
    SelectGroup(Left(), 1, 0);
    EXPECT_EQ(Selected(), L"docs src ");
    // Unselecting takes directories without Alt-D; Alt-D there leaves them out.
    Type("*");
    // When unselecting, the directory choice starts switched on, so Alt-D switches it off and docs
    // and src keep their marks.
    Keys({kAltD, kEnter});
    SelectGroup(Left(), -1, 0);
    EXPECT_EQ(Selected(), L"docs src ");
    // The field still holds "*" from the last dialog, and without Alt-D it now reaches the
    // directories.
    Keys({kEnter});
    SelectGroup(Left(), -1, 0);
    EXPECT_EQ(Selected(), L"");
    // The panel shows again what the dialog covered.
    EXPECT_EQ(ScreenRow(7).substr(1, 3), std::wstring(Left().entries[6]->name).substr(0, 3));
}

TEST_F(SelectionTest, FilterDialogSetsThePanelFilter) {
    Read(Right(), dir.Path());
    ShowBoth();
    Type("*.c|*.h");
    Keys({kEnter});
    // Side 1 is the right panel; the dialog for filters has its own history, list 7, apart from
    // list 4 for groups.
    EditPanelFilter(1);
    EXPECT_EQ(std::wstring(Right().filter.Data()), L"*.c|*.h");
    EXPECT_EQ(NewestHistory(7), L"*.c|*.h");
    // Reading applies the filter to files only: the directories and ".." stay, while the .txt
    // files and EA DATA. SF go.
    ReadPanel(Right());
    EXPECT_EQ(EntryNames(Right()),
              (std::vector<std::wstring>{L"..", L"docs", L"src", L"f0.c", L"f3.c", L"f6.c", L"f9.c"}));

    Type("a|");
    // "a|" lacks its second operand. As in the group dialog, the keys go to the error box and then
    // to the dialog, and the old filter stays.
    Keys({kEnter, kEsc, kEsc});
    EditPanelFilter(1);
    EXPECT_FALSE(EventsPending());
    EXPECT_EQ(std::wstring(Right().filter.Data()), L"*.c|*.h");

    // A filter with a syntax error that reaches the panel (from the settings) hides nothing.
    Right().filter = L"(*.c";
    ReadPanel(Right());
    // The whole listing: "..", two directories, the attribute file and ten files.
    EXPECT_EQ(Right().count, 14);
}

}  // namespace
