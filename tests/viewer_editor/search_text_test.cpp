/*
 * Runs SearchText over small temporary files opened through CBlockFile and compares the byte
 * offset it returns, where -2 stands for no match and -1 for a search that was refused or
 * interrupted. A table drives the plain searches, and separate tests cover special patterns, the
 * Esc key and the tables made by BuildSearchTables. The last test puts whole-word cases to
 * SearchText, to grep and to CTextFile::Find on wider encodings, and expects one answer from all
 * of them. BreakFlag is global, so tests that check it set it to 0 first.
 */
#include "viewer_editor/search_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/text_file.h"
#include "tests/viewer_editor/viewer_test_support.h"

namespace {

// A row of the table. The text is a C string, so it ends at its first NUL. Going forward, start is
// the first byte a match may begin at; in reverse it is the last byte a match may cover.
struct SearchCase {
    const char* text;  // the file's bytes
    const char* pattern;
    int64_t start;
    bool reverse;
    bool caseSensitive;
    bool wholeWord;
    int codePage;
    int64_t expected;
};

class SearchTextTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTextTest, FindsWhereExpected) {
    const SearchCase& c = GetParam();
    // Declared before the block file, so it is destroyed after it and the file stays in place for
    // as long as the search can read it.
    TempDir dir;
    const std::string file = dir.Write("text", c.text);
    CBlockFile block(W(file).Data());
    ASSERT_EQ(block.OpenError(), 0);
    Westring pattern;
    // Patterns are given in the file's code page, as the user's text would be after decoding.
    pattern.DecodeCodePage(c.pattern, c.codePage);
    // A value left by an earlier test in the same process would otherwise reach the check after
    // the search.
    BreakFlag = 0;
    EXPECT_EQ(SearchText(block, c.start, pattern, c.reverse, c.caseSensitive, c.wholeWord, c.codePage),
              c.expected)
        << c.text << " / " << c.pattern;
    EXPECT_EQ(BreakFlag.load(), 0);
}

// The first rows fix what start means. In "xxabcxx" the match covers bytes 2 to 4, so a reverse
// search from 4 finds it and one from 3 gives -2. In "abab" a reverse search from 3 gives 2, while
// from 2 the later match would stick out and the answer is 0. A forward start at or past the end,
// 7 or 100 here, is an ordinary miss, as is any search of an empty file.
INSTANTIATE_TEST_SUITE_P(Table, SearchTextTest,
                         ::testing::Values(SearchCase{"xxabcxx", "abc", 0, false, true, false, 819, 2},
                                           SearchCase{"xxabcxx", "abc", 6, true, true, false, 819, 2},
                                           SearchCase{"xxabcxx", "abc", 4, true, true, false, 819, 2},
                                           SearchCase{"xxabcxx", "abc", 3, true, true, false, 819, -2},
                                           SearchCase{"aab", "ab", 0, false, true, false, 819, 1},
                                           SearchCase{"abab", "ab", 1, false, true, false, 819, 2},
                                           SearchCase{"abab", "ab", 3, true, true, false, 819, 2},
                                           SearchCase{"abab", "ab", 2, true, true, false, 819, 0},
                                           SearchCase{"xxabcxx", "abc", 7, false, true, false, 819, -2},
                                           SearchCase{"xxabcxx", "abc", 100, false, true, false, 819, -2},
                                           SearchCase{"xxABCxx", "abc", 0, false, false, false, 819, 2},
                                           SearchCase{"xxABCxx", "abc", 0, false, true, false, 819, -2},
                                           // Latin-1: A grave (0xC0) and a grave (0xE0).
                                           SearchCase{"x\xE0y", "\xC0Y", 0, false, false, false, 819, 1},
                                           SearchCase{"x\xE0y", "\xC0Y", 0, false, true, false, 819, -2},
                                           SearchCase{"x\xC0y", "\xE0", 2, true, false, false, 819, 1},
                                           // Code page 850: A diaeresis (0x8E) and a diaeresis (0x84).
                                           SearchCase{"Zu\x84h", "\x8E", 0, false, false, false, 850, 2},
                                           SearchCase{"Zu\x84h", "\x8E", 0, false, true, false, 850, -2},
                                           // Characters whose Unicode upper case the page lacks:
                                           // the micro sign in 1252, y diaeresis in 850.
                                           SearchCase{"size 5 \xb5m ok", "\xb5M", 0, false, false, false, 1252, 7},
                                           SearchCase{"size 5 \xb5M ok", "\xb5m", 0, false, false, false, 1252, 7},
                                           SearchCase{"size 5 \xb5m ok", "\xb5M", 0, false, true, false, 1252, -2},
                                           SearchCase{"na\x98ve", "\x98", 0, false, false, false, 850, 2},
                                           SearchCase{"na\x98ve", "\x98", 4, true, false, false, 850, 2},
                                           // Whole words; '_' is a word character.
                                           SearchCase{"concatenate", "cat", 0, false, true, true, 819, -2},
                                           SearchCase{"cat_1", "cat", 0, false, true, true, 819, -2},
                                           SearchCase{"a cat.", "cat", 0, false, true, true, 819, 2},
                                           SearchCase{"cat", "cat", 0, false, true, true, 819, 0},
                                           SearchCase{"xx cat", "cat", 0, false, true, true, 819, 3},
                                           SearchCase{"cat concat cat", "cat", 13, true, true, true, 819, 11},
                                           SearchCase{"cat concat", "cat", 9, true, true, true, 819, 0},
                                           SearchCase{"", "a", 0, false, true, false, 819, -2}));

