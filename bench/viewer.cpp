// The viewer on a sparse 2 GB file with a text tail: open and End, colouring on and off (target under
// 50 ms each; the NUL bytes make it an 8-bit file, and its Latin-1 tail must show); SearchText for a
// missing word in 100 MB beside `grep -c` on the same file (target ratio_vs_grep at most 2.0); the
// text search of UTF-8 files (CTextFile::Find, ignoring case) for a missing word in 1 GB of mixed
// UTF-8 text beside `grep -ic` (target ratio_vs_grep at most 2.0); the colouring engine's throughput
// on a large C file; loading syntax files of 20,000 continuation lines and of 200,000 word lists,
// read afresh (the file touched before each load) and again while unchanged (target under 1 s and
// under 100 MB of resident growth for the 200,000 lists); End on a file whose last two lines follow
// a line of 2 GB (target under 50 ms); End on a file whose last two lines follow a run of 256 MB of
// CR LF (target under 50 ms); a syntax rule whose state list has 5,000 to 40,000 names, and a word
// list of 1,000,000 words (both: time and memory in proportion to their text); 200 Down keys while
// a 2 MB C file grows under the viewer, its colour states kept and (as before) forgotten; 10 Right
// keys with wrapping off on one line of 64 MiB as UTF-8, 8-bit and UTF-16 text (each key a page of
// 23 pieces of the line); the viewer's search for a missing word in sparse files of 2 GB (8-bit and
// UTF-8, forwards and backwards) beside `grep -c`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/process_memory.h"
#include "console/console.h"
#include "console/settings.h"
#include "foundation/block_file.h"
#include "foundation/text_file.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/file_viewer.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/syntax_highlighter.h"
#include "viewer_editor/viewer_editor_hooks.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

const char kCSnippet[] =
    "/* Parses one record of the table.\n"
    "   Returns the number of fields read. */\n"
    "static int parse_record(const char* line, struct record* out) {\n"
    "    int count = 0;\n"
    "    for (const char* p = line; *p != '\\0'; p++) {\n"
    "        if (*p == ',') count++;  // a field ends here\n"
    "        else if (*p == '\"') p = skip_quoted(p + 1, \"\\\"\");\n"
    "    }\n"
    "    out->fields = count + 1;\n"
    "    return 0x1F & (count + 42);\n"
    "}\n\n";

