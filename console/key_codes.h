#pragma once

#include <cstdint>

// The 32-bit code of one key: characters as themselves (Ctrl with a letter 1-26), 0x10000 plus the PC
// scan code for extended keys, 0x20000 added for Shift, 0x40000 plus the digit for Ctrl with a digit,
// 0x400000 plus the character for the keypad's + - *, 0x100000 plus a number for menu-only commands.
typedef int32_t KeyCode;

const KeyCode KEYCODE_SHIFTSTATE = 0x10100;  // Shift, Ctrl or Alt changed; the new state is in MouseEvent
const KeyCode KEYCODE_MOUSE = 0x200000;      // a MouseEvent was stored
// A character above U+FFFF would collide with the extended codes: it comes as this mark plus the
// character (no extended code has the bit).
const KeyCode KEYCODE_ASTRAL_CHARACTER = 0x1000000;

inline bool IsAstralCharacterCode(KeyCode code) {
    const KeyCode character = code & ~KEYCODE_ASTRAL_CHARACTER;
    return (code & KEYCODE_ASTRAL_CHARACTER) && character > 0xFFFF && character <= 0x10FFFF;
}
// The code of a typed character: up to U+FFFF the character itself, above it marked. Every path
// that makes a key of a character (the queue, the terminal) goes through here.
inline KeyCode CharacterKeyCode(char32_t character) {
    return character > 0xFFFF ? static_cast<KeyCode>(KEYCODE_ASTRAL_CHARACTER | character)
                              : static_cast<KeyCode>(character);
}
// The character a key types into a text: codes 0x20-0xFFFF as they are, the astral ones decoded;
// 0 for every other key.
inline uint32_t TypedCharacter(KeyCode code) {
    if (code >= 0x20 && code <= 0xFFFF) return static_cast<uint32_t>(code);
    if (IsAstralCharacterCode(code)) return static_cast<uint32_t>(code & ~KEYCODE_ASTRAL_CHARACTER);
    return 0;
}
const KeyCode KEYCODE_BACKSPACE = 0x10101;
const KeyCode KEYCODE_CTRL_I = 0x10102;
const KeyCode KEYCODE_CTRL_M = 0x10103;
const KeyCode KEYCODE_ESC = 27;
const KeyCode KEYCODE_F10 = 0x10044;

// Named keys, for code that acts on them.
const KeyCode KEYCODE_CTRL_C = 3;
const KeyCode KEYCODE_TAB = 9;
const KeyCode KEYCODE_CTRL_ENTER = 10;
const KeyCode KEYCODE_ENTER = 13;
const KeyCode KEYCODE_CTRL_Q = 0x11;
const KeyCode KEYCODE_CTRL_V = 0x16;
const KeyCode KEYCODE_CTRL_X = 0x18;
const KeyCode KEYCODE_CTRL_BACKSPACE = 0x7F;
const KeyCode KEYCODE_ALT_BACKSPACE = 0x1000E;
const KeyCode KEYCODE_ALT_ENTER = 0x1001C;
const KeyCode KEYCODE_F1 = 0x1003B;
const KeyCode KEYCODE_F7 = 0x10041;
const KeyCode KEYCODE_HOME = 0x10047;
const KeyCode KEYCODE_UP = 0x10048;
const KeyCode KEYCODE_PAGE_UP = 0x10049;
const KeyCode KEYCODE_LEFT = 0x1004B;
const KeyCode KEYCODE_RIGHT = 0x1004D;
const KeyCode KEYCODE_END = 0x1004F;
const KeyCode KEYCODE_DOWN = 0x10050;
const KeyCode KEYCODE_PAGE_DOWN = 0x10051;
const KeyCode KEYCODE_INSERT = 0x10052;
const KeyCode KEYCODE_DELETE = 0x10053;
const KeyCode KEYCODE_ALT_F7 = 0x1006E;
const KeyCode KEYCODE_CTRL_LEFT = 0x10073;
const KeyCode KEYCODE_CTRL_RIGHT = 0x10074;
const KeyCode KEYCODE_CTRL_INSERT = 0x10092;
const KeyCode KEYCODE_CTRL_DELETE = 0x10093;
const KeyCode KEYCODE_ALT_UP = 0x10098;
const KeyCode KEYCODE_ALT_DOWN = 0x100A0;
const KeyCode KEYCODE_SHIFT_BIT = 0x20000;  // added to an extended key's code for Shift
const KeyCode KEYCODE_SHIFT_ENTER = 0x2000D;
const KeyCode KEYCODE_SHIFT_TAB = 0x3000F;
const KeyCode KEYCODE_SHIFT_INSERT = 0x30052;
const KeyCode KEYCODE_SHIFT_DELETE = 0x30053;
const KeyCode KEYCODE_SHIFT_F7 = 0x3005A;

// Modifier bits of key and mouse states.
const int kStateShift = 1;
const int kStateCtrl = 4;
const int kStateAlt = 8;
const int kStateModifiers = kStateShift | kStateCtrl | kStateAlt;

// One mouse action in cell coordinates.
struct MouseEvent {
    enum Kind {
        LeftPress = 0,
        RightPress = 1,
        LeftDrag = 2,
        RightDrag = 3,
        LeftDoubleClick = 4,
        LeftRelease = 5,
        RightRelease = 6,
        Wheel = 7
    };
    int32_t kind = 0;
    int32_t column = 0;
    int32_t row = 0;
    int16_t state = 0;  // Shift 1, Ctrl 4, Alt 8; also set by ReadKey for keys and state changes
    int16_t step = 0;   // wheel: +1 up, -1 down
};
