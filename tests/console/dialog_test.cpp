/*
 * Checks how a Dialog turns input into focus moves and a closing code, and how it draws, saves and
 * restores its part of the screen. Most tests queue a whole script of events first and then call
 * RunTimed, which returns the code that closed the dialog, or 0 if the time ran out. A timeout
 * leaves the dialog usable, so it can be run again. Other tests fill the element table to its
 * limit, send notices from a second thread, and count paints with a RecordingPainter attached to
 * the console.
 */
#include "console/dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "console/controls.h"
#include "console/list_box.h"
#include "console/string_field.h"
#include "foundation/string_collections.h"
#include "tests/console/dialog_fixture.h"
#include "tests/console/recording_painter.h"

namespace {

class DialogTest : public DialogFixture {
protected:
    // A field with "abc" and the OK / Cancel row on the last client row; the dialog covers
    // (10, 5) to (49, 14).
    struct OkCancelDialog {
        explicit OkCancelDialog(const char* initial = "abc") : text(initial), dialog(10, 5, 49, 14, 0x70) {
            field = dialog.AddStringField(2, 1, 1, &text, 20, -1, 13);
            ok = dialog.AddOkCancel(-1, -1, 1);
        }
        // Elements store positions relative to the client area, while mouse events carry console
        // coordinates, so the client origin is added.
        int ScreenX(int index) { return dialog.ClientX() + dialog.Element(index)->x; }
        int ScreenY(int index) { return dialog.ClientY() + dialog.Element(index)->y; }
        // Members are built in the order declared and destroyed in reverse, so the text exists
        // before the field is bound to it and outlives the dialog.
        Westring text;
        Dialog dialog;
        // Element indexes: ok is the first button of the row, and ok + 1 is Cancel.
        int field, ok;
    };
};

// Records every focus change.
class FocusRecorder : public Dialog {
public:
    FocusRecorder() : Dialog(5, 3, 60, 20, 0x70) {}
    // Runs after the focus has moved, so Focused() is already the new index. The first control's
    // initial focus adds no entry, which is why the expected lists start with the first move.
    void FocusChanged() override { moves.push_back(Focused()); }
    std::vector<int> moves;
};

TEST_F(DialogTest, OkCancelAnswersForEachWayOfClosing) {
    struct Case {
        const char* what;
        std::function<void(DialogTest*, OkCancelDialog&)> script;
        int expected;
    };
    // Enter in the field and a right release give the default button's 13, but Enter on a focused
    // button gives that button's own code. Outside the dialog a plain click cancels, while a press
    // followed by motion does not. Column 10 is the left border, so a click there counts as
    // inside.
    const Case cases[] = {
        {"Enter in the field", [](DialogTest* t, OkCancelDialog&) { t->Key(K_ENTER); }, 13},
        {"Esc", [](DialogTest* t, OkCancelDialog&) { t->Key(K_ESC); }, 27},
        {"Alt+O", [](DialogTest* t, OkCancelDialog&) { t->Key(K_ALT_O); }, 13},
        {"right release anywhere",
         [](DialogTest* t, OkCancelDialog&) { t->Mouse(ConsoleCore::TEvent::ButtonRelease, 2, 70, 22); }, 13},
        {"Tab, Right, Enter on Cancel",
         [](DialogTest* t, OkCancelDialog&) {
             t->Keys({K_TAB, K_RIGHT, K_ENTER});
         },
         27},
        {"space on OK",
         [](DialogTest* t, OkCancelDialog&) {
             t->Keys({K_TAB, ' '});
         },
         13},
        {"click on Cancel",
         [](DialogTest* t, OkCancelDialog& d) { t->Click(d.ScreenX(d.ok + 1) + 2, d.ScreenY(d.ok + 1)); },
         27},
        {"click outside", [](DialogTest* t, OkCancelDialog&) { t->Click(2, 2); }, 27},
        {"press, drag and release outside do not close",
         [](DialogTest* t, OkCancelDialog&) {
             t->Mouse(ConsoleCore::TEvent::ButtonPress, 1, 2, 2);
             t->Mouse(ConsoleCore::TEvent::Motion, 1, 3, 2);
             t->Mouse(ConsoleCore::TEvent::ButtonRelease, 1, 3, 2);
         },
         0},
        {"a click on the frame is inside", [](DialogTest* t, OkCancelDialog&) { t->Click(10, 8); }, 0},
    };
    for (const Case& c : cases) {
        OkCancelDialog d;
        c.script(this, d);
        // A case that expects 0 must wait out its whole time, so it gets 100 ms; the others return
        // as soon as their closing event is handled.
        EXPECT_EQ(d.dialog.RunTimed(c.expected ? kRunLimitMs : 100), c.expected) << c.what;
        EXPECT_EQ(d.text, L"abc") << c.what;
        EXPECT_EQ(console->EventCount(), 0) << c.what;
        // Empties the queue so that events left by a failed case cannot drive the next one.
        ConsoleCore::TEvent drained;
        while (console->PopEvent(&drained, 0)) continue;
    }
}

TEST_F(DialogTest, DialogDrawsItsFrameAndRestoresTheScreen) {
    // Gives the screen a known colour that differs from the dialog's 0x70, so the restored cells
    // can be told apart after the inner scope destroys the dialog.
    console->FillRect(0, 0, 80, 25, 0x07);
    {
        OkCancelDialog d;
        EXPECT_EQ(Screen(10, 5, 2), L"\u2554\u2550");
        EXPECT_EQ(Screen(49, 14, 1), L"\u255D");
        // The field is at client (2, 1) and the frame takes one cell, so its text starts at 10 + 1
        // + 2 = 13 and 5 + 1 + 1 = 7.
        EXPECT_EQ(Screen(13, 7, 3), L"abc");
        EXPECT_EQ(ColourAt(20, 10), 0x70);
    }
    EXPECT_EQ(Screen(10, 5, 2), L"  ");
    EXPECT_EQ(ColourAt(20, 10), 0x07);
    EXPECT_EQ(console->CursorSize(), 0);
}

TEST_F(DialogTest, EnterGivesTheFirstButtonsCodeAndItsHotKeyWorksFromAnywhere) {
    for (int key : {K_ENTER, K_F10}) {
        Westring text("x");
        Dialog dialog(-1, -2, 40, 8, 0x70);
        dialog.AddStringField(1, 1, 1, &text, 20, -1, 13);
        // The zero entry ends the table. The first button's code, 0x10044, is also the key code of
        // F10, so F10 closes the dialog even while the field has the focus.
        static const ButtonDef buttons[] = {{0x10044, "_Quit"}, {27, "Cancel"}, {0, nullptr}};
        dialog.AddButtonRow(-1, -1, 1, buttons);
        EXPECT_EQ(dialog.DefaultCode(), 0x10044);
        Key(key);
        EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 0x10044) << key;
    }
}

