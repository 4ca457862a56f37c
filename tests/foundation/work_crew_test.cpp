#include "foundation/work_crew.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Every index of a run is taken once, by the caller and the helpers, run after run; a crew without
// helpers runs everything on the caller's thread.
TEST(WorkCrew, EveryTaskRunsOnceRunAfterRun) {
    for (int helpers : {0, 1, 3}) {
        SCOPED_TRACE(helpers);
        WorkCrew crew(helpers);
        for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            std::mutex lock;
            std::set<std::thread::id> threads;
            EXPECT_TRUE(crew.Run(
                count,
                [&](size_t i) {
                    runs[i]++;
                    std::lock_guard<std::mutex> guard(lock);
                    threads.insert(std::this_thread::get_id());
                },
                [] { return true; }));
            for (size_t i = 0; i < count; i++) EXPECT_EQ(runs[i].load(), 1) << i;
            if (helpers == 0 || count == 1) {
                EXPECT_TRUE(threads.empty() ||
                            threads == std::set<std::thread::id>{std::this_thread::get_id()});
            }
        }
    }
}

// The helpers work at the same time as the caller: as many tasks as threads, each waiting for all
// the others to have begun, end only when they all run at once.
TEST(WorkCrew, HelpersRunBesideTheCaller) {
    constexpr int kHelpers = 3;
    WorkCrew crew(kHelpers);
    std::atomic<int> begun{0};
    std::atomic<bool> allAtOnce{true};
    crew.Run(
        kHelpers + 1,
        [&](size_t) {
            begun++;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (begun.load() < kHelpers + 1) {
                if (std::chrono::steady_clock::now() > deadline) {
                    allAtOnce = false;
                    return;
                }
                std::this_thread::yield();
            }
        },
        [] { return true; });
    EXPECT_TRUE(allAtOnce.load());
}

// Once goOn answers false no task starts; the run returns only after the tasks under way ended,
// and those see Stopped().
TEST(WorkCrew, AStoppedRunStartsNothingMoreAndWaitsForWhatRuns) {
    WorkCrew crew(3);
    std::atomic<int> started{0}, running{0}, sawStop{0};
    int asked = 0;
    const bool whole = crew.Run(
        10000,
        [&](size_t) {
            started++;
            running++;
            // Slow enough that the caller's third question comes while helpers are at work.
            for (int spin = 0; spin < 20000 && !crew.Stopped(); spin++) std::this_thread::yield();
            if (crew.Stopped()) sawStop++;
            running--;
        },
        [&] { return ++asked < 3; });
    EXPECT_FALSE(whole);
    EXPECT_TRUE(crew.Stopped());
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(started.load(), 10000);
    EXPECT_GE(started.load(), 2);  // the caller's own two
    // The next run starts afresh.
    std::atomic<int> second{0};
    EXPECT_TRUE(crew.Run(
        50, [&](size_t) { second++; }, [] { return true; }));
    EXPECT_FALSE(crew.Stopped());
    EXPECT_EQ(second.load(), 50);
}

// Helpers never take SIGCHLD: it stays for the thread that waits for children.
TEST(WorkCrew, HelpersBlockSigchld) {
    WorkCrew crew(2);
    std::atomic<int> blockedInHelpers{0}, helperTasks{0};
    const std::thread::id caller = std::this_thread::get_id();
    crew.Run(
        200,
        [&](size_t) {
            if (std::this_thread::get_id() == caller) return;
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            helperTasks++;
            if (sigismember(&mask, SIGCHLD)) blockedInHelpers++;
            std::this_thread::yield();
        },
        [] { return true; });
    EXPECT_EQ(blockedInHelpers.load(), helperTasks.load());
}

TEST(WorkCrew, HelperThreadsForStaysWithinTheProcessorsAllowed) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int processors = CPU_COUNT(&allowed);
    EXPECT_EQ(HelperThreadsFor(3), std::min(3, processors - 1));
    EXPECT_EQ(HelperThreadsFor(0), 0);
}

}  // namespace
