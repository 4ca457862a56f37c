#include "foundation/text_file.h"

#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/code_page.h"
#include "foundation/word_chars.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The value a byte gets when it cannot be decoded: Westring keeps such bytes the same way.
constexpr uint32_t KeptByte(int byte) {
    return 0xFFFFFF00u | static_cast<uint32_t>(byte);
}
constexpr bool IsKeptByte(uint32_t value) {
    return value >= 0xFFFFFF00u;
}

inline bool IsContinuation(uint32_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Bytes that a UTF-8 line takes as they are: ASCII other than NUL, CR and LF.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain() {
        for (int b = 1; b < 0x80; ++b) plain[b] = b != '\n' && b != '\r';
    }
};
constexpr PlainBytes kPlain;

// The length of a shortest-form UTF-8 sequence for a lead byte, with the allowed range of the
// second byte; 0 for a byte that cannot begin one.
struct LeadInfo {
    int length;
    uint8_t low, high;
    uint32_t bits;
};
inline LeadInfo Lead(int a) {
    if (a >= 0xC2 && a <= 0xDF) return {2, 0x80, 0xBF, static_cast<uint32_t>(a & 0x1F)};
    if (a >= 0xE0 && a <= 0xEF)
        return {3, static_cast<uint8_t>(a == 0xE0 ? 0xA0 : 0x80),
                static_cast<uint8_t>(a == 0xED ? 0x9F : 0xBF), static_cast<uint32_t>(a & 0x0F)};
    if (a >= 0xF0 && a <= 0xF4)
        return {4, static_cast<uint8_t>(a == 0xF0 ? 0x90 : 0x80),
                static_cast<uint8_t>(a == 0xF4 ? 0x8F : 0xBF), static_cast<uint32_t>(a & 0x07)};
    return {0, 0, 0, 0};
}

// One multi-byte sequence (or an invalid byte) at p, whose lead byte is 0x80 or above, with the
// bytes up to end available. Shortest forms only, as Westring decodes: C0, C1 and F5-FF never begin
// a sequence. Answers the character and the bytes taken (1 for an invalid byte, which keeps its
// value), or length 0 when the sequence runs past end and the bytes beyond decide.
struct Decoded {
    uint32_t value;
    int length;
};
inline __attribute__((always_inline)) Decoded DecodeSequence(const uint8_t* p, const uint8_t* end) {
    uint32_t a = p[0];
    if (a >= 0xC2 && a <= 0xDF) {
        if (end - p < 2) return {0, 0};
        uint32_t b = p[1];
        if (IsContinuation(b)) return {(a & 0x1F) << 6 | (b & 0x3F), 2};
    } else if (a >= 0xE0 && a <= 0xEF) {
        if (end - p < 3) return {0, 0};
        uint32_t b = p[1], c = p[2];
        uint32_t low = a == 0xE0 ? 0xA0 : 0x80, high = a == 0xED ? 0x9F : 0xBF;
        if (b >= low && b <= high && IsContinuation(c))
            return {(a & 0x0F) << 12 | (b & 0x3F) << 6 | (c & 0x3F), 3};
    } else if (a >= 0xF0 && a <= 0xF4) {
        if (end - p < 4) return {0, 0};
        uint32_t b = p[1], c = p[2], d = p[3];
        uint32_t low = a == 0xF0 ? 0x90 : 0x80, high = a == 0xF4 ? 0x8F : 0xBF;
        if (b >= low && b <= high && IsContinuation(c) && IsContinuation(d))
            return {(a & 0x07) << 18 | (b & 0x3F) << 12 | (c & 0x3F) << 6 | (d & 0x3F), 4};
    }
    return {KeptByte(static_cast<int>(a)), 1};
}