// Files made once per run in a private directory, removed at exit.
class Files {
public:
    static Files& Get() {
        static Files files;
        return files;
    }
    ~Files() {
        const std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) perror("rm");
    }
    const std::string& Sparse() {
        if (sparse_.empty()) {
            sparse_ = dir_ + "/sparse.c";
            const int fd = open(sparse_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            std::string tail;
            for (int i = 0; i < 8; i++) tail += kCSnippet;
            tail += "/* caf\xe9 na\xefve gr\xfc\xdf */\n";  // Latin-1: the file's code page
            if (fd < 0 || ftruncate(fd, int64_t(2) << 30) != 0 ||
                pwrite(fd, "\n", 1, (int64_t(2) << 30) - 1) != 1 || write(fd, "", 0) != 0)
                perror("sparse");
            if (lseek(fd, 0, SEEK_END) < 0 || write(fd, tail.data(), tail.size()) != ssize_t(tail.size()))
                perror("tail");
            close(fd);
        }
        return sparse_;
    }
    // A head line, a hole of 2 GB (one line of NULs: an 8-bit file), then two short lines.
    const std::string& LongLine() {
        if (longLine_.empty()) {
            longLine_ = dir_ + "/longline.txt";
            const int fd = open(longLine_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const std::string head = "START head line\n", tail = "\nnear the END\nlast line END\n";
            if (fd < 0 || write(fd, head.data(), head.size()) != ssize_t(head.size()) ||
                ftruncate(fd, off_t(head.size()) + (int64_t(2) << 30)) != 0 || lseek(fd, 0, SEEK_END) < 0 ||
                write(fd, tail.data(), tail.size()) != ssize_t(tail.size()))
                perror("long line");
            if (fd >= 0) close(fd);
        }
        return longLine_;
    }
    const std::string& Text100M() {
        if (text_.empty()) {
            text_ = dir_ + "/words.txt";
            FILE* f = fopen(text_.c_str(), "w");
            std::string block;
            unsigned seed = 7;
            static const char* const words[] = {"alpha",  "beta",  "gamma", "delta",  "epsilon",
                                                "zeta",   "theta", "kappa", "lambda", "omega",
                                                "record", "value", "table", "lorem"};
            while (block.size() < (1 << 20)) {
                for (int w = 0; w < 12; w++) {
                    seed = seed * 1103515245 + 12345;
                    block += words[(seed >> 16) % 14];
                    block += ' ';
                }
                block += '\n';
            }
            for (int i = 0; i < 100 && f; i++) fwrite(block.data(), 1, block.size(), f);
            if (f) fclose(f);
        }
        return text_;
    }
    // 100 MB of lines of 78 '=' (a text of rulers): a run of one byte a little shorter than the
    // ruler looked for.
    const std::string& Rulers100M() {
        if (rulers_.empty()) {
            rulers_ = dir_ + "/rulers.txt";
            FILE* f = fopen(rulers_.c_str(), "w");
            const std::string line = std::string(78, '=') + "\n";
            std::string block;
            while (block.size() < (1 << 20)) block += line;
            for (int i = 0; i < 100 && f; i++) fwrite(block.data(), 1, block.size(), f);
            if (f) fclose(f);
        }
        return rulers_;
    }
    const std::string& CFile() {
        if (cfile_.empty()) {
            cfile_ = dir_ + "/big.c";
            FILE* f = fopen(cfile_.c_str(), "w");
            for (int i = 0; i < 40000 && f; i++) fputs(kCSnippet, f);
            if (f) fclose(f);
        }
        return cfile_;
    }

    const std::string& Directory() const { return dir_; }

private:
    Files() {
        char pattern[] = "/tmp/yv-bench-viewer-XXXXXX";
        const char* made = mkdtemp(pattern);
        dir_ = made ? made : "/tmp";
    }
    std::string dir_, sparse_, text_, cfile_, utf8_, longLine_, rulers_;

public:
    // 1 GB of text in lines of words, a fifth of them not ASCII (accented Latin, Cyrillic, Greek).
    const std::string& Utf8Text1G() {
        if (utf8_.empty()) {
            utf8_ = dir_ + "/utf8.txt";
            FILE* f = fopen(utf8_.c_str(), "w");
            std::string block;
            unsigned seed = 11;
            static const char* const words[] = {"alpha",
                                                "beta",
                                                "gamma",
                                                "delta",
                                                "record",
                                                "value",
                                                "table",
                                                "lorem",
                                                "ipsum",
                                                "dolor",
                                                "window",
                                                "caf\xc3\xa9",
                                                "na\xc3\xafve",
                                                "stra\xc3\x9f"
                                                "e",
                                                "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
                                                "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
                                                "\xc3\xa9t\xc3\xa9",
                                                "file",
                                                "search",
                                                "text"};
            const unsigned count = sizeof words / sizeof words[0];
            while (block.size() < (1 << 20)) {
                for (int w = 0; w < 12; w++) {
                    seed = seed * 1103515245 + 12345;
                    block += words[(seed >> 16) % count];
                    block += ' ';
                }
                block += '\n';
            }
            for (int i = 0; i < 1024 && f; i++) fwrite(block.data(), 1, block.size(), f);
            if (f) fclose(f);
        }
        return utf8_;
    }
};

Westring SyntaxFile(int) {
    return Westring((std::string(YV_SOURCE_DIR) + "/viewer_editor/yvsyntax.ini").c_str());
}
Westring NoSyntaxFile(int) {
    return Westring(L"/nonexistent/yvsyntax.ini");
}

void OpenAndEnd(benchmark::State& state, bool colouring) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = colouring ? SyntaxFile : NoSyntaxFile;
    const std::wstring name = Wide(Files::Get().Sparse());
    bool coloured = false;
    for (auto _ : state) {
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        if (!viewer.Start(name.c_str(), -1)) {
            state.SkipWithError("cannot open the sparse file");
            break;
        }
        viewer.End();
        coloured = viewer.highlighter.enabled;
        if (viewer.Encoding() != TE_CODEPAGE)
            state.SkipWithError("the sparse file is not read as 8-bit text");
        // The last text row holds the Latin-1 line: an empty page would time nothing.
        if (console->CellAt(6, ScreenRows - 2)->character != 0xE9)
            state.SkipWithError("the Latin-1 line is not shown");
        viewer.Finish();
    }
    if (coloured != colouring) state.SkipWithError("colouring is not as asked");
    viewerEditorHooks.syntaxFilePath = nullptr;
}

