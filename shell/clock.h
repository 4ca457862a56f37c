#pragma once

class Win;

// The clock in the top-right corner; null while none is shown.
extern Win* ClockWindow;

// Creates the clock window and draws the time, when Clock is on and there is none.
void ShowClock();
// Writes the current time into the clock window, when Clock is on and it exists.
void DrawClock();
// Deletes the clock window, if any.
void RemoveClock();
