#pragma once

#include "foundation/estring.h"
#include "foundation/westring.h"

// True when the file-name part of the path is exactly "." or "..".
bool IsDotOrDotDot(Westring path);

// One field of a comma-separated list: '"' quotes (a doubled quote gives one), '\' and 1-3 decimal
// digits give that byte, '\' and another character give that character, newlines are dropped.
// The cursor is left behind the field's comma, or on the NUL.
Estring ReadCommaField(const char** cursor);
Estring ReadCommaField(char** cursor);
// ReadCommaField on the text of list; the rest is assigned back to list.
Estring TakeCommaField(Estring& list);

// Make text exactly n characters in place: cut at n, or padded with blanks up to n. The buffer must
// hold n + 1 characters.
void PadWithBlanks(char* text, int n);
void PadWithBlanks(wchar_t* text, int n);

// A copy of text in a new array (delete[] it); null for null.
char* NewStringCopy(const char* text);

// Replace count characters at start by replacement, in place. The buffer holds size characters with
// the terminator; answers false and changes nothing when the result would not fit or the stretch
// lies outside the text.
bool SpliceString(char* text, int size, int start, int count, const char* replacement);
bool SpliceString(wchar_t* text, int size, int start, int count, const wchar_t* replacement);
