#include "viewer_editor/search_text.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/byte_pattern.h"
#include "foundation/case_fold.h"
#include "foundation/code_page.h"
#include "foundation/word_chars.h"

Westring SearchPattern;
Westring ReplacePattern;
bool SearchCaseSensitive = false;
bool SearchReverse = false;
bool SearchWholeWord = false;

namespace {

// One code page's bytes: the character each decodes to (0 where none) and the upper-case map, built
// one byte at a time so that a byte whose upper case the page cannot hold keeps itself instead of
// cutting the rest of the table. Kept for the last code page asked for, per thread (file find
// searches on its worker while the viewer may search on the logic thread), as searches repeat with
// the same page.
struct CodePageBytes {
    int page = -1;
    wchar_t decoded[256];
    unsigned char upper[256];
};

const CodePageBytes* PageBytes(int codePage) {
    static thread_local CodePageBytes cached;
    if (codePage != cached.page) {
        Westring probe;
        if (!probe.DecodeCodePage(" ", codePage) && probe.Length() == 0) return nullptr;
        for (int b = 0; b < 256; b++) {
            cached.upper[b] = static_cast<unsigned char>(b);
            cached.decoded[b] = 0;
            if (b == 0) continue;
            const char bytes[2] = {static_cast<char>(b), 0};
            Westring wide;
            if (!wide.DecodeCodePage(bytes, codePage) || wide.Length() != 1) continue;
            cached.decoded[b] = wide[0];
            const Estring back = wide.ToUpper().ToCodePage(codePage);
            if (back.Length() == 1) cached.upper[b] = static_cast<unsigned char>(back[0]);
        }
        cached.page = codePage;
    }
    return &cached;
}

// The pattern converted one character at a time, a character the page lacks by a byte of the page
// that folds to the same character (its other case); false when some character has no such byte.
bool ConvertIgnoringCase(const Westring& pattern, const CodePageBytes& page, Estring& bytes) {
    const CaseFoldTable* fold = GetCaseFoldTable();
    std::string converted;
    for (int i = 0; i < pattern.Length(); i++) {
        const wchar_t one[2] = {pattern[i], 0};
        const Estring exact = Westring(one).ToCodePage(page.page);
        int byte = exact.Length() == 1 ? static_cast<unsigned char>(exact[0]) : -1;
        for (int b = 1; b < 256 && byte < 0; b++)
            if (page.decoded[b] != 0 && FoldChar(fold, page.decoded[b]) == FoldChar(fold, pattern[i]))
                byte = b;
        if (byte < 0) return false;
        converted += static_cast<char>(byte);
    }
    bytes = Estring(converted.c_str());
    return true;
}

}  // namespace

bool BuildSearchTables(const Westring& pattern, bool reverse, bool caseSensitive, int codePage,
                       SearchTables& tables) {
    if (codePage == 0) codePage = GetTextCodePage();
    const CodePageBytes* page = PageBytes(codePage);
    if (!page) return false;
    for (int b = 0; b < 256; b++) tables.upper[b] = page->upper[b];
    // The pattern is converted as it was typed, and only then folded through the page's own table:
    // a character's Unicode upper case may have no byte in the page (micro sign, y diaeresis) while
    // the character itself has one.
    tables.pattern = pattern.ToCodePage(codePage);
    tables.complete = tables.pattern.Length() == pattern.Length();
    if (!tables.complete && !caseSensitive)
        tables.complete = ConvertIgnoringCase(pattern, *page, tables.pattern);
    if (!caseSensitive) {
        // The pattern's bytes go through the same map as the file's, so that a character whose
        // upper case lies outside the page still meets itself.
        for (int i = 0; i < tables.pattern.Length(); i++)
            tables.pattern[i] =
                static_cast<char>(tables.upper[static_cast<unsigned char>(tables.pattern[i])]);
    }
    for (int& s : tables.skip) s = -1;
    const int n = tables.pattern.Length();
    for (int i = 0; i < n; i++) {
        int& entry = tables.skip[static_cast<unsigned char>(tables.pattern[i])];
        if (!reverse || entry < 0) entry = i;
    }
    return true;
}

