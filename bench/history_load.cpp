// Loading a history file into the lists, as start-up does: 200,000 distinct records (commands and
// input-list records, no two alike, the worst case for the keeping of the last of equal entries),
// with the user's MaxHist of 500, so that the load also compacts the file; the file is written
// afresh before each load. Also the old fixture with repeats, read without compaction. Time and the
// peak memory of a load. The target is under 0.5 s to the panels for 200,000 records. Also 30 M
// records of one command, whose load must cost the memory of what is kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/process_memory.h"
#include "console/input_history_hook.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "shell/history.h"

namespace {

constexpr int kRecords = 200000;

std::string DistinctRecords() {
    std::string bytes;
    bytes.reserve(kRecords * 48);
    for (int i = 0; i < kRecords; i++) {
        char record[128];
        if (i % 2 == 1)
            snprintf(record, sizeof record, "%d\x19/home/user/project/dir%d\r\n", i % 12, i);
        else
            snprintf(record, sizeof record, "grep -rn 'pattern number %d' src/ include/\r\n", i);
        bytes += record;
    }
    return bytes;
}

std::string RecordsWithRepeats() {
    std::string bytes;
    bytes.reserve(kRecords * 40);
    for (int i = 0; i < kRecords; i++) {
        char record[96];
        if (i % 2 == 1)
            snprintf(record, sizeof record, "%d\x19/home/user/project/dir%d\r\n", i % 12, i % 5000);
        else if (i % 4 == 0)
            snprintf(record, sizeof record, "make -j8 target%d\r\n", i % 1000);
        else
            snprintf(record, sizeof record, "grep -rn 'pattern number %d' src/ include/\r\n", i);
        bytes += record;
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) perror("write");
    close(fd);
}

void Load(benchmark::State& state, const std::string& bytes, int maxHist) {
    InitCaseTables();
    char pattern[] = "/tmp/yv-bench-history-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string directory = made, file = directory + "/yv.hst";
    ExplicitIniPath = Westring((directory + "/yv.ini").c_str());
    MaxHist = maxHist;
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CommandHistory.FreeAll();
        for (WestringStore& list : InputHistories) list.FreeAll();
        WriteFile(file, bytes);
        ResetPeak();
        const double before = StatusMB("VmRSS:");
        state.ResumeTiming();
        LoadHistory();
        benchmark::DoNotOptimize(CommandHistory.Count());
        state.PauseTiming();
        const double peak = StatusMB("VmHWM:") - before;
        if (peak > grown) grown = peak;
        state.ResumeTiming();
    }
    state.counters["commands"] = CommandHistory.Count();
    state.counters["peak_growth_MB"] = grown;
    CommandHistory.FreeAll();
    for (WestringStore& list : InputHistories) list.FreeAll();
    SetInputHistoryFileWriter(nullptr);
    unlink(file.c_str());
    rmdir(directory.c_str());
}

void BM_LoadHistory200kDistinct(benchmark::State& state) {
    Load(state, DistinctRecords(), 500);
}
BENCHMARK(BM_LoadHistory200kDistinct)->Unit(benchmark::kMillisecond);

void BM_LoadHistory200kWithRepeats(benchmark::State& state) {
    Load(state, RecordsWithRepeats(), 1000000);  // no compaction: the file stays as it is
}
BENCHMARK(BM_LoadHistory200kWithRepeats)->Unit(benchmark::kMillisecond);

// One command repeated 30 million times (60 MB of "a\n", a loop gone wrong, a file only ever
// appended to): the memory of a load is that of the one entry kept, not of the 30 M records read.
void BM_LoadHistory30MDuplicates(benchmark::State& state) {
    std::string bytes;
    bytes.reserve(60000000);
    for (int i = 0; i < 30000000; i++) bytes += "a\n";
    Load(state, bytes, 500);
}
BENCHMARK(BM_LoadHistory30MDuplicates)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
