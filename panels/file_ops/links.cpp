#include "panels/file_ops/links.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"

int MakeSymlink(const Westring& link, const Westring& target) {
    if (symlink(target.ToUtf8().Data(), link.ToUtf8().Data()) == 0) return 0;
    return errno;
}

bool MakeSymlinkWithRetry(const Westring& link, const Westring& target) {
    for (;;) {
        int code = MakeSymlink(link, target);
        if (code == 0) return true;
        int done = 1;
        FileErrorBox(&code, &done, target.Data(), link.Data());
        if (code == -1) return false;
        if (done != 0) return true;
    }
}

void MakeSymlinksCommand(TPanel& panel, const Westring& destination) {
    entry* current = panel.Current();
    if (!current) return;
    const int selected = panel.selectedCount;
    const Westring proposed = destination.WithTrailingSlash();
    Westring title;
    Westring field = proposed;
    if (selected > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "Make symbolic link%s to %d file%s in", selected == 1 ? "" : "s",
                      selected, selected == 1 ? "" : "s");
        title = Westring(text);
    } else {
        Westring name(current->name);
        ShortenPath(name, 45);
        title = Westring(L"Make symbolic link to \"") + name + L"\" as";
        field += current->name;
    }

    TPanel* other = Panels ? &Panels[1 - PanelIndex(panel)] : &panel;
    CCopyDlg dialog(&panel, other, title, field, false, true);
    dialog.proposedDirectory = proposed;
    for (;;) {
        if (dialog.Run() != KEYCODE_ENTER) return;
        if (selected == 0) break;
        int flags = 0;
        if (GetPathFlags(dialog.destination.WithoutTrailingSlash().Data(), flags) == 0 &&
            (flags & ENTRY_DIRECTORY))
            break;
        StopProgressAndMessageBox(nullptr, L"Destination must be a valid directory",
                                  dialog.destination.Data(), MB_OK);
    }
    dialog.SetHidden(true);

    const Westring directory = GetPanelDir(panel).WithTrailingSlash();
    if (selected > 0) {
        const Westring linkDirectory = dialog.destination.WithTrailingSlash();
        for (int i = 0; i < panel.count; i++) {
            entry& e = *panel.entries[i];
            if (!e.selected) continue;
            if (!MakeSymlinkWithRetry(linkDirectory + e.name, directory + e.name)) break;
            e.selected = 0;
            e.savedSelection = 1;
        }
    } else {
        MakeSymlinkWithRetry(dialog.destination, directory + current->name);
    }
    RereadPanels();
}
