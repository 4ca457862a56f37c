/*
 * Turns names into shell text and back, and examines command text without being misled by escapes.
 * ShellQuote and RemoveBackslashEscapes work as a pair: both use IsControl to decide what belongs
 * inside single quotes, so a change to one needs the matching change in the other. The search and
 * the trimming work on the quoted form and follow its backslashes.
 */
#include "foundation/shell_quote.h"

#include <cstdint>
#include <cwchar>

namespace {

bool IsPlain(wchar_t c) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
    // wcschr also finds the terminating zero of the set, so a zero character has to be ruled out
    // first.
    return c != 0 && std::wcschr(L"_./,:@%+=-", c) != nullptr;
}

// wchar_t is signed here: the stand-ins of undecodable bytes (0xFFFFFF80 up) are negative.
bool IsHigh(wchar_t c) {
    return static_cast<uint32_t>(c) >= 0x80;
}

bool IsControl(wchar_t c) {
    return !IsHigh(c) && (c < 0x20 || c == 0x7F);
}

}  // namespace

Westring ShellQuote(const Westring& text) {
    Westring result;
    const int length = text.Length();
    for (int i = 0; i < length;) {
        const wchar_t c = text[i];
        // A backslash before a newline would join two lines in the shell and lose the newline, so
        // control characters are quoted instead.
        if (IsControl(c)) {
            result += L'\'';
            while (i < length && IsControl(text[i])) result += text[i++];
            result += L'\'';
            continue;
        }
        if (!IsHigh(c) && !IsPlain(c)) result += L'\\';
        result += c;
        ++i;
    }
    return result;
}

Westring SingleQuote(const Westring& text) {
    Westring result(L"'");
    for (int i = 0; i < text.Length(); ++i) {
        if (text[i] == L'\'')
            result += Westring(L"'\\''");
        else
            result += text[i];
    }
    result += L'\'';
    return result;
}

Westring RemoveBackslashEscapes(const Westring& text) {
    Westring result;
    const int length = text.Length();
    for (int i = 0; i < length; ++i) {
        if (text[i] == L'\'') {
            // The quoted run of control characters that ShellQuote writes reads back as that run.
            int end = i + 1;
            while (end < length && IsControl(text[end])) ++end;
            // A quote with no control character after it, or with no closing quote after the run,
            // is an ordinary character and is copied below.
            if (end > i + 1 && end < length && text[end] == L'\'') {
                for (int k = i + 1; k < end; ++k) result += text[k];
                i = end;
                continue;
            }
        }
        if (text[i] == L'\\') {
            if (++i >= length) break;
        }
        result += text[i];
    }
    return result;
}

int FindUnescaped(const Westring& text, const wchar_t* characters, int from) {
    const int length = text.Length();
    // The scan starts at 0 even for a later `from`, because only the text before a character tells
    // whether it is escaped. In a\;b; with from 2, the backslash at 1 takes the semicolon at 2,
    // and the answer is 4.
    for (int i = 0; i < length; ++i) {
        if (text[i] == L'\\') {
            ++i;
            continue;
        }
        if (i >= from && text[i] != 0 && std::wcschr(characters, text[i])) return i;
    }
    return -1;
}

bool IsCommandBlank(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

Westring TrimCommandTextRight(const Westring& text) {
    int end = text.Length();
    while (end > 0 && IsCommandBlank(text[end - 1])) {
        int backslashes = 0;
        while (end - 2 - backslashes >= 0 && text[end - 2 - backslashes] == L'\\') ++backslashes;
        // With an odd run the last backslash belongs to the blank; with an even run the
        // backslashes pair up among themselves and the blank can go.
        if (backslashes % 2 == 1) break;
        --end;
    }
    return end == text.Length() ? text : text.Left(end);
}

Westring TrimCommandText(const Westring& text) {
    int start = 0;
    while (start < text.Length() && IsCommandBlank(text[start])) ++start;
    return TrimCommandTextRight(start == 0 ? text : text.Mid(start, text.Length() - start));
}
