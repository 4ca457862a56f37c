#include "shell/commands/child_process.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "console/ansi_terminal.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/environment.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"

namespace {

constexpr int kPollWhileRunningMs = 100;
// Once the child has ended, the output already waiting is taken and the run ends at the first poll
// that finds none. A background job that keeps the terminal and keeps writing would otherwise hold
// the run for ever: after the end at most this much is taken, and the Break key ends it at once.
constexpr size_t kDrainMaxBytes = 1024 * 1024;
constexpr int kDrainMaxMs = 1000;
// One pass of reading takes at most this much before the child is asked for again, so that a
// writer faster than the terminal cannot keep the loop from seeing the child's end.
constexpr size_t kReadPerPassBytes = 64 * 1024;
// Output read while the console is busy elsewhere (a paint, a key) is kept and shown at the next
// turn, so that the reading goes on meanwhile: a pseudo-terminal holds only a few milliseconds of a
// fast writer's output. Beyond this much, or held this long, the reading waits for the console.
constexpr size_t kHeldOutputMaxBytes = 256 * 1024;
constexpr int kHeldOutputMaxMs = 50;
// While output is held the terminal is looked at again this soon.
constexpr int kPollWhileHeldMs = 1;
// The loader lists a program's libraries within milliseconds; one that takes longer is stopped,
// so that a name the loader cannot finish with never holds up the command.
constexpr int kLoaderListLimitMs = 2000;

std::mutex detached_lock;
std::vector<pid_t> detached_children;

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::string DefaultSystemPath() {
    char buffer[512];
    const size_t length = confstr(_CS_PATH, buffer, sizeof buffer);
    if (length == 0 || length > sizeof buffer) return "/usr/local/bin:/usr/bin:/bin";
    return buffer;
}

std::vector<std::string> SplitPath(const std::string& list) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Only a regular file is a program: a FIFO or a device with execute bits is not run.
bool IsExecutableFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsRegularPath(const Westring& path) {
    Westring canonical = path;
    struct stat status;
    return CanonicalisePath(canonical, nullptr) == 0 && stat(canonical.ToUtf8().Data(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

// The signal mask a child starts its program with: the parent's, without SIGCHLD, which the
// program blocks in all its threads but which the shell and its children must receive.
sigset_t ChildSignalMask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGCHLD);
    return mask;
}

// In a forked child before execve: the program starts as from a terminal emulator, with every
// signal at its default disposition and none blocked, whatever this process ignores or blocks (a
// SIGPIPE ignored here would reach every pipeline; started in the background, SIGINT and SIGQUIT).
void RestoreDefaultSignals() {
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        sigaction(number, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

void ShowWaitError(int error) {
    wchar_t text[64];
    std::swprintf(text, 64, L"Error %d waiting for child", error);
    ShowMessageBox(Westring(text), L"", 0);
}

void ShowForkError(int error) {
    ShowMessageBox(Westring(L"Error forking child process"), Westring(std::strerror(error)).Data(), 0);
}

int StatusAnswer(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks SIGCHLD in this thread for the lifetime of the object, then puts the mask back.
class SigchldBlock {
public:
    SigchldBlock() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &block, &previous_);
    }
    ~SigchldBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigchldBlock(const SigchldBlock&) = delete;
    SigchldBlock& operator=(const SigchldBlock&) = delete;

private:
    sigset_t previous_;
};

// Opens a pseudo-terminal pair of the given size, both sides closed on exec; false on failure.
bool OpenPseudoTerminal(int rows, int columns, int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return false;
    }
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return false;
    }
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(slave, TIOCSWINSZ, &size);
    // The line discipline must erase on the byte the Backspace key sends (DEL, which is also what
    // TERM's terminfo names, so `stty sane`, `tset` and `reset` keep it), or a plain read at a
    // prompt takes the key as a character; and it must erase a whole UTF-8 character, not its last
    // byte.
    struct termios modes;
    if (tcgetattr(slave, &modes) == 0) {
        modes.c_cc[VERASE] = static_cast<cc_t>(BackspaceKeyByte());
        modes.c_iflag |= IUTF8;
        tcsetattr(slave, TCSANOW, &modes);
    }
    return true;
}

// The bytes still waiting in the terminal's input queue, the unfinished line included: leaving
// canonical mode makes that line readable as it stands after the line editing.
std::string TakeUnreadInput(int slave) {
    std::string unread;
    struct termios modes;
    if (tcgetattr(slave, &modes) != 0) return unread;
    modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &modes) != 0) return unread;
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    while (unread.size() < 64 * 1024) {
        const ssize_t got = read(slave, buffer, sizeof buffer);
        if (got > 0) {
            unread.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    return unread;
}

}  // namespace

