#pragma once

// The command history, the directory history and the history file that keeps the command and input
// histories across runs. The input histories themselves live in console/ (the string fields use
// them); the shell fills them from the file and installs the writer that appends to it.

#include "foundation/string_collections.h"
#include "foundation/westring.h"

struct TPanel;

// Commands run from the command line, oldest first; no two exactly equal (case matters).
extern WestringStore CommandHistory;
// Directories the panels left, oldest first; kept only for the run.
extern WestringStore DirectoryHistory;

// The record separator of input-history lines: id, this byte, text.
enum { HISTORY_ID_SEPARATOR = 0x19 };

// Appends the text and CR LF to the history file (creating it with mode 0600); failures are silent.
void AppendHistoryLine(const wchar_t* text);
// Skips leading white space; removes the equal entries,
// appends the command and, unless noFile, appends it to the history file.
void AddCommandHistory(const wchar_t* command, bool noFile);
// Makes every addition to an input history append its line to the history file.
void InstallHistoryFileWriter();
// Installs the input histories' file writer and reads the history file, compacting it when it holds
// more command lines than MaxHist.
void LoadHistory();
// Rewrites the history file without the command lines exactly equal to the command.
void RemoveCommandFromHistoryFile(const Westring& command);
// MaxHist brought into a range that compaction can reach.
int EffectiveMaxHist();

// The directory history list: the chosen directory, or empty on Esc or with no history.
Westring ChooseFromDirectoryHistory();
// Alt-\: a chosen directory becomes the panel's path and is entered as a directory change.
void GoToDirectoryFromHistory(TPanel& panel);
// Alt-F8: 0 when nothing was chosen, 1 when a command was put into the command line (cursor at its
// end), 2 when a command was run.
int CommandHistoryBrowser(int activePanel, Westring& commandLine, int& cursor);