// Decodes the characters of a UTF-8 line from [p, stop) into out: ASCII sixteen bytes at a time where
// it can, and multi-byte sequences, which may reach up to `end`. Stops at a line-end byte (NUL, CR, LF),
// at stop, or at a sequence that runs past end, whose bytes decide elsewhere. As every character
// takes at least one byte, out needs room for stop - p characters; the sixteen-byte steps may write
// up to 15 characters beyond the last one taken, inside that room.
inline __attribute__((always_inline)) const uint8_t* DecodeRun(const uint8_t* p, const uint8_t* stop,
                                                               const uint8_t* end, wchar_t*& out,
                                                               int& invalid) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), controls = _mm_set1_epi8(0x0E);
    auto widen = [&](__m128i v, wchar_t* to) {
        __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        __m128i* o = reinterpret_cast<__m128i*>(to);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(high, zero));
    };
    while (stop - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // One signed comparison finds the bytes 0x00-0x0D (the line ends among them) and 0x80-0xFF.
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, controls)));
        widen(v, out);
        if (mask == 0) {
            p += 16;
            out += 16;
            continue;
        }
        int plain = __builtin_ctz(mask);
        p += plain;
        out += plain;
        if (*p < 0x80) {
            if (!kPlain.plain[*p]) return p;
            // A tab or another control character other than a line end.
            *out++ = *p++;
            continue;
        }
        Decoded c = DecodeSequence(p, end);
        if (c.length == 0) return p;
        invalid += c.length == 1;
        *out++ = static_cast<wchar_t>(c.value);
        p += c.length;
    }
#endif
    while (p < stop) {
        uint32_t a = *p;
        if (a < 0x80) {
            if (!kPlain.plain[a]) break;
            *out++ = static_cast<wchar_t>(a);
            ++p;
            continue;
        }
        Decoded c = DecodeSequence(p, end);
        if (c.length == 0) break;
        invalid += c.length == 1;
        *out++ = static_cast<wchar_t>(c.value);
        p += c.length;
    }
    return p;
}

struct ByteOrderMark {
    int encoding;
    int length;
    uint8_t bytes[4];
};
constexpr ByteOrderMark kMarks[] = {
    {TE_UTF32LE, 4, {0xFF, 0xFE, 0x00, 0x00}}, {TE_UTF32BE, 4, {0x00, 0x00, 0xFE, 0xFF}},
    {TE_UTF16LE, 2, {0xFF, 0xFE, 0, 0}},       {TE_UTF16BE, 2, {0xFE, 0xFF, 0, 0}},
    {TE_UTF8, 3, {0xEF, 0xBB, 0xBF, 0}},
};

void AppendUnit16(std::string& out, uint32_t unit, bool big_endian) {
    char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8 & 0xFF);
    if (big_endian) {
        out += high;
        out += low;
    } else {
        out += low;
        out += high;
    }
}

void AppendUnit32(std::string& out, uint32_t unit, bool big_endian) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(unit >> (big_endian ? 24 - 8 * i : 8 * i) & 0xFF);
}

}  // namespace

bool IsPlausibleUtf16Unit(uint16_t unit) {
    static const uint16_t kImplausible[][2] = {
        {0x07FB, 0x0900}, {0x1A20, 0x1AFF}, {0x1C80, 0x1CFF}, {0x2B55, 0x2BFF}, {0xA698, 0xA6FF},
        {0xA78D, 0xA7FA}, {0xA960, 0xA9FF}, {0xAA60, 0xABFF}, {0xD7A4, 0xF8FF},
    };
    if (unit == 0) return false;
    for (const auto& range : kImplausible)
        if (unit >= range[0] && unit <= range[1]) return false;
    return true;
}

Westring FormatEncodingName(int encoding, int code_page) {
    switch (encoding) {
        case TE_UTF32LE:
        case TE_UTF32BE:
            return Westring(L"UTF-32");
        case TE_UTF16LE:
        case TE_UTF16BE:
            return Westring(L"UTF-16");
        case TE_UTF8:
            return Westring(L"UTF-8");
        case TE_CODEPAGE:
            return Westring((L"CP" + std::to_wstring(code_page)).c_str());
        default:
            return Westring();
    }
}

CTextFile::CTextFile() : codePage_(GetTextCodePage()) {}

CTextFile::~CTextFile() {
    CTextFile::Close();
}

int CTextFile::Open(const wchar_t* name, unsigned flags) {
    if (writing_) EndWrite();
    return Opened(CBlockFile::Open(name, flags));
}

int CTextFile::OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags) {
    if (writing_) EndWrite();
    return Opened(CBlockFile::OpenAt(directoryFd, name, shownName, flags));
}