std::vector<char*> ChildLaunch::Argv() const {
    return Pointers(arguments);
}

std::vector<char*> ChildLaunch::Envp() const {
    return Pointers(environment);
}

std::vector<Westring> ProgramSearchPath() {
    const char* path = CommandEnvironment.Get("PATH");
    std::string list = path && *path ? path : DefaultSystemPath();
    std::vector<Westring> directories;
    for (const std::string& part : SplitPath(list)) directories.push_back(Westring(part.c_str()));
    for (const std::string& part : SplitPath(PathAppend.ToUtf8().Data()))
        directories.push_back(Westring(part.c_str()));
    return directories;
}

bool FindProgramOnPath(const wchar_t* name, Westring& path) {
    if (!name || !*name) return false;
    const Westring program(name);
    if (program.Find(L'/') >= 0) {
        if (!IsRegularPath(program)) return false;
        path = program;
        return true;
    }
    for (const Westring& directory : ProgramSearchPath()) {
        const Westring candidate = directory.WithTrailingSlash() + program;
        if (IsExecutableFile(candidate.ToUtf8().Data())) {
            path = candidate;
            return true;
        }
    }
    return false;
}

std::string ChildSearchPath(const char* path) {
    // An empty element would search the current directory: only the named directories are kept,
    // and a PATH without any gets the system's default path, as the program's own search does.
    std::string list;
    const auto add = [&list](const std::string& value) {
        for (const std::string& part : SplitPath(value)) {
            if (!list.empty()) list += ':';
            list += part;
        }
    };
    add(path ? path : "");
    if (list.empty()) add(DefaultSystemPath());
    add(PathAppend.ToUtf8().Data());
    return list;
}

ChildLaunch BuildShellLaunch(const Westring& command) {
    Environment flat;
    CommandEnvironment.Flatten(flat);
    flat.Set("PATH", ChildSearchPath(flat.Find("PATH")).c_str());
    flat.Set("TERM", "xterm");

    ChildLaunch launch;
    const char* shell = flat.Find("SHELL");
    std::string program = shell && *shell ? shell : "/bin/sh";
    if (program.find('/') == std::string::npos) {
        Westring found;
        if (FindProgramOnPath(Westring(program.c_str()).Data(), found)) program = found.ToUtf8().Data();
    }
    launch.program = program;
    launch.arguments = {program, "-c", command.ToUtf8().Data()};
    std::vector<std::string> generated;
    for (int i = 0; i < flat.Count(); ++i) {
        const KeyedValue* item = flat.At(i);
        if (item->name.Length() == 0) continue;  // a string without '=' cannot be passed on
        const std::string name = item->name.Data();
        launch.environment.push_back(name + "=" + item->value.Data());
        const std::string shellName = ShellVariableName(name);
        if (shellName != name) generated.push_back(shellName + "=" + item->value.Data());
    }
    for (std::string& variable : generated) {
        // A variable of the user's that happens to bear a generated name gives way to it.
        const std::string prefix = variable.substr(0, variable.find('=') + 1);
        for (size_t i = 0; i < launch.environment.size(); ++i)
            if (launch.environment[i].compare(0, prefix.size(), prefix) == 0) {
                launch.environment.erase(launch.environment.begin() + static_cast<long>(i));
                break;
            }
        launch.environment.push_back(std::move(variable));
    }
    return launch;
}

