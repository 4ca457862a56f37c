/*
 * Checks case folding at three levels: single characters through the shared fold table, wide
 * strings changed or compared in place, and byte strings through tables set up by InitCaseTables.
 * The pair list is also built into a fresh table, so its contents are checked apart from the range
 * limits that FoldChar applies. Tests that go beyond ASCII wide text or use the byte tables set a
 * UTF-8 locale first, and that setting stays for the whole process.
 */
#include "foundation/case_fold.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables below pin down the order and not the
// size of the difference.
int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(CaseFold, FoldChar) {
    const CaseFoldTable* table = GetCaseFoldTable();
    struct Case {
        uint32_t c, folded;
    } cases[] = {
        {'a', 'A'},
        {'z', 'Z'},
        {'A', 'A'},
        {'1', '1'},
        {0xE9, 0xC9},
        {0xF7, 0xF7},
        {0xFF, 0x178},
        {0xB5, 0x39C},
        {0x131, 'I'},
        {0x17F, 'S'},
        {0x1C5, 0x1C4},
        {0x1C6, 0x1C4},
        {0x345, 0x399},
        {0x3C2, 0x3A3},
        {0x3C3, 0x3A3},
        {0x436, 0x416},
        {0x1F80, 0x1F88},
        {0x1FB3, 0x1FBC},
        {0x2170, 0x2160},
        {0x24D0, 0x24B6},
        {0x2D00, 0x10A0},
        {0x10D0, 0x10D0},
        {0x252, 0x252},
        {0x23F, 0x23F},
        {0xDF, 0xDF},
        // Above 0x7FFF nothing folds, although the fullwidth pairs exist in the list.
        {0xA641, 0xA641},
        {0xFF41, 0xFF41},
        {0x10428, 0x10428},
        // Values outside the table (negative ones included) fold to themselves.
        {0xFFFFFFE9u, 0xFFFFFFE9u},
        {0x7FFFFFFFu, 0x7FFFFFFFu},
    };
    // The cast makes 0xFFFFFFE9 the negative value -23 where wchar_t is a signed 32-bit type. An
    // index without a range check would then read before the table.
    for (const Case& c : cases) {
        wchar_t in = static_cast<wchar_t>(c.c);
        EXPECT_EQ(static_cast<uint32_t>(FoldChar(table, in)), c.folded) << std::hex << c.c;
        EXPECT_EQ(static_cast<uint32_t>(UpperChar(in)), c.folded) << std::hex << c.c;
    }
}

TEST(CaseFold, BuiltInPairsAreUnambiguousAndAllApplied) {
    std::vector<CaseFoldTable> table(0x10000);
    BuildCaseFoldTable(table.data());
    std::set<uint16_t> lowers;
    int n = 0;
    for (; kCaseFoldPairs[n][0] != 0; n++) {
        EXPECT_TRUE(lowers.insert(kCaseFoldPairs[n][1]).second) << std::hex << kCaseFoldPairs[n][1];
        EXPECT_EQ(table[kCaseFoldPairs[n][1]], kCaseFoldPairs[n][0]);
    }
    EXPECT_GT(n, 980);
    EXPECT_EQ(kCaseFoldPairs[n - 1][0], 0xFF3A);  // the fullwidth letters come last
    EXPECT_EQ(kCaseFoldPairs[n - 1][1], 0xFF5A);
    // Equal counts show that no entry outside the list was altered. This holds only because each
    // lower value is unique and no pair maps a character to itself.
    int changed = 0;
    for (int c = 0; c < 0x10000; c++) changed += table[c] != c;
    EXPECT_EQ(changed, n);
}

