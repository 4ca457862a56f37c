/*
 * Draws two panels over a small temporary directory and checks the characters and colours that
 * reach the console. The fixture reads the same directory into both panels and shows them; each
 * test then changes the left panel's mode, cursor, selection, filter or search text and reads
 * screen rows back. Some state is set directly in the panel, so the drawing call that follows is
 * what brings it to the screen. The last test feeds queued keys to the quick search and checks
 * where the cursor ends up.
 */
#include "panels/panel_draw.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/quick_search.h"
#include "tests/panels/panel_fixture.h"

namespace {

// The entries come out as "..", sub, a.txt, b.txt, bravo, and entry i stands on screen row i + 1.
// Tests rely on these indexes, so another file here can shift them.
class PanelDrawTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        dir.Dir("sub");
        dir.File("a.txt", 10);
        dir.File("b.txt", 20);
        dir.File("bravo", 30);
        Read(Left(), dir.Path());
        Read(Right(), dir.Path());
        ShowBoth();
    }
    // Keeps the count and byte total in step with the mark, as the status line reports them. Call
    // it once per entry: a second call would count the entry twice.
    void Select(TPanel& panel, int index) {
        panel.entries[index]->selected = 1;
        panel.selectedCount++;
        panel.selectedBytes += panel.entries[index]->size;
    }
    static constexpr int kStatusRow = 21, kSeparatorRow = 20, kBottomRow = 22;
    TempDir dir;
};

TEST_F(PanelDrawTest, FrameHeaderAndColumnsInFullMode) {
    std::wstring top = ScreenRow(0);
    EXPECT_EQ(top[0], L'\x2554');
    EXPECT_EQ(top[39], L'\x2557');
    EXPECT_EQ(top[40], L'\x2554');
    EXPECT_NE(top.find(L" " + dir.WidePath() + L" "), std::wstring::npos);
    std::wstring first = ScreenRow(1);
    EXPECT_EQ(first.substr(1, 2), L"..");
    EXPECT_EQ(first[14], L'\x2502');
    EXPECT_EQ(first.substr(15, 8), L"\x25BAUP-DIR\x25C4");  // the console draws 0x10 and 0x11 as triangles
    std::wstring separator = ScreenRow(kSeparatorRow);
    EXPECT_EQ(separator[0], L'\x255F');
    // The column line ends in an upward tee here, since the status line below is not divided in
    // this mode; hence the bottom edge is plain at column 14.
    EXPECT_EQ(separator[14], L'\x2534');
    EXPECT_EQ(separator[39], L'\x2562');
    std::wstring bottom = ScreenRow(kBottomRow);
    EXPECT_EQ(bottom.substr(0, 3), L"\x255A\x2550\x2550");
    EXPECT_EQ(bottom[14], L'\x2550');
    EXPECT_EQ(bottom[39], L'\x255D');
    // Rows below the entries keep the column lines.
    EXPECT_EQ(ScreenRow(10)[14], L'\x2502');
}

TEST_F(PanelDrawTest, BriefModeJoinsBothLayoutsInTheSeparators) {
    SetPanelDisplayMode(Left(), kModeBrief, 0);
    std::wstring separator = ScreenRow(kSeparatorRow);
    EXPECT_EQ(separator[13], L'\x2534');  // Brief boundary
    EXPECT_EQ(separator[14], L'\x252C');  // Full boundary, for the status line
    // The status line keeps the Full boundary at 14 while the Brief columns break at 13, so the
    // line that opens in the separator must close in the bottom edge.
    EXPECT_EQ(ScreenRow(kBottomRow)[14], L'\x2567');
    EXPECT_EQ(ScreenRow(1)[13], L'\x2502');
}

