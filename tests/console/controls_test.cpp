/*
 * Drives check boxes, radio buttons, push buttons, static text and a progress bar through a real
 * Dialog on a headless console. Most tests bind a control to a local variable, queue keys or
 * clicks, let RunTimed work through them, and then compare the variable, the returned code or the
 * drawn cells. RunTimed returns 0 when its time runs out with the dialog still open, so an
 * expected 0 means that the input closed nothing.
 */
#include "console/controls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/console/dialog_fixture.h"

namespace {

class ControlsTest : public DialogFixture {};

TEST_F(ControlsTest, CheckBoxWithItsLabelOnTheLeftFlipsOnAClickOnTheLabel) {
    char value = 0;
    Dialog dialog(0, 0, 40, 6, 0x70);
    dialog.AddCheckBox(20, 1, 1, &value, "Name", false);
    dialog.AddOkCancel(-1, -1, 1);
    int row = dialog.ClientY() + 1;
    // Four label letters, two blanks and three box cells make nine, so a box at column 20 puts the
    // label at 14. The click at 15 lands on the letter a.
    EXPECT_EQ(Screen(dialog.ClientX() + 14, row, 9), L"Name  [ ]");
    Click(dialog.ClientX() + 15, row);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(Screen(dialog.ClientX() + 20, row, 3), L"[X]");
    // Just left of the label is not the box.
    Click(dialog.ClientX() + 13, row);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(value, 1);
}

TEST_F(ControlsTest, CheckBoxKeys) {
    struct Case {
        char start;
        int key;
        char expected;
    };
    // Space flips the value, while Insert sets it and Delete clears it whatever it was before. The
    // underscore in the label makes O the hot letter that Alt+O looks for.
    const Case cases[] = {{0, ' ', 1},      {1, ' ', 0},      {0, K_INSERT, 1}, {1, K_INSERT, 1},
                          {1, K_DELETE, 0}, {0, K_DELETE, 0}, {0, K_ALT_O, 1}};
    for (const Case& c : cases) {
        char value = c.start;
        Dialog dialog(0, 0, 40, 6, 0x70);
        dialog.AddCheckBox(2, 1, 1, &value, "_Option", true);
        Key(c.key);
        EXPECT_EQ(dialog.RunTimed(100), 0);
        EXPECT_EQ(value, c.expected) << int(c.start) << " " << std::hex << c.key;
    }
}

TEST_F(ControlsTest, ThreeStateCheckBoxCycles) {
    struct Case {
        char start;
        std::vector<int> keys;
        char expected;
        wchar_t mark;
    };
    // Space steps 0, 1, 2 and back to 0, drawn as a blank, a middle dot and an X, so four spaces
    // from 0 end on 1. A start value outside the cycle, here 100, goes to 0.
    const Case cases[] = {
        {0, {' '}, 1, 0x00B7},         {0, {' ', ' '}, 2, L'X'},
        {0, {' ', ' ', ' '}, 0, L' '}, {0, {' ', ' ', ' ', ' '}, 1, 0x00B7},
        {1, {K_DELETE}, 1, 0x00B7},                               // Delete changes nothing
        {2, {K_DELETE}, 2, L'X'},      {1, {K_INSERT}, 2, L'X'},  // Insert steps like space
        {2, {K_INSERT}, 0, L' '},      {100, {' '}, 0, L' '},
    };
    for (const Case& c : cases) {
        char value = c.start;
        Dialog dialog(0, 0, 40, 6, 0x70);
        dialog.AddCheckBox3S(2, 1, 1, &value, "Three", true);
        for (int key : c.keys) Key(key);
        EXPECT_EQ(dialog.RunTimed(100), 0);
        EXPECT_EQ(value, c.expected) << int(c.start) << " " << c.keys.size();
        EXPECT_EQ(Screen(dialog.ClientX() + 2, dialog.ClientY() + 1, 3), std::wstring(L"[") + c.mark + L"]");
    }
    char value = 0;
    Dialog dialog(0, 0, 40, 6, 0x70);
    dialog.AddCheckBox3S(2, 1, 1, &value, "Three", true);
    Click(dialog.ClientX() + 3, dialog.ClientY() + 1);
    Click(dialog.ClientX() + 3, dialog.ClientY() + 1);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(value, 2);
}

TEST_F(ControlsTest, RadioButtonsSelectAsTheFocusMoves) {
    int choice = 0;
    Dialog dialog(0, 0, 40, 8, 0x70);
    // The three buttons share one variable, and each stores its own number there. The 2 opens a
    // radio group and the zeros add the next buttons to it.
    int first = dialog.AddRadioButton(2, 1, 2, &choice, 0, "_Zero");
    dialog.AddRadioButton(2, 2, 0, &choice, 1, "_One");
    dialog.AddRadioButton(2, 3, 0, &choice, 2, "_Two");
    EXPECT_EQ(first, 0);
    Key(K_DOWN);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(Screen(dialog.ClientX() + 2, dialog.ClientY() + 1, 3), L"( )");
    EXPECT_EQ(Screen(dialog.ClientX() + 2, dialog.ClientY() + 2, 7), L"(\u2022) One");
    // Alt with a hot letter and a click select too.
    Key(0x10014);  // Alt+T
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(choice, 2);
    // The dialog keeps its state between runs, so this click takes the choice from 2 back to 0.
    Click(dialog.ClientX() + 3, dialog.ClientY() + 1);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(choice, 0);
}

TEST_F(ControlsTest, PushButtonWithHotLetterAndCodeR) {
    // The casts give the list one element type, which the loop needs to deduce it. Focus starts on
    // Exit, so the key must find Retry by its hot letter, and the answer is the button's code
    // rather than the key.
    for (int key : {int(K_ALT_R), int('r'), int('R')}) {
        Dialog dialog(0, 0, 40, 6, 0x70);
        dialog.AddPushButton(2, 1, 1, 'x', "E_xit");
        dialog.AddPushButton(12, 1, 0, 'r', "_Retry");
        Key(key);
        EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 'r') << key;
    }
}

