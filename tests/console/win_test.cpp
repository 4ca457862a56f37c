/*
 * Checks a text window on a headless 80 by 25 screen by comparing cells before, during and after
 * the window's life. The fixture paints a pattern over the screen, a test builds a window on top
 * of it, and then reads back single cells, stretches of a row or the whole screen. Many tests rest
 * on one contract: a visible window saves what it covers and its destructor puts it back, so
 * snapshots must be taken on the right side of construction and destruction. Client coordinates
 * count from inside the frame, or from the window's corner when there is none, while the fixture's
 * helpers take screen coordinates.
 */
#include "console/win.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/cell_string.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"

namespace {

// A headless 80 x 25 screen covered with a pattern of distinct characters and colours, so that
// every restored cell can be told from a blank or a neighbour.
class WinTest : public testing::Test {
protected:
    // Shadows is not part of the fixture and the placement test changes it, so it is switched on
    // again before each test.
    void SetUp() override {
        Shadows = true;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                Cell cell = MakeCell(PatternChar(x, y), PatternColour(x, y));
                // The zero cell ends the string: WriteCells gets no length, so without it the call
                // would have no end to go by.
                Cell text[2] = {cell, MakeCell(0, 0)};
                console->WriteCells(x, y, text);
            }
    }

    // Neighbours in a row differ by 7 letters and neighbours in a column by 3, so a shift by one
    // cell shows. At (10, 5), (70 + 15) % 26 = 7 gives 'H'.
    static uint32_t PatternChar(int x, int y) { return 'A' + (x * 7 + y * 3) % 26; }
    // The largest value is 79 + 5 * 24 = 199, so the remainder changes nothing at this screen
    // size. Cells that share a colour, such as (5, 0) and (0, 1), differ in their letter; both
    // agree only 65 columns and 13 rows apart, as at (65, 0) and (0, 13).
    static ColourAttr PatternColour(int x, int y) { return static_cast<ColourAttr>((x + 5 * y) % 256); }

    Cell At(int x, int y) const { return *console->CellAt(x, y); }
    std::vector<Cell> Screen() const {
        // The array from ReadRect belongs to the caller and is freed here once copied. Cells come
        // row by row, so cell (x, y) of a snapshot is at y * columns + x, the index the tests use.
        std::unique_ptr<Cell[]> cells(console->ReadRect(0, 0, columns, rows));
        return std::vector<Cell>(cells.get(), cells.get() + columns * rows);
    }
    // Takes the row before the column, the other way round from At.
    std::wstring RowText(int y, int x, int n) const {
        std::wstring text;
        for (int i = 0; i < n; ++i) text += static_cast<wchar_t>(At(x + i, y).character);
        return text;
    }
    // Counts every differing cell but names only the first five, so a wholly wrong screen does not
    // flood the log. Index 410 is reported as cell 10,5. A size mismatch leaves this helper only,
    // and the calling test goes on.
    static void ExpectSameScreen(const std::vector<Cell>& want, const std::vector<Cell>& got) {
        ASSERT_EQ(want.size(), got.size());
        int differing = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i] != got[i] && differing++ < 5)
                ADD_FAILURE() << "cell " << i % columns << "," << i / columns << " differs";
        EXPECT_EQ(differing, 0);
    }

    static const int columns = 80, rows = 25;
    // As a member it exists before SetUp paints and outlives the windows local to a test body,
    // whose destructors still write to the screen.
    ScopedHeadlessConsole console{columns, rows};
};

// One row of the placement table: constructor arguments, the Shadows setting, and what the window
// must then report.
struct PlacementCase {
    const char* name;
    // With left -1 and top -2 or -3, as the table uses them, right and bottom are a width and a
    // height; otherwise they are the last column and row. A frameColour of -1 means no frame.
    int left, top, right, bottom, colour, frameColour;
    bool noShadow, shadowsSetting;
    // Edges are inclusive, so columns 10 to 77 make 68. A frame takes one cell on each side, which
    // leaves a client width of 66 starting at column 11.
    int wantLeft, wantTop, wantRight, wantBottom, wantClientX, wantClientY, wantClientWidth, wantClientHeight;
    bool wantShadow;
};

