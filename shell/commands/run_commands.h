#pragma once

#include "foundation/entry.h"
#include "foundation/westring.h"

// Running command lines: the built-ins cd, vcd and set, and everything else through the user's shell
// in the built-in terminal or detached.

// Runs one command line for the panel; shownText is what the command row shows meanwhile. Flag 1
// writes two line feeds after an external command instead of one, flag 8 runs it without changing
// into the panel's directory. The exit status; 0 for built-ins and detached programs; -1 for a failed
// built-in, a child ended by a signal or a terminal that could not be opened.
int ExecuteCommand(const wchar_t* command, int panelIndex, const wchar_t* shownText, char flags);
// The built-in cd ("cd" with a blank, '.' or '\\' after it, case ignored), which reads its argument
// with RemoveBackslashEscapes.
bool IsCdCommand(const Westring& command);
// The program word of a line (up to the first blank or '|' that no backslash escapes, or the whole
// line when that is at its start or missing) and, when asked, the trimmed rest; both with their
// backslash escapes removed.
Westring ProgramWord(const Westring& line, Westring* arguments);
// The line opens the internal viewer or editor ("$view" or "$edit", case ignored, after an optional
// '#'), which read their argument with RemoveBackslashEscapes.
bool IsViewOrEditCommand(const Westring& command);
// The built-in "set NAME=VALUE", which no shell reads.
bool IsSetCommand(const Westring& command);
// Through the shell: a leading '#' keeps it in the terminal, an unescaped trailing '&' detaches it;
// "$view" and "$edit" open the internal viewer or editor.
int RunExternalCommand(const Westring& command);

// 10 when the file has any execute bit, 11 otherwise or when it cannot be examined.
int GetExecutableKind(const wchar_t* path);
// The execute bit that applies to the current user is set (directories never count).
bool IsExecutableEntry(const entry& e);

// In place: a leading "~/" becomes the home directory, $NAME the variable's value (empty when
// unknown; a '$' right after the name goes too).
void ExpandHomeAndVariables(Westring& text);
// The command put into the Background setting (at its first '!', else after a blank).
void WrapInSessionPrefix(Westring& command);
// The directory a cd command names; left as it is when the argument names none.
void ResolveCdArgument(const Westring& command, int panelIndex, Westring& directory);
void RunVcd(const Westring& command, int panelIndex);
// The command that opens the file of the panel: 0 with the command, -1 when there is none or a prompt
// of it was cancelled.
int OpenByAssociation(const entry& e, Westring& command, int panelIndex);
// Ctrl-W: the directory in a desktop file manager.
void OpenInFileManager(const Westring& directory);
// The home directory: HOME of the program's environment, else the password database.
Westring HomeDirectory();
