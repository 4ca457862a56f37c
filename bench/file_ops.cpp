#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/panel_hooks.h"

namespace {

constexpr int kSmallFiles = 20000;

// Never destroyed: the removal at exit still needs it.
const std::string& Scratch() {
    static const std::string* path = [] {
        char pattern[] = "/tmp/yv-bench-copy-XXXXXX";
        auto* made = new std::string(mkdtemp(pattern));
        std::atexit([] {
            if (std::system(("rm -rf " + Scratch()).c_str()) != 0) {
            }
        });
        return made;
    }();
    return *path;
}

// The same on tmpfs, for sources on another device than Scratch(); empty where there is none.
const std::string& MemoryScratch() {
    static const std::string* path = [] {
        char pattern[] = "/dev/shm/yv-bench-move-XXXXXX";
        auto* made = new std::string(mkdtemp(pattern) ? pattern : "");
        if (!made->empty())
            std::atexit([] {
                if (std::system(("rm -rf " + MemoryScratch()).c_str()) != 0) {
                }
            });
        return made;
    }();
    return *path;
}

void Setup() {
    static bool done = [] {
        static ScopedHeadlessConsole console(80, 25);
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        FileOpsMessageBox = [](const Westring&, const wchar_t*, char) -> int { return 's'; };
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

double MoveWithEngine(const std::string& from, const std::string& to) {
    CCopyProgress progress;
    StdFile none;
    ResetBatchAnswers();
    auto start = std::chrono::steady_clock::now();
    MoveOneItem(Westring(from.c_str()).Data(), Westring(to.c_str()).Data(), 1, 1, &progress, &none);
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
    const char* megabytes = std::getenv("YV_BENCH_LARGE_MB");  // a smaller file for a quick look
    const int64_t size = (megabytes ? std::atoll(megabytes) : 2048) << 20;
    Run("head -c " + std::to_string(size) + " /dev/urandom >" + source + " && cat " + source + " >/dev/null");
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        unlink(ours.c_str());
        unlink(theirs.c_str());
        // Each copy starts alike: the source in the page cache, no dirty pages and no copy of the
        // other one taking memory.
        Run("sync && cat " + source + " >/dev/null");
        double peer = Run("cp " + source + " " + theirs);
        unlink(theirs.c_str());
        Run("sync && cat " + source + " >/dev/null");
        double own = CopyWithEngine(source, ours);
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        unlink(ours.c_str());
        unlink(theirs.c_str());
    }
    state.counters["ratio_vs_cp"] = peerTime > 0 ? ourTime / peerTime : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    unlink(source.c_str());
}
BENCHMARK(BM_CopyLargeFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Copies the tree with the engine and with cp -r in each round, timing ours, and sets the ratio.
void CopyBesideCpR(benchmark::State& state, const std::string& tree, const std::string& ours,
                   const std::string& theirs) {
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        Run("sync");
        double peer = Run("cp -r " + tree + " " + theirs);
        Run("sync");
        double own = CopyWithEngine(tree, ours);
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        Run("rm -rf " + ours + " " + theirs);
    }
    state.counters["ratio_vs_cp_r"] = peerTime > 0 ? ourTime / peerTime : 0;
}

// 20,000 small files in 20 directories, beside cp -r.
void BM_CopySmallFiles(benchmark::State& state) {
    Setup();
    const std::string& tree = SmallTree();
    const std::string ours = Scratch() + "/small.yv", theirs = Scratch() + "/small.cp";
    Run("cat " + tree + "/*/* >/dev/null");
    CopyBesideCpR(state, tree, ours, theirs);
}
BENCHMARK(BM_CopySmallFiles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 20 one-line files, each described in the directory's descript.ion, which also holds one line of
// state.range(0) MB that describes no entry (as anyone may write in a shared directory), beside
// cp -r. The descriptions are read once for the directory, not once per file.
void BM_CopyDescribedFilesBesideALongLine(benchmark::State& state) {
    Setup();
    const std::string tree = Scratch() + "/described" + std::to_string(state.range(0));
    const std::string ours = tree + ".yv", theirs = tree + ".cp";
    if (mkdir(tree.c_str(), 0755) == 0) {
        std::string lines;
        for (int i = 0; i < 20; i++) {
            const std::string name = "file" + std::to_string(i);
            const std::string text = "line of " + name + "\n";
            int fd = open((tree + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, text.data(), text.size()) < 0) {
                }
                close(fd);
            }
            lines += name + " the description of " + name + "\r\n";
        }
        lines += "nobody " + std::string(static_cast<size_t>(state.range(0)) << 20, 'x') + "\r\n";
        int fd = open((tree + "/descript.ion").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (write(fd, lines.data(), lines.size()) < 0) {
            }
            close(fd);
        }
    }
    CopyBesideCpR(state, tree, ours, theirs);
}
BENCHMARK(BM_CopyDescribedFilesBesideALongLine)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// 3,000 directories of mode 775 (each made beside its name, as where the umask is 002), one small
// file each, beside cp -r; with the records a copy keeps of such directories (where they go when
// the program runs) and without them, in the same run.
void BM_CopyGroupWritableDirectories(benchmark::State& state) {
    Setup();
    static const std::string tree = [] {
        const std::string root = Scratch() + "/shared";
        mkdir(root.c_str(), 0775);
        for (int i = 0; i < 3000; i++) {
            const std::string directory = root + "/d" + std::to_string(i);
            mkdir(directory.c_str(), 0775);
            chmod(directory.c_str(), 0775);
            const int fd = open((directory + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
            if (fd >= 0) close(fd);
        }
        return root;
    }();
    static const std::string records = Scratch() + "/records";
    panelHooks.copyRecordsDirectory =
        state.range(0) ? +[] { return Westring(records.c_str()); } : nullptr;
    const std::string ours = Scratch() + "/shared.yv", theirs = Scratch() + "/shared.cp";
    CopyBesideCpR(state, tree, ours, theirs);
    panelHooks.copyRecordsDirectory = nullptr;
}
BENCHMARK(BM_CopyGroupWritableDirectories)
    ->ArgName("records")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A tree shaped like a system's header directory: about 900 directories up to ten levels deep,
// 9,800 files (median 4.6 KB, one in ten above 32 KB, 130 MB in all) and 30 symbolic links. Made
// once in /dev/shm (tmpfs) as the pristine copy that each round's sources are copied from.
const std::string& HeaderTree() {
    static std::string tree = [] {
        std::string root = MemoryScratch() + "/headers";
        mkdir(root.c_str(), 0755);
        std::mt19937 random(20261216);
        std::vector<std::string> directories{root};
        std::vector<int> depth{0};
        while (directories.size() < 894) {
            // Mostly below one of the last directories made, so that some branches go deep.
            size_t count = directories.size();
            size_t parent =
                random() % 3 == 0 ? random() % count : count - 1 - random() % std::min<size_t>(count, 8);
            if (depth[parent] >= 10) parent = 0;
            directories.push_back(directories[parent] + "/d" + std::to_string(count));
            depth.push_back(depth[parent] + 1);
            mkdir(directories.back().c_str(), 0755);
        }
        std::lognormal_distribution<double> size(std::log(4600.0), 1.45);
        std::string bytes(1 << 20, 'h');
        for (int i = 0; i < 9809; i++) {
            const std::string& directory = directories[random() % directories.size()];
            const std::string path = directory + "/f" + std::to_string(i) + ".h";
            size_t length = std::min<size_t>(static_cast<size_t>(size(random)), 2500000);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) continue;
            for (size_t written = 0; written < length;) {
                ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), length - written));
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
            close(fd);
        }
        for (int i = 0; i < 30; i++) {
            const std::string& directory = directories[random() % directories.size()];
            if (symlink("f0.h", (directory + "/l" + std::to_string(i) + ".h").c_str()) != 0) {
            }
        }
        return root;
    }();
    return tree;
}

// That tree moved from tmpfs to the disk, beside mv of a copy of it in the same round.
void BM_MoveTreeAcrossDevices(benchmark::State& state) {
    Setup();
    if (MemoryScratch().empty()) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    const std::string& memory = MemoryScratch();
    const std::string& tree = HeaderTree();
    const std::string ourSource = memory + "/ours", peerSource = memory + "/theirs";
    const std::string ours = Scratch() + "/moved.yv", theirs = Scratch() + "/moved.mv";
    double ourTime = 0, peerTime = 0;
    bool peerFirst = true;
    for (auto _ : state) {
        Run("cp -a " + tree + " " + ourSource + " && cp -a " + tree + " " + peerSource);
        double own = 0, peer = 0;
        // The two sides take turns at going first, so that neither always meets the other's
        // write-back.
        for (int side = 0; side < 2; side++) {
            Run("sync");
            if ((side == 0) == peerFirst)
                peer = Run("mv " + peerSource + " " + theirs);
            else
                own = MoveWithEngine(ourSource, ours);
        }
        peerFirst = !peerFirst;
        if (access(ourSource.c_str(), F_OK) == 0) state.SkipWithError("the tree was not moved");
        state.SetIterationTime(own);
        ourTime += own;
        peerTime += peer;
        Run("rm -rf " + ours + " " + theirs + " " + ourSource + " " + peerSource);
    }
    state.counters["ratio_vs_mv"] = peerTime > 0 ? ourTime / peerTime : 0;
}
BENCHMARK(BM_MoveTreeAcrossDevices)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A tree of 20,000 files deleted, beside rm -r on a copy of the same tree.
void BM_DeleteTree(benchmark::State& state) {
    Setup();
    const std::string& tree = SmallTree();
    const std::string ours = Scratch() + "/delete.yv", theirs = Scratch() + "/delete.rm";
    double ourTime = 0, peerTime = 0;
    for (auto _ : state) {
        Run("cp -r " + tree + " " + ours + " && cp -r " + tree + " " + theirs + " && sync");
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
