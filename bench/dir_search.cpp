#include "foundation/dir_search.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/name_list.h"
#include "bench/peer_run.h"

namespace {

constexpr int kFiles = 100000;

// A directory of 100,000 small files with realistic names (a few not UTF-8, a few links), made once
// per run and removed at exit.
class Fixture {
public:
    Fixture() {
        const std::string& path = directory_.Path();
        std::vector<std::string> names = MakeNameList(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            std::string file = path + "/" + names[i] + "-" + std::to_string(i);
            if (i % 1000 == 999) {
                symlink(names[i - 1].c_str(), file.c_str());
                continue;
            }
            if (i % 7 != 0) {
                // One system call per empty file keeps the set-up short.
                if (mknod(file.c_str(), S_IFREG | 0644, 0) != 0) std::abort();
                continue;
            }
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, "content\n", 8) != 8) std::abort();
            close(fd);
        }
    }
    const std::string& Path() const { return directory_.Path(); }

private:
    BenchDirectory directory_;
};

const Fixture& Directory() {
    static const Fixture fixture;
    return fixture;
}

// One full listing with FindFirst/FindNext, as the panel reader does it; answers the entries seen.
int ListOnce(const Westring& directory) {
    CDirSearch search(directory.Data());
    entry* item = nullptr;
    int count = 0;
    for (int code = FindFirst(search, L"*", 11, &item); code == 0; code = FindNext(search, &item)) {
        benchmark::DoNotOptimize(item->size);
        ++count;
    }
    return count;
}

// ls with one option on the directory.
double RunLs(const char* option, const std::string& directory) {
    return RunPeer({"ls", option, directory});
}

void BM_FindFirstNext(benchmark::State& state) {
    Westring directory(Directory().Path().c_str());
    ListOnce(directory);  // the page cache is warm for every contender
    RunLs("-l", Directory().Path());
    std::vector<double> ours, ls_f, ls_l;
    int count = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        count = ListOnce(directory);
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        // The peers run between our rounds, so that all three see the same machine state.
        state.PauseTiming();
        ls_f.push_back(RunLs("-f", Directory().Path()));
        ls_l.push_back(RunLs("-l", Directory().Path()));
        state.ResumeTiming();
    }
    if (count != kFiles + 2) state.SkipWithError("the listing missed entries");
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ls_f_ms"] = Median(ls_f) * 1e3;
    state.counters["ls_l_ms"] = Median(ls_l) * 1e3;
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["ratio_vs_ls_f"] = Median(ours) / Median(ls_f);
    state.counters["ratio_vs_ls_l"] = Median(ours) / Median(ls_l);
}
BENCHMARK(BM_FindFirstNext)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
