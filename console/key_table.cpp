/*
 * Turns GDK key events into key codes through one constant table, and Alt codes back into
 * characters through a second one. TranslateKey settles modifier state, Break, releases and letter
 * case, then has LookupKeyTable scan the rows for the key value and state. A press that no row
 * matches, such as a plain letter, is left to the input method. AltKeyToChar works in the other
 * direction from the code alone, so an Alt combination needs the same code in both tables. Nothing
 * here changes at run time, so calls do not depend on each other.
 */
#include "console/key_table.h"

#include <gdk/gdkkeysyms.h>

namespace {

const int S = kStateShift, C = kStateCtrl, A = kStateAlt;

}  // namespace

// Each pair of key value and state occurs once, and the any-state rows share no key value with the
// others, so at most one row matches an event.
const KeyTableRow KeyTable[] = {
    // No modifier.
    {GDK_KEY_F1, 0, 0x1003B},
    {GDK_KEY_F2, 0, 0x1003C},
    {GDK_KEY_F3, 0, 0x1003D},
    {GDK_KEY_F4, 0, 0x1003E},
    {GDK_KEY_F5, 0, 0x1003F},
    {GDK_KEY_F6, 0, 0x10040},
    {GDK_KEY_F7, 0, 0x10041},
    {GDK_KEY_F8, 0, 0x10042},
    {GDK_KEY_F9, 0, 0x10043},
    {GDK_KEY_F10, 0, 0x10044},
    {GDK_KEY_F11, 0, 0x10085},
    {GDK_KEY_F12, 0, 0x10086},
    {GDK_KEY_Return, 0, 13},
    {GDK_KEY_KP_Enter, 0, 13},
    {GDK_KEY_BackSpace, 0, 0x10101},
    {GDK_KEY_Tab, 0, 9},
    {GDK_KEY_Escape, 0, 27},
    {GDK_KEY_Home, 0, 0x10047},
    {GDK_KEY_Up, 0, 0x10048},
    {GDK_KEY_Page_Up, 0, 0x10049},
    {GDK_KEY_Left, 0, 0x1004B},
    {GDK_KEY_Right, 0, 0x1004D},
    {GDK_KEY_End, 0, 0x1004F},
    {GDK_KEY_Down, 0, 0x10050},
    {GDK_KEY_Page_Down, 0, 0x10051},
    {GDK_KEY_Insert, 0, 0x10052},
    {GDK_KEY_Delete, 0, 0x10053},
    {GDK_KEY_KP_Home, 0, 0x10047},
    {GDK_KEY_KP_Up, 0, 0x10048},
    {GDK_KEY_KP_Page_Up, 0, 0x10049},
    {GDK_KEY_KP_Left, 0, 0x1004B},
    {GDK_KEY_KP_Right, 0, 0x1004D},
    {GDK_KEY_KP_End, 0, 0x1004F},
    {GDK_KEY_KP_Down, 0, 0x10050},
    {GDK_KEY_KP_Page_Down, 0, 0x10051},
    {GDK_KEY_KP_Insert, 0, 0x10052},
    {GDK_KEY_KP_Delete, 0, 0x10053},
    {GDK_KEY_KP_Add, 0, 0x40002B},
    {GDK_KEY_KP_Subtract, 0, 0x40002D},
    {GDK_KEY_KP_Multiply, 0, 0x40002A},

    // Alt.
    {GDK_KEY_F1, A, 0x10068},
    {GDK_KEY_F2, A, 0x10069},
    {GDK_KEY_F3, A, 0x1006A},
    {GDK_KEY_F4, A, 0x1006B},
    {GDK_KEY_F5, A, 0x1006C},
    {GDK_KEY_F6, A, 0x1006D},
    {GDK_KEY_F7, A, 0x1006E},
    {GDK_KEY_F8, A, 0x1006F},
    {GDK_KEY_F9, A, 0x10070},
    {GDK_KEY_F10, A, 0x10071},
    {GDK_KEY_F11, A, 0x1008B},
    {GDK_KEY_F12, A, 0x1008C},
    {GDK_KEY_Return, A, 0x1001C},
    {GDK_KEY_BackSpace, A, 0x1000E},
    {GDK_KEY_Left, A, 0x1009B},
    {GDK_KEY_Up, A, 0x10098},
    {GDK_KEY_Right, A, 0x1009D},
    {GDK_KEY_Down, A, 0x100A0},
    {GDK_KEY_Home, A, 0x10097},
    {GDK_KEY_1, A, 0x10078},
    {GDK_KEY_2, A, 0x10079},
    {GDK_KEY_3, A, 0x1007A},
    {GDK_KEY_4, A, 0x1007B},
    {GDK_KEY_5, A, 0x1007C},
    {GDK_KEY_6, A, 0x1007D},
    {GDK_KEY_7, A, 0x1007E},
    {GDK_KEY_8, A, 0x1007F},
    {GDK_KEY_9, A, 0x10080},
    {GDK_KEY_0, A, 0x10081},
    {GDK_KEY_a, A, 0x1001E},
    {GDK_KEY_b, A, 0x10030},
    {GDK_KEY_c, A, 0x1002E},
    {GDK_KEY_d, A, 0x10020},
    {GDK_KEY_e, A, 0x10012},
    {GDK_KEY_f, A, 0x10021},
    {GDK_KEY_g, A, 0x10022},
    {GDK_KEY_h, A, 0x10023},
    {GDK_KEY_i, A, 0x10017},
    {GDK_KEY_j, A, 0x10024},
    {GDK_KEY_k, A, 0x10025},
    {GDK_KEY_l, A, 0x10026},
    {GDK_KEY_m, A, 0x10032},
    {GDK_KEY_n, A, 0x10031},
    {GDK_KEY_o, A, 0x10018},
    {GDK_KEY_p, A, 0x10019},
    {GDK_KEY_q, A, 0x10010},
    {GDK_KEY_r, A, 0x10013},
    {GDK_KEY_s, A, 0x1001F},
    {GDK_KEY_t, A, 0x10014},
    {GDK_KEY_u, A, 0x10016},
    {GDK_KEY_v, A, 0x1002F},
    {GDK_KEY_w, A, 0x10011},
    {GDK_KEY_x, A, 0x1002D},
    {GDK_KEY_y, A, 0x10015},
    {GDK_KEY_z, A, 0x1002C},
    {GDK_KEY_backslash, A, 0x1002B},
    {GDK_KEY_period, A, 0x10034},
    {GDK_KEY_comma, A, 0x10033},
    {GDK_KEY_bracketleft, A, 0x1001A},
    {GDK_KEY_bracketright, A, 0x1001B},
    {GDK_KEY_minus, A, 0x10082},
    {GDK_KEY_equal, A, 0x10083},
    {GDK_KEY_semicolon, A, 0x10027},
    {GDK_KEY_apostrophe, A, 0x10028},
    {GDK_KEY_numbersign, A, 0x3007A},
    {GDK_KEY_KP_Add, A, 0x1004E},
    {GDK_KEY_KP_Subtract, A, 0x1004A},

    // Ctrl.
    {GDK_KEY_F1, C, 0x1005E},
    {GDK_KEY_F2, C, 0x1005F},
    {GDK_KEY_F3, C, 0x10060},
    {GDK_KEY_F4, C, 0x10061},
    {GDK_KEY_F5, C, 0x10062},
    {GDK_KEY_F6, C, 0x10063},
    {GDK_KEY_F7, C, 0x10064},
    {GDK_KEY_F8, C, 0x10065},
    {GDK_KEY_F9, C, 0x10066},
    {GDK_KEY_F10, C, 0x10067},
    {GDK_KEY_F11, C, 0x10089},
    {GDK_KEY_F12, C, 0x1008A},
    {GDK_KEY_BackSpace, C, 0x7F},
    {GDK_KEY_Delete, C, 0x10093},
    {GDK_KEY_Home, C, 0x10077},
    {GDK_KEY_Left, C, 0x10073},
    {GDK_KEY_Up, C, 0x1008D},
    {GDK_KEY_Right, C, 0x10074},
    {GDK_KEY_Down, C, 0x10091},
    {GDK_KEY_Page_Up, C, 0x10084},
    {GDK_KEY_Page_Down, C, 0x10076},
    {GDK_KEY_End, C, 0x10075},
    {GDK_KEY_Insert, C, 0x10092},
    {GDK_KEY_Return, C, 0x0A},
    {GDK_KEY_Tab, C, 0x10094},
    {GDK_KEY_backslash, C, 0x1C},
    {GDK_KEY_numbersign, C, 0x1C},
    {GDK_KEY_minus, C, 0x1F},
    {GDK_KEY_bracketleft, C, 0x1B},
    {GDK_KEY_bracketright, C, 0x1D},
    {GDK_KEY_a, C, 1},
    {GDK_KEY_b, C, 2},
    {GDK_KEY_c, C, 3},
    {GDK_KEY_d, C, 4},
    {GDK_KEY_e, C, 5},
    {GDK_KEY_f, C, 6},
    {GDK_KEY_g, C, 7},
    {GDK_KEY_h, C, 8},
    {GDK_KEY_i, C, 0x10102},
    {GDK_KEY_j, C, 10},
    {GDK_KEY_k, C, 11},
    {GDK_KEY_l, C, 12},
    {GDK_KEY_m, C, 0x10103},
    {GDK_KEY_n, C, 14},
    {GDK_KEY_o, C, 15},
    {GDK_KEY_p, C, 16},
    {GDK_KEY_q, C, 17},
    {GDK_KEY_r, C, 18},
    {GDK_KEY_s, C, 19},
    {GDK_KEY_t, C, 20},
    {GDK_KEY_u, C, 21},
    {GDK_KEY_v, C, 22},
    {GDK_KEY_w, C, 23},
    {GDK_KEY_x, C, 24},
    {GDK_KEY_y, C, 25},
    {GDK_KEY_z, C, 26},
    {GDK_KEY_space, C, 0x20},
    {GDK_KEY_KP_Add, C, 0x10090},
    {GDK_KEY_KP_Subtract, C, 0x1008E},
    {GDK_KEY_KP_0, C, 0x40030},
    {GDK_KEY_KP_1, C, 0x40031},
    {GDK_KEY_KP_2, C, 0x40032},
    {GDK_KEY_KP_3, C, 0x40033},
    {GDK_KEY_KP_4, C, 0x40034},
    {GDK_KEY_KP_5, C, 0x40035},
    {GDK_KEY_KP_6, C, 0x40036},
    {GDK_KEY_KP_7, C, 0x40037},
    {GDK_KEY_KP_8, C, 0x40038},
    {GDK_KEY_KP_9, C, 0x40039},
    {GDK_KEY_KP_Insert, C, 0x40030},
    {GDK_KEY_KP_End, C, 0x40031},
    {GDK_KEY_KP_Down, C, 0x40032},
    {GDK_KEY_KP_Page_Down, C, 0x40033},
    {GDK_KEY_KP_Left, C, 0x40034},
    {GDK_KEY_KP_Begin, C, 0x40035},
    {GDK_KEY_KP_Right, C, 0x40036},
    {GDK_KEY_KP_Home, C, 0x40037},
    {GDK_KEY_KP_Up, C, 0x40038},
    {GDK_KEY_KP_Page_Up, C, 0x40039},
    {GDK_KEY_KP_Delete, C, 0x10093},

    // Shift.
    {GDK_KEY_F1, S, 0x30054},
    {GDK_KEY_F2, S, 0x30055},
    {GDK_KEY_F3, S, 0x30056},
    {GDK_KEY_F4, S, 0x30057},
    {GDK_KEY_F5, S, 0x30058},
    {GDK_KEY_F6, S, 0x30059},
    {GDK_KEY_F7, S, 0x3005A},
    {GDK_KEY_F8, S, 0x3005B},
    {GDK_KEY_F9, S, 0x3005C},
    {GDK_KEY_F10, S, 0x3005D},
    {GDK_KEY_F11, S, 0x30087},
    {GDK_KEY_F12, S, 0x30088},
    {GDK_KEY_Left, S, 0x3004B},
    {GDK_KEY_Up, S, 0x30048},
    {GDK_KEY_Right, S, 0x3004D},
    {GDK_KEY_Down, S, 0x30050},
    {GDK_KEY_ISO_Left_Tab, S, 0x3000F},
    {GDK_KEY_Delete, S, 0x30053},
    {GDK_KEY_Home, S, 0x30047},
    {GDK_KEY_Page_Up, S, 0x30049},
    {GDK_KEY_Page_Down, S, 0x30051},
    {GDK_KEY_End, S, 0x3004F},
    {GDK_KEY_Insert, S, 0x30052},
    {GDK_KEY_Return, S, 13},
    {GDK_KEY_KP_0, S, 0x30052},
    {GDK_KEY_KP_Decimal, S, 0x30053},

    // Ctrl and Shift.
    {GDK_KEY_F1, C | S, 0x3005E},
    {GDK_KEY_F2, C | S, 0x3005F},
    {GDK_KEY_F3, C | S, 0x30060},
    {GDK_KEY_F4, C | S, 0x30061},
    {GDK_KEY_F5, C | S, 0x30062},
    {GDK_KEY_F6, C | S, 0x30063},
    {GDK_KEY_F7, C | S, 0x30064},
    {GDK_KEY_F8, C | S, 0x30065},
    {GDK_KEY_F9, C | S, 0x30066},
    {GDK_KEY_F10, C | S, 0x30067},
    {GDK_KEY_F11, C | S, 0x30089},
    {GDK_KEY_F12, C | S, 0x3008A},
    {GDK_KEY_bar, C | S, 0x2001C},
    {GDK_KEY_apostrophe, C | S, 0x2001C},
    {GDK_KEY_Left, C | S, 0x30073},
    {GDK_KEY_Right, C | S, 0x30074},
    {GDK_KEY_Home, C | S, 0x30077},
    {GDK_KEY_End, C | S, 0x30075},
    {GDK_KEY_Page_Up, C | S, 0x30084},
    {GDK_KEY_Page_Down, C | S, 0x30076},
    {GDK_KEY_Insert, C | S, 0x30092},
    {GDK_KEY_f, C | S, 0x20006},
    {GDK_KEY_j, C | S, 0x2000A},
    {GDK_KEY_m, C | S, 0x30103},
    {GDK_KEY_KP_Add, C | S, 0x30090},
    {GDK_KEY_KP_Subtract, C | S, 0x3008E},
    {GDK_KEY_Return, C | S, 0x3001C},
    {GDK_KEY_KP_0, C | S, 0x60030},
    {GDK_KEY_KP_1, C | S, 0x60031},
    {GDK_KEY_KP_2, C | S, 0x60032},
    {GDK_KEY_KP_3, C | S, 0x60033},
    {GDK_KEY_KP_4, C | S, 0x60034},
    {GDK_KEY_KP_5, C | S, 0x60035},
    {GDK_KEY_KP_6, C | S, 0x60036},
    {GDK_KEY_KP_7, C | S, 0x60037},
    {GDK_KEY_KP_8, C | S, 0x60038},
    {GDK_KEY_KP_9, C | S, 0x60039},
    {GDK_KEY_KP_Insert, C | S, 0x60030},
    {GDK_KEY_KP_End, C | S, 0x60031},
    {GDK_KEY_KP_Down, C | S, 0x60032},
    {GDK_KEY_KP_Page_Down, C | S, 0x60033},
    {GDK_KEY_KP_Left, C | S, 0x60034},
    {GDK_KEY_KP_Begin, C | S, 0x60035},
    {GDK_KEY_KP_Right, C | S, 0x60036},
    {GDK_KEY_KP_Home, C | S, 0x60037},
    {GDK_KEY_KP_Up, C | S, 0x60038},
    {GDK_KEY_KP_Page_Up, C | S, 0x60039},

    // Alt and Shift.
    {GDK_KEY_BackSpace, A | S, 0x3000E},
    {GDK_KEY_F1, A | S, 0x30068},
    {GDK_KEY_F2, A | S, 0x30069},
    {GDK_KEY_F3, A | S, 0x3006A},
    {GDK_KEY_F4, A | S, 0x3006B},
    {GDK_KEY_F5, A | S, 0x3006C},
    {GDK_KEY_F6, A | S, 0x3006D},
    {GDK_KEY_F7, A | S, 0x3006E},
    {GDK_KEY_F8, A | S, 0x3006F},
    {GDK_KEY_F9, A | S, 0x30070},
    {GDK_KEY_F10, A | S, 0x30071},
    {GDK_KEY_F11, A | S, 0x3008B},
    {GDK_KEY_F12, A | S, 0x3008C},
    {GDK_KEY_underscore, A | S, 0x30082},
    {GDK_KEY_plus, A | S, 0x30083},
    {GDK_KEY_exclam, A | S, 0x30078},
    {GDK_KEY_at, A | S, 0x30079},
    {GDK_KEY_numbersign, A | S, 0x3007A},
    {GDK_KEY_dollar, A | S, 0x3007B},
    {GDK_KEY_percent, A | S, 0x3007C},
    {GDK_KEY_asciicircum, A | S, 0x3007D},
    {GDK_KEY_ampersand, A | S, 0x3007E},
    {GDK_KEY_parenleft, A | S, 0x30080},
    {GDK_KEY_parenright, A | S, 0x30081},
    {GDK_KEY_braceleft, A | S, 0x3001A},
    {GDK_KEY_braceright, A | S, 0x3001B},
    {GDK_KEY_colon, A | S, 0x30027},
    {GDK_KEY_quotedbl, A | S, 0x30028},
    {GDK_KEY_asciitilde, A | S, 0x10029},
    {GDK_KEY_apostrophe, A | S, 0x10028},

    // Any state: the modifier keys themselves.
    {GDK_KEY_Alt_L, -1, 0x10100},
    {GDK_KEY_Alt_R, -1, 0x10100},
    {GDK_KEY_Control_L, -1, 0x10100},
    {GDK_KEY_Control_R, -1, 0x10100},
    {GDK_KEY_Shift_L, -1, 0x10100},
    {GDK_KEY_Shift_R, -1, 0x10100},

    {0, 0, 0},
};

