/*
 * Checks thread start and join, sleeping, deadlines, and the event and recursive mutex built for
 * use between threads. Most cases put the other side of an exchange on a helper that joins in its
 * destructor, so results written by the thread are read after its scope closes or after an
 * explicit join. Lower time bounds check that a wait lasted long enough, while the generous upper
 * ones only catch hangs. Waits and locks take milliseconds: 0 tries once, -1 has no limit, and the
 * result is 0 or an errno value.
 */
#include "foundation/threads.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/break_flag.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a wait of 149.9 ms counts as 149 and fails a bound of 150.
long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs a std::function on a thread of our own, through StartThread.
class Worker {
public:
    // The body must be stored before the thread starts, since Run may call it before this
    // constructor returns.
    explicit Worker(std::function<void()> body) : body_(std::move(body)) {
        handle_ = StartThread(&Worker::Run, this);
    }
    // Joining here keeps locals captured by reference alive while the thread runs, provided they
    // are declared before the Worker. After an explicit Join the handle is empty and this second
    // join returns 0.
    ~Worker() { Join(); }
    void Join() { EXPECT_EQ(JoinThread(handle_), 0); }
    const CThreadHandle& Handle() const { return handle_; }

private:
    static void Run(void* self) { static_cast<Worker*>(self)->body_(); }
    std::function<void()> body_;
    CThreadHandle handle_;
};

// Polls a condition for up to five seconds.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        SleepMs(1);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

}  // namespace

TEST(Threads, StartRunsTheFunctionAndJoinClearsTheHandle) {
    std::atomic<int> seen{0};
    CThreadHandle handle;
    // A lambda without captures converts to a plain function pointer; its data has to come in
    // through the void pointer.
    handle = StartThread([](void* value) { static_cast<std::atomic<int>*>(value)->store(42); }, &seen);
    ASSERT_TRUE(handle.IsRunning());
    EXPECT_EQ(JoinThread(handle), 0);
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_EQ(seen.load(), 42);
    // A second join of the cleared handle is a no-op.
    EXPECT_EQ(JoinThread(handle), 0);
}

TEST(Threads, JoinOfAnEmptyHandleAnswersZeroAtOnce) {
    CThreadHandle empty;
    EXPECT_FALSE(empty.IsRunning());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JoinThread(empty), 0);
    EXPECT_LT(MsSince(start), 2000);  // no wait: a bound for a hang, not for speed
}

TEST(Threads, JoiningOwnThreadReportsTheError) {
    CThreadHandle self(pthread_self());
    EXPECT_EQ(JoinThread(self), EDEADLK);
    EXPECT_TRUE(self.IsRunning());  // a failed join leaves the handle as it was
}

TEST(Threads, WorkersStartWithChildSignalBlockedAndCallerMaskIsKept) {
    sigset_t before, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    // The check at the end means something only if the caller starts with the signal unblocked. A
    // new thread inherits its creator's mask, so blocking it for the worker could easily leak into
    // the caller.
    ASSERT_FALSE(sigismember(&before, SIGCHLD));

    // A value sigismember does not give for a valid signal, so a body that did not run is noticed.
    int blocked_in_worker = -1;
    {
        Worker worker([&] {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            blocked_in_worker = sigismember(&mask, SIGCHLD);
        });
    }
    EXPECT_EQ(blocked_in_worker, 1);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGCHLD));
}

TEST(Threads, DeadlineCarriesNanosecondsIntoSeconds) {
    // The nanosecond part must stay below one billion, or a timed wait rejects the deadline. For
    // 5.001 s + 999 ms the parts add up to exactly 1000000000, which has to become 6 s and 0. The
    // last case, a whole day, would overflow 32 bits if its milliseconds were turned into
    // nanoseconds as an int.
    struct Case {
        long seconds, nanoseconds;
        int ms;
        long want_seconds, want_nanoseconds;
    } cases[] = {
        {12, 700000000, 1500, 14, 200000000},  // 12.7 s + 1.5 s
        {0, 999999999, 1, 1, 999999},          // carry from the last nanosecond
        {5, 0, 0, 5, 0},
        {5, 0, 999, 5, 999000000},  // just below the carry
        {5, 1000000, 999, 6, 0},    // exactly onto the carry
        {0, 0, 86400000, 86400, 0},
    };
    for (const Case& c : cases) {
        timespec now{c.seconds, c.nanoseconds};
        timespec deadline = DeadlineAfter(now, c.ms);
        EXPECT_EQ(deadline.tv_sec, c.want_seconds) << c.seconds << "." << c.nanoseconds << " + " << c.ms;
        EXPECT_EQ(deadline.tv_nsec, c.want_nanoseconds) << c.seconds << "." << c.nanoseconds << " + " << c.ms;
    }
}

