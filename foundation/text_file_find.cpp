// CTextFile::Find: the search of a text in a text file of any encoding.
//
// Every candidate start is tried in file order (reverse order backwards), so a candidate that fails,
// also one rejected as not a whole word, never hides a match that begins inside it. UTF-8 text is
// not decoded character by character: a byte filter over the cached blocks finds the places where
// the first two bytes of a match can stand, and only those are compared, byte by byte while the
// text is ASCII and character by character (decoded and folded) where it is not.

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/text_file.h"
#include "foundation/word_chars.h"

namespace {

// Bytes a character may begin or continue with, as a table and, while they are few, as a list for
// the vector filter.
struct ByteSet {
    static constexpr int kMaxListed = 4;
    bool table[256] = {};
    uint8_t listed[kMaxListed] = {};
    int count = 0;

    void Add(uint8_t b) {
        if (table[b]) return;
        table[b] = true;
        if (count < kMaxListed) listed[count] = b;
        ++count;
    }
    bool Vector() const { return count > 0 && count <= kMaxListed; }
    __m128i Match(__m128i v) const {
        __m128i r = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(listed[0])));
        for (int i = 1; i < count; ++i)
            r = _mm_or_si128(r, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(listed[i]))));
        return r;
    }
};

// The UTF-8 bytes of a character (a kept byte is that byte); 0 when it has none.
int EncodeUtf8(uint32_t c, uint8_t out[4]) {
    if (c >= 0xFFFFFF00u) {
        out[0] = static_cast<uint8_t>(c & 0xFF);
        return 1;
    }
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
    if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | c >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x110000) {
        out[0] = static_cast<uint8_t>(0xF0 | c >> 18);
        out[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 4;
    }
    return 0;
}

// The characters that read as c: c itself, and when case is ignored every character that folds to
// c (c itself only when it folds to itself). Folding changes nothing above U+7FFF, and the table
// (BuildCaseFoldTable's) changes only the lower forms of its pairs: those are all it takes to look
// at, once per search rather than the whole table.
std::vector<uint32_t> CharsMatching(wchar_t c, const CaseFoldTable* fold) {
    std::vector<uint32_t> chars;
    const uint32_t u = static_cast<uint32_t>(c);
    if (!fold) {
        chars.push_back(u);
        return chars;
    }
    if (static_cast<uint32_t>(FoldChar(fold, c)) == u) chars.push_back(u);
    if (u <= 0xFFFF) {
        const auto& lowers = LowersByUpper();
        for (auto it = std::lower_bound(lowers.begin(), lowers.end(),
                                        std::make_pair(static_cast<uint16_t>(u), uint16_t{0}));
             it != lowers.end() && it->first == u; ++it)
            if (it->second != u && fold[it->second] == u) chars.push_back(it->second);
    }
    return chars;
}

struct ByteSets {
    ByteSet first, second;
    bool pair = false;  // the second byte is tested too
};

// Whether the byte after a first-byte candidate at blockStart + i fits the second byte of the
// filter (always, when only the first is tested). A byte past the cached run is read through the
// file, which may move the cached blocks: bytes and available are taken again (bytes null when the
// run cannot be read again).
bool SecondByteFits(CBlockFile& file, const ByteSets& sets, int64_t blockStart, int64_t i, const uint8_t*& bytes,
                    int& available) {
    if (!sets.pair) return true;
    int second;
    if (i + 1 < available) {
        second = bytes[i + 1];
    } else {
        second = file.GetByte(blockStart + i + 1);
        bytes = file.BlockBytesAt(blockStart, available);
        if (!bytes) return false;
    }
    return second >= 0 && sets.second.table[second];
}

// The bytes that can stand first and second in a UTF-8 match of the pattern.
void Utf8Filter(const wchar_t* pattern, int length, const CaseFoldTable* fold, ByteSets& sets) {
    bool singleByteFirst = false;
    for (const uint32_t c : CharsMatching(pattern[0], fold)) {
        uint8_t bytes[4];
        const int n = EncodeUtf8(c, bytes);
        if (n == 0) continue;
        sets.first.Add(bytes[0]);
        if (n > 1)
            sets.second.Add(bytes[1]);
        else
            singleByteFirst = true;
    }
    if (length > 1 && singleByteFirst) {
        for (const uint32_t c : CharsMatching(pattern[1], fold)) {
            uint8_t bytes[4];
            if (EncodeUtf8(c, bytes) > 0) sets.second.Add(bytes[0]);
        }
    }
    // A one-character pattern whose character may be a single byte: whatever follows it.
    sets.pair = length > 1 || !singleByteFirst;
}

}  // namespace

