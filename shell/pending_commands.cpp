#include "shell/pending_commands.h"

#include "console/settings.h"

// Stand-ins for the shell, viewer, editor and archive commands that are not built yet: each does
// nothing, or answers that nothing was done.

void ShowHelp(int) {}
void LoadHelpFile() {}
// Until the settings file is read, every setting keeps its default.
void LoadSettings(bool) {
    SetDefaultSettings();
}
void SaveSettings() {}
void RunUserMenu(int, bool) {}
int ConfigurationDialog() {
    return 1;
}
int ColoursDialog() {
    return 1;
}
int ConfirmationsDialog() {
    return 1;
}
void DeleteTempListFiles() {}

int ExecuteCommand(const wchar_t*, int, const wchar_t*, char) {
    return -1;
}
bool FindProgramOnPath(const wchar_t*, Westring&) {
    return false;
}
void ExpandHomeAndVariables(Westring&) {}
void OpenInFileManager(const Westring&) {}
int OpenByAssociation(const TPanel&, int, Westring&, int) {
    return -1;
}

bool EditCommandLine(Westring&, int&, int, TPanel*) {
    return false;
}
bool InsertIntoCommandLine(Westring&, const Westring&, int&) {
    return false;
}
bool CompleteCommandLine(Westring&, int&, TPanel*) {
    return false;
}
void RecallCommand(Westring&, int&, int&, Westring&, int) {}
bool SearchCommandHistory(Westring&, int&, int&, Westring&, int) {
    return false;
}
void CopyTextToClipboard(const wchar_t*) {}
Westring JoinClipboardLines() {
    return Westring();
}

bool AskFileName(const char*, Westring&) {
    return false;
}

void CopyMoveArchiveFiles(TPanel*, int, bool) {}
void CompressFiles(TPanel&) {}
void ReopenPanelArchive(TPanel&) {}
bool OpenPanelArchiveLevel(TPanel&, const wchar_t*) {
    return false;
}
