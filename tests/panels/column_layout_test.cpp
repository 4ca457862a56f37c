/*
 * Checks the column widths that ComputeColumnLayout derives from the global ScreenColumns, and two
 * results that depend on them: the cell where an entry is drawn and the separator line. A test
 * sets ScreenColumns, calls ComputeColumnLayout and then compares PanelColumns, or the output
 * built from it, with exact numbers. These globals outlive a test, so the fixture puts the
 * 80-column layout back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"

namespace {

// A negative minimum ends a mode's list, so modes with fewer than kMaxPanelColumns columns yield a
// shorter vector.
std::vector<int> Widths(int mode) {
    std::vector<int> widths;
    for (int c = 0; c < kMaxPanelColumns && PanelColumns[mode][c].minimum >= 0; ++c)
        widths.push_back(PanelColumns[mode][c].width);
    return widths;
}

// Counts one separator cell between neighbouring columns. Full mode at 80 columns gives 13 + 8 + 8
// + 6 = 35, plus 3 separators, so 38.
int Used(int mode) {
    std::vector<int> widths = Widths(mode);
    int used = static_cast<int>(widths.size()) - 1;
    for (int w : widths) used += w;
    return used;
}

class ColumnLayoutTest : public ::testing::Test {
protected:
    void TearDown() override {
        ScreenColumns = 80;
        ComputeColumnLayout();
    }
};

TEST_F(ColumnLayoutTest, EightyAndOneHundredThirtyTwoColumns) {
    struct Case {
        int columns;
        std::vector<int> brief, full, wide, briefWide, unix;
    } cases[] = {
        {80, {12, 12, 12}, {13, 8, 8, 6}, {8, 29}, {19, 18}, {12, 7, 9, 3, 3}},
        {132, {21, 21, 20}, {37, 10, 8, 6}, {10, 53}, {32, 31}, {24, 10, 9, 9, 8}},
    };
    for (const Case& c : cases) {
        ScreenColumns = c.columns;
        ComputeColumnLayout();
        EXPECT_EQ(Widths(kModeBrief), c.brief) << c.columns;
        EXPECT_EQ(Widths(kModeFull), c.full) << c.columns;
        EXPECT_EQ(Widths(kModeWide), c.wide) << c.columns;
        EXPECT_EQ(Widths(kModeBriefWide), c.briefWide) << c.columns;
        EXPECT_EQ(Widths(kModeUnix), c.unix) << c.columns;
        // A panel takes half the screen and loses two cells to its frame: 38 cells remain at 80
        // columns and 64 at 132.
        for (int mode = 0; mode < kLayoutModes; ++mode) EXPECT_EQ(Used(mode), c.columns / 2 - 2);
    }
}

TEST_F(ColumnLayoutTest, VeryWideScreensStopAtTheMaxima) {
    ScreenColumns = 1200;
    ComputeColumnLayout();
    // These add up to 280 plus 3 separators, far below 598, so the spare cells stay unused.
    EXPECT_EQ(Widths(kModeFull), (std::vector<int>{256, 10, 8, 6}));
    EXPECT_EQ(Widths(kModeWide), (std::vector<int>{10, 256}));
    EXPECT_EQ(Widths(kModeBriefWide), (std::vector<int>{256, 256}));
    EXPECT_EQ(Widths(kModeUnix), (std::vector<int>{256, 10, 9, 10, 10}));
    // Brief cannot reach its maxima within 598 cells: it fills the width exactly.
    EXPECT_EQ(Used(kModeBrief), 598);
    for (int w : Widths(kModeBrief)) EXPECT_LE(w, 256);
}

TEST_F(ColumnLayoutTest, EntryCellsFollowTheColumns) {
    ScreenColumns = 80;
    // Entries run down a column before moving right. With 19 rows, Brief entry 40 is 2 * 19 + 2:
    // column 2, row 2, and x is 2 * (12 + 1) = 26.
    PanelHeight = 19;
    ComputeColumnLayout();
    struct Case {
        int mode, n, x, y, width;
    } cases[] = {
        {kModeBrief, 0, 0, 0, 12},   {kModeBrief, 18, 0, 18, 12},     {kModeBrief, 19, 13, 0, 12},
        {kModeBrief, 40, 26, 2, 12}, {kModeBriefWide, 20, 20, 1, 18}, {kModeFull, 7, 0, 7, 13},
        {kModeWide, 3, 0, 3, 29},    {kModeTree, 5, 0, 5, 38},        {kModeTreeDialog, 2, 0, 2, 70},
    };
    for (const Case& c : cases) {
        int x, y, width;
        EntryCellPosition(x, y, width, c.mode, c.n);
        EXPECT_EQ(x, c.x) << c.mode << "/" << c.n;
        EXPECT_EQ(y, c.y) << c.mode << "/" << c.n;
        EXPECT_EQ(width, c.width) << c.mode << "/" << c.n;
    }
}

TEST_F(ColumnLayoutTest, SeparatorLines) {
    ScreenColumns = 80;
    ComputeColumnLayout();
    Westring line;
    DrawColumnSeparators(kModeFull, line, L'-', L'|', L'[', L']');
    EXPECT_EQ(std::wstring(line.Data()), L"[-------------|--------|--------|------]");
    // Zero for both end characters drops the frame cells, so the length is 38 instead of 40.
    DrawColumnSeparators(kModeFull, line, L' ', L'|', 0, 0);
    EXPECT_EQ(line.Length(), 38);
    EXPECT_EQ(std::wstring(line.Data()), L"             |        |        |      ");
    // A tee over an upward tee becomes a cross.
    DrawColumnSeparators(kModeBriefWide, line, 0x2500, 0x2534, 0x255F, 0x2562);
    // A fill of 0 draws over what the line already holds. The frame is cell 0, so Full's first
    // separator is at 1 + 13 = 14 and the one left from BriefWide at 1 + 19 = 20.
    DrawColumnSeparators(kModeFull, line, 0, 0x252C, 0x255F, 0x2562);
    EXPECT_EQ(line[14], static_cast<wchar_t>(0x252C));
    EXPECT_EQ(line[20], static_cast<wchar_t>(0x2534));
    DrawColumnSeparators(kModeFull, line, 0x2500, 0x2534, 0x255F, 0x2562);
    DrawColumnSeparators(kModeFull, line, 0, 0x252C, 0x255F, 0x2562);
    EXPECT_EQ(line[14], static_cast<wchar_t>(0x253C));
    EXPECT_EQ(line[0], static_cast<wchar_t>(0x255F));
    EXPECT_EQ(line[39], static_cast<wchar_t>(0x2562));
}

}  // namespace