// Centring 40 x 10 gives left (80 - 40) / 2 = 20 and top (25 - 10) / 2 = 7, hence right 59 and
// bottom 16; a third of the way down is 15 / 3 = 5. The shadow needs two free columns and one free
// row: 77 + 2 = 79 and 23 + 1 = 24 are the last that fit.
const PlacementCase kPlacements[] = {
    {"centred", -1, -2, 40, 10, 0x1F, 0x1F, false, true, 20, 7, 59, 16, 21, 8, 38, 8, true},
    {"third of the way down", -1, -3, 40, 10, 0x1F, 0x1F, false, true, 20, 5, 59, 14, 21, 6, 38, 8, true},
    {"odd free space rounds down", -1, -2, 41, 12, 0x1F, 0x1F, false, true, 19, 6, 59, 17, 20, 7, 39, 10,
     true},
    {"right edge at 77 keeps the shadow", 10, 5, 77, 10, 0x1F, 0x1F, false, true, 10, 5, 77, 10, 11, 6, 66, 4,
     true},
    {"right edge at 78 loses the shadow", 10, 5, 78, 10, 0x1F, 0x1F, false, true, 10, 5, 78, 10, 11, 6, 67, 4,
     false},
    {"bottom at 23 keeps the shadow", 10, 20, 30, 23, 0x1F, 0x1F, false, true, 10, 20, 30, 23, 11, 21, 19, 2,
     true},
    {"bottom on the last row loses it", 10, 20, 30, 24, 0x1F, 0x1F, false, true, 10, 20, 30, 24, 11, 21, 19,
     3, false},
    {"no frame: no shadow, whole client", 10, 5, 30, 10, 0x1F, -1, false, true, 10, 5, 30, 10, 10, 5, 21, 6,
     false},
    {"noShadow asked", 10, 5, 30, 10, 0x1F, 0x1F, true, true, 10, 5, 30, 10, 11, 6, 19, 4, false},
    {"Shadows setting off", 10, 5, 30, 10, 0x1F, 0x1F, false, false, 10, 5, 30, 10, 11, 6, 19, 4, false},
    // (80 - 100) / 2 and (25 - 30) / 2 round toward zero.
    {"wider than the screen", -1, -2, 100, 30, 0x1F, 0x1F, false, true, -10, -2, 89, 27, -9, -1, 98, 28,
     false},
};

TEST_F(WinTest, PlacementCentringAndShadowRules) {
    for (const PlacementCase& c : kPlacements) {
        SCOPED_TRACE(c.name);
        Shadows = c.shadowsSetting;
        std::vector<Cell> before = Screen();
        {
            // The inner block ends the window's life before the second snapshot, because the
            // destructor is what restores the screen.
            Win win(c.left, c.top, c.right, c.bottom, c.colour, c.frameColour, c.noShadow);
            EXPECT_EQ(win.LeftEdge(), c.wantLeft);
            EXPECT_EQ(win.TopEdge(), c.wantTop);
            EXPECT_EQ(win.RightEdge(), c.wantRight);
            EXPECT_EQ(win.BottomEdge(), c.wantBottom);
            EXPECT_EQ(win.ClientX(), c.wantClientX);
            EXPECT_EQ(win.ClientY(), c.wantClientY);
            EXPECT_EQ(win.ClientWidth(), c.wantClientWidth);
            EXPECT_EQ(win.ClientHeight(), c.wantClientHeight);
            EXPECT_EQ(win.HasShadow(), c.wantShadow);
            EXPECT_EQ(win.IsFramed(), c.frameColour >= 0);
            EXPECT_EQ(win.CursorX(), 0);
            EXPECT_EQ(win.CursorY(), 0);
        }
        // Whatever the placement, partly off the screen included, the screen comes back whole.
        ExpectSameScreen(before, Screen());
    }
}

