/*
 * Checks how a message is split into lines, how the box is sized and placed, and which code each
 * key, button or click returns. ShowMessageBox does not return until it is answered and then
 * restores the screen, so the answers are queued beforehand and the look of the box is caught from
 * inside the call. The clock drawer hook does this: it copies the screen into a global snapshot,
 * which the tests compare after the box has gone. Positions assume a screen of 80 by 25.
 */
#include "console/message_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/console/dialog_fixture.h"

namespace {

// The screen as it was when the box first waited for a key.
struct Snapshot {
    bool taken = false;
    std::vector<std::wstring> rows;
    std::vector<std::vector<ColourAttr>> colours;
};
// This is global because TakeSnapshot is installed as a plain function and has no fixture to store
// its result in.
Snapshot snapshot;

void TakeSnapshot() {
    // Only the first call counts. Later calls could come after keys have moved the focus, and they
    // must not overwrite the picture.
    if (snapshot.taken || !Console) return;
    snapshot.taken = true;
    snapshot.rows.assign(25, std::wstring());
    snapshot.colours.assign(25, std::vector<ColourAttr>());
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 80; x++) {
            // Each cell adds exactly one wchar_t, so an index into a row string is also a screen
            // column.
            snapshot.rows[y] += static_cast<wchar_t>(Console->CellAt(x, y)->character);
            snapshot.colours[y].push_back(Console->CellAt(x, y)->colour);
        }
}

class MessageBoxTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The taken flag stays set after a test, so without this reset the next test would compare
        // the box of the previous one.
        snapshot = Snapshot();
        SetClockDrawer(TakeSnapshot);
        // A blank screen in a known colour lets the tests tell the box from what surrounds it, and
        // shows whether the screen was restored.
        console->FillRect(0, 0, 80, 25, 0x07);
    }
    // The hook outlives the fixture, so it is removed before other tests draw.
    void TearDown() override { SetClockDrawer(nullptr); }
};

std::vector<int> Lengths(const std::vector<Westring>& lines) {
    std::vector<int> lengths;
    for (const Westring& line : lines) lengths.push_back(line.Length());
    return lengths;
}

TEST(WrapMessage, LinesFitTheScreen) {
    std::string withBlank(100, 'a');
    withBlank[60] = ' ';
    withBlank[75] = ' ';  // past index 72: not a place to split
    // A width of 80 allows lines of 72. The split falls on the blank at index 60, which is
    // dropped, leaving 100 - 61 = 39 characters for the second line. They fit, so the blank at 75
    // stays inside it.
    EXPECT_EQ(Lengths(WrapMessage(Westring(withBlank.c_str()), 80)), (std::vector<int>{60, 39}));
    // Without a blank the line is cut hard at 72 characters and nothing is dropped: 72 + 18 = 90.
    EXPECT_EQ(Lengths(WrapMessage(Westring(std::string(90, 'b').c_str()), 80)), (std::vector<int>{72, 18}));
    EXPECT_EQ(Lengths(WrapMessage(Westring(std::string(72, 'c').c_str()), 80)), (std::vector<int>{72}));
    EXPECT_EQ(Lengths(WrapMessage(Westring(std::string(73, 'c').c_str()), 80)), (std::vector<int>{72, 1}));
    EXPECT_EQ(Lengths(WrapMessage(Westring("short"), 80)), (std::vector<int>{5}));
    // More than ten lines' worth is cut.
    std::vector<int> ten(10, 72);
    EXPECT_EQ(Lengths(WrapMessage(Westring(std::string(2000, 'd').c_str()), 80)), ten);
    // A blank at index 0 is no place to split.
    std::string leading = " " + std::string(80, 'e');
    // The leading blank is kept, as 72 + 9 = 81 is the whole text. Splitting on it would give an
    // empty first line.
    EXPECT_EQ(Lengths(WrapMessage(Westring(leading.c_str()), 80)), (std::vector<int>{72, 9}));
}

TEST_F(MessageBoxTest, SmallestBoxAndItsLayout) {
    Key(K_ENTER);
    EXPECT_EQ(ShowMessageBox(Westring("abc"), nullptr, MB_OK), 'y');
    ASSERT_TRUE(snapshot.taken);
    // 12 x 5, centred, a third of the way down: (34, 6) to (45, 10).
    EXPECT_EQ(snapshot.rows[6].substr(33, 14),
              L" \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557 ");
    EXPECT_EQ(snapshot.rows[10].substr(34, 12),
              L"\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D");
    // The inside is 10 wide, so "abc" starts after (10 - 3) / 2 = 3 blanks, at column 38, where
    // the colour is checked below. The button, 6 wide, starts after 2.
    EXPECT_EQ(snapshot.rows[7].substr(34, 12), L"\u2551   abc    \u2551");
    EXPECT_EQ(snapshot.rows[9].substr(34, 12), L"\u2551  [ OK ]  \u2551");
    EXPECT_EQ(snapshot.colours[7][38], ScreenColours[COLOUR_ERRORS]);
    EXPECT_EQ(snapshot.rows[11].substr(34, 12), std::wstring(12, L' '));
    // The screen comes back.
    EXPECT_EQ(Screen(34, 6, 12), std::wstring(12, L' '));
}