TEST_F(DialogTest, DialogWithoutButtonsAnswers13ForEnter) {
    char box = 0;
    Dialog dialog(-1, -2, 30, 6, 0x70);
    dialog.AddCheckBox(2, 1, 1, &box, "_Box", true);
    Key(K_ENTER);
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 13);
}

TEST_F(DialogTest, TabAndShiftTabWalkTheGroupsAndEnterARadioGroupAtItsSelection) {
    Westring text;
    char a = 0, b = 0;
    int choice = 2;
    FocusRecorder dialog;
    dialog.AddStringField(1, 1, 1, &text, 20, -1, 13);     // 0
    dialog.AddCheckBox(1, 3, 1, &a, "_Alpha", true);       // 1, group leader
    dialog.AddCheckBox(1, 4, 0, &b, "_Beta", true);        // 2
    dialog.AddRadioButton(30, 3, 2, &choice, 0, "_Zero");  // 3, radio group
    dialog.AddRadioButton(30, 4, 0, &choice, 1, "O_ne");   // 4
    dialog.AddRadioButton(30, 5, 0, &choice, 2, "_Two");   // 5, selected
    dialog.AddOkCancel(-1, -1, 1);                         // 6, 7
    // Tab goes from group to group: 0 to 1, then to 5 because choice 2 selects that button, then
    // to 6 and round to 0. Shift+Tab goes back to 6 and 5, and Down wraps inside the radio group
    // from 5 to 3.
    Keys({K_TAB, K_TAB, K_TAB, K_TAB, K_SHIFT_TAB, K_SHIFT_TAB, K_DOWN});
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(dialog.moves, (std::vector<int>{1, 5, 6, 0, 6, 5, 3}));
    EXPECT_EQ(choice, 0);  // moving through a radio group selects
    // The selected button shows its bullet, the others are empty.
    int x = dialog.ClientX() + 30, y = dialog.ClientY() + 3;
    EXPECT_EQ(Screen(x, y, 3), L"(\u2022)");
    EXPECT_EQ(Screen(x, y + 2, 3), L"( )");
}

TEST_F(DialogTest, ArrowKeysMoveInsideAGroupAndWrap) {
    char a = 0, b = 0, c = 0;
    FocusRecorder dialog;
    dialog.AddCheckBox(1, 1, 1, &a, "A", true);
    dialog.AddCheckBox(1, 2, 0, &b, "B", true);
    dialog.AddCheckBox(1, 3, 0, &c, "C", true);
    dialog.AddOkCancel(-1, -1, 1);
    // Three Downs go 1, 2 and round to 0, and Up wraps back to 2, where space ticks C. OK and
    // Cancel form another group, so the arrows do not reach them.
    Keys({K_DOWN, K_DOWN, K_DOWN, K_UP, ' '});
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(dialog.moves, (std::vector<int>{1, 2, 0, 2}));
    EXPECT_EQ(c, 1);
}

