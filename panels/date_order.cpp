/*
 * Holds the date order and format, and reads the separator from the format's fifth character.
 */
#include "panels/date_order.h"

#include <cstring>

int DateOrder = 0;
char DateFormat[15] = "%02d-%02d-%02d";

wchar_t DateSeparator(wchar_t fallback) {
    if (std::strncmp(DateFormat, "%02d", 4) != 0 || DateFormat[4] == 0) return fallback;
    return static_cast<wchar_t>(static_cast<unsigned char>(DateFormat[4]));
}
