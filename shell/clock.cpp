/*
 * Manages a one-row clock window through a shared pointer: DrawClock rewrites its text in place,
 * and RemoveClock clears the pointer so that ShowClock can create another.
 */
#include "shell/clock.h"

#include <time.h>

#include "console/settings.h"
#include "console/win.h"
#include "foundation/time_stamp.h"
#include "shell/clock_text.h"

Win* ClockWindow = nullptr;

void ShowClock() {
    if (!Clock || ClockWindow) return;
    // Both edge columns are inclusive: on 80 columns, 24-hour mode takes 75 to 79.
    const int left = ScreenColumns - (TimeMode == 24 ? 5 : 6);
    // A negative frame colour: no frame and no shadow.
    ClockWindow = new Win(left, 0, ScreenColumns - 1, 0, ScreenColours[COLOUR_CLOCK], -1, true);
    DrawClock();
}

void DrawClock() {
    if (!Clock || !ClockWindow) return;
    const time_t now = time(nullptr);
    struct tm local;
    if (!SecondsToLocalTime(now, local)) return;
    char text[8];
    FormatClockText(local.tm_hour, local.tm_min, local.tm_sec, TimeMode, text);
    ClockWindow->WriteText8(0, 0, text, ScreenColours[COLOUR_CLOCK]);
}

void RemoveClock() {
    delete ClockWindow;
    ClockWindow = nullptr;
}
