/*
 * Checks what one row of a file panel looks like, from single columns up to the whole line. The
 * first tests call the size, date, time and name formatters directly with tables of values and
 * expected texts. The later ones run FormatPanelLine on a panel that has read a temporary
 * directory, or on tree entries put into the panel by hand, and compare the characters through
 * Text. The formatters read global settings such as ThousandSep, DateOrder, TimeMode and
 * KeepExtVisible, so the column tests set the ones they need before formatting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "console/settings.h"
#include "panels/date_order.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "tests/panels/panel_fixture.h"

namespace {

// Drops the colours and keeps the characters, so that cells compare with a plain literal; a colour
// has to be checked on the cells themselves.
std::wstring Text(const CellString& cells) {
    std::wstring text;
    for (int i = 0; i < cells.Length(); ++i) text += static_cast<wchar_t>(cells[i].character);
    return text;
}

// A size that does not fit is divided by 1024, rounding down, until number and unit letter fit.
// 20000000000 in 8 cells gives 19531250K, which needs 9, so it becomes 19073M. In 10 cells
// 4294967295 already turns into 4194303K although its ten digits would fit, while a negative size
// gives an empty text.
TEST(SizeColumn, FitsItsField) {
    ThousandSep = false;
    struct Case {
        int64_t size;
        int width;
        const wchar_t* text;
    } cases[] = {
        {0, 8, L"0"},
        {99999999, 8, L"99999999"},
        {100000000, 8, L"97656K"},
        {20000000000, 8, L"19073M"},
        {int64_t(1) << 50, 8, L"1048576G"},
        {int64_t(1) << 62, 8, L"4194304T"},
        {4294967294, 10, L"4294967294"},
        {4294967295, 10, L"4194303K"},
        {9999999, 7, L"9999999"},
        {10000000, 7, L"9765K"},
        {-1, 8, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(FormatSizeColumn(c.size, c.width).Data()), c.text) << c.size;
    // However large the size, the text never passes the field.
    for (int width = 7; width <= 10; ++width)
        for (int64_t size = 1; size > 0 && size < INT64_MAX / 3; size = size * 3 + 1)
            EXPECT_LE(FormatSizeColumn(size, width).Length(), width) << size << " in " << width;
    // The loop stops below a third of INT64_MAX so that size * 3 + 1 cannot overflow; the largest
    // value therefore needs its own check.
    EXPECT_LE(FormatSizeColumn(INT64_MAX, 7).Length(), 7);
}

TEST(SizeColumn, ThousandsSeparators) {
    ThousandSep = true;
    EXPECT_EQ(std::wstring(FormatSizeColumn(1234567, 10).Data()), L"1,234,567");
    ThousandSep = false;
}

class DateColumnTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library takes over a changed TZ here; the expected dates and hours hold for UTC
        // only.
        tzset();
    }
};

TEST_F(DateColumnTest, DateInTheLocaleOrderAndTimeInBothModes) {
    // 2009-03-04 00:05:00 and 12:30:00 UTC.
    const int64_t midnight = 1236125100, noon = 1236169800, evening = 1236207900;
    strcpy(DateFormat, "%02d/%02d/%02d");
    struct Case {
        int order;
        const wchar_t* date;
    } orders[] = {{0, L"03/04/09"}, {1, L"04/03/09"}, {2, L"09/03/04"}};
    for (const Case& c : orders) {
        DateOrder = c.order;
        EXPECT_EQ(std::wstring(FormatDateColumn(midnight, 0).Data()), c.date);
    }
    // Years the two digits cannot hold show their last two digits, never a sign.
    struct Far {
        // Counted from 1970, these fall in the years 1677, 10000 and 1, which show as 77, 00 and
        // 01.
        int64_t seconds;
        const wchar_t* date;
    } far[] = {{-9223329600, L"09/21/77"}, {253402387200, L"01/02/00"}, {-62130240000, L"03/04/01"}};
    DateOrder = 0;
    for (const Far& f : far)
        EXPECT_EQ(std::wstring(FormatDateColumn(f.seconds, 0).Data()), f.date) << f.seconds;
    // Both modes fill six cells. The 12-hour mode writes midnight and noon as 12 and ends in a or
    // p; the 24-hour mode pads the hour with blanks, so five past midnight is "  0:05".
    TimeMode = 12;
    EXPECT_EQ(std::wstring(FormatTimeColumn(midnight, 0).Data()), L"12:05a");
    EXPECT_EQ(std::wstring(FormatTimeColumn(noon, 0).Data()), L"12:30p");
    EXPECT_EQ(std::wstring(FormatTimeColumn(evening, 0).Data()), L"11:05p");
    TimeMode = 24;
    EXPECT_EQ(std::wstring(FormatTimeColumn(midnight, 0).Data()), L"  0:05");
    EXPECT_EQ(std::wstring(FormatTimeColumn(evening, 0).Data()), L" 23:05");
    TimeMode = 12;
    // An entry without a time shows blanks.
    EXPECT_EQ(std::wstring(FormatDateColumn(-1, -1).Data()), L"        ");
    EXPECT_EQ(std::wstring(FormatTimeColumn(-1, -1).Data()), L"      ");
}

// With the extension kept, 10 cells hold 5 letters, the cut mark and ".txt". The ten characters of
// ".extension" would leave no room for the name, so that name is cut at its end as if nothing were
// to be kept.
TEST(FitName, KeepsTheExtensionVisible) {
    struct Case {
        const wchar_t* name;
        int width;
        bool keep;
        const wchar_t* fitted;
    } cases[] = {
        {L"averylongname.txt", 10, true, L"avery\x10.txt"},
        {L"averylongname.txt", 10, false, L"averylong\x10"},
        {L"averylongname.extension", 10, true, L"averylong\x10"},
        {L"noextensionatall", 6, true, L"noext\x10"},
    };
    for (const Case& c : cases) {
        KeepExtVisible = c.keep;
        CellString cells(c.name, 0x1B);
        FitNameToColumn(cells, c.width);
        EXPECT_EQ(Text(cells), c.fitted);
    }
    KeepExtVisible = true;
}

class PanelLineTest : public PanelTest {};

TEST_F(PanelLineTest, FullLinesShowLabelsSizesAndTimes) {
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    dir.Dir("sub");
    dir.File("big", 100000000);
    dir.File("a_long_file_name.c", 5);
    dir.Link("link", "sub");
    dir.Link("dangling", "nowhere");
    Read(Left(), dir.Path());
    // Formats the entry of the given name without a name shift (null last argument). An unknown
    // name gives empty cells, on which substr(13, 9) throws instead of comparing.
    auto line = [&](const wchar_t* name) {
        for (int i = 0; i < Left().count; ++i)
            if (std::wstring(Left().entries[i]->name) == name) {
                CellString cells;
                FormatPanelLine(cells, Left(), i, 0, nullptr);
                return cells;
            }
        return CellString();
    };
    std::wstring up = Text(line(L".."));
    // The name takes cells 0 to 12, the bar is cell 13 and the size field covers cells 14 to 21,
    // hence the offsets used below.
    EXPECT_EQ(up.substr(0, 22), L"..           \x2502\x10UP-DIR\x11");
    EXPECT_EQ(Text(line(L"sub")).substr(13, 9), L"\x2502\x10SUBDIR\x11");
    EXPECT_EQ(Text(line(L"link")).substr(13, 9), L"\x2502\x10 LINK \x11");
    EXPECT_EQ(Text(line(L"big")).substr(13, 9), L"\x2502  97656K");
    EXPECT_EQ(Text(line(L"a_long_file_name.c")).substr(0, 13), L"a_long_fil\x10.c");
    CellString dangling = line(L"dangling");
    EXPECT_EQ(Text(dangling).substr(0, 13), L"dangling \xBB \x10@");
    EXPECT_EQ(dangling[9].colour & 0x0F, 12);  // a missing target: the arrow in light red
    EXPECT_EQ(Text(dangling)[12], L'@');
    for (const wchar_t* name : {L"..", L"sub", L"big", L"link"}) EXPECT_EQ(line(name).Length(), 38);
}

// A shifted name scrolls at most until its end meets the column's end; the shift is cut back to that.
TEST_F(PanelLineTest, ANameShiftStopsAtTheNameEnd) {
    TempDir dir;
    dir.File("a_long_file_name.c");
    dir.File("short");
    Read(Left(), dir.Path());
    struct Case {
        const wchar_t* name;
        int shift, shiftAfter;
        const wchar_t* text;
    } cases[] = {
        {L"a_long_file_name.c", 100, 5, L"g_file_name.c"},
        {L"a_long_file_name.c", 5, 5, L"g_file_name.c"},
        {L"a_long_file_name.c", 0, 0, L"a_long_fil\x10.c"},
        {L"short", 3, 0, L"short        "},
    };
    for (const Case& c : cases) {
        int index = -1;
        for (int i = 0; i < Left().count; ++i)
            if (std::wstring(Left().entries[i]->name) == c.name) index = i;
        ASSERT_GE(index, 0) << c.name;
        // FormatPanelLine writes the cut-back shift into its argument, so it gets a copy. The long
        // name has 18 characters and the column 13 cells, so 100 comes back as 5; "short" fits and
        // comes back as 0.
        int shift = c.shift;
        CellString cells;
        FormatPanelLine(cells, Left(), index, 0, &shift);
        EXPECT_EQ(shift, c.shiftAfter) << c.name << " by " << c.shift;
        EXPECT_EQ(Text(cells).substr(0, 13), c.text) << c.name << " by " << c.shift;
    }
}

}  // namespace

namespace {

TEST_F(PanelLineTest, TreeLinesDrawTheirAncestorsLines) {
    TPanel& tree = Left();
    tree.displayMode = kModeTree;
    struct Case {
        int depth;
        uint64_t mask;
        const wchar_t* prefix;
    } cases[] = {
        {0, 0, L"/"},
        {1, 0x2, L"\x251C\x2500"},
        {1, 0x0, L"\x2514\x2500"},
        {3, 0x2 | 0x8, L"\x2502   \x251C\x2500"},
        {3, 0x4, L"  \x2502 \x2514\x2500"},
        {63, uint64_t(1) << 63, nullptr},
    };
    PanelEntries lines;
    for (const Case& c : cases) {
        entry* e = lines.Add(c.depth == 0 ? L"/" : L"dir", 'A');
        // A tree line carries its depth in sizeSource and a bit mask in size. Bit n draws a
        // vertical line at level n, and the bit of the entry's own depth chooses between a branch
        // and a corner: depth 3 with bits 1 and 3 gives a line, a gap and a branch.
        e->sizeSource = static_cast<uint8_t>(c.depth);
        e->size = static_cast<int64_t>(c.mask);
    }
    // The panel borrows the array of the local list, so its own pointer and count must be back
    // before that list is destroyed. The checks in between are EXPECTs, which do not leave the
    // function early.
    entry** saved = tree.entries;
    const int savedCount = tree.count;
    tree.entries = lines.Data();
    tree.count = lines.Count();
    for (int i = 0; i < lines.Count(); ++i) {
        CellString cells;
        FormatPanelLine(cells, tree, i, 0, nullptr);
        EXPECT_LE(cells.Length(), 38);
        // The deepest case has no prefix to compare; it only has to stay within the 38 cells of
        // the line.
        if (cases[i].prefix != nullptr) {
            EXPECT_EQ(Text(cells).substr(0, wcslen(cases[i].prefix)), cases[i].prefix) << i;
        }
    }
    tree.entries = saved;
    tree.count = savedCount;
}

}  // namespace