int CTextFile::Opened(int result) {
    position_ = 0;
    dataStart_ = 0;
    lineEnded_ = false;
    lineCut_ = false;
    lastLineEnding_ = LE_UNKNOWN;
    lineEnding_ = LE_UNKNOWN;
    invalidBytes_ = 0;
    if (result != 0) return result;
    SetSequentialPosition(0);
    DetectEncoding();
    return 0;
}

int CTextFile::Close() {
    if (writing_) EndWrite();
    return CBlockFile::Close();
}

Westring CTextFile::EncodingName() const {
    return FormatEncodingName(encoding_, codePage_);
}

void CTextFile::DetectEncoding() {
    hasBom_ = false;
    int first[4];
    for (int i = 0; i < 4; ++i) first[i] = GetByte(i);
    for (const auto& mark : kMarks) {
        bool match = true;
        for (int i = 0; i < mark.length && match; ++i) match = first[i] == mark.bytes[i];
        if (!match) continue;
        encoding_ = mark.encoding;
        position_ = dataStart_ = mark.length;
        hasBom_ = true;
        return;
    }
    if (encoding_ != TE_UNKNOWN) return;

    // UTF-8: valid multi-byte sequences and nothing wrong in the first 32 KB.
    bool multiByte = false, invalid = false, sawEveryByte = false;
    for (int64_t p = 0;;) {
        int a = p < 0x8000 ? GetByte(p) : -1;
        if (a < 0) {
            sawEveryByte = true;
            break;
        }
        if (a == 0) {
            encoding_ = TE_CODEPAGE;
            break;
        }
        if (a < 0x80) {
            // A run of ASCII bytes (not 0) is taken from the cached block at once.
            int available = 0;
            const uint8_t* run = FrontBlockAt(p, available);
            int64_t i = 1;
            if (run) {
                const int64_t limit = std::min<int64_t>(available, 0x8000 - p);
                // Eight bytes at a time: no high bit in a byte, and none that borrows (a 0).
                for (uint64_t word; i + 8 <= limit; i += 8) {
                    std::memcpy(&word, run + i, 8);
                    if ((word | (word - 0x0101010101010101ull)) & 0x8080808080808080ull) break;
                }
                while (i < limit && static_cast<unsigned>(run[i]) - 1u < 0x7Fu) ++i;
            }
            p += i;
            continue;
        }
        int follow = (a & 0xE0) == 0xC0 ? 1 : (a & 0xF0) == 0xE0 ? 2 : (a & 0xF8) == 0xF0 ? 3 : 0;
        if (follow == 0) {
            encoding_ = TE_CODEPAGE;
            break;
        }
        for (int k = 1; k <= follow && !invalid && encoding_ == TE_UNKNOWN; ++k) {
            int b = GetByte(p + k);
            if (b < 0)
                encoding_ = TE_CODEPAGE;
            else if (!IsContinuation(b))
                invalid = true;
        }
        if (invalid || encoding_ != TE_UNKNOWN) break;
        multiByte = true;
        p += follow + 1;
    }
    if (encoding_ == TE_UNKNOWN) {
        if (invalid) {
            encoding_ = TE_CODEPAGE;
        } else if (multiByte) {
            encoding_ = TE_UTF8;
            return;
        }
    }
    // Every byte the wide scans below would look at was seen, and none was 0: no UTF-16 or UTF-32
    // unit can be a line feed or a blank, so neither can be detected.
    if (sawEveryByte && !invalid && encoding_ == TE_UNKNOWN) {
        encoding_ = TE_UTF8;
        return;
    }

    // UTF-32: every unit a code point, and a line feed or a blank among them.
    {
        bool little = true, big = true, littleSeen = false, bigSeen = false;
        for (int i = 0; i < 0x2000 && (little || big); ++i) {
            int b[4];
            bool complete = true;
            for (int k = 0; k < 4 && complete; ++k) complete = (b[k] = GetByte(int64_t(i) * 4 + k)) >= 0;
            if (!complete) break;
            uint32_t le = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
            uint32_t be = b[3] | b[2] << 8 | b[1] << 16 | static_cast<uint32_t>(b[0]) << 24;
            if (le > 0x10FFFF) little = false;
            if (be > 0x10FFFF) big = false;
            littleSeen |= le == '\n' || le == ' ';
            bigSeen |= be == '\n' || be == ' ';
        }
        if (little && littleSeen) {
            encoding_ = TE_UTF32LE;
            return;
        }
        if (big && bigSeen) {
            encoding_ = TE_UTF32BE;
            return;
        }
    }

    // UTF-16: plausible units only, and both a line feed and a blank among them.
    {
        bool little = true, big = true;
        bool littleLf = false, littleBlank = false, bigLf = false, bigBlank = false;
        for (int i = 0; i < 0x4000 && (little || big); ++i) {
            int b0 = GetByte(int64_t(i) * 2), b1 = GetByte(int64_t(i) * 2 + 1);
            if (b0 < 0 || b1 < 0) break;
            uint16_t le = static_cast<uint16_t>(b0 | b1 << 8), be = static_cast<uint16_t>(b1 | b0 << 8);
            if (!IsPlausibleUtf16Unit(le)) little = false;
            if (!IsPlausibleUtf16Unit(be)) big = false;
            littleLf |= le == '\n';
            littleBlank |= le == ' ';
            bigLf |= be == '\n';
            bigBlank |= be == ' ';
        }
        if (little && littleLf && littleBlank) {
            encoding_ = TE_UTF16LE;
            return;
        }
        if (big && bigLf && bigBlank) {
            encoding_ = TE_UTF16BE;
            return;
        }
    }

    if (encoding_ == TE_UNKNOWN) encoding_ = TE_UTF8;
}