TEST_F(PanelDrawTest, CursorBarColoursAndStatusLine) {
    DrawPanelCursor(Panels, 0, true);
    EXPECT_EQ(ScreenColour(1, 1), ScreenColours[kColourDirectoryHigh]);
    EXPECT_EQ(ScreenRow(kStatusRow).substr(1, 3), L".. ");
    // The bar is taken off while the cursor is still on its row; row 1 must then return to the
    // plain directory colour.
    DrawPanelCursor(Panels, 0, false);
    MovePanelCursor(Left(), 2);  // a.txt
    DrawPanelCursor(Panels, 0, true);
    EXPECT_EQ(ScreenColour(1, 3), ScreenColours[kColourHighlight]);
    EXPECT_EQ(ScreenColour(1, 1), ScreenColours[kColourDirectories]);
    EXPECT_EQ(ScreenRow(kStatusRow).substr(1, 6), L"a.txt ");
    // a.txt and b.txt are tagged, giving 10 + 20 = 30 bytes.
    Select(Left(), 2);
    Select(Left(), 3);
    DrawPanelCursor(Panels, 0, true);
    EXPECT_EQ(ScreenColour(1, 3), ScreenColours[kColourHighlightTagged]);
    std::wstring status = ScreenRow(kStatusRow).substr(1, 38);
    EXPECT_NE(status.find(L"30 bytes in 2 selected files"), std::wstring::npos);
    EXPECT_EQ(ScreenColour(20, kStatusRow), ScreenColours[kColourTagged]);
    // The selection is still in place, so this also shows that an error takes precedence over the
    // selection total.
    Left().lastError = 5;
    DrawPanelStatusLine(Left());
    EXPECT_EQ(ScreenRow(kStatusRow).substr(1, 20), L" Error reading drive");
}

TEST_F(PanelDrawTest, EmptyPanelAndFilterMarkAndQuickSearchText) {
    Left().filter = L"*.c";
    ReadPanel(Left());
    RedrawPanel(Left());
    EXPECT_NE(ScreenRow(0).find(dir.WidePath() + L"/?"), std::wstring::npos);
    // The search buffer is a zero-terminated string, filled by hand so that only the drawing is
    // tested.
    Left().quickSearch[0] = L'b';
    Left().quickSearch[1] = 0;
    DrawPanelStatusLine(Left());
    EXPECT_EQ(ScreenRow(kStatusRow).substr(1, 10), L"Search: b ");
}

TEST_F(PanelDrawTest, ScrollingBriefModeMovesEveryColumn) {
    TempDir many;
    // Zero padding makes name order equal number order, which the expected names below depend on.
    for (int i = 0; i < 80; ++i) many.File((i < 10 ? "f0" : "f") + std::to_string(i));
    Read(Left(), many.Path());
    SetPanelDisplayMode(Left(), kModeBrief, 0);
    ASSERT_EQ(Left().visibleCells, 57);
    // The last of 3 columns of 19 cells. One step down from here must scroll by one entry and
    // leave the cursor in the same cell.
    Left().cursorRow = 56;
    MovePanelCursor(Left(), 1);
    EXPECT_EQ(Left().topIndex, 1);
    EXPECT_EQ(Left().cursorRow, 56);
    // Entry i is f(i-1): the first column now starts at f00, the second at f19, the third at f38.
    EXPECT_EQ(ScreenRow(1).substr(1, 3), L"f00");
    EXPECT_EQ(ScreenRow(1).substr(14, 3), L"f19");
    EXPECT_EQ(ScreenRow(1).substr(27, 3), L"f38");
    EXPECT_EQ(ScreenRow(19).substr(27, 3), L"f56");
    // A jump of more than one row redraws the whole panel.
    MovePanelCursor(Left(), 10);
    EXPECT_EQ(Left().topIndex, 11);
    EXPECT_EQ(ScreenRow(1).substr(1, 3), L"f10");
}

TEST_F(PanelDrawTest, StickyQuickSearchReadsKeysUntilAnotherKey) {
    StickyAlt = true;
    ConsoleCore::TEvent key;
    key.type = ConsoleCore::TEvent::Key;
    // The keys are queued beforehand because the search reads them inside the call. "b" and "r"
    // lead to bravo, "x" matches nothing and leaves the cursor there, and the last code ends the
    // search and is handed back.
    for (uint32_t code : {uint32_t('r'), uint32_t('x'), uint32_t(0x1003D)}) {
        key.code = code;
        Console->PushEvent(key);
    }
    int end = 0;
    EXPECT_TRUE(PanelQuickSearch('b', Left(), &end, nullptr, 1));
    EXPECT_EQ(end, 0x1003D);
    EXPECT_EQ(CurrentName(Left()), L"bravo");
    EXPECT_EQ(Left().quickSearch[0], 0);

    key.code = 27;
    Console->PushEvent(key);
    // This code ends the search with false, yet the cursor stays on the entry found.
    EXPECT_FALSE(PanelQuickSearch('a', Left(), &end, nullptr, 1));
    EXPECT_EQ(end, 27);
    EXPECT_EQ(CurrentName(Left()), L"a.txt");
}

}  // namespace
