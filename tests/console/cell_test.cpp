/*
 * Exercises coloured character cells in two forms: zero-terminated plain arrays filled by free
 * functions, and a string class that holds its first cells inline and moves to the heap when it
 * outgrows them. The array tests compare whole cells, so a wrong terminator colour fails too. The
 * string tests often read back through a helper that drops the colours.
 */
#include "console/cell.h"

#include <gtest/gtest.h>

#include "console/cell_string.h"
#include "foundation/westring.h"

namespace {

std::u32string Chars(const CellString& s) {
    std::u32string out;
    for (int i = 0; i < s.Length(); i++) out.push_back(s[i].character);
    return out;
}

}  // namespace

TEST(CellArrays, BuildersWriteTheTerminatorInTheirColour) {
    Cell cells[16];
    CellsFromChars(cells, "A\xE9", 0x1F);
    EXPECT_EQ(cells[0], MakeCell('A', 0x1F));
    EXPECT_EQ(cells[1], MakeCell(0xE9, 0x1F));  // the byte as an unsigned code
    EXPECT_EQ(cells[2], MakeCell(0, 0x1F));
    // Appending starts on the old terminator: index 2 turns from a zero into the first new
    // character, and the new zero lands at 2 + 2 = 4.
    CellsCatWide(cells, L"\u263Ab", 0x20);
    EXPECT_EQ(CellsLength(cells), 4);
    EXPECT_EQ(cells[2], MakeCell(0x263A, 0x20));
    EXPECT_EQ(cells[4], MakeCell(0, 0x20));
    CellsCatChars(cells, "z", 0x07);
    EXPECT_EQ(CellsLength(cells), 5);

    Cell copy[16];
    CellsFromWide(copy, L"xy", 0x30);
    // Appended cells keep their own colours, so index 2 is in 0x1F, not the 0x30 of the text
    // before it.
    CellsCat(copy, cells);
    EXPECT_EQ(CellsLength(copy), 7);
    EXPECT_EQ(copy[2], MakeCell('A', 0x1F));
    CellsCopy(copy, cells);
    EXPECT_EQ(CellsLength(copy), 5);
    EXPECT_FALSE(CellDiffers(copy[0], cells[0]));
    EXPECT_TRUE(CellDiffers(MakeCell('a', 1), MakeCell('a', 2)));
    EXPECT_TRUE(CellDiffers(MakeCell('a', 1), MakeCell('b', 1)));
}

TEST(CellArrays, CountedBuildersAddNoTerminatorWhenTheCountIsReached) {
    Cell cells[8];
    for (Cell& c : cells) c = MakeCell('#', 0x99);
    CellsFromCharsN(cells, "abc", 0x07, 3);
    EXPECT_EQ(cells[2].character, 'c');
    EXPECT_EQ(cells[3], MakeCell('#', 0x99));  // untouched
    CellsFromCharsN(cells, "ab", 0x07, 5);
    EXPECT_EQ(cells[2], MakeCell(0, 0x07));
    EXPECT_EQ(cells[3], MakeCell('#', 0x99));  // stops after the terminator
    // Two cells use up the count, so the zero at index 2 is still the one from the call before.
    CellsFromWideN(cells, L"wxyz", 0x10, 2);
    EXPECT_EQ(cells[1], MakeCell('x', 0x10));
    EXPECT_EQ(cells[2], MakeCell(0, 0x07));
}

TEST(CellStringTest, GrowsFromInlineToHeapKeepingTheCells) {
    CellString s;
    EXPECT_TRUE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 20);
    s.SetDefaultColour(0x17);
    for (int i = 0; i < 20; i++) s.AppendChar('a' + i);
    EXPECT_TRUE(s.IsInline());
    s.AppendChar('!');
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 31);  // 21 + 21 / 2
    EXPECT_EQ(s.Length(), 21);
    for (int i = 0; i < 20; i++) EXPECT_EQ(s[i], MakeCell('a' + i, 0x17));
    EXPECT_EQ(s[20].character, '!');

    CellString copy(s);  // deep
    s[0].character = 'Z';
    EXPECT_EQ(copy[0].character, 'a');
    CellString assigned;
    assigned.SetDefaultColour(0x4E);
    assigned.Assign(s);
    EXPECT_EQ(assigned.DefaultColour(), 0x4E);  // Assign keeps the target's default colour
    EXPECT_EQ(assigned.Length(), 21);
    assigned = assigned;  // self-assignment keeps the cells
    EXPECT_EQ(assigned.Length(), 21);
}

