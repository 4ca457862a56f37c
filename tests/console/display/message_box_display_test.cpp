#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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

// The toolkit keeps its caches for the life of the process: no leak report for it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A private X server keeps this process's window, focus and keys apart from other tests running at
// the same time. Answers its pid, 0 when none could be started.
pid_t StartPrivateXServer() {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-dpi", "96",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ssize_t n = 0;
    // The server writes the number and a line end; a signal may cut the read short.
    while (pid > 0 && n < static_cast<ssize_t>(sizeof number) - 1 && (n == 0 || number[n - 1] != '\n')) {
        ssize_t got = read(fds[0], number + n, sizeof number - 1 - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += got;
    }
    close(fds[0]);
    if (n <= 0) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    while (n > 0 && (number[n - 1] == '\n' || number[n - 1] == ' ')) number[--n] = 0;
    setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    return pid;
}

class MessageBoxDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = StartPrivateXServer();
        if (server <= 0) return;
        ResetScreenColours();
        InstallConsoleLockAsGdkLock();
        static int argc = 1;
        static char name[] = "test_console_display";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        kit = new Gtk::Main(argc, argv);
        console = new CConsole();
        Console = console;
    }
    static void TearDownTestSuite() {
        Console = nullptr;
        delete console;
        console = nullptr;
        delete kit;
        kit = nullptr;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    void SetUp() override {
        ASSERT_GT(server, 0) << "no X server";
        ASSERT_TRUE(WaitFor([] {
            ConsoleLockGuard lock;
            Glib::RefPtr<Gdk::Window> window = console->Window()->get_window();
            return window && window->is_viewable();
        })) << "the window was never shown";
        while (console->EventCount() > 0) console->EscPressed();
        console->FillRect(0, 0, 80, 25, 0x07);
    }

    static unsigned long WindowId() {
        ConsoleLockGuard lock;
        return gdk_x11_drawable_get_xid(GDK_DRAWABLE(console->Window()->get_window()->gobj()));
    }

    // Whether the screen shows the text somewhere on a row.
    static bool Shows(const wchar_t* text) {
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

    static pid_t server;
    static Gtk::Main* kit;
    static CConsole* console;
};

pid_t MessageBoxDisplay::server = 0;
Gtk::Main* MessageBoxDisplay::kit = nullptr;
CConsole* MessageBoxDisplay::console = nullptr;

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