void BM_ViewerOpenEndSparse2G(benchmark::State& state) {
    OpenAndEnd(state, false);
}
BENCHMARK(BM_ViewerOpenEndSparse2G)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ViewerOpenEndSparse2GColoured(benchmark::State& state) {
    OpenAndEnd(state, true);
}
BENCHMARK(BM_ViewerOpenEndSparse2GColoured)->Unit(benchmark::kMillisecond)->Iterations(10);

// End on the file whose last two lines follow a line of 2 GB (target under 50 ms): only End is timed.
void BM_ViewerEndAfterLongLine2G(benchmark::State& state) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = NoSyntaxFile;
    const std::wstring name = Wide(Files::Get().LongLine());
    const auto row = [&](int y) {
        std::wstring text;
        for (int x = 0; x < 13; x++) text += static_cast<wchar_t>(console->CellAt(x, y)->character);
        return text;
    };
    bool opened = true, eightBit = true, shown = true;
    for (auto _ : state) {
        state.PauseTiming();
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        opened = viewer.Start(name.c_str(), -1);
        state.ResumeTiming();
        if (!opened) break;
        viewer.End();
        state.PauseTiming();
        eightBit = eightBit && viewer.Encoding() == TE_CODEPAGE;
        shown = shown && row(ScreenRows - 2) == L"last line END" && row(ScreenRows - 3) == L"near the END ";
        viewer.Finish();
        state.ResumeTiming();
    }
    if (!opened) state.SkipWithError("cannot open the long-line file");
    if (!eightBit) state.SkipWithError("the file is not read as 8-bit text");
    if (!shown) state.SkipWithError("the last lines are not shown");
    viewerEditorHooks.syntaxFilePath = nullptr;
}
BENCHMARK(BM_ViewerEndAfterLongLine2G)->Unit(benchmark::kMillisecond)->Iterations(5);

// A first line, a run of 128 Mi CR LF pairs (256 MB) and two short lines; only End is timed.
void BM_ViewerEndAfterCrLfRun256M(benchmark::State& state) {
    static const std::string path = [] {
        const std::string made = Files::Get().Directory() + "/crlf-run.txt";
        FILE* f = fopen(made.c_str(), "w");
        std::string run;
        for (int i = 0; i < (1 << 19); i++) run += "\r\n";
        if (f) {
            fputs("first line\n", f);
            for (int i = 0; i < 256; i++) fwrite(run.data(), 1, run.size(), f);
            fputs("near the END\nlast line END\n", f);
            fclose(f);
        }
        return made;
    }();
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = NoSyntaxFile;
    const std::wstring name = Wide(path);
    const auto row = [&](int y) {
        std::wstring text;
        for (int x = 0; x < 13; x++) text += static_cast<wchar_t>(console->CellAt(x, y)->character);
        return text;
    };
    bool opened = true, shown = true;
    for (auto _ : state) {
        state.PauseTiming();
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        opened = viewer.Start(name.c_str(), -1);
        state.ResumeTiming();
        if (!opened) break;
        viewer.End();
        state.PauseTiming();
        shown = shown && row(ScreenRows - 2) == L"last line END";
        viewer.Finish();
        state.ResumeTiming();
    }
    if (!opened) state.SkipWithError("cannot open the file");
    if (!shown) state.SkipWithError("the last line is not shown");
    viewerEditorHooks.syntaxFilePath = nullptr;
}
BENCHMARK(BM_ViewerEndAfterCrLfRun256M)->Unit(benchmark::kMillisecond)->Iterations(3);

