/*
 * Connects the internal editor and viewer to the shell's key bar, help and settings path by
 * filling in hook tables. Small adapters bridge the places where a hook's signature differs from
 * the shell's function.
 */
#include "shell/editor_hooks.h"

#include "console/settings.h"
#include "foundation/string_collections.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/help.h"
#include "shell/key_bar.h"
#include "shell/program_files.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

void DrawLabels(const char* const labels[10]) {
    // The cast relies on KeyBarLabels having the same layout as ten consecutive label pointers.
    DrawKeyBar(*reinterpret_cast<const KeyBarLabels*>(labels));
}

void EditAt(const wchar_t* name, int64_t position, int length) {
    EditFile(name, position, length);
}

// A settings file named explicitly takes precedence over the one among the program files.
Westring SettingsFilePath() {
    return ExplicitIniPath.Length() > 0 ? ExplicitIniPath : GetProgramFilePath(IniFile, 0);
}

}  // namespace

void InstallEditorHooks() {
    // The viewer shares these; whichever installs first wins, they are the same services.
    if (!viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar = DrawLabels;
    if (!viewerEditorHooks.keyBarClickToKey) viewerEditorHooks.keyBarClickToKey = KeyBarClickToKey;
    if (!viewerEditorHooks.showHelp) viewerEditorHooks.showHelp = ShowHelp;
    if (!viewerEditorHooks.editFile) viewerEditorHooks.editFile = EditAt;
    // Unlike the shared hooks above, these two are set unconditionally, so a repeated call
    // overwrites them.
    editorHooks.settingsFilePath = SettingsFilePath;
    // One internal clipboard for the editor, the fields and the command line.
    editorHooks.clipboard = &ClipboardStore;
}
