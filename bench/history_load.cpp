// Loading a history file of 200,000 records (commands with repeats, and input-list records) into the
// lists, as start-up does. The target is well under 0.3 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/input_history_hook.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "shell/history.h"

namespace {

constexpr int kRecords = 200000;

std::string MakeHistoryDirectory() {
    char pattern[] = "/tmp/yv-bench-history-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return std::string();
    const std::string directory = made;
    std::string bytes;
    bytes.reserve(kRecords * 40);
    for (int i = 0; i < kRecords; i++) {
        char record[96];
        if (i % 2 == 1)
            snprintf(record, sizeof record, "%d\x19/home/user/project/dir%d\r\n", i % 12, i % 5000);
        else if (i % 4 == 0)
            snprintf(record, sizeof record, "make -j8 target%d\r\n", i % 1000);  // repeats
        else
            snprintf(record, sizeof record, "grep -rn 'pattern number %d' src/ include/\r\n", i);
        bytes += record;
    }
    const std::string file = directory + "/yv.hst";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) perror("write");
        close(fd);
    }
    return directory;
}

void BM_LoadHistory200k(benchmark::State& state) {
    InitCaseTables();
    const std::string directory = MakeHistoryDirectory();
    ExplicitIniPath = Westring((directory + "/yv.ini").c_str());
    MaxHist = 1000000;  // no compaction: the file stays as it is between runs
    for (auto _ : state) {
        CommandHistory.FreeAll();
        for (WestringStore& list : InputHistories) list.FreeAll();
        LoadHistory();
        benchmark::DoNotOptimize(CommandHistory.Count());
    }
    state.counters["commands"] = CommandHistory.Count();
    SetInputHistoryFileWriter(nullptr);
    unlink((directory + "/yv.hst").c_str());
    rmdir(directory.c_str());
}
BENCHMARK(BM_LoadHistory200k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
