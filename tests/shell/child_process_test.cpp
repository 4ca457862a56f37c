#include "shell/commands/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/ansi_terminal.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "foundation/environment.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "tests/foundation/bounded_child.h"
#include "tests/foundation/scratch_dir.h"

namespace {

class TerminalRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultSettings();
        console = std::make_unique<ScopedHeadlessConsole>(80, 25);
        CommandEnvironment.Set("SHELL", "/bin/sh");
    }
    void TearDown() override {
        CommandEnvironment.Set("SHELL", nullptr);
        CommandEnvironment.Set("FOO", nullptr);
        console.reset();
    }
    int Run(const std::string& command) {
        return RunInTerminal(BuildShellLaunch(Westring(command.c_str())), *console->get());
    }
    // Every row of the screen, right-trimmed, joined with '\n'.
    std::string Screen() const {
        std::string text;
        CConsole* c = console->get();
        for (int y = 0; y < c->Rows(); ++y) {
            Westring row;
            for (int x = 0; x < c->Columns(); ++x) row += static_cast<wchar_t>(c->CellAt(x, y)->character);
            text += row.TrimRight().ToUtf8().Data();
            text += '\n';
        }
        return text;
    }
    bool Shows(const std::string& text) const { return Screen().find(text) != std::string::npos; }

    std::unique_ptr<ScopedHeadlessConsole> console;
};

TEST_F(TerminalRunTest, TheChildSeesAnXtermOfTheConsoleSizeAndItsStatusComesBack) {
    EXPECT_EQ(Run("echo \"term=$TERM\"; stty size; exit 3"), 3);
    EXPECT_TRUE(Shows("term=xterm")) << Screen();
    EXPECT_TRUE(Shows("25 80")) << Screen();
    EXPECT_EQ(Run("true"), 0);
    EXPECT_EQ(Run("kill -9 $$"), -1);
    EXPECT_EQ(console->get()->Terminal(), nullptr);  // stopped after the run
}

