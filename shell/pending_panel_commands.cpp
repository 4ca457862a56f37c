#include "shell/pending_commands.h"

// Stand-ins for the panels layer's commands that are not built yet: each does nothing.

void TogglePanelInfo(TPanel*, int) {}
void SelectMountPoint(TPanel&, bool) {}
void SelectMountPointByIndex(int) {}
void EditFileAttributes(TPanel*) {}
void ChangeCaseCommand(TPanel*) {}
void ChangeDateCommand(TPanel*) {}
void ShowFileInformation(const Westring&) {}
void MakeSymlinksCommand(TPanel&, const Westring&) {}
void MakeDesktopObjects(TPanel&) {}
void CompareDirectories() {}
