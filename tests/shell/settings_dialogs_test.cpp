/*
 * Checks the colour-phrase parser directly, then runs the colours, confirmations and configuration
 * dialogs on scripted keys and clicks. Input is queued before the dialog function is called, so
 * each script has to end with Enter or Esc for the call to return. The dialogs edit global
 * settings, which the fixture resets around each test. Clicks use absolute screen cells and so
 * depend on the 80 by 25 screen set up there.
 */
#include "shell/settings_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "shell/clock.h"
#include "tests/console/dialog_fixture.h"
#include "tests/shell/screen_capture.h"

namespace {

// The low four bits are the foreground, the high four the background, and a half that no word
// addresses is kept: "red" turns 0x1B into 0x14. Colour names combine by OR, so blue (1) and green
// (2) give 3. An unknown word still clears the foreground (0x1B to 0x10), while empty text changes
// nothing.
TEST(ParseColourWords, Grammar) {
    struct Case {
        const char* words;
        ColourAttr start;
        ColourAttr expected;
    } cases[] = {
        {"red", 0x1B, 0x14},
        {"on cyan", 0x1B, 0x3B},
        {"blue green", 0x70, 0x73},
        {"bright white on red", 0x00, 0x4F},
        {"bright yellow on blue", 0x00, 0x1E},
        {"BRIGHT   Yellow   ON   Blue", 0x00, 0x1E},
        {"on bright black", 0x07, 0x87},
        {"", 0x1B, 0x1B},
        {"nothing", 0x1B, 0x10},
        {"greenish", 0x00, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        Estring words(c.words);
        EXPECT_EQ(ParseColourWords(words, c.start), c.expected);
        // The parser takes its text by reference and uses it up, unknown words included.
        EXPECT_EQ(words.Length(), 0);
    }
}

class SettingsDialogsTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        InitCaseTables();
        SetDefaultSettings();
        Shadows = false;
        // Centring depends on the width: a dialog 44 wide starts at column (80 - 44) / 2 = 18.
        SetScreenGeometry(80, 25);
    }
    void TearDown() override {
        RemoveClock();
        SetDefaultSettings();
    }
};

TEST_F(SettingsDialogsTest, ColoursCancelRestoresEveryColourAndOkClearsTheQuickKeyBackground) {
    ColourAttr before[SCREEN_COLOUR_COUNT];
    memcpy(before, ScreenColours, sizeof before);
    Keys({'f', 'b', K_DOWN, 'F', 'B', 'b', K_END, 'f', K_ESC});
    EXPECT_EQ(ColoursDialog(), -1);
    EXPECT_EQ(memcmp(before, ScreenColours, sizeof before), 0);

    ScreenColours[COLOUR_MENU_QUICK_KEY] = 0x1E;
    // One step of the foreground takes the default highlight from 0x30 to 0x31.
    Keys({K_DOWN, 'f', K_ENTER});
    EXPECT_EQ(ColoursDialog(), 0);
    EXPECT_EQ(ScreenColours[COLOUR_HIGHLIGHT], 0x31);
    EXPECT_EQ(ScreenColours[COLOUR_MENU_QUICK_KEY], 0x0E);
}

TEST_F(SettingsDialogsTest, ColoursDialogShowsItsTitleNamesAndHints) {
    // Created before the dialog runs, because the checks come after Esc has closed it.
    ScreenCapture capture;
    Keys({K_ESC});
    ColoursDialog();
    EXPECT_TRUE(capture.Saw(L" YV/L Colours "));
    EXPECT_TRUE(capture.Saw(L"Highlight-Tagged"));
    EXPECT_TRUE(capture.Saw(L"F=Foreground B=Background"));
    EXPECT_TRUE(capture.Saw(L"Shift-F/B=Change Backwards"));
}

TEST_F(SettingsDialogsTest, ConfirmationsUncheckedQuitSetsBitThreeOnly) {
    Confirmations = 0x60;  // bits above 4 are dropped on OK
    // Dialog 44 wide centred at the top row 5: the boxes from screen column 20, row 7.
    Click(20, 10);
    Key(K_ENTER);
    ConfirmationsDialog();
    EXPECT_EQ(Confirmations, 0x08);

    Click(20, 7);
    Key(K_ESC);
    ConfirmationsDialog();
    EXPECT_EQ(Confirmations, 0x08) << "Cancel changes nothing";
}

// The Configuration dialog: 76 wide, 19 high, client area from (3, 3).
TEST_F(SettingsDialogsTest, ConfigurationCancelLeavesEverythingAndOkAppliesIt) {
    const Westring viewer = Viewer;
    auto edit = [&] {
        Click(3 + 28, 3 + 1);  // Viewer
        Text("most");
        Click(3 + 65, 3 + 6);  // Lines
        // Lines starts at 0, so one backspace empties it; Cancel keeps that true for the second
        // edit.
        Keys({K_END, K_BACKSPACE});
        Text("30");
        Click(3 + 61, 3 + 11);  // 24 HR
        Click(3 + 51, 3 + 1);   // Auto Save
    };
    edit();
    Key(K_ESC);
    ConfigurationDialog();
    EXPECT_EQ(Viewer, viewer);
    EXPECT_EQ(Lines, 0);
    EXPECT_EQ(TimeMode, 12);
    EXPECT_FALSE(AutoSave);
    EXPECT_EQ(console->Rows(), 25);

    edit();
    Key(K_ENTER);
    ConfigurationDialog();
    EXPECT_EQ(Viewer, Westring("most"));
    EXPECT_EQ(Lines, 30);
    EXPECT_EQ(TimeMode, 24);
    EXPECT_TRUE(AutoSave);
    EXPECT_EQ(console->Rows(), 30);
    EXPECT_EQ(ScreenRows, 30);
}

// The dialog sizes the console by the settings file's rule: rows beyond 250 or below 25 give 25.
TEST_F(SettingsDialogsTest, ConfigurationLinesFollowTheSettingsFilesRule) {
    for (const char* typed : {"999", "10"}) {
        Click(3 + 65, 3 + 6);  // Lines
        // Three backspaces also clear a three-digit number left by the previous round.
        Keys({K_END, K_BACKSPACE, K_BACKSPACE, K_BACKSPACE});
        Text(typed);
        Key(K_ENTER);
        ConfigurationDialog();
        EXPECT_EQ(ScreenRows, 25) << typed;
        EXPECT_EQ(console->Rows(), 25) << typed;
    }
}

}  // namespace
