// Teletype output, the scroll-back buffer, and the terminal emulator on the headless console.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/ansi_terminal.h"
#include "console/console.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "tests/console/recording_painter.h"

namespace {

// Feeds byte strings to a headless console and checks the cells, cursor and scroll-back rows they
// leave. Bytes go in through WriteTTY, which treats them as plain teletype text until
// StartTerminal and as terminal escape sequences from then until StopTerminal. Rows are compared
// as text with trailing spaces cut and anything beyond ASCII shown as '?', so a blank row reads as
// "". A check on a colour, a stored width or an exact character therefore has to look at the cells
// themselves.
std::string RowText(const Cell* cells, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        uint32_t c = cells[i].character;
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

class ConsoleTest : public testing::Test {
protected:
    // The locale, the colours, the scroll-back buffer and its setting outlive a test's console, so
    // each test starts by setting them; the row counts asserted below rely on an empty buffer.
    void SetUp() override {
        setlocale(LC_ALL, "C.UTF-8");
        ResetScreenColours();  // the terminal's default colour is the "Command Line" colour
        ScrollBackBuffer().Clear();
        savedScrollback_ = ConsoleScrollback;
        ConfigData.ConsoleScrollback = true;
    }
    void TearDown() override {
        ConfigData.ConsoleScrollback = savedScrollback_;
        ScrollBackBuffer().Clear();
    }
    std::string Row(int y) { return RowText(Console->CellAt(0, y), Console->Columns()); }
    std::string BackRow(int i) {
        const CellString& row = ScrollBackBuffer().Row(i);
        return RowText(row.Cells(), row.Length());
    }
    void Tty(const std::string& bytes) { Console->WriteTTY(bytes.data(), static_cast<int>(bytes.size())); }
    void Cursor(int* x, int* y) { Console->GetCursorPos(x, y); }

    bool savedScrollback_ = false;
};

TEST_F(ConsoleTest, TeletypeWritesInItsColourAndMovesTheCursor) {
    ScopedHeadlessConsole console(10, 4);
    Console->SetTextAttribute(0x1E);
    Console->SetCursorPos(2, 1);
    // From column 2, "ab" fills 2 and 3, the tab moves from 4 to 8 and c lands there. After the
    // carriage return X goes to column 0, the backspace steps back onto it and Y replaces it,
    // leaving the cursor at 1.
    Tty("ab\tc\rX\bY");
    EXPECT_EQ(Row(1), "Y ab    c");
    EXPECT_EQ(Console->CellAt(2, 1)->colour, 0x1E);
    EXPECT_EQ(Console->CellAt(9, 1)->colour, 0x07);  // untouched
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(Row(0), "");
}

TEST_F(ConsoleTest, TeletypeLineFeedOnTheLastRowScrollsIntoTheScrollBack) {
    ScopedHeadlessConsole console(10, 3);
    ConfigData.ConsoleScrollback = false;  // the teletype keeps rows whatever the setting
    // The first two line feeds only move down to row 2; the third comes on the last row and pushes
    // out "one".
    Tty("one\ntwo\nthree\n");
    EXPECT_EQ(Row(0), "two");
    EXPECT_EQ(Row(1), "three");
    EXPECT_EQ(Row(2), "");
    ASSERT_EQ(ScrollBackBuffer().Count(), 1);
    EXPECT_EQ(BackRow(0), "one");
    // The row is kept at full screen width, blanks included, which BackRow's trimmed text cannot
    // show.
    EXPECT_EQ(ScrollBackBuffer().Row(0).Length(), 10);
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
}

TEST_F(ConsoleTest, TeletypeTextAsWideAsTheScreenLeavesTheCursorBeyondIt) {
    ScopedHeadlessConsole console(10, 3);
    Tty("0123456789");
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 0);
    // The wrap happens only now: the cursor waited at column 10, and this character moves to the
    // next row before it is drawn.
    Tty("A");
    EXPECT_EQ(Row(0), "0123456789");
    EXPECT_EQ(Row(1), "A");
    // A teletype has no pending wrap: a full row followed by a line feed leaves a blank row.
    Tty("\r0123456789\nB");
    EXPECT_EQ(Row(0), "0123456789");
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(Row(2), "B");
    ASSERT_EQ(ScrollBackBuffer().Count(), 1);
    EXPECT_EQ(BackRow(0), "0123456789");
}

TEST_F(ConsoleTest, TeletypeIgnoresNulAndUnprintables) {
    ScopedHeadlessConsole console(10, 3);
    // The explicit length of 9 carries the text past its NUL, and the literal is split so that c
    // is not read as part of the \xff escape.
    Tty(
        std::string("a\0b\x01\x7f\xff"
                    "c\xc3\xa9",
                    9));
    EXPECT_EQ(Row(0), "abc?");
    // RowText shows é as '?', so the decoded character is checked here.
    EXPECT_EQ(Console->CellAt(3, 0)->character, 0xE9u);
}

TEST_F(ConsoleTest, TeletypeShowsEveryScriptWhateverTheLocale) {
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr) << locale;
        ScopedHeadlessConsole console(30, 3);
        Tty("caf\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 "
            "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 ok \xe4\xb8\xad");
        const uint32_t expected[] = {'c',   'a', 'f',    0xE9,   ' ',    0x41C, 0x43E, 0x441, 0x43A, 0x432,
                                     0x430, ' ', 0x250C, 0x2500, 0x2510, ' ',   'o',   'k',   ' ',   0x4E2D};
        // The text is 20 characters, one to a column; the wide one comes last, so no later column
        // depends on its width.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(Console->CellAt(i, 0)->character, expected[i]) << locale << " column " << i;
        // Controls stay out in every locale, the C1 ones included.
        Tty("\r\n\xc2\x85\xc2\x9b"
            "x");
        EXPECT_EQ(Row(1), "x") << locale;
    }
    setlocale(LC_ALL, "C.UTF-8");
}

