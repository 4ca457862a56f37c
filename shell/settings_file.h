#pragma once

// The settings file yv.ini: loading at start-up (defaults, then the file), the reload that takes
// only associations, environment and archivers, and saving through a replacement file.

#include "foundation/std_file.h"
#include "foundation/westring.h"

// Section indexes: 0-9 the archivers, 10-14 the association sections, 15 "[Environment]",
// 16 "[General Options]".
enum IniSection {
    INI_FIRST_ARCHIVER = 0,
    INI_ASSOCIATIONS = 10,
    INI_DIRECTORY_COLOURS = 14,
    INI_ENVIRONMENT = 15,
    INI_GENERAL_OPTIONS = 16,
    INI_SECTION_COUNT = 17,
};

// The headers, by section index; they match only exactly.
extern const char* const IniSectionHeaders[INI_SECTION_COUNT];

// Lines handed to ParseIniLine since the program started; the "Bad directive" message shows it.
extern int IniLinesRead;

// Reads the settings file (see the file's comment); a file's problems are reported together, once
// for each state of the file. Answers 0 (also when there is no file) or the errno value of an open
// or read failure, which has been shown.
int LoadSettings(bool reload);
// Reloads, then rewrites the settings file as a whole; a failure is shown and leaves the old file.
void SaveSettings();
// The same, answering 0 or the errno value of the failure (already shown).
int WriteSettingsFile();

void ParseIniLine(char* line, int* section, bool reload);
Westring IniFilePath(int openFlags);
// Opens the settings file to read (SF_READ); errors other than ENOENT are shown. Answers the error.
int OpenIniFile(StdFile& file, int openFlags);

// Lines and Columns (when not 0) become the console size, within one rule for the file and the
// Configuration dialog alike: rows from 25 to 250 (any other count gives 25), columns from 80.
void ApplyScreenSizeSettings();

void TrimSpaces(char* text);
// Removes the leading white space only (a value keeps its trailing blanks).
void TrimLeadingSpaces(char* text);
int ParseSortKeyword(const char* word);
int ParsePanelStyle(const char* word);
int ParsePanelType(const char* word);
void WriteAssociationSection(int section, StdFile& file);
