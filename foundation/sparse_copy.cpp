/*
 * Copies a file region by region at equal offsets in source and destination. Each step looks for
 * data from copy.offset, moves one part and advances the offset, while the loop in
 * CopyFileKeepingHoles repeats steps until one answers 0. SparseCopy carries the progress between
 * steps, together with the choice between copy_file_range and the buffer.
 */
#include "foundation/sparse_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

ssize_t CopySparseStep(int in, int out, SparseCopy& copy, size_t step) {
    if (copy.offset >= copy.size) return 0;
    off_t data = lseek(in, copy.offset, SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)
            data = copy.size;  // nothing but a hole up to the end
        else if (errno == EINVAL || errno == EOPNOTSUPP)
            data = copy.offset;  // a file system that knows no holes: all of it is data
        else
            return -errno;
    }
    if (data >= copy.size) {
        // No data remains, so setting the length alone creates the final hole. With offset 40 and
        // size 100, the step passes 60 bytes.
        if (ftruncate(out, copy.size) != 0) return -errno;
        const ssize_t passed = copy.size - copy.offset;
        copy.offset = copy.size;
        return passed;
    }
    off_t hole = lseek(in, data, SEEK_HOLE);
    // Without an answer the rest counts as data, and a source that has grown is still read only up
    // to copy.size.
    if (hole < 0 || hole > copy.size) hole = copy.size;
    const size_t length = std::min(static_cast<size_t>(hole - data), step);
    ssize_t n = -1;
    if (copy.useRange) {
        off_t from = data, to = data;
        n = copy_file_range(in, &from, out, &to, length, 0);
        if (n < 0) {
            const int error = errno;
            if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && error != EBADF)
                return -error;
            // The choice is kept for later steps; this step continues with the same region through
            // the buffer.
            copy.useRange = false;
        }
    }
    if (!copy.useRange) {
        if (!copy.buffer) return -EINVAL;
        n = pread(in, copy.buffer, std::min(length, copy.bufferSize), data);
        if (n < 0) return -errno;
        for (ssize_t written = 0; written < n;) {
            ssize_t w = pwrite(out, copy.buffer + written, static_cast<size_t>(n - written), data + written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? -errno : -EIO;
            written += w;
        }
    }
    if (n == 0) {  // the source ended early (it shrank): the copy ends where it did
        // The lowered size makes a further call answer 0 as well.
        copy.size = data;
        if (ftruncate(out, data) != 0) return -errno;
        return 0;
    }
    // With offset 0, data at 4096 and 1000 bytes copied, 5096 bytes are passed and the next step
    // starts at 5096.
    const ssize_t passed = (data - copy.offset) + n;
    copy.offset = data + n;
    return passed;
}

int CopyFileKeepingHoles(int in, int out, const std::function<void()>& afterStep) {
    struct stat status;
    if (fstat(in, &status) != 0) return errno;
    constexpr size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    SparseCopy copy;
    copy.size = status.st_size;
    copy.buffer = buffer.get();
    copy.bufferSize = kBuffer;
    for (;;) {
        ssize_t n = CopySparseStep(in, out, copy, 8 << 20);
        if (n == 0) return 0;
        // A failed step leaves the offset where it was, so the repeat writes the same bytes to the
        // same place.
        if (n == -EINTR) continue;
        if (n < 0) return static_cast<int>(-n);
        if (afterStep) afterStep();
    }
}
