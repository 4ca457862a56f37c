// Keys typed while a program runs: the bytes an xterm would send, and that they reach the
// program through a real pseudo-terminal without ever blocking the caller.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "tests/console/terminal_test_screen.h"

namespace {

struct KeyCase {
    KeyCode key;
    bool applicationCursorKeys;
    std::string bytes;
};

TEST(XtermKeySequence, Table) {
    const std::vector<KeyCase> cases = {
        {'a', false, "a"},
        {3, false, "\x03"},  // Ctrl-C
        {9, false, "\t"},
        {13, false, "\r"},
        {10, false, "\n"},  // Ctrl-Enter
        {27, false, "\033"},
        {0x7F, false, "\x7f"},         // Ctrl-Backspace
        {0x10101, false, "\x7f"},      // Backspace
        {0x1003B, false, "\033OP"},    // F1
        {0x1003E, true, "\033OS"},     // F4
        {0x1003F, false, "\033[15~"},  // F5
        {0x10040, false, "\033[17~"},
        {0x10044, false, "\033[21~"},  // F10
        {0x10085, false, "\033[23~"},  // F11
        {0x10086, false, "\033[24~"},  // F12
        {0x10048, false, "\033[A"},    // Up
        {0x10048, true, "\033OA"},
        {0x10050, false, "\033[B"},
        {0x1004D, true, "\033OC"},
        {0x1004B, false, "\033[D"},
        {0x10047, false, "\033[H"},  // Home
        {0x1004F, true, "\033OF"},   // End
        {0x10049, true, "\033[5~"},  // PgUp ignores the cursor-key mode
        {0x10051, false, "\033[6~"},
        {0x10052, false, "\033[2~"},    // Ins
        {0x10053, false, "\033[3~"},    // Del
        {0x10084, false, "\033[5;5~"},  // Ctrl-PgUp
        {0x10076, false, "\033[6;5~"},  // Ctrl-PgDn
        {0x1002D, false, "\033x"},      // Alt-X
        {0x1001E, false, "\033a"},      // Alt-A
        {0xE9, false, "\xc3\xa9"},      // é
        {0x41C, false, "\xd0\x9c"},     // М
        {0x20AC, false, "\xe2\x82\xac"},
        // Above U+FFFF a character comes marked, and only the mark makes it one: its number may be
        // that of an extended key (U+10044 is F10's, U+10101 Backspace's).
        {KEYCODE_ASTRAL_CHARACTER | 0x1F600, false, "\xf0\x9f\x98\x80"},
        {KEYCODE_ASTRAL_CHARACTER | 0x10000, false, "\xf0\x90\x80\x80"},
        {KEYCODE_ASTRAL_CHARACTER | 0x1003B, false, "\xf0\x90\x80\xbb"},
        {KEYCODE_ASTRAL_CHARACTER | 0x10044, false, "\xf0\x90\x81\x84"},
        {KEYCODE_ASTRAL_CHARACTER | 0x10048, true, "\xf0\x90\x81\x88"},
        {KEYCODE_ASTRAL_CHARACTER | 0x10101, false, "\xf0\x90\x84\x81"},
        {KEYCODE_ASTRAL_CHARACTER | 0x20000, false, "\xf0\xa0\x80\x80"},
        {KEYCODE_ASTRAL_CHARACTER | 0x30058, false, "\xf0\xb0\x81\x98"},
        {KEYCODE_ASTRAL_CHARACTER | 0xE0001, false, "\xf3\xa0\x80\x81"},
        {KEYCODE_ASTRAL_CHARACTER | 0xF0103, false, "\xf3\xb0\x84\x83"},
        {KEYCODE_ASTRAL_CHARACTER | 0x100000, false, "\xf4\x80\x80\x80"},
        {KEYCODE_ASTRAL_CHARACTER | 0x100132, false, "\xf4\x80\x84\xb2"},
        {KEYCODE_ASTRAL_CHARACTER | 0x10FFFF, false, "\xf4\x8f\xbf\xbf"},
        {KEYCODE_ASTRAL_CHARACTER | 0x110000, false, ""},  // beyond the code points
        {KEYCODE_ASTRAL_CHARACTER | 'a', false, ""},       // the mark on no astral character
        {0x1F600, false, ""},                              // unmarked: no key, and no character
        {0x10FFFF, false, ""},
        {0x1005E, false, ""},   // Ctrl-F1: nothing
        {0x30058, false, ""},   // Shift-F5: nothing
        {0x10100, false, ""},   // a change of Shift, Ctrl or Alt
        {0x40002B, false, ""},  // keypad +
        {0x100132, false, ""},  // a menu command
        {0x200000, false, ""},  // a mouse event
        {0xD800, false, ""},    // a lone surrogate
        {-1, false, ""},
    };
    for (const KeyCase& c : cases) {
        char out[8];
        int n = XtermKeySequence(c.key, c.applicationCursorKeys, out);
        EXPECT_EQ(std::string(out, n), c.bytes) << std::hex << c.key;
    }
}

// A pseudo-terminal pair whose program side passes bytes unchanged.
class PtyPair {
public:
    PtyPair() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios raw;
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    int master() const { return master_; }
    void CloseProgramSide() {
        close(slave_);
        slave_ = -1;
    }

