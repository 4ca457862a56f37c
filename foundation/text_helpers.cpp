/*
 * Parses comma-separated fields, copies strings and edits character buffers in place. One
 * ReadCommaField does all the parsing through a cursor; its char** form and TakeCommaField only
 * adapt the caller's data to it. The narrow and wide buffer functions measure their text, then
 * share the templates Pad and Splice, which count in characters, not bytes.
 */
#include "foundation/text_helpers.h"

#include <cstring>
#include <cwchar>

bool IsDotOrDotDot(Westring path) {
    Westring name = path.FileNamePart();
    return wcscmp(name.Data(), L".") == 0 || wcscmp(name.Data(), L"..") == 0;
}

Estring ReadCommaField(const char** cursor) {
    Estring field(20);
    const char* p = *cursor;
    if (*p == ',') {
        *cursor = p + 1;
        return field;
    }
    bool inside = false;
    bool afterQuote = false;
    while (*p && (*p != ',' || inside)) {
        char c = *p++;
        bool quote = c == '"';
        // Example: "a""b" in quotes closes at the second quote; the third finds inside false and
        // afterQuote true, so it adds one quote and reopens, giving a"b.
        if (quote) {
            // A quote that reopens right behind the closing one stands for itself.
            if (!inside && afterQuote) field += '"';
            inside = !inside;
        } else if (c == '\\') {
            // A backslash at the very end is dropped; reading on would step past the NUL.
            if (*p == 0) break;
            if (*p >= '0' && *p <= '9') {
                int value = 0;
                // At most three digits are taken, so \0651 gives byte 65 and then the character 1.
                // \300 wraps to 44, a comma that is stored as data and does not end the field.
                for (int digits = 0; digits < 3 && *p >= '0' && *p <= '9'; digits++)
                    value = value * 10 + (*p++ - '0');
                field += static_cast<char>(value % 256);
            } else {
                field += *p++;
            }
        } else if (c != '\n') {
            field += c;
        }
        afterQuote = quote;
    }
    if (*p == ',') p++;
    *cursor = p;
    return field;
}

Estring ReadCommaField(char** cursor) {
    const char* p = *cursor;
    Estring field = ReadCommaField(&p);
    *cursor = const_cast<char*>(p);
    return field;
}

Estring TakeCommaField(Estring& list) {
    const char* p = list.Data();
    Estring field = ReadCommaField(&p);
    list = Estring(p);
    return field;
}

namespace {

template <typename Char>
void Pad(Char* text, int n, size_t length) {
    if (n < 0) n = 0;
    // With "ab" and n = 5, the NUL goes to index 5 and blanks then overwrite indexes 2 to 4, the
    // old terminator included.
    text[n] = 0;
    for (size_t i = length; i < static_cast<size_t>(n); i++) text[i] = ' ';
}

template <typename Char>
bool Splice(Char* text, int size, int start, int count, const Char* replacement, int length, int by) {
    // Comparing count with length - start avoids the overflow that start + count could cause.
    if (start < 0 || count < 0 || start > length || count > length - start) return false;
    if (length - count + by >= size) return false;
    // Move the tail (with its terminator) first, then write the replacement.
    memmove(text + start + by, text + start + count, (length - start - count + 1) * sizeof(Char));
    // The tail has already moved, so replacement must not point into text.
    memcpy(text + start, replacement, by * sizeof(Char));
    return true;
}

}  // namespace

void PadWithBlanks(char* text, int n) {
    Pad(text, n, strlen(text));
}

void PadWithBlanks(wchar_t* text, int n) {
    Pad(text, n, wcslen(text));
}

char* NewStringCopy(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

bool SpliceString(char* text, int size, int start, int count, const char* replacement) {
    if (!replacement) replacement = "";
    return Splice(text, size, start, count, replacement, static_cast<int>(strlen(text)),
                  static_cast<int>(strlen(replacement)));
}

bool SpliceString(wchar_t* text, int size, int start, int count, const wchar_t* replacement) {
    if (!replacement) replacement = L"";
    return Splice(text, size, start, count, replacement, static_cast<int>(wcslen(text)),
                  static_cast<int>(wcslen(replacement)));
}
