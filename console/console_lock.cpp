/*
 * Keeps one process-wide recursive mutex together with a per-thread count of its levels and a
 * shared count of blocked threads. LockConsole and TryLockConsole add a level and UnlockConsole
 * drops one, so calls must pair on the same thread.
 */
#include "console/console_lock.h"

#include <gdk/gdk.h>

#include <atomic>
#include <mutex>

namespace {

std::recursive_mutex& TheLock() {
    static std::recursive_mutex lock;
    return lock;
}

thread_local int depth = 0;
// Threads waiting in LockConsole for another's hold to end.
std::atomic<int> waiting{0};

}  // namespace

void LockConsole() {
    if (!TheLock().try_lock()) {
        waiting.fetch_add(1, std::memory_order_relaxed);
        TheLock().lock();
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    depth++;
}

bool TryLockConsole() {
    // A thread that already holds the lock skips this test: refusing it another level would not
    // let a waiter in.
    if (depth == 0 && waiting.load(std::memory_order_relaxed) > 0) return false;
    if (!TheLock().try_lock()) return false;
    depth++;
    return true;
}

void UnlockConsole() {
    depth--;
    TheLock().unlock();
}

int ConsoleLockWaiters() {
    return waiting.load(std::memory_order_relaxed);
}

int ConsoleLockDepth() {
    return depth;
}

void InstallConsoleLockAsGdkLock() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    gdk_threads_set_lock_functions(LockConsole, UnlockConsole);
    gdk_threads_init();
}

ConsoleLockAtDepthOne::ConsoleLockAtDepthOne() : released(0) {
    if (depth == 0) {
        LockConsole();
        released = -1;
        return;
    }
    // At depth 3 this unlocks twice and keeps released at 2, which the destructor locks again.
    while (depth > 1) {
        UnlockConsole();
        released++;
    }
}

ConsoleLockAtDepthOne::~ConsoleLockAtDepthOne() {
    if (released < 0) {
        UnlockConsole();
        return;
    }
    for (int i = 0; i < released; i++) LockConsole();
}
