#pragma once

#include <string>

#include "foundation/westring.h"

// What the command line asks for. An empty text means that option was not given.
struct ProgramOptions {
    Westring viewFile;    // -v
    Westring editFile;    // -e
    Westring leftDir;     // -l
    Westring rightDir;    // -r
    Westring exitScript;  // -x
    Westring iniFile;     // a bare argument naming an existing file that is not a directory
};

// The text written for an option letter the program does not know.
extern const char* const UsageText;

// Reads argv[1..argc-1]. namesSettingsFile tells whether a bare argument names an existing path
// that is not a directory (the only kind that is taken as a settings file). Answers -1 to go on,
// or the exit code to end with; output then holds what goes to standard output.
int ParseProgramOptions(int argc, const char* const* argv, bool (*namesSettingsFile)(const char* path),
                        ProgramOptions& options, std::string& output);

// The file-system test that start-up passes to the parser.
bool NamesExistingNonDirectory(const char* path);
