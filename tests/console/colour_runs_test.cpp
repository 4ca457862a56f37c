/*
 * Checks how a row of cells becomes UTF-8 text plus colour runs measured in bytes, and how a
 * headless console dumps and copies the same kinds of cell. The run tests build rows from tables
 * and compare runs, text and the byte at which each cell starts. The later tests write cells to a
 * small console and read them back as a screen dump or a selection.
 */
#include "console/colour_runs.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "console/screen_dump.h"
#include "console/wide_cells.h"

namespace {

// The last colour repeats for the rest of the text, so {0x1F} colours all of "abcd". At least one
// colour is required, as size() - 1 would wrap on an empty list.
std::vector<Cell> Row(const char32_t* text, std::vector<ColourAttr> colours) {
    std::vector<Cell> cells;
    for (size_t i = 0; text[i]; i++)
        cells.push_back(MakeCell(text[i], colours[i < colours.size() ? i : colours.size() - 1]));
    return cells;
}

// The selection counts cells and excludes its end, so 1 to 3 covers b and c, and 0 to 0 selects
// nothing. The expected runs count bytes, also with the end excluded.
struct RunCase {
    const char* name;
    const char32_t* text;
    std::vector<ColourAttr> colours;
    int selectedFrom, selectedTo;
    std::vector<ColourRun> expected;
};

TEST(ColourRuns, StartARunOnlyWhereTheColourChanges) {
    // A blank shows no foreground, so 0x17 can continue a 0x1F run, while 0x70 has another
    // background and must start a new one. In the multi-byte case the first two characters take 2
    // + 3 bytes, which puts x at byte 5.
    RunCase cases[] = {
        {"letter and blanks sharing the background", U"A   ", {0x1F, 0x17}, 0, 0, {{0, 4, 0x1F}}},
        {"a blank of another background", U"A  ", {0x1F, 0x17, 0x70}, 0, 0, {{0, 2, 0x1F}, {2, 3, 0x70}}},
        {"a letter of another foreground", U"AB", {0x1F, 0x1E}, 0, 0, {{0, 1, 0x1F}, {1, 2, 0x1E}}},
        {"multi-byte characters count bytes",
         U"\u00E9\u2500x",
         {0x07, 0x07, 0x70},
         0,
         0,
         {{0, 5, 0x07}, {5, 6, 0x70}}},
        {"the selection swaps the nibbles",
         U"abcd",
         {0x1F},
         1,
         3,
         {{0, 1, 0x1F}, {1, 3, 0xF1}, {3, 4, 0x1F}}},
    };
    for (const RunCase& c : cases) {
        std::vector<Cell> cells = Row(c.text, c.colours);
        RowRuns runs =
            BuildColourRuns(cells.data(), static_cast<int>(cells.size()), c.selectedFrom, c.selectedTo);
        // A wrong count ends the test here, because the loop below indexes the actual runs by the
        // expected count.
        ASSERT_EQ(runs.runs.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(runs.runs[i].startByte, c.expected[i].startByte) << c.name << " run " << i;
            EXPECT_EQ(runs.runs[i].endByte, c.expected[i].endByte) << c.name << " run " << i;
            EXPECT_EQ(runs.runs[i].colour, c.expected[i].colour) << c.name << " run " << i;
        }
        // One start for each cell plus a closing entry, the length of the text, which marks where
        // the last cell ends.
        EXPECT_EQ(runs.cellStartByte.size(), cells.size() + 1) << c.name;
        EXPECT_EQ(runs.cellStartByte.back(), static_cast<int>(runs.text.size())) << c.name;
    }
}

TEST(ColourRuns, DrawsUndrawableValuesAsReplacementCharacters) {
    std::vector<Cell> cells = {MakeCell(0xFFFFFFE9u, 7), MakeCell(0xD800, 7), MakeCell(0x110000, 7),
                               MakeCell(10, 7),          MakeCell(0, 7),      MakeCell(0x85, 7)};
    // The first three values are no valid code points and take three bytes each. The zero becomes
    // a one-byte space, hence the single step from 12 to 13 between the three-byte glyphs.
    RowRuns runs = BuildColourRuns(cells.data(), static_cast<int>(cells.size()));
    EXPECT_EQ(runs.text, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x97\x99 \xE2\x8C\x82");
    EXPECT_EQ(runs.cellStartByte, (std::vector<int>{0, 3, 6, 9, 12, 13, 16}));
}

TEST(ColourRuns, FormatAndSeparatorControlsAreDrawnVisibly) {
    struct Case {
        char32_t character;
        char32_t drawn;
    } cases[] = {
        {0x202E, 0xFFFD},
        {0x202A, 0xFFFD},
        {0x202D, 0xFFFD},
        {0x200B, 0xFFFD},
        {0x200E, 0xFFFD},
        {0x200F, 0xFFFD},
        {0x2066, 0xFFFD},
        {0x2069, 0xFFFD},
        {0x061C, 0xFFFD},
        {0xFEFF, 0xFFFD},
        {0x2028, 0xFFFD},
        {0x2029, 0xFFFD},
        {0x00AD, 0xFFFD},
        {0x2060, 0xFFFD},
        {0xE0001, 0xFFFD},
        // Characters that only look unusual stay themselves.
        {'a', 'a'},
        {0x05D0, 0x05D0},
        {0x0301, 0x0301},
        {0x00A0, 0x00A0},
        {0x3000, 0x3000},
        {0x4E2D, 0x4E2D},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(DrawableCharacter(c.character)), static_cast<uint32_t>(c.drawn))
            << std::hex << static_cast<uint32_t>(c.character);
    // "txt" RLO "exe" never reaches the shaper as a control: it cannot show as "exe.txt".
    std::vector<Cell> cells;
    for (char32_t c : std::u32string(U"x\u202Etxt.exe")) cells.push_back(MakeCell(c, 7));
    EXPECT_EQ(BuildColourRuns(cells.data(), static_cast<int>(cells.size())).text, "x\xEF\xBF\xBDtxt.exe");
}

// What the terminal leaves for wide and combined characters is drawn, dumped and copied as the
// characters themselves: a wide one's second cell has its first cell's start (no text of its own),
// a second cell left alone is a blank, and a combined cell gives its whole sequence.
TEST(ColourRuns, WideAndCombinedCells) {
    const uint32_t accented = CombineCharacter(U'e', 0x301);
    EXPECT_EQ(CombineCharacter(U'e', 0x301), accented);  // one table entry per sequence
    EXPECT_EQ(CombinedSequence(accented), U"e\u0301");
    // The second tail follows a combined cell, not a wide character, so it is the one that must
    // turn into a blank.
    std::vector<Cell> cells = {MakeCell(U'\u65E5', 0x07), MakeCell(kWideCharTail, 0x07),
                               MakeCell(accented, 0x07), MakeCell(kWideCharTail, 0x1F), MakeCell(U'x', 0x07)};
    RowRuns row = BuildColourRuns(cells.data(), static_cast<int>(cells.size()));
    EXPECT_EQ(row.text, "\u65E5e\u0301 x");
    // The wide character fills bytes 0 to 3 and its tail repeats start 0. The letter and its
    // accent take 1 + 2 bytes, so the blank starts at 6, x at 7, and the text ends at 8.
    EXPECT_EQ(row.cellStartByte, (std::vector<int>{0, 0, 3, 6, 7, 8}));

    // Six columns for five cells: the untouched last one adds the trailing space in the dump,
    // which the copied text below does not have.
    ScopedHeadlessConsole console(6, 1);
    console->WriteCells(0, 0, cells.data(), static_cast<int>(cells.size()));
    const std::string dump = FormatScreenDump(*console.get());
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "\u65E5e\u0301 x ");
    console->SetSelectableArea(0, 0, 6, 1);
    console->HandleButton(ConsoleCore::TEvent::ButtonPress, 1, 0, 0, 0);
    console->HandleMotion(0x100, 5, 0);
    EXPECT_EQ(console->SelectionText(), "\u65E5e\u0301 x\n");
}

TEST(ScreenDump, TextRowsThenColourRows) {
    ScopedHeadlessConsole console(4, 2);
    console->WriteText(0, 0, L"\u00E9 x", 0x1F);
    // Only the last cell of the second row changes, so its colours end in 70. In the first row the
    // three written cells show 1F and the fourth keeps 07.
    console->SetAttributes(3, 1, 1, 0x70);
    EXPECT_EQ(FormatScreenDump(*console.get()), "\xC3\xA9 x \n    \n\n1F1F1F07\n07070770\n");
}

}  // namespace
