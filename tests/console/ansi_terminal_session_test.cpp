// Recorded sessions: a coloured long listing (ls -l --color=always /usr/bin as a pseudo-terminal
// delivers it, LF turned into CR LF) and a full-screen editor drawing its screen. Both must draw
// the expected picture, and every truncation, byte flip and re-chunking of them must end without a
// crash, a hang or a write outside the screen.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/console/terminal_test_screen.h"

namespace {

std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(YV_SOURCE_DIR) + "/tests/console/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a full-screen editor sends on an 80 x 25 terminal to open a short C file, scroll, edit a
// little and quit.
std::string EditorSession() {
    std::string s;
    s += "\033[?1049h\033[22;0;0t\033[?1h\033=\033[H\033[2J\033]2;hello.c - EDIT\007";
    s += "\033[?25l\033[1;24r";
    s += "\033[1;1H\033[35m#include\033[m \033[31m<stdio.h>\033[m";
    s += "\033[3;1H\033[32mint\033[m main(\033[32mvoid\033[m) {";
    s += "\033[4;5H\033[33mprintf\033[m(\033[31m\"caf\xc3\xa9 \xd0\x9c\xd0\xb8\xd1\x80\\n\"\033[m);";
    s += "\033[5;5H\033[33mreturn\033[m \033[31m0\033[m;\r\n}";
    for (int row = 7; row <= 24; ++row) s += "\033[" + std::to_string(row) + ";1H\033[94m~\033[m";
    s += "\033[25;1H\033[1m\"hello.c\" 6L, 91B\033[m\033[25;63H1,1\033[11CAll";
    s += "\033[1;1H\033[?25h";
    // Scroll the text region up one line and back down.
    s +=
        "\033[?25l\033[24;1H\n\033[1;1H\033M\033[1;1H\033[35m#include\033[m \033[31m<stdio.h>\033[m\033[?25h";
    // Open a line below line 3 and type into it.
    s += "\033[?25l\033[4;1H\033[L\033[4;5H\033[33mputs\033[m(\033[31m\"box\"\033[m);\033[?25h";
    // A box in line-drawing characters on rows 10 to 12.
    s += "\033[10;20H\033(0lqqqqk\033[11;20Hx    x\033[12;20Hmqqqqj\033(B\033[11;22Hok";
    // Delete "int " on row 3, insert two blanks, erase, delete two lines lower down.
    s += "\033[3;1H\033[4P\033[3;6H\033[2@\033[3;12H\033[2X\033[14;1H\033[2M";
    // The status line in reverse video; a cursor position far off the screen is clamped.
    s += "\033[25;1H\033[K\033[7m-- INSERT --\033[27m\033[99;199H";
    return s;
}

const std::vector<std::string> kEditorScreen = {
    "#include <stdio.h>",
    "",
    "main(  void  {",
    "    puts(\"box\");",
    "    printf(\"caf\xc3\xa9 \xd0\x9c\xd0\xb8\xd1\x80\\n\");",
    "    return 0;",
    "}",
    "~",
    "~",
    "~                  \xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90",
    "~                  \xe2\x94\x82 ok \xe2\x94\x82",
    "~                  \xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98",
    "~",
    "~",
    "~",
    "~",
    "~",
    "~",
    "~",
    "~",
    "~",
    "~",
    "",
    "",
    "-- INSERT --",
};

TEST(AnsiTerminalSession, EditorDrawsItsScreenAndLeavesTheOldOne) {
    TerminalOnModel t(80, 25);
    t.Write("$ edit hello.c\r\n");
    t.Write(EditorSession());
    EXPECT_EQ(t.model.Texts(), kEditorScreen);
    EXPECT_EQ(t.model.cursorX, 79);
    EXPECT_EQ(t.model.cursorY, 24);
    EXPECT_EQ(t.model.At(0, 0).colour, 0x05);   // magenta keyword
    EXPECT_EQ(t.model.At(0, 8).colour, 0x09);   // bright blue tilde
    EXPECT_EQ(t.model.At(0, 24).colour, 0x70);  // reverse status
    EXPECT_TRUE(t.model.scrollBack.empty());
    EXPECT_EQ(t.model.badCalls, 0);

    t.Write("\033[?1l\033>\033[?1049l");
    EXPECT_EQ(t.model.Texts(), std::vector<std::string>{"$ edit hello.c"});
    EXPECT_EQ(t.model.cursorX, 0);
    EXPECT_EQ(t.model.cursorY, 1);
}

TEST(AnsiTerminalSession, ColouredListingScrollsIntoTheScrollBack) {
    std::string listing = ReadFixture("ls_color_usr_bin.out");
    ASSERT_GT(listing.size(), 10000u);
    size_t lines = 0;
    for (char c : listing) lines += c == '\n';

    TerminalOnModel t(80, 25);
    t.Write(listing);
    EXPECT_EQ(t.model.badCalls, 0);
    // Each line ends in CR LF; lines wider than the screen wrap onto more rows.
    EXPECT_GE(t.model.scrollBack.size(), lines - 24);
    EXPECT_EQ(ScreenModel::RowText(t.model.scrollBack[0]).substr(0, 5), "total");
    EXPECT_EQ(t.model.cursorX, 0);
    EXPECT_EQ(t.model.cursorY, 24);
    // The first executable's name is bright green on the default background.
    const std::vector<Cell>& first = t.model.scrollBack[1];
    std::string text = ScreenModel::RowText(first);
    size_t name = text.find(" 7z");
    ASSERT_NE(name, std::string::npos);
    EXPECT_EQ(first[name + 1].colour, 0x0A);
    EXPECT_EQ(first[0].colour, 0x07);
}

// A small deterministic generator, so that a failing mutant can be found again.
struct Random {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

void RunMutant(const std::string& bytes, int columns, int rows, Random& random) {
    TerminalOnModel t(columns, rows);
    size_t position = 0;
    while (position < bytes.size()) {
        size_t n = 1 + random.Below(1500);
        t.Write(bytes.substr(position, n));
        position += n;
    }
    EXPECT_EQ(t.model.WideCellsFault(), "");
    t.terminal.reset();
    EXPECT_EQ(t.model.badCalls, 0);
    EXPECT_TRUE(t.model.saved.empty()) << "the alternate screen is left at the end";
}

void MutateAndRun(const std::string& original, uint64_t seed) {
    Random random{seed};
    const int sizes[][2] = {{80, 25}, {7, 3}, {1, 1}};
    // Truncations.
    for (int i = 0; i < 60; ++i) {
        std::string cut = original.substr(0, random.Below(static_cast<uint32_t>(original.size())));
        for (const auto& size : sizes) RunMutant(cut, size[0], size[1], random);
    }
    // Byte flips, insertions and deletions.
    for (int i = 0; i < 150; ++i) {
        std::string mutant = original;
        int changes = 1 + random.Below(12);
        for (int k = 0; k < changes && !mutant.empty(); ++k) {
            size_t at = random.Below(static_cast<uint32_t>(mutant.size()));
            switch (random.Below(4)) {
                case 0:
                    mutant[at] = static_cast<char>(mutant[at] ^ (1 << random.Below(8)));
                    break;
                case 1:
                    mutant[at] = static_cast<char>(random.Below(256));
                    break;
                case 2:
                    mutant.insert(at, 1, "\033[;0123456789?m\x9c\x07\xc3\xe2"[random.Below(17)]);
                    break;
                default:
                    mutant.erase(at, 1 + random.Below(8));
                    break;
            }
        }
        RunMutant(mutant, sizes[i % 3][0], sizes[i % 3][1], random);
    }
}

TEST(AnsiTerminalSession, MutatedListingEndsSoundly) {
    MutateAndRun(ReadFixture("ls_color_usr_bin.out"), 1);
}

// Wide characters, emoji and combining marks at the right edge, in a scroll region and under
// the edits that cut them (overwrites, inserts, deletes, erases, insert mode).
std::string WideTextSession() {
    std::string session;
    const char* pieces[] = {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                            "e\xcc\x81",
                            "\xf0\x9f\x98\x80",
                            "x",
                            "\033[@",
                            "\033[2P",
                            "\033[X",
                            "\033[K",
                            "\033[1K",
                            "\033[J",
                            "\033[4h",
                            "\033[4l",
                            "\r\n",
                            "\033M",
                            "\033[3b",
                            "\xcc\x81",
                            "\033[D",
                            "\b"};
    Random random{3};
    for (int i = 0; i < 400; ++i) {
        if (i % 50 == 0)
            session += "\033[" + std::to_string(1 + random.Below(10)) + ";" +
                       std::to_string(11 + random.Below(15)) + "r";
        if (random.Below(3) == 0)
            session += "\033[" + std::to_string(1 + random.Below(25)) + ";" +
                       std::to_string(74 + random.Below(7)) + "H";
        session += pieces[random.Below(sizeof pieces / sizeof *pieces)];
    }
    return session + "\033[r";
}

TEST(AnsiTerminalSession, MutatedWideTextSessionEndsSoundly) {
    MutateAndRun(WideTextSession(), 4);
}

TEST(AnsiTerminalSession, MutatedEditorSessionEndsSoundly) {
    MutateAndRun("$ edit hello.c\r\n" + EditorSession() + "\033[?1l\033>\033[?1049l", 2);
}

}  // namespace
