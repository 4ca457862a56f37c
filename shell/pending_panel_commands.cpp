#include "shell/pending_commands.h"

// Stand-ins for the panels layer's commands that are not built yet: each does nothing.

void SetTreeNodeExpanded(TPanel&, bool, bool) {}
void MoveToTreeSibling(TPanel&, int) {}
void CountDirectorySizes(TPanel&, bool) {}
void EditFileAttributes(TPanel*) {}
void ChangeCaseCommand(TPanel*) {}
void ChangeDateCommand(TPanel*) {}
void FileFindCommand(TPanel&, bool) {}
