#pragma once

#include <string>

// Small UTF-8 helpers for what the console hands to the toolkit and the clipboard.

// Appends the character as UTF-8; a value that is no Unicode scalar (surrogates, values above
// U+10FFFF, the values that stand for undecodable bytes) becomes U+FFFD.
void AppendUtf8(std::string* out, char32_t character);

// Decodes UTF-8 text; each byte of an invalid sequence becomes U+FFFD.
std::u32string DecodeUtf8Text(const char* utf8);
