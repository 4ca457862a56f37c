#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// The process-wide case-fold table: entry c is the upper-case form of code point c (identity for
// all others), 65,536 entries over the Basic Multilingual Plane.
using CaseFoldTable = uint16_t;

// (upper, lower) pairs, ended by a pair whose upper value is 0.
extern const uint16_t kCaseFoldPairs[][2];

// Fill the identity, then table[lower] = upper for every built-in pair; table holds 65,536 entries.
void BuildCaseFoldTable(CaseFoldTable* table);
// Built on first use and kept until the program exits. Safe to call from any thread.
const CaseFoldTable* GetCaseFoldTable();

// table[c] for c up to 0x7FFF; every other value, taken as unsigned, is unchanged.
inline wchar_t FoldChar(const CaseFoldTable* table, wchar_t c) {
    uint32_t u = static_cast<uint32_t>(c);
    return u <= 0x7FFF ? static_cast<wchar_t>(table[u]) : c;
}
// The built-in (upper, lower) pairs whose lower form is at most U+7FFF, sorted: every character
// that a table of BuildCaseFoldTable may fold to a given one, found without walking the table (a
// pair counts only where the table's entry for its lower form is its upper form). Thread-safe.
const std::vector<std::pair<uint16_t, uint16_t>>& LowersByUpper();
// FoldChar of every character in place, up to the terminating 0.
void FoldString(const CaseFoldTable* table, wchar_t* text);

wchar_t UpperChar(wchar_t c);
void UpperCaseWide(wchar_t* text);
// tolower up to 127, towlower above.
wchar_t LowerChar(wchar_t c);
void LowerCaseWide(wchar_t* text);

// Difference of the first pair of folded characters that differ (a prefix sorts first).
int CompareNoCase(const wchar_t* a, const wchar_t* b);
int CompareNoCaseN(const wchar_t* a, const wchar_t* b, int n);
// Names and paths are compared exactly.
int CompareFileNames(const wchar_t* a, const wchar_t* b);
int CompareFileNamesN(const wchar_t* a, const wchar_t* b, int n);
// Order of names in a panel sorted by name: case ignored, '_' before every other character.
int CompareSortNames(const wchar_t* a, const wchar_t* b);

// Byte case tables of the current C locale; rebuilt at each locale step.
extern bool CaseTablesReady;
void InitCaseTables();
void UpperCaseBytes(char* text);
void LowerCaseBytes(char* text);
int CompareBytesNoCase(const char* a, const char* b);
int CompareBytesNoCaseN(const char* a, const char* b, int n);
