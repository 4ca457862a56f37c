#pragma once

#include "console/key_codes.h"

// A label set: one label per key F1 to F10, each beginning with the key's number.
typedef const char* const KeyBarLabels[10];

// The main loop's eight sets, indexed by (Alt ? 1 : 0) + (Ctrl ? 2 : 0) + (Shift ? 4 : 0).
extern const KeyBarLabels MainKeyBarLabels[8];

// The main loop's set for a modifier state (Shift 1, Ctrl 4, Alt 8).
const KeyBarLabels& MainKeyBarLabelsFor(int state);

// Draws the ten labels on the last row of the console.
void DrawKeyBar(const KeyBarLabels& labels);

// Whether the last row still shows that set as DrawKeyBar drew it (nothing has drawn over it since:
// a command's run, an archiver's, the user screen).
bool KeyBarShows(const KeyBarLabels& labels);

// The key of the label under a mouse event on the last row.
KeyCode KeyBarClickToKey(const MouseEvent& mouse);
