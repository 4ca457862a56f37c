#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "foundation/break_flag.h"
#include "recording_painter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Event = ConsoleCore::TEvent;

const uint32_t kLeftButtonHeld = 0x100;

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { console->SetPainter(&painter); }
    void TearDown() override { console->SetPainter(nullptr); }

    void Press(uint32_t keyValue, uint32_t state, uint32_t hardware = 0) {
        console->HandleKey(keyValue, state, hardware, true);
    }

    ScopedHeadlessConsole console;
    RecordingPainter painter;
    MouseEvent mouse;
};

TEST_F(InputTest, ReadKeyTimeOuts) {
    auto start = Clock::now();
    EXPECT_EQ(ReadKey(&mouse, 0), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));  // no wait: a bound for a hang

    start = Clock::now();
    EXPECT_EQ(ReadKey(&mouse, 500), 0);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(480));
    EXPECT_LT(waited, std::chrono::milliseconds(20000));

    // A push from another thread wakes a reader that waits without limit.
    std::thread pusher([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConsoleLockGuard lock;  // as the GUI thread holds it
        Press(GDK_KEY_F5, 0, 71);
    });
    EXPECT_EQ(ReadKey(&mouse, -1), 0x1003F);
    pusher.join();
}

TEST_F(InputTest, ShiftAloneReportsStateChanges) {
    Press(GDK_KEY_Shift_L, 0, 50);
    console->HandleKey(GDK_KEY_Shift_L, 1, 50, false);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);
    EXPECT_EQ(mouse.state, 1);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);
    EXPECT_EQ(mouse.state, 0);
    EXPECT_EQ(ReadKey(&mouse, 0), 0);
}

// A modifier released while a command's output runs in the terminal never reaches the queue: once
// the queue is empty, ReadKey still reports the keyboard's state, so the key bar can follow it.
TEST_F(InputTest, AModifierReleasedWhileTheTerminalRanIsReportedAfterIt) {
    Press(GDK_KEY_Shift_L, 0, 50);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);
    EXPECT_EQ(mouse.state, 1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    console->StartTerminal(pair[0]);
    console->HandleKey(GDK_KEY_Shift_L, 1, 50, false);
    console->StopTerminal();
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);
    EXPECT_EQ(mouse.state, 0);
    EXPECT_EQ(ReadKey(&mouse, 0), 0);
}

TEST_F(InputTest, CtrlDigitsByHardwareCode) {
    struct {
        uint32_t keyValue, state, hardware;
        KeyCode expected;
    } cases[] =
        {
            {GDK_KEY_1, 4, 10, 0x40001},      {GDK_KEY_0, 4, 19, 0x40000},
            {GDK_KEY_at, 5, 11, 0x60002},     {GDK_KEY_9, 4 | 0x10, 18, 0x40009},
            {GDK_KEY_eacute, 4, 11, 0x40002},  // a layout whose digit row gives letters
        };
    for (auto& c : cases) {
        Press(c.keyValue, c.state, c.hardware);
        KeyCode code;
        while ((code = ReadKey(&mouse, 0)) == KEYCODE_SHIFTSTATE) {
        }
        EXPECT_EQ(code, c.expected) << std::hex << c.keyValue;
        EXPECT_EQ(mouse.state, static_cast<int16_t>(c.state));
    }
}

TEST_F(InputTest, MouseEventsAndTheStateChangeAfterThem) {
    console->HandleButton(Event::ButtonPress, 1, 4 | kLeftButtonHeld, 3, 4);
    console->HandleMotion(kLeftButtonHeld | 4, 5, 6);
    console->HandleButton(Event::ButtonRelease, 1, 0, 5, 6);
    console->HandleButton(Event::DoubleClick, 3, 0, 1, 1);
    console->HandleButton(Event::ButtonPress, 2, 0, 1, 1);  // middle button: dropped by ReadKey
    console->HandleScroll(false, 1, 200, -3);

    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftPress);
    EXPECT_EQ(mouse.column, 3);
    EXPECT_EQ(mouse.row, 4);
    EXPECT_EQ(mouse.state, 4);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);  // Ctrl differs from the last key's state
    EXPECT_EQ(mouse.state, 4);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftDrag);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftRelease);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_SHIFTSTATE);
    EXPECT_EQ(mouse.state, 0);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::RightPress);  // a right double click is a second press
    EXPECT_EQ(ReadKey(&mouse, 0), 0);               // the middle button
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::Wheel);
    EXPECT_EQ(mouse.step, -1);
    EXPECT_EQ(mouse.column, 79);  // clamped to the screen
    EXPECT_EQ(mouse.row, 0);
    EXPECT_EQ(ReadKey(nullptr, 0), KEYCODE_SHIFTSTATE);  // Shift, reported without a record
}