TEST(Threads, DeadlineAfterMsIsOnTheMonotonicClock) {
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    timespec deadline = DeadlineAfterMs(1000);
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    auto ns = [](const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    // The clock is read on both sides of the call, so the deadline must lie between the two
    // readings plus one second, however slowly the test runs.
    EXPECT_GE(ns(deadline), ns(before) + 1000000000LL);
    EXPECT_LE(ns(deadline), ns(after) + 1000000000LL);
}

TEST(Threads, SleepSleepsAtLeastTheTime) {
    Clock::time_point start = Clock::now();
    SleepMs(0);
    SleepMs(-5);
    EXPECT_LT(MsSince(start), 2000);  // no sleep: a bound for a hang, not for speed
    start = Clock::now();
    SleepMs(60);
    EXPECT_GE(MsSince(start), 60);
}

namespace {

// A signal storm at one thread: checks that sleeps and waits are not cut short by EINTR.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) {
        struct sigaction action = {};
        // The handler does nothing but has to exist: the default action of SIGUSR1 ends the
        // process, and an ignored signal would not interrupt a call.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: interrupted calls see EINTR
        sigaction(SIGUSR1, &action, &previous_);
        sender_ = std::make_unique<Worker>([this, target] {
            while (!stop_.load()) {
                pthread_kill(target, SIGUSR1);
                SleepMs(2);
            }
        });
    }
    ~SignalStorm() {
        // The order matters: stop the loop, join the sender, then restore the old action. A signal
        // sent after the restore could meet the default action and end the process.
        stop_.store(true);
        sender_.reset();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    struct sigaction previous_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<Worker> sender_;
};

}  // namespace

TEST(Threads, SignalsDoNotShortenSleepsOrWaits) {
    SignalStorm storm(pthread_self());
    Clock::time_point start = Clock::now();
    SleepMs(150);
    EXPECT_GE(MsSince(start), 150);

    CEventSem event;
    start = Clock::now();
    EXPECT_EQ(event.Wait(150), ETIMEDOUT);
    EXPECT_GE(MsSince(start), 150);

    CMutexSem mutex;
    CEventSem held, release;
    Worker owner([&] {
        mutex.Lock(-1);
        held.Post();
        release.Wait(-1);
        mutex.Unlock();
    });
    // Waits until the owner really holds the mutex; otherwise the timed lock below could succeed
    // at once.
    ASSERT_EQ(held.Wait(5000), 0);
    start = Clock::now();
    EXPECT_EQ(mutex.Lock(150), ETIMEDOUT);
    EXPECT_GE(MsSince(start), 150);
    // Must come before the end of the scope, where the owner is joined: it waits for this post
    // without limit.
    release.Post();
}

TEST(EventSem, StaysPostedUntilReset) {
    CEventSem event;
    Clock::time_point start = Clock::now();
    // 110 is ETIMEDOUT on Linux; with a time of 0 the wait is a mere poll.
    EXPECT_EQ(event.Wait(0), 110);
    EXPECT_LT(MsSince(start), 2000);  // no wait: a bound for a hang, not for speed
    event.Post();
    // A successful wait does not use up the post, so repeated waits of each kind succeed until
    // Reset.
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(event.Wait(0), 0);
    EXPECT_EQ(event.Wait(100), 0);
    EXPECT_EQ(event.Wait(-1), 0);
    event.Reset();
    EXPECT_EQ(event.Wait(0), 110);
}

