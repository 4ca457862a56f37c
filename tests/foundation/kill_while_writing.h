#pragma once

// Kills a process in the middle of a write, at random moments, to show what a crash leaves.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A scratch directory on the file system of base (/tmp is the machine's disk, /dev/shm a tmpfs).
class ScratchOn {
public:
    explicit ScratchOn(const char* base) {
        std::string pattern = std::string(base) + "/yv-kill-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~ScratchOn() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0) perror("rm");
        }
    }
    ScratchOn(const ScratchOn&) = delete;
    ScratchOn& operator=(const ScratchOn&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct KillCount {
    int killed = 0;    // runs stopped before the child finished
    int finished = 0;  // runs in which the child finished before the kill
};

// Runs write in a forked child and kills it (SIGKILL) at `runs` random moments within the first part
// of the time one whole write takes (measured first; the time is noisy, so most kills land before
// the end); prepare runs before each run, check after each. setUp, when given, runs in the child
// before the timed write (loading what is to be written).
inline KillCount KillWhileWriting(int runs, const std::function<void()>& prepare,
                                  const std::function<void()>& setUp, const std::function<void()>& write,
                                  const std::function<void(int)>& check) {
    auto start = [&] {
        int ready[2];
        if (pipe(ready) != 0) return pid_t{-1};
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            if (setUp) setUp();
            char go = 1;
            if (::write(ready[1], &go, 1) != 1) _exit(3);
            write();
            _exit(0);
        }
        close(ready[1]);
        char go = 0;
        if (read(ready[0], &go, 1) != 1) perror("read");
        close(ready[0]);
        return child;
    };
    // The quickest of three whole writes: the first one pays for a cold cache.
    pid_t child = -1;
    int status = 0;
    auto whole = std::chrono::steady_clock::duration::max();
    for (int timing = 0; timing < 3; timing++) {
        prepare();
        child = start();
        const auto begun = std::chrono::steady_clock::now();
        waitpid(child, &status, 0);
        whole = std::min(whole, std::chrono::steady_clock::now() - begun);
        check(-1);
    }
    std::mt19937 random(std::random_device{}());
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 6 / 10 + 1;
    KillCount count;
    for (int run = 0; run < runs; run++) {
        prepare();
        child = start();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) {
            count.killed++;
        } else {
            count.finished++;
            span = span * 3 / 4 + 1;  // the writes got quicker: the kills come earlier
        }
        check(run);
    }
    return count;
}
