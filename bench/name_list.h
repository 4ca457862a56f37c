/*
 * Joins a stem, up to three random letters, a number, sometimes a suffix, and an extension, all
 * drawn from one generator with a fixed seed, so equal counts give equal lists; duplicates are not
 * filtered out.
 */
#pragma once

#include <string>
#include <vector>

// A repeatable list of file names as UTF-8 bytes: mostly ASCII, some accented, Cyrillic and CJK
// names, a few with bytes that are not UTF-8, lengths from 3 to about 40 characters.
inline std::vector<std::string> MakeNameList(int count) {
    static const char* const stems[] = {"report",
                                        "notes",
                                        "Makefile",
                                        "main",
                                        "IMG_",
                                        "backup",
                                        "readme",
                                        "caf\xC3\xA9",
                                        "\xD0\xB6\xD1\x83\xD0\xBA",
                                        "\xE6\x96\x87\xE4\xBB\xB6",
                                        "data",
                                        "old\xE9",
                                        "Test",
                                        "x",
                                        "archive.tar"};
    static const char* const extensions[] = {".txt",    ".c", ".h",  ".cpp", ".jpg",
                                             ".tar.gz", "",   ".md", ".C",   ".bak"};
    std::vector<std::string> names;
    names.reserve(count);
    unsigned seed = 2024;
    auto next = [&seed](unsigned range) {
        // Unsigned arithmetic wraps at 2^32, and the upper bits are used because the low bits of
        // such a generator repeat quickly. The result is 0 to range - 1: the first draw is 2012,
        // and 2012 % 15 = 2 picks "Makefile".
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int i = 0; i < count; i++) {
        std::string name = stems[next(sizeof stems / sizeof stems[0])];
        // Every draw advances the shared seed, so adding, removing or reordering one changes the
        // names that follow.
        for (unsigned extra = next(4); extra > 0; extra--) name += static_cast<char>('a' + next(26));
        name += std::to_string(next(100000));
        if (next(3) == 0) name += "_final version";
        name += extensions[next(sizeof extensions / sizeof extensions[0])];
        names.push_back(name);
    }
    return names;
}
