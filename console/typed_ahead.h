#pragma once

#include <string>
#include <vector>

#include "console/key_codes.h"

// What becomes of the bytes a command never read from its terminal, once it has ended. What it
// read, it read: nothing here is about that.
struct TypedAheadSettlement {
    // Keys to go back to the program's input, in the order typed: whole lines of text, each with
    // its Enter, and the text of a line not ended yet.
    std::vector<KeyCode> giveBack;
    // A line was no text (an empty line, Enter alone, or keys of the panels: cursor keys, Tab,
    // function keys, other control keys) and was dropped whole: the user is told.
    bool dropped = false;
    // The last line written was not ended and does not come back whole (the command read its
    // start, or it is no text): keys typed on in the same burst after the end are its rest.
    bool openLineLost = false;
    // What was lost was a line of text the command read the start of (else it was no text).
    bool readInPart = false;
};

// The bytes written to the command's terminal (oldest first; older ones may have been let go)
// against the bytes still unread in its input queue when it ended, as the line discipline left them
// (erase and line kill applied in canonical mode, the raw bytes otherwise). The unread lines are
// the last lines written: each that is whole there (the same text once edited) is given back when
// it is text and dropped whole when not; a line the command read the start of is dropped whole,
// never run as its rest.
TypedAheadSettlement SettleTypedAhead(const std::string& sent, const std::string& unread);