TEST_F(ControlsTest, DefaultButtonShowsHighlightedBracketsOnlyWhileNotFocused) {
    Dialog dialog(0, 0, 40, 8, 0x70);
    char box = 0;
    dialog.AddCheckBox(2, 1, 1, &box, "Box", true);
    dialog.AddPushButton(2, 3, 1, 13, "_OK");
    dialog.AddPushButton(12, 3, 0, 27, "Cancel");
    int x = dialog.ClientX() + 2, y = dialog.ClientY() + 3;
    // Focus is on the check box, so OK is drawn as the default button: brackets at offsets 0 and
    // 5, the hot O at 2 and the plain K at 3.
    EXPECT_EQ(Screen(x, y, 6), L"[ OK ]");
    EXPECT_EQ(ColourAt(x, y), 0x71);      // bracket: foreground bit 0 flipped on grey
    EXPECT_EQ(ColourAt(x + 2, y), 0x71);  // hot letter
    EXPECT_EQ(ColourAt(x + 3, y), 0x70);
    EXPECT_EQ(ColourAt(x + 5, y), 0x71);
    EXPECT_EQ(ColourAt(x + 10, y), 0x70);  // Cancel is not the default
    Key(K_TAB);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    ColourAttr focused = ScreenColours[COLOUR_INPUT_FIELDS];
    EXPECT_EQ(ColourAt(x, y), focused);
    EXPECT_EQ(ColourAt(x + 5, y), focused);
}

TEST_F(ControlsTest, StaticTextIsCentredForANegativeColumnAndNeverFocused) {
    Dialog dialog(0, 0, 21, 5, 0x70);
    dialog.AddStaticText(-1, 0, "Centre", 0x1F);
    dialog.AddStaticText(1, 1, "Plain", 0);
    // Columns 0 to 21 less the frame leave 20, and (20 - 6) / 2 puts the text at client column 7.
    EXPECT_EQ(Screen(dialog.ClientX() + 7, dialog.ClientY(), 6), L"Centre");
    EXPECT_EQ(ColourAt(dialog.ClientX() + 7, dialog.ClientY()), 0x1F);
    EXPECT_EQ(ColourAt(dialog.ClientX() + 1, dialog.ClientY() + 1), 0x70);
    Key(K_ESC);
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 27);
}

TEST_F(ControlsTest, ProgressIndicatorFillsTruncatedAndClamps) {
    struct Case {
        float fraction;
        int full;
    };
    // 0.999 * 36 is 35.96 and fills 35 cells, so the last cell waits for a full 1.0.
    const Case cases[] = {{0.0f, 0}, {0.5f, 18}, {0.999f, 35}, {1.0f, 36}, {1.7f, 36}, {-0.3f, 0}};
    for (const Case& c : cases) {
        float fraction = c.fraction;
        Dialog dialog(0, 0, 40, 5, 0x70);
        dialog.AddProgressIndicator(1, 1, 36, &fraction);
        std::wstring bar = Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, 36);
        EXPECT_EQ(bar, std::wstring(c.full, L'\u2588') + std::wstring(36 - c.full, L'\u2591')) << c.fraction;
    }
    // NaN compares false with any limit, and converting it to an integer is undefined in C++, so
    // it needs a definite answer of 0.
    EXPECT_EQ(ProgressIndicator::FullCells(std::nanf(""), 36), 0);
}

}  // namespace
