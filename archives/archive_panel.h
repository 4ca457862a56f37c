#pragma once

#include "foundation/westring.h"

struct TPanel;

// Installs the panels' archive hooks (levels, their paths, listing inside them).
void InstallArchiveHooks();

// Opens the panel's file name as an archive level and shows its root; false (nothing changed) when
// the file is no archive the program can list. Inside an archive the member is extracted first and
// opens as a nested level.
bool OpenPanelArchiveLevel(TPanel& panel, const wchar_t* name);

// Leaves the innermost archive level for the directory that holds its file, the cursor on the file.
void LeaveArchiveToFileDirectory(TPanel& panel);

// Lists the panel's innermost level again after a command changed its file (a changed extracted
// member is packed back first): 0, or -1 when the file no longer opens as an archive (the panel is
// then left without that level).
int ReopenPanelArchive(TPanel& panel);

// The member of the panel's innermost archive level (a name in the panel's directory) extracted to a
// temporary copy: its path, or empty when it could not be extracted (the error was shown).
Westring ExtractArchiveMember(TPanel& panel, const wchar_t* name);
