// F5 and F6 of many selected files that descript.ion describes, through the copy command as the keys
// reach it (a panel listing the directory, every file selected, the other panel's directory as the
// destination). The same files without a descript.ion are the yardstick: `ratio_vs_undescribed`
// is the time with descriptions over the time without. Sizes N and 4N show how the time grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/process_memory.h"
#include "console/console.h"
#include "console/settings.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_read.h"
#include "panels/selection.h"

namespace {

// Never destroyed: the removal at exit still needs it.
const std::string& Scratch() {
    static const std::string* path = [] {
        char pattern[] = "/tmp/yv-bench-described-XXXXXX";
        auto* made = new std::string(mkdtemp(pattern));
        std::atexit([] {
            if (std::system(("rm -rf " + Scratch()).c_str()) != 0) {
            }
        });
        return made;
    }();
    return *path;
}

TPanel* BenchPanels() {
    static TPanel* panels = [] {
        static ScopedHeadlessConsole console(80, 25);
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        ComputeColumnLayout();
        FileOpsMessageBox = [](const Westring&, const wchar_t*, char) -> int { return 's'; };
        auto* p = new TPanel[2];
        Panels = p;
        for (int i = 0; i < 2; ++i) {
            p[i].shown = true;
            p[i].visibleCells = PanelHeight;
            p[i].filter = L"*";
        }
        return p;
    }();
    return panels;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// count one-line files, each described (when described) by a line of about 60 bytes; with
// longLineMB, one more line of that many MB that describes no entry.
void MakeFiles(const std::string& directory, int count, bool described, int longLineMB = 0) {
    mkdir(directory.c_str(), 0755);
    std::string lines;
    for (int i = 0; i < count; i++) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        WriteWhole(directory + "/" + name, "content of " + name + "\n");
        lines += name + " the description of " + name + ", one of many\r\n";
    }
    if (longLineMB > 0) lines += "nobody " + std::string(static_cast<size_t>(longLineMB) << 20, 'x') + "\r\n";
    if (described) WriteWhole(directory + "/descript.ion", lines);
}

void PointAt(TPanel& panel, const std::string& path) {
    SetPanelPathText(panel.path, Westring(path.c_str()).Data());
    ReadPanel(panel);
}

// One F5 (move false) or F6 of every file of source into destination; answers its seconds.
double CopyOrMoveAll(const std::string& source, const std::string& destination, bool move) {
    TPanel* panels = BenchPanels();
    PointAt(panels[0], source);
    PointAt(panels[1], destination);
    SelectAllEntries(panels[0], 1, 0);
    const Westring preset((destination + "/").c_str());
    const auto start = std::chrono::steady_clock::now();
    CopyMoveFiles(&panels[0], &panels[1], move ? 1 : 0, preset.Data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// F5 (range 1: 0) or F6 (1) of range(0) files, with and without descriptions in each round.
void BM_SelectedDescribedFiles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool move = state.range(1) != 0;
    const std::string base = Scratch() + "/n" + std::to_string(count) + (move ? "m" : "c");
    double described = 0, undescribed = 0;
    bool complete = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system(("rm -rf " + base + "*").c_str()) != 0) {
        }
        MakeFiles(base + ".d", count, true);
        MakeFiles(base + ".u", count, false);
        mkdir((base + ".d.to").c_str(), 0755);
        mkdir((base + ".u.to").c_str(), 0755);
        if (std::system("sync") != 0) {
        }
        state.ResumeTiming();
        const double own = CopyOrMoveAll(base + ".d", base + ".d.to", move);
        state.PauseTiming();
        undescribed += CopyOrMoveAll(base + ".u", base + ".u.to", move);
        described += own;
        state.SetIterationTime(own);
        // Every description arrived (a line for each file) and, for a move, none stayed behind.
        struct stat status;
        if (stat((base + ".d.to/descript.ion").c_str(), &status) != 0 || status.st_size < count * 40 ||
            (move && stat((base + ".d/descript.ion").c_str(), &status) == 0))
            complete = false;
        state.ResumeTiming();
    }
    if (!complete) state.SkipWithError("the descriptions did not all arrive");
    state.counters["ratio_vs_undescribed"] = undescribed > 0 ? described / undescribed : 0;
    state.counters["files"] = count;
}
BENCHMARK(BM_SelectedDescribedFiles)
    ->ArgNames({"files", "move"})
    ->Args({1500, 0})
    ->Args({6000, 0})
    ->Args({1500, 1})
    ->Args({6000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// F6 of 40 described files out of a directory whose descript.ion also holds one line of 64 MB that
// describes no entry; with the peak memory the move took beyond what was resident before it.
void BM_MoveDescribedFilesBesideALongLine(benchmark::State& state) {
    const std::string base = Scratch() + "/long";
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system(("rm -rf " + base + "*").c_str()) != 0) {
        }
        MakeFiles(base, 40, true, static_cast<int>(state.range(0)));
        mkdir((base + ".to").c_str(), 0755);
        const double before = ResidentMB();
        ResetPeak();
        state.ResumeTiming();
        state.SetIterationTime(CopyOrMoveAll(base, base + ".to", true));
        state.PauseTiming();
        peak = std::max(peak, PeakResidentMB() - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB_above_start"] = peak;
}
BENCHMARK(BM_MoveDescribedFilesBesideALongLine)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
