#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/key_codes.h"

// A key that went to a running command's terminal, with the bytes it was written as.
struct SentKey {
    KeyCode code = 0;
    std::string bytes;
};

// What becomes of the keys typed while a command ran, once it has ended.
struct TypedAheadSettlement {
    // Keys the command never read, in the order typed: they go back to the program's input.
    std::vector<KeyCode> giveBack;
    // The command read part of the line being typed, or the rest could not be matched to keys:
    // the keys typed after its end are dropped up to and including the next Enter.
    bool dropThroughEnter = false;
    // Something typed was neither read by the command nor given back: the user is told.
    bool lost = false;
};

// The keys written to the terminal (oldest first; truncated when older ones were let go) against
// the bytes still unread in its input queue when the command ended. Only an unread tail that is
// exactly the bytes of the last keys, starting where a line starts, is given back: a line is never
// split between the command and the program.
TypedAheadSettlement SettleTypedAhead(const std::deque<SentKey>& sent, bool truncated,
                                      const std::string& unread);

// Whether the key ends a line for the terminal's line discipline (Enter, Ctrl-J, end of file, the
// line kill and the three signal keys, which flush what was typed).
bool EndsTerminalLine(const SentKey& key);
