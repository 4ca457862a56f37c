#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_run.h"
#include "bench/process_memory.h"
#include "panels/find/file_find.h"

namespace {

constexpr int kNameLength = 50;

// A chain of directories with 50-character names, deeper than a path can name, each level holding a
// file and a second directory z that the walk reads on its way back up (so that it comes back to
// every level), and one file at the bottom that the name search finds: the walk's cost per level,
// and what it keeps per level.
class DeepChain {
public:
    explicit DeepChain(int levels) : path_(directory_.Path()) {
        const std::string name(kNameLength, 'd');
        int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            const int file = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0 || mkdirat(fd, name.c_str(), 0755) != 0 || mkdirat(fd, "z", 0755) != 0) std::abort();
            close(file);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        if (fd < 0) std::abort();
        const int file = openat(fd, "needle.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) std::abort();
        close(file);
        close(fd);
    }
    const std::string& Path() const { return path_; }

private:
    BenchDirectory directory_;
    std::string path_;
};

int FindOnce(const std::string& root) {
    FileFindContext context;
    context.startDirs = {Westring(root.c_str())};
    context.namePattern = "needle.txt";
    if (!StartFileFindWorker(context)) std::abort();
    JoinThread(context.worker);
    return FFEntryStore.Count();
}

// The walk down a chain of state.range(0) levels and back, against find doing the same; the peak
// memory of the search, and the memory per level.
void BM_FindDeepChain(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0));
    const DeepChain chain(levels);
    StayOnThisProcessor();
    FindOnce(chain.Path());  // the directory cache is warm for both
    const std::vector<std::string> peer = {"find", chain.Path(), "-name", "needle.txt"};
    RunPeer(peer);
    std::vector<double> ours, theirs;
    int count = 0;
    double peak = 0, before = 0;
    for (auto _ : state) {
        FFEntryStore.Clear();
        before = ResidentMB();
        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        count = FindOnce(chain.Path());
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        peak = std::max(peak, PeakResidentMB() - before);
        state.PauseTiming();
        theirs.push_back(RunPeer(peer));
        state.ResumeTiming();
    }
    if (count != 1) state.SkipWithError("the search did not find the file at the bottom");
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["peer_ms"] = Median(theirs) * 1e3;
    state.counters["peak_MB"] = peak;
    state.counters["ratio_vs_find"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_FindDeepChain)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
