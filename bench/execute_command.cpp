// `seq 1 300000` run through ExecuteCommand: the shell on a pseudo-terminal, its output through the
// terminal emulator into a headless console with the scroll-back on. Beside it, in the same run, the
// same command through the shell into a pipe to wc -l, and, when an X display and xterm are there,
// the same command shown by xterm.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "foundation/environment.h"
#include "shell/commands/child_process.h"
#include "shell/commands/run_commands.h"

namespace {

const char kCommand[] = "seq 1 300000";

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs argv to its end; false when it could not be run or failed.
bool RunProgram(const char* const* argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double RunOurs() {
    ScopedHeadlessConsole console(80, 25);
    ScrollBackBuffer().Clear();
    const auto start = std::chrono::steady_clock::now();
    const int status = ExecuteCommand(L"seq 1 300000", 0, L"", 8);
    const double seconds = Seconds(start);
    if (status != 0) std::fprintf(stderr, "ExecuteCommand answered %d\n", status);
    return seconds;
}

double RunPipe() {
    const char* const argv[] = {"/bin/sh", "-c", "seq 1 300000 | wc -l > /dev/null", nullptr};
    const auto start = std::chrono::steady_clock::now();
    RunProgram(argv);
    return Seconds(start);
}

double RunXterm() {
    const char* const argv[] = {"xterm", "-geometry", "80x25", "-e", "/bin/sh", "-c", kCommand, nullptr};
    const auto start = std::chrono::steady_clock::now();
    if (!RunProgram(argv)) return 0;
    return Seconds(start);
}

void BM_ExecuteCommandSeq300000(benchmark::State& state) {
    SetDefaultSettings();
    ConfigData.ConsoleScrollback = true;
    CommandEnvironment.Set("SHELL", "/bin/sh");
    Westring xterm;
    const char* display = std::getenv("DISPLAY");
    const bool withXterm = display && *display && FindProgramOnPath(L"xterm", xterm);
    double ours = 0, pipe = 0, terminal = 0;
    for (auto _ : state) {
        const double seconds = RunOurs();
        ours += seconds;
        state.SetIterationTime(seconds);
        pipe += RunPipe();
        if (withXterm) terminal += RunXterm();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours * 1000 / runs;
    state.counters["pipe_ms"] = pipe * 1000 / runs;
    state.counters["ratio_vs_pipe"] = ours / pipe;
    if (terminal > 0) {
        state.counters["xterm_ms"] = terminal * 1000 / runs;
        state.counters["ratio_vs_xterm"] = ours / terminal;
    }
}
BENCHMARK(BM_ExecuteCommandSeq300000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
