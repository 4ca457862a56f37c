// Reading a user menu whose include lines cost the most: lines that fail to open, lines that name
// the menu itself, and sibling includes of one large file. Below the bound on a menu's items the
// time of N and 4N lines shows the loop's cost (a ratio near 4); past it the reading stops at the
// bound, so a million lines cost what the bound allows.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/text_file.h"
#include "shell/user_menu.h"

namespace {

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/yv-bench-menu-XXXXXX";
        const char* made = mkdtemp(pattern);
        directory = made ? made : "";
    }
    ~Scratch() {
        for (const char* name : {"yv.mnu", "big.mnu"}) unlink((directory + "/" + name).c_str());
        rmdir(directory.c_str());
    }
    void Write(const char* name, const std::string& bytes) const {
        std::ofstream out(directory + "/" + name, std::ios::binary);
        out << bytes;
    }
    std::string directory;
};

void ReadMenu(benchmark::State& state, const std::string& menu, const std::string& included = "") {
    InitCaseTables();
    SetDefaultSettings();
    Scratch scratch;
    if (scratch.directory.empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    scratch.Write("yv.mnu", menu);
    if (!included.empty()) scratch.Write("big.mnu", included);
    ScopedHeadlessConsole console(80, 25);
    int entries = 0;
    for (auto _ : state) {
        console.get()->PushKey(KEYCODE_ENTER);  // for the box of the menu's problems
        CTextFile file;
        file.Open(Westring((scratch.directory + "/yv.mnu").c_str()).Data(), SF_READ);
        MenuStore store;
        ParseMenuFile(store, file);
        entries = store.Count();
        while (EventsPending()) ReadKey(nullptr, 0);
    }
    state.counters["entries"] = entries;
    state.counters["lines"] = static_cast<double>(state.range(0));
}

std::string Lines(const char* line, long count) {
    std::string menu = "a: first\n    echo first\n";
    for (long i = 0; i < count; i++) menu += line;
    return menu;
}

void BM_MenuFailingIncludeLines(benchmark::State& state) {
    ReadMenu(state, Lines("!include nothere.mnu\n", state.range(0)));
}
BENCHMARK(BM_MenuFailingIncludeLines)->Arg(2000)->Arg(8000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MenuSelfIncludeLines(benchmark::State& state) {
    ReadMenu(state, Lines("!include yv.mnu\n", state.range(0)));
}
BENCHMARK(BM_MenuSelfIncludeLines)->Arg(2000)->Arg(8000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Sibling includes of a file of 260 entries with titles of 65,000 characters (17 MB).
void BM_MenuSiblingIncludesOfALargeFile(benchmark::State& state) {
    std::string included;
    const std::string title(65000, 'T');
    for (int i = 0; i < 260; i++) included += "x: " + title + "\n";
    ReadMenu(state, Lines("!include big.mnu\n", state.range(0)), included);
}
BENCHMARK(BM_MenuSiblingIncludesOfALargeFile)->Arg(4)->Arg(16)->Arg(63)->Unit(benchmark::kMillisecond);

// A menu of 64 MB of NUL bytes (a sparse file: each NUL ends an empty line), each empty line passed
// over before any text is made of it.
void BM_MenuOf64MBOfNulBytes(benchmark::State& state) {
    std::string menu = "a: first\n    echo first\n";
    menu.append(64u << 20, '\0');
    menu += "\nb: after\n";
    ReadMenu(state, menu);
}
BENCHMARK(BM_MenuOf64MBOfNulBytes)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
