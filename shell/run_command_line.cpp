#include "shell/run_command_line.h"

#include "archives/archive_panel.h"
#include "foundation/westring.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "shell/pending_commands.h"

bool GoToPanelPath(TPanel* panels, int index, const wchar_t* path, int top, int row) {
    TPanel& panel = panels[index];
    if (!SetPanelPath(panel, Westring(path))) return false;
    ChangePanelDir(panels, index, L"", false, top, row);
    return true;
}

int RunCommandLine(TPanel* panels, int panelIndex, const wchar_t* text, int sessionPrefix) {
    (void)sessionPrefix;
    if (text && *text) {
        // Typed commands run through the command runner, which is not built yet.
        return 0;
    }
    TPanel& panel = panels[panelIndex];
    if (!panel.shown || panel.count <= 0) return 0;
    entry* current = panel.Current();
    if (!current) return 0;
    if (current->flags & ENTRY_DIRECTORY) {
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
    if (OpenByAssociation(panel, panel.CurrentIndex(), command, panelIndex) == 0 && command.Length() > 0) {
        ExecuteCommand(command.Data(), panelIndex, L"", 1);
        return 2;
    }
    OpenPanelArchiveLevel(panel, current->name);
    return 2;
}
