#pragma once

#include <cstdint>

#include "console/key_codes.h"

// One row of the key table: a GDK key value, the modifier state it needs (masked to Shift, Ctrl and Alt)
// or -1 for any state, and the key code it gives.
struct KeyTableRow {
    uint32_t keyValue;
    int32_t state;
    uint32_t code;
};

// The table, ended by a row of zeros.
extern const KeyTableRow KeyTable[];

// What the window does with one key event.
struct KeyTranslation {
    enum Action {
        Ignore,       // a release of an ordinary key
        Queue,        // queue (or hand to the terminal) code with state
        InputMethod,  // no row matched: the input method decides
        Break         // the Break key: turn BreakFlag 1 into 2
    };
    Action action;
    KeyCode code;
    uint32_t state;  // the event's state, with a modifier key's own bit flipped to the state after it
};

// Pure translation of a GDK key event (key value, modifier state, X hardware key code).
KeyTranslation TranslateKey(uint32_t keyValue, uint32_t state, uint32_t hardwareKeyCode, bool press);

// The first table row for the key value and state; 0 when none matches.
uint32_t LookupKeyTable(uint32_t keyValue, uint32_t state);

// The character of an Alt combination (Alt+X gives 'x'); any other code comes back unchanged.
KeyCode AltKeyToChar(KeyCode code);

// X hardware key codes 10-19 are the digit row 1 ... 9, 0 of a PC keyboard.
inline bool IsDigitRowHardwareCode(uint32_t hardwareKeyCode) {
    return hardwareKeyCode >= 10 && hardwareKeyCode <= 19;
}