CTextFile::Utf8Char CTextFile::DecodeUtf8At(int64_t position) {
    int a = GetByte(position);
    if (a < 0) return {0, 0, false};
    if (a < 0x80) return {static_cast<uint32_t>(a), 1, true};
    LeadInfo lead = Lead(a);
    if (lead.length == 0) return {KeptByte(a), 1, false};
    uint32_t v = lead.bits;
    for (int i = 1; i < lead.length; ++i) {
        int b = GetByte(position + i);
        // A sequence cut short by the end of the file keeps its bytes as they are.
        if (b < 0 || (i == 1 ? (b < lead.low || b > lead.high) : !IsContinuation(b)))
            return {KeptByte(a), 1, false};
        v = v << 6 | (b & 0x3F);
    }
    return {v, lead.length, true};
}

int64_t CTextFile::ReadChar() {
    switch (encoding_) {
        case TE_UTF32LE:
        case TE_UTF32BE: {
            int b[4];
            for (int i = 0; i < 4; ++i)
                if ((b[i] = GetByte(position_ + i)) < 0) return kEnd;
            uint32_t unit = encoding_ == TE_UTF32LE
                                ? b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24
                                : b[3] | b[2] << 8 | b[1] << 16 | static_cast<uint32_t>(b[0]) << 24;
            position_ += 4;
            if (unit >= 0x80000000u) ++invalidBytes_;
            if (unit == 0 && !keepNul_) return ' ';
            return unit;
        }
        case TE_UTF16LE:
        case TE_UTF16BE: {
            bool little = encoding_ == TE_UTF16LE;
            auto unitAt = [&](int64_t p) -> int {
                int b0 = GetByte(p), b1 = GetByte(p + 1);
                if (b0 < 0 || b1 < 0) return -1;
                return little ? b0 | b1 << 8 : b1 | b0 << 8;
            };
            int unit = unitAt(position_);
            if (unit < 0) return kEnd;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                int low = unitAt(position_ + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    position_ += 4;
                    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
            }
            position_ += 2;
            if (unit == 0 && !keepNul_) return ' ';
            return unit;
        }
        case TE_CODEPAGE: {
            int b = GetByte(position_);
            if (b < 0) return kEnd;
            ++position_;
            if (b == 0 && !keepNul_) return ' ';
            return b;
        }
        default: {
            Utf8Char c = DecodeUtf8At(position_);
            if (c.length == 0) return kEnd;
            if (!c.valid) ++invalidBytes_;
            position_ += c.length;
            return c.value;
        }
    }
}