namespace {

// Pairs the code of an Alt combination with its character; no modifier state is needed, since the
// code already tells Alt+1 (0x10078) from Alt+Shift+1 (0x30078).
struct AltCharRow {
    KeyCode code;
    char character;
};

// The codes must agree with the Alt and the Alt and Shift rows of KeyTable: if one is changed
// there only, AltKeyToChar stops recognising that key. Shifted characters mostly have the code of
// the unshifted key plus 0x20000, as '1' is 0x10078 and '!' is 0x30078. Letters are given in lower
// case.
const AltCharRow AltCharTable[] = {
    {0x1001E, 'a'}, {0x10030, 'b'}, {0x1002E, 'c'}, {0x10020, 'd'},  {0x10012, 'e'}, {0x10021, 'f'},
    {0x10022, 'g'}, {0x10023, 'h'}, {0x10017, 'i'}, {0x10024, 'j'},  {0x10025, 'k'}, {0x10026, 'l'},
    {0x10032, 'm'}, {0x10031, 'n'}, {0x10018, 'o'}, {0x10019, 'p'},  {0x10010, 'q'}, {0x10013, 'r'},
    {0x1001F, 's'}, {0x10014, 't'}, {0x10016, 'u'}, {0x1002F, 'v'},  {0x10011, 'w'}, {0x1002D, 'x'},
    {0x10015, 'y'}, {0x1002C, 'z'}, {0x10033, ','}, {0x10078, '1'},  {0x10079, '2'}, {0x1007A, '3'},
    {0x1007B, '4'}, {0x1007C, '5'}, {0x1007D, '6'}, {0x1007E, '7'},  {0x1007F, '8'}, {0x10080, '9'},
    {0x10081, '0'}, {0x10034, '.'}, {0x10027, ';'}, {0x10028, '\''}, {0x1001A, '['}, {0x1001B, ']'},
    {0x10082, '-'}, {0x10083, '='}, {0x10029, '`'}, {0x1002B, '\\'}, {0x30082, '_'}, {0x30083, '+'},
    {0x30078, '!'}, {0x30079, '@'}, {0x3007A, '#'}, {0x3007B, '$'},  {0x3007C, '%'}, {0x3007D, '^'},
    {0x3007E, '&'}, {0x30080, '('}, {0x30081, ')'}, {0x3001A, '{'},  {0x3001B, '}'}, {0x10029, '~'},
    {0x30028, '"'},
};

// Writes the bit only when it returns true, so the caller sets it to 0 first. The left and right
// key of a pair share one bit. These are the same six keys as the any-state rows of KeyTable; a
// key added here without such a row would find no code and end up at the input method.
bool IsModifierKey(uint32_t keyValue, uint32_t* bit) {
    switch (keyValue) {
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R:
            *bit = kStateShift;
            return true;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R:
            *bit = kStateCtrl;
            return true;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R:
            *bit = kStateAlt;
            return true;
        // Caps Lock and AltGr land here too: they count as ordinary keys, so their release is
        // ignored and their press, having no row, goes to the input method.
        default:
            return false;
    }
}

}  // namespace