TEST_F(ConsoleTest, ZeroTerminatedTeletypeText) {
    ScopedHeadlessConsole console(10, 3);
    Console->WriteTTY("hi\n");
    EXPECT_EQ(Row(0), "hi");
    // Nothing is asserted afterwards: the call only has to return. The cast gives the null a
    // character pointer type.
    Console->WriteTTY(static_cast<const char*>(nullptr));
}

TEST_F(ConsoleTest, ScrollBackKeepsAtMostItsLimitOldestFirst) {
    EXPECT_EQ(ScrollBackBuffer().MaxRows(), 100000);
    // A private buffer with a limit of 3 lets a handful of rows reach the eviction that the shared
    // one reaches only after 100000.
    CScrollBackBuffer buffer(3);
    auto add = [&](char c) {
        Cell cells[2] = {MakeCell(static_cast<uint32_t>(c), 7), MakeCell(' ', 7)};
        buffer.Append(cells, 2);
    };
    auto rows = [&]() {
        std::string s;
        for (int i = 0; i < buffer.Count(); ++i) s += static_cast<char>(buffer.Row(i)[0].character);
        return s;
    };
    add('a');
    add('b');
    EXPECT_EQ(rows(), "ab");
    add('c');
    add('d');
    add('e');
    EXPECT_EQ(rows(), "cde");
    // Removal takes the newest rows, here d and e, while eviction takes the oldest. Refilling
    // afterwards checks that the order survives a mix of both.
    buffer.RemoveLast(2);
    EXPECT_EQ(rows(), "c");
    add('f');
    add('g');
    EXPECT_EQ(rows(), "cfg");
    add('h');
    EXPECT_EQ(rows(), "fgh");
    // Asking for more rows than are held empties the buffer, which must still accept rows
    // afterwards.
    buffer.RemoveLast(99);
    EXPECT_EQ(buffer.Count(), 0);
    add('i');
    EXPECT_EQ(rows(), "i");
    EXPECT_EQ(buffer.Row(0).Length(), 2);
}

TEST_F(ConsoleTest, EndlessOutputStaysWithinTheLimit) {
    ScopedHeadlessConsole console(20, 5);
    std::string yes;
    for (int i = 0; i < 1000; ++i) yes += "y\n";
    // This makes 101000 line feeds. The first 4 reach the bottom of the 5-row screen and the other
    // 100996 each scroll a row out, 996 more than the limit.
    for (int i = 0; i < 101; ++i) Tty(yes);
    EXPECT_EQ(ScrollBackBuffer().Count(), CScrollBackBuffer::kMaxRows);
    EXPECT_EQ(BackRow(0), "y");
}