double TimeGrepCount(const std::string& word, const std::string& path, const char* option = "-c") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"grep", option, word.c_str(), path.c_str(), nullptr};
    const Clock::time_point start = Clock::now();
    pid_t child;
    int status = 0;
    if (posix_spawnp(&child, "grep", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
        waitpid(child, &status, 0);
    const double seconds = SecondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
}

// The viewer's search for a word the file does not hold, beside grep counting it.
void SearchForMissing(benchmark::State& state, const std::string& path, const std::string& word,
                      const char* grepOption) {
    double ours = 0, peer = 0;
    int64_t answer = 0;
    TimeGrepCount(word, path, grepOption);  // both start from a warm page cache
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        CBlockFile file(Wide(path).c_str());
        answer = SearchText(file, 0, Westring(word.c_str()), false, false, false, 819);
        file.Close();
        const double seconds = SecondsSince(start);
        ours += seconds;
        state.SetIterationTime(seconds);
        peer += TimeGrepCount(word, path, grepOption);
    }
    if (answer != -2) state.SkipWithError("the missing word was found");
    state.SetBytesProcessed(state.iterations() * 100 * (1 << 20));
    state.counters["ratio_vs_grep"] = ours / peer;
    state.counters["grep_ms"] = peer * 1000 / state.iterations();
}

void BM_SearchTextMissingWord100M(benchmark::State& state) {
    SearchForMissing(state, Files::Get().Text100M(), "xylophones", "-c");
}
BENCHMARK(BM_SearchTextMissingWord100M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A ruler of 79 '=' looked for in lines of 78: every start holds the pattern's bytes but one.
void BM_SearchTextMissingRuler100M(benchmark::State& state) {
    SearchForMissing(state, Files::Get().Rulers100M(), std::string(79, '='), "-cF");
}
BENCHMARK(BM_SearchTextMissingRuler100M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindUtf8MissingWord1G(benchmark::State& state) {
    const std::string& path = Files::Get().Utf8Text1G();
    const std::string word = "xylophones";
    double ours = 0, peer = 0;
    int64_t answer = 0;
    int encoding = TE_UNKNOWN;
    TimeGrepCount(word, path, "-ic");  // both start from a warm page cache
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        CTextFile file;
        if (file.Open(Wide(path).c_str(), SF_READ) != 0) {
            state.SkipWithError("cannot open the text");
            break;
        }
        encoding = file.Encoding();
        Westring pattern(word.c_str());
        answer = file.Find(pattern, -1, false, false, false);
        file.Close();
        const double seconds = SecondsSince(start);
        ours += seconds;
        state.SetIterationTime(seconds);
        peer += TimeGrepCount(word, path, "-ic");
    }
    if (encoding != TE_UTF8) state.SkipWithError("the text is not read as UTF-8");
    if (answer != -2) state.SkipWithError("the missing word was found");
    state.SetBytesProcessed(state.iterations() * 1024 * (1 << 20));
    state.counters["ratio_vs_grep"] = ours / peer;
    state.counters["grep_ms"] = peer * 1000 / state.iterations();
}
BENCHMARK(BM_FindUtf8MissingWord1G)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A syntax file of its own: the section header, then the lines the maker gives.
std::string WriteSyntaxFile(const std::string& name, const std::function<void(FILE*)>& lines) {
    const std::string path = Files::Get().Directory() + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return path;
    fputs("[T:*.t]\n", f);
    lines(f);
    fclose(f);
    return path;
}

// rss_growth_mb: how much the resident set grew from before the first load to the loaded
// highlighter (the lines kept of the file included).
void LoadSyntax(benchmark::State& state, const std::string& path, bool fresh) {
    ResetScreenColours();
    const Westring file(Wide(path).c_str());
    int words = 0;
    long tick = 0;
    const double before = ResidentMB();
    double growth = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            struct timespec times[2] = {{1000000000, ++tick}, {1000000000, tick}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
            state.ResumeTiming();
        }
        CSyntaxHighlighter highlighter;
        highlighter.LoadForFile(file, Westring(L"a.t"));
        words = highlighter.definition.wordLists.Count();
        state.PauseTiming();
        growth = std::max(growth, ResidentMB() - before);
        state.ResumeTiming();
    }
    if (words == 0) state.SkipWithError("nothing was loaded");
    state.counters["rss_growth_mb"] = growth;
}

