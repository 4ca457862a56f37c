#pragma once

#include <cstdint>

// The stretches of a file that hold data, between its holes (SEEK_DATA, SEEK_HOLE), for scans that
// look only where a text can be: a hole reads as NUL bytes.
//
// The next stretch at or after `from` in a file of `size` bytes open on fd, widened by `margin` bytes
// on both sides (at most to `from` and `size`, its start rounded down to a multiple of 4, where a
// character of every encoding begins) and joined with the data that follows within twice the
// margin: [start, end). False when only a hole is left. Where the file system cannot tell holes, the
// whole rest is one stretch. Only the descriptor's offset is moved: readers that use positioned
// reads are not disturbed.
bool NextDataStretch(int fd, int64_t from, int64_t size, int64_t margin, int64_t& start, int64_t& end);

// Whether the file open on fd has holes at all (fewer blocks than its size takes).
bool HasHoles(int fd);
