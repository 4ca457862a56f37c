#pragma once

// The console lock: one process-wide recursive lock that guards the cell buffer, the cursor and
// everything drawn from them. Once InstallConsoleLockAsGdkLock has run it is also GDK's global lock,
// so cell writes and painting can never overlap. Lock order: application mutexes first, then this one.
void LockConsole();
void UnlockConsole();

// Takes the lock only when it is free now and no other thread is waiting for it; true when taken
// (UnlockConsole gives it back). A thread that would take the lock over and over (the terminal
// reading a flood of output) uses it, so that a waiting key or paint always comes first.
bool TryLockConsole();

// How many threads wait in LockConsole now.
int ConsoleLockWaiters();

// How often the calling thread holds the lock (0 when it does not).
int ConsoleLockDepth();

// Makes the console lock GDK's thread lock and initialises GDK's thread support. Call once, before the
// toolkit's main object is built.
void InstallConsoleLockAsGdkLock();

class ConsoleLockGuard {
public:
    ConsoleLockGuard() { LockConsole(); }
    ~ConsoleLockGuard() { UnlockConsole(); }
    ConsoleLockGuard(const ConsoleLockGuard&) = delete;
    ConsoleLockGuard& operator=(const ConsoleLockGuard&) = delete;
};

// Releases all but one level of the calling thread's hold for a call that gives up the lock only once
// (the toolkit's nested main loops), and takes the levels back at the end of the scope.
class ConsoleLockAtDepthOne {
public:
    ConsoleLockAtDepthOne();
    ~ConsoleLockAtDepthOne();
    ConsoleLockAtDepthOne(const ConsoleLockAtDepthOne&) = delete;
    ConsoleLockAtDepthOne& operator=(const ConsoleLockAtDepthOne&) = delete;

private:
    int released;
};
