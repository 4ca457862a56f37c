#include "console/typed_ahead.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"

namespace {

std::vector<KeyCode> Codes(const std::string& text) {
    std::vector<KeyCode> codes;
    for (char c : text) codes.push_back(c == '\r' ? KEYCODE_ENTER : static_cast<KeyCode>(c));
    return codes;
}

std::vector<KeyCode> Plus(std::vector<KeyCode> codes, std::initializer_list<KeyCode> more) {
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
}

const KeyCode kGrinning = KEYCODE_ASTRAL_CHARACTER | 0x1F600;

// A typed key with its time of arrival and the pause in typing before it (ms from now).
void PushTyped(ConsoleCore* core, KeyCode code, int64_t arrivalFromNowMs, int64_t pauseMs) {
    ConsoleCore::TEvent event;
    event.type = ConsoleCore::TEvent::Key;
    event.code = static_cast<uint32_t>(code);
    event.typed = true;
    event.arrivalMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count() +
                      arrivalFromNowMs;
    event.pauseMs = pauseMs;
    core->PushEvent(event);
}

// What a command left unread against what was written to it: whole lines of text come back, a
// line the command read the start of and a line that is no text are dropped whole; what it read,
// it read, and nothing else is dropped for it.
TEST(TypedAhead, SettlesWhatTheCommandNeverRead) {
    struct Case {
        const char* name;
        std::string sent;
        std::string unread;
        std::vector<KeyCode> giveBack;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"nothing typed", "", "", {}, false},
        {"a whole line read", "ls\r", "", {}, false},
        {"an open line read by a raw program", "cd bu", "", {}, false},
        {"an open line unread", "ls\rab", "ab", Codes("ab"), false},
        {"whole lines unread", "x\recho\r", "echo\n", Codes("echo\r"), false},
        {"a raw program's unread line", "x\recho\r", "echo\r", Codes("echo\r"), false},
        {"everything unread", "cd build", "cd build", Codes("cd build"), false},
        {"the open line read in part", "cd bu", "bu", {}, true},
        {"a line read in part (head -c 3), then a whole one", "echo one\rls\r", "o one\nls\n", Codes("ls\r"),
         true},
        {"a line edited by the terminal",
         "ab\x7f"
         "c\r",
         "ac\n", Codes("ac\r"), false},
        {"a line edited by nobody (raw)",
         "ab\b"
         "c\r",
         "ab\b"
         "c\r",
         Codes("ac\r"), false},
        {"after an interrupt",
         "abc\x03"
         "de",
         "de", Codes("de"), false},
        {"Enter alone", "\r", "\n", {}, true},
        {"Enter alone read, y read (read -n 1)", "y\r", "\r", {}, true},
        {"Up and Enter", "\x1b[A\r", "\x1b[A\r", {}, true},
        {"Tab in a line", "ls\t-l\r", "ls\t-l\n", {}, true},
        {"an F-key and a line after it", "\x1bOP\rpwd\r", "\x1bOP\rpwd\r", Codes("pwd\r"), true},
        {"a character above U+FFFF", "rm \xF0\x9F\x98\x80x\r", "rm \xF0\x9F\x98\x80x\n",
         Plus(Codes("rm "), {kGrinning, 'x', KEYCODE_ENTER}), false},
        {"bytes nobody typed", "ab", "xy", {}, true},
        {"more lines unread than written", "b\r", "a\nb\n", Codes("b\r"), true},
    };
    // What was lost is text the command read the start of (the user is told so), else no text.
    const std::set<std::string> readInPart = {"an open line read by a raw program", "the open line read in part",
                                              "a line read in part (head -c 3), then a whole one"};
    for (const Case& c : cases) {
        const TypedAheadSettlement settled = SettleTypedAhead(c.sent, c.unread);
        EXPECT_EQ(settled.giveBack, c.giveBack) << c.name;
        EXPECT_EQ(settled.dropped, c.dropped) << c.name;
        EXPECT_EQ(settled.readInPart, readInPart.count(c.name) == 1) << c.name;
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

// A raw program read the keys typed for it (its quit key): a line typed after a pause is the
// user's next one, and runs whole; nothing is dropped for what the command read.
TEST_F(TypedAheadConsole, KeysTypedAfterAPauseAreNeverDroppedForWhatTheCommandRead) {
    RunCommand([&] { Type("q"); }, "");
    for (char c : std::string("echo one\r"))
        PushTyped(console.get(), c == '\r' ? KEYCODE_ENTER : c, 1000, c == 'e' ? 1000 : 40);
    EXPECT_EQ(Drain(), Codes("echo one\r"));
    EXPECT_FALSE(console->TakeTypedAheadNotice());
}

// The start of a line went to the command (it read it): the rest typed on in the same burst after
// the end is dropped through its Enter, with the notice; the next line of the burst runs whole.
TEST_F(TypedAheadConsole, TheRestOfALineWhoseStartTheCommandReadIsDroppedToo) {
    RunCommand([&] { Type("cd bu"); }, "");
    for (char c : std::string("ild; rm -f *.o\rls\r"))
        PushTyped(console.get(), c == '\r' ? KEYCODE_ENTER : c, 0, 20);
    EXPECT_EQ(Drain(), Codes("ls\r"));
    EXPECT_EQ(console->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadReadInPart);
}

// An astral character typed while a command runs reaches it as its UTF-8 bytes, and an unread one
// comes back as the same character.
TEST_F(TypedAheadConsole, AnAstralCharacterReachesTheCommandAndComesBackWhole) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    console->StartTerminal(pair[0]);
    Type(
        "\xF0\x9F\x98\x80"
        "a");
    std::string got;
    char buffer[16];
    while (got.size() < 5) {
        const ssize_t n = read(pair[1], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got,
              "\xF0\x9F\x98\x80"
              "a");
    {
        ConsoleLockGuard hold;
        console->StopTerminal();
        console->TerminalRunEnded(got);
    }
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(Drain(), (std::vector<KeyCode>{kGrinning, 'a'}));
}

// A line given back whole and a line dropped whole; the user is told once of the drop.
TEST_F(TypedAheadConsole, ALineThatIsNoTextIsDroppedWholeAndTold) {
    RunCommand(
        [&] {
            Enter();
            Type("pwd");
            Enter();
        },
        "\npwd\n");
    EXPECT_EQ(Drain(), Codes("pwd\r"));
    EXPECT_EQ(console->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadNotText);
    EXPECT_FALSE(console->TakeTypedAheadNotice());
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

// After the program moved a panel of its own accord, what was typed ahead and still waits is
// dropped and the user is told; keys typed afterwards, and with nothing typed ahead the next line,
// are left alone.
TEST_F(TypedAheadConsole, WhatWasTypedAheadOfAMovedPanelIsDropped) {
    console->DropTypedAheadLine();
    Type("ls");
    Enter();
    EXPECT_EQ(Drain(), Codes("ls\r"));
    EXPECT_FALSE(console->TakeTypedAheadNotice());

    Type("rm -f *");
    console->DropTypedAheadLine();
    Type("pwd");
    Enter();
    EXPECT_EQ(console->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadDirectoryGone);
    EXPECT_EQ(Drain(), Codes("pwd\r"));
}

class TypedAheadDialog : public TypedAheadConsole {
protected:
    void SetUp() override {
        ResetScreenColours();
        Shadows = false;
    }
};

enum class Between { Nothing, EscPoll, ProgressOrCommand, ItsWindowClosed, InsideItsWindow, NoKeyYet };

// The console tells by itself whether a window is asked for: opened while the key last taken is
// handled (what took it still open), with no job between.
TEST_F(TypedAheadDialog, TheConsoleTellsAWindowAskedForFromOneOfItsOwnAccord) {
    struct Case {
        Between between;
        bool askedFor;
    };
    const Case cases[] = {
        {Between::Nothing, true},
        {Between::EscPoll, false},
        {Between::ProgressOrCommand, false},
        {Between::ItsWindowClosed, false},
        {Between::InsideItsWindow, true},
        {Between::NoKeyYet, false},
    };
    for (const Case& c : cases) {
        ScopedHeadlessConsole fresh;
        // The key taken by the screen under every window (F7), or by a dialog (its Enter).
        std::unique_ptr<Dialog> reader;
        if (c.between == Between::ItsWindowClosed || c.between == Between::InsideItsWindow)
            reader = std::make_unique<Dialog>(-1, -1, 40, 8, 0x1F);
        if (c.between != Between::NoKeyYet) {
            fresh->PushKey(0x10041);
            ASSERT_EQ(fresh->ReadKey(nullptr, 0), 0x10041);
        }
        if (c.between == Between::ItsWindowClosed) reader.reset();
        if (c.between == Between::EscPoll) fresh->EscPressed();
        if (c.between == Between::ProgressOrCommand) fresh->NoteJob();
        {
            Dialog dialog(-1, -1, 30, 6, 0x1F);
            EXPECT_EQ(fresh->KeyWindowAskedFor(dialog.KeyWindowId()), c.askedFor)
                << static_cast<int>(c.between);
        }
    }
}

// The one rule on a window: asked for, it takes the keys after the one that asked for it; of its
// own accord, only a key that came after it was drawn and after a pause in typing, and from then
// on the keys after that one. What it does not take stays queued, in order, for the screen under.
TEST_F(TypedAheadDialog, AWindowTakesTheKeysTheRuleGivesIt) {
    struct Case {
        const char* name;
        bool askedFor;
        bool afterDrawing;
        bool afterPause;
        bool taken;
    };
    const Case cases[] = {
        {"asked for, typed before drawing, in a burst", true, false, false, true},
        {"asked for, typed before drawing, after a pause", true, false, true, true},
        {"asked for, typed after drawing, in a burst", true, true, false, true},
        {"asked for, typed after drawing, after a pause", true, true, true, true},
        {"own accord, typed before drawing, in a burst", false, false, false, false},
        {"own accord, typed before drawing, after a pause", false, false, true, false},
        {"own accord, typed after drawing, in a burst", false, true, false, false},
        {"own accord, typed after drawing, after a pause", false, true, true, true},
    };
    for (const Case& c : cases) {
        ScopedHeadlessConsole fresh;
        fresh->PushKey(0x10042);  // the key that asks (F8)
        ASSERT_EQ(fresh->ReadKey(nullptr, 0), 0x10042);
        if (!c.askedFor) fresh->NoteJob();
        const int64_t pause = c.afterPause ? 2000 : 40;
        if (!c.afterDrawing) PushTyped(fresh.get(), KEYCODE_ENTER, -5, pause);
        std::vector<KeyCode> taken, left;
        {
            Dialog dialog(-1, -1, 30, 6, 0x1F);
            dialog.AddOkCancel(-1, 2, 1);
            dialog.Show();
            if (c.afterDrawing) PushTyped(fresh.get(), KEYCODE_ENTER, 1000, pause);
            const int answer = dialog.RunTimed(0);
            if (answer != 0) taken.push_back(answer);
        }
        for (KeyCode code; (code = fresh->ReadKey(nullptr, 0)) != 0;) left.push_back(code);
        EXPECT_EQ(taken.size(), c.taken ? 1u : 0u) << c.name;
        // Held back, a lone Enter is no line for the screen under: dropped when the window closes.
        EXPECT_TRUE(left.empty()) << c.name;
        EXPECT_EQ(fresh->TakeTypedAheadNotice(), c.taken ? 0 : ConsoleCore::kTypedAheadNotText) << c.name;
    }
}

// A window of its own accord weighs the character it may take: alone (no key after it within the
// pause) it is the answer; followed by more keys at typing speed it is a line typed, not an answer: the
// window acts on none of the burst, which is dropped whole through its Enter (keys of it that come
// later too), the window stays, and the user is told. A key after the pause that ends it is the
// window's again.
TEST_F(TypedAheadDialog, AWindowOfItsOwnAccordTakesALoneKeyAndDropsABurst) {
    struct Case {
        const char* name;
        std::vector<KeyCode> typed;  // 150 ms apart, the first after a pause, after drawing
        size_t queuedBeforeReading;  // the rest come while the window reads
        std::vector<KeyCode> taken;
        bool notice;
        bool field = false;  // a field to type into (Type "YES"): the typing is its answer
    };
    const Case cases[] = {
        {"a lone Enter", {KEYCODE_ENTER}, 1, {KEYCODE_ENTER}, false},
        {"a lone letter", {'a'}, 1, {'a'}, false},
        {"a lone Esc", {KEYCODE_ESC}, 1, {KEYCODE_ESC}, false},
        // Keys that type nothing move about the window and answer it, however quick.
        {"Right Right Enter at typing speed", {KEYCODE_RIGHT, KEYCODE_RIGHT, KEYCODE_ENTER}, 3,
         {KEYCODE_RIGHT, KEYCODE_RIGHT, KEYCODE_ENTER}, false},
        {"a line typed whole", Codes("cd build; rm -f *.o\r"), 20, {}, true},
        {"a line still being typed", Codes("cd build; rm -f *.o\r"), 3, {}, true},
        {"a burst with no Enter", Codes("ls -la"), 6, {}, true},
        {"a word typed into a field", Codes("YES\r"), 4, Codes("YES\r"), false, true},
    };
    for (const Case& c : cases) {
        ScopedHeadlessConsole fresh;
        fresh->PushKey(0x10042);
        ASSERT_EQ(fresh->ReadKey(nullptr, 0), 0x10042);
        fresh->NoteJob();
        std::vector<KeyCode> taken;
        {
            Dialog dialog(-1, -1, 30, 6, 0x1F);
            Westring text;
            if (c.field) dialog.AddStringField(2, 2, 1, &text, 10, 10, 0);
            dialog.Show();
            int64_t at = 1000;
            for (size_t i = 0; i < c.typed.size(); i++, at += 150) {
                if (i == c.queuedBeforeReading)
                    for (KeyCode code; (code = fresh->ReadKey(nullptr, 0)) != 0;)
                        if (code != KEYCODE_SHIFTSTATE) taken.push_back(code);
                PushTyped(fresh.get(), c.typed[i], at, i == 0 ? 2000 : 150);
            }
            for (KeyCode code; (code = fresh->ReadKey(nullptr, 0)) != 0;)
                if (code != KEYCODE_SHIFTSTATE) taken.push_back(code);
            EXPECT_EQ(taken, c.taken) << c.name;
            // The window is still up and takes a key typed after the pause that ends the burst;
            // the last row says meanwhile why it took none of the line.
            if (!c.taken.empty()) continue;
            std::wstring lastRow;
            for (int x = 0; x < 63; x++) lastRow += static_cast<wchar_t>(fresh->CellAt(x, 24)->character);
            EXPECT_EQ(lastRow, L"A line typed at a box was not run: it was typing, not an answer") << c.name;
            PushTyped(fresh.get(), KEYCODE_ENTER, at + 1000, 1150);
            EXPECT_EQ(fresh->ReadKey(nullptr, 0), KEYCODE_ENTER) << c.name;
        }
        EXPECT_EQ(fresh->TakeTypedAheadNotice(), c.notice ? ConsoleCore::kTypedAheadAtWindow : 0) << c.name;
        EXPECT_EQ(fresh->ReadKey(nullptr, 0), 0)
            << c.name << ": nothing of the burst is left for the screen under";
    }
}

// What a window of its own accord held back (typed before it was drawn, or in a burst) is settled
// when it closes as a command's unread keys are: whole lines of text go on to the screen under
// it; Enter alone, an empty line or a line of panel keys is dropped whole, and the user is told.
TEST_F(TypedAheadDialog, WhatAWindowOfItsOwnAccordHeldBackIsSettledAsLines) {
    struct Case {
        const char* name;
        std::vector<KeyCode> held;
        std::vector<KeyCode> after;
        bool notice;
    };
    const Case cases[] = {
        {"a whole line of text", Codes("ls -la\r"), Codes("ls -la\r"), false},
        {"a line not ended", Codes("git st"), Codes("git st"), false},
        {"Enter alone", {KEYCODE_ENTER}, {}, true},
        {"Up and Enter", {KEYCODE_UP, KEYCODE_ENTER}, {}, true},
        {"Tab, F3", {KEYCODE_TAB, 0x1003D}, {}, true},
        {"Enter, then a line", Codes("\rpwd\r"), Codes("pwd\r"), true},
    };
    for (const Case& c : cases) {
        ScopedHeadlessConsole fresh;
        fresh->NoteJob();
        for (KeyCode code : c.held) PushTyped(fresh.get(), code, -5, 20);
        fresh->PushKey(KEYCODE_ENTER);  // the answer, fed
        EXPECT_EQ(ShowMessageBox(Westring(L"File already exists, Overwrite?"), nullptr, MB_OVERWRITE), 'y')
            << c.name;
        std::vector<KeyCode> after;
        for (KeyCode code; (code = fresh->ReadKey(nullptr, 0)) != 0;)
            if (code != KEYCODE_SHIFTSTATE) after.push_back(code);
        EXPECT_EQ(after, c.after) << c.name;
        EXPECT_EQ(fresh->TakeTypedAheadNotice(), c.notice ? ConsoleCore::kTypedAheadNotText : 0) << c.name;
    }
}

// Neither a change of Shift, Ctrl or Alt nor a character a box has no use for makes a box of its own
// accord the user's: a line begun with a capital, one typed after a lone tap of Ctrl, and one typed
// slowly are each dropped whole, and none of their letters answers the box (its hot letters are in
// them: a for All, d for Older).
TEST_F(TypedAheadDialog, ALineTypedAtABoxNeverAnswersItWhateverItsFirstKey) {
    struct Key {
        KeyCode code;
        int64_t at;
    };
    const auto typing = [](std::vector<Key> keys, const char* text, int64_t from, int64_t step) {
        for (const char* c = text; *c; c++, from += step)
            keys.push_back({*c == '\r' ? KEYCODE_ENTER : static_cast<KeyCode>(*c), from});
        return keys;
    };
    struct Case {
        const char* name;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"a capital first", typing({{KEYCODE_SHIFTSTATE, 1000}}, "Make; rm -f *.o\r", 1050, 150)},
        {"Ctrl tapped alone first",
         typing({{KEYCODE_SHIFTSTATE, 1000}, {KEYCODE_SHIFTSTATE, 1100}}, "all; rm -f *.o\r", 1300, 150)},
        {"typed at 500 ms a key", typing({}, "cd build\r", 1000, 500)},
        {"typed at 900 ms a key", typing({}, "cd\r", 1000, 900)},
    };
    static const ButtonDef buttons[] = {{1, "_Overwrite"}, {2, "_All"}, {3, "Ol_der"}, {0, nullptr}};
    for (const Case& c : cases) {
        ScopedHeadlessConsole fresh;
        fresh->PushKey(0x10042);
        ASSERT_EQ(fresh->ReadKey(nullptr, 0), 0x10042);
        fresh->NoteJob();
        int answer = -1;
        {
            Dialog dialog(-1, -1, 40, 6, 0x1F);
            dialog.AddButtonRow(-1, 2, 1, buttons);
            dialog.Show();
            for (const Key& key : c.keys) PushTyped(fresh.get(), key.code, key.at, -1);
            answer = dialog.RunTimed(300);
        }
        EXPECT_EQ(answer, 0) << c.name << ": a letter of the line answered the box";
        EXPECT_EQ(fresh->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadAtWindow) << c.name;
        std::vector<KeyCode> left;
        for (KeyCode code; (code = fresh->ReadKey(nullptr, 0)) != 0;)
            if (code != KEYCODE_SHIFTSTATE) left.push_back(code);
        EXPECT_TRUE(left.empty()) << c.name << ": " << left.size() << " keys of the line left";
    }
}

// A job's progress window is of the program's own accord: what is typed while it is up is settled
// when it goes, so Enter alone or a panel key typed during a copy or a delete never acts on the
// panels afterwards, while a whole line of text runs.
TEST_F(TypedAheadDialog, WhatIsTypedDuringAJobIsSettledWhenItsWindowGoes) {
    {
        // The Enter that starts the copy, taken by its dialog.
        Dialog asked(-1, -1, 30, 6, 0x1F);
        PushTyped(console.get(), KEYCODE_ENTER, 1, 1000);
        ASSERT_EQ(ReadKey(&mouse, 0), KEYCODE_ENTER);
    }
    console->NoteJob();
    {
        JobWindow progress(-1, -4, 30, 9, 0x1F, 0x1F, false);
        PushTyped(console.get(), KEYCODE_ENTER, -300, 20);
        Type("ls");
        Enter();
        // Stamped well after the keys below, so that however slowly this runs they are typed on
        // in the same burst.
        PushTyped(console.get(), KEYCODE_DOWN, 5000, 200);
        EXPECT_FALSE(EscPressed());
    }
    // A quick job is over before the burst is: what is typed on in it is settled the same way.
    PushTyped(console.get(), KEYCODE_ENTER, 0, 100);
    Type("pwd");
    Enter();
    EXPECT_EQ(Drain(), Codes("ls\rpwd\r"));
    EXPECT_EQ(console->TakeTypedAheadNotice(), ConsoleCore::kTypedAheadNotText);
    // After a pause the panels are the user's again: Enter alone acts.
    PushTyped(console.get(), KEYCODE_ENTER, 6000, 1000);
    EXPECT_EQ(Drain(), std::vector<KeyCode>{KEYCODE_ENTER});
}

// Once a window of its own accord took a key after a pause, the keys typed after it are its own
// however fast they come; the burst typed before stays queued, in order, for the screen under.
TEST_F(TypedAheadDialog, AWindowOfItsOwnAccordIsTheUsersOnceItTookAKey) {
    console->PushKey(0x1003F);
    ASSERT_EQ(ReadKey(&mouse, 0), 0x1003F);
    console->NoteJob();
    PushTyped(console.get(), 'l', -300, 150);
    PushTyped(console.get(), 's', -150, 150);
    std::vector<KeyCode> read;
    {
        Dialog dialog(-1, -1, 30, 6, 0x1F);
        dialog.Show();
        PushTyped(console.get(), ' ', 100, 150);  // after drawing, in the burst: not its
        PushTyped(console.get(), 'a', 2000, 1900);
        PushTyped(console.get(), 'b', 2500, 500);
        for (KeyCode code; (code = ReadKey(&mouse, 0)) != 0;) read.push_back(code);
        EXPECT_FALSE(EscPressed());
    }
    EXPECT_EQ(read, Codes("ab"));
    EXPECT_EQ(Drain(), Codes("ls "));
}

// A box after a job (a copy's question, a notice, a lock's box) never takes the line typed before
// it; a fed key (a test's, a tool's) it takes.
TEST_F(TypedAheadDialog, AMessageBoxAfterAJobLeavesWhatWasTypedBeforeIt) {
    console->NoteJob();
    Type("cd build; rm");
    console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(ShowMessageBox(Westring(L"File already exists, Overwrite?"), nullptr, MB_OVERWRITE), 'y');
    EXPECT_EQ(Drain(), Codes("cd build; rm"));

    // A box with OK alone is a notice even right after a key (a cd that failed on a line typed
    // ahead): the next line typed stays for the command line.
    console->PushKey(KEYCODE_ENTER);
    ASSERT_EQ(ReadKey(&mouse, 0), KEYCODE_ENTER);
    Type("ls");
    Enter();
    console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(ShowMessageBox(Westring(L"Invalid directory"), nullptr, MB_OK), 'y');
    EXPECT_EQ(Drain(), Codes("ls\r"));

    // A question asked for by its key (F10's) takes the Enter typed after that key.
    console->PushKey(KEYCODE_F10);
    ASSERT_EQ(ReadKey(&mouse, 0), KEYCODE_F10);
    Enter();
    EXPECT_EQ(ShowMessageBox(Westring(L"Are you sure you want to exit YV/L ?"), nullptr, MB_OK_CANCEL), 'y');
}

}  // namespace
