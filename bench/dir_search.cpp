#include "foundation/dir_search.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/name_list.h"

extern char** environ;

namespace {

constexpr int kFiles = 100000;

// A directory of 100,000 small files with realistic names (a few not UTF-8, a few links), made once
// per run and removed at exit.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/yv-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        std::vector<std::string> names = MakeNameList(kFiles);
        for (int i = 0; i < kFiles; ++i) {
            std::string file = path_ + "/" + names[i] + "-" + std::to_string(i);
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
    ~Fixture() {
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::perror("rm");
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

const Fixture& Directory() {
    static const Fixture fixture;
    return fixture;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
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

// The peer's wall time: the program run on the directory with its output to /dev/null.
double RunPeer(const char* option, const std::string& directory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string dir = directory;
    char ls[] = "ls";
    std::string flag = option;
    char* argv[] = {ls, flag.data(), dir.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "ls", &actions, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    waitpid(child, &status, 0);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return Seconds(end - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_FindFirstNext(benchmark::State& state) {
    Westring directory(Directory().Path().c_str());
    ListOnce(directory);  // the page cache is warm for every contender
    RunPeer("-l", Directory().Path());
    std::vector<double> ours, ls_f, ls_l;
    int count = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        count = ListOnce(directory);
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        // The peers run between our rounds, so that all three see the same machine state.
        state.PauseTiming();
        ls_f.push_back(RunPeer("-f", Directory().Path()));
        ls_l.push_back(RunPeer("-l", Directory().Path()));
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
