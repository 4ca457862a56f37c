#pragma once

// Commands that the main loop dispatches to but that are not built yet. Each has the name and
// signature it will keep; until its own code arrives it does nothing (or answers "nothing done").
// pending_commands.cpp holds those of the shell, viewer, editor and archives,
// pending_panel_commands.cpp those of the panels layer.

#include <cstdint>

#include "foundation/string_collections.h"
#include "foundation/westring.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "viewer_editor/clipboard_store.h"

struct TPanel;

// Viewer and editor.
bool AskFileName(const char* prompt, Westring& name);

// Archives.
void CopyMoveArchiveFiles(TPanel panels[2], int index, bool move);
void CompressFiles(TPanel& panel);

// Panels layer: tree nodes, filters, INFO view, mount points, tree, file operations.
