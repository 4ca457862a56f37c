// The editor's clipboard on large texts. Ctrl-A, Ctrl-C of N and 4N short lines (the program's own
// copy: time and the peak resident memory it adds against the text's bytes). Ctrl-V of another
// client's text of N and 4N bytes, xclip owning the CLIPBOARD selection of a real X display, beside
// `xclip -o` reading the same selection in the same run (ratio_vs_xclip), with the peak resident
// memory the paste adds against the bytes received. Without DISPLAY or xclip the paste is skipped.

#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/process_memory.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "viewer_editor/editor.h"

namespace {

// mkstemp creates the file as well as the name, so the name stays taken after the close. Callers
// open it again by path and unlink it when done.
std::string ScratchPath(const char* kind) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "/tmp/yv-bench-%s-XXXXXX", kind);
    const int fd = mkstemp(pattern);
    close(fd);
    return pattern;
}

// Distinct short lines, as a log or a listing: "line 00000012 of the text".
std::string WriteShortLines(long count) {
    // With eight digits each line is 26 bytes, newline included: 500,000 lines make 13,000,000
    // bytes.
    const std::string path = ScratchPath("lines");
    FILE* out = fopen(path.c_str(), "w");
    for (long i = 0; i < count; ++i) fprintf(out, "line %08ld of the text\n", i);
    fclose(out);
    return path;
}

// The stream is opened at its end, so its position is the size.
long FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

// Stands in for the X selection in the copy benchmark. Once WriteSelection has swapped the copied
// text in, own makes ReadSelection answer that the text is the program's, without filling the
// lines.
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

void BM_CopyAllShortLines(benchmark::State& state) {
    ScopedHeadlessConsole console(80, 25);
    SetDefaultSettings();
    SetScreenGeometry(80, 25);
    InstallClipboardHooks(ReadSelection, WriteSelection);
    const std::string path = WriteShortLines(state.range(0));
    const long bytes = FileSize(path);
    double added = 0;
    const char* wrong = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CEditor> editor(new CEditor);
        if (!editor->Open(Westring(path.c_str()).Data())) wrong = "load failed";
        editor->MarkAll();
        // The clipboard is emptied and the file loaded before the baseline is read, so the peak
        // counts what the copy adds and not the editor's text.
        EditorClipboard().FreeAll();
        selection.clear();
        const double before = ResidentMB();
        ResetPeak();
        state.ResumeTiming();
        editor->CopyBlock(false);
        state.PauseTiming();
        added = PeakResidentMB() - before;
        // The copy must match the file in length, its last newline included.
        if (static_cast<long>(selection.size()) != bytes) wrong = "wrong copy";
        editor.reset();
        EditorClipboard().FreeAll();
        state.ResumeTiming();
    }
    if (wrong) state.SkipWithError(wrong);
    state.counters["peak_added_MB"] = added;
    // Megabytes turned back into bytes, over the text's size: 24.8 MB added for 13,000,000 bytes
    // gives about 2, two further copies of the text.
    state.counters["peak_added_vs_text"] = added * 1048576.0 / static_cast<double>(bytes);
    InstallClipboardHooks(nullptr, nullptr);
    selection.clear();
    own = false;
    unlink(path.c_str());
}
BENCHMARK(BM_CopyAllShortLines)->Arg(500000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One toolkit and one console window on DISPLAY, for the whole run.
CConsole* WindowConsole() {
    // Declared before the console, so at exit the console is destroyed while the toolkit still
    // exists.
    static std::unique_ptr<Gtk::Main> kit;
    static std::unique_ptr<CConsole> console;
    if (!console) {
        InstallConsoleLockAsGdkLock();
        // Gtk::Main takes the argument count and vector by reference, so they are static and live
        // as long as it does.
        static int argc = 1;
        static char name[] = "bench_clipboard_large";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        kit.reset(new Gtk::Main(argc, argv));
        console.reset(new CConsole());
        Console = console.get();
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
    }
    return console.get();
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_PasteOtherClientsText(benchmark::State& state) {
    if (!getenv("DISPLAY") || system("command -v xclip >/dev/null 2>&1") != 0) {
        state.SkipWithError("needs DISPLAY and xclip");
        return;
    }
    const long megabytes = state.range(0);
    const std::string clip = ScratchPath("clip");
    // Process substitution needs bash, and system() runs plain sh. head cuts the endless output of
    // yes at the wanted size, 25M being 26,214,400 bytes.
    const std::string command =
        "head -c " + std::to_string(megabytes) +
        "M <(yes 'a line of the text on the selection, long enough to be like a line of "
        "prose') > " +
        clip;
    if (system(("bash -c \"" + command + "\"").c_str()) != 0) {
        state.SkipWithError("no clip file");
        return;
    }
    const std::string text = ScratchPath("text");
    WindowConsole();
    const pid_t owner = fork();
    if (owner == 0) {
        // -quiet keeps xclip in the foreground, so the forked process itself owns the selection
        // and can be ended by its pid.
        execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-i", clip.c_str(),
               static_cast<char*>(nullptr));
        // If exec fails the child leaves at once, without running the exit handlers and
        // destructors it inherited from the parent.
        _exit(127);
    }
    // Owned once xclip -o reads something.
    for (int i = 0;
         i < 200 && system("xclip -selection clipboard -o 2>/dev/null | head -c 1 | grep -q a") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double ours = 0, peer = 0, added = 0;
    const char* wrong = nullptr;
    for (auto _ : state) {
        state.PauseTiming();
        const auto peerStart = std::chrono::steady_clock::now();
        if (system("xclip -selection clipboard -o > /dev/null") != 0) wrong = "xclip -o failed";
        peer += Seconds(std::chrono::steady_clock::now() - peerStart);
        std::unique_ptr<CEditor> editor(new CEditor);
        // Emptied for each round, so the editor starts with no text of its own.
        FILE* empty = fopen(text.c_str(), "w");
        fclose(empty);
        if (!editor->Open(Westring(text.c_str()).Data())) wrong = "open failed";
        const double before = ResidentMB();
        ResetPeak();
        // A clock of its own, because the ratio needs our seconds within the benchmark and not
        // just in the library's report.
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        editor->Paste();
        state.PauseTiming();
        ours += Seconds(std::chrono::steady_clock::now() - start);
        added = PeakResidentMB() - before;
        // A low bar that only shows whether text arrived: 25 MB of these 76-byte lines are about
        // 345,000 lines.
        if (editor->LineCount() < 1000) wrong = "nothing pasted";
        editor.reset();
        state.ResumeTiming();
    }
    if (wrong) state.SkipWithError(wrong);
    state.counters["ratio_vs_xclip"] = peer > 0 ? ours / peer : 0;
    state.counters["xclip_s"] = peer / static_cast<double>(state.iterations());
    state.counters["peak_added_MB"] = added;
    state.counters["peak_added_vs_received"] = added / static_cast<double>(megabytes);
    // The owner is ended and reaped before returning, so the next size starts with its own xclip
    // and its own text.
    kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    unlink(clip.c_str());
    unlink(text.c_str());
}
BENCHMARK(BM_PasteOtherClientsText)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