TEST_F(InputTest, ToMouseEventConversions) {
    struct {
        uint32_t type, code;
        bool converts;
        int kind;
    } cases[] = {{Event::ButtonPress, 2, true, MouseEvent::RightPress},
                 {Event::ButtonRelease, 2, true, MouseEvent::RightRelease},
                 {Event::Motion, 2, true, MouseEvent::RightDrag},
                 {Event::Motion, 0, false, 0},
                 {Event::DoubleClick, 1, true, MouseEvent::LeftDoubleClick},
                 {Event::ButtonPress, 3, false, 0},
                 {Event::Key, 'a', false, 0}};
    for (auto& c : cases) {
        Event event;
        event.type = c.type;
        event.code = c.code;
        MouseEvent out;
        EXPECT_EQ(event.ToMouseEvent(&out), c.converts) << c.type << "/" << c.code;
        if (c.converts) {
            EXPECT_EQ(out.kind, c.kind);
        }
        EXPECT_EQ(event.ToMouseEvent(nullptr), c.converts);
    }
}

// A long job polls EscPressed: it takes an Esc that no other key waits before, and nothing else,
// so the keys typed meanwhile reach whatever reads input next, in their order, an Esc typed after
// them included.
TEST_F(InputTest, EscPressedTakesOnlyEsc) {
    const KeyCode esc = KEYCODE_ESC, mouseEvent = KEYCODE_MOUSE;
    struct Case {
        const char* what;
        std::vector<KeyCode> queued;  // KEYCODE_MOUSE: a left-button press
        bool answer;
        std::vector<KeyCode> left;
    };
    const Case cases[] = {
        {"nothing queued", {}, false, {}},
        {"a key", {'a'}, false, {'a'}},
        {"Esc alone", {esc}, true, {}},
        {"keys around an Esc", {'a', 'b', esc, 'c'}, false, {'a', 'b', esc, 'c'}},
        {"F2 before an Esc", {0x1003C, esc}, false, {0x1003C, esc}},
        {"an Esc before keys", {esc, 'a', 0x1003C}, true, {'a', 0x1003C}},
        {"a mouse press and a key", {mouseEvent, 'x'}, false, {mouseEvent, 'x'}},
        {"a mouse press before an Esc", {mouseEvent, esc}, true, {mouseEvent}},
        {"a change of Shift before an Esc", {KEYCODE_SHIFTSTATE, esc}, true, {KEYCODE_SHIFTSTATE}},
        {"one Esc a time", {esc, 'y', esc}, true, {'y', esc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (KeyCode key : c.queued) {
            if (key == mouseEvent)
                console->PushMouse(Event::ButtonPress, 1, 3, 4);
            else
                console->PushKey(key);
        }
        EXPECT_EQ(EscPressed(), c.answer);
        std::vector<KeyCode> left;
        while (EventsPending()) left.push_back(ReadKey(&mouse, 0));
        EXPECT_EQ(left, c.left);
    }
    // Keys from the keyboard as well: the Esc is taken once the character before it was read.
    console->HandleCommittedText("a");
    Press(GDK_KEY_Escape, 0, 9);
    EXPECT_FALSE(EscPressed());
    EXPECT_EQ(ReadKey(&mouse, 0), 'a');
    EXPECT_TRUE(EscPressed());
    EXPECT_FALSE(EventsPending());
}

// Above U+FFFF a character would read as an extended key: it comes marked.
TEST_F(InputTest, CommittedTextQueuesEveryCharacterAboveFFFFMarked) {
    console->HandleCommittedText("\xC3\xA9\xF0\x9F\x98\x80z");  // é, U+1F600, z
    EXPECT_EQ(console->EventCount(), 3);
    EXPECT_EQ(ReadKey(&mouse, 0), 0xE9);
    const KeyCode astral = ReadKey(&mouse, 0);
    EXPECT_TRUE(IsAstralCharacterCode(astral));
    EXPECT_EQ(TypedCharacter(astral), 0x1F600u);
    EXPECT_EQ(ReadKey(&mouse, 0), 'z');
    EXPECT_EQ(TypedCharacter(0x1F600), 0u);  // the extended code of that number is no character
}

TEST_F(InputTest, BreakTurnsARunningJobsFlagIntoTwoAndQueuesNothing) {
    BreakFlag = 0;
    Press(GDK_KEY_Break, 0, 127);
    EXPECT_EQ(BreakFlag.load(), 0);
    BreakFlag = 1;
    Press(GDK_KEY_Break, 0, 127);
    EXPECT_EQ(BreakFlag.load(), 2);
    EXPECT_FALSE(EventsPending());
    BreakFlag = 0;
}

TEST_F(InputTest, PushedKeysAndMouseEventsComeBackThroughReadKey) {
    console->PushKey(0x40003, 4);
    console->PushMouse(Event::ButtonPress, 2, 7, 8, 4);
    EXPECT_EQ(ReadKey(&mouse, 0), 0x40003);
    EXPECT_EQ(mouse.state, 4);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::RightPress);
    EXPECT_EQ(mouse.column, 7);
    EXPECT_EQ(mouse.row, 8);
}

TEST_F(InputTest, TheCloseButtonGivesF10) {
    console->HandleDelete();
    EXPECT_EQ(ReadKey(&mouse, 0), 0x10044);
}

TEST_F(InputTest, KeysRestartTheBlink) {
    console->BlinkStep();
    console->BlinkStep();
    Press(GDK_KEY_F1, 0, 67);
    EXPECT_EQ(console->BlinkPhase(), 0);
}

TEST_F(InputTest, DragSelectionCopiesTrimmedRowsAndQueuesOnlyTheRelease) {
    console->WriteText(2, 3, L"ab  ", 0x07);
    console->WriteText(2, 4, L"cdef", 0x07);
    console->SetSelectableArea(0, 0, 80, 23);
    console->HandleButton(Event::ButtonPress, 1, kLeftButtonHeld, 2, 3);
    EXPECT_FALSE(console->SelectionShown());
    console->HandleMotion(kLeftButtonHeld, 5, 4);
    EXPECT_TRUE(console->SelectionShown());
    EXPECT_TRUE(console->CellSelected(4, 4));
    EXPECT_FALSE(console->CellSelected(6, 4));
    EXPECT_FALSE(EventsPending());
    painter.Clear();
    console->HandleButton(Event::ButtonRelease, 1, 0, 5, 4);
    ASSERT_EQ(painter.clipboard.size(), 1u);
    EXPECT_EQ(painter.clipboard[0], "ab\ncdef\n");
    EXPECT_FALSE(console->SelectionShown());
    ASSERT_FALSE(painter.paints.empty());
    EXPECT_EQ(painter.paints.back(), (RecordingPainter::Rect{2, 3, 4, 2}));
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftRelease);
    EXPECT_FALSE(EventsPending());
}

