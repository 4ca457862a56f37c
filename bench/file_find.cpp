#include "panels/find/file_find.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_run.h"
#include "foundation/block_file.h"
#include "panels/panel_hooks.h"
#include "viewer_editor/search_text.h"

namespace {

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;  // 20,000 files
constexpr int kFileSize = 10000;         // 200 MB in all

// A tree of 20,000 text files of 10 KB in 200 directories; every 50th file holds the text.
class Fixture {
public:
    Fixture() : path_(directory_.Path()) {
        std::string line = "the quick brown fox jumps over the lazy dog 0123456789 lorem ipsum dolor\n";
        std::string body;
        while (body.size() < kFileSize) body += line;
        body.resize(kFileSize);
        std::string marked = body;
        marked.replace(kFileSize / 2, 12, "needle-text!");
        for (int d = 0; d < kDirectories; ++d) {
            const std::string directory = path_ + "/dir" + std::to_string(d);
            if (mkdir(directory.c_str(), 0755) != 0) std::abort();
            for (int f = 0; f < kFilesPerDirectory; ++f) {
                const std::string file = directory + "/file" + std::to_string(f) + (f % 2 ? ".txt" : ".dat");
                const std::string& data = (d * kFilesPerDirectory + f) % 50 == 0 ? marked : body;
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
                    std::abort();
                close(fd);
            }
        }
        sync();  // the write-back of the new files would otherwise run during the timed searches
    }
    const std::string& Path() const { return path_; }

private:
    BenchDirectory directory_;
    std::string path_;
};

const Fixture& Tree() {
    static const Fixture fixture;
    return fixture;
}

int64_t Search(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive, bool wholeWord,
               int codePage, bool (*stop)(void*), void* stopContext) {
    return SearchText(file, start, pattern, false, caseSensitive, wholeWord, codePage, stop, stopContext);
}

int FindOnce(const char* pattern, const char* containing, bool caseSensitive) {
    FileFindContext context;
    context.startDirs = {Westring(Tree().Path().c_str())};
    context.namePattern = pattern;
    context.containing = containing;
    context.caseSensitive = caseSensitive;
    if (!StartFileFindWorker(context)) std::abort();
    JoinThread(context.worker);
    return FFEntryStore.Count();
}

void Compare(benchmark::State& state, const char* pattern, const char* containing, int expected,
             std::vector<std::string> peer, const char* ratioName, bool caseSensitive = true) {
    panelHooks.searchText = Search;
    StayOnThisProcessor();  // the worker and the peer, one thread each, on the same processor
    FindOnce(pattern, containing, caseSensitive);  // the page cache is warm for both
    RunPeer(peer);
    std::vector<double> ours, theirs;
    int count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        count = FindOnce(pattern, containing, caseSensitive);
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        state.PauseTiming();
        theirs.push_back(RunPeer(peer));
        state.ResumeTiming();
    }
    if (count != expected) state.SkipWithError("the search missed files");
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["peer_ms"] = Median(theirs) * 1e3;
    state.counters[ratioName] = Median(ours) / Median(theirs);
}

void BM_ContentSearch(benchmark::State& state) {
    Compare(state, "*", "needle-text!", kDirectories * kFilesPerDirectory / 50,
            {"grep", "-rl", "needle-text!", Tree().Path()}, "ratio_vs_grep");
}
BENCHMARK(BM_ContentSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ContentSearchIgnoringCase(benchmark::State& state) {
    Compare(state, "*", "NEEDLE-text!", kDirectories * kFilesPerDirectory / 50,
            {"grep", "-rli", "NEEDLE-text!", Tree().Path()}, "ratio_vs_grep", false);
}
BENCHMARK(BM_ContentSearchIgnoringCase)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A 4 GiB disk image with 4 KB of data: a hole, then the text at the very end. The search reads
// only where the file has data, as grep -l does.
void BM_SparseFileContentSearch(benchmark::State& state) {
    panelHooks.searchText = Search;
    StayOnThisProcessor();
    BenchDirectory directory;
    const std::string path = directory.Path() + "/disk.img";
    constexpr off_t kSize = off_t(4) << 30;
    const std::string tail = "a needle at the end\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())) !=
                      static_cast<ssize_t>(tail.size()))
        std::abort();
    close(fd);
    std::vector<double> ours, theirs;
    int count = 0;
    for (auto _ : state) {
        FileFindContext context;
        context.startDirs = {Westring(directory.Path().c_str())};
        context.namePattern = "*";
        context.containing = "needle";
        const auto start = std::chrono::steady_clock::now();
        if (!StartFileFindWorker(context)) std::abort();
        JoinThread(context.worker);
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        count = FFEntryStore.Count();
        state.PauseTiming();
        theirs.push_back(RunPeer({"grep", "-l", "needle", path}));
        state.ResumeTiming();
    }
    if (count != 1) state.SkipWithError("the search missed the file");
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["peer_ms"] = Median(theirs) * 1e3;
    state.counters["ratio_vs_grep"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_SparseFileContentSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The walk and the listing of 10,000 matches. The walk reads each match's status in the directory it
// holds (the rows and the summary's byte total show it): one fstatat per match, which find -name
// does not make.
void BM_NameSearch(benchmark::State& state) {
    Compare(state, "*.txt", "", kDirectories * kFilesPerDirectory / 2,
            {"find", Tree().Path(), "-name", "*.txt"}, "ratio_vs_find");
}
BENCHMARK(BM_NameSearch)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// The same search beside a find that reads each match's size and time too, as the results list shows
// them.
void BM_NameSearchWithStatus(benchmark::State& state) {
    Compare(state, "*.txt", "", kDirectories * kFilesPerDirectory / 2,
            {"find", Tree().Path(), "-name", "*.txt", "-printf", "%s %T@ %p\n"}, "ratio_vs_find_printf");
}
BENCHMARK(BM_NameSearchWithStatus)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// Replace in a found file with many matches, case ignored: 16 MB of text, "foo" in every 31 bytes
// (541,200 matches), each made "BAR", against sed -i doing the same.
void BM_ReplaceManyMatches(benchmark::State& state) {
    panelHooks.searchText = Search;
    BenchDirectory directory;
    const std::string path = directory.Path() + "/many.txt";
    std::string body;
    while (body.size() < (16u << 20)) body += "the foo line of the text, 0123\n";
    auto write = [&] {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            std::abort();
        close(fd);
    };
    const Westring from(L"foo"), to(L"BAR"), file(path.c_str());
    std::vector<double> ours, theirs;
    int count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write();
        theirs.push_back(RunPeer({"sed", "-i", "s/foo/BAR/g", path}));
        write();
        count = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (ReplaceInFile(file.Data(), from, to, false, false, 0, count, true) != 0) std::abort();
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
    }
    if (count != static_cast<int>(body.size() / 31)) state.SkipWithError("matches were missed");
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["peer_ms"] = Median(theirs) * 1e3;
    state.counters["ratio_vs_sed"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_ReplaceManyMatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