TEST_F(WinTest, DrawsFrameBlankClientAndShadow) {
    std::vector<Cell> before = Screen();
    // Ten columns by five rows, so the client is 8 x 3. Frame and client get different colours to
    // show which one each part was drawn in.
    Win win(10, 5, 19, 9, 0x1F, 0x4E, false);
    ASSERT_TRUE(win.HasShadow());

    EXPECT_EQ(RowText(5, 10, 10), L"\x2554\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2557");
    EXPECT_EQ(RowText(7, 10, 10), L"\x2551        \x2551");
    EXPECT_EQ(RowText(9, 10, 10), L"\x255A\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x255D");
    EXPECT_EQ(At(10, 5).colour, 0x4E);
    EXPECT_EQ(At(19, 8).colour, 0x4E);
    EXPECT_EQ(At(12, 7).colour, 0x1F);

    // The shadow: two columns right from the row below the top, and the row below from the third
    // column to two past the right edge. Characters stay; colours darken.
    auto shadowed = [&](int x, int y) {
        Cell old = before[y * columns + x];
        // The background goes to black, a bright foreground loses its brightness and a dark one
        // becomes 8. Cell (12, 10) has colour 62 = 0x3E, so 14 becomes 6; cell (20, 6) has 50 =
        // 0x32, so 2 becomes 8.
        int fg = old.colour & 0x0F;
        return MakeCell(old.character, static_cast<ColourAttr>(fg >= 8 ? fg - 8 : 8));
    };
    // The loop reaches past the window and its shadow on every side, so a shadow drawn too wide or
    // on the wrong side is caught. The corners at (20, 5) and (10, 10) must keep their old
    // colours.
    for (int y = 4; y <= 11; ++y)
        for (int x = 8; x <= 23; ++x) {
            bool inWindow = x >= 10 && x <= 19 && y >= 5 && y <= 9;
            bool inShadow = (x >= 20 && x <= 21 && y >= 6 && y <= 9) || (y == 10 && x >= 12 && x <= 21);
            if (inWindow) continue;
            Cell want = inShadow ? shadowed(x, y) : before[y * columns + x];
            EXPECT_EQ(At(x, y), want) << x << "," << y;
        }
}

TEST_F(WinTest, ShadowColourRule) {
    Cell cells[] = {MakeCell('a', 0x1F), MakeCell('b', 0x17), MakeCell('c', 0x70),
                    MakeCell('d', 0x7E), MakeCell('e', 0x08), MakeCell('f', 0xF9)};
    // Foregrounds 7 and 8 sit on the two sides of the rule: 0x17 turns into 8, while 0x08 drops to
    // 0.
    const ColourAttr want[] = {0x07, 0x08, 0x08, 0x06, 0x00, 0x01};
    Win::ShadowColours(cells, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(cells[i].colour, want[i]) << i;
        EXPECT_EQ(cells[i].character, static_cast<uint32_t>('a' + i));
    }
}

TEST_F(WinTest, NegativeColourLeavesTheScreenAndClearsInColourZero) {
    std::vector<Cell> before = Screen();
    Win win(10, 5, 30, 10, -1, -1, false);
    // The negative colour only suppresses drawing at construction; later output such as Clear uses
    // colour 0.
    EXPECT_EQ(win.Colour(), 0);
    ExpectSameScreen(before, Screen());
    win.Clear();
    EXPECT_EQ(At(10, 5), MakeCell(' ', 0));
    EXPECT_EQ(At(30, 10), MakeCell(' ', 0));
    EXPECT_EQ(At(31, 10), before[10 * columns + 31]);
}

