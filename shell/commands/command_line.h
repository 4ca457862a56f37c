#pragma once

#include "foundation/string_collections.h"
#include "foundation/westring.h"

struct TPanel;

// The command line below the panels: editing keys, recall of earlier commands, insertion of names
// and Ctrl-Tab completion.

// The longest text the command line holds.
constexpr int kCommandLineLimit = 511;

// The prompt for a panel: its directory shortened to ScreenColumns / 2 - 1 columns (only the first
// two characters with PathPrompt off), then ">".
Westring CommandPrompt(const TPanel& panel);

// One editing key of the command line (characters, Backspace, Del, the word keys, cursor keys);
// false when the key is not one of them. panel is the active panel (for the name shift of an empty
// line).
bool EditCommandLine(Westring& text, int& cursor, int key, TPanel* panel);
// The name shell-quoted, a blank after it unless it ends in '/', with every CmdChar doubled, at the
// cursor; false (nothing changes) when the line would pass its limit.
bool InsertIntoCommandLine(Westring& text, const Westring& name, int& cursor);
// Ctrl-Tab: completes the word before the cursor as a program name (the first word) or a path; a
// list offers several candidates. False when nothing was completed.
bool CompleteCommandLine(Westring& text, int& cursor, TPanel* panel);
// The directories of PATH, then of the PathAppend setting.
void LoadSearchPath(WestringStore& directories);
// direction 1 the next older command, -1 the next newer one.
void RecallCommand(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction);
// Ctrl-Enter after a letter or digit: the next command (1 older, -1 newer) that begins with the text
// before the cursor; false when none does (the text is then cut at the cursor).
bool SearchCommandHistory(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction);