int64_t CTextFile::ReadPrevUtf8() {
    int64_t end = position_;
    int64_t start = end - 1;
    if (start < dataStart_) {
        position_ = start;
        return kEnd;
    }
    for (int steps = 0; steps < 3 && start > dataStart_; ++steps) {
        int b = GetByte(start);
        if (b < 0) return kEnd;
        if (!IsContinuation(b)) break;
        --start;
    }
    Utf8Char c = DecodeUtf8At(start);
    if (c.length == 0) return kEnd;
    if (start + c.length != end) {
        // No sequence ends here: the byte before is a byte of its own (as reading forwards finds it).
        start = end - 1;
        int b = GetByte(start);
        if (b < 0) return kEnd;
        c = b < 0x80 ? Utf8Char{static_cast<uint32_t>(b), 1, true} : Utf8Char{KeptByte(b), 1, false};
    }
    if (!c.valid) ++invalidBytes_;
    position_ = start;
    return c.value;
}

int64_t CTextFile::ReadPrevChar() {
    if (encoding_ == TE_UTF8 || encoding_ == TE_UNKNOWN) return ReadPrevUtf8();
    int64_t start = position_;
    switch (encoding_) {
        case TE_UTF32LE:
        case TE_UTF32BE:
            start -= 4;
            break;
        case TE_UTF16LE:
        case TE_UTF16BE: {
            start -= 2;
            if (start - 2 < dataStart_) break;
            // A low surrogate after a high one: the pair is one character.
            bool little = encoding_ == TE_UTF16LE;
            int b0 = GetByte(start), b1 = GetByte(start + 1), c0 = GetByte(start - 2),
                c1 = GetByte(start - 1);
            if (b0 < 0 || b1 < 0 || c0 < 0 || c1 < 0) break;
            int unit = little ? b0 | b1 << 8 : b1 | b0 << 8;
            int before = little ? c0 | c1 << 8 : c1 | c0 << 8;
            if (unit >= 0xDC00 && unit <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF) start -= 2;
            break;
        }
        default:
            start -= 1;
            break;
    }
    position_ = start;
    if (start < dataStart_) return kEnd;
    int64_t c = ReadChar();
    position_ = start;
    return c;
}

void CTextFile::MakeByteTable() {
    if (byteTableCodePage_ == codePage_) return;
    byteTableCodePage_ = codePage_;
    // Byte by byte, so that a byte the code page leaves undefined costs only itself: it keeps its
    // own value and is written back unchanged. An unknown code page reads as Latin-1.
    byteTable_[0] = L'.';
    for (int b = 1; b < 256; ++b) byteTable_[b] = static_cast<wchar_t>(b);
    char name[kIconvNameSize];
    CodePageToIconvName(codePage_, name);
    iconv_t converter = iconv_open("UCS-4LE", name);
    if (converter != reinterpret_cast<iconv_t>(-1)) {
        for (int b = 1; b < 256; ++b) {
            char byte = static_cast<char>(b);
            uint8_t decoded[8];
            char* in = &byte;
            char* out = reinterpret_cast<char*>(decoded);
            size_t inLeft = 1, outLeft = sizeof decoded;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            size_t status = iconv(converter, &in, &inLeft, &out, &outLeft);
            // Exactly one character from the byte alone (a lead byte of a wider code page is not one).
            if (status != static_cast<size_t>(-1) && inLeft == 0 && outLeft == sizeof decoded - 4)
                byteTable_[b] = static_cast<wchar_t>(decoded[0] | decoded[1] << 8 | decoded[2] << 16 |
                                                     static_cast<uint32_t>(decoded[3]) << 24);
            else
                byteTable_[b] = static_cast<wchar_t>(KeptByte(b));
        }
        iconv_close(converter);
    }

    for (int b = 1; b < 256; ++b)
        reverseTable_[b - 1] = static_cast<uint64_t>(static_cast<uint32_t>(byteTable_[b])) << 8 | b;
    std::sort(std::begin(reverseTable_), std::end(reverseTable_));
}

void CTextFile::GrowLineBuffer() {
    int capacity = lineCapacity_ ? lineCapacity_ * 2 : 65536;
    std::unique_ptr<wchar_t[]> bigger(new wchar_t[capacity]);
    if (line_) std::memcpy(bigger.get(), line_.get(), sizeof(wchar_t) * lineCapacity_);
    line_ = std::move(bigger);
    lineCapacity_ = capacity;
}

