#include "console/typed_ahead.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"

namespace {

std::deque<SentKey> Sent(const std::vector<KeyCode>& codes) {
    std::deque<SentKey> sent;
    for (KeyCode code : codes) {
        std::string bytes = code == KEYCODE_ENTER ? "\r" : code == KEYCODE_BACKSPACE ? "\x7f" : "";
        if (bytes.empty()) bytes.assign(1, static_cast<char>(code));
        sent.push_back(SentKey{code, bytes});
    }
    return sent;
}

std::vector<KeyCode> Codes(const std::string& text) {
    std::vector<KeyCode> codes;
    for (char c : text) codes.push_back(c == '\r' ? KEYCODE_ENTER : static_cast<KeyCode>(c));
    return codes;
}

// What a command left unread against what was typed for it: given back only from a line's start,
// byte for byte; otherwise dropped, and the open line's rest with it.
TEST(TypedAhead, SettlesWhatTheCommandNeverRead) {
    struct Case {
        const char* name;
        std::vector<KeyCode> typed;
        std::string unread;
        bool truncated;
        std::vector<KeyCode> giveBack;
        bool dropThroughEnter;
        bool lost;
    };
    std::vector<KeyCode> edited = Codes("ab");
    edited.push_back(KEYCODE_BACKSPACE);
    edited.push_back('c');
    const std::vector<Case> cases = {
        {"nothing typed", {}, "", false, {}, false, false},
        {"a whole line read", Codes("ls\r"), "", false, {}, false, false},
        {"an open line unread", Codes("ls\rab"), "ab", false, Codes("ab"), false, false},
        {"whole lines unread", Codes("x\recho\r"), "echo\n", false, Codes("echo\r"), false, false},
        {"everything unread", Codes("cd build"), "cd build", false, Codes("cd build"), false, false},
        {"the open line read", Codes("cd bu"), "", false, {}, true, true},
        {"the open line read in part", Codes("cd bu"), "bu", false, {}, true, true},
        {"a line read in part, then a whole one", Codes("ab\rcd\r"), "b\ncd\n", false, {}, false, true},
        {"a line edited by the terminal", edited, "ac", false, {}, true, true},
        {"after an interrupt",
         Codes("abc\x03"
               "de"),
         "de", false, Codes("de"), false, false},
        {"older keys let go", Codes("ab"), "ab", true, {}, true, true},
        {"bytes nobody typed", Codes("ab"), "xy", false, {}, true, true},
    };
    for (const Case& c : cases) {
        const TypedAheadSettlement settled = SettleTypedAhead(Sent(c.typed), c.truncated, c.unread);
        EXPECT_EQ(settled.giveBack, c.giveBack) << c.name;
        EXPECT_EQ(settled.dropThroughEnter, c.dropThroughEnter) << c.name;
        EXPECT_EQ(settled.lost, c.lost) << c.name;
    }
}

class TypedAheadConsole : public ::testing::Test {
protected:
    void Type(const char* text) { console->HandleCommittedText(text); }
    void Enter() { console->HandleKey(GDK_KEY_Return, 0, 36, true); }
    void CtrlC() { console->HandleKey('c', 4, 54, true); }
    // A command's run: what is typed while it runs goes to its terminal (a socket here); it ends
    // with `unread` left in its input queue.
    template <class WhileRunning>
    void RunCommand(WhileRunning whileRunning, const std::string& unread) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        console->StartTerminal(pair[0]);
        whileRunning();
        {
            ConsoleLockGuard hold;
            console->StopTerminal();
            console->TerminalRunEnded(unread);
        }
        close(pair[0]);
        close(pair[1]);
    }
    std::vector<KeyCode> Drain() {
        std::vector<KeyCode> codes;
        for (KeyCode code; (code = ReadKey(&mouse, 0)) != 0;)
            if (code != KEYCODE_SHIFTSTATE) codes.push_back(code);
        return codes;
    }

    ScopedHeadlessConsole console;
    MouseEvent mouse;
};

TEST_F(TypedAheadConsole, AnUnreadLineComesBackAheadOfTheKeysTypedAfterTheEnd) {
    RunCommand([&] { Type("cd bu"); }, "cd bu");
    Type("ild");
    Enter();
    std::vector<KeyCode> expected = Codes("cd build");
    expected.push_back(KEYCODE_ENTER);
    EXPECT_EQ(Drain(), expected);
    EXPECT_FALSE(console->TakeTypedAheadNotice());
}

TEST_F(TypedAheadConsole, TheRestOfALineTheCommandTookIsDroppedThroughItsEnterAndTold) {
    RunCommand([&] { Type("cd bu"); }, "");
    Type("ild; rm -f *.o");
    Enter();
    Type("ls");
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);  // the dropped line is over
    EXPECT_TRUE(console->TakeTypedAheadNotice());
    EXPECT_FALSE(console->TakeTypedAheadNotice());
    EXPECT_EQ(Drain(), Codes("ls"));
}