// Both calls must give -1 and not -2: the search could not be made at all, which a caller can tell
// from a pattern that is absent.
TEST(SearchText, EmptyPatternAndUnknownCodePage) {
    TempDir dir;
    const std::string file = dir.Write("text", "abc");
    CBlockFile block(W(file).Data());
    BreakFlag = 0;
    EXPECT_EQ(SearchText(block, 0, Westring(), false, true, false, 819), -1);
    EXPECT_EQ(SearchText(block, 0, W("a"), false, true, false, 987654), -1);
}

// The text does hold "10 " at offset 6, so a search that dropped the character it could not
// convert would return 6. The page itself is known, hence -2 and not -1.
TEST(SearchText, PatternThatThePageHoldsOnlyInPartIsNotFound) {
    TempDir dir;
    const std::string file = dir.Write("text", "price 10 EUR");
    CBlockFile block(W(file).Data());
    // The euro sign has no byte in Latin-1.
    EXPECT_EQ(SearchText(block, 0, Westring(L"10 \x20AC"), false, true, false, 819), -2);
}

// A pattern character without a byte in the page is no miss by itself when case is ignored, since
// its other case may have one. With case respected the same pattern gives -2.
TEST(SearchText, CharacterThePageHoldsOnlyInTheOtherCaseIsFoundIgnoringCase) {
    TempDir dir;
    // 850 has y diaeresis (0x98) but not its upper case; 1252 has both (0xFF, 0x9F).
    const std::string file = dir.Write("text", "na\x98ve");
    CBlockFile block(W(file).Data());
    EXPECT_EQ(SearchText(block, 0, Westring(L"NA\x178VE"), false, false, false, 850), 0);
    EXPECT_EQ(SearchText(block, 0, Westring(L"NA\x178VE"), false, true, false, 850), -2);
    const std::string upper = dir.Write("upper", "NA\x9FVE");
    CBlockFile upperBlock(W(upper).Data());
    EXPECT_EQ(SearchText(upperBlock, 0, Westring(L"na\xFFve"), false, false, false, 1252), 0);
}

TEST(SearchText, EscInterrupts) {
    TempDir dir;
    // No 'z' occurs in this 1 MiB, so the search cannot stop early on a match: it returns -2 after
    // the whole file or -1 when it is cut short.
    const std::string file = dir.Write("text", std::string(1 << 20, 'x'));
    CBlockFile block(W(file).Data());
    ScopedHeadlessConsole console;
    ConsoleCore::TEvent esc;
    esc.type = ConsoleCore::TEvent::Key;
    esc.code = KEYCODE_ESC;
    // The key is queued before the search because the test has no chance to press it once
    // SearchText is running.
    console->PushEvent(esc);
    BreakFlag = 0;
    EXPECT_EQ(SearchText(block, 0, W("zz"), false, true, false, 819), -1);
    // An interrupted search must leave the flag at 0, or the next operation that looks at it would
    // seem to be interrupted too.
    EXPECT_EQ(BreakFlag.load(), 0);
}

// The skip table gives a byte's index in the pattern, or -1 if it is absent. In "abca" the letter
// 'a' stands at 0 and 3: the forward table keeps 3 and the backward one 0, in each case the
// occurrence that allows the shortest shift, so that no possible match is jumped over.
TEST(SearchText, TablesForBothDirections) {
    SearchTables forward, backward;
    ASSERT_TRUE(BuildSearchTables(W("abca"), false, true, 819, forward));
    ASSERT_TRUE(BuildSearchTables(W("abca"), true, true, 819, backward));
    EXPECT_EQ(forward.skip['a'], 3);
    EXPECT_EQ(backward.skip['a'], 0);
    EXPECT_EQ(forward.skip['c'], 2);
    EXPECT_EQ(forward.skip['z'], -1);
    // Ignoring case works on upper-case bytes: the pattern "x" is stored as "X", and the upper
    // table maps each text byte within the code page. Byte 0 must map to itself.
    SearchTables upper;
    ASSERT_TRUE(BuildSearchTables(W("x"), false, false, 850, upper));
    EXPECT_EQ(upper.upper[0x84], 0x8E);
    EXPECT_EQ(upper.upper['a'], 'A');
    EXPECT_EQ(upper.upper[0], 0);
    EXPECT_EQ(upper.pattern, "X");
}

}  // namespace

