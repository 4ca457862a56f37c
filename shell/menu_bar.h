#pragma once

#include <cstdint>

// Where the menu bar stands; kept between calls so that Shift-F10 resumes there.
struct MenuBarState {
    int menu = 0;
    int item = 0;
    bool open = false;
};
MenuBarState& CurrentMenuBarState();

// Runs the pull-down menu bar for the active side (0 left, 1 right); with resume non-zero it opens
// where it was last left. Answers the chosen item's code, or 0 when left without a choice.
int RunMenuBar(int side, int resume);