namespace {

// Patterns up to this length are looked for in the cached blocks a block at a time (BytePattern),
// with the few starts that straddle two blocks compared from a copy of the bytes around the border;
// longer ones by probing byte by byte, which skips a whole pattern's length at each byte that is
// not in it (for a long pattern, far), where the copy around each border would grow with it.
constexpr int kBlockwisePattern = 256;

struct SearchRun {
    CBlockFile& file;
    const SearchTables& tables;
    bool reverse, caseSensitive, wholeWord;
    bool (*stop)(void*);
    void* stopContext;
    unsigned polls = 0;

    int Length() const { return tables.pattern.Length(); }

    // Asked once per block: the stop test, or Break and (every fourth block) Esc.
    bool Interrupted() {
        if (stop) return stop(stopContext);
        return BreakFlag.load(std::memory_order_relaxed) == 2 || ((++polls & 3) == 0 && EscPressed());
    }

    // Whether a match at the position is a whole word (always, without that option).
    bool Accepted(int64_t candidate) {
        if (!wholeWord) return true;
        if (candidate > 0 && IsWordChar(static_cast<char>(file.GetByte(candidate - 1)))) return false;
        const int after = file.GetByte(candidate + Length());
        return !(after >= 0 && IsWordChar(static_cast<char>(after)));
    }

    // The bytes from `from` up to `to` (fewer at the end of the file) into border, a cached block's
    // run at a time.
    void Gather(int64_t from, int64_t to, std::string& border) {
        border.clear();
        for (int64_t position = from; position < to;) {
            int available = 0;
            const uint8_t* bytes = file.BlockBytesAt(position, available);
            if (!bytes) break;
            const int64_t take = std::min<int64_t>(available, to - position);
            border.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(take));
            position += take;
        }
    }

    int64_t Forward(int64_t start, const BytePattern& pattern) {
        const int64_t n = Length();
        std::string border;
        for (int64_t at = start < 0 ? 0 : start;;) {
            if (Interrupted()) return -1;
            int available = 0;
            const uint8_t* bytes = file.BlockBytesAt(at, available);
            if (!bytes) return -2;  // the end of the file, or a read error
            const int64_t blockEnd = at + available;
            const size_t size = static_cast<size_t>(available);
            // A match whose neighbours lie in the block is judged from it; the others (and the
            // ones judged whole) are judged again through the file.
            const auto take = [&](size_t c) {
                if (!wholeWord || (c == 0 && at > 0) || c + static_cast<size_t>(n) >= size) return true;
                return (at + static_cast<int64_t>(c) == 0 || !IsWordChar(static_cast<char>(bytes[c - 1]))) &&
                       !IsWordChar(static_cast<char>(bytes[c + n]));
            };
            for (size_t c = pattern.Find(bytes, size, 0, take); c != BytePattern::kNone;
                 c = pattern.Find(bytes, size, c + 1, take)) {
                if (Accepted(at + static_cast<int64_t>(c))) return at + static_cast<int64_t>(c);
                // The look beside the match may have moved the cached blocks.
                if (!(bytes = file.BlockBytesAt(at, available))) return -2;
            }
            // The starts whose match would reach into the next block.
            const int64_t first = std::max(at, blockEnd - n + 1);
            Gather(first, blockEnd - 1 + n, border);
            const unsigned char* around = reinterpret_cast<const unsigned char*>(border.data());
            for (size_t c = pattern.Find(around, border.size(), 0); c != BytePattern::kNone;
                 c = pattern.Find(around, border.size(), c + 1))
                if (Accepted(first + static_cast<int64_t>(c))) return first + static_cast<int64_t>(c);
            at = blockEnd;
        }
    }

