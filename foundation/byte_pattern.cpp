#include "foundation/byte_pattern.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace {

// How often each byte value turns up in ordinary text and program source, as a weight: the bytes
// in this list from the most frequent on, each taken for about 1.15 times as frequent as the next;
// any other byte (controls, bytes above ASCII) counts as rare. Weights of the byte values that
// compare as one add up. Only a guess for choosing the bytes to look for: a wrong guess costs
// time, never a match.
const uint32_t* Frequencies() {
    static const struct Table {
        uint32_t weight[256];
        Table() {
            static const char kByFrequency[] =
                " etaoinsrhldcumfpgwyb,.\nvk0123456789-_\"()=;/:'\tETAOINSRHLDCUMFPGWYBVK{}[]<>*#+&\rxXjJ?!$%"
                "\\|@qQzZ^`~";
            const size_t count = sizeof kByFrequency - 1;
            for (uint32_t& w : weight) w = 1;
            for (size_t i = 0; i < count; ++i)
                weight[static_cast<unsigned char>(kByFrequency[i])] = 1u << ((count - i) * 20 / count);
        }
    } table;
    return table.weight;
}

}  // namespace

void BytePattern::Key::Take(const unsigned char* map, unsigned char wanted) {
    for (int b = 0; b < 256; ++b) {
        if (map[b] != wanted) continue;
        fits[b] = true;
        if (count < kVectorValues) values[count] = static_cast<unsigned char>(b);
        ++count;
    }
}

BytePattern::BytePattern(const unsigned char* pattern, size_t length, const unsigned char* map)
    : pattern_(reinterpret_cast<const char*>(pattern), length) {
    for (int b = 0; b < 256; ++b) map_[b] = map ? map[b] : static_cast<unsigned char>(b);
    int lastOfValue[256], firstOfValue[256];
    for (int v = 0; v < 256; ++v) {
        lastOfValue[v] = -1;
        firstOfValue[v] = static_cast<int>(length);
    }
    for (size_t i = length; i-- > 0;) firstOfValue[pattern[i]] = static_cast<int>(i);
    for (size_t i = 0; i < length; ++i) lastOfValue[pattern[i]] = static_cast<int>(i);
    for (int b = 0; b < 256; ++b) {
        last_[b] = lastOfValue[map_[b]];
        first_in_[b] = firstOfValue[map_[b]];
    }
    if (length == 0) return;
    // What looking for each pattern byte would cost: how often the byte values that compare as it
    // turn up. The least frequent is the key; the next one checks the key's places where they
    // crowd.
    const uint32_t* frequencies = Frequencies();
    uint64_t cost[256] = {};
    for (int b = 0; b < 256; ++b) cost[map_[b]] += frequencies[b];
    uint64_t best = ~uint64_t{0}, next = ~uint64_t{0};
    for (size_t i = 0; i < length; ++i) {
        const uint64_t c = cost[pattern[i]];
        if (c <= best) {
            if (best != ~uint64_t{0}) {
                next = best;
                second_ = key_;
            }
            best = c;
            key_ = i;
        } else if (c <= next) {
            next = c;
            second_ = i;
        }
    }
    first_.Take(map_, pattern[key_]);
    if (length > 1) other_.Take(map_, pattern[second_]);
    pairs_ = length > 1 && first_.count > 0 && first_.count <= kVectorValues && other_.count > 0 &&
             other_.count <= kVectorValues;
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
    if (first_.count == 0) return end;  // no byte compares as the key: nothing matches
    if (first_.count == 1) {
        const void* hit = std::memchr(data + from, first_.values[0], end - from);
        return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : end;
    }
    size_t i = from;
    if (first_.count <= kVectorValues) {
        const KeyVector keys(first_.values, first_.count);
        for (; i + 16 <= end; i += 16)
            if (const unsigned mask = keys.Mask(data + i))
                return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    for (; i < end; ++i)
        if (first_.fits[data[i]]) return i;
    return end;
}

size_t BytePattern::PreviousKey(const unsigned char* data, size_t from, size_t end) const {
    if (first_.count == 0) return kNone;
    if (first_.count == 1) {
        const void* hit = memrchr(data + from, first_.values[0], end - from);
        return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - data) : kNone;
    }
    size_t i = end;
    if (first_.count <= kVectorValues) {
        const KeyVector keys(first_.values, first_.count);
        for (; i >= from + 16; i -= 16)
            if (const unsigned mask = keys.Mask(data + i - 16))
                return i - 16 + static_cast<size_t>(31 - __builtin_clz(mask));
    }
    while (i > from)
        if (first_.fits[data[--i]]) return i;
    return kNone;
}

size_t BytePattern::NextPair(const unsigned char* data, size_t from, size_t end) const {
    const KeyVector keys(first_.values, first_.count), others(other_.values, other_.count);
    size_t s = from;
    // The bytes of the starts s to s + 15 at both positions lie in the run while s + 16 <= end.
    for (; s + 16 <= end; s += 16)
        if (const unsigned mask = keys.Mask(data + s + key_) & others.Mask(data + s + second_))
            return s + static_cast<size_t>(__builtin_ctz(mask));
    for (; s < end; ++s)
        if (first_.fits[data[s + key_]] && other_.fits[data[s + second_]]) return s;
    return end;
}