TEST_F(ConsoleTest, TerminalDrawsIntoTheConsole) {
    ScopedHeadlessConsole console(10, 4);
    // The descriptor is -1 because these tests only write output and have no program to send keys
    // to.
    Console->StartTerminal(-1);
    ASSERT_NE(Console->Terminal(), nullptr);
    Tty("\033[31mab\x7f\033[0m\r\n\033(0lqk");
    // Red is colour 1 in the escape sequence but 4 in a console attribute, so the terminal has to
    // convert it.
    EXPECT_EQ(Console->CellAt(0, 0)->colour, 0x04);
    EXPECT_EQ(Console->CellAt(2, 0)->character, 0x2302u);  // DEL drawn as the console draws it
    EXPECT_EQ(Console->CellAt(0, 1)->character, 0x250Cu);
    EXPECT_EQ(Console->CellAt(1, 1)->character, 0x2500u);
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1);
    // A NUL inside the chunk does not end it.
    Tty(std::string("\033(B\r\nx\0y", 8));
    // ESC ( B put the ASCII set back first; in the line-drawing set x and y would come out as
    // symbols.
    EXPECT_EQ(Row(2), "xy");
    Console->StopTerminal();
    EXPECT_EQ(Console->Terminal(), nullptr);
    // Without the terminal the same bytes are teletype text again.
    Console->SetCursorPos(0, 3);
    Tty("\033[31mz");
    // The teletype drops the ESC as unprintable and prints the rest, so '[' lands in column 0.
    EXPECT_EQ(Console->CellAt(0, 3)->character, static_cast<uint32_t>('['));
}

TEST_F(ConsoleTest, TerminalScrollBackFollowsTheSetting) {
    ScopedHeadlessConsole console(10, 3);
    Console->StartTerminal(-1);
    Tty("1\r\n2\r\n3\r\n4");
    ASSERT_EQ(ScrollBackBuffer().Count(), 1);
    EXPECT_EQ(BackRow(0), "1");
    ConfigData.ConsoleScrollback = false;
    // This scrolls "2" off the screen with the setting off, so the change applies to a terminal
    // already running and the row is not kept.
    Tty("\r\n5");
    EXPECT_EQ(ScrollBackBuffer().Count(), 1);
    ConfigData.ConsoleScrollback = true;
    // The setting is on again, so it is the alternate screen that keeps these scrolled rows out of
    // the buffer. Leaving it brings back the main screen with "5" on its last row.
    Tty("\033[?1049h\r\n\n\n\n\033[?1049l");
    EXPECT_EQ(ScrollBackBuffer().Count(), 1);
    EXPECT_EQ(Row(2), "5");
    Console->StopTerminal();
}

TEST_F(ConsoleTest, TerminalAlternateScreenAndStopRestore) {
    ScopedHeadlessConsole console(10, 3);
    Tty("shell$ ");
    Console->StartTerminal(-1);
    Tty("\033[?1049h\033[44mfull screen");
    EXPECT_EQ(Row(0), "full scree");
    // The blue background applies to the cells written after it, not to the rest of the screen.
    EXPECT_EQ(Console->CellAt(5, 2)->colour, 0x07);
    Console->StopTerminal();  // the program died in its alternate screen
    EXPECT_EQ(Row(0), "shell$");
    EXPECT_EQ(Row(1), "");
}

TEST_F(ConsoleTest, TerminalPaintsAChunkOnce) {
    ScopedHeadlessConsole console(10, 4);
    RecordingPainter painter;
    Console->SetPainter(&painter);
    Console->StartTerminal(-1);
    Tty("\033[2;2Habc\033[3;2Hdef\033[4;9Hgh");
    // The painter is destroyed before the console, so it must be detached here; doing so before
    // StopTerminal also keeps any painting done there out of the count.
    Console->SetPainter(nullptr);
    Console->StopTerminal();
    // The rows written in the chunk are painted together at its end (the cursor cell aside).
    int cellPaints = 0;
    for (const auto& r : painter.paints)
        if (r.width * r.height > 1) ++cellPaints;
    EXPECT_EQ(cellPaints, 1);
    ASSERT_FALSE(painter.paints.empty());
}

TEST_F(ConsoleTest, TerminalFollowsASizeChange) {
    ScopedHeadlessConsole console(10, 4);
    Console->StartTerminal(-1);
    // Leaves a scroll region of rows 1 to 3 and a cursor in the last cell, both of which lie
    // outside the 6 by 2 screen that follows.
    Tty("\033[1;3r\033[4;10Hx");
    Console->ResizeCells(6, 2);
    Console->SetCursorPos(0, 0);
    // Positions count from 1 and are clamped to the screen, so 99;99 means cell (5, 1) here.
    Tty("\033[99;99Hy");
    EXPECT_EQ(Console->CellAt(5, 1)->character, static_cast<uint32_t>('y'));
    // The line counts exceed the two rows on purpose, and the next resize comes while the
    // alternate screen is showing, so the main screen returns to a size it was not saved at.
    Tty("z\n\n\033[5L\033[S\033[?1049h\033[5M");
    Console->ResizeCells(3, 3);
    Tty("\033[?1049l\033[99;99Hw");
    EXPECT_EQ(Console->CellAt(2, 2)->character, static_cast<uint32_t>('w'));
    Console->StopTerminal();
}

}  // namespace