TEST_F(InputTest, SelectionEdgesFollowThePointerAndStayInsideTheArea) {
    console->SetSelectableArea(10, 5, 20, 5);  // columns 10-29, rows 5-9
    console->HandleButton(Event::ButtonPress, 1, kLeftButtonHeld, 15, 7);
    console->HandleMotion(kLeftButtonHeld, 12, 6);  // left and up of the start
    EXPECT_EQ(console->Selection().left, 12);
    EXPECT_EQ(console->Selection().right, 15);
    console->HandleMotion(kLeftButtonHeld, 14, 7);  // the left edge moved last and follows
    EXPECT_EQ(console->Selection().left, 14);
    EXPECT_EQ(console->Selection().top, 7);
    console->HandleMotion(kLeftButtonHeld, 500, 500);  // past the window and the area
    EXPECT_EQ(console->Selection().right, 29);
    EXPECT_EQ(console->Selection().bottom, 9);
    EXPECT_FALSE(EventsPending());

    // Changing the area drops the shown selection and repaints it.
    painter.Clear();
    console->SetSelectableArea(0, 0, 0, 0);
    EXPECT_FALSE(console->SelectionShown());
    ASSERT_EQ(painter.paints.size(), 1u);
    CellRect area;
    console->GetSelectableArea(&area);
    EXPECT_FALSE(area.Contains(0, 0));
}

TEST_F(InputTest, ADragThatStartsOutsideTheAreaIsQueued) {
    console->SetSelectableArea(0, 0, 80, 10);
    console->HandleButton(Event::ButtonPress, 1, kLeftButtonHeld, 5, 20);
    console->HandleMotion(kLeftButtonHeld, 5, 5);  // into the area: no selection
    EXPECT_FALSE(console->SelectionShown());
    EXPECT_EQ(console->EventCount(), 2);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(ReadKey(&mouse, 0), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftDrag);
}

}  // namespace
