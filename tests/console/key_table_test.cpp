/*
 * Checks the key table and the two conversions around it with plain calls, needing no console,
 * queue or window. TranslateKey turns a key value, modifier state, hardware code and press flag
 * into an action, with a code and state for what is queued. AltKeyToChar goes the other way, from
 * an Alt code to the character of its key. A walk over the raw table guards the rules its rows
 * must keep.
 */
#include "console/key_table.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// Lock bits arrive in the same state word as Shift (1), Ctrl (4) and Alt (8), so a lookup must not
// let them spoil a match: F5 with state 0x12 still gives 0x1003F.
const uint32_t kNumLock = 0x10, kCapsLock = 2;

struct KeyCase {
    const char* name;
    uint32_t keyValue;
    uint32_t state;
    uint32_t hardware;
    KeyCode expected;  // 0: goes to the input method
};

TEST(KeyTable, TranslatesPressesByModifierState) {
    const uint32_t S = 1, C = 4, A = 8;
    // Caps Lock changes the key value to X without setting Shift, so Alt+X with state 10 gives the
    // code of Alt+x, while state 9 goes to the input method. Ctrl+1 gives '1' here, yet InputTest
    // reads 0x40001 for the same press, so this is not the final code for Ctrl digits.
    KeyCase cases[] = {
        {"F5", GDK_KEY_F5, 0, 71, 0x1003F},
        {"Shift+F5", GDK_KEY_F5, S, 71, 0x30058},
        {"Ctrl+F5", GDK_KEY_F5, C, 71, 0x10062},
        {"Alt+F5", GDK_KEY_F5, A, 71, 0x1006C},
        {"Ctrl+Shift+F5", GDK_KEY_F5, C | S, 71, 0x30062},
        {"Alt+Shift+F5", GDK_KEY_F5, A | S, 71, 0x3006C},
        {"Ctrl+Alt+F5", GDK_KEY_F5, C | A, 71, 0},
        {"F5 with Num Lock and Caps Lock", GDK_KEY_F5, kNumLock | kCapsLock, 71, 0x1003F},
        {"Alt+x", GDK_KEY_x, A, 53, 0x1002D},
        {"Alt+X with Caps Lock", GDK_KEY_X, A | kCapsLock, 53, 0x1002D},
        {"Alt+Shift+X", GDK_KEY_X, A | S, 53, 0},
        {"Ctrl+I", GDK_KEY_i, C, 31, 0x10102},
        {"Tab", GDK_KEY_Tab, 0, 23, 9},
        {"Ctrl+M", GDK_KEY_m, C, 58, 0x10103},
        {"Return", GDK_KEY_Return, 0, 36, 13},
        {"Ctrl+Return", GDK_KEY_Return, C, 36, 10},
        {"Ctrl+Shift+F", GDK_KEY_F, C | S, 41, 0x20006},
        {"BackSpace", GDK_KEY_BackSpace, 0, 22, 0x10101},
        {"Shift+Tab", GDK_KEY_ISO_Left_Tab, S, 23, 0x3000F},
        {"KP_5 with Num Lock", GDK_KEY_KP_5, kNumLock, 84, 0},
        {"Ctrl+KP_5 with Num Lock", GDK_KEY_KP_5, C | kNumLock, 84, 0x40035},
        {"Ctrl+KP_Begin", GDK_KEY_KP_Begin, C, 84, 0x40035},
        {"Ctrl+Shift+KP_Home", GDK_KEY_KP_Home, C | S, 79, 0x60037},
        {"KP_Add", GDK_KEY_KP_Add, 0, 86, 0x40002B},
        {"letter a", GDK_KEY_a, 0, 38, 0},
        {"Alt+#", GDK_KEY_numbersign, A, 12, 0x3007A},
        {"Ctrl+1 by hardware code", GDK_KEY_1, C, 10, '1'},
        {"Ctrl+Shift+2 on a PC keyboard", GDK_KEY_at, C | S, 11, '@'},
        {"Alt+1", GDK_KEY_1, A, 10, 0x10078},
    };
    for (const KeyCase& c : cases) {
        KeyTranslation t = TranslateKey(c.keyValue, c.state, c.hardware, true);
        if (c.expected == 0) {
            EXPECT_EQ(t.action, KeyTranslation::InputMethod) << c.name;
        } else {
            EXPECT_EQ(t.action, KeyTranslation::Queue) << c.name;
            EXPECT_EQ(t.code, c.expected) << c.name << std::hex << " got 0x" << t.code;
        }
    }
}

TEST(KeyTable, ModifierKeysReportTheStateAfterThemAndOtherReleasesAreIgnored) {
    // The state passed in is the one before the key acts, and the result includes the key's own
    // bit: 0x10 becomes 0x11 here, and Control_R with Shift held turns 1 into 5.
    KeyTranslation press = TranslateKey(GDK_KEY_Shift_L, kNumLock, 50, true);
    EXPECT_EQ(press.action, KeyTranslation::Queue);
    EXPECT_EQ(press.code, KEYCODE_SHIFTSTATE);
    EXPECT_EQ(press.state, 1u | kNumLock);
    KeyTranslation release = TranslateKey(GDK_KEY_Shift_L, 1, 50, false);
    EXPECT_EQ(release.action, KeyTranslation::Queue);
    EXPECT_EQ(release.state, 0u);
    KeyTranslation ctrl = TranslateKey(GDK_KEY_Control_R, 1, 105, true);
    EXPECT_EQ(ctrl.state, 5u);
    EXPECT_EQ(TranslateKey(GDK_KEY_F5, 0, 71, false).action, KeyTranslation::Ignore);
    EXPECT_EQ(TranslateKey(GDK_KEY_Break, 0, 127, true).action, KeyTranslation::Break);
    EXPECT_EQ(TranslateKey(GDK_KEY_Break, 0, 127, false).action, KeyTranslation::Break);
}

TEST(KeyTable, HasItsRowsOnceEachWithoutTheReservedBit) {
    std::set<std::pair<uint32_t, int32_t>> seen;
    std::set<uint32_t> anyState, others;
    int rows = 0;
    // A row with key value 0 ends the table and is not counted.
    for (const KeyTableRow* row = KeyTable; row->keyValue; row++, rows++) {
        EXPECT_TRUE(seen.insert({row->keyValue, row->state}).second) << std::hex << row->keyValue;
        EXPECT_EQ(row->code & 0x80000, 0u);
        (row->state == -1 ? anyState : others).insert(row->keyValue);
    }
    // Adding or removing a row means changing this number too.
    EXPECT_EQ(rows, 296);
    // A key with a row for state -1 may have no row for a particular state.
    for (uint32_t key : anyState) EXPECT_EQ(others.count(key), 0u);
}

// Codes that stand for no Alt character, such as F5's 0x1003F or a plain 'q', come back unchanged.
TEST(KeyTable, AltKeyToChar) {
    struct {
        KeyCode code, expected;
    } cases[] = {{0x1002D, 'x'}, {0x1001E, 'a'}, {0x10081, '0'},     {0x10033, ','}, {0x30083, '+'},
                 {0x10029, '`'}, {0x30028, '"'}, {0x1003F, 0x1003F}, {'q', 'q'}};
    for (auto& c : cases) EXPECT_EQ(AltKeyToChar(c.code), c.expected) << std::hex << c.code;
}

}  // namespace
