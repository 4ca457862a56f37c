/*
 * Spreads the indices of a run over the calling thread and waiting helpers, which all draw from
 * one atomic counter until it reaches the count. Run publishes the task and count under the lock
 * and raises the generation, the change that lets a helper leave its wait. It returns only when
 * busy_ is back at zero, so no helper still uses the caller's task or the shared fields when the
 * next run replaces them. Runs of one crew must therefore not overlap.
 */
#include "foundation/work_crew.h"

#include <sched.h>
#include <unistd.h>

#include "foundation/threads.h"

WorkCrew::WorkCrew(int helpers) : helpers_(helpers > 0 ? helpers : 0) {}

WorkCrew::~WorkCrew() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so a helper that has just tested its wait condition cannot fall
        // asleep after missing the change.
        quit_ = true;
    }
    wake_.notify_all();
    for (pthread_t id : threads_) {
        CThreadHandle handle(id);
        JoinThread(handle);
    }
}

void WorkCrew::HelperMain(void* self) {
    WorkCrew& crew = *static_cast<WorkCrew*>(self);
    unsigned long seen = 0;
    std::unique_lock<std::mutex> guard(crew.lock_);
    for (;;) {
        crew.wake_.wait(guard, [&] { return crew.quit_ || crew.generation_ != seen; });
        if (crew.quit_) return;
        seen = crew.generation_;
        guard.unlock();
        crew.TakeTasks();
        guard.lock();
        if (--crew.busy_ == 0) crew.done_.notify_all();
    }
}

void WorkCrew::TakeTasks() {
    for (;;) {
        if (Stopped()) return;
        // Each fetch_add hands out a different index: with count_ 3 the takers get 0, 1 and 2, and
        // whoever draws 3 or more leaves.
        const size_t i = next_.fetch_add(1);
        if (i >= count_) return;
        (*task_)(i);
    }
}

bool WorkCrew::Run(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& goOn) {
    stopped_ = false;
    if (count == 0) return true;
    int helping = 0;
    if (count > 1 && helpers_ > 0) {
        // Held while threads start: a new helper, whose seen is 0, first reads generation_ after
        // the increment below and so joins this run.
        std::lock_guard<std::mutex> guard(lock_);
        // Started at the first run that can use them; one that cannot be started is done without.
        while (static_cast<int>(threads_.size()) < helpers_) {
            const pthread_t id = StartThread(HelperMain, this);
            if (id == 0) break;
            threads_.push_back(id);
        }
        helping = static_cast<int>(threads_.size());
        task_ = &task;
        count_ = count;
        next_ = 0;
        busy_ = helping;
        generation_++;
    } else {
        task_ = &task;
        count_ = count;
        next_ = 0;
    }
    if (helping > 0) wake_.notify_all();
    for (;;) {
        if (!goOn()) {
            stopped_ = true;
            break;
        }
        const size_t i = next_.fetch_add(1);
        if (i >= count) break;
        task(i);
    }
    if (helping > 0) {
        std::unique_lock<std::mutex> guard(lock_);
        done_.wait(guard, [&] { return busy_ == 0; });
        task_ = nullptr;
    }
    return !Stopped();
}

int HelperThreadsFor(int most) {
    // The processors this process may run on (a CPU set or taskset may allow fewer than there are).
    cpu_set_t allowed;
    const long processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                ? CPU_COUNT(&allowed)
                                : sysconf(_SC_NPROCESSORS_ONLN);
    const long helpers = processors > 1 ? processors - 1 : 0;
    return static_cast<int>(helpers < most ? helpers : most);
}