TEST(EventSem, TimedWaitWithoutPostTimesOut) {
    CEventSem event;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(event.Wait(100), 110);
    long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 20000);
}

TEST(EventSem, PostFromAnotherThreadEndsATimedWait) {
    CEventSem event;
    // The post may come before or after the wait begins; as it stays in force, both orders end in
    // 0.
    Worker poster([&] { event.Post(); });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(event.Wait(10000), 0);
    EXPECT_LT(MsSince(start), 5000);
}

TEST(EventSem, OnePostWakesEveryWaiter) {
    CEventSem event;
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<Worker>> waiters;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        waiters.push_back(std::make_unique<Worker>([&, i] {
            waiting.fetch_add(1);
            // Two without limit, two with a long time-out: both kinds must wake.
            if (event.Wait(i % 2 ? -1 : 20000) == 0) woken.fetch_add(1);
        }));
    }
    // A count of 4 shows that the threads have started, not that they are already blocked. A
    // latecomer still finds the event posted.
    ASSERT_TRUE(WaitFor([&] { return waiting.load() == 4; }));
    event.Post();
    waiters.clear();  // joins
    EXPECT_EQ(woken.load(), 4);
}

// The stop protocol of the worker threads: periodic work on 110, stop on a post.
TEST(EventSem, WorkerLoopStopsWhenPosted) {
    CEventSem stop;
    std::atomic<int> ticks{0};
    Worker worker([&] {
        while (stop.Wait(5) == 110) ticks.fetch_add(1);
    });
    ASSERT_TRUE(WaitFor([&] { return ticks.load() >= 3; }));
    stop.Post();
    worker.Join();
    int after_stop = ticks.load();
    // Four periods of the 5 ms loop: a worker still running would add ticks in this time.
    SleepMs(20);
    EXPECT_EQ(ticks.load(), after_stop);
}

TEST(MutexSem, TryLockFromAnotherThreadWhileHeldAnswers16) {
    CMutexSem mutex;
    ASSERT_EQ(mutex.Lock(-1), 0);
    int try_result = -1, timed_result = -1;
    long timed_ms = 0;
    {
        // The tries need a thread of their own, since the owner's lock would succeed as one more
        // level.
        Worker other([&] {
            try_result = mutex.Lock(0);
            Clock::time_point start = Clock::now();
            timed_result = mutex.Lock(100);
            timed_ms = MsSince(start);
        });
    }
    // 16 is EBUSY on Linux: a try that fails is told apart from a timed lock that ran out, which
    // gives 110.
    EXPECT_EQ(try_result, 16);
    EXPECT_EQ(timed_result, 110);
    EXPECT_GE(timed_ms, 100);
    mutex.Unlock();

    // Once free, the other thread gets it at once with a try.
    int free_result = -1;
    {
        Worker other([&] {
            free_result = mutex.Lock(0);
            mutex.Unlock();
        });
    }
    EXPECT_EQ(free_result, 0);
}

TEST(MutexSem, RecursionNeedsAsManyUnlocks) {
    CMutexSem mutex;
    ASSERT_EQ(mutex.Lock(-1), 0);
    ASSERT_EQ(mutex.Lock(-1), 0);
    ASSERT_EQ(mutex.Lock(0), 0);  // a try by the owner is one more level
    auto try_from_other_thread = [&] {
        int result = -1;
        Worker other([&] {
            result = mutex.Lock(0);
            if (result == 0) mutex.Unlock();
        });
        // The join has to precede the return: the result is copied out before the destructor of
        // the worker would join.
        other.Join();
        return result;
    };
    // Three levels are held, so the first two unlocks leave 2 and then 1, and other threads are
    // still refused; the third frees the mutex.
    mutex.Unlock();
    EXPECT_EQ(try_from_other_thread(), 16);
    mutex.Unlock();
    EXPECT_EQ(try_from_other_thread(), 16);
    mutex.Unlock();
    EXPECT_EQ(try_from_other_thread(), 0);
    mutex.Unlock();  // one too many: harmless
    // The surplus unlock must not upset the level count, or this lock from another thread would
    // fail.
    EXPECT_EQ(try_from_other_thread(), 0);
}

