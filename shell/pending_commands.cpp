#include "shell/pending_commands.h"

#include "console/settings.h"

// Stand-ins for the shell, viewer, editor and archive commands that are not built yet: each does
// nothing, or answers that nothing was done.

Westring ExtractArchiveMember(TPanel&, const wchar_t*) {
    return Westring();
}
