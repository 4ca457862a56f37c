#pragma once

// Runs a check that might block for ever (an open of a FIFO, a read of a device) in a forked child,
// so that a fault shows as a failed test instead of a hung test run.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>

// What AnswerWithin answers when the check has not answered in time (the child is killed).
constexpr int kNoAnswer = INT_MIN;

// The check's answer, or kNoAnswer when it has not answered within the time (the child is then
// killed and reaped).
inline int AnswerWithin(int milliseconds, const std::function<int()>& check) {
    int ends[2];
    if (pipe(ends) != 0) return kNoAnswer;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        alarm(static_cast<unsigned>(milliseconds / 1000 + 2));  // never outlive the test
        const int answer = check();
        if (write(ends[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) _exit(2);
        _exit(0);
    }
    close(ends[1]);
    int answer = kNoAnswer;
    if (child > 0) {
        pollfd watch{ends[0], POLLIN, 0};
        if (poll(&watch, 1, milliseconds) == 1 && read(ends[0], &answer, sizeof answer) != sizeof answer)
            answer = kNoAnswer;
        kill(child, SIGKILL);
        int status;
        waitpid(child, &status, 0);
    }
    close(ends[0]);
    return answer;
}
