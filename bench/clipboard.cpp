// The clipboard on many lines: Ctrl-C and Ctrl-X of a whole text of short lines in the editor,
// and Shift-Ins of a clipboard of short lines into the command line (the clipboard joined into
// one line and checked against the command line's limit). Each at N and 4N lines: a time ratio
// near 4 is linear, near 16 quadratic.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"

namespace {

// The X selection as bytes; own while it holds what the program put there.
std::string selection;
bool own = false;
ClipboardReadResult ReadSelection(WestringStore& lines) {
    if (own) return CLIPBOARD_OWN_TEXT;
    if (selection.empty()) return CLIPBOARD_NO_TEXT;
    return AppendUtf8Lines(selection.data(), selection.size(), lines) ? CLIPBOARD_NEW_TEXT
                                                                      : CLIPBOARD_NO_MEMORY;
}
bool WriteSelection(std::string& utf8) {
    selection.swap(utf8);
    own = true;
    return true;
}

std::string WriteLines(int count, int width) {
    char pattern[] = "/tmp/yv-bench-clipboard-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    std::ofstream out(pattern, std::ios::binary);
    for (int i = 0; i < count; ++i)
        out << std::string(static_cast<size_t>(width), static_cast<char>('a' + i % 26)) << '\n';
    return pattern;
}

void EditorBlock(benchmark::State& state, bool cut) {
    ScopedHeadlessConsole console(80, 25);
    SetDefaultSettings();
    SetScreenGeometry(80, 25);
    InstallClipboardHooks(ReadSelection, WriteSelection);
    const std::string path = WriteLines(static_cast<int>(state.range(0)), 48);
    for (auto _ : state) {
        state.PauseTiming();
        CEditor editor;
        if (!editor.Open(Westring(path.c_str()).Data())) state.SkipWithError("load failed");
        editor.MarkAll();
        state.ResumeTiming();
        if (cut)
            editor.CutBlock();
        else
            editor.CopyBlock(false);
        benchmark::DoNotOptimize(selection.size());
    }
    InstallClipboardHooks(nullptr, nullptr);
    selection.clear();
    own = false;
    unlink(path.c_str());
}

void BM_CopyBlockOfLines(benchmark::State& state) {
    EditorBlock(state, false);
}
BENCHMARK(BM_CopyBlockOfLines)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CutBlockOfLines(benchmark::State& state) {
    EditorBlock(state, true);
}
BENCHMARK(BM_CutBlockOfLines)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The clipboard as one line, from 5-byte lines of another client's selection: up to the command
// line's limit (what Shift-Ins there asks for) and whole.
void PasteLines(benchmark::State& state, int limit) {
    SetDefaultSettings();
    InstallClipboardHooks(ReadSelection, WriteSelection);
    for (auto _ : state) {
        state.PauseTiming();
        selection.clear();
        own = false;
        for (int i = 0; i < state.range(0); ++i) selection += "abcd\n";
        state.ResumeTiming();
        const Westring text = JoinClipboardLines(limit);
        benchmark::DoNotOptimize(text.Length());
    }
    InstallClipboardHooks(nullptr, nullptr);
    selection.clear();
}

void BM_PasteLinesIntoCommandLine(benchmark::State& state) {
    PasteLines(state, 511);
}
BENCHMARK(BM_PasteLinesIntoCommandLine)
    ->Arg(25000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_JoinAllClipboardLines(benchmark::State& state) {
    PasteLines(state, 0x7FFFFFF0);
}
BENCHMARK(BM_JoinAllClipboardLines)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
