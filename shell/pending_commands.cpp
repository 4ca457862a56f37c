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
bool AskFileName(const char*, Westring&) {
    return false;
}

void CopyMoveArchiveFiles(TPanel*, int, bool) {}
void CompressFiles(TPanel&) {}
void ReopenPanelArchive(TPanel&) {}
bool OpenPanelArchiveLevel(TPanel&, const wchar_t*) {
    return false;
}
Westring ExtractArchiveMember(TPanel&, const wchar_t*) {
    return Westring();
}
