#include "foundation/byte_pattern.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// How often each byte value turns up in ordinary text and program source, as a rank: the bytes in
// this list from the most frequent on; any other byte (controls, bytes above ASCII) counts as rare.
// Only a guess for choosing the byte to look for: a wrong guess costs time, never a match.
const unsigned char* Commonness() {
    static const struct Table {
        unsigned char rank[256] = {};
        Table() {
            static const char kByFrequency[] =
                " etaoinsrhldcumfpgwyb,.\nvk0123456789-_\"()=;/:'\tETAOINSRHLDCUMFPGWYBVK{}[]<>*#+&\rxXjJ?!$%"
                "\\|@qQzZ^`~";
            const size_t count = sizeof kByFrequency - 1;
            for (size_t i = 0; i < count; ++i)
                rank[static_cast<unsigned char>(kByFrequency[i])] = static_cast<unsigned char>(count + 1 - i);
        }
    } table;
    return table.rank;
}

}  // namespace

BytePattern::BytePattern(const unsigned char* pattern, size_t length, const unsigned char* map)
    : pattern_(reinterpret_cast<const char*>(pattern), length) {
    for (int b = 0; b < 256; ++b) map_[b] = map ? map[b] : static_cast<unsigned char>(b);
    if (length == 0) return;
    // What looking for each pattern byte would cost: the commonness of every byte value that
    // compares as it.
    const unsigned char* commonness = Commonness();
    unsigned cost[256] = {};
    for (int b = 0; b < 256; ++b) cost[map_[b]] += commonness[b] + 1u;
    unsigned best = ~0u;
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = cost[pattern[i]];
        if (c <= best) {
            best = c;
            key_ = i;
        }
    }
    const unsigned char wanted = pattern[key_];
    for (int b = 0; b < 256; ++b) {
        if (map_[b] != wanted) continue;
        fits_[b] = true;
        if (valueCount_ < kVectorValues) values_[valueCount_] = static_cast<unsigned char>(b);
        ++valueCount_;
    }
}

namespace {

// Where sixteen bytes hold one of the key's values: a bit per byte. Two values that differ only in
// the bit 0x20 (the two cases of an ASCII letter) are told by one comparison.
struct KeyVector {
    __m128i values[4];
    int count;
    bool caseBit;

    KeyVector(const unsigned char* v, int n) : count(n), caseBit(n == 2 && (v[0] ^ v[1]) == 0x20) {
        for (int i = 0; i < 4; ++i)
            values[i] = _mm_set1_epi8(static_cast<char>(v[i < n ? i : 0] | (caseBit ? 0x20 : 0)));
    }
    unsigned Mask(const unsigned char* at) const {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        if (caseBit)
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), values[0])));
        __m128i hit = _mm_cmpeq_epi8(bytes, values[0]);
        for (int i = 1; i < count; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, values[i]));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }
};

}  // namespace

size_t BytePattern::NextKey(const unsigned char* data, size_t from, size_t end) const {
    if (valueCount_ == 0) return end;  // no byte compares as the key: nothing matches
    if (valueCount_ == 1) {
        const void* hit = std::memchr(data + from, values_[0], end - from);
        return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : end;
    }
    size_t i = from;
    if (valueCount_ <= kVectorValues) {
        const KeyVector keys(values_, valueCount_);
        for (; i + 16 <= end; i += 16)
            if (const unsigned mask = keys.Mask(data + i))
                return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    for (; i < end; ++i)
        if (fits_[data[i]]) return i;
    return end;
}

size_t BytePattern::PreviousKey(const unsigned char* data, size_t from, size_t end) const {
    if (valueCount_ == 0) return kNone;
    if (valueCount_ == 1) {
        const void* hit = memrchr(data + from, values_[0], end - from);
        return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : kNone;
    }
    size_t i = end;
    if (valueCount_ <= kVectorValues) {
        const KeyVector keys(values_, valueCount_);
        for (; i >= from + 16; i -= 16)
            if (const unsigned mask = keys.Mask(data + i - 16))
                return i - 16 + static_cast<size_t>(31 - __builtin_clz(mask));
    }
    while (i > from)
        if (fits_[data[--i]]) return i;
    return kNone;
}