TEST_F(MessageBoxTest, AnswersForEachStyle) {
    struct Case {
        int style;
        std::vector<int> keys;
        int expected;
    };
    // Letters and Alt keys answer at once and in either case, always with the small letter. Enter
    // and the space bar answer with the focused button, and Cancel gives 27 just as Esc does. One
    // Left from the first button of MB_RETRY_SKIP wraps round to Cancel. Adding MB_MESSAGE_COLOUR
    // leaves the answers as they are.
    const Case cases[] = {
        {MB_OK, {K_ENTER}, 'y'},
        {MB_OK, {K_ESC}, 27},
        {MB_OK, {'y'}, 'y'},
        {MB_OK_CANCEL, {K_ESC}, 27},
        {MB_OK_CANCEL, {K_ENTER}, 'y'},
        {MB_OK_CANCEL, {K_RIGHT, K_ENTER}, 27},
        {MB_OK_CANCEL, {K_ALT_O}, 'y'},
        {MB_OVERWRITE, {'S'}, 's'},
        {MB_OVERWRITE, {'a'}, 'a'},
        {MB_OVERWRITE, {0x10012}, 'e'},  // Alt+E
        {MB_OVERWRITE, {K_RIGHT, K_RIGHT, K_RIGHT, ' '}, 'a'},
        {MB_RETRY_SKIP, {K_ENTER}, 'r'},
        {MB_RETRY_SKIP, {K_ALT_S}, 's'},
        {MB_RETRY_SKIP, {'R'}, 'r'},
        {MB_RETRY_SKIP, {K_LEFT, K_ENTER}, 27},
        {MB_OVERWRITE_OLDER, {K_ALT_D}, 'd'},
        {MB_OVERWRITE_OLDER, {'e'}, 'e'},
        {MB_OVERWRITE_OLDER | MB_MESSAGE_COLOUR, {'D'}, 'd'},
    };
    for (const Case& c : cases) {
        for (int key : c.keys) Key(key);
        EXPECT_EQ(ShowMessageBox(Westring("Question?"), nullptr, static_cast<char>(c.style)), c.expected)
            << c.style << " " << std::hex << c.keys[0];
        // The cases share one console, so a key left in the queue would answer the next box.
        EXPECT_EQ(console->EventCount(), 0);
    }
}

TEST_F(MessageBoxTest, MouseAnswers) {
    Click(1, 1);
    // A left click outside the box counts as Cancel.
    EXPECT_EQ(ShowMessageBox(Westring("Outside"), nullptr, MB_OK_CANCEL), 27);
    Mouse(ConsoleCore::TEvent::ButtonRelease, 2, 1, 1);
    // Releasing button 2 gives 'r', the answer that Enter gives for this style, although the
    // pointer is outside the box.
    EXPECT_EQ(ShowMessageBox(Westring("Right button"), nullptr, MB_RETRY_SKIP), 'r');
}

TEST_F(MessageBoxTest, MessagesColourButtonsAndTheSecondLine) {
    Key(K_ESC);
    std::wstring path = L"/home/user/" + std::wstring(100, L'x') + L"/file.txt";
    EXPECT_EQ(ShowMessageBox(Westring("Copy over?"), path.c_str(), MB_OK_CANCEL | MB_MESSAGE_COLOUR), 27);
    ASSERT_TRUE(snapshot.taken);
    // The second line is cut to 72 characters, so the box is 76 wide: (2, 6) to (77, 10).
    EXPECT_EQ(snapshot.rows[6][2], L'\u2554');
    EXPECT_EQ(snapshot.rows[6][77], L'\u2557');
    EXPECT_EQ(snapshot.colours[7][40], ScreenColours[COLOUR_MESSAGES]);
    // The frame is at column 2 and one blank follows it, so the text starts at column 4. The path
    // has 120 characters; its middle is replaced by dots and both ends survive.
    std::wstring second = snapshot.rows[8].substr(4, 72);
    EXPECT_EQ(second.substr(0, 6), L"/home/");
    EXPECT_EQ(second.substr(second.size() - 9), L"/file.txt");
    EXPECT_NE(second.find(L"..."), std::wstring::npos);
    std::wstring buttons = snapshot.rows[9];
    EXPECT_NE(buttons.find(L"[ OK ]  [ Cancel ]"), std::wstring::npos);
}

TEST_F(MessageBoxTest, HotLettersOfTheButtonsAreHighlighted) {
    Key(K_ESC);
    EXPECT_EQ(ShowMessageBox(Westring("Overwrite?"), nullptr, MB_OVERWRITE), 27);
    ASSERT_TRUE(snapshot.taken);
    size_t skip = snapshot.rows[9].find(L"[ Skip ]");
    ASSERT_NE(skip, std::wstring::npos);
    ColourAttr errors = ScreenColours[COLOUR_ERRORS];
    // In "[ Skip ]" the letter S is two columns after the bracket. Its neighbour keeps the box
    // colour, so only the hot letter stands out.
    EXPECT_NE(snapshot.colours[9][skip + 2], errors);  // S
    EXPECT_EQ(snapshot.colours[9][skip + 3], errors);  // k
}

TEST_F(MessageBoxTest, TenLinesAtMost) {
    std::string words;
    // A line takes 14 words, as the last blank within reach is at index 69. The 200 words would
    // need 15 lines, which is more than the ten allowed.
    for (int i = 0; i < 200; i++) words += "word ";
    Key(K_ESC);
    EXPECT_EQ(ShowMessageBox(Westring(words.c_str()), nullptr, MB_OK), 27);
    ASSERT_TRUE(snapshot.taken);
    // 10 lines + 4 rows = 14 rows, placed at (25 - 14) / 3 = 3.
    int top = -1, bottom = -1;
    for (int y = 0; y < 25; y++) {
        if (snapshot.rows[y].find(L'\u2554') != std::wstring::npos) top = y;
        if (snapshot.rows[y].find(L'\u255A') != std::wstring::npos) bottom = y;
    }
    EXPECT_EQ(top, 3);
    EXPECT_EQ(bottom, 16);
}

}  // namespace
