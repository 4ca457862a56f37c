#pragma once

// The twelve input-history lists that string fields offer in their drop-down and add their text to.
// They live here, below the shell, because the fields need them; the shell loads them from the
// history file at start-up and installs the writer that appends new entries to that file.

#include "foundation/string_collections.h"

enum { INPUT_HISTORY_COUNT = 12, NO_INPUT_HISTORY = 13 };

// Oldest entry first; no two entries of one list are equal ignoring case.
extern WestringStore InputHistories[INPUT_HISTORY_COUNT];

// Removes the entries of list id equal to the text ignoring case and appends a copy; unless noFile is
// set, hands the text to the installed file writer. Ids outside 0..11 and an empty or null text are
// ignored.
void AddInputHistory(const wchar_t* text, int id, bool noFile);

// Appends one history line to the history file (installed by the shell; none until then).
typedef void (*InputHistoryFileWriter)(const wchar_t* text, int id);
void SetInputHistoryFileWriter(InputHistoryFileWriter writer);