TEST(CaseFold, WideStringsInPlace) {
    setlocale(LC_ALL, "C.UTF-8");  // towlower needs a UTF-8 locale beyond ASCII
    wchar_t text[] = L"stra\u00DFe \u00E9t\u00E9 \u0436";
    UpperCaseWide(text);
    EXPECT_STREQ(text, L"STRA\u00DFE \u00C9T\u00C9 \u0416");
    LowerCaseWide(text);
    EXPECT_STREQ(text, L"stra\u00DFe \u00E9t\u00E9 \u0436");
    wchar_t folded[] = L"x\uFF41";
    FoldString(GetCaseFoldTable(), folded);
    EXPECT_STREQ(folded, L"X\uFF41");
    EXPECT_EQ(LowerChar(L'Q'), L'q');
    EXPECT_EQ(LowerChar(static_cast<wchar_t>(0xFFFFFF80u)), static_cast<wchar_t>(0xFFFFFF80u));
}

// Where the three orders part: "_x" against "a" is 0x5F against 0x41 once folded, so CompareNoCase
// gives 1, while CompareFileNames sees the raw 0x61 and gives -1.
TEST(CaseFold, Comparisons) {
    struct Case {
        const wchar_t *a, *b;
        int noCase, sortNames, fileNames;
    } cases[] = {
        {L"abc", L"ABC", 0, 0, 1},
        {L"ab", L"abc", -1, -1, -1},
        {L"_x", L"0", 1, -1, 1},  // '_' (0x5F) sorts after '0' by code, before it by name
        {L"_x", L"a", 1, -1, -1},
        {L"_x", L"A", 1, -1, 1},
        {L"\u00E9t\u00E9", L"\u00C9T\u00C9", 0, 0, 1},
        {L"b", L"A", 1, 1, 1},
        {L"", L"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.noCase) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CompareSortNames(c.a, c.b)), c.sortNames) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CompareFileNames(c.a, c.b)), c.fileNames) << c.a << " " << c.b;
    }
    EXPECT_NE(CompareFileNames(L"ABC", L"abc"), 0);
    EXPECT_EQ(CompareNoCaseN(L"abcX", L"ABCy", 3), 0);
    EXPECT_NE(CompareNoCaseN(L"abcX", L"ABCy", 4), 0);
    // A count beyond both strings must stop at the terminators.
    EXPECT_EQ(CompareNoCaseN(L"ab", L"AB", 10), 0);
    EXPECT_EQ(CompareFileNamesN(L"abcX", L"abcY", 3), 0);
    // Negative characters (undecodable bytes) compare without overflow.
    const wchar_t high[] = {0x10FFFF, 0};
    const wchar_t low[] = {static_cast<wchar_t>(0x80000000u), 0};
    // Plain subtraction would give 1114111 + 2147483648, more than a 32-bit int holds, and the
    // sign could flip.
    EXPECT_GT(CompareNoCase(high, low), 0);
    EXPECT_LT(CompareSortNames(low, high), 0);
}

TEST(CaseFold, ByteTables) {
    setlocale(LC_ALL, "C.UTF-8");
    InitCaseTables();
    EXPECT_TRUE(CaseTablesReady);
    // A lone 0xE9 is not a complete UTF-8 character, so both conversions must leave it as it is.
    char text[] = "Mixed Case 123 \xE9";
    UpperCaseBytes(text);
    EXPECT_STREQ(text, "MIXED CASE 123 \xE9");
    LowerCaseBytes(text);
    EXPECT_STREQ(text, "mixed case 123 \xE9");
    EXPECT_EQ(CompareBytesNoCase("abc", "ABC"), 0);
    EXPECT_LT(CompareBytesNoCase("ab", "ABC"), 0);
    EXPECT_GT(CompareBytesNoCase("b", "A"), 0);
    // 0xE9 counts as 233 here; as a signed char it would be -23 and sort before the letter.
    EXPECT_GT(CompareBytesNoCase("\xE9", "a"), 0);  // bytes compare unsigned
    EXPECT_EQ(CompareBytesNoCaseN("abX", "ABy", 2), 0);
    EXPECT_NE(CompareBytesNoCaseN("abX", "ABy", 3), 0);
}

}  // namespace
