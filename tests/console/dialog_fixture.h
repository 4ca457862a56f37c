#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/settings.h"

// A headless 80 x 25 console as the global one, default colours, no shadows; events are queued
// before the dialog runs, as the window's handlers would queue them.
class DialogFixture : public ::testing::Test {
public:
    void SetUp() override {
        ResetScreenColours();
        Shadows = false;
        ScrollDelay = 0;
    }

    void Key(int code) {
        ConsoleCore::TEvent event;
        event.type = ConsoleCore::TEvent::Key;
        event.code = static_cast<uint32_t>(code);
        console->PushEvent(event);
    }
    void Keys(std::initializer_list<int> codes) {
        for (int code : codes) Key(code);
    }
    void Text(const char* text) {
        for (const char* p = text; *p; p++) Key(static_cast<unsigned char>(*p));
    }
    // type: ButtonPress, ButtonRelease, Motion or DoubleClick; button 1 left, 2 right.
    void Mouse(uint32_t type, uint32_t button, int column, int row) {
        ConsoleCore::TEvent event;
        event.type = type;
        event.code = button;
        event.column = static_cast<uint32_t>(column);
        event.row = static_cast<uint32_t>(row);
        console->PushEvent(event);
    }
    void Click(int column, int row) {
        Mouse(ConsoleCore::TEvent::ButtonPress, 1, column, row);
        Mouse(ConsoleCore::TEvent::ButtonRelease, 1, column, row);
    }

    // n characters of a screen row from column x.
    std::wstring Screen(int x, int y, int n) const {
        std::wstring text;
        for (int i = 0; i < n; i++) {
            const Cell* cell = console->CellAt(x + i, y);
            text += cell ? static_cast<wchar_t>(cell->character) : L'?';
        }
        return text;
    }
    ColourAttr ColourAt(int x, int y) const {
        const Cell* cell = console->CellAt(x, y);
        return cell ? cell->colour : 0;
    }

    ScopedHeadlessConsole console{80, 25};
};

// Keys the dialogs act on.
enum TestKeys : int {
    K_TAB = 9,
    K_SHIFT_TAB = 0x3000F,
    K_ENTER = 13,
    K_ESC = 27,
    K_UP = 0x10048,
    K_DOWN = 0x10050,
    K_LEFT = 0x1004B,
    K_RIGHT = 0x1004D,
    K_HOME = 0x10047,
    K_END = 0x1004F,
    K_PGUP = 0x10049,
    K_PGDN = 0x10051,
    K_INSERT = 0x10052,
    K_DELETE = 0x10053,
    K_BACKSPACE = 0x10101,
    K_SHIFT_LEFT = 0x3004B,
    K_SHIFT_RIGHT = 0x3004D,
    K_SHIFT_HOME = 0x30047,
    K_SHIFT_END = 0x3004F,
    K_CTRL_LEFT = 0x10073,
    K_CTRL_RIGHT = 0x10074,
    K_CTRL_BACKSPACE = 0x7F,
    K_CTRL_DELETE = 0x10093,
    K_CTRL_C = 3,
    K_CTRL_X = 0x18,
    K_CTRL_V = 0x16,
    K_CTRL_Q = 0x11,
    K_SHIFT_INSERT = 0x30052,
    K_ALT_DOWN = 0x100A0,
    K_ALT_O = 0x10018,
    K_ALT_R = 0x10013,
    K_ALT_S = 0x1001F,
    K_ALT_D = 0x10020,
    K_F5 = 0x1003F,
    K_F10 = 0x10044,
};

// Long enough that a dialog whose script went wrong ends instead of waiting for ever.
const int kRunLimitMs = 3000;