    int64_t Backward(int64_t start, const BytePattern& pattern) {
        const int64_t n = Length();
        // The last start whose match ends by `start`; a search from beyond the end finds nothing.
        int64_t top = start - n + 1;
        if (top < 0 || file.GetByte(top) < 0) return -2;
        std::string border;
        while (top >= 0) {
            if (Interrupted()) return -1;
            const int64_t blockStart = top & ~static_cast<int64_t>(CBlockFile::kBlockSize - 1);
            int available = 0;
            const uint8_t* bytes = file.BlockBytesAt(blockStart, available);
            if (!bytes) return -2;
            const int64_t blockEnd = blockStart + available;
            // First the starts whose match would reach into the next block (only in the first block
            // looked at; for the others the block above did them).
            const int64_t first = std::max(blockStart, blockEnd - n + 1), last = std::min(top, blockEnd - 1);
            if (first <= last) {
                Gather(first, last + n, border);
                const unsigned char* around = reinterpret_cast<const unsigned char*>(border.data());
                for (size_t c = pattern.FindLast(around, border.size(), static_cast<size_t>(last - first));
                     c != BytePattern::kNone;
                     c = c == 0 ? BytePattern::kNone : pattern.FindLast(around, border.size(), c - 1))
                    if (Accepted(first + static_cast<int64_t>(c))) return first + static_cast<int64_t>(c);
                bytes = file.BlockBytesAt(blockStart, available);
                if (!bytes) return -2;
            }
            const size_t size = static_cast<size_t>(available);
            const auto take = [&](size_t c) {
                if (!wholeWord || (c == 0 && blockStart > 0) || c + static_cast<size_t>(n) >= size)
                    return true;
                return (blockStart + static_cast<int64_t>(c) == 0 ||
                        !IsWordChar(static_cast<char>(bytes[c - 1]))) &&
                       !IsWordChar(static_cast<char>(bytes[c + n]));
            };
            for (size_t c = pattern.FindLast(bytes, size, static_cast<size_t>(top - blockStart), take);
                 c != BytePattern::kNone;
                 c = c == 0 ? BytePattern::kNone : pattern.FindLast(bytes, size, c - 1, take)) {
                if (Accepted(blockStart + static_cast<int64_t>(c)))
                    return blockStart + static_cast<int64_t>(c);
                if (!(bytes = file.BlockBytesAt(blockStart, available))) return -2;
            }
            top = blockStart - 1;
        }
        return -2;
    }

    // Probing with the skip table, byte by byte through the block cache.
    int64_t Probing(int64_t start) {
        const int n = Length();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(tables.pattern.Data());
        const unsigned char* upper = tables.upper;
        const int d = reverse ? -1 : 1;
        int64_t probe = start + static_cast<int64_t>(n - 1) * d;
        int64_t lastBlock = -1;
        if (start < 0 && !reverse) probe = n - 1;
        while (probe >= 0) {
            const int b = file.GetByte(probe);
            if (b < 0) break;
            const int64_t block = probe / CBlockFile::kBlockSize;
            if (block != lastBlock) {
                lastBlock = block;
                if (Interrupted()) return -1;
            }
            const int c = caseSensitive ? b : upper[b];
            const int k = tables.skip[c];
            if (k < 0) {
                probe += static_cast<int64_t>(n) * d;
                continue;
            }
            const int64_t candidate = probe - k;
            if (candidate < 0) break;  // backwards only: the match would begin before the file
            int i = 0;
            for (; i < n; i++) {
                if (i == k) continue;
                const int x = file.GetByte(candidate + i);
                if (x < 0 || (caseSensitive ? x : upper[x]) != p[i]) break;
            }
            if (i == n && Accepted(candidate)) return candidate;
            probe = reverse ? candidate - 1 : candidate + n;
        }
        return -2;
    }
};

}  // namespace

int64_t SearchText(CBlockFile& file, int64_t start, const Westring& pattern, bool reverse, bool caseSensitive,
                   bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) {
    if (pattern.Length() == 0) return -1;
    SearchTables tables;
    if (!BuildSearchTables(pattern, reverse, caseSensitive, codePage, tables)) return -1;
    const int n = tables.pattern.Length();
    // A pattern that the code page holds only in part cannot be in the file.
    if (!tables.complete || n == 0) return -2;

    const int saved = stop ? 0 : BreakFlag.exchange(1);
    SearchRun run{file, tables, reverse, caseSensitive, wholeWord, stop, stopContext};
    int64_t answer;
    if (n <= kBlockwisePattern) {
        const BytePattern bytes(reinterpret_cast<const unsigned char*>(tables.pattern.Data()),
                                static_cast<size_t>(n), caseSensitive ? nullptr : tables.upper);
        answer = reverse ? run.Backward(start, bytes) : run.Forward(start, bytes);
    } else {
        answer = run.Probing(start);
    }
    if (!stop) BreakFlag.store(saved);
    return answer;
}