// Masking drops Caps Lock, Num Lock and button bits, which would otherwise defeat the exact
// comparison: Ctrl with Num Lock on arrives as 0x14 and is looked up as 4. No row has code 0, so 0
// can stand for "no match".
uint32_t LookupKeyTable(uint32_t keyValue, uint32_t state) {
    int32_t modifiers = static_cast<int32_t>(state & kStateModifiers);
    // The closing row of zeros stops the scan, so a key value of 0 finds nothing, and rows put
    // after it would not be seen.
    for (const KeyTableRow* row = KeyTable; row->keyValue; row++)
        if (row->keyValue == keyValue && (row->state == -1 || row->state == modifiers)) return row->code;
    return 0;
}

// The order of the tests matters: the modifier's new state comes first because the later steps use
// it, and Break comes before the release test. As an example, pressing Alt+X with key value 'x'
// and state 8 passes all the early tests, finds 0x1002D in the table and is queued with state 8;
// AltKeyToChar then turns that code into 'x'.
KeyTranslation TranslateKey(uint32_t keyValue, uint32_t state, uint32_t hardwareKeyCode, bool press) {
    KeyTranslation result{KeyTranslation::Ignore, 0, state};
    uint32_t bit = 0;
    bool modifier = IsModifierKey(keyValue, &bit);
    // Pressing Ctrl while Shift is held arrives with state 1 and is reported as 1 | 4 = 5; letting
    // Ctrl go arrives with 5 and is reported as 1.
    if (modifier) {
        // The event carries the state before the key; describe the state after it.
        result.state = press ? (state | bit) : (state & ~bit);
    }
    // Tested ahead of the release filter, so press and release both report Break, whatever the
    // modifiers.
    if (keyValue == GDK_KEY_Break) {
        result.action = KeyTranslation::Break;
        return result;
    }
    // Releases of modifier keys go on, because they are queued as state changes (0x10100) just as
    // their presses are.
    if (!press && !modifier) return result;
    // The letter rows are in lower case, but Shift or Caps Lock makes GDK send capitals. Without
    // the folding Ctrl+Shift+F would arrive as 'F' and miss its row for 'f', which gives 0x20006.
    if (keyValue >= 'A' && keyValue <= 'Z') keyValue += 'a' - 'A';
    uint32_t code = LookupKeyTable(keyValue, result.state);
    // Overrides whatever the lookup found and queues the key value itself. If a layout has '-' on
    // one of these keys, Ctrl with it would match the row giving 0x1F, but 0x2D is queued instead.
    // Only the Ctrl bit is tested, so Shift or Alt may be held as well.
    if ((result.state & kStateCtrl) && IsDigitRowHardwareCode(hardwareKeyCode)) {
        // ReadKey turns the digit row into Ctrl-digit codes by position, whatever the layout.
        result.action = KeyTranslation::Queue;
        result.code = static_cast<KeyCode>(keyValue);
        return result;
    }
    // Reached by presses only. The code stays 0 here, so callers should look at the action and not
    // at the code.
    if (code == 0) {
        result.action = KeyTranslation::InputMethod;
        return result;
    }
    // The state goes along unmasked, lock bits included; only the lookup narrows it to Shift, Ctrl
    // and Alt.
    result.action = KeyTranslation::Queue;
    result.code = static_cast<KeyCode>(code);
    return result;
}

// Codes that are not in the table come back as they are, so Alt+F1 stays 0x10068; a result that
// differs from the argument is a character.
KeyCode AltKeyToChar(KeyCode code) {
    // The first matching row wins, so row order counts where a code has two rows: 0x10029 gives
    // '`'.
    for (const AltCharRow& row : AltCharTable)
        if (row.code == code) return static_cast<unsigned char>(row.character);
    return code;
}