TEST_F(TerminalRunTest, TypedKeysReachTheChild) {
    // The typist stands for the window's key handler, which reaches the terminal under the console
    // lock that starting and stopping it take.
    std::thread typist([this] {
        for (;;) {
            {
                ConsoleLockGuard lock;
                if (CAnsiTerminal* terminal = console->get()->Terminal()) {
                    for (const char c : std::string("hello")) terminal->SendKey(c);
                    terminal->SendKey(13);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(Run("read x; echo \"got:$x\""), 0);
    typist.join();
    EXPECT_TRUE(Shows("got:hello")) << Screen();
}

// The process id a job wrote to the file, once it is there (0 when it never came).
pid_t JobPid(const std::string& file) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST_F(TerminalRunTest, LateOutputIsDrainedAndTheEndOfTheTerminalEndsTheRun) {
    // What the shell wrote just before its end is still taken from the terminal.
    EXPECT_EQ(Run("head -c 60000 /dev/zero | tr '\\0' x; echo; echo last-line"), 0);
    EXPECT_TRUE(Shows("last-line")) << Screen();

    // Background jobs that keep the terminal (they ignore the hang-up of the shell's end) do not
    // hold the run: each job ends by itself, long after the run should have, and must still be
    // alive when the run has ended. One is silent, one writes now and then, one writes as fast as
    // it can.
    ScratchDir scratch;
    const struct {
        const char* job;
        int signal;
    } jobs[] = {
        {"sleep 60", SIGKILL},
        {"(i=0; while [ $i -lt 1200 ]; do echo tick; sleep 0.05; i=$((i+1)); done)", SIGKILL},
        {"timeout 60 yes", SIGTERM},  // the signal that timeout passes on to yes
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.job);
        const std::string file = scratch / "job.pid";
        unlink(file.c_str());
        EXPECT_EQ(
            Run(std::string("trap '' HUP; ") + job.job + " & echo $! > " + file + "; sleep 0.3; exit 0"), 0);
        const pid_t pid = JobPid(file);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), 0) << "the run waited for the job's end";
        kill(pid, job.signal);
    }
}

TEST_F(TerminalRunTest, OutputReadWhileTheConsoleIsBusyIsShownWholeAndInOrder) {
    // Another thread (the painting side) holds the console most of the time: what is read
    // meanwhile is kept and shown later, every line once, in order.
    ScrollBackBuffer().Clear();
    std::atomic<bool> done{false};
    std::thread painter([&] {
        while (!done) {
            {
                ConsoleLockGuard lock;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int lines = 20000;
    EXPECT_EQ(Run("seq 1 " + std::to_string(lines)), 0);
    done = true;
    painter.join();
    std::vector<std::string> rows;
    const auto text = [](const Cell* cells, int count) {
        Westring row;
        for (int x = 0; x < count; ++x) row += static_cast<wchar_t>(cells[x].character);
        return std::string(row.TrimRight().ToUtf8().Data());
    };
    for (int i = 0; i < ScrollBackBuffer().Count(); ++i)
        rows.push_back(text(ScrollBackBuffer().Row(i).Cells(), ScrollBackBuffer().Row(i).Length()));
    for (int y = 0; y < console->get()->Rows(); ++y)
        rows.push_back(text(console->get()->CellAt(0, y), console->get()->Columns()));
    auto first = std::find(rows.begin(), rows.end(), "1");
    ASSERT_NE(first, rows.end());
    for (int n = 1; n <= lines; ++n, ++first) {
        ASSERT_NE(first, rows.end()) << "the output ends before " << n;
        ASSERT_EQ(*first, std::to_string(n));
    }
    ScrollBackBuffer().Clear();
}

TEST_F(TerminalRunTest, OutputKeepsWhatFollowsANulByte) {
    EXPECT_EQ(Run("printf 'a\\0b\\n'"), 0);
    EXPECT_TRUE(Shows("ab")) << Screen();
}

TEST_F(TerminalRunTest, TheChildInheritsNoDescriptorOfOurs) {
    // What the test process itself inherited open across exec (from whoever started it) is not
    // ours; ls holds the directory it reads in the lowest descriptor left free.
    std::set<std::string> expected = {"0", "1", "2"};
    int lowestFree = -1;
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            expected.insert(std::to_string(fd));
        else if (lowestFree < 0)
            lowestFree = fd;
    }
    expected.insert(std::to_string(lowestFree));
    EXPECT_EQ(Run("ls /proc/self/fd | tr '\\n' ' '; echo END"), 0);
    const std::string screen = Screen();
    const size_t end = screen.find("END");
    ASSERT_NE(end, std::string::npos) << screen;
    std::istringstream words(screen.substr(0, end));
    std::set<std::string> seen;
    for (std::string word; words >> word;) seen.insert(word);
    EXPECT_EQ(seen, expected) << screen;
}

std::atomic<int> stolen{0};
void StealChildren(int) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) ++stolen;
}

TEST_F(TerminalRunTest, AThreadStartedBeforeTheRunDoesNotTakeTheChild) {
    // As at the program's start: SIGCHLD blocked before any thread exists.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction thief = {}, saved = {};
    thief.sa_handler = StealChildren;
    sigaction(SIGCHLD, &thief, &saved);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(Run("sleep 0.1; exit 7"), 7);
    stop = true;
    other.join();
    EXPECT_EQ(stolen, 0);
    sigaction(SIGCHLD, &saved, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST_F(TerminalRunTest, SetChangesTheEnvironmentOfLaterCommands) {
    EXPECT_EQ(ExecuteCommand(L"set FOO=bar", 0, L"", 0), 0);
    EXPECT_EQ(ExecuteCommand(L"echo \"foo=$FOO\"", 0, L"", 8), 0);
    EXPECT_TRUE(Shows("foo=bar")) << Screen();
    EXPECT_EQ(ExecuteCommand(L"set FOO=a=b", 0, L"", 0), 0);
    EXPECT_STREQ(CommandEnvironment.Get("FOO"), "a=b");
    EXPECT_EQ(ExecuteCommand(L"exit 3", 0, L"", 8), 3);
}

TEST_F(TerminalRunTest, HashKeepsACommandInTheTerminalAndOnlyAPlainTrailingAmpersandDetaches) {
    EXPECT_EQ(RunExternalCommand(Westring(L"echo a\\&")), 0);
    EXPECT_TRUE(Shows("a&")) << Screen();
    EXPECT_EQ(RunExternalCommand(Westring(L"#echo hash")), 0);
    EXPECT_TRUE(Shows("hash")) << Screen();
    {
        ConsoleCore::TEvent esc;  // the internal viewer is real now: Esc leaves it
        esc.code = KEYCODE_ESC;
        Console->PushEvent(esc);
    }
    EXPECT_EQ(RunExternalCommand(Westring(L"$VIEW /etc/passwd")), 0);  // the internal viewer

    char pattern[] = "/tmp/yv-detach-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string marker = std::string(pattern) + "/made";
    const std::string command = "touch " + marker + " &";
    EXPECT_EQ(RunExternalCommand(Westring(command.c_str())), 0);
    bool made = false;
    for (int i = 0; i < 200 && !made; ++i) {
        made = access(marker.c_str(), F_OK) == 0;
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(made);
    EXPECT_FALSE(Shows("touch")) << Screen();  // nothing ran in the terminal
    ReapChildren();
    unlink(marker.c_str());
    rmdir(pattern);
}

// A scratch directory of the test, removed with what it holds.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/yv-child-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir() {
        if (!path_.empty() && system(("rm -rf '" + path_ + "'").c_str()) != 0) {
        }
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A variable's value reaches the shell as data: its code never runs, its text comes through whole.
TEST_F(TerminalRunTest, VariableValuesRunNoCode) {
    TempDir dir;
    const std::string canary = dir / "PWNED";
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const std::string value = "$(touch PWNED) `touch PWNED` | x ; y";
    CommandEnvironment.Set("HOSTILE", value.c_str());
    for (const wchar_t* command :
         {L"printf '<%s>' $HOSTILE; echo", L"printf '<%s>\\n' \"$hostile/\"", L"printf '<%s>\\n' '$HOSTILE/'",
          L"set COPY=$HOSTILE", L"echo \"[$COPY/]\""}) {
        Westring line(command);
        ASSERT_EQ(ExpandMacrosInString(line, nullptr, 0, 0), 0);
        EXPECT_EQ(ExecuteCommand(line.Data(), 0, L"", 8), 0) << line.ToUtf8().Data();
        EXPECT_FALSE(Exists(canary)) << line.ToUtf8().Data();
    }
    // Unquoted, the shell splits the value into words, as it does its own variables.
    EXPECT_TRUE(Shows("<$(touch><PWNED)><`touch><PWNED`><|><x><;><y>")) << Screen();
    EXPECT_TRUE(Shows("<" + value + "/>")) << Screen();
    EXPECT_TRUE(Shows("[" + value + "/]")) << Screen();
    CommandEnvironment.Set("COPY", nullptr);
    CommandEnvironment.Set("HOSTILE", nullptr);
    ASSERT_EQ(chdir(saved), 0);
}

// Where the quoting the expansion sees is not the shell's (a comment, a backquoted command, bash's
// $'...'), or the name is none the shell can write, a value is still only data: under dash and bash
// no canary is made, and a value under a name the shell cannot write comes through whole.
TEST_F(TerminalRunTest, VariableValuesRunNoCodeWhereverTheReferenceStands) {
    TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const struct {
        const char* name;
        const char* value;
    } variables[] = {
        {"NL", "x\ntouch PWNED_nl\ny"}, {"A.B", "`touch PWNED_dot`"}, {"BQ2", "x`;touch PWNED_bq2;`y"},
        {"SEMI", ";touch PWNED_semi;"}, {"Q", "'; touch PWNED_q; '"}, {"DQ", "\"; touch PWNED_dq; \""},
    };
    for (const auto& variable : variables) CommandEnvironment.Set(variable.name, variable.value);
    const wchar_t* lines[] = {
        L"echo x # don't $NL",
        L"echo `echo \"$A.B \"`",
        L"echo `echo '$BQ2 '`",
        L"echo `echo $BQ2`",
        L"printf '[%s]' $'\\'' $SEMI ''",
        L"printf '[%s]' $'\\'' \"$Q\" ''",
        L"echo \"$NL\" $Q \"$DQ\" '$DQ'",
        L"echo $(echo \"$A.B\" '$SEMI')",
        L"echo \"`echo '$DQ'`\"",
        L"echo \"$(echo \"$Q\")\"",
        L"printf '<%s>\\n' \"$a.b/\"",
    };
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        if (access(shell, X_OK) != 0) continue;
        CommandEnvironment.Set("SHELL", shell);
        for (const wchar_t* command : lines) {
            Westring line(command);
            ASSERT_EQ(ExpandMacrosInString(line, nullptr, 0, 0), 0);
            ExecuteCommand(line.Data(), 0, L"", 8);
            std::vector<std::string> made;
            if (DIR* directory = opendir(".")) {
                while (const dirent* item = readdir(directory))
                    if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
                        made.push_back(item->d_name);
                closedir(directory);
            }
            EXPECT_TRUE(made.empty()) << shell << ": " << line.ToUtf8().Data() << " made " << made[0];
            for (const std::string& name : made) unlink(name.c_str());
        }
    }
    EXPECT_TRUE(Shows("<`touch PWNED_dot`/>")) << Screen();
    for (const auto& variable : variables) CommandEnvironment.Set(variable.name, nullptr);
    ASSERT_EQ(chdir(saved), 0);
}

// A program named through a variable is found as the shell will find it: an X11 program runs
// detached.
TEST_F(TerminalRunTest, AProgramNamedThroughAVariableIsFoundForTheX11Test) {
    Westring xdotool;
    if (!FindProgramOnPath(L"xdotool", xdotool) || !UsesX11(xdotool)) GTEST_SKIP() << "no X11 program";
    TempDir dir;
    ASSERT_EQ(symlink(xdotool.ToUtf8().Data(), (dir / "xprog").c_str()), 0);
    CommandEnvironment.Set("YVBIN", dir.Path().c_str());
    const std::string out = dir / "out";
    // Detached, the command has no terminal.
    Westring line(
        ("$yvbin/xprog version > " + out + ".part; tty >> " + out + ".part; mv " + out + ".part " + out)
            .c_str());
    ASSERT_EQ(ExpandMacrosInString(line, nullptr, 0, 0), 0);
    EXPECT_EQ(RunExternalCommand(line), 0);
    for (int i = 0; i < 200 && !Exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream file(out);
    std::string text;
    std::getline(file, text, '\0');
    EXPECT_NE(text.find("not a tty"), std::string::npos) << text;
    ReapChildren();
    CommandEnvironment.Set("YVBIN", nullptr);
}

// A program planted in the current directory never runs for a name the shell looks up.
TEST_F(TerminalRunTest, TheCurrentDirectoryIsNeverOnTheChildsPath) {
    TempDir dir;
    const std::string canary = dir / "RAN";
    {
        std::ofstream planted(dir / "ls");
        planted << "#!/bin/sh\ntouch '" << canary << "'\n";
    }
    chmod((dir / "ls").c_str(), 0755);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const wchar_t* append : {L"", L"/usr/bin:/bin", L":/usr/bin::"}) {
        PathAppend = Westring(append);
        CommandEnvironment.Set("PATH", "");
        EXPECT_EQ(Run("ls >/dev/null"), 0);
        CommandEnvironment.Set("PATH", ":/usr/bin:");
        EXPECT_EQ(Run("ls >/dev/null"), 0);
        EXPECT_FALSE(Exists(canary)) << PathAppend.ToUtf8().Data();
    }
    CommandEnvironment.Set("PATH", nullptr);
    PathAppend = Westring();
    ASSERT_EQ(chdir(saved), 0);
}

// Whatever this process ignores or blocks, a command starts with every signal at its default.
TEST_F(TerminalRunTest, CommandsStartWithDefaultSignals) {
    struct sigaction ignore = {}, savedPipe = {}, savedInt = {}, savedQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &savedPipe);
    sigaction(SIGINT, &ignore, &savedInt);
    sigaction(SIGQUIT, &ignore, &savedQuit);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    const std::string report = "awk '/^Sig(Ign|Blk)/ { print $1 $2 }' /proc/self/status";
    EXPECT_EQ(Run(report), 0);
    EXPECT_TRUE(Shows("SigIgn:0000000000000000")) << Screen();
    EXPECT_TRUE(Shows("SigBlk:0000000000000000")) << Screen();
    TempDir dir;
    const std::string out = dir / "detached";
    ASSERT_EQ(RunDetached(BuildShellLaunch(
                  Westring((report + " > " + out + ".part; mv " + out + ".part " + out).c_str()))),
              0);
    std::string text;
    for (int i = 0; i < 200 && !Exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream file(out);
    std::getline(file, text, '\0');
    EXPECT_EQ(text, "SigBlk:0000000000000000\nSigIgn:0000000000000000\n");
    ReapChildren();

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGQUIT, &savedQuit, nullptr);
}

TEST(ChildProcess, TheChildsPathHasNoEmptyElement) {
    SetDefaultSettings();
    const std::string standard = ChildSearchPath(nullptr);
    EXPECT_FALSE(standard.empty());
    const struct {
        const char* path;
        const wchar_t* append;
        std::string expected;
    } cases[] = {
        {nullptr, L"", standard},  {"", L"/usr/bin:/bin", standard + ":/usr/bin:/bin"},
        {"/a::/b:", L"", "/a:/b"}, {":", L"::/c:", standard + ":/c"},
        {"/a", L"", "/a"},
    };
    for (const auto& c : cases) {
        PathAppend = Westring(c.append);
        EXPECT_EQ(ChildSearchPath(c.path), c.expected) << (c.path ? c.path : "(none)");
    }
    PathAppend = Westring();
}

TEST(ChildProcess, ShellAndPathDefaultsAndTheLoaderTest) {
    SetDefaultSettings();
    CommandEnvironment.Set("SHELL", "");
    const ChildLaunch launch = BuildShellLaunch(Westring(L"echo hi"));
    EXPECT_EQ(launch.program, "/bin/sh");
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
    bool term = false;
    for (const std::string& variable : launch.environment) term |= variable == "TERM=xterm";
    EXPECT_TRUE(term);
    CommandEnvironment.Set("SHELL", nullptr);

    CommandEnvironment.Set("PATH", "");
    Westring path;
    EXPECT_TRUE(FindProgramOnPath(L"sh", path));  // an empty PATH searches the system's default path
    for (const Westring& directory : ProgramSearchPath()) EXPECT_STRNE(directory.Data(), L".");
    CommandEnvironment.Set("PATH", nullptr);
    EXPECT_FALSE(FindProgramOnPath(L"no-such-program-here", path));
    EXPECT_TRUE(FindProgramOnPath(L"/bin/sh", path));

    EXPECT_NE(DynamicLoaderPath().find("ld-linux"), std::string::npos) << DynamicLoaderPath();
    EXPECT_FALSE(UsesX11(Westring(L"/bin/ls")));
    Westring xdotool;
    if (FindProgramOnPath(L"xdotool", xdotool)) {
        EXPECT_TRUE(UsesX11(xdotool));
    }
}

// A loader that never ends (as it does on a name swapped for a FIFO) is killed and reaped after its
// time, and the program counts as one without X11.
TEST(ChildProcess, ALoaderThatDoesNotAnswerIsStoppedInTime) {
    ScratchDir scratch;
    const std::string loader = scratch.Write("loader", "#!/bin/sh\nexec sleep 30\n", 0755);
    const std::string program = scratch.Write("program", "#!/bin/sh\n", 0755);
    LoaderOverride = loader;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AnswerWithin(20000,
                           [&] {
                               const bool x11 = UsesX11(Westring(program.c_str()));
                               errno = 0;
                               const bool reaped = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
                               return !x11 && reaped ? 1 : 0;
                           }),
              1);
    // Stopped, not waited for: the loader itself would take 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    LoaderOverride.clear();
}

}  // namespace