TEST_F(WinTest, StackedWindowsRestoreInReverseOrder) {
    std::vector<Cell> before = Screen();
    auto first = std::make_unique<Win>(5, 3, 40, 15, 0x1F, 0x1F, false);
    first->Write(2, 2, L"first window");
    std::vector<Cell> withFirst = Screen();
    // Centred at columns 25 to 54 and rows 8 to 15, it overlaps the first window, so it saves some
    // of that window's cells. It must therefore go first: destroyed later, it would put cells of a
    // vanished window back.
    auto second = std::make_unique<Win>(-1, -2, 30, 8, 0x70, 0x70, false);
    second->Write(0, 0, L"second");
    second.reset();
    ExpectSameScreen(withFirst, Screen());
    first.reset();
    ExpectSameScreen(before, Screen());
}

TEST_F(WinTest, HidingSwapsThePictureWithTheScreen) {
    std::vector<Cell> before = Screen();
    auto win = std::make_unique<Win>(10, 5, 30, 10, 0x1F, 0x1F, false);
    win->Write(1, 1, L"picture");
    std::vector<Cell> shown = Screen();

    win->SetHidden(true);
    EXPECT_TRUE(win->IsHidden());
    ExpectSameScreen(before, Screen());
    // Hiding exchanges the saved cells with the screen, so a second exchange would bring the
    // window back.
    win->SetHidden(true);  // hides once only
    ExpectSameScreen(before, Screen());

    // The screen under a hidden window may change; showing it again saves the new cells.
    console->WriteText(12, 7, L"changed below", 0x2A);
    std::vector<Cell> changed = Screen();
    win->SetHidden(false);
    EXPECT_FALSE(win->IsHidden());
    ExpectSameScreen(shown, Screen());
    win->SetHidden(false);
    ExpectSameScreen(shown, Screen());

    // What returns is the text written while the window was hidden, not the screen from before it
    // was created.
    win.reset();
    ExpectSameScreen(changed, Screen());
}

TEST_F(WinTest, DestroyingAHiddenWindowRestoresNothing) {
    auto win = std::make_unique<Win>(10, 5, 30, 10, 0x1F, 0x1F, false);
    win->SetHidden(true);
    console->WriteText(0, 6, L"drawn while hidden", 0x4F);
    // The text covers columns 0 to 17 of row 6 and so crosses the window's place from column 10
    // on. A hidden window has already given its cells back; restoring again would wipe part of
    // this text.
    std::vector<Cell> now = Screen();
    win.reset();
    ExpectSameScreen(now, Screen());
}

// Windows that reach past each edge of the screen, written all over their client areas: what
// falls off the screen is dropped (the test build's address checks would see an overrun), and
// the screen comes back whole.
TEST_F(WinTest, ClipsAtEveryEdge) {
    struct Rect {
        const char* name;
        int left, top, right, bottom;
    };
    const Rect rects[] = {
        {"past the left edge", -1, 5, 100, 12},  // centred wider than the screen: left is -10
        {"past the top edge", 10, -2, 30, 31},   // centred taller than the screen: top is -3
        {"past the right edge", 70, 5, 95, 12}, {"past the bottom edge", 10, 20, 30, 40},
        {"past every edge", -1, -2, 120, 40},   {"entirely off the screen", 200, 100, 210, 110},
    };
    for (const Rect& r : rects) {
        SCOPED_TRACE(r.name);
        std::vector<Cell> before = Screen();
        {
            Win win(r.left, r.top, r.right, r.bottom, 0x1F, 0x1F, false);
            // The client size counts cells off the screen too: the 120 x 40 window starts at (-20,
            // -7) and has a client of 118 x 38, so the loops below do write outside the screen.
            const int width = win.ClientWidth(), height = win.ClientHeight();
            std::wstring row(width, L'w');
            std::string row8(width, '8');
            for (int y = 0; y < height; ++y) {
                win.Write(0, y, row.c_str());
                win.WriteText8(0, y, row8.c_str(), 0x1E);
                win.WriteCentred(y, L"centred");
            }
            win.WriteHotKeys8(0, 0, row8.c_str(), "8");
            CellString cells(row.c_str(), 0x2C);
            win.WriteCells(0, height - 1, cells);
            win.SetCursor(width / 2, height - 1);
            win.ClearToEndOfRow();
            win.ClearRows(1, 1);
            win.Scroll(0, 0, width, height, 2);
            win.Scroll(0, 0, width, height, -3);
            win.WriteWrapped(0, 0, L"wrapped words that fill a row or two of the window");
            // Hiding and showing sends the partly visible picture through both directions of the
            // exchange.
            win.SetHidden(true);
            win.SetHidden(false);
            win.DrawShadow();
            win.DrawFrame(0x4E);
        }
        ExpectSameScreen(before, Screen());
    }
}

