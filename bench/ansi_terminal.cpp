// The terminal emulator's Write on 10 MB of coloured long-listing output, beside libvterm fed the same
// bytes in the same chunks. Both keep their scrolled-off rows: ours in the scroll-back buffer,
// libvterm's through its push-line callback, turned into console cells, in a buffer of the same kind.
#include "console/ansi_terminal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/scroll_back.h"
#include "console/settings.h"

#ifdef YV_HAVE_LIBVTERM
#include <vterm.h>
#endif

namespace {

const int kColumns = 80, kRows = 25;
const size_t kChunk = 1023;  // what the command runner reads from the pseudo-terminal at a time

// Lines as ls -l --color=always prints them through a pseudo-terminal (CR LF): executables, directories,
// links with their targets and plain files, some names with accented letters, some lines wider than
// the screen.
const std::string& Listing() {
    static std::string text;
    if (!text.empty()) return text;
    std::mt19937 random(7);
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* stems[] = {
        "apt-get", "bash",          "python3.11",      "x86_64-linux-gnu-gcc-12", "caf\xc3\xa9",
        "ls",      "gdbus-codegen", "systemd-analyze", "clang-format-14",         "\xd0\x9c\xd0\xb8\xd1\x80"};
    text.reserve(10u << 20);
    text += "total 361616\r\n";
    char line[512];
    while (text.size() < (10u << 20)) {
        int kind = static_cast<int>(random() % 10);
        const char* stem = stems[random() % 10];
        unsigned number = random() % 1000;
        unsigned size = random() % 5000000;
        const char* month = months[random() % 12];
        int day = 1 + static_cast<int>(random() % 28);
        int hour = static_cast<int>(random() % 24), minute = static_cast<int>(random() % 60);
        if (kind < 5)
            snprintf(line, sizeof line,
                     "-rwxr-xr-x 1 root root %10u %s %2d %02d:%02d \033[0m\033[01;32m%s%u\033[0m\r\n", size,
                     month, day, hour, minute, stem, number);
        else if (kind < 7)
            snprintf(line, sizeof line,
                     "lrwxrwxrwx 1 root root %10u %s %2d  2023 \033[01;36m%s%u\033[0m -> "
                     "\033[01;32m../lib/x86_64-linux-gnu/%s/bin/%s%u\033[0m\r\n",
                     size % 100, month, day, stem, number, stem, stem, number);
        else if (kind < 8)
            snprintf(line, sizeof line,
                     "drwxr-xr-x 2 root root %10u %s %2d %02d:%02d \033[01;34m%s.d\033[0m\r\n", 4096u, month,
                     day, hour, minute, stem);
        else
            snprintf(line, sizeof line, "-rw-r--r-- 1 root root %10u %s %2d %02d:%02d %s%u.conf\r\n", size,
                     month, day, hour, minute, stem, number);
        text += line;
    }
    return text;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunOurs(const std::string& bytes) {
    ScopedHeadlessConsole console(kColumns, kRows);
    ConfigData.ConsoleScrollback = true;
    ScrollBackBuffer().Clear();
    Console->StartTerminal(-1);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        Console->WriteTTY(bytes.data() + at, static_cast<int>(std::min(kChunk, bytes.size() - at)));
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(Console->CellAt(0, 0)->character);
    Console->StopTerminal();
    return seconds;
}

#ifdef YV_HAVE_LIBVTERM
// libvterm's rows are kept as this program would keep them: as console cells in a ring of the same size.
int PushLine(int columns, const VTermScreenCell* cells, void* user) {
    static std::vector<Cell> row;
    row.resize(columns);
    for (int i = 0; i < columns; ++i) {
        const VTermScreenCell& cell = cells[i];
        int foreground = VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx & 15 : 7;
        int background = VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx & 15 : 0;
        row[i] = MakeCell(cell.chars[0] ? cell.chars[0] : ' ',
                          static_cast<ColourAttr>(foreground | background << 4));
    }
    static_cast<CScrollBackBuffer*>(user)->Append(row.data(), columns);
    return 1;
}

double RunLibvterm(const std::string& bytes) {
    VTerm* vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    CScrollBackBuffer back;
    VTermScreenCallbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.sb_pushline = &PushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &back);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += kChunk)
        vterm_input_write(vt, bytes.data() + at, std::min(kChunk, bytes.size() - at));
    double seconds = Seconds(start);
    benchmark::DoNotOptimize(back.Count());
    vterm_free(vt);
    return seconds;
}
#endif

void BM_AnsiTerminalWrite10MB(benchmark::State& state) {
    const std::string& bytes = Listing();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double seconds = RunOurs(bytes);
        ours += seconds;
        state.SetIterationTime(seconds);
#ifdef YV_HAVE_LIBVTERM
        theirs += RunLibvterm(bytes);
#endif
    }
    double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
    state.counters["scroll_back_rows"] = ScrollBackBuffer().Count();
    state.counters["ours_ms"] = ours * 1000 / runs;
    if (theirs > 0) {
        state.counters["libvterm_ms"] = theirs * 1000 / runs;
        state.counters["ratio_vs_libvterm"] = ours / theirs;
    }
}
BENCHMARK(BM_AnsiTerminalWrite10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