const std::string& ContinuationSyntax() {
    static const std::string path = WriteSyntaxFile("continued.ini", [](FILE* f) {
        fputs("words:cyan: \\\n", f);
        for (int i = 0; i < 20000; i++) fprintf(f, "  a%d \\\n", i);
        fputs("last\n", f);
    });
    return path;
}
const std::string& ManyListsSyntax() {
    static const std::string path = WriteSyntaxFile("lists.ini", [](FILE* f) {
        for (int i = 0; i < 200000; i++) fprintf(f, "words:cyan:w%d\n", i);
    });
    return path;
}

void BM_SyntaxLoad20KContinuations(benchmark::State& state) {
    LoadSyntax(state, ContinuationSyntax(), true);
}
BENCHMARK(BM_SyntaxLoad20KContinuations)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyntaxLoad200KWordLists(benchmark::State& state) {
    LoadSyntax(state, ManyListsSyntax(), true);
}
BENCHMARK(BM_SyntaxLoad200KWordLists)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyntaxLoad200KWordListsUnchanged(benchmark::State& state) {
    LoadSyntax(state, ManyListsSyntax(), false);
}
BENCHMARK(BM_SyntaxLoad200KWordListsUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

// One rule whose state list of N names runs over continuation lines.
void BM_SyntaxStateList(benchmark::State& state) {
    const int names = static_cast<int>(state.range(0));
    const std::string path = WriteSyntaxFile("states" + std::to_string(names) + ".ini", [names](FILE* f) {
        fputs("words(", f);
        for (int i = 0; i < names; i++) fprintf(f, "s%d%s \\\n", i, i + 1 < names ? "," : "");
        fputs("):cyan:foo\n", f);
    });
    LoadSyntax(state, path, true);
}
BENCHMARK(BM_SyntaxStateList)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// One word list of 1,000,000 words (8 MB); peak_mb: the resident peak while it loads, over what was
// resident before.
void BM_SyntaxWordList1M(benchmark::State& state) {
    static const std::string path = WriteSyntaxFile("million.ini", [](FILE* f) {
        fputs("words:cyan: \\\n", f);
        for (int i = 0; i < 1000000; i++) fprintf(f, "w%06d \\\n", i);
        fputs("last\n", f);
    });
    const double before = ResidentMB();
    ResetPeak();
    LoadSyntax(state, path, true);
    state.counters["peak_mb"] = PeakResidentMB() - before;
}
BENCHMARK(BM_SyntaxWordList1M)->Unit(benchmark::kMillisecond)->Iterations(2);

// Colouring a line of words against 200,000 word lists.
void BM_ColourLine200KWordLists(benchmark::State& state) {
    ResetScreenColours();
    CSyntaxHighlighter highlighter;
    highlighter.LoadForFile(Westring(Wide(ManyListsSyntax()).c_str()), Westring(L"a.t"));
    CellString cells;
    const wchar_t* line = L"w1 w199999 nothing here w5000 more words to look up w123456";
    for (auto _ : state) highlighter.ColourLine(line, cells);
    if (!highlighter.enabled) state.SkipWithError("nothing was loaded");
}
BENCHMARK(BM_ColourLine200KWordLists)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_ColourLineCFile(benchmark::State& state) {
    ResetScreenColours();
    TabWidth = 8;
    const std::wstring name = Wide(Files::Get().CFile());
    CSyntaxHighlighter highlighter;
    highlighter.LoadForFile(SyntaxFile(0), Westring(L"big.c"));
    if (!highlighter.enabled) state.SkipWithError("no C section in the syntax file");
    CTextFile file;
    file.Open(name.c_str(), SF_READ);
    CellString cells;
    int64_t characters = 0;
    for (auto _ : state) {
        file.SetPosition(0);
        highlighter.stack.Clear();
        int length = 0;
        while (const wchar_t* line = file.ReadLine(length, 0)) {
            highlighter.ColourLine(line, cells);
            characters += length;
        }
    }
    file.Close();
    state.counters["characters_per_second"] =
        benchmark::Counter(double(characters), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColourLineCFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// A file growing under the viewer: a line is appended before each of 200 Down keys, 960 KB into a
// 2 MB C file with the shipped syntax file. "kept" is the viewer as it is (the colour states below
// the old size stay); "forgotten" forgets them at every change, as the viewer did before, so that
// each key colours the file again from its start.
void GrowingFileKeys(benchmark::State& state, bool forget) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = SyntaxFile;
    const std::string path = Files::Get().Directory() + "/growing.c";
    const std::wstring name = Wide(path);
    std::string text;
    while (text.size() < 2000000) text += kCSnippet;
    const std::string line = "    int grown = 0x2A; /* appended */\n";
    bool coloured = true, moved = true;
    for (auto _ : state) {
        state.PauseTiming();
        FILE* f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) perror("growing.c");
        if (f) fclose(f);
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        if (!viewer.Start(name.c_str(), -1)) {
            state.SkipWithError("cannot open the C file");
            break;
        }
        viewer.GotoOffset(960 * 1024);
        // Ctrl-L: the goto's page redrawn by a key, after which (as in the key loop) the viewer
        // takes what a change is compared with.
        viewer.HandleKey(12);
        const int64_t top = viewer.top;
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        state.ResumeTiming();
        for (int i = 0; i < 200; i++) {
            if (write(fd, line.data(), line.size()) != ssize_t(line.size())) perror("append");
            if (forget) viewer.ForgetColourStates();
            viewer.HandleKey(0x10050);
        }
        state.PauseTiming();
        close(fd);
        coloured = coloured && viewer.highlighter.enabled;
        moved = moved && viewer.top > top;
        viewer.Finish();
        state.ResumeTiming();
    }
    if (!coloured) state.SkipWithError("the C file is not coloured");
    if (!moved) state.SkipWithError("Down did not move");
    viewerEditorHooks.syntaxFilePath = nullptr;
}

void BM_ViewerGrowingFileColourStatesKept(benchmark::State& state) {
    GrowingFileKeys(state, false);
}
BENCHMARK(BM_ViewerGrowingFileColourStatesKept)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ViewerGrowingFileColourStatesForgotten(benchmark::State& state) {
    GrowingFileKeys(state, true);
}
BENCHMARK(BM_ViewerGrowingFileColourStatesForgotten)->Unit(benchmark::kMillisecond)->Iterations(3);

// A top 10.5 MB into a line of 20 MiB of printable ASCII, wrapped, while a line is appended before
// each of 200 Down keys: what a change is proved over (the stretch the top's place depends on, over
// 4 MB) is compared once per key taken alone ("one at a time"), and once for keys that act while
// more wait in the queue ("queued").
bool keysQueued = false;
void LongLineGrowingKeys(benchmark::State& state, bool queued) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    const std::string path = Files::Get().Directory() + "/growing_line.txt";
    const std::wstring name = Wide(path);
    std::string text = "head\n";
    for (int i = 0; text.size() < (20u << 20) + 5; i++)
        text += static_cast<char>('!' + (i * 7 + i / 97) % 94);
    text += "\n";
    const bool wrap = ViewerWrap;
    ViewerWrap = true;
    bool (*const saved)() = CFileViewer::keysWaiting;
    CFileViewer::keysWaiting = [] { return keysQueued; };
    double bytesRead = 0;
    bool moved = true;
    for (auto _ : state) {
        state.PauseTiming();
        FILE* f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) perror("growing_line.txt");
        if (f) fclose(f);
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        if (!viewer.Start(name.c_str(), -1)) {
            state.SkipWithError("cannot open the file");
            break;
        }
        viewer.GotoOffset(10500000);
        viewer.HandleKey(12);
        const int64_t top = viewer.top, wrapOffset = viewer.topWrapOffset, read = viewer.placeBytesRead;
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        state.ResumeTiming();
        for (int i = 0; i < 200; i++) {
            const std::string line = "appended " + std::to_string(i) + "\n";
            if (write(fd, line.data(), line.size()) != ssize_t(line.size())) perror("append");
            keysQueued = queued && i + 1 < 200;
            viewer.HandleKey(0x10050);
        }
        state.PauseTiming();
        close(fd);
        bytesRead += static_cast<double>(viewer.placeBytesRead - read);
        moved = moved && (viewer.top > top || viewer.topWrapOffset > wrapOffset);
        viewer.Finish();
        state.ResumeTiming();
    }
    CFileViewer::keysWaiting = saved;
    ViewerWrap = wrap;
    if (!moved) state.SkipWithError("Down did not move");
    state.counters["MB_read_per_key"] = bytesRead / 1e6 / 200 / static_cast<double>(state.iterations());
}