// Takes the characters of a UTF-8 line straight from the cached blocks, until a line-end byte, the
// limit, or a sequence that crosses into a block not yet loaded. When the line ends with LF or CR LF
// followed by the next line's first byte, it takes the line end as well and answers LE_LF or
// LE_CRLF; otherwise it answers LE_UNKNOWN and leaves the rest to the caller.
inline __attribute__((always_inline)) int CTextFile::ReadUtf8Run(int& length, int64_t limit) {
    for (;;) {
        int available = 0;
        const uint8_t* const begin = FrontBlockAt(position_, available);
        if (!begin) return LE_UNKNOWN;
        if (length + available >= lineCapacity_) GrowLineBuffer();
        int64_t room = std::min<int64_t>(available, lineCapacity_ - 1 - length);
        if (limit > 0) room = std::min<int64_t>(room, limit - length);
        if (lineStop_ >= 0) room = std::min<int64_t>(room, lineStop_ - position_);
        if (room <= 0) return LE_UNKNOWN;
        const uint8_t* const end = begin + available;
        wchar_t* const line = line_.get();
        wchar_t* out = line + length;
        int invalid = 0;
        const uint8_t* p = DecodeRun(begin, begin + room, end, out, invalid);
        invalidBytes_ += invalid;
        length = static_cast<int>(out - line);
        position_ += p - begin;
        if (p == end) {
            // The block is used up: bring in the next one (or learn that the file ends).
            if (GetByte(position_) < 0) return LE_UNKNOWN;
            continue;
        }
        if (exactLines_) {
            if (p[0] == '\n') {
                position_ += 1;
                return LE_LF;
            }
            if (p[0] == '\r' && end - p >= 2 && p[1] == '\n' && lineEnding_ != LE_LF) {
                position_ += 2;
                return LE_CRLF;
            }
            return LE_UNKNOWN;
        }
        // After LF only a CR or a NUL would belong to the same line end, after CR LF only a NUL.
        if (p[0] == '\n' && end - p >= 2 && p[1] != '\r' && p[1] != 0) {
            position_ += 1;
            return LE_LF;
        }
        if (p[0] == '\r' && end - p >= 3 && p[1] == '\n' && p[2] != 0) {
            position_ += 2;
            return LE_CRLF;
        }
        return LE_UNKNOWN;
    }
}

const wchar_t* CTextFile::ReadLine(int& length, int64_t limit, int64_t stop) {
    length = 0;
    lineStop_ = stop;
    if (!line_) GrowLineBuffer();
    if (position_ < dataStart_) position_ = dataStart_;
    const int64_t lineStart = position_;
    int n = 0;
    if (encoding_ == TE_UTF8 || encoding_ == TE_UNKNOWN) {
        int ending = ReadUtf8Run(n, limit);
        if (ending != LE_UNKNOWN) {
            // The common case: the whole line and its end came from the cached blocks.
            lineEnded_ = true;
            lineCut_ = false;
            lastLineEnding_ = ending;
            if (lineEnding_ == LE_UNKNOWN) lineEnding_ = ending;
            line_[n] = 0;
            length = n;
            return line_.get();
        }
    } else if (encoding_ == TE_CODEPAGE) {
        MakeByteTable();
    }
    return ReadLineRest(length, limit, n, lineStart);
}