TEST_F(TypedAheadConsole, ASecondCtrlCJustAfterTheEndIsDropped) {
    RunCommand([&] { CtrlC(); }, "");
    CtrlC();
    Type("x");
    EXPECT_EQ(Drain(), Codes("x"));
    // Fed keys and keys of a command line not run in the terminal are not touched.
    console->PushKey(KEYCODE_CTRL_C);
    EXPECT_EQ(Drain(), std::vector<KeyCode>{KEYCODE_CTRL_C});
    // Once another key typed after the end was read (Esc out of a viewer the command fed), a
    // Ctrl-C is the user's next command, however soon it follows.
    RunCommand([&] {}, "");
    Type("q");
    CtrlC();
    EXPECT_EQ(Drain(), (std::vector<KeyCode>{'q', KEYCODE_CTRL_C}));
}

TEST_F(TypedAheadConsole, AHoldLeavesWhatWasTypedBeforeItQueued) {
    Type("ab");
    std::vector<KeyCode> read;
    {
        TypedAheadHold hold(console.get());
        EXPECT_EQ(ReadKey(&mouse, 0), 0);
        console->PushKey('f');  // fed, not typed: read as it comes
        Type("c");
        read = Drain();
        EXPECT_FALSE(EscPressed());
    }
    EXPECT_EQ(read, Codes("fc"));
    EXPECT_EQ(Drain(), Codes("ab"));
}

// A hold with a burst time also keeps a burst of typing under way when the box came; a key after a
// pause is read, and so is a key typed at once after a box that came with nothing typed ahead.
// The order of events is what counts here: the pause is long beside the burst time.
TEST_F(TypedAheadConsole, AHoldKeepsABurstUnderWayAndReadsAKeyAfterAPause) {
    Type("ma");
    std::vector<KeyCode> read;
    {
        TypedAheadHold hold(console.get(), 300);
        Type("ke");
        EXPECT_EQ(ReadKey(&mouse, 0), 0) << "a burst under way as the box came is not for it";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        Enter();
        EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_ENTER) << "a key after a pause answers";
    }
    EXPECT_EQ(Drain(), Codes("make"));

    // The keys just typed were all read (the command's own Enter): the box came in answer to them,
    // and the next key answers it at once.
    Type("x");
    EXPECT_EQ(ReadKey(&mouse, 0), 'x');
    {
        TypedAheadHold hold(console.get(), 300);
        Type("y");
        EXPECT_EQ(ReadKey(&mouse, 0), 'y') << "a box with nothing typed ahead takes the next key";
    }
}

// After the program moved a panel of its own accord, a line typed ahead is dropped through its
// Enter and the user is told; with nothing typed ahead the next line is left alone.
TEST_F(TypedAheadConsole, ALineTypedAheadOfAMovedPanelIsDroppedThroughItsEnter) {
    console->DropTypedAheadLine();
    Type("ls");
    Enter();
    std::vector<KeyCode> whole = Codes("ls");
    whole.push_back(KEYCODE_ENTER);
    EXPECT_EQ(Drain(), whole);
    EXPECT_FALSE(console->TakeTypedAheadNotice());

    Type("rm -f *");
    console->DropTypedAheadLine();
    Type(".o");
    Enter();
    Type("pwd");
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);  // the dropped line is over
    EXPECT_EQ(console->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadDirectoryGone);
    EXPECT_EQ(Drain(), Codes("pwd"));
}

class TypedAheadDialog : public TypedAheadConsole {
protected:
    void SetUp() override {
        ResetScreenColours();
        Shadows = false;
    }
};

// A dialog that changes files is not answered by a key that waited for it; Esc still closes it.
TEST_F(TypedAheadDialog, AWaitingKeyDoesNotAnswerADialogThatChangesFiles) {
    Dialog dialog(-1, -1, 30, 6, 0x1F);
    dialog.AddOkCancel(-1, 2, 1);
    dialog.RefuseWaitingAnswers();
    Enter();
    EXPECT_EQ(dialog.RunTimed(100), 0);
    Enter();
    console->HandleKey(GDK_KEY_Escape, 0, 9, true);
    EXPECT_EQ(dialog.RunTimed(-1), KEYCODE_ESC);
    // An Enter typed once it is open answers it.
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ConsoleLockGuard hold;
        Enter();
    });
    const int answer = dialog.RunTimed(-1);
    typist.join();
    EXPECT_EQ(answer, 13);

    Dialog plain(-1, -1, 30, 6, 0x1F);
    plain.AddOkCancel(-1, 2, 1);
    Enter();
    EXPECT_EQ(plain.RunTimed(100), 13);
}

TEST_F(TypedAheadDialog, MessageBoxesLeaveOrRefuseWhatWasTypedBeforeThem) {
    // An OK box leaves the keys typed before it; Esc typed before it does not close it either.
    Type("cd build; rm");
    console->HandleKey(GDK_KEY_Escape, 0, 9, true);
    console->PushKey(KEYCODE_ENTER);  // a fed key: the box takes it
    EXPECT_EQ(ShowMessageBox(Westring(L"Invalid directory"), nullptr, MB_OK), 'y');
    std::vector<KeyCode> left = Codes("cd build; rm");
    left.push_back(KEYCODE_ESC);
    EXPECT_EQ(Drain(), left);
    // A question is not answered by a waiting key: the 'y' typed before it is used up unanswered.
    Type("y");
    console->PushKey(KEYCODE_ESC);
    EXPECT_EQ(ShowMessageBox(Westring(L"Delete?"), nullptr, MB_OK_CANCEL), KEYCODE_ESC);
    EXPECT_EQ(Drain(), std::vector<KeyCode>{});
}

}  // namespace
