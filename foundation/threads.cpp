/*
 * Starts and joins threads, sleeps, and builds an event and a recursive lock from a mutex and a
 * condition variable each. StartThread hands a heap-allocated request to ThreadTrampoline, which
 * runs it and frees it. Timed waits turn their milliseconds into one absolute deadline, so
 * repeated wake-ups do not lengthen them. Both classes change their state only under their
 * internal mutex and test it again after each wake-up.
 */
#include "foundation/threads.h"

#include <errno.h>
#include <signal.h>

#include <memory>

namespace {

// Asynchronous signals that the program handles on a chosen thread; worker threads never take them.
constexpr int kWorkerBlockedSignals[] = {SIGCHLD};

constexpr long kNanosecondsPerSecond = 1000000000L;

timespec MonotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// A condition variable measures deadlines on the real-time clock by default, which would not match
// the monotonic values from DeadlineAfterMs.
void InitMonotonicCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

}  // namespace

pthread_t StartThread(void (*function)(void*), void* argument) {
    auto start = std::make_unique<TThreadStart>(TThreadStart{function, argument});

    // A new thread inherits the creator's mask: block the signals around the creation only.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int signal_number : kWorkerBlockedSignals) sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    pthread_t id = 0;
    int error = pthread_create(&id, nullptr, ThreadTrampoline, start.get());
    // The mask is restored before the error check, so a failed creation leaves the caller's mask
    // unchanged too.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) return 0;
    // The thread may already have freed the request; release only gives up the pointer and does
    // not touch the object.
    start.release();  // the new thread owns it now
    return id;
}

void* ThreadTrampoline(void* start) {
    std::unique_ptr<TThreadStart> request(static_cast<TThreadStart*>(start));
    request->function(request->argument);
    return nullptr;
}

int JoinThread(CThreadHandle& handle) {
    if (!handle.IsRunning()) return 0;
    int error = pthread_join(handle.Id(), nullptr);
    // Clearing the id keeps a second call from joining the same thread again, which is undefined.
    // After a failed join the handle keeps its id.
    if (error == 0) handle.Clear();
    return error;
}

void SleepMs(int ms) {
    if (ms <= 0) return;
    // An absolute deadline lets an interrupted sleep resume without drifting.
    timespec deadline = DeadlineAfterMs(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

timespec DeadlineAfter(const timespec& now, int ms) {
    timespec deadline;
    deadline.tv_sec = now.tv_sec + ms / 1000;
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second. Example: 10 s 800000000 ns plus 1300
    // ms gives 11 s 1100000000 ns, carried to 12 s 100000000 ns.
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    return deadline;
}

timespec DeadlineAfterMs(int ms) {
    return DeadlineAfter(MonotonicNow(), ms);
}

int RaiseThreadPriorityStub() {
    return 0;
}
int NormalThreadPriorityStub() {
    return 0;
}

CEventSem::CEventSem() {
    pthread_mutex_init(&mutex_, nullptr);
    InitMonotonicCondition(&condition_);
}

CEventSem::~CEventSem() {
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

void CEventSem::Post() {
    pthread_mutex_lock(&mutex_);
    // Setting the flag under the mutex means a waiter cannot test it, miss the broadcast and then
    // go to sleep.
    posted_ = true;
    pthread_cond_broadcast(&condition_);
    pthread_mutex_unlock(&mutex_);
}

int CEventSem::Wait(int ms) {
    pthread_mutex_lock(&mutex_);
    int result = 0;
    if (!posted_) {
        if (ms == 0) {
            result = ETIMEDOUT;
        } else if (ms < 0) {
            while (!posted_) pthread_cond_wait(&condition_, &mutex_);
        } else {
            // Spurious wake-ups and signals only send the loop round again.
            timespec deadline = DeadlineAfterMs(ms);
            while (!posted_) {
                if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) == ETIMEDOUT) {
                    // A Post can arrive just as the time runs out; the flag decides, so such a
                    // wait still answers 0.
                    if (!posted_) result = ETIMEDOUT;
                    break;
                }
            }
        }
    }
    pthread_mutex_unlock(&mutex_);
    return result;
}

void CEventSem::Reset() {
    // Under the mutex: a waiter may be reading the flag at this moment.
    pthread_mutex_lock(&mutex_);
    // A waiter that was woken but has not yet retaken the mutex will find the flag false and go on
    // waiting.
    posted_ = false;
    pthread_mutex_unlock(&mutex_);
}

CMutexSem::CMutexSem() {
    pthread_mutex_init(&state_, nullptr);
    InitMonotonicCondition(&released_);
}

CMutexSem::~CMutexSem() {
    pthread_mutex_lock(&state_);
    // No waiter is woken here: other threads must have stopped using the lock before it is
    // destroyed.
    if (count_ > 0 && pthread_equal(owner_, pthread_self())) count_ = 0;
    pthread_mutex_unlock(&state_);
    pthread_cond_destroy(&released_);
    pthread_mutex_destroy(&state_);
}

int CMutexSem::Lock(int ms) {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&state_);
    int result = 0;
    // owner_ keeps its old value after the last Unlock, so it means something only while count_ is
    // above 0. A free lock or one already owned by the caller skips the waiting.
    if (count_ > 0 && !pthread_equal(owner_, self)) {
        if (ms == 0) {
            result = EBUSY;
        } else if (ms < 0) {
            while (count_ > 0) pthread_cond_wait(&released_, &state_);
        } else {
            timespec deadline = DeadlineAfterMs(ms);
            while (count_ > 0) {
                if (pthread_cond_timedwait(&released_, &state_, &deadline) == ETIMEDOUT) {
                    // If the lock became free at the moment of the time-out, result stays 0 and
                    // the caller takes it below.
                    if (count_ > 0) result = ETIMEDOUT;
                    break;
                }
            }
        }
    }
    if (result == 0) {
        owner_ = self;
        ++count_;
    }
    pthread_mutex_unlock(&state_);
    return result;
}

void CMutexSem::Unlock() {
    pthread_mutex_lock(&state_);
    if (count_ > 0 && pthread_equal(owner_, pthread_self())) {
        // Every waiter re-checks; a timed-out waiter can then never swallow the only wake-up.
        if (--count_ == 0) pthread_cond_broadcast(&released_);
    }
    pthread_mutex_unlock(&state_);
}
