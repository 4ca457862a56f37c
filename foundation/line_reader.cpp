#include "foundation/line_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/std_file.h"

namespace {
constexpr int kChunkSize = 64 * 1024;
}

LineReader::LineReader(StdFile& file) : file_(file), chunk_(new char[kChunkSize]) {}

int LineReader::Next(std::string& line, size_t maxLength, bool* overLong) {
    line.clear();
    if (overLong) *overLong = false;
    bool any = false;
    // Bytes past maxLength count against it only when something other than the CRs before the LF
    // is among them: the bound is on the line without its line end.
    bool cut = false;
    for (;;) {
        if (index_ >= fill_) {
            const int result = file_.Read(chunk_.get(), kChunkSize, &fill_);
            index_ = 0;
            if (result > 0) return result;
            if (fill_ <= 0) {
                fill_ = 0;
                if (!any) return -1;
                break;  // the last line may lack its LF
            }
        }
        any = true;
        const char* start = chunk_.get() + index_;
        const char* end = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(fill_ - index_)));
        const size_t length = end ? static_cast<size_t>(end - start) : static_cast<size_t>(fill_ - index_);
        const size_t room = maxLength - std::min(line.size(), maxLength);
        const size_t kept = std::min(length, room);
        for (size_t i = kept; i < length && !cut; ++i)
            if (start[i] != '\r') cut = true;
        line.append(start, kept);
        index_ += static_cast<int>(length) + (end ? 1 : 0);
        if (end) break;
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (cut && overLong) *overLong = true;
    return 0;
}
