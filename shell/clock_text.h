#pragma once

// The clock's text for a time of day: "%2d%c%02d" in 24-hour mode, else "%2d%c%02d%c" with the
// hour modulo 12 (0 shown as 12) and 'a' or 'p'. The ':' blinks: a blank in odd seconds.
void FormatClockText(int hour, int minute, int second, int timeMode, char (&out)[8]);
