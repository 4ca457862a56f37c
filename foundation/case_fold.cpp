/*
 * Two separate case mappings live here. Wide characters are folded to upper case through one
 * shared table, built once from kCaseFoldPairs, while lower-casing them goes to the C library.
 * Bytes use two 256-entry arrays filled from toupper and tolower, so they reflect the locale in
 * force when they were last filled. The case-ignoring wide comparisons share one loop and differ
 * only in the fold they hand it.
 */
#include "foundation/case_fold.h"

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <cwctype>
#include <memory>

void BuildCaseFoldTable(CaseFoldTable* table) {
    for (uint32_t c = 0; c < 0x10000; c++) table[c] = static_cast<uint16_t>(c);
    // The identity has to be laid down first, because the pairs replace single entries of it: a
    // pair {0x41, 0x61} sets table[0x61] to 0x41. If a lower form is listed twice, the later pair
    // wins.
    for (int i = 0; kCaseFoldPairs[i][0] != 0; i++) table[kCaseFoldPairs[i][1]] = kCaseFoldPairs[i][0];
}

const CaseFoldTable* GetCaseFoldTable() {
    // A function-local static is built once even when two threads ask first; it is freed at exit.
    static const std::unique_ptr<CaseFoldTable[]> table = [] {
        std::unique_ptr<CaseFoldTable[]> built(new CaseFoldTable[0x10000]);
        BuildCaseFoldTable(built.get());
        return built;
    }();
    return table.get();
}

const std::vector<std::pair<uint16_t, uint16_t>>& LowersByUpper() {
    static const std::vector<std::pair<uint16_t, uint16_t>> lowers = [] {
        std::vector<std::pair<uint16_t, uint16_t>> pairs;
        // The limit on the lower form is the one FoldChar uses: above 0x7FFF it returns the
        // character without looking in the table.
        for (int i = 0; kCaseFoldPairs[i][0] != 0; i++)
            if (kCaseFoldPairs[i][1] <= 0x7FFF)
                pairs.emplace_back(kCaseFoldPairs[i][0], kCaseFoldPairs[i][1]);
        // Pairs sort by upper form first, so the lower forms of one character stand together and a
        // binary search can find them.
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }();
    return lowers;
}

void FoldString(const CaseFoldTable* table, wchar_t* text) {
    for (; *text; text++) *text = FoldChar(table, *text);
}

wchar_t UpperChar(wchar_t c) {
    return FoldChar(GetCaseFoldTable(), c);
}

void UpperCaseWide(wchar_t* text) {
    FoldString(GetCaseFoldTable(), text);
}

wchar_t LowerChar(wchar_t c) {
    // An undecoded byte is negative, so as unsigned it is far above 127 and stays away from
    // tolower, which takes only unsigned char values and EOF.
    uint32_t u = static_cast<uint32_t>(c);
    if (u <= 127) return static_cast<wchar_t>(tolower(static_cast<int>(u)));
    return static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

void LowerCaseWide(wchar_t* text) {
    for (; *text; text++) *text = static_cast<wchar_t>(towlower(static_cast<wint_t>(*text)));
}

namespace {

// Characters can lie anywhere in the 32-bit range (bytes that failed to decode are negative), so the
// difference is taken wide and only its sign and small values are kept exactly.
int Difference(wchar_t a, wchar_t b) {
    int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int>(d);
}

template <typename Fold>
int CompareFolded(const wchar_t* a, const wchar_t* b, int n, Fold fold) {
    for (int i = 0; i < n; i++) {
        wchar_t x = fold(a[i]), y = fold(b[i]);
        // The ends are tested on the characters before folding. For "ab" against "ab1" the third
        // step compares 0 with '1' and returns -49; when both end together the difference is 0.
        if (x != y || a[i] == 0 || b[i] == 0) return Difference(x, y);
    }
    return 0;
}

}  // namespace

int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    return CompareNoCaseN(a, b, INT32_MAX);
}

int CompareNoCaseN(const wchar_t* a, const wchar_t* b, int n) {
    const CaseFoldTable* table = GetCaseFoldTable();
    return CompareFolded(a, b, n, [table](wchar_t c) { return FoldChar(table, c); });
}

int CompareFileNames(const wchar_t* a, const wchar_t* b) {
    return wcscmp(a, b);
}

int CompareFileNamesN(const wchar_t* a, const wchar_t* b, int n) {
    // A negative n must be caught before the cast, which would turn it into a huge size_t and lift
    // the limit.
    return n <= 0 ? 0 : wcsncmp(a, b, static_cast<size_t>(n));
}

int CompareSortNames(const wchar_t* a, const wchar_t* b) {
    const CaseFoldTable* table = GetCaseFoldTable();
    return CompareFolded(a, b, INT32_MAX, [table](wchar_t c) {
        wchar_t folded = FoldChar(table, c);
        // The value 1 is above the terminating 0, so "a" still sorts before "a_", and below the
        // space, so "a_" sorts before "a b" (1 - 32 = -31).
        return folded == L'_' ? 1 : folded;
    });
}

bool CaseTablesReady = false;

namespace {

unsigned char upperBytes[256];
unsigned char lowerBytes[256];
bool bytesFilled = false;

void FillByteTables() {
    for (int b = 0; b < 256; b++) upperBytes[b] = lowerBytes[b] = static_cast<unsigned char>(b);
    // Starting at 1 leaves entry 0 as 0.
    for (int b = 1; b < 256; b++) {
        upperBytes[b] = static_cast<unsigned char>(toupper(b));
        lowerBytes[b] = static_cast<unsigned char>(tolower(b));
    }
    bytesFilled = true;
}

// Byte operations used before start-up built the tables still fold through the current locale;
// only InitCaseTables itself marks the tables ready for the frame and menu drawing.
void EnsureCaseTables() {
    if (!bytesFilled) FillByteTables();
}

}  // namespace

void InitCaseTables() {
    // The arrays are refilled even when they are full already; this is how a changed locale
    // reaches them, since EnsureCaseTables fills them only once.
    FillByteTables();
    CaseTablesReady = true;
}

void UpperCaseBytes(char* text) {
    EnsureCaseTables();
    // Without the cast a signed char such as 0xE9 would index entry -23.
    for (; *text; text++) *text = static_cast<char>(upperBytes[static_cast<unsigned char>(*text)]);
}

void LowerCaseBytes(char* text) {
    EnsureCaseTables();
    for (; *text; text++) *text = static_cast<char>(lowerBytes[static_cast<unsigned char>(*text)]);
}

int CompareBytesNoCaseN(const char* a, const char* b, int n) {
    EnsureCaseTables();
    for (int i = 0; i < n; i++) {
        int x = upperBytes[static_cast<unsigned char>(a[i])];
        int y = upperBytes[static_cast<unsigned char>(b[i])];
        // Testing a alone for the end is enough: had b ended first, y would be 0 and x not, and
        // the difference would have returned.
        if (x != y || a[i] == 0) return x - y;
    }
    return 0;
}

int CompareBytesNoCase(const char* a, const char* b) {
    return CompareBytesNoCaseN(a, b, INT32_MAX);
}