namespace {
constexpr char kGeneratedPrefix[] = "YV_VAR_";
constexpr size_t kGeneratedPrefixLength = sizeof kGeneratedPrefix - 1;

bool IsShellNameText(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string ShellVariableName(const std::string& spelling) {
    if (IsShellNameText(spelling)) return spelling;
    static const char digits[] = "0123456789ABCDEF";
    std::string name = kGeneratedPrefix;
    for (const char c : spelling) {
        const auto byte = static_cast<unsigned char>(c);
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

std::string VariableSpelling(const std::string& shellName) {
    if (shellName.compare(0, kGeneratedPrefixLength, kGeneratedPrefix) != 0) return shellName;
    const size_t length = shellName.size() - kGeneratedPrefixLength;
    if (length == 0 || length % 2 != 0) return shellName;
    std::string spelling;
    for (size_t i = kGeneratedPrefixLength; i < shellName.size(); i += 2) {
        const int high = HexDigit(shellName[i]), low = HexDigit(shellName[i + 1]);
        if (high < 0 || low < 0) return shellName;
        spelling += static_cast<char>(high * 16 + low);
    }
    // Only what ShellVariableName would have made stands for another spelling.
    return ShellVariableName(spelling) == shellName ? spelling : shellName;
}

void ExecChild(const ChildLaunch& launch, char* const* argv, char* const* envp) {
    execve(launch.program.c_str(), argv, envp);
    _exit(errno & 0xFF);
}

int RunInTerminal(const ChildLaunch& launch, CConsole& console) {
    int columns = 80, rows = 25;
    console.GetSize(&columns, &rows);
    console.SetCursorPos(0, rows - 1);
    int master = -1, slave = -1;
    if (!OpenPseudoTerminal(rows, columns, master, slave)) return -1;

    const std::vector<char*> argv = launch.Argv();
    const std::vector<char*> envp = launch.Envp();
    SigchldBlock blocked;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        RestoreDefaultSignals();
        ExecChild(launch, argv.data(), envp.data());
    }
    if (pid < 0) {
        const int error = errno;
        close(slave);
        close(master);
        ShowForkError(error);
        return -1;
    }
    console.StartTerminal(master);
    // The slave side stays open here until the end: what the child never read of the keys typed
    // meanwhile is still in its input queue then, to be given back (a pty loses it on the last close).
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    bool ended = false;
    int answer = -1;
    char buffer[8192];
    std::string held;  // output read, not yet shown
    std::chrono::steady_clock::time_point heldSince;
    // Shows what is held; unless told to wait, only when the console is free at once.
    const auto showHeld = [&](bool wait) {
        if (held.empty()) return;
        if (wait)
            LockConsole();
        else if (!TryLockConsole())
            return;
        console.WriteTTY(held.data(), static_cast<int>(held.size()));
        UnlockConsole();
        held.clear();
    };
    const auto show = [&](const char* data, size_t length) {
        // The usual case is shown straight from the read buffer: a copy through held on every read
        // lengthens the gaps between reads measurably.
        if (held.empty() && TryLockConsole()) {
            console.WriteTTY(data, static_cast<int>(length));
            UnlockConsole();
            return;
        }
        if (held.empty()) heldSince = std::chrono::steady_clock::now();
        held.append(data, length);
        showHeld(held.size() >= kHeldOutputMaxBytes ||
                 std::chrono::steady_clock::now() - heldSince >= std::chrono::milliseconds(kHeldOutputMaxMs));
    };
    // From the child's end: the bounds of the drain, and the Break key taken as its stop.
    std::optional<BreakFlagScope> breakable;
    std::chrono::steady_clock::time_point drainDeadline;
    size_t drained = 0;
    const auto drainOver = [&] {
        return ended && (drained >= kDrainMaxBytes || BreakFlag.load() == 2 ||
                         std::chrono::steady_clock::now() >= drainDeadline);
    };
    for (bool open = true; open;) {
        if (!ended) {
            int status = 0;
            const pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                ended = true;
                answer = StatusAnswer(status);
            } else if (got < 0 && errno != EINTR) {
                // The child cannot be asked for again: say so once and stop waiting for it.
                const int error = errno;
                showHeld(true);
                ShowWaitError(error);
                ended = true;
                answer = -1;
            }
            if (ended) {
                breakable.emplace();
                drainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMaxMs);
            }
        }
        if (drainOver()) break;
        struct pollfd ready = {master, POLLIN, 0};
        const int count = poll(&ready, 1, ended ? 0 : held.empty() ? kPollWhileRunningMs : kPollWhileHeldMs);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 0) {
            if (ended) break;
            showHeld(std::chrono::steady_clock::now() - heldSince >= std::chrono::milliseconds(kHeldOutputMaxMs));
            continue;
        }
        // Take what there is; the end of the slave side shows as EIO, HUP or ERR.
        for (size_t taken = 0; taken < kReadPerPassBytes && !drainOver();) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                show(buffer, static_cast<size_t>(got));
                taken += static_cast<size_t>(got);
                if (ended) drained += static_cast<size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) {
                if (ready.revents & (POLLHUP | POLLERR)) open = false;
                break;
            }
            open = false;  // 0, EIO or another error
            break;
        }
    }
    showHeld(true);
    // Every holder of the terminal has closed it, but the child may still run (it closed its
    // descriptors): wait for it.
    while (!ended) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, 0);
        if (got == pid) {
            answer = StatusAnswer(status);
            break;
        }
        if (got < 0 && errno != EINTR) {
            ShowWaitError(errno);
            break;
        }
    }
    {
        // Held from the terminal's stop until what it never read is settled, so that no key typed
        // meanwhile gets between the two.
        ConsoleLockGuard hold;
        console.StopTerminal();
        console.TerminalRunEnded(TakeUnreadInput(slave));
    }
    close(slave);
    close(master);
    return answer;
}

