// The emulator on a model screen, in layers: controls and text, escape and control sequences,
// renditions, scroll regions and the scroll-back, the alternate screen, chunking, hostile input.
// Each case is input bytes -> the rows the screen shows (trailing blanks dropped) and the cursor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console/terminal_test_screen.h"

namespace {

// Feeds byte strings to a terminal emulator drawing on an in-memory screen and compares the rows,
// cursor, colours, scroll-back and counters that result. A shared table of inputs and expected
// screens runs three ways, as one chunk, cut in two at each position and byte by byte, so any
// difference between the runs comes from state the emulator carries from one write to the next.
// The rendition table and the single tests look at cells directly, since row text hides colour.
// Tests build fresh terminal and screen pairs, so no case depends on an earlier one.
struct ScreenCase {
    const char* name;
    int columns, rows;
    // A std::string rather than a C string, so that an input can hold a NUL byte. Where a hex
    // escape is followed by a letter that is also a hex digit, the literal has to be split in two,
    // or the letter would be read as part of the escape: "\xff" "b" is two bytes.
    std::string input;
    // Blank rows at the end are left out as well as blanks at the end of a row, so an empty screen
    // is {}, while a blank row above a used one has to be listed as "". A wide character appears
    // once here although it covers two columns.
    std::vector<std::string> rowsShown;
    // Both count from 0, while the parameters in the sequences count from 1: ESC [ 2 ; 3 H and
    // then X puts X at column 2 of row 1 and leaves the cursor at 3, 1. A cursorX equal to columns
    // means the last column was just written and the wrap is still pending, so ten characters on
    // ten columns end at 10, 0.
    int cursorX, cursorY;
};

// Needed for inputs with a NUL inside: building a std::string from the pointer alone would stop at
// the first NUL and lose the rest. The length is counted by hand and leaves out the literal's own
// terminator, so "a\0b" is 3.
std::string Bytes(const char* text, size_t length) {
    return std::string(text, length);
}

// The table is built on the first call and then shared by the three tests that walk it. A case
// added here is also run at each split point, so its expected screen must not depend on where the
// input is cut, and its length adds to the running time more than linearly.
const std::vector<ScreenCase>& ScreenCases() {
    // To trace one case: with rows 1 and 2 as the region and the cursor on row 2, "0123456789AB"
    // fills row 2 and leaves a wrap pending. The A then wraps at the region's bottom, which moves
    // the digits up to row 1 and puts AB on row 2, while the z on row 4 stays put. In the tab
    // cases the last stop on 80 columns is column 72, so a tab from column 73 goes on to the next
    // line.
    static const std::vector<ScreenCase> cases = {
        // C0 controls and text
        {"carriage return overwrites", 10, 4, "abc\rX", {"Xbc"}, 1, 0},
        {"tab goes to the next multiple of 8", 80, 4, "a\tb", {"a       b"}, 9, 0},
        {"tab at column 78 goes to the next line", 80, 4, "\033[1;79H\tX", {"", "X"}, 1, 1},
        {"tab past the last tab stop goes to the next line", 80, 4, "\033[1;74H\tX", {"", "X"}, 1, 1},
        {"backspace moves left", 10, 4, "ab\bX", {"aX"}, 2, 0},
        {"backspace stops at column 0", 10, 4, "\b\bX", {"X"}, 1, 0},
        {"line feed keeps the column", 10, 4, "ab\ncd", {"ab", "  cd"}, 4, 1},
        {"NUL is an ignored control", 10, 4, Bytes("a\0b", 3), {"ab"}, 2, 0},
        {"other controls are ignored",
         10,
         4,
         "a\x01\x0b\x0c\x0e\x0f"
         "b",
         {"ab"},
         2,
         0},
        {"DEL is shown", 10, 4, "a\x7f", {"a\x7f"}, 2, 0},
        {"exact width leaves a wrap pending", 10, 4, "0123456789", {"0123456789"}, 10, 0},
        {"the next character wraps", 10, 4, "0123456789A", {"0123456789", "A"}, 1, 1},
        {"carriage return cancels a pending wrap", 10, 4, "0123456789\rX", {"X123456789"}, 1, 0},
        {"line feed cancels a pending wrap", 10, 4, "0123456789\nX", {"0123456789", "         X"}, 10, 1},
        {"reverse index cancels a pending wrap",
         10,
         4,
         "\n0123456789\033MX",
         {"         X", "0123456789"},
         10,
         0},
        {"backspace in a pending wrap", 10, 4, "0123456789\bX", {"012345678X"}, 10, 0},
        {"wrap on the last row scrolls", 10, 2, "0123456789ABCDEFGHIJK", {"ABCDEFGHIJ", "K"}, 1, 1},
        {"line feed on the last row scrolls", 10, 2, "a\r\nb\r\nc", {"b", "c"}, 1, 1},
        // UTF-8
        {"two-byte character", 10, 4, "caf\xc3\xa9", {"caf\xc3\xa9"}, 4, 0},
        {"0x9C inside UTF-8 is a character", 10, 4, "\xd0\x9c\xd0\x9c", {"\xd0\x9c\xd0\x9c"}, 2, 0},
        {"four-byte character (a wide one)", 10, 4, "\xf0\x9f\x98\x80!", {"\xf0\x9f\x98\x80!"}, 3, 0},
        {"invalid byte",
         10,
         4,
         "a\xff"
         "b",
         {"a\xef\xbf\xbd"
          "b"},
         3,
         0},
        {"cut sequence before ASCII",
         10,
         4,
         "\xe2\x82"
         "a",
         {"\xef\xbf\xbd\xef\xbf\xbd"
          "a"},
         3,
         0},
        {"over-long form", 10, 4, "\xc0\xaf", {"\xef\xbf\xbd\xef\xbf\xbd"}, 2, 0},
        {"surrogate", 10, 4, "\xed\xa0\x80", {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, 3, 0},
        {"C1 control in UTF-8 is a character, not CSI",
         10,
         4,
         "\xc2\x9b"
         "31m",
         {"\xc2\x9b"
          "31m"},
         4,
         0},
        {"lone 0x9B is not CSI",
         10,
         4,
         "\x9b"
         "31m",
         {"\xef\xbf\xbd"
          "31m"},
         4,
         0},
        {"ESC ends a cut character", 10, 4, "\xc3\033[Cx", {"\xef\xbf\xbd x"}, 3, 0},
        // ESC sequences
        {"save and restore the cursor", 10, 4, "ab\0337\r\nxy\0338Z", {"abZ", "xy"}, 3, 0},
        {"an unknown ESC is dropped", 10, 4, "\033Qa", {"Qa"}, 2, 0},
        {"ESC before a control", 10, 4, "ab\033\rX", {"Xb"}, 1, 0},
        {"ESC ESC", 10, 4, "\033\033[2Ca", {"  a"}, 3, 0},
        {"reverse index moves up", 10, 4, "a\nb\033Mc", {"a c", " b"}, 3, 0},
        {"reverse index at the top scrolls down", 10, 4, "ab\r\033Mcd", {"cd", "ab"}, 2, 0},
        {"DEC graphics draw a box edge",
         10,
         4,
         "\033(0lqk\033(Bq",
         {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q"},
         4,
         0},
        {"DEC graphics: underscore is blank, capitals stay", 10, 4, "\033(0_A`", {" A\xe2\x97\x86"}, 3, 0},
        {"DEC graphics keep UTF-8", 10, 4, "\033(0\xc3\xa9x", {"\xc3\xa9\xe2\x94\x82"}, 2, 0},
        {"ESC ( with another set is ignored", 10, 4, "\033(Xq", {"q"}, 1, 0},
        {"keypad modes draw nothing", 10, 4, "a\033=b\033>c", {"abc"}, 3, 0},
        // operating-system commands
        {"OSC ends at BEL", 10, 4, "a\033]0;title\007b", {"ab"}, 2, 0},
        {"OSC ends at ESC \\", 10, 4, "a\033]2;t\033\\b", {"ab"}, 2, 0},
        {"OSC ends at a lone C1 ST",
         10,
         4,
         "a\033]0;t\x9c"
         "b",
         {"ab"},
         2,
         0},
        {"0x9C in an OSC's UTF-8 does not end it", 10, 4, "a\033]0;\xd0\x9cX\007b", {"ab"}, 2, 0},
        {"ESC in an OSC starts a new sequence", 10, 4, "a\033]0;t\033[2Cb", {"a  b"}, 4, 0},
        // string sequences longer than any buffer: a clipboard copy, a sixel picture
        {"a long OSC 52 is skipped to its BEL",
         10,
         4,
         "a\033]52;c;" + std::string(4100, 'Q') + "\007b",
         {"ab"},
         2,
         0},
        {"a long OSC is skipped to its ESC \\",
         10,
         4,
         "a\033]2;" + std::string(4100, 'x') + "\033\\b",
         {"ab"},
         2,
         0},
        {"a long DCS is skipped", 10, 4, "a\033Pq" + std::string(4100, '#') + "\033\\b", {"ab"}, 2, 0},
        {"SOS, PM and APC are skipped", 10, 4, "a\033Xs\033\\b\033^p\033\\c\033_a\007d", {"abcd"}, 4, 0},
        {"a long CSI still acts", 10, 4, "\033[" + std::string(4100, '0') + "2CX", {"  X"}, 3, 0},
        {"many parameters are dropped, not stored",
         10,
         4,
         "\033[" + std::string(5000, ';') + "31mX\033[2;3HY",
         {"X", "  Y"},
         3,
         1},
        // cursor moves
        {"H moves to row and column", 10, 4, "\033[2;3HX", {"", "  X"}, 3, 1},
        {"H without parameters homes", 10, 4, "ab\033[HX", {"Xb"}, 1, 0},
        {"H zero counts as 1", 10, 4, "ab\033[0;0HX", {"Xb"}, 1, 0},
        {"H empty first parameter", 10, 4, "\033[;3HX", {"  X"}, 3, 0},
        {"H is clamped to the screen", 10, 4, "\033[99;99HX", {"", "", "", "         X"}, 10, 3},
        {"A moves up", 10, 4, "\033[4;3H\033[2AX", {"", "  X"}, 3, 1},
        {"A stops at the first row", 10, 4, "\033[2;1H\033[9AX", {"X"}, 1, 0},
        {"B stops at the last row", 10, 4, "\033[9BX", {"", "", "", "X"}, 1, 3},
        {"C stops at the last column", 10, 4, "\033[99CX", {"         X"}, 10, 0},
        {"D stops at the first column", 10, 4, "abc\033[99DX", {"Xbc"}, 1, 0},
        {"C and D default to 1", 10, 4, "abc\033[D\033[DX\033[CY", {"aXcY"}, 4, 0},
        {"vertical moves cancel a pending wrap",
         10,
         4,
         "0123456789\033[BX",
         {"0123456789", "         X"},
         10,
         1},
        {"G goes to a column", 10, 4, "abcdef\033[3GX", {"abXdef"}, 3, 0},
        {"G is clamped", 10, 4, "\033[99GX", {"         X"}, 10, 0},
        {"d goes to a row", 10, 4, "ab\033[3dX", {"ab", "", "  X"}, 3, 2},
        {"d is clamped", 10, 4, "\033[99dX", {"", "", "", "X"}, 1, 3},
        // erase
        {"K erases to the end", 10, 4, "abcdefghij\033[1;6H\033[K", {"abcde"}, 5, 0},
        {"1K erases through the cursor", 10, 4, "abcdefghij\033[1;6H\033[1K", {"      ghij"}, 5, 0},
        {"2K erases the line", 10, 4, "abcdefghij\033[1;6H\033[2K", {}, 5, 0},
        {"K in a pending wrap erases the last column", 10, 4, "0123456789\033[K", {"012345678"}, 10, 0},
        {"J erases to the end of the screen", 10, 4, "abc\r\ndef\r\nghi\033[2;2H\033[J", {"abc", "d"}, 1, 1},
        {"1J erases from the start through the cursor",
         10,
         4,
         "abc\r\ndef\r\nghi\033[2;2H\033[1J",
         {"", "  f", "ghi"},
         1,
         1},
        {"2J and H blank and home", 10, 4, "abc\r\ndef\033[2J\033[H", {}, 0, 0},
        {"X erases characters", 10, 4, "abcdef\033[1;2H\033[2X", {"a  def"}, 1, 0},
        {"X is clamped to the line", 10, 4, "abcdef\033[1;5H\033[99X", {"abcd"}, 4, 0},
        // insert and delete
        {"@ inserts blanks", 10, 4, "abcdef\033[1;2H\033[2@", {"a  bcdef"}, 1, 0},
        {"@ is clamped to the line", 10, 4, "abcdefghij\033[1;3H\033[99@", {"ab"}, 2, 0},
        {"@ pushes cells past the edge away", 10, 4, "abcdefghij\033[1;1H\033[@", {" abcdefghi"}, 0, 0},
        {"P deletes characters", 10, 4, "abcdef\033[1;2H\033[2P", {"adef"}, 1, 0},
        {"P is clamped to the line", 10, 4, "abcdefghij\033[1;3H\033[99P", {"ab"}, 2, 0},
        {"insert mode pushes the line right", 10, 4, "abc\033[1;2H\033[4hXY\033[4lZ", {"aXYZc"}, 4, 0},
        {"insert mode loses cells past the edge", 10, 4, "abcdefghij\033[1;1H\033[4hX", {"Xabcdefghi"}, 1, 0},
        {"L inserts lines", 10, 4, "1\r\n2\r\n3\r\n4\033[2;1H\033[L", {"1", "", "2", "3"}, 0, 1},
        {"M deletes lines", 10, 4, "1\r\n2\r\n3\r\n4\033[2;1H\033[M", {"1", "3", "4"}, 0, 1},
        {"L is clamped to the region", 10, 4, "1\r\n2\r\n3\r\n4\033[2;1H\033[99L", {"1"}, 0, 1},
        {"M is clamped to the region", 10, 4, "1\r\n2\r\n3\r\n4\033[2;1H\033[99M", {"1"}, 0, 1},
        {"L goes to column 0", 10, 4, "1\r\n2\033[2;3H\033[LX", {"1", "X", "2"}, 1, 1},
        {"L and M stay inside the region",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[1;3r\033[2;1H\033[L",
         {"1", "", "2", "4"},
         0,
         1},
        {"L below the region reaches the last row",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[1;2r\033[3;1H\033[L",
         {"1", "2", "", "3"},
         0,
         2},
        // scrolling and regions
        {"S scrolls up", 10, 4, "1\r\n2\r\n3\r\n4\033[S", {"2", "3", "4"}, 1, 3},
        {"S is clamped to the region", 10, 4, "1\r\n2\r\n3\r\n4\033[1000S", {}, 1, 3},
        {"T scrolls down", 10, 4, "1\r\n2\r\n3\r\n4\033[T", {"", "1", "2", "3"}, 1, 3},
        {"T is clamped to the region", 10, 4, "1\r\n2\r\n3\r\n4\033[1000T", {}, 1, 3},
        {"r homes the cursor", 10, 4, "abc\033[2;3rX", {"Xbc"}, 1, 0},
        {"line feed at the region bottom scrolls the region",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[2;3r\033[3;1H\nX",
         {"1", "3", "X", "4"},
         1,
         2},
        {"wrap at the region bottom scrolls the region",
         10,
         4,
         "\033[4;1Hz\033[1;2r\033[2;1H0123456789AB",
         {"0123456789", "AB", "", "z"},
         2,
         1},
        {"line feed below the region moves down", 10, 4, "\033[1;2r\033[3;1Ha\nb", {"", "", "a", " b"}, 2, 3},
        {"line feed on the last row below the region stays",
         10,
         4,
         "\033[1;2r\033[4;1Ha\nb",
         {"", "", "", "ab"},
         2,
         3},
        {"reverse index at the region top scrolls the region",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[2;3r\033[2;1H\033MX",
         {"1", "X", "2", "4"},
         1,
         1},
        {"S and T act on the region", 10, 4, "1\r\n2\r\n3\r\n4\033[2;3r\033[S", {"1", "3", "", "4"}, 0, 0},
        {"r with top >= bottom is ignored",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[3;2r\nX",
         {"2", "3", "4", " X"},
         2,
         3},
        {"r with one parameter runs to the last row",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[2r\033[4;1H\nX",
         {"1", "3", "4", "X"},
         1,
         3},
        {"r bottom is clamped to the screen",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[2;99r\033[4;1H\nX",
         {"1", "3", "4", "X"},
         1,
         3},
        {"r without parameters resets the region",
         10,
         4,
         "1\r\n2\r\n3\r\n4\033[2;3r\033[r\033[4;1H\nX",
         {"2", "3", "4", "X"},
         1,
         3},
        // repeat
        {"b repeats the last character", 10, 4, "x\033[3b", {"xxxx"}, 4, 0},
        {"b without a character is ignored", 10, 4, "\033[3bx", {"x"}, 1, 0},
        {"b wraps like text", 10, 2, "a\033[12b", {"aaaaaaaaaa", "aaa"}, 3, 1},
        // sequences this terminal does not act on
        {"unknown final is consumed", 10, 4, "a\033[5qb", {"ab"}, 2, 0},
        {"> sequences are not renditions", 10, 4, "\033[>4;2mX\033[>cY", {"XY"}, 2, 0},
        {"intermediate bytes", 10, 4, "a\033[2 qb\033[!pc", {"abc"}, 3, 0},
        {"colon sub-parameters", 10, 4, "a\033[4:3mb", {"ab"}, 2, 0},
        {"controls act inside a sequence", 10, 4, "abc\033[\r2CX", {"abX"}, 3, 0},
        {"CAN cancels a sequence",
         10,
         4,
         "a\033[2\x18"
         "Cb",
         {"aCb"},
         3,
         0},
        {"a non-ASCII byte ends a sequence",
         10,
         4,
         "a\033[2\xc3\xa9"
         "b",
         {"a\xc3\xa9"
          "b"},
         3,
         0},
        {"no replies are drawn", 10, 4, "a\033[6n\033[c\033[5nb", {"ab"}, 2, 0},
        // Wide characters take two cells and combining marks none, as the programs count them
        // (wcwidth); a wide character cut by any change is blanked whole.
        {"wide characters take two cells",
         10,
         4,
         "\xe6\x97\xa5\xe6\x9c\xac"
         "X",
         {"\xe6\x97\xa5\xe6\x9c\xac"
          "X"},
         5,
         0},
        {"cursor moves count wide cells",
         20,
         4,
         "wide:\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
         "X\r\n\033[A\033[14C!",
         {"wide:\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
          "X  !"},
         15,
         0},
        {"wide character in the last column goes to the next line",
         10,
         4,
         "123456789\xe6\x97\xa5",
         {"123456789", "\xe6\x97\xa5"},
         2,
         1},
        {"wide character filling the row leaves a wrap pending",
         10,
         4,
         "12345678\xe6\x97\xa5",
         {"12345678\xe6\x97\xa5"},
         10,
         0},
        {"wide character wraps in a scroll region at the right edge",
         10,
         3,
         "\033[2;3r\033[3;9H\xe6\x97\xa5\xe6\x97\xa5",
         {"", "        \xe6\x97\xa5", "\xe6\x97\xa5"},
         2,
         2},
        {"one column: a wide character takes the one cell", 1, 2, "\xe6\x97\xa5", {"\xe6\x97\xa5"}, 1, 0},
        {"overwriting the first half", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[1GX", {"X \xe6\x9c\xac"}, 1, 0},
        {"overwriting the second half", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[2GX", {" X\xe6\x9c\xac"}, 2, 0},
        {"a wide character over two halves",
         10,
         4,
         "\xe6\x97\xa5\xe6\x9c\xac\033[2G\xe8\xaa\x9e",
         {" \xe8\xaa\x9e"},
         3,
         0},
        {"erase to the end from a second half", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[2G\033[K", {}, 1, 0},
        {"erase from the start through a first half",
         10,
         4,
         "\xe6\x97\xa5\xe6\x9c\xac\033[3G\033[1K",
         {},
         2,
         0},
        {"erase the display from a second half", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[2G\033[J", {}, 1, 0},
        {"erase one half with X", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[2G\033[X", {"  \xe6\x9c\xac"}, 1, 0},
        {"insert blanks inside a wide character",
         10,
         4,
         "\xe6\x97\xa5\xe6\x9c\xac\033[2G\033[@",
         {"   \xe6\x9c\xac"},
         1,
         0},
        {"insert blanks pushing a wide character's half off the row",
         10,
         4,
         "12345678\xe6\x97\xa5\033[1G\033[@",
         {" 12345678"},
         0,
         0},
        {"delete inside a wide character",
         10,
         4,
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\033[2G\033[P",
         {" \xe6\x9c\xac\xe8\xaa\x9e"},
         1,
         0},
        {"delete a first half", 10, 4, "\xe6\x97\xa5\xe6\x9c\xac\033[1G\033[P", {" \xe6\x9c\xac"}, 0, 0},
        {"delete past a wide character",
         10,
         4,
         "a\xe6\x97\xa5"
         "b\033[1G\033[P",
         {"\xe6\x97\xa5"
          "b"},
         0,
         0},
        {"insert mode with a wide character",
         10,
         4,
         "ab\033[1G\033[4h\xe6\x97\xa5",
         {"\xe6\x97\xa5"
          "ab"},
         2,
         0},
        {"insert mode pushes a wide character off the row",
         10,
         4,
         "12345678\xe6\x97\xa5\033[1G\033[4hX",
         {"X12345678"},
         1,
         0},
        {"repeat a wide character",
         10,
         4,
         "\xe6\x97\xa5\033[2b",
         {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"},
         6,
         0},
        {"a combining mark joins the character before it", 10, 4, "e\xcc\x81X", {"e\xcc\x81X"}, 2, 0},
        {"two marks join one character", 10, 4, "e\xcc\x81\xcc\xa3X", {"e\xcc\x81\xcc\xa3X"}, 2, 0},
        {"a mark after a wide character joins it",
         10,
         4,
         "\xe6\x97\xa5\xcc\x81X",
         {"\xe6\x97\xa5\xcc\x81X"},
         3,
         0},
        {"a mark in a pending wrap joins the last column",
         10,
         4,
         "123456789e\xcc\x81",
         {"123456789e\xcc\x81"},
         10,
         0},
        {"a mark at column 0 is dropped",
         10,
         4,
         "\xcc\x81"
         "a",
         {"a"},
         1,
         0},
        {"a zero-width joiner joins too",
         10,
         4,
         "a\xe2\x80\x8d"
         "b",
         {"a\xe2\x80\x8d"
          "b"},
         2,
         0},
    };
    return cases;
}

// Uses EXPECT throughout, so one wrong case reports its text, cursor and counters together and the
// remaining cases still run. The text in how is appended to the case name and tells which way of
// cutting the input failed.
void ExpectScreen(ScreenModel& model, const ScreenCase& c, const std::string& how) {
    EXPECT_EQ(model.Texts(), c.rowsShown) << c.name << how;
    EXPECT_EQ(model.cursorX, c.cursorX) << c.name << how << ": cursor column";
    EXPECT_EQ(model.cursorY, c.cursorY) << c.name << how << ": cursor row";
    // The rows and the cursor can come out right even when the emulator made a call the model
    // counts as bad, so this is checked on its own.
    EXPECT_EQ(model.badCalls, 0) << c.name << how;
    // An empty string is the passing answer; anything else is printed as part of the failure
    // message. Row text alone would not be enough, because it shows a wide character as one
    // character and not as two cells.
    EXPECT_EQ(model.WideCellsFault(), "") << c.name << how;
}

// The baseline of the three runs over the table. A case that fails here is drawn wrongly in
// itself; one that passes here and fails in the split runs loses something between two writes.
TEST(AnsiTerminalScreen, WholeChunk) {
    for (const ScreenCase& c : ScreenCases()) {
        TerminalOnModel t(c.columns, c.rows);
        t.Write(c.input);
        ExpectScreen(t.model, c, "");
    }
}

// A sequence or a character cut anywhere between two chunks continues in the next one.
TEST(AnsiTerminalScreen, EverySplitIntoTwoChunks) {
    for (const ScreenCase& c : ScreenCases()) {
        // Starts at 1 and stops before the size, so both chunks hold at least one byte. The work
        // grows with the square of the input: the case with 5000 semicolons is 5013 bytes long,
        // which makes 5012 terminals and about 25 MB of writes.
        for (size_t split = 1; split < c.input.size(); ++split) {
            TerminalOnModel t(c.columns, c.rows);
            t.Write(c.input.substr(0, split));
            // Goes to the same terminal object as the first chunk, since the half-read sequence or
            // character is remembered there. With "caf" and a two-byte é cut between its bytes,
            // the first write must not draw a replacement character for the lone lead byte.
            t.Write(c.input.substr(split));
            ExpectScreen(t.model, c, " split at " + std::to_string(split));
        }
    }
}

// Puts a boundary between all bytes at once, which the two-chunk test cannot do: a sequence such
// as ESC [ 2 ; 3 H has to survive five boundaries in a row, with both parameters kept.
TEST(AnsiTerminalScreen, OneByteAtATime) {
    for (const ScreenCase& c : ScreenCases()) {
        TerminalOnModel t(c.columns, c.rows);
        // The constructor taking a count and a character makes a one-byte string even for NUL; a C
        // string would turn that byte into an empty write.
        for (char byte : c.input) t.Write(std::string(1, byte));
        ExpectScreen(t.model, c, " byte by byte");
    }
}

TEST(AnsiTerminalScreen, SplitExamples) {
    // ESC [ 3 | 1 m red | text
    TerminalOnModel t(10, 4);
    // The digit 3 has to be kept as an unfinished parameter so that the 1 in the next chunk makes
    // it 31, red, which is 0x04. If the number started afresh, the 1 alone would mean bold and the
    // cell would be 0x0F.
    t.Write("\033[3");
    t.Write("1mred");
    EXPECT_EQ(t.model.Text(0), "red");
    EXPECT_EQ(t.model.At(0, 0).colour, 0x04);
    // 0xC3 | 0xA9
    t.Write("\r\n\xc3");
    // Completes the character begun by 0xC3 at the end of the previous write. Treated separately,
    // each of the two bytes would be invalid and the row would show two replacement characters.
    t.Write("\xa9");
    EXPECT_EQ(t.model.Text(1), "\xc3\xa9");
}

// A BEL in plain text sounds once for each byte and takes no cell, so "ab" stays unbroken. The
// next test covers the other meaning of the same byte, where it ends an operating-system command
// and stays silent.
TEST(AnsiTerminalScreen, BellBeeps) {
    TerminalOnModel t(10, 4);
    t.Write("a\007b\007");
    EXPECT_EQ(t.model.beeps, 2);
    EXPECT_EQ(t.model.Text(0), "ab");
}

TEST(AnsiTerminalScreen, EndlessOscLeavesTheScreenAsItWas) {
    TerminalOnModel t(10, 4);
    t.Write("ab\033]52;c;");
    const std::string payload(4096, 'A');
    // 2560 writes of 4096 bytes make 10,485,760 bytes within one unfinished command. They have to
    // be skipped as they arrive: nothing may be drawn, and the cursor must stay at column 2 behind
    // "ab".
    for (int i = 0; i < 10 * 256; ++i) t.Write(payload);  // 10 MB, no terminator yet
    EXPECT_EQ(t.model.Texts(), std::vector<std::string>{"ab"});
    EXPECT_EQ(t.model.cursorX, 2);
    EXPECT_EQ(t.model.beeps, 0);
    // The BEL here is the terminator of the command and not a bell, so the beep count stays 0. The
    // c right after it is ordinary text again and lands at the cursor left by "ab".
    t.Write("\007c");
    EXPECT_EQ(t.model.Texts(), std::vector<std::string>{"abc"});
    EXPECT_EQ(t.model.beeps, 0);
}

struct RenditionCase {
    std::string input;  // ends with the character whose cell is looked at
    // A text-mode attribute: the low four bits are the foreground and the high four the
    // background, with blue as 1 and red as 4, the reverse of the order in the escape codes. So 31
    // gives 0x04 on the default 0x07, and 44 gives 0x17.
    int colour;
};

TEST(AnsiTerminalRendition, Table) {
    // Bold sets bit 0x08 and underline bit 0x80; either may be set already, so 91;1 is the same
    // 0x0C as 31;1. Reverse swaps the halves: 31;44 is 0x14 and 7 makes it 0x41. An extended
    // colour consumes its own parameters and no more, so 38;5;196;44 still sets the blue
    // background and gives 0x1C. With an unknown form such as 38;9;31 the 31 must not be taken for
    // red, and the colour stays 0x07.
    const std::vector<RenditionCase> cases = {
        {"X", 0x07},
        {"\033[31mX", 0x04},
        {"\033[31;1mX", 0x0C},
        {"\033[91;1mX", 0x0C},
        {"\033[1;91mX", 0x0C},
        {"\033[1;1;1mX", 0x0F},
        {"\033[44mX", 0x17},
        {"\033[7mX", 0x70},
        {"\033[31;44;7mX", 0x41},
        {"\033[7;27mX", 0x07},
        {"\033[4mX", 0x87},
        {"\033[4;24mX", 0x07},
        {"\033[104;4mX", 0x97},
        {"\033[31;1m\033[0mX", 0x07},
        {"\033[31;1m\033[mX", 0x07},
        {"\033[31;39mX", 0x07},
        {"\033[31;99mX", 0x07},
        {"\033[44;49mX", 0x07},
        {"\033[44;109mX", 0x07},
        {"\033[97;100mX", 0x8F},
        {"\033[32;42mX", 0x22},
        {"\033[5;3;22;9mX", 0x07},
        {"\033[38;5;196mX", 0x0C},
        {"\033[38;5;1mX", 0x04},
        {"\033[38;5;9mX", 0x0C},
        {"\033[48;5;21mX", 0x97},
        {"\033[38;5;231mX", 0x0F},
        {"\033[38;5;232mX", 0x00},
        {"\033[38;5;31mX", 0x03},
        {"\033[38;5;196;44mX", 0x1C},
        {"\033[38;2;0;255;0mX", 0x0A},
        {"\033[38;2;255;0;0;4mX", 0x8C},
        {"\033[48;2;0;0;120;33mX", 0x16},
        {"\033[38;5;999mX", 0x07},
        {"\033[38;5mX", 0x07},
        {"\033[38;2;1;2mX", 0x07},
        {"\033[38;9;31mX", 0x07},
        {"\033[58;5;31mX", 0x07},
    };
    for (const RenditionCase& c : cases) {
        TerminalOnModel t(10, 4);
        t.Write(c.input);
        // Looks at the first cell because the sequences take no cells themselves and X is the only
        // character drawn. PrintToString writes the ESC as a readable escape, so a failure message
        // does not send it raw to the console running the tests.
        EXPECT_EQ(t.model.At(0, 0).colour, c.colour) << testing::PrintToString(c.input);
    }
}

TEST(AnsiTerminalRendition, DefaultsComeFromTheCommandLineColour) {
    TerminalOnModel t(10, 4, 0x1E);
    t.Write("a\033[31mb\033[39mc\033[42md\033[49me\033[0mf");
    // With the default 0x1E, code 31 replaces the whole foreground, its bright bit included, and
    // gives 0x14. Code 39 brings back the E and not the usual 7, 42 changes only the background to
    // give 0x2E, and both 49 and 0 return to 0x1E.
    const int expected[] = {0x1E, 0x14, 0x1E, 0x2E, 0x1E, 0x1E};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(t.model.At(x, 0).colour, expected[x]) << x;
}

TEST(AnsiTerminalRendition, ErasedCellsTakeTheCurrentColour) {
    TerminalOnModel t(10, 4);
    t.Write("abc\033[44m\033[2J");
    // Erasing fills with the colour in force at that moment, here blue background 0x17, even in
    // cells that never held text.
    EXPECT_EQ(t.model.At(5, 2).colour, 0x17);
    EXPECT_EQ(t.model.At(0, 0).character, static_cast<uint32_t>(' '));
    t.Write("\033[42m\033[1;3H\033[K");
    // The second erase starts at the cursor, column 2, so column 1 keeps the 0x17 of the first
    // erase while column 9 takes the green 0x27. Changing the colour alone repaints nothing.
    EXPECT_EQ(t.model.At(1, 0).colour, 0x17);
    EXPECT_EQ(t.model.At(9, 0).colour, 0x27);
    t.Write("\033[41m\033[S");
    EXPECT_EQ(t.model.At(0, 3).colour, 0x47);  // the row scrolled in
}

TEST(AnsiTerminalScrollBack, RowsScrolledOffTheWholeScreenAreKept) {
    TerminalOnModel t(10, 3);
    t.Write("\033[31mred\r\n2\r\n3\r\n4\r\n5");
    // Five lines on three rows: the first two line feeds only move the cursor down, and the other
    // two each push out the top row. So "red" and "2" are kept, oldest first, and "3", "4" and "5"
    // remain on the screen.
    ASSERT_EQ(t.model.scrollBack.size(), 2u);
    EXPECT_EQ(ScreenModel::RowText(t.model.scrollBack[0]), "red");
    EXPECT_EQ(t.model.scrollBack[0][0].colour, 0x04);
    // A kept row has the full width of the screen, blanks included, and its colours, and not just
    // the three cells that were written.
    EXPECT_EQ(t.model.scrollBack[0].size(), 10u);
    EXPECT_EQ(ScreenModel::RowText(t.model.scrollBack[1]), "2");
    // An explicit scroll of the whole screen feeds the scroll-back just as line feeds do; "3" and
    // "4" follow in the order in which they left the top.
    t.Write("\033[2S");
    ASSERT_EQ(t.model.scrollBack.size(), 4u);
    EXPECT_EQ(ScreenModel::RowText(t.model.scrollBack[2]), "3");
    EXPECT_EQ(ScreenModel::RowText(t.model.scrollBack[3]), "4");
}

// Output that runs down the screen scrolls once a line; within one chunk those scrolls are made
// many rows at a time. Whatever follows the line feeds in the same chunk, the screen, its colours,
// the cursor and the scroll-back are those of the same bytes written one at a time.
TEST(AnsiTerminalScrollBack, ManyLinesInOneChunkAsOneByteAtATime) {
    std::string lines;
    // Each line is at most seven characters, so none wraps on the ten columns used below. On five
    // rows the 23 line feeds scroll 19 times, because the first four only move the cursor down.
    for (int i = 0; i < 23; ++i) lines += "line " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        std::string input;
        // Set on both models before anything is written. With it off, the two scroll-backs are
        // still compared, but the minimum size at the end of the loop is not asked for.
        bool scrollBack;
    } const cases[] = {
        {"more than two screens of lines", lines + lines + "last", true},
        {"the scroll-back off", lines + lines, false},
        {"a colour change after the line feeds", lines + "\033[41m\r\nred\r\n\n" + lines, true},
        {"the cursor moved up and a row written", lines + "\033[2;3HX\033[K\r\n" + lines, true},
        {"a line erased at the bottom", lines + "abc\033[1K\r\n\033[2Kdef\r\n", true},
        {"the screen erased", lines + "\033[2J\033[Hx\r\n" + lines, true},
        {"the alternate screen", lines + "\033[?1049hxyz\r\n\n\n\n\033[?1049l" + lines, true},
        {"a scroll region set and used", lines + "\033[2;4r\033[4;1H\n\n\033[r" + lines, true},
        {"a scroll and a reverse index", lines + "\033[3S\033M\033[T" + lines, true},
        {"wrapped and wide characters", lines + std::string(25, 'w') + "\xe4\xb8\xad\xe6\x96\x87" + lines,
         true},
        {"lines inserted and deleted", lines + "\033[5;1H\033[2L\033[3M\033[10;1H" + lines, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first terminal gets the input in one write, where several scrolls may be joined. The
        // second gets one byte a write, so no two line feeds share a chunk, and its result serves
        // as the reference.
        TerminalOnModel whole(10, 5), bytes(10, 5);
        whole.model.scrollBackEnabled = bytes.model.scrollBackEnabled = c.scrollBack;
        whole.Write(c.input);
        for (char byte : c.input) bytes.Write(std::string(1, byte));
        // An ASSERT, because the loop below indexes both vectors with one counter. It leaves the
        // whole test when it fails, so later cases are not run; the scoped trace names the case
        // that stopped it.
        ASSERT_EQ(whole.model.cells.size(), bytes.model.cells.size());
        // Compares cell by cell and not by row text, which drops blanks at the end and all
        // colours. This matters in the case that sets a red background after the line feeds: rows
        // scrolled in before the change must keep the old colour, even if the scroll is carried
        // out later.
        for (size_t i = 0; i < whole.model.cells.size(); ++i) {
            EXPECT_EQ(whole.model.cells[i].character, bytes.model.cells[i].character) << "cell " << i;
            EXPECT_EQ(whole.model.cells[i].colour, bytes.model.cells[i].colour) << "cell " << i;
        }
        EXPECT_EQ(whole.model.cursorX, bytes.model.cursorX);
        EXPECT_EQ(whole.model.cursorY, bytes.model.cursorY);
        ASSERT_EQ(whole.model.scrollBack.size(), bytes.model.scrollBack.size());
        for (size_t row = 0; row < whole.model.scrollBack.size(); ++row)
            for (size_t x = 0; x < whole.model.scrollBack[row].size(); ++x) {
                EXPECT_EQ(whole.model.scrollBack[row][x].character, bytes.model.scrollBack[row][x].character);
                EXPECT_EQ(whole.model.scrollBack[row][x].colour, bytes.model.scrollBack[row][x].colour);
            }
        EXPECT_EQ(whole.model.badCalls, 0);
        if (c.scrollBack) {
            // One block of 23 lines alone leaves 19 rows in the scroll-back, so more than 20 shows
            // that what follows the block scrolled too. The tightest case is the line erased at
            // the bottom, with 19 + 2 = 21.
            EXPECT_GT(whole.model.scrollBack.size(), 20u);
        }
    }
}

TEST(AnsiTerminalScrollBack, NotFromARegionNorWhenOff) {
    TerminalOnModel t(10, 4);
    // The region starts at the top row but ends at row 3 of 4. The two line feeds at its bottom
    // and the S push rows out at the top of the screen, yet none are kept, because the region is
    // not the whole screen. The final 1;4r makes the region full again for the steps below.
    t.Write("\033[1;3r\033[3;1H\n\n\033[S\033[1;4r");
    EXPECT_TRUE(t.model.scrollBack.empty());
    t.model.scrollBackEnabled = false;
    // Scrolls the whole screen three times with the scroll-back off. Those rows are gone for good:
    // when it is switched on again, the next line feed adds one row, not four.
    t.Write("\033[4;1H\n\n\033[S");
    EXPECT_TRUE(t.model.scrollBack.empty());
    t.model.scrollBackEnabled = true;
    t.Write("\n");
    EXPECT_EQ(t.model.scrollBack.size(), 1u);
    // Deleting lines is not scrolling off the top.
    t.Write("\033[H\033[M");
    EXPECT_EQ(t.model.scrollBack.size(), 1u);
}

TEST(AnsiTerminalAlternateScreen, SavesAndRestoresScreenAndCursor) {
    TerminalOnModel t(10, 4);
    t.Write("abc\r\ndef\033[?1049h");
    // Entering gives a blank screen with the cursor at the top left, although the cursor stood at
    // column 3 of row 1. That position is saved with the text and comes back on leaving.
    EXPECT_TRUE(t.model.Texts().empty());
    EXPECT_EQ(t.model.cursorX, 0);
    EXPECT_EQ(t.model.cursorY, 0);
    t.Write("xyz\r\n\n\n\n\n\n\033[2S");  // scrolls while alternate: nothing reaches the scroll-back
    EXPECT_TRUE(t.model.scrollBack.empty());
    t.Write("\033[?1049l");
    EXPECT_EQ(t.model.Texts(), (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(t.model.cursorX, 3);
    EXPECT_EQ(t.model.cursorY, 1);
    EXPECT_TRUE(t.model.saved.empty());
    // Shows that the scroll-back works again after leaving. From the restored row 1 the first two
    // line feeds reach row 3, the last, and the third scrolls one row off.
    t.Write("\r\n\n\n");
    EXPECT_EQ(t.model.scrollBack.size(), 1u);
}

TEST(AnsiTerminalAlternateScreen, EnteringTwiceSavesTheScreenOnce) {
    TerminalOnModel t(10, 4);
    // The second entry comes while the alternate screen is already shown and must not save again.
    // Otherwise the copy would hold "xyz", and the single leave at the end would bring that back
    // in place of "abc".
    t.Write("abc\033[?1049hxyz\033[?1049hq\033[?1049l");
    EXPECT_EQ(t.model.Texts(), std::vector<std::string>{"abc"});
    EXPECT_TRUE(t.model.saved.empty());
    t.Write("\033[?1049l\033[?47l");  // leaving when not entered changes no cells
    EXPECT_EQ(t.model.Texts(), std::vector<std::string>{"abc"});
    EXPECT_EQ(t.model.badCalls, 0);
}

TEST(AnsiTerminalAlternateScreen, ModesWithoutAndWithCursor) {
    TerminalOnModel t(10, 4);
    t.Write("abc\033[?47hxy\033[?47l");
    EXPECT_EQ(t.model.Text(0), "abc");
    // The value 2 tells two things: entering moved the cursor to column 0, since "xy" from column
    // 3 would end at 5, and leaving did not put back the 3 from after "abc".
    EXPECT_EQ(t.model.cursorX, 2);  // 47 leaves the cursor where it was
    t.Write("\033[?1047hq\033[?1047l");
    EXPECT_EQ(t.model.Text(0), "abc");
    // Mode 1048 saves and restores the cursor alone. It is saved at column 4 of row 1, moved home
    // and restored, so Z lands behind four blanks on row 1 and the text on row 0 is untouched.
    t.Write("\033[2;5H\033[?1048h\033[H\033[?1048lZ");
    EXPECT_EQ(t.model.Text(1), "    Z");
}

TEST(AnsiTerminalAlternateScreen, DestructionLeavesIt) {
    TerminalOnModel t(10, 4);
    t.Write("keep\033[?1049hgone");
    // Destroys the emulator while the alternate screen is still shown, as when a program ends
    // without leaving it. The model outlives it, so the test can see that the old screen was put
    // back and no saved copy is left behind.
    t.terminal.reset();
    EXPECT_EQ(t.model.Text(0), "keep");
    EXPECT_TRUE(t.model.saved.empty());
}

TEST(AnsiTerminalModes, CursorVisibility) {
    TerminalOnModel t(10, 4);
    // Gives the cursor a known size before it is hidden. Hiding sets the size to 0, writing text
    // meanwhile must not bring it back, and showing it has to return to this 15 and not to some
    // fixed size.
    t.model.cursorSize = 15;
    t.Write("\033[?25l");
    EXPECT_EQ(t.model.cursorSize, 0);
    t.Write("a");
    EXPECT_EQ(t.model.cursorSize, 0);
    t.Write("\033[?25h");
    EXPECT_EQ(t.model.cursorSize, 15);
}

TEST(AnsiTerminalModes, ACursorMovedByOthersIsFollowed) {
    TerminalOnModel t(10, 4);
    t.Write("ab");
    // Moves the cursor behind the emulator's back between two writes. The next write must start
    // from the screen's own cursor and not from a position remembered since "ab", so X lands at
    // column 5 of row 2.
    t.model.cursorX = 5;
    t.model.cursorY = 2;
    t.Write("X");
    EXPECT_EQ(t.model.Text(2), "     X");
}

TEST(AnsiTerminalModes, ResizeBetweenChunks) {
    TerminalOnModel t(10, 4);
    t.Write("\033[2;3r\033[?1049h\033[4;10Habc");
    // Only the model is told of the new size, so the emulator has to notice it at the next write.
    // By now the scroll region, the cursor and the screen saved on entry all belong to 10 x 4 and
    // partly lie outside 5 x 2.
    t.model.Resize(5, 2);
    // Uses each of those leftovers in turn: a clamped move, text and line feeds at the bottom,
    // leaving the alternate screen, a scroll by more rows than there are, and a second leave with
    // nothing saved. Only the count of bad calls is checked; the test does not settle what the
    // picture should be after a resize.
    t.Write("\033[99;99Hx\r\n\n\033[?1049l\033[10Sy\033[?1049l");
    EXPECT_EQ(t.model.badCalls, 0);
    t.model.Resize(20, 6);
    // An octal escape takes at most three digits, so this begins with ESC 8, which restores the
    // cursor. Then the screen has grown to six rows, and moving to the last one, feeding lines and
    // scrolling must all work with the new height.
    t.Write("\0338\033[6;1H\n\n\033[S");
    EXPECT_EQ(t.model.badCalls, 0);
}

}  // namespace
