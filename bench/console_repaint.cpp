// Full repaint of the console's cells into its off-screen pixmap, including the X server's drawing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_lock.h"

namespace {

// ./dev bench runs without a display: start a private one then, ended with this process.
void EnsureDisplay() {
    if (getenv("DISPLAY")) return;
    // The process id keeps runs side by side apart: process 4321 gets display :5321, whose socket
    // is X5321 once the colon is cut off.
    std::string display = ":" + std::to_string(1000 + getpid());
    pid_t server = fork();
    if (server == 0) {
        // The death signal setting survives the exec, so the server ends with this process even
        // after a crash.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "2560x1600x24", "-dpi", "96", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string socketPath = "/tmp/.X11-unix/X" + display.substr(1);
    // The socket appears when the server is up; the wait is 500 times 20 ms, ten seconds at most
    // besides the checks. DISPLAY is set after it, before the toolkit connects.
    for (int i = 0; i < 500 && access(socketPath.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setenv("DISPLAY", display.c_str(), 1);
}

CConsole* TheConsole() {
    static std::unique_ptr<Gtk::Main> kit;
    static std::unique_ptr<CConsole> console;
    if (!console) {
        EnsureDisplay();
        InstallConsoleLockAsGdkLock();
        static int argc = 1;
        static char name[] = "bench_console_repaint";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        kit.reset(new Gtk::Main(argc, argv));
        console.reset(new CConsole());
        Console = console.get();
    }
    return console.get();
}

// Text in runs of one colour, 1 to 12 cells long, with some box drawing and accented letters, as a
// panel screen has.
void FillMixed(CConsole* console) {
    // The fixed seed gives the same text and colours in each run, so timings can be compared.
    std::mt19937 random(42);
    const wchar_t alphabet[] =
        L"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.-_ \u00E9\u00FC\u2502\u2550 ";
    // Leaves out the terminating NUL, which would cut a run short.
    const int letters = sizeof alphabet / sizeof alphabet[0] - 1;
    const ColourAttr colours[] = {0x1B, 0x1F, 0x30, 0x1E, 0x07, 0x70, 0x3F, 0x4F};
    ConsoleLockGuard lock;
    console->BeginUpdate();
    for (int r = 0; r < console->Rows(); r++) {
        int c = 0;
        while (c < console->Columns()) {
            int length = 1 + static_cast<int>(random() % 12);
            ColourAttr colour = colours[random() % 8];
            std::wstring text;
            for (int i = 0; i < length; i++) text += alphabet[random() % letters];
            console->WriteText(c, r, text.c_str(), colour);
            // The last run may reach past the right edge; the loop then goes on to the next row.
            c += length;
        }
    }
    console->EndUpdate();
}

void FullRepaint(benchmark::State& state) {
    CConsole* console = TheConsole();
    const int columns = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    // The size is set first, as FillMixed takes its rows and columns from the console.
    console->SetSizeAndFont(columns, rows, std::string(), 0);
    FillMixed(console);
    // The text is written once, outside the loop, so only repainting is timed.
    for (auto _ : state) {
        ConsoleLockGuard lock;
        console->Invalidate(0, 0, columns, rows);
        gdk_display_sync(gdk_display_get_default());  // the server has drawn it too
    }
    // 2,000 cells for 80x25 and 12,000 for 200x60, so a time that follows the cells grows sixfold.
    state.counters["cells"] = columns * rows;
    state.SetLabel(std::to_string(columns) + "x" + std::to_string(rows));
}

}  // namespace

// Real time is used because the X server draws in another process, whose work this one's CPU time
// would miss.
BENCHMARK(FullRepaint)->Args({80, 25})->Args({200, 60})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