void BM_ViewerLongLineGrowingOneKeyAtATime(benchmark::State& state) {
    LongLineGrowingKeys(state, false);
}
BENCHMARK(BM_ViewerLongLineGrowingOneKeyAtATime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ViewerLongLineGrowingQueued(benchmark::State& state) {
    LongLineGrowingKeys(state, true);
}
BENCHMARK(BM_ViewerLongLineGrowingQueued)->Unit(benchmark::kMillisecond)->Iterations(3);

// One line of 64 MiB ("abcdefghi" over and over), viewed with wrapping off: 10 Right keys, each of
// which redraws the page of 23 rows, every row a piece of the line. As UTF-8, as 8-bit text (one
// Latin-1 byte at its start) and as UTF-16LE (with a byte-order mark).
const std::string& OneLongLine(int kind) {
    static std::string paths[3];
    std::string& path = paths[kind];
    if (path.empty()) {
        static const char* const names[] = {"long-utf8.txt", "long-8bit.txt", "long-utf16.txt"};
        path = Files::Get().Directory() + "/" + names[kind];
        std::string text = kind == 1 ? "caf\xe9 " : "";
        while (text.size() < (64u << 20)) text += "abcdefghi";
        text += "\n";
        if (kind == 2) {
            std::string wide = "\xff\xfe";
            for (const char c : text) wide += std::string{c, '\0'};
            text.swap(wide);
        }
        FILE* f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) perror(path.c_str());
        if (f) fclose(f);
    }
    return path;
}

