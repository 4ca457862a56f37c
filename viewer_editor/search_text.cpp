#include "viewer_editor/search_text.h"

#include "console/console.h"
#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/code_page.h"
#include "foundation/word_chars.h"

Westring SearchPattern;
Westring ReplacePattern;
bool SearchCaseSensitive = false;
bool SearchReverse = false;
bool SearchWholeWord = false;

namespace {

// The upper-case map of one code page, built one byte at a time so that a byte whose upper case the
// page cannot hold keeps itself instead of cutting the rest of the table. Kept for the last code page
// asked for, per thread (file find searches on its worker while the viewer may search on the logic
// thread), as searches repeat with the same page.
bool UpperCaseTable(int codePage, unsigned char* table) {
    static thread_local int cachedPage = -1;
    static thread_local unsigned char cached[256];
    if (codePage != cachedPage) {
        Westring probe;
        if (!probe.DecodeCodePage(" ", codePage) && probe.Length() == 0) return false;
        for (int b = 0; b < 256; b++) {
            cached[b] = static_cast<unsigned char>(b);
            if (b == 0) continue;
            const char bytes[2] = {static_cast<char>(b), 0};
            Westring wide;
            wide.DecodeCodePage(bytes, codePage);
            if (wide.Length() != 1) continue;
            const Estring back = wide.ToUpper().ToCodePage(codePage);
            if (back.Length() == 1) cached[b] = static_cast<unsigned char>(back[0]);
        }
        cachedPage = codePage;
    }
    for (int b = 0; b < 256; b++) table[b] = cached[b];
    return true;
}

}  // namespace

bool BuildSearchTables(const Westring& pattern, bool reverse, bool caseSensitive, int codePage,
                       SearchTables& tables) {
    if (codePage == 0) codePage = GetTextCodePage();
    if (!UpperCaseTable(codePage, tables.upper)) return false;
    const Westring text = caseSensitive ? pattern : pattern.ToUpper();
    tables.pattern = text.ToCodePage(codePage);
    tables.complete = tables.pattern.Length() == text.Length();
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

int64_t SearchText(CBlockFile& file, int64_t start, const Westring& pattern, bool reverse, bool caseSensitive,
                   bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) {
    if (pattern.Length() == 0) return -1;
    SearchTables tables;
    if (!BuildSearchTables(pattern, reverse, caseSensitive, codePage, tables)) return -1;
    const int n = tables.pattern.Length();
    // A pattern that the code page holds only in part cannot be in the file.
    if (!tables.complete || n == 0) return -2;

    const int saved = stop ? 0 : BreakFlag.exchange(1);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tables.pattern.Data());
    const unsigned char* upper = tables.upper;
    const int d = reverse ? -1 : 1;
    int64_t probe = start + static_cast<int64_t>(n - 1) * d;
    int64_t answer = -2;
    unsigned polls = 0;
    int64_t lastBlock = -1;
    if (start < 0 && !reverse) probe = n - 1;
    while (probe >= 0) {
        const int b = file.GetByte(probe);
        if (b < 0) break;
        if (stop) {
            const int64_t block = probe / CBlockFile::kBlockSize;
            if (block != lastBlock) {
                lastBlock = block;
                if (stop(stopContext)) {
                    answer = -1;
                    break;
                }
            }
        } else if (BreakFlag.load(std::memory_order_relaxed) == 2 || ((++polls & 0xFFFF) == 0 && EscPressed())) {
            answer = -1;
            break;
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
        if (i == n) {
            bool accept = true;
            if (wholeWord) {
                if (candidate > 0 && IsWordChar(static_cast<char>(file.GetByte(candidate - 1))))
                    accept = false;
                const int after = file.GetByte(candidate + n);
                if (accept && after >= 0 && IsWordChar(static_cast<char>(after))) accept = false;
            }
            if (accept) {
                answer = candidate;
                break;
            }
        }
        probe = reverse ? candidate - 1 : candidate + n;
    }
    if (!stop) BreakFlag.store(saved);
    return answer;
}