TEST_F(DialogTest, RunTimedAnswers0WhenNothingArrives) {
    Dialog dialog(-1, -2, 30, 6, 0x70);
    dialog.AddOkCancel(-1, -1, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.RunTimed(150), 0);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The bound is 10 ms below the requested 150, which tolerates a wait that ends slightly early.
    EXPECT_GE(elapsed.count(), 140);
    // A later key still closes it.
    Key(K_ESC);
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 27);
}

TEST_F(DialogTest, DialogsWithoutControlsOrWithOnlyTextCloseWithEsc) {
    {
        Dialog empty(-1, -2, 20, 5, 0x70);
        Key(K_ESC);
        EXPECT_EQ(empty.RunTimed(kRunLimitMs), 27);
    }
    {
        Dialog text(-1, -2, 20, 5, 0x70);
        text.AddStaticText(1, 1, "Hello", 0);
        Key(K_ESC);
        EXPECT_EQ(text.RunTimed(kRunLimitMs), 27);
    }
}

TEST_F(DialogTest, HotKeysCompareWholeKeyCodes) {
    struct Case {
        int key;
        int expected;
    };
    // Ctrl-Left (0x10073) has 's' in its low byte and must not reach the Save button.
    const Case cases[] = {{K_CTRL_LEFT, 0}, {K_ALT_S, 's'}, {'s', 's'}, {'S', 's'}};
    for (const Case& c : cases) {
        Dialog dialog(-1, -2, 40, 6, 0x70);
        static const ButtonDef buttons[] = {{'y', "_Yes"}, {'s', "_Save"}, {27, "Cancel"}, {0, nullptr}};
        dialog.AddButtonRow(-1, -1, 1, buttons);
        Key(c.key);
        EXPECT_EQ(dialog.RunTimed(c.expected ? kRunLimitMs : 100), c.expected) << std::hex << c.key;
    }
}

TEST_F(DialogTest, ExitKeyClosesWithItsCodeButAFieldMayConsumeTheKeyFirst) {
    Westring text;
    Dialog dialog(-1, -2, 40, 6, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 20, -1, 13);
    dialog.AddExitKey(K_F5);
    dialog.AddExitKey('q');
    // The focused field takes 'q' as text before the exit keys are looked at. It has no use for
    // F5, so that key closes the dialog.
    Keys({'q', K_F5});
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), K_F5);
    EXPECT_EQ(text, L"q");
}

TEST_F(DialogTest, FixedLimitsAreNeverOverrun) {
    Dialog dialog(0, 0, 79, 24, 0x70);
    // Exit keys take element slots like controls, so they can fill the table. Once it is full,
    // both kinds of Add return -1 and the count stays put.
    for (int i = 0; i < Dialog::kMaxElements; i++) ASSERT_EQ(dialog.AddExitKey(0x1003B + i), i);
    EXPECT_EQ(dialog.AddPushButton(1, 1, 1, 99, "_Over"), -1);
    EXPECT_EQ(dialog.AddExitKey(1), -1);
    EXPECT_EQ(dialog.Count(), Dialog::kMaxElements);
    char many[300];
    for (char& c : many) c = 'z';
    dialog.SetHotLetters(many, 300);  // cut at 100
    EXPECT_EQ(dialog.HotLetter(99), 'z');
    EXPECT_EQ(dialog.HotLetter(100), 0);
    // With 'z' in the whole hot letter table, the search for 'd' has to end without a match and
    // leave the dialog open. The next key then closes it: 0x1003B + 8 is 0x10043.
    Key(K_ALT_D);  // no letter 'd' anywhere
    Key(0x10043);  // the exit key at index 8
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 0x10043);
}

