/*
 * Reduces locale texts to plain values: the first character of a UTF-8 string, and the field order
 * and printf pattern of a date format. Both functions accept null and keep no state.
 */
#include "shell/locale_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/westring.h"

int FirstCharacterOf(const char* utf8, int fallback) {
    if (!utf8 || !*utf8) return fallback;
    Westring text;
    text.DecodeUtf8(utf8);
    return text.Length() > 0 ? static_cast<int>(text[0]) : fallback;
}

// For "%d.%m.%Y" the letters collect as "dmy", so order is 1 and the pattern "%02d.%02d.%02d": 14
// characters and the terminator, exactly the 15 the array holds.
void ParseDateFormat(const char* format, int* order, char (&dateFormat)[15]) {
    char letters[4] = {0, 0, 0, 0};
    size_t letterCount = 0;
    bool tooMany = false;
    char separator = 0;
    for (const char* p = format ? format : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalpha(c)) {
            if (letterCount < 3)
                letters[letterCount++] = static_cast<char>(std::tolower(c));
            else
                tooMany = true;
        } else if (!std::isdigit(c) && c != '%' && separator == 0) {
            separator = static_cast<char>(c);
        }
    }
    if (separator == 0) separator = '/';
    *order = 2;
    if (!tooMany && strcmp(letters, "mdy") == 0) *order = 0;
    if (!tooMany && strcmp(letters, "dmy") == 0) *order = 1;
    snprintf(dateFormat, sizeof dateFormat, "%%02d%c%%02d%c%%02d", separator, separator);
}
