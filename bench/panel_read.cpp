/*
 * Times reading, re-reading and drawing a file panel over a large scratch directory, without a
 * real terminal. The directory and the panels are created on first use and shared by the
 * benchmarks, so each one starts from the panel state left by the one before. Those that need a
 * listing set the path, clear listedPath and call ReadPanel before their loop.
 */
#include "panels/panel_read.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"

namespace {

constexpr int kFiles = 100000;

// A generated directory of 100,000 small files, made once per run and removed at exit.
class GeneratedDirectory {
public:
    GeneratedDirectory() {
        char pattern[] = "/tmp/yv-bench-panel-XXXXXX";
        path = mkdtemp(pattern);
        std::string name;
        for (int i = 0; i < kFiles; ++i) {
            // 7919 shares no factor with 100000, so i * 7919 % kFiles gives each number once, in
            // scattered order: 0, 7919, 15838, and 2947 for i = 13. The files are thus not created
            // in name order. The product stays below 2^31.
            name = path + "/file" + std::to_string(i * 7919 % kFiles) + (i % 3 ? ".txt" : ".c");
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, "x", static_cast<size_t>(i % 2)) < 0) {
                }
                close(fd);
            }
        }
    }
    // FTW_DEPTH visits the files before their directory, which could not be removed while it still
    // held them; FTW_PHYS keeps the walk from following symbolic links.
    ~GeneratedDirectory() { nftw(path.c_str(), Remove, 64, FTW_DEPTH | FTW_PHYS); }
    std::string path;

private:
    static int Remove(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }
};

GeneratedDirectory& Directory() {
    static GeneratedDirectory directory;
    return directory;
}

TPanel* BenchPanels() {
    // The setup runs once, on the first call. The console is static too, so it outlives the lambda
    // and serves later drawing, and PanelHeight is read only after the geometry and column layout
    // have been set. The array is never deleted, so the global Panels stays valid until exit.
    static TPanel* panels = [] {
        static ScopedHeadlessConsole console(80, 25);
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        ComputeColumnLayout();
        auto* p = new TPanel[2];
        Panels = p;
        for (int i = 0; i < 2; ++i) {
            p[i].shown = true;
            p[i].visibleCells = PanelHeight;
        }
        return p;
    }();
    return panels;
}

void PointAt(TPanel& panel, const std::string& path) {
    Westring wide(path.c_str());
    // Sets only the path; the entries change when ReadPanel is called next.
    SetPanelPathText(panel.path, wide.Data());
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Listing, stat and sort of the whole directory, beside `ls -l` on the same directory.
void BM_ReadPanel100000(benchmark::State& state) {
    TPanel& panel = BenchPanels()[0];
    const std::string& dir = Directory().path;
    PointAt(panel, dir);
    ReadPanel(panel);  // warms the caches for both sides
    double ours = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Read as a directory not listed before, so that no selection is carried over.
        panel.listedPath = Westring();
        auto start = std::chrono::steady_clock::now();
        ReadPanel(panel);
        double elapsed = Seconds(start);
        // With UseManualTime this is the time reported, so clearing listedPath stays out of the
        // measurement.
        state.SetIterationTime(elapsed);
        ours += elapsed;
        ++runs;
    }
    const std::string command = "ls -l '" + dir + "' > /dev/null";
    double theirs = 0;
    // As many runs as the panel read had, so that the two sums can be divided directly: a ratio of
    // 0.5 means the panel took half the time of ls. Its side includes starting the shell and the
    // process.
    for (int64_t i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ls -l failed");
        theirs += Seconds(start);
    }
    state.counters["entries"] = panel.count;
    state.counters["ratio_vs_ls_l"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ls_l_ms"] = runs ? theirs * 1000 / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_ReadPanel100000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A re-read of the same directory with 10,000 entries selected: the marks are carried over.
void BM_RereadWith10000Selected(benchmark::State& state) {
    TPanel& panel = BenchPanels()[0];
    PointAt(panel, Directory().path);
    // Cleared once, before the first read only; the reads in the loop find the same path still
    // listed, which is what lets the marks carry over.
    panel.listedPath = Westring();
    ReadPanel(panel);
    for (auto _ : state) {
        state.PauseTiming();
        // A step of 9 spreads the marks over the listing: 9, 18, up to 90000, all different while
        // the panel holds more than 90000 entries. Marking is done with the timer paused.
        for (int i = 1; i <= 10000 && i < panel.count; ++i) panel.entries[i * 9 % panel.count]->selected = 1;
        state.ResumeTiming();
        ReadPanel(panel);
        benchmark::DoNotOptimize(panel.selectedCount);
    }
    state.counters["selected"] = panel.selectedCount;
}
BENCHMARK(BM_RereadWith10000Selected)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One cursor step down with the bar taken off and drawn again, on a headless console.
void BM_CursorMoveWithRedraw(benchmark::State& state) {
    TPanel* panels = BenchPanels();
    TPanel& panel = panels[0];
    PointAt(panel, Directory().path);
    panel.listedPath = Westring();
    ReadPanel(panel);
    ShowPanel(panel, 0);
    for (auto _ : state) {
        // At the last entry the cursor goes back to the top, so that each iteration has a row to
        // step to; this rare full redraw is inside the timed loop.
        if (panel.CurrentIndex() + 1 >= panel.count) {
            panel.topIndex = panel.cursorRow = 0;
            RedrawPanel(panel);
        }
        // The bar comes off before the move, while the panel still holds the old position, and is
        // drawn after it at the new one.
        DrawPanelCursor(panels, 0, false);
        MovePanelCursor(panel, 1);
        DrawPanelCursor(panels, 0, true);
    }
}
BENCHMARK(BM_CursorMoveWithRedraw)->Unit(benchmark::kMicrosecond);

// The whole panel drawn again.
void BM_RedrawPanel(benchmark::State& state) {
    TPanel& panel = BenchPanels()[0];
    // No path is set and nothing is read here: the panel is drawn with whatever it currently
    // holds.
    for (auto _ : state) RedrawPanel(panel);
}
BENCHMARK(BM_RedrawPanel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
