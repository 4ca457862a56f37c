#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"

namespace {

constexpr int kSmallFiles = 20000;

std::string Scratch() {
    static std::string path = [] {
        char pattern[] = "/tmp/yv-bench-copy-XXXXXX";
        std::string made = mkdtemp(pattern);
        std::atexit([] { std::system(("rm -rf " + Scratch()).c_str()); });
        return made;
    }();
    return path;
}

void Setup() {
    static bool done = [] {
        static ScopedHeadlessConsole console(80, 25);
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        FileOpsMessageBox = [](const Westring&, const wchar_t*, char) { return static_cast<int>('s'); };
        return true;
    }();
    (void)done;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Run(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    return Seconds(start);
}

double CopyWithEngine(const std::string& from, const std::string& to) {
    CCopyProgress progress;
    StdFile none;
    ResetBatchAnswers();
    auto start = std::chrono::steady_clock::now();
    CopyOneItem(Westring(from.c_str()).Data(), Westring(to.c_str()).Data(), 1, 1, &progress, &none);
    progress.Stop();
    double seconds = Seconds(start);
    delete CopyWindow;
    CopyWindow = nullptr;
    return seconds;
}

// The small-file tree: 20 directories of 1,000 files of 1 to 4 KB.
const std::string& SmallTree() {
    static std::string tree = [] {
        std::string root = Scratch() + "/small";
        mkdir(root.c_str(), 0755);
        std::string bytes(4096, 's');
        for (int i = 0; i < kSmallFiles; i++) {
            std::string directory = root + "/d" + std::to_string(i / 1000);
            if (i % 1000 == 0) mkdir(directory.c_str(), 0755);
            int fd = open((directory + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, bytes.data(), 1024 + static_cast<size_t>(i % 3072)) < 0) {
                }
                close(fd);
            }
        }
        return root;
    }();
    return tree;
}

// One 2 GiB file, copied page cache to page cache, beside cp on the same file in the same run.
void BM_CopyLargeFile(benchmark::State& state) {
    Setup();
    const std::string source = Scratch() + "/large";
    const std::string ours = Scratch() + "/large.yv", theirs = Scratch() + "/large.cp";
    Run("head -c 2147483648 /dev/urandom >" + source + " && cat " + source + " >/dev/null");
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        unlink(ours.c_str());
        unlink(theirs.c_str());
        double peer = Run("cp " + source + " " + theirs);
        double own = CopyWithEngine(source, ours);
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        unlink(ours.c_str());
        unlink(theirs.c_str());
    }
    state.counters["ratio_vs_cp"] = peerTime > 0 ? ourTime / peerTime : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{2} << 30));
    unlink(source.c_str());
}
BENCHMARK(BM_CopyLargeFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 20,000 small files in 20 directories, beside cp -r.
void BM_CopySmallFiles(benchmark::State& state) {
    Setup();
    const std::string& tree = SmallTree();
    const std::string ours = Scratch() + "/small.yv", theirs = Scratch() + "/small.cp";
    Run("cat " + tree + "/*/* >/dev/null");
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        double peer = Run("cp -r " + tree + " " + theirs);
        double own = CopyWithEngine(tree, ours);
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        Run("rm -rf " + ours + " " + theirs);
    }
    state.counters["ratio_vs_cp_r"] = peerTime > 0 ? ourTime / peerTime : 0;
}
BENCHMARK(BM_CopySmallFiles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A tree of 20,000 files deleted, beside rm -r on a copy of the same tree.
void BM_DeleteTree(benchmark::State& state) {
    Setup();
    const std::string& tree = SmallTree();
    const std::string ours = Scratch() + "/delete.yv", theirs = Scratch() + "/delete.rm";
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        Run("cp -r " + tree + " " + ours + " && cp -r " + tree + " " + theirs);
        double peer = Run("rm -r " + theirs);
        auto start = std::chrono::steady_clock::now();
        DeleteTreeDepth++;
        ReadOnlyAnswer = 0;
        DeleteTreeContents(Westring(ours.c_str()).Data(), nullptr);
        DeleteOneFile(nullptr, 2, nullptr);
        DeleteTreeDepth--;
        double own = Seconds(start);
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        if (access(ours.c_str(), F_OK) == 0) state.SkipWithError("the tree was not deleted");
    }
    state.counters["ratio_vs_rm_r"] = peerTime > 0 ? ourTime / peerTime : 0;
}
BENCHMARK(BM_DeleteTree)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
