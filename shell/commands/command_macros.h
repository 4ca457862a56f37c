#pragma once

#include "foundation/std_file.h"
#include "foundation/westring.h"

// Command macros: CmdChar ('!') followed by a letter stands for the current file, the panels'
// directories, the selection, a list file or typed text; $NAME for a variable of the environment.

// The most characters a command and its expansion may have, with the terminator.
constexpr int kMacroBufferSize = 4096;

// Expands the command in the buffer (kMacroBufferSize characters) in place for the panel. Modes: 0
// normal, 1 association (name is the file; a command without a macro gets one), 2 menu pre-pass (only
// prompts are expanded). Answers 0, 1 when "!t" was used, -1 when a prompt was cancelled, an archive
// member could not be extracted, a list file could not be made or the result would not fit (the
// last two with a message; the buffer is then unchanged).
int ExpandCommandMacros(wchar_t* buffer, const wchar_t* name, int panelIndex, char mode);
// The same on a string.
int ExpandMacrosInString(Westring& command, const wchar_t* name, int panelIndex, int mode);

// Every CmdChar doubled, so that a later expansion gives the text back.
void EscapeMacroChars(Westring& text);
// Every doubled CmdChar made one again, as the expansion reads it; a single one stays.
void UndoubleMacroChars(Westring& text);

// The first name "YV#<low 16 bits of the pid>.<n>" that does not exist in the directory (the private
// temporary directory when null), as a full path; nothing is created.
void MakeTempListFileName(Westring& path, const wchar_t* directory);
// A new list file in the private temporary directory, created exclusively (a name taken meanwhile,
// or a planted link, makes the next name be tried); 0 and the file open for writing, else errno.
int CreateTempListFile(Westring& path, StdFile& file);
// Deletes the list files this process made.
void DeleteTempListFiles();
