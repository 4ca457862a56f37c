#pragma once

#include <cstdint>

// Narrow word characters: '_', digits, ASCII letters and the bytes 0x80-0xFE.
bool IsWordChar(char c);
// Wide word characters: letters, digits, '_' and many symbols of the Basic Multilingual Plane (not
// ideographs, kana, Hangul syllables, most punctuation or blanks); nothing above U+FFEE.
bool IsWordChar(wchar_t c);

// How many characters a word-right step from the start of text moves: with the BriefWordRight
// setting to the end of the next word, without it to the start of the next word.
int FindWordRight(const wchar_t* text);
int FindWordRight(const char* text);

extern const uint16_t kWideWordRanges[][2];
