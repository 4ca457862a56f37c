#pragma once

// Reads a file line by line, lines of any length: a line ends at LF, and the CRs before the LF are
// dropped. Used for the program's own text files (settings, history), whose lines must never be cut
// into pieces that would then be read as lines of their own.

#include <cstddef>
#include <memory>
#include <string>

class StdFile;

class LineReader {
public:
    explicit LineReader(StdFile& file);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // 0 with the next line's bytes (a NUL byte is kept as it is), -1 at the end of the file, or the
    // errno of a read error. Bytes past maxLength are read past, not kept, and set *overLong; the
    // bound is on the line without its line end (the CRs before the LF count against nothing).
    int Next(std::string& line, size_t maxLength = std::string::npos, bool* overLong = nullptr);

private:
    StdFile& file_;
    std::unique_ptr<char[]> chunk_;
    int fill_ = 0, index_ = 0;
};
