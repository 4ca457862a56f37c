#pragma once

// Files of the user's own whose names look like the names a write beside makes, or made before:
// every one of them must outlive whatever writes beside them.

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

inline const std::vector<std::string>& LookAlikeNames() {
    static const std::vector<std::string> names = {
        "todo.urgent!!!",
        "photo.2024ab!!!",
        "aged.things!!!",
        "report.backup.yvsave",
        "Makefile.orig12.yvsave",
        "notes.draft1.yv@@@.tmp",
        "backup.2024ab.yvsave",
        "Notes.Urgent!!!",
        "Party.Tonite!!!",
        "Budget.Q3plan.yvsave",
        "report.Draft2.yv@@@.tmp",
        "photo.yv-Summer.tmp",
        ".yv-Holidays.tmp",
        "x.yv-abcdef.yvsave",
        ".yv-abcd1234.tmp",
        "report.backup.tmp",
        // Exactly the current forms, beside the files the tests write.
        "f.yv-Ab12Cd.tmp",
        "one.txt.yv-Ab12Cd.yvsave",
        "yv.ini.yv-Ab12Cd!!!",
        "descript.ion.yv-Ab12Cd.tmp",
        "a.txt.yv-xYz789.yv@@@.tmp",
        "settings.yv-Qwerty.tmp",
        "data.yv-ABCDEF.tmp",
    };
    return names;
}

// Writes each look-alike into the directory (the "aged" ones two years old); answers the paths.
inline std::vector<std::string> WriteLookAlikes(const std::string& directory) {
    std::vector<std::string> paths;
    for (const std::string& name : LookAlikeNames()) {
        const std::string path = directory + "/" + name;
        if (FILE* file = std::fopen(path.c_str(), "w")) {
            std::fputs(("the user's own " + name).c_str(), file);
            std::fclose(file);
        }
        if (name.rfind("aged", 0) == 0 || name.rfind("x.", 0) == 0) {
            const time_t old = std::time(nullptr) - 2 * 365 * 24 * 3600;
            struct utimbuf times = {old, old};
            utime(path.c_str(), &times);
        }
        paths.push_back(path);
    }
    return paths;
}

// The look-alikes that are missing or changed in the directory.
inline std::vector<std::string> LostLookAlikes(const std::string& directory) {
    std::vector<std::string> lost;
    for (const std::string& name : LookAlikeNames()) {
        std::string bytes;
        if (FILE* file = std::fopen((directory + "/" + name).c_str(), "r")) {
            char buffer[256];
            size_t n = std::fread(buffer, 1, sizeof buffer, file);
            bytes.assign(buffer, n);
            std::fclose(file);
        }
        if (bytes != "the user's own " + name) lost.push_back(name);
    }
    return lost;
}