// Writers given positions off the screen write only what lands on it.
TEST_F(WinTest, WritersClipAtTheScreenEdges) {
    Win win(60, 20, 79, 24, 0x1F, -1, false);
    // Taken after the window is drawn, so that later differences come from the writers alone.
    std::vector<Cell> before = Screen();
    win.Write(15, 0, L"0123456789");
    EXPECT_EQ(RowText(20, 75, 5), L"01234");
    // The cursor moves by the full length, 15 + 10 = 25, though only five characters landed on the
    // screen.
    EXPECT_EQ(win.CursorX(), 25);
    win.Write(-65, 1, L"0123456789");  // starts at screen column -5
    // Clipping is at the screen's edge, not the window's: the text shows at column 0, far left of
    // the window. Its first five characters fall away and the rest ends at column 4.
    EXPECT_EQ(RowText(21, 0, 5), L"56789");
    EXPECT_EQ(At(5, 21), before[21 * columns + 5]);
    win.Write(0, 5, L"below the screen");
    win.Write(0, -21, L"above the screen");
    win.WriteText8(100, 0, "right of the screen", 0x1F);
    std::vector<Cell> after = Screen();
    // Screen rows 25 and -1 were addressed above. A writer that clamped the row instead of
    // dropping the text would leave it in the last or the first row.
    for (int x = 0; x < columns; ++x) {
        EXPECT_EQ(after[x], before[x]) << x;                           // row 0 untouched
        EXPECT_EQ(after[24 * columns + x], before[24 * columns + x]);  // last row untouched
    }
}

TEST_F(WinTest, WritersPlaceTextAndMoveTheOutputCursor) {
    Win win(10, 5, 40, 15, 0x1F, 0x1F, false);  // client origin (11, 6), 29 x 9
    win.Write(2, 1, L"abc");
    EXPECT_EQ(RowText(7, 13, 3), L"abc");
    EXPECT_EQ(At(13, 7).colour, 0x1F);
    EXPECT_EQ(win.CursorX(), 5);
    EXPECT_EQ(win.CursorY(), 1);
    // Takes no position: it goes on from where the previous writer left the cursor, at client
    // column 5, which is screen column 16.
    win.WriteTextAtCursor(L"de", 0x4F);
    EXPECT_EQ(RowText(7, 16, 2), L"de");
    EXPECT_EQ(At(16, 7).colour, 0x4F);
    win.Write8AtCursor("fg");
    EXPECT_EQ(RowText(7, 18, 2), L"fg");
    EXPECT_EQ(win.CursorX(), 9);

    // Centring: (29 - 4) / 2 = 12; the 8-bit form the same.
    win.WriteCentred(2, L"mid!");
    EXPECT_EQ(RowText(8, 23, 4), L"mid!");
    win.WriteTextCentred8(3, "mid8", 0x2E);
    EXPECT_EQ(RowText(9, 23, 4), L"mid8");
    EXPECT_EQ(At(23, 9).colour, 0x2E);
    EXPECT_EQ(win.CursorX(), 16);

    CellString cells(L"xyz", 0x3C);
    win.WriteCells(0, 4, cells);
    EXPECT_EQ(RowText(10, 11, 3), L"xyz");
    EXPECT_EQ(At(11, 10).colour, 0x3C);
    EXPECT_EQ(win.CursorX(), 3);
    win.WriteCellStringAtCursor(cells);
    EXPECT_EQ(RowText(10, 14, 3), L"xyz");
    // The closing zero cell ends the run and does not count: the cursor goes from 6 to 8.
    Cell raw[] = {MakeCell('Q', 0x5A), MakeCell('R', 0x5B), MakeCell(0, 0)};
    win.WriteCellsAtCursor(raw);
    EXPECT_EQ(RowText(10, 17, 2), L"QR");
    EXPECT_EQ(At(18, 10).colour, 0x5B);
    EXPECT_EQ(win.CursorX(), 8);

    // SetCursor also moves the console's own cursor, in screen coordinates: 11 + 4 = 15 and 6 + 6
    // = 12.
    win.SetCursor(4, 6);
    int column = 0, row = 0;
    console->GetCursorPos(&column, &row);
    EXPECT_EQ(column, 15);
    EXPECT_EQ(row, 12);
}

