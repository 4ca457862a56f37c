#pragma once

#include <atomic>

// The process-wide break request of interruptible jobs (reading a directory or an archive, copying,
// moving, deleting, file find, text search): 0 while no such job runs, 1 while one runs, 2 once the
// Break key was pressed during it. The job sets 1 and back to 0 and stops when it sees 2; the GUI
// thread turns 1 into 2 with a compare-and-set, so a Break is never lost and never sticks when idle.
extern std::atomic<int> BreakFlag;

// While it lives, a command counts as a running job (BreakFlag 1 unless a job already runs), so that
// the Break key takes. At its end the flag is restored, except that a Break which came while an
// enclosing job runs is kept for that job to see; a Break does not outlive the outermost scope.
class BreakFlagScope {
public:
    BreakFlagScope();
    ~BreakFlagScope();
    BreakFlagScope(const BreakFlagScope&) = delete;
    BreakFlagScope& operator=(const BreakFlagScope&) = delete;

private:
    int saved_;
};
