#pragma once

#include <cstdint>

// The 32-bit code of one key: characters as themselves (Ctrl with a letter 1-26), 0x10000 plus the PC
// scan code for extended keys, 0x20000 added for Shift, 0x40000 plus the digit for Ctrl with a digit,
// 0x400000 plus the character for the keypad's + - *, 0x100000 plus a number for menu-only commands.
typedef int32_t KeyCode;

const KeyCode KEYCODE_SHIFTSTATE = 0x10100;  // Shift, Ctrl or Alt changed; the new state is in MouseEvent
const KeyCode KEYCODE_MOUSE = 0x200000;      // a MouseEvent was stored
const KeyCode KEYCODE_BACKSPACE = 0x10101;
const KeyCode KEYCODE_CTRL_I = 0x10102;
const KeyCode KEYCODE_CTRL_M = 0x10103;
const KeyCode KEYCODE_ESC = 27;
const KeyCode KEYCODE_F10 = 0x10044;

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