TEST(CellStringTest, ReserveDropsContentsAndAppendingGrowsByHalf) {
    CellString s(100);
    EXPECT_EQ(s.Capacity(), 100);
    EXPECT_EQ(s.Length(), 0);
    s.SetLength(150);
    EXPECT_EQ(s.Capacity(), 225);
    CellString t(L"hello", 0x1F);
    EXPECT_EQ(t.Length(), 5);
    EXPECT_EQ(t[4], MakeCell('o', 0x1F));
    // The constructor decodes C3 A9 into one cell, while CellsFromChars gives each byte its own.
    CellString u("h\xC3\xA9", 0x20);  // UTF-8
    EXPECT_EQ(Chars(u), U"h\u00E9");
    u.AssignChars("xyz");
    EXPECT_EQ(u[2], MakeCell('z', 0x20));
}

TEST(CellStringTest, AppendingOperations) {
    CellString s(L"ab", 0x07);
    // A count of -1 takes the whole text, 0 nothing, and 2 the first two characters.
    s.AppendText(L"cdef", 0x1E, -1);
    s.AppendText(L"gh", 0x1E, 0);
    s.AppendText(L"ijk", 0x1E, 2);
    EXPECT_EQ(Chars(s), U"abcdefij");
    EXPECT_EQ(s[2].colour, 0x1E);
    Cell cells[4];
    CellsFromChars(cells, "XY", 0x30);
    s.AppendCells(cells, -1);
    s.AppendCells(cells, 1);
    s.AppendCell(MakeCell('!', 1)).AppendChar('?');
    EXPECT_EQ(Chars(s), U"abcdefijXYX!?");
    EXPECT_EQ(s[s.Length() - 1].colour, 0x07);
    s.AppendWestring(Westring(L"\u00FC"));
    s.AppendString(CellString(L"--", 0x07));
    EXPECT_EQ(Chars(s), U"abcdefijXYX!?\u00FC--");
    // The source is the string's own buffer, so growing must not free the old cells before they
    // are copied. The 16 cells become 32.
    s.AppendCells(s.Cells(), s.Length());  // appending itself
    EXPECT_EQ(s.Length(), 32);
    EXPECT_EQ(Chars(s.Mid(16, -1)), U"abcdefijXYX!?\u00FC--");
}

TEST(CellStringTest, SubstringsClampTheirArguments) {
    CellString s(L"a.b.c", 0x17);
    EXPECT_EQ(s.FindLast('.'), 3);
    EXPECT_EQ(s.FindLast('x'), -1);
    EXPECT_EQ(CellString().FindLast('.'), -1);

    struct Case {
        // A negative start moves to 0 without shortening the count, so -4 with 2 still gives two
        // cells. A start past the end gives nothing, and a count of -1 or one too large stops at
        // the end.
        int start, count;
        const char32_t* expected;
    } mids[] = {{-4, 2, U"a."}, {9, 2, U""}, {2, -1, U"b.c"}, {3, 10, U".c"}, {0, 0, U""}};
    for (const Case& c : mids)
        EXPECT_EQ(Chars(s.Mid(c.start, c.count)), c.expected) << c.start << "," << c.count;
    EXPECT_EQ(Chars(s.Left(-3)), U"");
    EXPECT_EQ(Chars(s.Left(99)), U"a.b.c");
    EXPECT_EQ(Chars(s.Left(2)), U"a.");

    // Five cells get three blanks in the default colour; a width below the length cuts instead.
    // The source keeps its length.
    CellString fit = s.Fit(8);
    EXPECT_EQ(Chars(fit), U"a.b.c   ");
    EXPECT_EQ(fit[7], MakeCell(' ', 0x17));
    EXPECT_EQ(Chars(s.Fit(3)), U"a.b");
    EXPECT_EQ(Chars(s.Concat(CellString(L"!", 0x07))), U"a.b.c!");
    EXPECT_EQ(s.Length(), 5);
}