TEST_F(WinTest, FillAndClearStayInsideTheClient) {
    std::vector<Cell> before = Screen();
    Win framed(10, 5, 30, 10, 0x1F, 0x1F, true);
    framed.SetCursor(15, 1);
    framed.FillToEndOfRow(0x4F);  // client columns 15..18 of row 1: screen 26..29, up to the frame
    EXPECT_EQ(At(26, 7), MakeCell(' ', 0x4F));
    EXPECT_EQ(At(29, 7), MakeCell(' ', 0x4F));
    EXPECT_EQ(At(30, 7).character, 0x2551u);
    EXPECT_EQ(At(25, 7).colour, 0x1F);

    Win plain(40, 5, 60, 10, 0x17, -1, false);
    plain.SetCursor(18, 0);
    plain.FillToEndOfRow(0x4F);  // to the window's own right edge
    EXPECT_EQ(At(60, 5), MakeCell(' ', 0x4F));
    EXPECT_EQ(At(61, 5), before[5 * columns + 61]);

    for (int y = 5; y <= 10; ++y) plain.Write(0, y - 5, L"filled row");
    // The arguments are the numbers of rows to keep at the top and at the bottom. Of 6 rows, 1 and
    // 2 stay, so client rows 1 to 3 are blanked, screen rows 6 to 8.
    plain.ClearRows(1, 2);  // keeps client rows 0, 4 and 5
    EXPECT_EQ(RowText(5, 40, 6), L"filled");
    EXPECT_EQ(At(40, 6), MakeCell(' ', 0x17));
    EXPECT_EQ(At(40, 8), MakeCell(' ', 0x17));
    EXPECT_EQ(RowText(9, 40, 6), L"filled");
    EXPECT_EQ(RowText(10, 40, 6), L"filled");
}

TEST_F(WinTest, ScrollMovesClientRowsAndBlanksInTheWindowColour) {
    Win win(10, 5, 30, 12, 0x1F, 0x1F, true);  // client (11, 6), 19 x 6
    // Each row starts with its own number, so its first cell tells where the row went.
    for (int y = 0; y < 6; ++y) win.Write(0, y, std::wstring(1, L'0' + y).c_str());
    // A positive count moves rows up: '2' to '5' land on client rows 0 to 3 and the last two rows
    // turn blank. A negative count, as below, moves them down and blanks at the top.
    win.Scroll(0, 0, 19, 6, 2);
    EXPECT_EQ(At(11, 6).character, static_cast<uint32_t>('2'));
    EXPECT_EQ(At(11, 9).character, static_cast<uint32_t>('5'));
    EXPECT_EQ(At(11, 10), MakeCell(' ', 0x1F));
    EXPECT_EQ(At(11, 11), MakeCell(' ', 0x1F));
    EXPECT_EQ(At(10, 11).character, 0x2551u);  // the frame does not move
    win.Scroll(0, 0, 19, 6, -1);
    EXPECT_EQ(At(11, 6), MakeCell(' ', 0x1F));
    EXPECT_EQ(At(11, 7).character, static_cast<uint32_t>('2'));
}

