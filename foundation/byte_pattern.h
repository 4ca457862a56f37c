#pragma once

#include <cstddef>
#include <string>

// A pattern of bytes looked for in a run of bytes held in memory. Each byte of the run is compared
// through a map of the 256 byte values (a case folding) with the pattern's bytes, which are given
// mapped already; without a map the bytes are compared exactly. The places looked at are found by
// one byte of the pattern, the one least frequent in ordinary text: with memchr where only one byte
// value fits it, sixteen bytes at a time where a few do (its other case); only there is the whole
// pattern compared. So a run is passed over once, at the speed of memchr for most patterns.
class BytePattern {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // map: null, or 256 entries (the byte each byte value compares as).
    BytePattern(const unsigned char* pattern, size_t length, const unsigned char* map);

    size_t Length() const { return pattern_.size(); }
    // The first start at or after from where the whole pattern lies in the run and matches; kNone.
    size_t Find(const unsigned char* data, size_t size, size_t from) const;
    // The last start at or before last where the whole pattern lies in the run and matches; kNone.
    size_t FindLast(const unsigned char* data, size_t size, size_t last) const;

private:
    bool MatchesAt(const unsigned char* at) const;
    // The first (last) place in [from, end) where a byte that fits the chosen one stands; end
    // (kNone) when there is none.
    size_t NextKey(const unsigned char* data, size_t from, size_t end) const;
    size_t PreviousKey(const unsigned char* data, size_t from, size_t end) const;

    static constexpr int kVectorValues = 4;

    std::string pattern_;
    unsigned char map_[256];
    bool mapped_ = false;
    size_t key_ = 0;       // the position of the chosen byte in the pattern
    bool fits_[256] = {};  // the byte values that fit it
    unsigned char values_[kVectorValues] = {};
    int valueCount_ = 0;  // how many byte values fit it (values_ lists the first four)
};
