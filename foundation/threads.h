#pragma once

#include <pthread.h>
#include <time.h>

// Worker threads, event semaphores and recursive mutexes over POSIX threads.
// Time-outs are milliseconds: 0 means do not wait, -1 (any negative value) wait without limit;
// a wait whose time ran out answers 110 (ETIMEDOUT). All deadlines are on the monotonic clock, so
// a change of the wall-clock time neither stretches nor cuts a wait.

// The start request handed to a new thread.
struct TThreadStart {
    void (*function)(void*);
    void* argument;
};

// Holds the id of a started thread; 0 means no thread. It neither joins nor detaches on destruction:
// the owner joins with JoinThread before destroying what the thread uses.
class CThreadHandle {
public:
    CThreadHandle() = default;
    explicit CThreadHandle(pthread_t id) : id_(id) {}

    CThreadHandle& operator=(pthread_t id) {
        id_ = id;
        return *this;
    }
    void Clear() { id_ = 0; }
    bool IsRunning() const { return id_ != 0; }
    pthread_t Id() const { return id_; }

private:
    pthread_t id_ = 0;
};

// Starts function(argument) on a new joinable thread and answers its id, or 0 (an empty handle) when
// the thread could not be created. The new thread starts with SIGCHLD blocked, so that only the
// thread that waits for children ever receives it; the caller's own signal mask is left as it was.
pthread_t StartThread(void (*function)(void*), void* argument);

// The body of every thread that StartThread creates.
void* ThreadTrampoline(void* start);

// Joins the thread of a handle and clears the handle when the join succeeded. An empty handle answers
// 0 at once; otherwise 0 or the error of the join.
int JoinThread(CThreadHandle& handle);

// Sleeps ms milliseconds; interruptions by signals do not shorten the sleep.
void SleepMs(int ms);

// The monotonic clock now plus ms milliseconds.
timespec DeadlineAfterMs(int ms);
// The point in time ms milliseconds after now, the nanoseconds carried into the seconds.
timespec DeadlineAfter(const timespec& now, int ms);

// Where a thread's priority would be raised or brought back to normal; both do nothing.
int RaiseThreadPriorityStub();
int NormalThreadPriorityStub();

// An event that stays posted until it is reset: every Wait answers 0 while it is posted.
// Post wakes every waiter.
class CEventSem {
public:
    CEventSem();
    ~CEventSem();
    CEventSem(const CEventSem&) = delete;
    CEventSem& operator=(const CEventSem&) = delete;

    void Post();
    // 0 when posted (at once or within the time-out), 110 when the time ran out.
    int Wait(int ms);
    void Reset();

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    bool posted_ = false;
};

// A recursive mutex with a millisecond time-out on Lock. The owner and the lock count are kept here
// (under a small internal mutex), so Unlock by a thread that does not hold it is harmless, and the
// timed wait can use the monotonic clock.
class CMutexSem {
public:
    CMutexSem();
    // Releases whatever the destroying thread still holds.
    ~CMutexSem();
    CMutexSem(const CMutexSem&) = delete;
    CMutexSem& operator=(const CMutexSem&) = delete;

    // 0 on success (also again from the owning thread), 16 (EBUSY) when a try (ms 0) finds it taken
    // by another thread, 110 when the time ran out.
    int Lock(int ms);
    // Releases one level when the calling thread owns the mutex; otherwise does nothing.
    void Unlock();

private:
    pthread_mutex_t state_;
    pthread_cond_t released_;
    pthread_t owner_ = 0;
    int count_ = 0;
};
