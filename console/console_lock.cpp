#include "console/console_lock.h"

#include <gdk/gdk.h>

#include <mutex>

namespace {

std::recursive_mutex& TheLock() {
    static std::recursive_mutex lock;
    return lock;
}

thread_local int depth = 0;

}  // namespace

void LockConsole() {
    TheLock().lock();
    depth++;
}

void UnlockConsole() {
    depth--;
    TheLock().unlock();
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
