// Loading a damaged settings file, as start-up and every save do: one line of 32 MB, and a file of
// 32 MB of NUL bytes. Time and the peak memory of a load: a line costs no more than a bounded
// buffer, whatever its length.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/process_memory.h"
#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "shell/settings_file.h"

namespace {

constexpr size_t kBytes = 32u << 20;

void LoadDamaged(benchmark::State& state, const std::string& bytes) {
    InitCaseTables();
    char pattern[] = "/tmp/yv-bench-settings-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string directory = made, file = directory + "/yv.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    ScopedHeadlessConsole console(80, 25);
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SetDefaultSettings();
        ExplicitIniPath = Westring(file.c_str());
        console.get()->PushKey(27);  // for the box that reports the damage
        ResetPeak();
        const double before = ResidentMB();
        state.ResumeTiming();
        LoadSettings(false);
        state.PauseTiming();
        const double peak = PeakResidentMB() - before;
        if (peak > grown) grown = peak;
        while (EventsPending()) ReadKey(nullptr, 0);
        state.ResumeTiming();
    }
    state.counters["peak_growth_MB"] = grown;
    ExplicitIniPath = Westring();
    unlink(file.c_str());
    rmdir(directory.c_str());
}

void BM_SettingsWithA32MBLine(benchmark::State& state) {
    std::string bytes = "[General Options]\nHidden=on\n[Environment]\nLONG=";
    bytes.append(kBytes, 'v');
    bytes += "\n";
    LoadDamaged(state, bytes);
}
BENCHMARK(BM_SettingsWithA32MBLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SettingsOf32MBOfNulBytes(benchmark::State& state) {
    LoadDamaged(state, std::string(kBytes, '\0'));
}
BENCHMARK(BM_SettingsOf32MBOfNulBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