    // Reads what the program side receives until `count` bytes came or a second passed.
    std::string Read(size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {slave_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            ssize_t n = read(slave_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, n);
        }
        return got;
    }
    // Everything waiting on the program side.
    size_t Drain() {
        size_t total = 0;
        for (;;) {
            pollfd p = {slave_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) return total;
            char buffer[4096];
            ssize_t n = read(slave_, buffer, sizeof buffer);
            if (n <= 0) return total;
            total += n;
        }
    }

private:
    int master_ = -1, slave_ = -1;
};

TEST(AnsiTerminalSendKey, ThroughAPseudoTerminal) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    TerminalOnModel t(80, 25, 0x07, pty.master());

    const std::vector<std::pair<KeyCode, std::string>> keys = {
        {0x10048, "\033[A"},   {0x1004B, "\033[D"}, {0x1003B, "\033OP"}, {0x1003F, "\033[15~"},
        {0x10086, "\033[24~"}, {0x1002D, "\033x"},  {0xE9, "\xc3\xa9"},  {'q', "q"},
    };
    for (const auto& key : keys) {
        t.terminal->SendKey(key.first);
        EXPECT_EQ(pty.Read(key.second.size()), key.second) << std::hex << key.first;
    }

    // The program switches the cursor keys to application mode.
    t.Write("\033[?1h");
    t.terminal->SendKey(0x10048);
    EXPECT_EQ(pty.Read(3), "\033OA");
    t.Write("\033[?1l");
    t.terminal->SendKey(0x10050);
    EXPECT_EQ(pty.Read(3), "\033[B");

    // A key that sends nothing: only the next key arrives.
    t.terminal->SendKey(0x1005E);
    t.terminal->SendKey('z');
    EXPECT_EQ(pty.Read(1), "z");
}

// Text typed while a program runs reaches it as its UTF-8 bytes, whatever the number of its
// characters: one above U+FFFF never turns into an extended key's sequence.
TEST(AnsiTerminalSendKey, CommittedTextReachesTheProgramAsItsBytes) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    ScopedHeadlessConsole console(80, 25);
    Console->StartTerminal(pty.master());
    const std::vector<std::string> texts = {
        "a",
        "\xc3\xa9",                   // é
        "\xf0\x9f\x98\x80",           // U+1F600
        "\xf0\x90\x81\x84",           // U+10044, F10's number
        "\xf0\x90\x80\xbb",           // U+1003B, F1's
        "\xf0\x90\x84\x81",           // U+10101, Backspace's
        "\xf0\xb0\x81\x98",           // U+30058, Shift-F5's
        "\xf4\x80\x84\xb2",           // U+100132, a menu command's
        "\xf4\x8f\xbf\xbf",           // U+10FFFF
        "\xc3\xa9\xf0\xa0\x80\x80y",  // é U+20000 y, in one commit
    };
    for (const std::string& text : texts) {
        {
            ConsoleLockGuard lock;
            Console->HandleCommittedText(text.c_str());
        }
        EXPECT_EQ(pty.Read(text.size()), text) << text;
    }
    Console->StopTerminal();
}

