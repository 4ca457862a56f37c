#pragma once

#include <string>
#include <vector>

#include "console/console.h"

// Every screen the console showed while something waited for a key (the clock drawer runs then),
// so that a test can read a message box that its queued key has already closed.
class ScreenCapture {
public:
    ScreenCapture() {
        Screens().clear();
        SetClockDrawer(Take);
    }
    ~ScreenCapture() { SetClockDrawer(nullptr); }
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    static std::vector<std::wstring>& Screens() {
        static std::vector<std::wstring> screens;
        return screens;
    }
    // Whether any captured screen holds the text.
    bool Saw(const std::wstring& text) const {
        for (const std::wstring& screen : Screens())
            if (screen.find(text) != std::wstring::npos) return true;
        return false;
    }

private:
    static void Take() {
        if (!Console) return;
        std::wstring screen;
        for (int y = 0; y < Console->Rows(); y++) {
            for (int x = 0; x < Console->Columns(); x++)
                screen += static_cast<wchar_t>(Console->CellAt(x, y)->character);
            screen += L'\n';
        }
        if (Screens().empty() || Screens().back() != screen) Screens().push_back(screen);
    }
};
