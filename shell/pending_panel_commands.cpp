#include "shell/pending_commands.h"

// Stand-ins for the panels layer's commands that are not built yet: each does nothing.

void TogglePanelInfo(TPanel*, int) {}
void SelectMountPoint(TPanel&, bool) {}
void SelectMountPointByIndex(int) {}
void CopyMoveToOtherPanel(TPanel*, int, int, const wchar_t*) {}
void MakeDirectory(int) {}
void DeleteFilesCommand(TPanel*) {}
void DeleteNamedFile(TPanel*) {}
void EditFileAttributes(TPanel*) {}
void ChangeCaseCommand(TPanel*) {}
void ChangeDateCommand(TPanel*) {}
void ShowFileInformation(const Westring&) {}
void MakeSymlinksCommand(TPanel&, const Westring&) {}
void MakeDesktopObjects(TPanel&) {}
void CompareDirectories() {}
void FileFindCommand(TPanel&, bool) {}
