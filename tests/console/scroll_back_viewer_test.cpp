// The Ctrl-B viewer of the scroll-back on the headless console.

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/scroll_back.h"
#include "console/settings.h"

namespace {

const KeyCode kHome = 0x10047, kUp = 0x10048, kPageUp = 0x10049, kEnd = 0x1004F, kDown = 0x10050,
              kPageDown = 0x10051;

std::string Row(int y) {
    std::string text;
    // Cells are read through the global Console and cut down to char, which is enough for the
    // plain letters used here. Trailing blanks are removed below, so expected rows can be written
    // without padding.
    for (int x = 0; x < Console->Columns(); ++x) text += static_cast<char>(Console->CellAt(x, y)->character);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The text is padded with blanks or cut so that the row has exactly width cells. Its colour 0x1F
// differs from the 0x07 of the screen rows, which shows where a row came from.
void PushRow(const std::string& text, int width) {
    std::vector<Cell> cells;
    for (int i = 0; i < width; ++i)
        cells.push_back(MakeCell(i < static_cast<int>(text.size()) ? text[i] : ' ', 0x1F));
    ScrollBackBuffer().Append(cells.data(), width);
}

void PushKey(KeyCode code) {
    ConsoleCore::TEvent event;
    event.type = ConsoleCore::TEvent::Key;
    event.code = static_cast<uint32_t>(code);
    Console->PushEvent(event);
}

class ScrollBackViewerTest : public testing::Test {
protected:
    // The console is a member and so exists before SetUp writes to it. It has 10 columns and 6
    // rows.
    ScrollBackViewerTest() : console_(10, 6) {}
    void SetUp() override {
        ResetScreenColours();
        // The buffer is shared by the whole process. It is emptied here and again in TearDown, so
        // rows do not pass between tests.
        ScrollBackBuffer().Clear();
        for (int y = 0; y < 6; ++y) Console->WriteText(0, y, (L"s" + std::to_wstring(y)).c_str(), 0x07);
    }
    void TearDown() override { ScrollBackBuffer().Clear(); }
    std::vector<std::string> Screen() {
        std::vector<std::string> rows;
        for (int y = 0; y < Console->Rows(); ++y) rows.push_back(Row(y));
        return rows;
    }

    ScopedHeadlessConsole console_;
};

TEST_F(ScrollBackViewerTest, EmptyBufferShowsTheScreenLessItsTwoBottomRows) {
    CScrollBackViewer viewer(ScrollBackBuffer(), CScrollBackViewer::ScreenRowsForScrollBack(), 10, 6, 0x07);
    viewer.Draw();
    EXPECT_EQ(Screen(), (std::vector<std::string>{"s0", "s1", "s2", "s3", "", ""}));
    EXPECT_EQ(viewer.TopIndex(), 0);
    // A movement key counts as handled even when the view cannot move. Only 27 is refused here,
    // which is the sign to close the viewer.
    EXPECT_TRUE(viewer.HandleKey(kUp));
    EXPECT_TRUE(viewer.HandleKey(kDown));
    EXPECT_TRUE(viewer.HandleKey(kPageDown));
    EXPECT_EQ(viewer.TopIndex(), 0);
    EXPECT_FALSE(viewer.HandleKey(27));
}

TEST_F(ScrollBackViewerTest, KeysPageThroughBufferAndScreen) {
    for (int i = 0; i < 8; ++i) PushRow("b" + std::to_string(i), 10);
    CScrollBackViewer viewer(ScrollBackBuffer(), CScrollBackViewer::ScreenRowsForScrollBack(), 10, 6, 0x07);
    viewer.Draw();
    // 8 buffer rows and 4 screen rows; the view ends with the screen.
    EXPECT_EQ(viewer.TopIndex(), 6);
    EXPECT_EQ(Screen(), (std::vector<std::string>{"b6", "b7", "s0", "s1", "s2", "s3"}));
    EXPECT_EQ(Console->CellAt(0, 0)->colour, 0x1F);  // rows keep their colours

    viewer.HandleKey(kUp);
    EXPECT_EQ(Screen(), (std::vector<std::string>{"b5", "b6", "b7", "s0", "s1", "s2"}));
    viewer.HandleKey(kDown);
    viewer.HandleKey(kDown);  // nothing below the view
    EXPECT_EQ(viewer.TopIndex(), 6);
    EXPECT_EQ(Screen(), (std::vector<std::string>{"b6", "b7", "s0", "s1", "s2", "s3"}));

    viewer.HandleKey(kPageUp);  // 6 + 2 - 6
    EXPECT_EQ(viewer.TopIndex(), 2);
    // A page is the height less 2, so two rows of the old view stay visible. From 2 this would
    // lead to -2, and the top is held at 0.
    viewer.HandleKey(kPageUp);
    EXPECT_EQ(viewer.TopIndex(), 0);
    EXPECT_EQ(Screen(), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4", "b5"}));
    viewer.HandleKey(kPageDown);  // 0 + 6 - 2
    EXPECT_EQ(viewer.TopIndex(), 4);
    // 4 + 4 = 8 would leave blank rows at the end, so the top stops at 12 - 6 = 6.
    viewer.HandleKey(kPageDown);  // at most rows - height
    EXPECT_EQ(viewer.TopIndex(), 6);
    viewer.HandleKey(kHome);
    EXPECT_EQ(viewer.TopIndex(), 0);
    viewer.HandleKey(kEnd);
    EXPECT_EQ(viewer.TopIndex(), 6);
    viewer.HandleKey('x');
    EXPECT_EQ(viewer.TopIndex(), 6);
}

TEST_F(ScrollBackViewerTest, PageUpFromThreeWithHeight25GoesToTop) {
    // The second console takes over while it exists, so the screen adds 25 - 2 = 23 rows to the 5
    // in the buffer. Page Up from 3 would reach 3 - 23 = -20 and is held at 0.
    ScopedHeadlessConsole tall(10, 25);
    for (int i = 0; i < 5; ++i) PushRow("b", 10);
    CScrollBackViewer viewer(ScrollBackBuffer(), CScrollBackViewer::ScreenRowsForScrollBack(), 10, 25, 0x07);
    ASSERT_EQ(viewer.TopIndex(), 3);  // 5 + 23 rows, 25 shown
    viewer.HandleKey(kPageUp);
    EXPECT_EQ(viewer.TopIndex(), 0);
}

TEST_F(ScrollBackViewerTest, RowsOfAnotherWidthFitTheView) {
    PushRow("narrow", 4);
    PushRow("much wider than ten", 19);
    // No screen rows are passed, so the two buffer rows are all there is and the other four lines
    // must be blank.
    CScrollBackViewer viewer(ScrollBackBuffer(), {}, 10, 6, 0x07);
    viewer.Draw();
    EXPECT_EQ(Screen(), (std::vector<std::string>{"narr", "much wider", "", "", "", ""}));
    // Column 7 lies past the four cells of the narrow row, so it is filled in the viewer's own
    // colour and not in the 0x1F of the row.
    EXPECT_EQ(Console->CellAt(7, 0)->colour, 0x07);
}

void CountHookCall();
int hookCalls = 0;
void CountHookCall() {
    ++hookCalls;
}

TEST_F(ScrollBackViewerTest, ShowScrollBackRestoresScreenAreaAndBuffer) {
    PushRow("b0", 10);
    PushRow("b1", 10);
    Console->SetSelectableArea(1, 1, 3, 2);
    SetScrollBackScreenHook(&CountHookCall);
    hookCalls = 0;
    std::vector<std::string> before = Screen();
    // ShowScrollBack runs its own key loop, so the keys are queued first. The closing 27 is needed
    // for the call to return.
    PushKey(kUp);
    PushKey(kPageUp);
    PushKey(kEnd);
    PushKey(27);
    ShowScrollBack();
    SetScrollBackScreenHook(nullptr);
    // The hook runs once for the whole visit, not once for each key.
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(Screen(), before);
    // The screen rows are shown below the buffer but must not stay in it, so the count is still 2.
    EXPECT_EQ(ScrollBackBuffer().Count(), 2);
    CellRect area;
    Console->GetSelectableArea(&area);
    EXPECT_EQ(area.left, 1);
    EXPECT_EQ(area.top, 1);
    EXPECT_EQ(area.right, 3);
    EXPECT_EQ(area.bottom, 2);
    EXPECT_EQ(Console->EventCount(), 0);
}

TEST_F(ScrollBackViewerTest, FullBufferStaysExactlyAsItWas) {
    CScrollBackBuffer& buffer = ScrollBackBuffer();
    // The buffer is filled to its limit, with a marked row at the front. One row appended for the
    // viewing would push that row out.
    for (int i = 0; i < CScrollBackBuffer::kMaxRows; ++i) PushRow(i == 0 ? "oldest" : "", 10);
    PushKey(27);
    ShowScrollBack();
    EXPECT_EQ(buffer.Count(), CScrollBackBuffer::kMaxRows);
    // The count alone would not reveal a lost row, since a full buffer stays full. The first
    // letter of "oldest" does.
    EXPECT_EQ(static_cast<char>(buffer.Row(0)[0].character), 'o');
}

}  // namespace