struct CTextFile::Search {
    const wchar_t* pattern;
    int length;
    const CaseFoldTable* fold;  // null for an exact search
    bool wholeWord;
    bool (*stop)(void*);
    void* stopContext;
};

bool CTextFile::MatchAt(int64_t start, const wchar_t* pattern, int length, const CaseFoldTable* fold,
                        int64_t& end) {
    position_ = start;
    for (int i = 0; i < length; ++i) {
        int64_t c = ReadChar();
        if (c == kEnd) return false;
        wchar_t ch = static_cast<wchar_t>(c);
        if (fold) ch = FoldChar(fold, ch);
        if (ch != pattern[i]) return false;
    }
    end = position_;
    return true;
}

bool CTextFile::IsWholeAt(int64_t start, int64_t end) {
    if (start > dataStart_) {
        position_ = start;
        const int64_t before = ReadPrevChar();
        if (before != kEnd && IsWordChar(static_cast<wchar_t>(before))) return false;
    }
    position_ = end;
    const int64_t after = ReadChar();
    return after == kEnd || !IsWordChar(static_cast<wchar_t>(after));
}

int64_t CTextFile::Find(Westring& text, int64_t from, bool case_sensitive, bool whole_word, bool backwards,
                        bool (*stop)(void*), void* stop_context) {
    if (encoding_ == TE_UNKNOWN) DetectEncoding();
    if (encoding_ == TE_UNKNOWN) return -1;
    const int length = text.Length();
    if (length == 0) return -1;
    if (!case_sensitive) text = text.ToUpper();
    // The pattern in file order; the text is handed back reversed for a backward search.
    const std::wstring pattern(text.Data(), static_cast<size_t>(length));
    if (backwards) std::reverse(text.Data(), text.Data() + length);

    // Searching reads characters again and again: it counts no invalid bytes.
    struct KeepCount {
        int& count;
        int saved;
        ~KeepCount() { count = saved; }
    } keepCount{invalidBytes_, invalidBytes_};

    Search search{pattern.c_str(), length, case_sensitive ? nullptr : GetCaseFoldTable(),
                  whole_word,      stop,   stop_context};
    from = from < 0 ? dataStart_ : std::min(from, KnownSize());
    const int64_t found = encoding_ != TE_UTF8 ? FindChars(search, from, backwards)
                          : backwards          ? FindUtf8Backward(search, from)
                                               : FindUtf8Forward(search, from);
    // A match leaves the position after it (forwards) or at its start (backwards).
    if (found >= 0 && backwards) position_ = found;
    return found;
}

bool CTextFile::Stopped(const Search& search) {
    return search.stop ? search.stop(search.stopContext) : BreakFlag.load(std::memory_order_relaxed) == 2;
}

bool CTextFile::TryAt(const Search& search, int64_t start, int64_t limit) {
    int64_t end = 0;
    if (!MatchAt(start, search.pattern, search.length, search.fold, end)) return false;
    if (limit >= 0 && end > limit) return false;
    if (search.wholeWord && !IsWholeAt(start, end)) return false;
    position_ = end;
    return true;
}

// Any encoding, character by character: each character start is a candidate.
int64_t CTextFile::FindChars(const Search& search, int64_t from, bool backwards) {
    const wchar_t first = search.pattern[0];
    int64_t at = from;
    int64_t block = at / kBlockSize;
    for (;;) {
        if (at / kBlockSize != block) {
            block = at / kBlockSize;
            if (Stopped(search)) return -1;
        }
        position_ = at;
        const int64_t c = backwards ? ReadPrevChar() : ReadChar();
        if (c == kEnd) return -2;
        const int64_t start = backwards ? position_ : at;
        const int64_t next = position_;
        wchar_t ch = static_cast<wchar_t>(c);
        if (search.fold) ch = FoldChar(search.fold, ch);
        if (ch == first && TryAt(search, start, backwards ? from : -1)) return start;
        at = next;
    }
}

