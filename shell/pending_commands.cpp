#include "shell/pending_commands.h"

#include "console/settings.h"

// Stand-ins for the shell, viewer, editor and archive commands that are not built yet: each does
// nothing, or answers that nothing was done.

bool AskFileName(const char*, Westring&) {
    return false;
}

void CopyMoveArchiveFiles(TPanel*, int, bool) {}
void CompressFiles(TPanel&) {}
