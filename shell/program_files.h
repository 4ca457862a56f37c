#pragma once

#include "foundation/westring.h"

// The program's own files, named after the program.
enum ProgramFileKind {
    HelpFile = 0,
    ManualFile = 1,
    UserMenuFile = 2,
    IniFile = 3,
    HistoryFile = 4,
    LogFile = 5,
    SyntaxFile = 6,
};

// The program's own path, absolute and canonical; its file name names the program's files.
extern Westring ProgramPath;

// The path of one of the program's files; shared chooses the shared syntax file over the
// per-user one. Creates nothing.
Westring GetProgramFilePath(ProgramFileKind kind, int shared);

// The user's home directory: HOME, or the password database's entry when HOME is unset or empty;
// empty when neither gives one.
Westring GetHomeDirectory();

// The per-user directory with a trailing '/' (".yvl/" relative when there is no home directory).
Westring GetUserDirectory();

// Creates the per-user directory (mode 0700) when it does not exist yet, so that it can be
// written into. Answers 0 or the errno value of the failure.
int EnsureUserDirectory();