// The rest of a line, character by character: the line ends that need a closer look, characters
// split by a block boundary, the limit, the other encodings and the end of the file.
const wchar_t* CTextFile::ReadLineRest(int& length, int64_t limit, int n, int64_t lineStart) {
    const bool utf8 = encoding_ == TE_UTF8 || encoding_ == TE_UNKNOWN;
    bool sawCr = false, sawLf = false, sawNul = false, cut = false;
    bool readAny = position_ != lineStart;
    for (;;) {
        bool inLineEnd = sawCr || sawLf || sawNul;
        // A character left for the next line is read again then: it is counted only then.
        const int64_t start = position_;
        const int invalidBefore = invalidBytes_;
        auto leave = [&] {
            position_ = start;
            invalidBytes_ = invalidBefore;
        };
        int64_t c = ReadChar();
        if (c == kEnd) break;
        readAny = true;
        if (exactLines_) {
            if (c == '\n') {
                sawLf = true;
                if (n > 0 && line_[n - 1] == '\r' && lineEnding_ != LE_LF) {
                    --n;
                    sawCr = true;
                }
                break;
            }
            if ((limit > 0 && n >= limit) || (lineStop_ >= 0 && start >= lineStop_)) {
                leave();
                cut = true;
                break;
            }
            if (n + 1 >= lineCapacity_) GrowLineBuffer();
            line_[n++] = c == 0                     ? kNulChar
                         : encoding_ == TE_CODEPAGE ? byteTable_[c & 0xFF]
                                                    : static_cast<wchar_t>(c);
            if (utf8) {
                int ending = ReadUtf8Run(n, limit);
                if (ending != LE_UNKNOWN) {
                    sawLf = true;
                    sawCr = ending == LE_CRLF;
                    break;
                }
            }
            continue;
        }
        if (c == '\r' || c == '\n' || c == 0) {
            bool& seen = c == '\r' ? sawCr : c == '\n' ? sawLf : sawNul;
            if (seen) {
                leave();
                break;
            }
            seen = true;
            continue;
        }
        if (inLineEnd) {
            leave();
            break;
        }
        if ((limit > 0 && n >= limit) || (lineStop_ >= 0 && start >= lineStop_)) {
            leave();
            cut = true;
            break;
        }
        if (n + 1 >= lineCapacity_) GrowLineBuffer();
        line_[n++] = encoding_ == TE_CODEPAGE ? byteTable_[c & 0xFF] : static_cast<wchar_t>(c);
        // After a character read one by one (one split by a block boundary), go on in runs.
        if (utf8) {
            int ending = ReadUtf8Run(n, limit);
            if (ending != LE_UNKNOWN) {
                sawLf = true;
                sawCr = ending == LE_CRLF;
                break;
            }
        }
    }

    if (!readAny) {
        if (lineEnding_ == LE_UNKNOWN) lineEnding_ = LE_LF;
        return nullptr;
    }
    lineEnded_ = sawCr || sawLf || sawNul || cut;
    lineCut_ = cut;
    lastLineEnding_ = !sawLf ? LE_UNKNOWN : sawCr ? LE_CRLF : LE_LF;
    if (lineEnding_ == LE_UNKNOWN && sawLf) lineEnding_ = sawCr ? LE_CRLF : LE_LF;
    line_[n] = 0;
    length = n;
    return line_.get();
}

std::string CTextFile::BytesAfterLastUnit() {
    std::string bytes;
    const int unit = encoding_ == TE_UTF32LE || encoding_ == TE_UTF32BE   ? 4
                     : encoding_ == TE_UTF16LE || encoding_ == TE_UTF16BE ? 2
                                                                          : 1;
    for (int i = 0; unit > 1 && i < unit; ++i) {
        const int b = GetByte(position_ + i);
        if (b < 0) return bytes;
        bytes += static_cast<char>(b);
    }
    return std::string();  // a whole unit is still to be read
}

int CTextFile::Note(int result) {
    if (result != 0 && writeError_ == 0) writeError_ = result;
    return result;
}

int CTextFile::BeginWrite() {
    if (writing_) return writeError_;
    lock_.Lock(-1);
    writing_ = true;
    writeError_ = 0;
    unwritable_ = 0;
    Note(Rewind());
    if (hasBom_ && writeError_ == 0) {
        for (const auto& mark : kMarks) {
            if (mark.encoding != encoding_) continue;
            Note(Write(mark.bytes, mark.length));
            break;
        }
    }
    return writeError_;
}

void CTextFile::EncodeCodePage(const wchar_t* line, std::string& out) {
    MakeByteTable();
    for (const wchar_t* p = line; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (IsKeptByte(c)) {
            out += static_cast<char>(c & 0xFF);
            continue;
        }
        if (c < 0x80 && static_cast<uint32_t>(byteTable_[c]) == c && c != 0) {
            out += static_cast<char>(c);
            continue;
        }
        const uint64_t* found = std::lower_bound(std::begin(reverseTable_), std::end(reverseTable_),
                                                 static_cast<uint64_t>(c) << 8);
        if (found != std::end(reverseTable_) && (*found >> 8) == c) {
            out += static_cast<char>(*found & 0xFF);
        } else {
            ++unwritable_;
            out += '?';
        }
    }
}

