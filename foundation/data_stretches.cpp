/*
 * Asks the kernel through lseek where a file's data and holes lie, so that a scan can pass over
 * the holes. No position is kept between calls: the caller passes in where to look next.
 */
#include "foundation/data_stretches.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

bool NextDataStretch(int fd, int64_t from, int64_t size, int64_t margin, int64_t& start, int64_t& end) {
    from = std::max<int64_t>(from, 0);
    if (from >= size) return false;
    const off_t data = lseek(fd, from, SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) return false;
        start = from;
        end = size;
        return true;
    }
    if (data >= size) return false;
    int64_t stop = lseek(fd, data, SEEK_HOLE);
    if (stop < 0) stop = size;
    // Joins stretches whose widened ranges would touch or overlap: with a margin of 100, a hole of
    // 200 bytes is bridged and one of 201 ends the stretch.
    while (stop < size) {
        const off_t next = lseek(fd, stop, SEEK_DATA);
        if (next < 0 || next - stop > 2 * margin) break;
        const off_t hole = lseek(fd, next, SEEK_HOLE);
        stop = hole < 0 ? size : hole;
    }
    start = std::max(from, std::max<int64_t>(0, data - margin) & ~int64_t{3});
    end = std::min(size, stop + margin);
    return true;
}

bool HasHoles(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<int64_t>(status.st_blocks) * 512 < static_cast<int64_t>(status.st_size);
}
