#pragma once

// The benchmark process's own memory figures, from /proc/self/status, in MB.
#include <cstdlib>
#include <fstream>
#include <string>

inline double StatusMB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::char_traits<char>::length(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0) return std::strtod(line.c_str() + length, nullptr) / 1024.0;
    return 0;
}
inline double ResidentMB() {
    return StatusMB("VmRSS:");
}
// The peak resident size since the last reset.
inline double PeakResidentMB() {
    return StatusMB("VmHWM:");
}
// Makes the next peak start from what is resident now.
inline void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}
