/*
 * Turns the console's cells into text and writes it to a file. WriteScreenDump gets the whole
 * string from FormatScreenDump before it opens the file, so the lock taken for reading the cells
 * is not kept for the file writes.
 */
#include "console/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "console/colour_runs.h"
#include "console/console_core.h"
#include "console/console_lock.h"
#include "console/utf8_text.h"

std::string FormatScreenDump(const ConsoleCore& console) {
    static const char kHex[] = "0123456789ABCDEF";
    // Held for both parts, so the text and the colours describe the same picture.
    ConsoleLockGuard lock;
    int columns = console.Columns(), rows = console.Rows();
    std::string dump;
    dump.reserve(static_cast<size_t>(columns) * rows * 4 + rows * 2 + 1);
    for (int r = 0; r < rows; r++) {
        // A wide character's second cell adds nothing to the text, as a terminal's own capture.
        const Cell* row = console.CellAt(0, r);
        RowRuns runs = BuildColourRuns(row, columns);
        dump += runs.text;
        dump += '\n';
    }
    dump += '\n';
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            ColourAttr colour = console.CellAt(c, r)->colour;
            dump += kHex[colour >> 4];
            dump += kHex[colour & 15];
        }
        dump += '\n';
    }
    return dump;
}

bool WriteScreenDump(const ConsoleCore& console, const std::string& path) {
    if (path.empty()) return false;
    std::string text = FormatScreenDump(console);
    // The process id keeps two processes from sharing a temporary file.
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take just part of the text, so each turn continues from done.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // A write error can surface at close, so the rename waits for a successful close.
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
