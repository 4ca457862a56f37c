/*
 * Runs the delete and make-directory commands of a panel: asks the user, works out full paths,
 * passes them to DeleteOneFile, DeleteDirectory or CreateDir, then rereads the panels.
 * DeleteFilesCommand does the asking and DeleteSelectedEntries the deleting, for the selection or
 * else the entry under the cursor; DeleteNamedFile takes a typed path instead. Both delete
 * commands first reset the shared answers ReadOnlyAnswer and DeleteTreeAll, and hold BreakFlag at
 * 1 while they delete. After directory changes the tree is saved for the panel that owns it, which
 * may be the other one.
 */
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

namespace {

// The wider of the two texts, at least 18 (42 with the radio buttons), made even and given 4
// columns more. "Do you wish to delete" has 21 characters, so with a short name the width is 21 +
// 1 + 4 = 26.
int DeleteDialogWidth(const char* first, const Westring& second, bool readOnly) {
    int w = 18;
    if (static_cast<int>(std::strlen(first)) > w) w = static_cast<int>(std::strlen(first));
    if (second.Length() > w) w = second.Length();
    if (readOnly && w < 42) w = 42;
    return w + (w & 1) + 4;
}

// Shortens a copy, so the caller's full path stays usable for the deletion. An 80-column screen
// allows 70 characters; on a very narrow one the limit stays at 10.
Westring ShortenedName(const Westring& name) {
    Westring shown = name;
    ShortenPath(shown, ScreenColumns - 10 > 10 ? ScreenColumns - 10 : 10);
    return shown;
}

// The panel's directory with '/' and the name.
Westring PathInPanel(const TPanel& panel, const wchar_t* name) {
    return GetPanelDir(panel).WithTrailingSlash() + name;
}

// A link to a directory does not count: it goes to DeleteOneFile as a single entry, and no tree
// deletion starts through it.
bool IsRealDirectory(const entry& e) {
    return (e.flags & ENTRY_DIRECTORY) && !(e.flags & ENTRY_LINK);
}

// The panel whose tree follows the changes: the other one while this one shows the tree.
TPanel* TreeOwner(TPanel* panel) {
    if (panel->InTreeView() && Panels) return &Panels[1 - PanelIndex(*panel)];
    return panel;
}

// Clears BreakFlag on every way out of its scope, so the early returns of a cancelled dialog need
// no cleanup of their own.
struct BreakReset {
    ~BreakReset() { BreakFlag = 0; }
};

}  // namespace

// The parameter is called readOnly here, unlike in the header, so that &readOnlyChoice below means
// the member. The member outlives Run, and the caller reads the answer from it afterwards. The
// radio buttons account for the two extra rows.
CDeleteDlg::CDeleteDlg(const char* first, const Westring& second, bool readOnly)
    : Dialog(-1, -4, DeleteDialogWidth(first, second, readOnly), readOnly ? 8 : 6,
             ScreenColours[COLOUR_MESSAGES]) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    WriteTextCentred8(0, first, colour);
    WriteTextCentred(1, second.Data(), colour);
    if (readOnly) {
        AddStaticText(1, 3, "Delete Read Only: ", colour);
        AddRadioButton(19, 3, 1, &readOnlyChoice, 0, "As_k");
        AddRadioButton(27, 3, 0, &readOnlyChoice, 1, "_All");
        AddRadioButton(35, 3, 0, &readOnlyChoice, 2, "Non_e");
    }
    AddOkCancel(-1, -1, 1);
}

