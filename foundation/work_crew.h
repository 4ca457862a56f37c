#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

// A few helper threads that run the tasks of a run together with the calling thread: many short,
// independent jobs (small files of one directory) share the processors. The helpers start at the
// first run that has more than one task and wait between runs; they end with the crew. Each is
// started by StartThread, so none of them ever takes SIGCHLD.
//
//     WorkCrew crew(HelperThreadsFor(3));
//     crew.Run(items.size(), [&](size_t i) { Work(items[i]); }, [&] { return !EscPressed(); });
class WorkCrew {
public:
    // helpers: threads beside the caller's (0: the caller runs every task itself).
    explicit WorkCrew(int helpers);
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    // Runs task(i) for each i in [0, count), every index once, on the helpers and on the calling
    // thread. The calling thread asks goOn() before each task it takes; once that answers false no
    // task starts any more (Stopped() is then true for those still running). Returns when every
    // task that started has ended; answers false when the run was stopped.
    bool Run(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& goOn);
    // True from the moment goOn answered false until the next run.
    bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
    int Helpers() const { return helpers_; }

private:
    static void HelperMain(void* self);
    void TakeTasks();

    const int helpers_;
    std::vector<pthread_t> threads_;
    std::mutex lock_;
    std::condition_variable wake_, done_;
    unsigned long generation_ = 0;  // counts the runs handed to the helpers
    int busy_ = 0;                  // helpers still in the current run
    bool quit_ = false;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopped_{false};
};

// How many helpers a crew may have here: one fewer than the processors this process may run on
// (the caller's own), at most `most`.
int HelperThreadsFor(int most);
