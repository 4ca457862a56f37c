#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/word_chars.h"
#include "tests/viewer_editor/viewer_test_support.h"
#include "viewer_editor/search_text.h"

namespace {

// Every start in order, compared byte by byte through the same tables: what SearchText must answer.
int64_t EveryStart(const std::string& bytes, int64_t size, const SearchTables& tables, int64_t start,
                   bool reverse, bool caseSensitive, bool wholeWord) {
    const int64_t n = tables.pattern.Length();
    const auto byte = [&](int64_t at) { return static_cast<unsigned char>(bytes[static_cast<size_t>(at)]); };
    const auto matches = [&](int64_t c) {
        if (c < 0 || c + n > size) return false;
        for (int64_t i = 0; i < n; ++i) {
            const unsigned char b = caseSensitive ? byte(c + i) : tables.upper[byte(c + i)];
            if (b != static_cast<unsigned char>(tables.pattern[static_cast<int>(i)])) return false;
        }
        if (!wholeWord) return true;
        if (c > 0 && IsWordChar(static_cast<char>(byte(c - 1)))) return false;
        return c + n == size || !IsWordChar(static_cast<char>(byte(c + n)));
    };
    if (!reverse) {
        for (int64_t c = std::max<int64_t>(start, 0); c + n <= size; ++c)
            if (matches(c)) return c;
        return -2;
    }
    const int64_t top = start - n + 1;
    if (top < 0 || top >= size) return -2;
    for (int64_t c = std::min(top, size - n); c >= 0; --c)
        if (matches(c)) return c;
    return -2;
}

// Files of a few letters in both cases, blanks, '_' and Latin-1 letters, a little over two blocks
// long, searched for texts taken from them around the block borders (and for texts that are not
// there), from starts on both sides of each border, in both directions, with and without case and
// whole words, with the read-ahead on and off, and held to an end short of the file's: the search
// through the cached blocks gives the first (last) match of every start tried in order, also for
// matches that straddle two blocks and for a text longer than a quarter of a block.
TEST(SearchTextBlocks, AgreesWithEveryStartTriedInOrder) {
    TempDir dir;
    std::mt19937 random(66);
    const std::string alphabet = "abAB _\xE0\xC0x.";
    const int64_t block = CBlockFile::kBlockSize;
    int checked = 0;
    for (int f = 0; f < 6; ++f) {
        const size_t size = static_cast<size_t>(2 * block + 100 + f * 37);
        std::string bytes(size, 'a');
        // Mostly one letter on some files, so that near matches crowd the borders.
        for (char& c : bytes) c = alphabet[random() % (f % 2 ? alphabet.size() : 4)];
        const std::string path = dir.Write("text" + std::to_string(f), bytes);
        for (const bool readAhead : {true, false}) {
            CBlockFile file;
            file.SetReadAhead(readAhead);
            ASSERT_EQ(file.Open(W(path).Data(), SF_READ), 0);
            for (int round = 0; round < 250; ++round) {
                const int codePage = round % 3 ? 819 : 850;
                size_t length = 1 + random() % (round % 5 ? 6 : 40);
                if (round % 97 == 0) length = static_cast<size_t>(block / 4 + 50);
                // Around a border, or anywhere.
                const int64_t border = block * (1 + static_cast<int64_t>(random() % 2));
                int64_t from = round % 4 ? border - static_cast<int64_t>(random() % (length + 2))
                                         : static_cast<int64_t>(random() % (size - length));
                from = std::max<int64_t>(0, std::min<int64_t>(from, static_cast<int64_t>(size - length)));
                std::string text = bytes.substr(static_cast<size_t>(from), length);
                if (round % 7 == 0) text[text.size() / 2] = 'q';  // not in any file
                Westring pattern;
                pattern.DecodeCodePage(text.c_str(), codePage);
                const bool reverse = random() % 2, caseSensitive = random() % 2,
                           wholeWord = random() % 3 == 0;
                int64_t start = border + static_cast<int64_t>(random() % 80) - 40;
                if (round % 11 == 0) start = static_cast<int64_t>(random() % (size + 60)) - 10;
                int64_t end = static_cast<int64_t>(size);
                if (round % 13 == 0) end = border + static_cast<int64_t>(random() % 20) - 10;
                file.SetEndLimit(end == static_cast<int64_t>(size) ? -1 : end);
                SearchTables tables;
                ASSERT_TRUE(BuildSearchTables(pattern, reverse, caseSensitive, codePage, tables));
                if (!tables.complete) continue;
                BreakFlag = 0;
                const int64_t expected =
                    EveryStart(bytes, end, tables, start, reverse, caseSensitive, wholeWord);
                ASSERT_EQ(SearchText(file, start, pattern, reverse, caseSensitive, wholeWord, codePage),
                          expected)
                    << "file " << f << " text \"" << text << "\" from " << start << (reverse ? " back" : "")
                    << (caseSensitive ? " case" : "") << (wholeWord ? " words" : "") << " page " << codePage
                    << " end " << end;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 2000);
}

}  // namespace