void BM_ViewerUnwrappedRight10(benchmark::State& state) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = NoSyntaxFile;
    const int kind = static_cast<int>(state.range(0));
    static const int encodings[] = {TE_UTF8, TE_CODEPAGE, TE_UTF16LE};
    static const char* const labels[] = {"UTF-8", "8-bit", "UTF-16LE"};
    state.SetLabel(labels[kind]);
    const std::wstring name = Wide(OneLongLine(kind));
    const bool wrap = ViewerWrap;
    ViewerWrap = false;
    bool opened = true, read = true, shown = true;
    for (auto _ : state) {
        state.PauseTiming();
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        opened = viewer.Start(name.c_str(), -1);
        state.ResumeTiming();
        if (!opened) break;
        for (int i = 0; i < 10; i++) viewer.HandleKey(0x1004D);
        state.PauseTiming();
        read = read && viewer.Encoding() == encodings[kind] && viewer.shift == 40;
        // Shift 40: the top row shows the line from its 41st character on.
        const wchar_t expected = kind == 1 ? L"abcdefghi"[(40 - 5) % 9] : L"abcdefghi"[40 % 9];
        shown = shown && console->CellAt(0, 1)->character == static_cast<uint32_t>(expected) &&
                console->CellAt(0, ScreenRows - 2)->character != ' ';
        viewer.Finish();
        state.ResumeTiming();
    }
    ViewerWrap = wrap;
    if (!opened) state.SkipWithError("cannot open the long line");
    if (!read) state.SkipWithError("not read in the encoding expected, or not shifted");
    if (!shown) state.SkipWithError("the rows do not show the line at the shift");
    viewerEditorHooks.syntaxFilePath = nullptr;
}
BENCHMARK(BM_ViewerUnwrappedRight10)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The viewer's search (the repeat key, no dialog) for a missing word in a sparse file of 2 GB, beside
// `grep -c` on it: the 8-bit file of a hole and a C tail (SearchText), and a UTF-8 file of 64 KB of
// text, a hole and a text tail (CTextFile::Find); forwards from the top and backwards from the end.
const std::string& SparseUtf8() {
    static std::string path;
    if (path.empty()) {
        path = Files::Get().Directory() + "/sparse-utf8.txt";
        std::string head;
        while (head.size() < 65536) head += "caf\xc3\xa9 na\xc3\xafve text of the head\n";
        const std::string tail = "\nthe tail's text, caf\xc3\xa9\nits last line\n";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, head.data(), head.size()) != ssize_t(head.size()) ||
            ftruncate(fd, (int64_t(2) << 30) + int64_t(head.size())) != 0 || lseek(fd, 0, SEEK_END) < 0 ||
            write(fd, tail.data(), tail.size()) != ssize_t(tail.size()))
            perror("sparse utf-8");
        if (fd >= 0) close(fd);
    }
    return path;
}

