/*
 * Checks the order of panel entries at two levels. The first tests sort one fixed table with
 * SortEntries and compare the names, so that grouping and tie rules show without a disk.
 * SortCommandTest then changes the order through SetPanelSortOrder on panels that have read a
 * directory, and checks what must survive: the cursor's entry, the marks and the separate setting
 * of each side.
 */
#include "panels/panel_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"
#include "tests/panels/panel_test_support.h"

namespace {

// One table of entries for every order: "..", directories, dot files and other files, with names that
// exercise '_' ranking, case folding, extensions (none, one, two dots, a dot name) and a time tie
// that only the nanoseconds break.
struct Row {
    const wchar_t* name;
    // Compared by character code, which gives '1' for "..", then A for directories, B for dot
    // files and C for the rest.
    char group;
    int64_t size;
    int64_t seconds;
    int32_t nanoseconds;
};

const Row kTable[] = {
    {L"zeta.txt", 'C', 300, 1000, 0},
    {L"..", '1', 0, 5, 0},
    {L"Beta", 'A', 0, 3000, 0},
    {L"_under.c", 'C', 50, 2000, 500},
    {L"alpha.tar.gz", 'C', 900, 2000, 900},
    {L".profile", 'B', 10, 100, 0},
    {L"Mid.C", 'C', 300, 1500, 0},
    {L"noext", 'C', 1, 4000, 0},
    {L"apple", 'A', 0, 50, 0},
    {L".cache.d", 'B', 20, 200, 0},
    {L"_tmp", 'A', 0, 60, 0},
};

using Names = std::vector<std::wstring>;

// Builds fresh entries in table order for each call, so one sort cannot influence the next.
Names Sorted(int order) {
    PanelEntries entries;
    for (const Row& r : kTable) entries.Add(r.name, r.group, r.size, r.seconds, r.nanoseconds);
    SortEntries(order, entries.Data(), entries.Count());
    return entries.Names();
}

// Reversing turns the order around inside each group, ties included, but the groups stay put: ".."
// comes first and directories stay ahead of files. By name, '_' ranks before letters and case is
// ignored, hence _tmp, apple, Beta. By size, Mid.C and zeta.txt both have 300 and go by name.
TEST(SortEntries, EveryOrderKeepsTheGroups) {
    struct Case {
        int order;
        Names expected;
    } cases[] = {
        {kSortName,
         {L"..", L"_tmp", L"apple", L"Beta", L".cache.d", L".profile", L"_under.c", L"alpha.tar.gz", L"Mid.C",
          L"noext", L"zeta.txt"}},
        {kSortName + kSortReversed,
         {L"..", L"Beta", L"apple", L"_tmp", L".profile", L".cache.d", L"zeta.txt", L"noext", L"Mid.C",
          L"alpha.tar.gz", L"_under.c"}},
        // The empty extension first; ".profile" has "profile", "alpha.tar.gz" has "gz"; equal
        // extensions ("c" and "C") fall back to the whole name.
        {kSortExtension,
         {L"..", L"_tmp", L"apple", L"Beta", L".cache.d", L".profile", L"noext", L"_under.c", L"Mid.C",
          L"alpha.tar.gz", L"zeta.txt"}},
        // Newest first; "_under.c" and "alpha.tar.gz" share their second and part by nanoseconds.
        {kSortTime,
         {L"..", L"Beta", L"_tmp", L"apple", L".cache.d", L".profile", L"noext", L"alpha.tar.gz", L"_under.c",
          L"Mid.C", L"zeta.txt"}},
        {kSortTime + kSortReversed,
         {L"..", L"apple", L"_tmp", L"Beta", L".profile", L".cache.d", L"zeta.txt", L"Mid.C", L"_under.c",
          L"alpha.tar.gz", L"noext"}},
        // Largest first; equal sizes by name.
        {kSortSize,
         {L"..", L"_tmp", L"apple", L"Beta", L".cache.d", L".profile", L"alpha.tar.gz", L"Mid.C", L"zeta.txt",
          L"_under.c", L"noext"}},
        {kSortSize + kSortReversed,
         {L"..", L"Beta", L"apple", L"_tmp", L".profile", L".cache.d", L"noext", L"_under.c", L"zeta.txt",
          L"Mid.C", L"alpha.tar.gz"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(c.order), c.expected) << "order " << c.order;
}

TEST(SortEntries, UnsortedOrdersKeepTheListing) {
    Names asListed;
    for (const Row& r : kTable) asListed.push_back(r.name);
    // Not even the groups apply here: ".." stays in second place as in the table, and the reversed
    // flag changes nothing.
    EXPECT_EQ(Sorted(kSortUnsorted), asListed);
    EXPECT_EQ(Sorted(kSortUnsorted + kSortReversed), asListed);
}

TEST(SortEntries, TimeTiesGoByNanosecondsThenName) {
    PanelEntries entries;
    // "b" is added before "a" although their times are equal to the nanosecond, so only the
    // comparison by name can swap them.
    entries.Add(L"b", 'C', 0, 7, 1);
    entries.Add(L"a", 'C', 0, 7, 1);
    entries.Add(L"c", 'C', 0, 7, 999999999);
    SortEntries(kSortTime, entries.Data(), entries.Count());
    EXPECT_EQ(entries.Names(), (Names{L"c", L"a", L"b"}));
}

}  // namespace

namespace {

class SortCommandTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        dir.File("small", 1);
        dir.File("large", 500);
        dir.File("middle", 50);
        Read(Left(), dir.Path());
        Read(Right(), dir.Path());
        ShowBoth();
    }
    TempDir dir;
};

TEST_F(SortCommandTest, TheCursorStaysOnItsEntryAndTheSideKeepsTheOrder) {
    SetCursorToName(Left(), L"middle");
    SetPanelSortOrder(Left(), kSortSize);
    EXPECT_EQ(LeftSort, kSortSize);
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L"large", L"middle", L"small"}));
    EXPECT_EQ(CurrentName(Left()), L"middle");
    SetPanelSortOrder(Right(), kSortName + kSortReversed);
    EXPECT_EQ(RightSort, kSortName + kSortReversed);
    // The right panel's new order must not spill over into the setting of the left one.
    EXPECT_EQ(LeftSort, kSortSize);
}

TEST_F(SortCommandTest, UnsortedReadsAgainAndKeepsTheSelection) {
    SetCursorToName(Left(), L"small");
    // The mark is set directly, so the panel's count and bytes are set with it to keep the three
    // consistent.
    Left().entries[1]->selected = 1;  // large
    Left().selectedCount = 1;
    Left().selectedBytes = 500;
    // Sorting has lost the order in which the directory delivered its names, so this choice has to
    // read it again. Mark, byte total and cursor must be carried over to the new entries by name.
    SetPanelSortOrder(Left(), kSortUnsorted);
    EXPECT_EQ(Left().count, 4);
    EXPECT_EQ(Left().selectedCount, 1);
    EXPECT_EQ(Left().selectedBytes, 500u);
    EXPECT_EQ(CurrentName(Left()), L"small");
    // Reversed unsorted keeps the present order.
    Names before = EntryNames(Left());
    SetPanelSortOrder(Left(), kSortUnsorted + kSortReversed);
    EXPECT_EQ(EntryNames(Left()), before);
}

}  // namespace