namespace {

// The whole-word offsets grep gives for the pattern in the file (its word characters are those of
// ASCII text here: letters, digits and '_').
std::vector<int64_t> GrepWordOffsets(const std::string& file, const std::string& pattern) {
    std::vector<int64_t> offsets;
    // The options print each match alone (-o) with its byte offset (-b), for whole words (-w) of a
    // fixed string (-F). An output line looks like "5:cat", and the number parsing stops at the
    // colon.
    const std::string command = "grep -obwF -e '" + pattern + "' '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return offsets;
    char line[256];
    while (fgets(line, sizeof line, pipe)) offsets.push_back(strtoll(line, nullptr, 10));
    pclose(pipe);
    return offsets;
}

}  // namespace

// Whole words in UTF-8, UTF-16 and UTF-32 text: a candidate rejected as not whole gives way to a
// match that begins inside it, and the characters beside the start position count. The 8-bit search
// and grep agree on every case.
TEST(TextFileFind, WholeWordsAgreeWithTheByteSearchAndGrep) {
    // In "ab-ab-a" the candidate at 0 is followed by 'b' and rejected, and the match at 3 begins
    // on its last character; moving on by the pattern's length, to 4, would miss it. In "xcat cat"
    // from 1, the 'x' before the start still spoils the candidate at 1, so the answer is 5.
    const struct Case {
        const char* text;
        const char* pattern;
        int64_t from;  // a character index
        bool backwards, caseSensitive;
        int64_t expected;  // a character index, or -2
    } cases[] = {
        {"ab-ab-a", "ab-a", 0, false, true, 3},  {"  ab ab a ", "ab a", 0, false, true, 5},
        {"xcat cat", "cat", 1, false, true, 5},  {"xcat", "cat", 1, false, true, -2},
        {"catx cat", "cat", 3, true, true, -2},  {"cat catx", "cat", 7, true, true, 0},
        {"ab-ab-a", "ab-a", 7, true, true, 3},   {"  ab ab a ", "ab a", 10, true, true, 5},
        {"Ab-AB-a", "ab-a", 0, false, false, 3}, {"aa aaa aa", "aa", 1, false, true, 7},
        {"aa aaa aa", "aa", 7, true, true, 0},
    };
    TempDir dir;
    // Counts on through both the plain and the wide files, so every file written here gets a name
    // of its own.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " from " + std::to_string(c.from));
        const std::string text = c.text;
        const std::string plain = dir.Write("plain" + std::to_string(index++), text);
        // The 8-bit search and grep on the same bytes.
        {
            CBlockFile block(W(plain).Data());
            ASSERT_EQ(block.OpenError(), 0);
            EXPECT_EQ(SearchText(block, c.from, W(c.pattern), c.backwards, c.caseSensitive, true, 819),
                      c.expected);
        }
        // The grep command has no option to ignore case, so only the case-sensitive rows can be
        // compared with it.
        if (c.caseSensitive) {
            const std::vector<int64_t> offsets = GrepWordOffsets(plain, c.pattern);
            const int64_t length = static_cast<int64_t>(strlen(c.pattern));
            int64_t grep = -2;
            // The offsets come in ascending order. Forward, the first one at or after the start
            // wins; backwards, each one that ends in time replaces the one before, leaving the
            // last. For "aa aaa aa" from 7 the offsets are 0 and 7: 0 + 2 fits, 7 + 2 does not,
            // and the result is 0.
            for (const int64_t at : offsets) {
                if (!c.backwards && at >= c.from) {
                    grep = at;
                    break;
                }
                if (c.backwards && at + length <= c.from) grep = at;
            }
            EXPECT_EQ(grep, c.expected) << "grep";
        }
        // The UTF-32 mark needs its length spelled out: it contains NULs, and a plain C string
        // would end after two bytes, which is the UTF-16 mark.
        const struct {
            const char* name;
            int unit;
            std::string bom;
        } encodings[] = {
            {"UTF-8", 1, ""}, {"UTF-16LE", 2, "\xFF\xFE"}, {"UTF-32LE", 4, std::string("\xFF\xFE\0\0", 4)}};
        for (const auto& e : encodings) {
            SCOPED_TRACE(e.name);
            std::string bytes = e.bom;
            // Widens ASCII to little-endian units by adding zero bytes after each character, so
            // 'a' in UTF-32 becomes 61 00 00 00. Text outside ASCII could not be widened this way.
            for (const char ch : text) {
                bytes += ch;
                bytes.append(static_cast<size_t>(e.unit - 1), '\0');
            }
            const std::string file = dir.Write("wide" + std::to_string(index++), bytes);
            CTextFile textFile;
            ASSERT_EQ(textFile.Open(W(file).Data(), SF_READ), 0);
            const int64_t bom = static_cast<int64_t>(e.bom.size());
            Westring pattern = W(c.pattern);
            const int64_t found =
                textFile.Find(pattern, bom + c.from * e.unit, c.caseSensitive, true, c.backwards);
            // Find works in byte offsets that count the byte order mark. Character 3 in UTF-32 is
            // 4 + 3 * 4 = 16; the -2 for no match must not be scaled.
            EXPECT_EQ(found, c.expected < 0 ? c.expected : bom + c.expected * e.unit);
        }
    }
}
