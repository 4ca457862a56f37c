#pragma once

#include "foundation/westring.h"

// Case-insensitive match of a name against a pattern of '?', '*', bracket sets ("[a-z]", "[^0-9]",
// '^' inside a set toggles membership of what follows) and brace alternatives ("*.{c,h}", no nesting).
// Narrow literals fold through toupper of the C locale, wide ones through the case-fold table.
// Runs in time polynomial in the lengths, however many '*' the pattern holds.
bool WildcardMatch(const char* pattern, const char* name);
bool WildcardMatch(const wchar_t* pattern, const wchar_t* name);

// Evaluate the bracket set at the cursor (on '[') for c and leave the cursor on the closing ']'
// (on the NUL when the set is not closed).
bool MatchCharSet(const char** pattern, char c);
bool MatchCharSet(const wchar_t** pattern, wchar_t c);

// Target name of a copy or move from a source name and a template: '*' copies the source up to its
// next '.', '?' one source character, '.' skips to after the source's next '.' and writes '.', any
// other character is written as it is. Always answers 0.
int MakeTargetName(const wchar_t* source, const wchar_t* pattern, Westring& output);
