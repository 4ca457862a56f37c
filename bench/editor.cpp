// The internal editor on big texts: loading a 50 MB ASCII file (time and the peak resident memory
// against the file's size), saving it back, a replace-all of 100,000 matches, keys in a long line
// and a replace-all of 20,000 matches on one line (time and the growth of the resident memory).

#include "viewer_editor/editor.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/process_memory.h"
#include "console/console.h"
#include "console/settings.h"
#include "viewer_editor/search_text.h"

namespace {

constexpr int64_t kFileSize = 50 * 1000 * 1000;

// A generated file, written once per run and removed at exit.
struct BigFile {
    BigFile() {
        char pattern[] = "/tmp/yv-bench-editor-XXXXXX";
        int fd = mkstemp(pattern);
        path = pattern;
        std::string text;
        text.reserve(static_cast<size_t>(kFileSize) + 100);
        unsigned seed = 12345;
        while (static_cast<int64_t>(text.size()) < kFileSize) {
            seed = seed * 1103515245 + 12345;
            const int words = 4 + static_cast<int>(seed >> 16) % 10;
            for (int w = 0; w < words; ++w) {
                seed = seed * 1103515245 + 12345;
                text += "lorem ipsum dolor sit amet consectetur adipiscing elit" + (seed >> 16) % 40;
                text += ' ';
            }
            text += '\n';
        }
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("write");
        close(fd);
        size = static_cast<int64_t>(text.size());
    }
    ~BigFile() { unlink(path.c_str()); }
    std::string path;
    int64_t size = 0;
};

BigFile& File() {
    static BigFile file;
    return file;
}

void Prepare() {
    SetDefaultSettings();
    SetScreenGeometry(80, 25);
}

void BM_EditorLoad50MB(benchmark::State& state) {
    BigFile& file = File();
    ScopedHeadlessConsole console(80, 25);
    Prepare();
    double peak = 0;  // MB
    for (auto _ : state) {
        const double before = ResidentMB();
        ResetPeak();
        CEditor editor;
        if (!editor.Open(Westring(file.path.c_str()).Data())) state.SkipWithError("load failed");
        peak = std::max(peak, PeakResidentMB() - before);
        benchmark::DoNotOptimize(editor.LineCount());
    }
    state.counters["peak_rss_vs_file"] = peak * 1048576.0 / static_cast<double>(file.size);
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_EditorLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditorSave50MB(benchmark::State& state) {
    BigFile& file = File();
    ScopedHeadlessConsole console(80, 25);
    Prepare();
    CEditor editor;
    if (!editor.Open(Westring(file.path.c_str()).Data())) state.SkipWithError("load failed");
    for (auto _ : state) {
        if (editor.Save(Westring(file.path.c_str())) != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}
BENCHMARK(BM_EditorSave50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EditorReplaceAll100000(benchmark::State& state) {
    ScopedHeadlessConsole console(80, 25);
    Prepare();
    char pattern[] = "/tmp/yv-bench-replace-XXXXXX";
    int fd = mkstemp(pattern);
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "a needle in the hay, another needle here\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("write");
    close(fd);
    for (auto _ : state) {
        state.PauseTiming();
        CEditor editor;
        if (!editor.Open(Westring(pattern).Data())) state.SkipWithError("load failed");
        SearchPattern = L"needle";
        ReplacePattern = L"pin";
        SearchCaseSensitive = true;
        SearchReverse = SearchWholeWord = false;
        console->PushKey('a');
        console->PushKey(KEYCODE_ENTER);
        int line = 0, at = 0;
        state.ResumeTiming();
        editor.SearchReplace(line, at, false, true, false);
        if (editor.lastReplaceCount != 100000) state.SkipWithError("wrong count");
    }
    unlink(pattern);
}
BENCHMARK(BM_EditorReplaceAll100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A scratch file holding the text, removed with the object.
struct ScratchFile {
    explicit ScratchFile(const std::string& text) {
        char pattern[] = "/tmp/yv-bench-editor-line-XXXXXX";
        int fd = mkstemp(pattern);
        path = pattern;
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) perror("write");
        close(fd);
    }
    ~ScratchFile() { unlink(path.c_str()); }
    std::string path;
};

// 10,000 keys (a letter, then Backspace, in turn) in the middle of a line of 60,000 characters:
// the resident memory grows by what the line needs, not by a copy of it per key.
void BM_EditorKeysInLongLine(benchmark::State& state) {
    ScopedHeadlessConsole console(80, 25);
    Prepare();
    ScratchFile file(std::string(60000, 'a') + "\nshort\n");
    const int keys = static_cast<int>(state.range(0));
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CEditor editor;
        if (!editor.Open(Westring(file.path.c_str()).Data())) state.SkipWithError("load failed");
        editor.GotoLineCol(30000, 0);
        const double before = ResidentMB();
        state.ResumeTiming();
        for (int i = 0; i < keys; ++i) editor.Command(i % 2 == 0 ? KeyCode{'x'} : KEYCODE_BACKSPACE, 0);
        state.PauseTiming();
        growth = std::max(growth, (ResidentMB() - before) * 1.048576);
        if (editor.LineLength(0) != 60000) state.SkipWithError("wrong text");
        state.ResumeTiming();
    }
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_EditorKeysInLongLine)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Replace-all of 20,000 matches on one line of 20,000 characters.
void BM_EditorReplaceAllOneLine20000(benchmark::State& state) {
    ScopedHeadlessConsole console(80, 25);
    Prepare();
    ScratchFile file(std::string(20000, 'a') + "\n");
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CEditor editor;
        if (!editor.Open(Westring(file.path.c_str()).Data())) state.SkipWithError("load failed");
        SearchPattern = L"a";
        ReplacePattern = L"b";
        SearchCaseSensitive = true;
        SearchReverse = SearchWholeWord = false;
        console->PushKey('a');
        console->PushKey(KEYCODE_ENTER);
        int line = 0, at = 0;
        const double before = ResidentMB();
        state.ResumeTiming();
        editor.SearchReplace(line, at, false, true, false);
        state.PauseTiming();
        growth = std::max(growth, (ResidentMB() - before) * 1.048576);
        if (editor.lastReplaceCount != 20000) state.SkipWithError("wrong count");
        state.ResumeTiming();
    }
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_EditorReplaceAllOneLine20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