// Asks nothing itself and relies on the caller for the reset answers and BreakFlag. Entries in an
// archive go to the hook; with no hook set, nothing happens.
void DeleteSelectedEntries(TPanel* panel) {
    if (panel->archive != nullptr) {
        if (panelHooks.deleteFromArchive) panelHooks.deleteFromArchive(*panel);
        return;
    }
    TPanel* owner = TreeOwner(panel);
    if (panel->selectedCount > 0) {
        bool treeChanged = false;
        // The panel's descript.ion loses the lines of what went in one write, not one per entry.
        DescriptionBatch descriptionChanges;
        for (int i = 0; i < panel->count; i++) {
            // Checked before each entry, so a stop request leaves the remaining entries untouched.
            if (BreakFlag.load() == 2 || EscPressed()) break;
            entry* e = panel->entries[i];
            if (!e->selected) continue;
            Westring path = PathInPanel(*panel, e->name);
            int result;
            if (IsRealDirectory(*e)) {
                result = DeleteDirectory(path.Data(), nullptr, nullptr);
                treeChanged = true;
            } else {
                // Mode 1 leaves the progress window open for the next file; the mode 2 call after
                // the loop closes it.
                result = DeleteOneFile(path.Data(), 1, nullptr);
            }
            // Only a cancel (-1) ends the batch; an entry that was merely not deleted (0) lets it
            // go on. The break still reaches the window close and the tree save below.
            if (result < 0) break;
        }
        DeleteOneFile(nullptr, 2, nullptr);
        if (treeChanged) SavePanelTree(*owner);
        return;
    }
    entry* e = panel->Current();
    if (!e) return;
    // In the tree view the entry's name alone does not give its place under the panel's directory,
    // so the path is taken from the tree.
    Westring path =
        panel->InTreeView() ? GetTreeEntryPath(*panel, panel->CurrentIndex()) : PathInPanel(*panel, e->name);
    if (IsRealDirectory(*e) || panel->InTreeView()) {
        DeleteDirectory(path.Data(), nullptr, nullptr);
        SavePanelTree(*owner);
    } else {
        DeleteOneFile(path.Data(), 0, nullptr);
    }
}

void DeleteFilesCommand(TPanel* panel) {
    if (!panel || panel->count == 0) return;
    // Answers such as "All" hold for one command; left standing, they would silently apply to the
    // next one.
    ReadOnlyAnswer = 0;
    DeleteTreeAll = false;
    BreakFlag = 1;
    BreakReset reset;
    if (panel->selectedCount == 0) {
        entry* e = panel->Current();
        if (!e || IsDotDotName(e->name)) return;
        Westring name =
            panel->InTreeView() ? GetTreeEntryPath(*panel, panel->CurrentIndex()) : Westring(e->name);
        // A set bit in Confirmations suppresses a question: bit 1 the first one, bit 2 the second
        // one asked for a selection.
        if (!(Confirmations & 1)) {
            // The read-only choice is offered only for a directory, whose contents may hold many
            // such files. For a single file it stays 0, Ask.
            CDeleteDlg dialog("Do you wish to delete", ShortenedName(name), IsRealDirectory(*e));
            if (dialog.Run() != KEYCODE_ENTER) return;
            ReadOnlyAnswer = dialog.readOnlyChoice;
        }
    } else {
        char text[80];
        std::snprintf(text, sizeof text, "You have selected %d file%s", panel->selectedCount,
                      panel->selectedCount > 1 ? "s" : "");
        if (!(Confirmations & 1)) {
            CDeleteDlg dialog("Delete?", Westring(text), true);
            if (dialog.Run() != KEYCODE_ENTER) return;
            ReadOnlyAnswer = dialog.readOnlyChoice;
        }
        if (!(Confirmations & 2)) {
            char first[80];
            std::snprintf(first, sizeof first, "You are deleting %d selected files from",
                          panel->selectedCount);
            Westring directory = ShortenedName(GetPanelDir(*panel));
            int w = static_cast<int>(std::strlen(first));
            if (directory.Length() > w) w = directory.Length();
            // With 5 files the first text has 38 characters, so for a shorter directory w is 38 +
            // 0 + 2 = 40, the dialog is 42 wide, and the buttons stand at 11 and 20.
            w = w + (w & 1) + 2;
            const ColourAttr colour = ScreenColours[COLOUR_ERRORS];
            Dialog dialog(-1, -4, w + 2, 6, colour);
            dialog.WriteTextCentred8(0, first, colour);
            dialog.WriteTextCentred(1, directory.Data(), colour);
            int ok = dialog.AddPushButton((w - 18) / 2, 3, 1, KEYCODE_ENTER, "_OK");
            dialog.AddPushButton((w - 18) / 2 + 9, 3, 0, KEYCODE_ESC, "Cancel");
            dialog.SetDefault(ok);
            if (dialog.Run() != KEYCODE_ENTER) return;
        }
    }
    DeleteSelectedEntries(panel);
    // Cleared here because the guard would do it only after RereadPanels has run.
    BreakFlag = 0;
    RereadPanels();
}