TEST_F(WinTest, WrappedTextBreaksAtBlanksAndNeverUsesTheLastColumn) {
    Win win(0, 0, 21, 10, 0x1F, 0x1F, true);  // client width 20
    ASSERT_EQ(win.ClientWidth(), 20);
    // 19 of the 20 columns are usable. The first two words take 17 and the third would need 26, so
    // it starts the next row and the blank at the break is dropped.
    win.WriteWrapped(0, 0, L"aaaaaaaa bbbbbbbb cccccccc");
    EXPECT_EQ(RowText(1, 1, 20), L"aaaaaaaa bbbbbbbb   ");
    EXPECT_EQ(RowText(2, 1, 20), L"cccccccc            ");

    // A word longer than a row is cut at the row's last usable column; the rest goes on.
    win.Clear();
    win.WriteWrapped(2, 3, L"0123456789012345678901234");
    // Starting at column 2 leaves 19 - 2 = 17 characters for this row. The other 8 go on at client
    // column 0, not under the starting column.
    EXPECT_EQ(RowText(4, 1, 20), L"  01234567890123456 ");
    EXPECT_EQ(RowText(5, 1, 20), L"78901234            ");

    // Text exactly as long as the room fits on one row.
    win.Clear();
    win.WriteWrapped(0, 6, L"1234567890123456789");
    EXPECT_EQ(RowText(7, 1, 20), L"1234567890123456789 ");
    EXPECT_EQ(RowText(8, 1, 20), L"                    ");

    // The accented letters are two bytes each, so the 17 bytes must come out as 14 cells.
    std::string utf8 = "\xC3\xA9t\xC3\xA9 \xC3\xA0 la plage";
    win.Clear();
    win.WriteWrappedUtf8(0, 0, utf8.c_str());
    EXPECT_EQ(RowText(1, 1, 14), L"\x00E9t\x00E9 \x00E0 la plage");
}

TEST_F(WinTest, WrappedTextInAClientWithoutRoomEnds) {
    // One column less the unused last one leaves no room at all. The check here is that the call
    // returns.
    Win narrow(5, 5, 7, 10, 0x1F, 0x1F, true);  // client width 1
    narrow.WriteWrapped(0, 0, L"words that can never fit");
    Win tight(20, 5, 25, 10, 0x1F, -1, false);  // room for 5 per row, starting past it
    tight.WriteWrapped(9, 0, L"abc def");
    // Column 9 is beyond the room, so the text begins one row down, at screen row 6. "abc def"
    // needs 7 columns and breaks again.
    EXPECT_EQ(RowText(6, 20, 5), L"abc  ");
    EXPECT_EQ(RowText(7, 20, 5), L"def  ");
}

TEST_F(WinTest, WrappedTextStopsAtTheClientsBottom) {
    // Blanks replace the pattern so that the row below the window can be compared with plain
    // spaces.
    console->FillRect(0, 0, 80, 25, 0x07);
    {
        Win win(0, 0, 11, 3, 0x1F, 0x1F, true);  // client 10 x 2
        win.WriteWrapped(0, 0, L"one two three four five six seven");
        EXPECT_EQ(RowText(1, 1, 9), L"one two  ");
        // "three four" needs 10 columns and only 9 are usable. After this second row the client is
        // full, and the remaining words are dropped instead of running over the frame.
        EXPECT_EQ(RowText(2, 1, 9), L"three    ");
        EXPECT_EQ(RowText(3, 0, 12), std::wstring(L"\u255A") + std::wstring(10, L'\u2550') + L"\u255D");
        EXPECT_EQ(RowText(4, 0, 12), std::wstring(12, L' '));
    }
}

