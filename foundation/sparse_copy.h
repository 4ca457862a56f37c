#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

// Copying a file's bytes without filling its holes: the data regions of the source (SEEK_DATA,
// SEEK_HOLE) go to the same offsets of the destination, the holes stay holes, on one file system
// or across two, so that a sparse disk image costs the copy what it costs the source.
struct SparseCopy {
    off_t offset = 0;        // where the next step begins, in both files
    off_t size = 0;          // the source's size: the destination ends there
    bool useRange = true;    // copy_file_range until the file systems refuse it
    char* buffer = nullptr;  // for read and write when they do (bufferSize bytes)
    size_t bufferSize = 0;
};

// Moves the next part, at most `step` bytes of data: answers the bytes passed (a hole skipped
// counts), 0 at the end or -errno. The destination is extended to the size over a final hole.
ssize_t CopySparseStep(int in, int out, SparseCopy& copy, size_t step);

// The whole of `in` into the empty `out`, holes kept; afterStep, when given, runs after each part.
// 0 or errno.
int CopyFileKeepingHoles(int in, int out, const std::function<void()>& afterStep = nullptr);