TEST(MutexSem, UnlockByANonOwnerLeavesItLocked) {
    CMutexSem mutex;
    ASSERT_EQ(mutex.Lock(-1), 0);
    int after_foreign_unlock = -1;
    {
        Worker other([&] {
            mutex.Unlock();
            // The same thread tries right after its foreign unlock, so 16 shows that the main
            // thread's hold survived it.
            after_foreign_unlock = mutex.Lock(0);
        });
    }
    EXPECT_EQ(after_foreign_unlock, 16);
    mutex.Unlock();
}

TEST(MutexSem, WaitingLockGetsTheMutexWhenReleased) {
    CMutexSem mutex;
    ASSERT_EQ(mutex.Lock(-1), 0);
    std::atomic<bool> trying{false};
    int timed = -1, unlimited = -1;
    Worker timed_waiter([&] {
        trying.store(true);
        timed = mutex.Lock(20000);
        mutex.Unlock();
    });
    Worker unlimited_waiter([&] {
        unlimited = mutex.Lock(-1);
        mutex.Unlock();
    });
    // The flag is set just before the lock call, so the release may come before or after the
    // waiter blocks; both orders must end in 0. Each waiter unlocks in turn, which lets the other
    // through.
    ASSERT_TRUE(WaitFor([&] { return trying.load(); }));
    mutex.Unlock();
    timed_waiter.Join();
    unlimited_waiter.Join();
    EXPECT_EQ(timed, 0);
    EXPECT_EQ(unlimited, 0);
}

// Counting under the mutex from several threads, with nested locking: the total is exact.
TEST(MutexSem, GuardsSharedDataAcrossThreads) {
    CMutexSem mutex;
    // A plain long on purpose of the check: without exclusion, increments from 4 threads of 2000
    // rounds each could be lost and the total fall short of 8000.
    long counter = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::make_unique<Worker>([&] {
            for (int i = 0; i < 2000; ++i) {
                mutex.Lock(-1);
                // The inner lock is made by the owner, so a try and a timed lock both have to
                // succeed at once, and two unlocks must follow.
                mutex.Lock(i % 3 == 0 ? 0 : 1000);
                ++counter;
                mutex.Unlock();
                mutex.Unlock();
            }
        }));
    }
    workers.clear();
    EXPECT_EQ(counter, 8000);
}

TEST(MutexSem, DestructionByTheOwnerReleasesIt) {
    // The owner destroys the mutex it holds twice over: the destructor gives up the hold at once
    // instead of waiting for a release that can never come. The event outlives a stuck owner.
    auto destroyed = std::make_shared<CEventSem>();
    std::atomic<int> otherTry{-1};
    std::thread owner([destroyed, &otherTry] {
        auto mutex = std::make_unique<CMutexSem>();
        if (mutex->Lock(-1) != 0 || mutex->Lock(-1) != 0) return;
        // The try runs on a third thread and is joined before the mutex goes away, so nobody else
        // uses it during destruction.
        std::thread([&] { otherTry = mutex->Lock(0); }).join();
        mutex.reset();
        destroyed->Post();
    });
    bool done = destroyed->Wait(10000) == 0;
    EXPECT_TRUE(done) << "the owner's destruction of its mutex did not return";
    if (!done) {
        // A std::thread still joinable at its destruction ends the program, and joining a stuck
        // owner would hang the test.
        owner.detach();
        return;
    }
    owner.join();
    EXPECT_EQ(otherTry.load(), 16) << "the mutex was held when it was destroyed";
}

TEST(BreakFlag, StartsIdleAndIsSharedAtomically) {
    EXPECT_EQ(BreakFlag.load(), 0);
    BreakFlag.store(1);
    Worker gui([] {
        int expected = 1;
        // Moves the flag from 1 to 2 only if it is still 1, so a value stored by another thread in
        // the meantime would not be overwritten.
        BreakFlag.compare_exchange_strong(expected, 2);
    });
    gui.Join();
    EXPECT_EQ(BreakFlag.load(), 2);
    // The flag is shared by the whole process; the first check of this test relies on finding 0.
    BreakFlag.store(0);
}
