#include <gtest/gtest.h>
#include <gtkmm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/console_window.h"
#include "console/message_box.h"
#include "console/settings.h"

// One function of GDK's X11 back end; its header drags Xlib's macros into C++ code.
extern "C" unsigned long gdk_x11_drawable_get_xid(GdkDrawable* drawable);

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class MessageBoxDisplay : public ::testing::Test {
protected:
    // The executable's test environment makes the toolkit, the private X server and the console.
    void SetUp() override {
        console = Console;
        ResetScreenColours();
        ASSERT_NE(console, nullptr) << "no console";
        ASSERT_TRUE(WaitFor([] {
            ConsoleLockGuard lock;
            Glib::RefPtr<Gdk::Window> window = Console->Window()->get_window();
            return window && window->is_viewable();
        })) << "the window was never shown";
        ConsoleCore::TEvent drained;
        while (console->PopEvent(&drained, 0)) continue;
        console->FillRect(0, 0, 80, 25, 0x07);
    }

    unsigned long WindowId() {
        ConsoleLockGuard lock;
        return gdk_x11_drawable_get_xid(GDK_DRAWABLE(console->Window()->get_window()->gobj()));
    }

    // Whether the screen shows the text somewhere on a row.
    bool Shows(const wchar_t* text) {
        ConsoleLockGuard lock;
        std::wstring wanted(text);
        for (int y = 0; y < 25; y++) {
            std::wstring row;
            for (int x = 0; x < 80; x++) row += static_cast<wchar_t>(console->CellAt(x, y)->character);
            if (row.find(wanted) != std::wstring::npos) return true;
        }
        return false;
    }

    // Opens the box on this (the logic) thread and answers it with real key events once it is drawn.
    int Answer(const wchar_t* message, char style, const std::string& keys,
               const char* screenshot = nullptr) {
        std::atomic<bool> typed{false};
        std::string window = std::to_string(WindowId());
        std::thread typist([&] {
            if (!WaitFor([&] { return Shows(message); })) return;
            // A box that no key asked for takes a key typed after a pause in typing, as a user's
            // eyes need to see it: the keys of the box before came just now.
            std::this_thread::sleep_for(std::chrono::milliseconds(450));
            if (screenshot) {
                // Give the expose a moment to reach the server before the picture is taken.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::string shot = std::string("import -window root ") + screenshot;
                EXPECT_EQ(system(shot.c_str()), 0);
            }
            std::string command =
                "xdotool windowfocus --sync " + window + " && xdotool key --delay 30 " + keys;
            typed = system(command.c_str()) == 0;
        });
        int answer = ShowMessageBox(Westring(message), L"/tmp/some/file", style);
        typist.join();
        EXPECT_TRUE(typed.load()) << keys;
        return answer;
    }

    CConsole* console = nullptr;
};

TEST_F(MessageBoxDisplay, RealKeysAnswerTheBox) {
    const char* shot = getenv("YV_SCREENSHOT");
    EXPECT_EQ(Answer(L"Overwrite the file?", MB_OVERWRITE, "Right Right Return", shot), 's');
    EXPECT_FALSE(Shows(L"Overwrite the file?"));  // the screen came back
    EXPECT_EQ(Answer(L"Delete it?", MB_OK_CANCEL | MB_MESSAGE_COLOUR, "Return"), 'y');
    EXPECT_EQ(Answer(L"Delete it?", MB_OK_CANCEL, "Escape"), 27);
    EXPECT_EQ(Answer(L"Read error.", MB_RETRY_SKIP, "alt+s"), 's');
    EXPECT_EQ(Answer(L"Keep older?", MB_OVERWRITE_OLDER, "shift+d"), 'd');
}

}  // namespace
