// `seq 1 1000000` typed on the command line of the real yv in its window under the X server in
// DISPLAY, beside the same command in xterm and in a detached tmux session (which draws nowhere) in
// the same run; with YV_OLD naming another build of yv,
// that one runs too, alternately with this one. Each side times the command inside its own shell
// (the writer waits for the terminal to take its output), so start-up is left out of both.
// Without a DISPLAY the benchmark is skipped. The yv measured is YV, else the one built beside this
// benchmark.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_run.h"

namespace {

const char kOutput[] = "seq 1 1000000";
const int kLimitSeconds = 300;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The command that runs the output and writes its duration in nanoseconds to the file.
std::string TimedCommand(const std::string& timeFile) {
    return std::string("s=$(date +%s%N); ") + kOutput + "; e=$(date +%s%N); echo $((e - s)) > " + timeFile;
}

std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Waits for the file to hold a number; the number, or a negative value after the limit.
double WaitForSeconds(const std::string& file, pid_t owner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        long long nanoseconds = -1;
        if (in >> nanoseconds && nanoseconds >= 0) return nanoseconds / 1e9;
        if (owner > 0 && waitpid(owner, nullptr, WNOHANG) == owner) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string BuiltYv() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/')) + "/../shell/yv";
}

// One run of the command in a fresh yv; negative when it failed.
double RunYv(const std::string& program, int round) {
    BenchDirectory scratch;
    const std::string home = scratch.Path() + "/home", files = scratch.Path() + "/files";
    mkdir(home.c_str(), 0700);
    mkdir(files.c_str(), 0700);
    const std::string dump = scratch.Path() + "/screen", timeFile = scratch.Path() + "/time";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("YV_SCREEN_DUMP", dump.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "-l", files.c_str(), "-r", files.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    std::string window;
    struct stat status;
    for (int i = 0; i < 1500; ++i) {
        if (window.empty())
            window = Output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                            " 2>/dev/null | head -1");
        if (!window.empty() && stat(dump.c_str(), &status) == 0 && status.st_size > 0) break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double seconds = -1;
    if (!window.empty()) {
        // The panels have read their directory by now; the command line takes the keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + round % 2));
        if (Run("xdotool windowraise " + window + " windowfocus --sync " + window) &&
            Run("xdotool type --delay 4 " + Quoted(TimedCommand(timeFile))) && Run("xdotool key Return"))
            seconds = WaitForSeconds(timeFile, pid);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return seconds;
}

double RunXterm() {
    BenchDirectory scratch;
    const std::string timeFile = scratch.Path() + "/time";
    const std::string command = "xterm -geometry 80x25 -e /bin/sh -c " + Quoted(TimedCommand(timeFile));
    if (!Run(command)) return -1;
    return WaitForSeconds(timeFile, 0);
}

double RunTmux() {
    BenchDirectory scratch;
    const std::string timeFile = scratch.Path() + "/time";
    const std::string socket = scratch.Path() + "/tmux";
    const std::string command = "tmux -S " + socket + " new-session -d -x 80 -y 25 " +
                                Quoted("/bin/sh -c " + Quoted(TimedCommand(timeFile)));
    if (!Run(command)) return -1;
    const double seconds = WaitForSeconds(timeFile, 0);
    Run("tmux -S " + socket + " kill-server 2>/dev/null");
    return seconds;
}

void BM_TerminalWindowSeq1M(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no DISPLAY: skipped");
        return;
    }
    const char* chosen = std::getenv("YV");
    const std::string ours = chosen && *chosen ? chosen : BuiltYv();
    const char* old = std::getenv("YV_OLD");
    std::vector<double> oursRuns, oldRuns, xtermRuns, tmuxRuns;
    int round = 0;
    for (auto _ : state) {
        const double seconds = RunYv(ours, round);
        if (seconds < 0) {
            state.SkipWithError("yv did not run the command");
            return;
        }
        state.SetIterationTime(seconds);
        oursRuns.push_back(seconds);
        if (old && *old) oldRuns.push_back(RunYv(old, round));
        xtermRuns.push_back(RunXterm());
        tmuxRuns.push_back(RunTmux());
        ++round;
    }
    const double median = Median(oursRuns);
    state.counters["ours_ms"] = median * 1000;
    if (Median(xtermRuns) > 0) {
        state.counters["xterm_ms"] = Median(xtermRuns) * 1000;
        state.counters["ratio_vs_xterm"] = median / Median(xtermRuns);
    }
    if (Median(tmuxRuns) > 0) {
        state.counters["tmux_ms"] = Median(tmuxRuns) * 1000;
        state.counters["ratio_vs_tmux"] = median / Median(tmuxRuns);
    }
    if (!oldRuns.empty() && Median(oldRuns) > 0) {
        state.counters["old_ms"] = Median(oldRuns) * 1000;
        state.counters["ratio_vs_old"] = median / Median(oldRuns);
    }
}
BENCHMARK(BM_TerminalWindowSeq1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
