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
    // The first start at or after from where the whole pattern lies in the run and matches, and
    // that take(start) takes; kNone.
    template <typename Take>
    size_t Find(const unsigned char* data, size_t size, size_t from, Take take) const {
        const size_t n = pattern_.size();
        if (n == 0 || size < n || from > size - n) return kNone;
        // The key of a start s stands at s + key_; the last start is size - n.
        const size_t end = size - n + key_ + 1;
        for (size_t at = from + key_; at < end; ++at) {
            if (!fits_[data[at]] && (at = NextKey(data, at, end)) >= end) return kNone;
            if (MatchesAt(data + at - key_) && take(at - key_)) return at - key_;
        }
        return kNone;
    }
    size_t Find(const unsigned char* data, size_t size, size_t from) const {
        return Find(data, size, from, [](size_t) { return true; });
    }
    // The last start at or before last where the whole pattern lies in the run and matches, and
    // that take(start) takes; kNone.
    template <typename Take>
    size_t FindLast(const unsigned char* data, size_t size, size_t last, Take take) const {
        const size_t n = pattern_.size();
        if (n == 0 || size < n) return kNone;
        if (last > size - n) last = size - n;
        for (size_t end = last + key_ + 1; end > key_;) {
            const size_t at = fits_[data[end - 1]] ? end - 1 : PreviousKey(data, key_, end);
            if (at == kNone) return kNone;
            if (MatchesAt(data + at - key_) && take(at - key_)) return at - key_;
            end = at;
        }
        return kNone;
    }
    size_t FindLast(const unsigned char* data, size_t size, size_t last) const {
        return FindLast(data, size, last, [](size_t) { return true; });
    }

private:
    bool MatchesAt(const unsigned char* at) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern_.data());
        for (size_t i = 0, n = pattern_.size(); i < n; ++i)
            if (map_[at[i]] != p[i]) return false;
        return true;
    }
    // The first (last) place in [from, end) where a byte that fits the chosen one stands; end
    // (kNone) when there is none.
    size_t NextKey(const unsigned char* data, size_t from, size_t end) const;
    size_t PreviousKey(const unsigned char* data, size_t from, size_t end) const;

    static constexpr int kVectorValues = 4;

    std::string pattern_;
    unsigned char map_[256];
    size_t key_ = 0;       // the position of the chosen byte in the pattern
    bool fits_[256] = {};  // the byte values that fit it
    unsigned char values_[kVectorValues] = {};
    int valueCount_ = 0;  // how many byte values fit it (values_ lists the first four)
};
