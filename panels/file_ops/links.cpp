/*
 * Makes symbolic links to the panel's current entry or to its selected entries.
 * MakeSymlinksCommand asks for the destination in the copy dialog, then calls MakeSymlinkWithRetry
 * for each link, which repeats MakeSymlink as long as the user asks for it. The panels are read
 * again at the end.
 */
#include "panels/file_ops/links.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "panels/command_targets.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"

int MakeSymlink(const Westring& link, const Westring& target) {
    // symlink takes the target first, the reverse of this function's parameters.
    if (symlink(target.ToUtf8().Data(), link.ToUtf8().Data()) == 0) return 0;
    return errno;
}

bool MakeSymlinkWithRetry(const Westring& link, const Westring& target) {
    for (;;) {
        int code = MakeSymlink(link, target);
        if (code == 0) return true;
        // The box answers through both variables: code -1 cancels, done left nonzero skips this
        // link, and done set to 0 tries again.
        int done = 1;
        // Whatever failed, failed at the link's own path: making a link never looks at its target.
        FileErrorBox(&code, &done, link.Data(), nullptr);
        if (code == -1) return false;
        if (done != 0) return true;
    }
}

void MakeSymlinksCommand(TPanel& panel, const Westring& destination) {
    // The entries themselves (in Tree mode the node under the cursor), never "..".
    const std::vector<TCommandTarget> targets = CommandTargets(panel);
    if (targets.empty() || targets.front().inArchive) return;
    const int selected = panel.InTreeView() ? 0 : panel.selectedCount;
    const Westring currentName = targets.front().path.FileNamePart();
    const Westring proposed = destination.WithTrailingSlash();
    Westring title;
    // For a selection the field holds only the directory. For a single entry the name is added, so
    // the link itself can be renamed; only the copy in the title is shortened.
    Westring field = proposed;
    if (selected > 0) {
        char text[80];
        std::snprintf(text, sizeof text, "Make symbolic link%s to %d file%s in", selected == 1 ? "" : "s",
                      selected, selected == 1 ? "" : "s");
        title = Westring(text);
    } else {
        Westring name(currentName);
        ShortenPath(name, 45);
        title = Westring(L"Make symbolic link to \"") + name + L"\" as";
        field += currentName;
    }

    TPanel* other = Panels ? &Panels[1 - PanelIndex(panel)] : &panel;
    CCopyDlg dialog(&panel, other, title, field, false, true);
    dialog.proposedDirectory = proposed;
    for (;;) {
        if (dialog.Run() != KEYCODE_ENTER) return;
        // A single entry's text is the path of the link, not a directory, so it is not checked. A
        // selection asks again until the destination is an existing directory.
        if (selected == 0) break;
        int flags = 0;
        if (GetPathFlags(dialog.destination.WithoutTrailingSlash().Data(), flags) == 0 &&
            (flags & ENTRY_DIRECTORY))
            break;
        StopProgressAndMessageBox(nullptr, L"Destination must be a valid directory",
                                  dialog.destination.Data(), MB_OK);
    }
    dialog.SetHidden(true);

    if (selected > 0) {
        const Westring linkDirectory = dialog.destination.WithTrailingSlash();
        for (const TCommandTarget& target : targets) {
            entry& e = *target.item;
            // Cancelling stops here and leaves this entry and the later ones selected; a skipped
            // link counts as dealt with and its entry is deselected.
            if (!MakeSymlinkWithRetry(linkDirectory + e.name, target.path)) break;
            e.selected = 0;
            e.savedSelection = 1;
        }
    } else {
        MakeSymlinkWithRetry(dialog.destination, targets.front().path);
    }
    // Done after a cancel as well, since earlier links may already exist.
    RereadPanels();
}