TEST_F(WinTest, HotLettersGetAHighlightedForeground) {
    struct Case {
        const char* text;
        const char* hot;
        ColourAttr colour;
        // Position of the one highlighted letter in the text. It is also its screen column, as the
        // window starts at (0, 0) without a frame.
        int index;
        ColourAttr want;
    };
    const Case cases[] = {
        {"abc Abc", "a", 0x70, 4, 0x71},  // upper case found first; background 7 flips bit 0
        {"abc Abc", "a", 0x71, 4, 0x70},
        {"Save as", "v", 0x1F, 2, 0x1E},  // only lower case present; other background: yellow
        {"Yellow", "y", 0x3E, 0, 0x3F},   // already yellow: white
    };
    Win win(0, 0, 30, 10, 0x1F, -1, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        win.WriteHotKeysText8(0, 0, c.text, c.hot, c.colour);
        int length = static_cast<int>(strlen(c.text));
        for (int i = 0; i < length; ++i) EXPECT_EQ(At(i, 0).colour, i == c.index ? c.want : c.colour) << i;
        EXPECT_EQ(win.CursorX(), length);
    }
    // Several hot letters, one of them absent.
    win.WriteHotKeys8(0, 1, "Copy Move", "mcz");
    // Lower-case hot letters find the capitals at 0 and 5, and the absent 'z' changes nothing. The
    // form without a colour starts from the window's own, 0x1F.
    EXPECT_EQ(At(0, 1).colour, 0x1E);
    EXPECT_EQ(At(5, 1).colour, 0x1E);
    EXPECT_EQ(At(1, 1).colour, 0x1F);
}

TEST_F(WinTest, HitTestConvertsAlwaysAndCountsTheFrame) {
    Win plain(10, 5, 20, 9, 0x1F, -1, false);
    MouseEvent left;
    left.column = 9;
    left.row = 6;
    // The event is rewritten to client coordinates even on a miss: 9 - 10 = -1 and 6 - 5 = 1. A
    // caller that still needs the screen position must keep a copy.
    EXPECT_FALSE(plain.HitTest(&left));
    EXPECT_EQ(left.column, -1);
    EXPECT_EQ(left.row, 1);

    Win framed(30, 5, 40, 9, 0x1F, 0x1F, false);
    MouseEvent onFrame;
    onFrame.column = 30;
    onFrame.row = 9;
    // The frame belongs to the window, so this is a hit although the client column, 30 - 31, is
    // -1.
    EXPECT_TRUE(framed.HitTest(&onFrame));
    EXPECT_EQ(onFrame.column, -1);
    EXPECT_EQ(onFrame.row, 3);
    MouseEvent below;
    below.column = 35;
    below.row = 10;
    // The point lies in the window's shadow, which does not count as part of the window.
    EXPECT_FALSE(framed.HitTest(&below));

    // The origin is given relative to the window's corner: 30 + 3 = 33 and 5 + 2 = 7. Later
    // conversions use it, so 35 becomes 2.
    framed.SetOrigin(3, 2);
    EXPECT_EQ(framed.ClientX(), 33);
    EXPECT_EQ(framed.ClientY(), 7);
    MouseEvent inside;
    inside.column = 35;
    inside.row = 8;
    EXPECT_TRUE(framed.HitTest(&inside));
    EXPECT_EQ(inside.column, 2);
    EXPECT_EQ(inside.row, 1);
}

TEST_F(WinTest, RedrawingTheFrameKeepsTheClientOrigin) {
    Win win(10, 5, 30, 10, 0x1F, 0x1F, false);
    // The constructor has already moved the client origin inside the frame. Drawing the frame
    // again must not move it a second time, to (12, 7).
    win.DrawFrame(0x4E);
    EXPECT_EQ(win.ClientX(), 11);
    EXPECT_EQ(win.ClientY(), 6);
    EXPECT_EQ(At(10, 5), MakeCell(0x2554, 0x4E));
    EXPECT_EQ(At(30, 10), MakeCell(0x255D, 0x4E));
}

}  // namespace