void IgnoreMessage(const Westring&) {}

void BM_ViewerSearchMissingWordSparse2G(benchmark::State& state) {
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    ScopedHeadlessConsole console(80, 25);
    viewerEditorHooks.syntaxFilePath = NoSyntaxFile;
    const bool utf8 = state.range(0) == 1, reverse = state.range(1) == 1;
    state.SetLabel(std::string(utf8 ? "UTF-8" : "8-bit") +
                   (reverse ? ", backwards from the end" : ", forwards"));
    const std::string& path = utf8 ? SparseUtf8() : Files::Get().Sparse();
    const std::wstring name = Wide(path);
    const std::string word = "xylophones";
    CFileViewer::messageSink = IgnoreMessage;
    const bool wasReverse = SearchReverse;
    double ours = 0, peer = 0;
    bool opened = true, encoded = true, notFound = true;
    TimeGrepCount(word, path);
    for (auto _ : state) {
        FileStatusStore.FreeAll();
        CFileViewer viewer;
        opened = viewer.Start(name.c_str(), -1);
        if (!opened) break;
        encoded = encoded && viewer.Encoding() == (utf8 ? TE_UTF8 : TE_CODEPAGE);
        if (reverse) viewer.End();
        SearchPattern = Westring(word.c_str());
        SearchReverse = reverse;
        viewer.searchMark = -1;
        const Clock::time_point start = Clock::now();
        notFound = !viewer.Search(0) && notFound;
        const double seconds = SecondsSince(start);
        ours += seconds;
        state.SetIterationTime(seconds);
        viewer.Finish();
        peer += TimeGrepCount(word, path);
    }
    SearchReverse = wasReverse;
    CFileViewer::messageSink = nullptr;
    viewerEditorHooks.syntaxFilePath = nullptr;
    if (!opened) state.SkipWithError("cannot open the sparse file");
    if (!encoded) state.SkipWithError("not read in the encoding expected");
    if (!notFound) state.SkipWithError("the missing word was found");
    state.counters["ratio_vs_grep"] = ours / peer;
    state.counters["grep_ms"] = peer * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ViewerSearchMissingWordSparse2G)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