TEST(AnsiTerminalSendKey, NeverBlocksWhenTheProgramDoesNotRead) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    TerminalOnModel t(80, 25, 0x07, pty.master());
    int flagsBefore = fcntl(pty.master(), F_GETFL);

    // Far more than the pseudo-terminal buffers: a blocking write would hang here.
    const int kKeys = 100000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kKeys; ++i) t.terminal->SendKey(0x10048);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(fcntl(pty.master(), F_GETFL), flagsBefore) << "the descriptor's flags are restored";

    size_t received = pty.Drain();
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, static_cast<size_t>(kKeys) * 3);

    // Once the program reads again, keys get through, the kept ones first; a key the terminal
    // could take only part of is completed, never cut. (The first key may find the store of kept
    // bytes still full and be dropped, but it sends them on.)
    t.terminal->SendKey(0x10048);
    received += pty.Drain();
    t.terminal->SendKey('!');
    std::string rest = pty.Read(1);
    while (!rest.empty() && rest.back() != '!') {
        std::string more = pty.Read(1);
        if (more.empty()) break;
        rest += more;
    }
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), '!');
    EXPECT_EQ((received + rest.size() - 1) % 3, 0u);
}

TEST(AnsiTerminalSendKey, ClosedProgramSideIsHarmless) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    TerminalOnModel t(80, 25, 0x07, pty.master());
    pty.CloseProgramSide();
    for (int i = 0; i < 100; ++i) t.terminal->SendKey('a');
    t.Write("still drawing");
    EXPECT_EQ(t.model.Text(0), "still drawing");
}

// Keys come from the GUI thread (holding the console lock) while the logic thread writes output that
// switches the cursor-key mode; every key arrives whole in one of its two forms.
TEST(AnsiTerminalSendKey, KeysFromAnotherThreadWhileOutputIsWritten) {
    PtyPair pty;
    ASSERT_GE(pty.master(), 0);
    ScopedHeadlessConsole console(80, 25);
    Console->StartTerminal(pty.master());
    const int kKeys = 2000;
    std::thread gui([&] {
        for (int i = 0; i < kKeys; ++i) {
            ConsoleLockGuard lock;
            Console->Terminal()->SendKey(0x10048);
        }
    });
    for (int i = 0; i < 500; ++i) Console->WriteTTY(i % 2 ? "\033[?1hab\r\n" : "\033[?1lcd\r\n");
    gui.join();
    std::string got = pty.Read(kKeys * 3);
    Console->StopTerminal();
    ASSERT_EQ(got.size(), static_cast<size_t>(kKeys) * 3);
    for (size_t i = 0; i < got.size(); i += 3) {
        ASSERT_EQ(got[i], '\033');
        ASSERT_TRUE(got[i + 1] == '[' || got[i + 1] == 'O');
        ASSERT_EQ(got[i + 2], 'A');
    }
}

TEST(AnsiTerminalSendKey, NoDescriptorSendsNothing) {
    // Descriptor 0 is a valid one: a terminal without a descriptor must not take it for one. Here it
    // is a pipe for the test's length; no key may reach it, and output still draws.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(pipeEnds[1], 0), 0);
    {
        TerminalOnModel t(80, 25);
        for (int i = 0; i < 2000; ++i) {
            t.terminal->SendKey('a');
            t.terminal->SendKey(0x10048);
        }
        t.Write("drawn");
        EXPECT_EQ(t.model.Text(0), "drawn");
    }
    dup2(savedInput, 0);
    close(savedInput);
    close(pipeEnds[1]);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "a key was written to descriptor 0";
    close(pipeEnds[0]);
}

}  // namespace
