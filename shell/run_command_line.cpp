/*
 * Decides what Enter does from two things: whether text was typed and, if not, what the panel's
 * current entry is. Typed text becomes a command for a panel with a file listing. Otherwise a
 * directory is entered, and a file is run through its association or, failing that, opened as an
 * archive. Both command paths add to the history before they run anything.
 */
#include "shell/run_command_line.h"

#include "archives/archive_panel.h"
#include "console/console.h"
#include "foundation/shell_quote.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"
#include "panels/command_targets.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/history.h"
#include "viewer_editor/clipboard_store.h"

int RunCommandLine(TPanel* panels, int panelIndex, const wchar_t* text, int sessionPrefix) {
    if (!panels) return 0;
    if (text && *text) {
        // A panel showing information or the tree hands the command to its neighbour: 1 - 0 gives
        // 1 and 1 - 1 gives 0. The neighbour is not tested in turn.
        if (panels[panelIndex].info == 1 || panels[panelIndex].InTreeView()) panelIndex = 1 - panelIndex;
        // A blank that the quoting of a name escaped is part of the name, not white space to trim.
        const Westring given = TrimCommandText(Westring(text));
        Westring command = given;
        if (sessionPrefix) WrapInSessionPrefix(command);
        if (command.Length() == 0) return 0;
        const Westring shown = CommandPrompt(panels[panelIndex]) + command;
        // The history gets the line without the session prefix, whereas the line shown after the
        // prompt carries it.
        AddCommandHistory(given.Data(), false);
        RunCommandOnPanelFiles(command.Data(), panelIndex, shown.Data(), 0);
        if (Console) Console->WriteTTY("\n");
        return 2;
    }
    TPanel& panel = panels[panelIndex];
    // In the INFO view the listing is out of sight: its current entry is not what the user chose.
    if (!PanelShowsEntries(panel) || panel.count <= 0) return 0;
    entry* current = panel.Current();
    if (!current) return 0;
    if (current->flags & ENTRY_DIRECTORY) {
        // The tree stays where it is and the directory opens in the opposite panel; outside the
        // tree the panel itself moves.
        if (panel.InTreeView()) {
            const Westring directory = GetTreeEntryPath(panel, panel.CurrentIndex());
            GoToPanelPath(panels, 1 - panelIndex, directory.Data(), 0, 0);
            return 1;
        }
        const Westring name(current->name);
        ChangePanelDir(panels, panelIndex, name.Data(), false, -1, 0);
        return 1;
    }
    Westring command;
    // Both tests are needed: a zero answer with an empty command leaves nothing to run, and the
    // entry then goes on to the archive attempt at the end.
    if (OpenByAssociation(*current, command, panelIndex) == 0 && command.Length() > 0) {
        if (sessionPrefix) WrapInSessionPrefix(command);
        Westring remembered = command;
        // Only the remembered copy is escaped, so that macro characters in it, from a file name
        // for instance, stay literal when the line is recalled. ExecuteCommand gets the command
        // unescaped.
        EscapeMacroChars(remembered);
        AddCommandHistory(remembered.Data(), false);
        const Westring shown = CommandPrompt(panel) + command;
        ExecuteCommand(command.Data(), panelIndex, shown.Data(), 1);
        return 2;
    }
    OpenPanelArchiveLevel(panel, current->name);
    return 2;
}
