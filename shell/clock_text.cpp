/*
 * Formats a time of day as fixed-width text.
 */
#include "shell/clock_text.h"

#include <cstdio>

void FormatClockText(int hour, int minute, int second, int timeMode, char (&out)[8]) {
    const char separator = second % 2 == 0 ? ':' : ' ';
    // The remainders keep both numbers within two digits, so the text fits.
    const unsigned minutes = static_cast<unsigned>(minute) % 60;
    const unsigned hours = static_cast<unsigned>(hour) % 24;
    if (timeMode == 24) {
        snprintf(out, sizeof out, "%2u%c%02u", hours, separator, minutes);
        return;
    }
    // Hour 0 gives 12 with 'a', hour 13 gives 1 with 'p'.
    const unsigned shown = hours % 12 == 0 ? 12 : hours % 12;
    snprintf(out, sizeof out, "%2u%c%02u%c", shown, separator, minutes, hours < 12 ? 'a' : 'p');
}
