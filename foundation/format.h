#pragma once

#include <cstdint>

#include "foundation/westring.h"

// Room that the output buffers of the size formatters need: 19 digits, their separators, a unit
// letter and the terminator, rounded up.
constexpr int kSizeTextRoom = 32;

// Copies a string of digits (an optional leading '-' allowed), putting the thousands separator after
// each digit that has a positive multiple of three digits after it. out needs room for the digits,
// a third more and the terminator.
void InsertThousandsSeparators(wchar_t* out, const wchar_t* digits);
// The size with separators in a field of width characters (1 to 127); too wide, divided by 1024
// with "K", "M", "G" or "T". The text never has more characters than the field: a size that does not
// fit even in "T" fills the field with '#'. out needs kSizeTextRoom characters.
void FormatSize64(int64_t size, wchar_t* out, char width);
// The same for 32-bit sizes, with at most "M".
void FormatSize(uint32_t size, wchar_t* out, char width);
// Fits the path into width characters: the root and first part, "...", the tail; or the head with
// U+0010 (drawn as a right-pointing triangle) as its last character.
void ShortenPath(Westring& path, int width);