void DeleteNamedFile(TPanel* panel) {
    if (!panel) return;
    DeleteTreeAll = false;
    ReadOnlyAnswer = 0;
    // Relative input is resolved against base: the panel's directory, or in the tree view the
    // entry under the cursor.
    Westring base = GetPanelDir(*panel);
    Westring text;
    entry* e = panel->Current();
    if (panel->info != 0) {
        text = Westring();
    } else if (panel->InTreeView() && e) {
        text = GetTreeEntryPath(*panel, panel->CurrentIndex());
        base = text;
    } else if (e && !IsDotDotName(e->name)) {
        text = Westring(e->name);
    }
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Westring path;
    {
        Dialog dialog(-1, -4, 76, 7, colour);
        dialog.WriteText8(1, 0, "Delete the file:", colour);
        dialog.AddStringField(1, 2, 1, &text, 72, 512, 13);
        dialog.AddOkCancel(-1, -1, 1);
        // Asks again until the path is valid and exists, or the user cancels. Only path is trimmed
        // and made canonical; text keeps what was typed for the next round.
        for (;;) {
            if (dialog.Run() != KEYCODE_ENTER) return;
            path = text.Trim();
            if (CanonicalisePath(path, base.Data()) != 0) {
                StopProgressAndMessageBox(nullptr, L"Invalid Path", text.Data(), MB_OK);
                continue;
            }
            int flags = 0;
            if (GetPathFlags(path.Data(), flags) != 0) {
                StopProgressAndMessageBox(nullptr, L"File not found", path.Data(), MB_OK);
                continue;
            }
            break;
        }
    }
    if (!(Confirmations & 1)) {
        Westring shown = ShortenedName(path);
        int m = shown.Length() > 21 ? shown.Length() : 21;
        Dialog dialog(-1, -4, m + (m & 1) + 4, 6, colour);
        dialog.WriteTextCentred8(0, "Do you wish to delete", colour);
        dialog.WriteTextCentred(1, shown.Data(), colour);
        dialog.AddOkCancel(-1, -1, 1);
        if (dialog.Run() != KEYCODE_ENTER) return;
    }
    BreakFlag = 1;
    int flags = 0;
    // Looked up again because the flags read in the loop are gone with its scope, and the
    // confirmation may have stood open for a while since.
    GetPathFlags(path.Data(), flags);
    if ((flags & ENTRY_DIRECTORY) && !(flags & ENTRY_LINK)) {
        DeleteDirectory(path.Data(), nullptr, nullptr);
        SavePanelTree(*TreeOwner(panel));
    } else {
        DeleteOneFile(path.Data(), 0, nullptr);
    }
    BreakFlag = 0;
    RereadPanels();
}