TEST_F(DialogTest, SendEventFromAnotherThreadWhileTheDialogRuns) {
    WestringStore items;
    for (const wchar_t* item : {L"one", L"two", L"three"}) items.Push(new Westring(item));
    int selection = 0;
    Dialog dialog(-1, -2, 40, 12, 0x70);
    int list = dialog.AddListBoxWestring(1, 1, 1, 20, 6, &items, &selection, 0);
    dialog.AddOkCancel(-1, -1, 1);
    std::thread worker([&] {
        for (int i = 0; i < 200; i++) {
            // The notice lives for one pass of the loop, so its address is good only during the
            // SendEvent call.
            DialogEvent notice;
            notice.type = i % 2 ? DialogEvent::ListRedraw : DialogEvent::ListCountChanged;
            notice.code = 3;
            dialog.SendEvent(list, &notice);
        }
        // Esc is queued after the last notice, so a result of 27 means that the worker had sent
        // them all.
        Key(K_ESC);
    });
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 27);
    // The worker uses the dialog and the list index by reference, so it must finish before they go
    // out of scope. Destroying a thread that was not joined would end the program.
    worker.join();
    EXPECT_EQ(static_cast<ListBoxBase*>(dialog.Element(list))->ItemCount(), 3);
    DialogEvent nothing;
    EXPECT_FALSE(dialog.SendEvent(99, &nothing));
}

TEST_F(DialogTest, CanChangeFocusMayRedirectAMove) {
    struct Redirecting : Dialog {
        Redirecting() : Dialog(5, 3, 60, 20, 0x70) {}
        // The target is passed by pointer and can be rewritten before the move happens. Right from
        // 0 asks for 1 and lands on 2, so the space ticks A instead of pressing Cancel.
        bool CanChangeFocus(int, int* to) override {
            if (*to == 1) *to = 2;  // control 1 is skipped
            return true;
        }
    };
    char a = 0, b = 0;
    Redirecting dialog;
    dialog.AddOkCancel(1, 1, 1);                 // 0, 1
    dialog.AddCheckBox(1, 3, 1, &a, "A", true);  // 2
    dialog.AddCheckBox(1, 4, 1, &b, "B", true);  // 3
    Keys({K_RIGHT, ' '});
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(dialog.Focused(), 2);
    EXPECT_EQ(a, 1);
}

// A dialog reaches the screen in one paint that covers its frame and every control, never row by
// row while it is being built; a progress box drawn without Run shows when it says so, and a box that
// never says so still shows once the logic thread reads input.
TEST_F(DialogTest, IsPaintedOnceWhenComplete) {
    RecordingPainter painter;
    console->SetPainter(&painter);
    // Queued before the dialog exists, because Run is given no time limit and would otherwise
    // wait.
    Key(KEYCODE_ESC);
    {
        Westring text("abc");
        Dialog dialog(10, 5, 49, 14, 0x70);
        dialog.AddStaticText(2, 1, "First row", 0x70);
        dialog.AddStringField(2, 3, 1, &text, 20, -1, 13);
        dialog.AddStaticText(2, 5, "Last row", 0x70);
        dialog.AddOkCancel(-1, -1, 1);
        EXPECT_TRUE(painter.paints.empty()) << "painted before the dialog was complete";
        EXPECT_EQ(dialog.Run(), KEYCODE_ESC);
        ASSERT_FALSE(painter.paints.empty());
        const RecordingPainter::Rect& first = painter.paints.front();
        EXPECT_LE(first.x, 10);
        EXPECT_LE(first.y, 5);
        // The corners are inclusive: columns 10 to 49 and rows 5 to 14 end at 50 and 15 when
        // written as start plus size.
        EXPECT_GE(first.x + first.width, 50);
        EXPECT_GE(first.y + first.height, 15);
        // Drops the paints made so far, so that what is found after the scope comes from closing
        // the dialog.
        painter.Clear();
    }
    EXPECT_FALSE(painter.paints.empty()) << "closing the dialog restored nothing";

    painter.Clear();
    {
        Dialog box(-1, -3, 40, 5, 0x70);
        box.WriteCentred8(0, "Working");
        EXPECT_TRUE(painter.paints.empty());
        box.Show();
        EXPECT_EQ(painter.paints.size(), 1u);
        painter.Clear();
        box.Write8(1, 1, "step");
        EXPECT_EQ(painter.paints.size(), 1u) << "a shown box paints each change at once";
    }

    painter.Clear();
    {
        Dialog box(-1, -3, 40, 5, 0x70);
        box.WriteCentred8(0, "Never shown");
        EXPECT_TRUE(painter.paints.empty());
        // No Esc is waiting, so the answer is false, but asking for input ends the opening batch
        // and brings the box to the screen in one paint. The later Show then has nothing left to
        // paint.
        EXPECT_FALSE(console->EscPressed());
        EXPECT_EQ(painter.paints.size(), 1u) << "reading input did not end the opening batch";
        painter.Clear();
        box.Show();
        EXPECT_TRUE(painter.paints.empty()) << "a batch ended twice";
        box.Write8(1, 1, "x");
        EXPECT_EQ(painter.paints.size(), 1u);
    }
    // The painter is a local and the console belongs to the fixture, which lives longer, so the
    // pointer must be cleared before the painter is destroyed.
    console->SetPainter(nullptr);
}

}  // namespace