// A candidate found by the filter in a run of cached bytes: compared straight from the bytes while
// they are ASCII, else through the decoder.
bool CTextFile::TryUtf8At(const Search& search, const uint8_t* bytes, int available, int64_t start,
                          int64_t limit) {
    const wchar_t* pattern = search.pattern;
    const int n = search.length;
    if (n <= available) {
        int i = 0;
        for (; i < n; ++i) {
            const uint8_t b = bytes[i];
            if (b >= 0x80) break;
            const wchar_t ch = search.fold ? static_cast<wchar_t>(search.fold[b]) : static_cast<wchar_t>(b);
            if (ch != pattern[i]) return false;
        }
        if (i == n) {
            if (limit >= 0 && start + n > limit) return false;
            if (search.wholeWord && !IsWholeAt(start, start + n)) return false;
            position_ = start + n;
            return true;
        }
    }
    return TryAt(search, start, limit);
}

int64_t CTextFile::FindUtf8Forward(const Search& search, int64_t from) {
    ByteSets sets;
    Utf8Filter(search.pattern, search.length, search.fold, sets);
    if (sets.first.count == 0) return -2;
    const bool vector = sets.first.Vector() && (!sets.pair || sets.second.Vector());
    int64_t at = from;
    for (;;) {
        if (Stopped(search)) return -1;
        int available = 0;
        const uint8_t* bytes = BlockBytesAt(at, available);
        if (!bytes) return -2;
        const int64_t base = at;
        int i = 0;
        // A candidate is looked at only where its first two bytes fit the filter. The position of
        // the second byte must be inside the run; the last byte of the run is taken on its own.
        if (vector) {
            for (; i + 17 <= available; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
                __m128i hit = sets.first.Match(a);
                if (sets.pair) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
                    hit = _mm_and_si128(hit, sets.second.Match(b));
                }
                unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
                while (mask) {
                    const int k = __builtin_ctz(mask);
                    mask &= mask - 1;
                    const int64_t start = base + i + k;
                    if (TryUtf8At(search, bytes + i + k, available - i - k, start, -1)) return start;
                    // The compare may have moved the cached blocks: take the run again.
                    bytes = BlockBytesAt(base, available);
                    if (!bytes) return -2;
                }
            }
        }
        for (; i < available; ++i) {
            if (!sets.first.table[bytes[i]]) continue;
            if (!SecondByteFits(*this, sets, base, i, bytes, available)) {
                if (!bytes) return -2;
                continue;
            }
            const int64_t start = base + i;
            if (TryUtf8At(search, bytes + i, available - i, start, -1)) return start;
            bytes = BlockBytesAt(base, available);
            if (!bytes) return -2;
        }
        at = base + available;
    }
}

int64_t CTextFile::FindUtf8Backward(const Search& search, int64_t from) {
    ByteSets sets;
    Utf8Filter(search.pattern, search.length, search.fold, sets);
    if (sets.first.count == 0) return -2;
    // Candidates start before `from`; the match must end by it.
    int64_t at = from - 1;
    while (at >= dataStart_) {
        if (Stopped(search)) return -1;
        const int64_t blockStart = std::max<int64_t>(at & ~static_cast<int64_t>(kBlockSize - 1), dataStart_);
        int available = 0;
        const uint8_t* bytes = BlockBytesAt(blockStart, available);
        if (!bytes) return -2;
        for (int64_t i = at - blockStart; i >= 0; --i) {
            if (!sets.first.table[bytes[i]]) continue;
            if (!SecondByteFits(*this, sets, blockStart, i, bytes, available)) {
                if (!bytes) return -2;
                continue;
            }
            const int64_t start = blockStart + i;
            const bool found = TryUtf8At(search, bytes + i, available - static_cast<int>(i), start, from);
            if (found) return start;
            bytes = BlockBytesAt(blockStart, available);
            if (!bytes) return -2;
        }
        at = blockStart - 1;
    }
    return -2;
}