int RunDetached(const ChildLaunch& launch) {
    ReapChildren();
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::vector<char*> argv = launch.Argv();
    const std::vector<char*> envp = launch.Envp();
    std::lock_guard<std::mutex> hold(detached_lock);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (input >= 0) dup2(input, 0);
        RestoreDefaultSignals();
        ExecChild(launch, argv.data(), envp.data());
    }
    const int error = errno;
    if (input >= 0) close(input);
    if (pid < 0) {
        ShowForkError(error);
        return -1;
    }
    detached_children.push_back(pid);
    return 0;
}

bool DetachedChildrenRunning() {
    std::lock_guard<std::mutex> hold(detached_lock);
    return !detached_children.empty();
}

void ReapChildren() {
    std::lock_guard<std::mutex> hold(detached_lock);
    for (size_t i = 0; i < detached_children.size();) {
        int status = 0;
        const pid_t got = waitpid(detached_children[i], &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        detached_children.erase(detached_children.begin() + static_cast<long>(i));
    }
}

std::string DynamicLoaderPath() {
    static const std::string loader = [] {
        std::string found;
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return found;
        ElfW(Ehdr) header;
        if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phentsize == sizeof(ElfW(Phdr))) {
            for (int i = 0; i < header.e_phnum; ++i) {
                ElfW(Phdr) segment;
                const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
                if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) break;
                if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
                std::string text(segment.p_filesz, '\0');
                if (pread(fd, &text[0], text.size(), static_cast<off_t>(segment.p_offset)) ==
                    static_cast<ssize_t>(text.size()))
                    found = text.c_str();
                break;
            }
        }
        close(fd);
        return found;
    }();
    return loader;
}

std::string LoaderOverride;

bool UsesX11(const Westring& path) {
    static std::mutex cache_lock;
    static std::map<std::string, std::pair<struct timespec, bool>> cache;
    const std::string file = path.ToUtf8().Data();
    struct stat status;
    // The loader would wait on a FIFO for ever, and no device or directory is a program.
    if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        auto it = cache.find(file);
        if (it != cache.end() && it->second.first.tv_sec == status.st_mtim.tv_sec &&
            it->second.first.tv_nsec == status.st_mtim.tv_nsec)
            return it->second.second;
    }
    const std::string loader = LoaderOverride.empty() ? DynamicLoaderPath() : LoaderOverride;
    if (loader.empty()) return false;

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::vector<std::string> arguments = {loader, "--list", file};
    const std::vector<char*> argv = Pointers(arguments);
    const sigset_t childMask = ChildSignalMask();
    SigchldBlock blocked;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        if (quiet >= 0) {
            dup2(quiet, 0);
            dup2(quiet, 2);
        }
        pthread_sigmask(SIG_SETMASK, &childMask, nullptr);
        execve(loader.c_str(), argv.data(), environ);
        _exit(errno & 0xFF);
    }
    close(pipeEnds[1]);
    if (quiet >= 0) close(quiet);
    if (pid < 0) {
        close(pipeEnds[0]);
        return false;
    }
    bool x11 = false;
    bool finished = false;
    std::string output;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoaderListLimitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeEnds[0], POLLIN, 0};
        const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;  // out of time (or poll failed): the loader is stopped below
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        finished = got == 0;
        break;
    }
    close(pipeEnds[0]);
    // A loader that has not closed its output in time is stopped; the answer is then "no X11".
    if (!finished) kill(pid, SIGKILL);
    int childStatus = 0;
    while (waitpid(pid, &childStatus, 0) < 0 && errno == EINTR) {
    }
    if (!finished) return false;  // not remembered: the next try may have the time
    x11 = output.find("libX11") != std::string::npos;
    std::lock_guard<std::mutex> hold(cache_lock);
    cache[file] = {status.st_mtim, x11};
    return x11;
}
