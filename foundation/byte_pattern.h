#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// A pattern of bytes looked for in a run of bytes held in memory. Each byte of the run is compared
// through a map of the 256 byte values (a case folding) with the pattern's bytes, which are given
// mapped already; without a map the bytes are compared exactly. The places looked at are found by
// one byte of the pattern, the one least frequent in ordinary text: with memchr where only one byte
// value fits it, sixteen bytes at a time where a few do (its other case); where its places crowd,
// by it and a second byte together. Only there is the whole pattern compared. So a run is passed
// over once, at the speed of memchr for most patterns.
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
        const size_t end = size - n + 1;  // past the last start
        // The key's places one by one while they are sparse; where they crowd (more than one in 256
        // bytes, where leaving the scan for each costs more than looking at two positions), the
        // places where a second byte of the pattern fits too, sixteen at a time.
        size_t seen = 0;
        bool crowded = false;
        for (size_t s = from; s < end; ++s) {
            // A long pattern whose places crowd (a run of one byte in text of shorter runs) would
            // be compared whole at nearly every start: the rest goes by skips.
            if (crowded && n > kSkipFrom) return FindBySkips(data, s, end, take);
            if (crowded) {
                // The next few starts in line, where a call would cost more than they do.
                const size_t near = std::min(end, s + 8);
                while (s < near && !(first_.fits[data[s + key_]] && other_.fits[data[s + second_]])) ++s;
                if (s == near && (s = NextPair(data, s, end)) >= end) return kNone;
            } else if (!first_.fits[data[s + key_]]) {
                const size_t at = NextKey(data, s + key_, end + key_);
                if (at >= end + key_) return kNone;
                s = at - key_;
            }
            if (MatchesAt(data + s) && take(s)) return s;
            crowded = pairs_ && ++seen > 8 && seen * 256 > s - from;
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
        size_t seen = 0;
        for (size_t end = last + key_ + 1; end > key_;) {
            const size_t at = first_.fits[data[end - 1]] ? end - 1 : PreviousKey(data, key_, end);
            if (at == kNone) return kNone;
            if (MatchesAt(data + at - key_) && take(at - key_)) return at - key_;
            end = at;
            if (n > kSkipFrom && ++seen > 8 && seen * 256 > last + key_ + 1 - end)
                return end > key_ ? FindLastBySkips(data, end - key_ - 1, take) : kNone;
        }
        return kNone;
    }
    size_t FindLast(const unsigned char* data, size_t size, size_t last) const {
        return FindLast(data, size, last, [](size_t) { return true; });
    }

private:
    // Patterns longer than this go by skips where the key's places crowd.
    static constexpr size_t kSkipFrom = 16;

    // From start on, in order, each start that can still match: the pattern is compared from its
    // end, and a byte that does not fit moves the start past it, or up to where the pattern's last
    // byte of that value would stand on it (its first, going backwards).
    template <typename Take>
    size_t FindBySkips(const unsigned char* data, size_t start, size_t end, Take take) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern_.data());
        const size_t n = pattern_.size();
        while (start < end) {
            size_t j = n;
            while (j > 0 && map_[data[start + j - 1]] == p[j - 1]) --j;
            if (j == 0) {
                if (take(start)) return start;
                ++start;
                continue;
            }
            const int shift = static_cast<int>(j - 1) - last_[data[start + j - 1]];
            start += shift > 0 ? static_cast<size_t>(shift) : 1;
        }
        return kNone;
    }
    template <typename Take>
    size_t FindLastBySkips(const unsigned char* data, size_t start, Take take) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern_.data());
        const size_t n = pattern_.size();
        for (;;) {
            size_t j = 0;
            while (j < n && map_[data[start + j]] == p[j]) ++j;
            size_t shift = 1;
            if (j == n) {
                if (take(start)) return start;
            } else if (static_cast<size_t>(first_in_[data[start + j]]) > j) {
                shift = static_cast<size_t>(first_in_[data[start + j]]) - j;
            }
            if (start < shift) return kNone;
            start -= shift;
        }
    }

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

    // The starts from `from` on where the bytes at both the key's and the second position fit;
    // end when there is none.
    size_t NextPair(const unsigned char* data, size_t from, size_t end) const;

    static constexpr int kVectorValues = 4;

    // A position of the pattern: the byte values that compare as its byte.
    struct Key {
        bool fits[256] = {};
        unsigned char values[kVectorValues] = {};  // the first four of them
        int count = 0;
        void Take(const unsigned char* map, unsigned char wanted);
    };

    std::string pattern_;
    unsigned char map_[256];
    size_t key_ = 0;     // the position of the least frequent byte in the pattern
    size_t second_ = 0;  // the next least frequent
    Key first_, other_;
    bool pairs_ = false;  // both positions can be looked at sixteen bytes at a time
    // Per byte value: the last (first) position of the pattern its byte compares as; -1 (the
    // pattern's length) where none.
    int last_[256];
    int first_in_[256];
};