int CTextFile::EncodeLine(const wchar_t* line, bool line_end, std::string& out) {
    const int before = unwritable_;
    if (!line) line = L"";
    const wchar_t* end = lineEnding_ == LE_LF ? L"\n" : L"\r\n";
    switch (encoding_) {
        case TE_UTF32LE:
        case TE_UTF32BE:
        case TE_UTF16LE:
        case TE_UTF16BE:
            EncodeUnits(line, out);
            if (line_end) EncodeUnits(end, out);
            break;
        case TE_CODEPAGE:
            EncodeCodePage(line, out);
            if (line_end) out += lineEnding_ == LE_LF ? "\n" : "\r\n";
            break;
        default:
            // A kept NUL cannot pass through a terminated text: the pieces between them go one by one.
            for (const wchar_t* piece = line;;) {
                const wchar_t* stop = piece;
                while (*stop && *stop != kNulChar) ++stop;
                Westring part;
                part.Assign(piece, static_cast<int>(stop - piece));
                Estring bytes = part.ToUtf8();
                out.append(bytes.Data(), static_cast<size_t>(bytes.Length()));
                if (*stop == 0) break;
                out += '\0';
                piece = stop + 1;
            }
            if (line_end) out += lineEnding_ == LE_LF ? "\n" : "\r\n";
            break;
    }
    return unwritable_ - before;
}

void CTextFile::EncodeByteOrderMark(std::string& out) const {
    if (!hasBom_) return;
    for (const auto& mark : kMarks)
        if (mark.encoding == encoding_) out.append(reinterpret_cast<const char*>(mark.bytes), mark.length);
}

int CTextFile::FirstUnwritable(const wchar_t* line) {
    if (!line) return -1;
    const bool codePage = encoding_ == TE_CODEPAGE;
    const bool utf16 = encoding_ == TE_UTF16LE || encoding_ == TE_UTF16BE;
    if (!codePage && !utf16) return -1;
    if (codePage) MakeByteTable();
    for (const wchar_t* p = line; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (utf16) {
            if (c > 0x10FFFF && *p != kNulChar) return static_cast<int>(p - line);
            continue;
        }
        if (IsKeptByte(c) || (c < 0x80 && c != 0 && static_cast<uint32_t>(byteTable_[c]) == c)) continue;
        const uint64_t* found = std::lower_bound(std::begin(reverseTable_), std::end(reverseTable_),
                                                 static_cast<uint64_t>(c) << 8);
        if (found == std::end(reverseTable_) || (*found >> 8) != c) return static_cast<int>(p - line);
    }
    return -1;
}

int CTextFile::WriteLine(const wchar_t* line, bool line_end) {
    if (!writing_) return EINVAL;
    if (writeError_) return writeError_;
    std::string bytes;
    EncodeLine(line, line_end, bytes);
    if (!bytes.empty()) Note(Write(bytes.data(), static_cast<int>(bytes.size())));
    return writeError_;
}

int CTextFile::WriteUnits(const wchar_t* text) {
    if (!writing_) return EINVAL;
    if (writeError_) return writeError_;
    if (encoding_ > TE_UTF16BE) return Note(EINVAL);
    size_t n = text ? wcslen(text) : 0;
    if (n == 0) return 0;
    std::string bytes;
    EncodeUnits(text, bytes);
    return Note(Write(bytes.data(), static_cast<int>(bytes.size())));
}

void CTextFile::EncodeUnits(const wchar_t* text, std::string& out) {
    const bool big = IsBigEndian();
    const bool wide = encoding_ == TE_UTF32LE || encoding_ == TE_UTF32BE;
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t c = *p == kNulChar ? 0 : static_cast<uint32_t>(*p);
        if (wide) {
            AppendUnit32(out, c, big);
        } else if (c <= 0xFFFF) {
            AppendUnit16(out, c, big);
        } else if (c <= 0x10FFFF) {
            c -= 0x10000;
            AppendUnit16(out, 0xD800 + (c >> 10), big);
            AppendUnit16(out, 0xDC00 + (c & 0x3FF), big);
        } else {
            ++unwritable_;
            AppendUnit16(out, kReplacement, big);
        }
    }
}

int CTextFile::EndWrite() {
    if (!writing_) return writeError_;
    Note(Truncate(Tell()));
    DropCachedData();
    writing_ = false;
    lock_.Unlock();
    return writeError_;
}
