#pragma once

// The program's one call for telling the user something and for simple questions.

#include <vector>

#include "foundation/westring.h"

enum MessageBoxStyle {
    MB_OK = 0,               // "OK"
    MB_OK_CANCEL = 1,        // "OK", "Cancel"
    MB_OVERWRITE = 2,        // "OK", "Cancel", "Skip", "All", "None"
    MB_RETRY_SKIP = 3,       // "Retry", "Skip", "Cancel"
    MB_OVERWRITE_OLDER = 4,  // "OK", "Cancel", "Skip", "All", "None", "All Older"
    MB_MESSAGE_COLOUR = 0x10
};

// Shows the message word-wrapped (at most 10 lines), the second line centred under it and shortened
// like a path (null or empty for none), and the button set of style & 0xF, in the "Messages" colour
// with bit 0x10 and the "Errors" colour without. Answers 'y' (OK or Enter), 27 (Cancel, Esc or a
// click outside the box), 's', 'a', 'e', 'r' or 'd'. Which keys it may take is the console's one
// rule (ConsoleCore::OpenKeyWindow): asked for, or of the program's own accord.
int ShowMessageBox(const Westring& text, const wchar_t* second, char style);

// The message's lines for a screen of the given width: at most 10, none longer than columns - 8.
std::vector<Westring> WrapMessage(const Westring& text, int columns);
