#pragma once

// For a forked test child that must run out of memory: its address space capped at what it maps
// now plus some room.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// Caps the soft RLIMIT_AS at the pages the process maps now plus room bytes; previous (when given)
// gets the soft limit before. False when the mapping or the limit cannot be read or set.
inline bool CapAddressSpace(rlim_t room, rlim_t* previous = nullptr) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    const bool read = std::fscanf(statm, "%ld", &pages) == 1;
    std::fclose(statm);
    rlimit bound{};
    if (!read || getrlimit(RLIMIT_AS, &bound) != 0) return false;
    if (previous != nullptr) *previous = bound.rlim_cur;
    bound.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    return setrlimit(RLIMIT_AS, &bound) == 0;
}

// Puts the soft limit back (the checks after the work need memory of their own).
inline bool RestoreAddressSpace(rlim_t previous) {
    rlimit bound{};
    if (getrlimit(RLIMIT_AS, &bound) != 0) return false;
    bound.rlim_cur = previous;
    return setrlimit(RLIMIT_AS, &bound) == 0;
}
