#pragma once

#include <cstdint>

#include "foundation/westring.h"

class CBlockFile;

// The search state shared by the viewer, the editor and file find for the whole run (never saved).
extern Westring SearchPattern;
extern Westring ReplacePattern;
extern bool SearchCaseSensitive;
extern bool SearchReverse;
extern bool SearchWholeWord;

// The tables one search builds: the pattern as bytes of the code page, the upper-case map of the
// code page's bytes and the skip table (-1, or an index of the byte in the pattern: the last one for
// a forward search, the first one for a backward search).
struct SearchTables {
    Estring pattern;
    unsigned char upper[256];
    int skip[256];
    bool complete;  // every character of the pattern has a byte in the code page
};

// Builds the tables; false when the code page cannot be used at all.
bool BuildSearchTables(const Westring& pattern, bool reverse, bool caseSensitive, int codePage,
                       SearchTables& tables);

// Finds the pattern in the file read as bytes of the code page (0: the text code page). Forwards the
// first match that begins at or after start; backwards the last one that ends at or before start.
// Answers the match's first byte, -2 when there is none, -1 for an empty pattern, a code page that
// cannot be used, or an interruption (Break or Esc). With a stop test the search leaves BreakFlag and
// the keyboard alone and asks the test instead, once per block of the file: so a worker thread can
// search, and stop when the test answers true.
int64_t SearchText(CBlockFile& file, int64_t start, const Westring& pattern, bool reverse, bool caseSensitive,
                   bool wholeWord, int codePage, bool (*stop)(void*) = nullptr, void* stopContext = nullptr);