void MakeDirectory(int panelIndex) {
    // The other panel is found as 1 - panelIndex, so only 0 and 1 are valid.
    if (!Panels || panelIndex < 0 || panelIndex > 1) return;
    TPanel& panel = Panels[panelIndex];
    TPanel& other = Panels[1 - panelIndex];
    Westring name;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    {
        Dialog dialog(-1, -4, 76, 6, colour);
        dialog.WriteText8(1, 0, "Create the directory", colour);
        dialog.AddStringField(1, 1, 1, &name, 72, 512, 13);
        int ok = dialog.AddPushButton(28, 3, 1, KEYCODE_ENTER, "_OK");
        dialog.AddPushButton(36, 3, 0, KEYCODE_ESC, "Cancel");
        dialog.SetDefault(ok);
        if (dialog.Run() != KEYCODE_ENTER) return;
    }
    name = name.Trim();
    if (name.Length() == 0) return;
    Westring parent;
    TPanel* owner = &panel;
    if (panel.InTreeView()) {
        parent = GetTreeEntryPath(panel, panel.CurrentIndex());
        // While this panel shows the tree, the new directories are entered in the other panel's
        // tree.
        owner = &other;
    } else if (panel.info != 0) {
        parent = GetPanelDir(other);
    } else {
        parent = GetPanelDir(panel);
    }
    Westring cursorName = name;
    // The cursor is later placed by name, so the name is upper-cased when the owner's file system
    // type occurs in CaseFilter; the path to be created keeps its case.
    if (owner->fsType[0] && CaseFilter.FindNoCase(Westring(owner->fsType)) >= 0)
        cursorName = cursorName.ToUpper();
    Westring path = name[0] == L'/' ? name : parent.WithTrailingSlash() + name;
    // Several levels at once: each missing parent is made on the way.
    for (;;) {
        // A retry starts again from the first level; directories made in the previous round now
        // exist and are skipped.
        int code = 0;
        Westring made, failed;
        int start = path[0] == L'/' ? 1 : 0;
        // The end of the path counts as a separator, hence <=. For "/a/b/c" the levels are "/a",
        // "/a/b" and "/a/b/c". The first error ends the loop, and levels already made stay.
        for (int i = start; code == 0 && i <= path.Length(); i++) {
            if (i < path.Length() && path[i] != L'/') continue;
            Westring level = path.Left(i);
            if (level.Length() == 0) continue;
            int flags = 0;
            // Existing directories are skipped only above the last level. The last one always goes
            // to CreateDir, so that an existing target is reported instead of passing as created.
            if (i < path.Length() && GetPathFlags(level.Data(), flags) == 0 && (flags & ENTRY_DIRECTORY))
                continue;
            failed = level;
            code = CreateDir(level.Data());
            if (code == 0) {
                // "/a/b" splits at 2 into "/a" and "b"; "/a" splits at 0, where the parent must be
                // given as "/".
                int slash = level.FindLast(L'/');
                Westring levelParent = slash > 0 ? level.Left(slash) : Westring("/");
                if (AddTreeDirectory(owner, levelParent.Data(), level.Data() + slash + 1))
                    SavePanelTree(*owner);
            }
        }
        if (code == 0) break;
        // What stands in the way is named as typed: the new directory itself, or a file where one
        // of its parents was to be made.
        int flags = 0;
        if ((code == EACCES || code == EEXIST) && GetPathFlags(failed.Data(), flags) == 0) {
            // With parent "/home" and name "a/b", path has 9 characters and typedStart is 6, so a
            // failed "/home/a" is shown as "a". A failed level shorter than that lies above the
            // typed part and is shown whole.
            const int typedStart = path.Length() - name.Length();
            Westring shown =
                failed.Length() >= typedStart ? failed.Mid(typedStart, failed.Length() - typedStart) : failed;
            StopProgressAndMessageBox(
                nullptr,
                (flags & ENTRY_DIRECTORY) ? L"Directory already exists" : L"File already exists named",
                shown.Data(), MB_OK);
            break;
        }
        // FileErrorBox receives done by address; if it comes back 0, the creation is tried again.
        int done = 1;
        FileErrorBox(&code, &done, path.Data(), nullptr);
        if (done) break;
    }
    RereadPanels();
    // Of "a/b" only "a" can appear in the parent's listing, so the cursor goes there.
    int slash = cursorName.Find(L'/');
    SetCursorToName(panel, (slash > 0 ? cursorName.Left(slash) : cursorName).Data());
    panel.redrawPending = true;
}
