/*
 * Runs the panels' copy and move command: it works out the sources and a default destination, asks
 * in a dialog unless a destination is preset, and hands the items one by one to MoveOneItem or
 * CopyOneItem. ApplyDestinationMask turns the destination and a source name into the item's target
 * path, and IsSameDevice decides whether a move has its sizes counted first. Once copying starts,
 * a CommandEnd object resets the shared state (progress, CopyWindow, BreakFlag) on the way out,
 * and the panels are reread after that. For each item the order is gate, Enter, engine, Leave,
 * then the tree and the marks.
 */
#include "panels/file_ops/copy_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/string_field.h"
#include "foundation/break_flag.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/time_stamp.h"
#include "foundation/wildcard.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/descriptions.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

namespace {

constexpr int kKeyAltD = 0x10020;
constexpr int kKeyF5 = 0x1003F;
constexpr int kKeyF6 = 0x10040;
constexpr int kKeyDirHistory = 0x1002B;

// A path without a slash comes back whole, and one that ends in a slash gives an empty string:
// "/a/b" gives "b", "/a/" gives "".
Westring LastPartOf(const Westring& path) {
    int slash = path.FindLast(L'/');
    return slash < 0 ? path : path.Mid(slash + 1, path.Length() - slash - 1);
}

bool HasWildcard(const Westring& text) {
    return text.Find(L'*') >= 0 || text.Find(L'?') >= 0;
}

// stat follows links, so a link to a directory counts as one; a path that cannot be read does not.
bool IsExistingDirectory(const Westring& path) {
    struct stat status;
    return stat(path.ToUtf8().Data(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool ExactlyEqual(const Westring& a, const Westring& b) {
    return a.Length() == b.Length() && std::wcscmp(a.Data(), b.Data()) == 0;
}

}  // namespace

void ApplyDestinationMask(const wchar_t* source, const wchar_t* destination, Westring& result) {
    Westring target(destination);
    // The root keeps its slash, which is its whole path; it falls through to the last rule and
    // receives the name.
    bool trailingSlash = target.Length() > 1 && target[target.Length() - 1] == L'/';
    if (trailingSlash) target = target.Left(target.Length() - 1);
    Westring sourcePart = LastPartOf(Westring(source));
    Westring targetPart = LastPartOf(target);
    Westring head = target.Left(target.Length() - targetPart.Length());
    if (HasWildcard(targetPart)) {
        Westring name;
        MakeTargetName(sourcePart.Data(), targetPart.Data(), name);
        result = head + name;
        return;
    }
    if (trailingSlash) {
        result = target.WithTrailingSlash() + sourcePart;
        return;
    }
    // An existing directory with the source's own name is taken as the target itself, not as a
    // place to put the source in: "/a/docs" to "/b/docs" stays "/b/docs" rather than becoming
    // "/b/docs/docs". A trailing slash asks for the nested form.
    if (!IsExistingDirectory(target) || ExactlyEqual(targetPart, sourcePart) ||
        ExactlyEqual(target, Westring(source))) {
        result = target;
        return;
    }
    result = target.WithTrailingSlash() + sourcePart;
}

// The destination need not exist, only its directory part is looked at: "/b/x.txt" and "/b/" both
// test "/b", "/x.txt" tests "/", and a bare name tests the current directory. When either stat
// fails the answer is true, so a move then goes ahead without counting sizes.
bool IsSameDevice(const wchar_t* sourceDirectory, const wchar_t* destination) {
    Westring target(destination);
    int slash = target.FindLast(L'/');
    Westring directory = slash > 0 ? target.Left(slash) : Westring(slash == 0 ? "/" : ".");
    struct stat a, b;
    if (stat(Westring(sourceDirectory).ToUtf8().Data(), &a) != 0 || stat(directory.ToUtf8().Data(), &b) != 0)
        return true;
    return a.st_dev == b.st_dev;
}

// The controls are given the addresses of destination and overwrite, so the members hold the
// answers when Run returns. Without the Overwrite row, overwrite stays 0, which the caller then
// stores as Ask.
CCopyDlg::CCopyDlg(TPanel* panel, TPanel* otherPanel, const Westring& title, const Westring& initial,
                   bool showOverwrite, bool nameKeys)
    : Dialog(-1, -4, 76, showOverwrite ? 9 : 7, ScreenColours[COLOUR_MESSAGES]),
      destination(initial),
      source(panel),
      other(otherPanel) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    WriteText(1, 0, title.Data(), colour);
    field = AddStringField(1, 2, 1, &destination, 72, 512, 10);
    if (showOverwrite) {
        AddStaticText(1, 4, "Overwrite", colour);
        AddRadioButton(11, 4, 1, &overwrite, 0, "As_k");
        AddRadioButton(22, 4, 0, &overwrite, 1, "_Always");
        AddRadioButton(33, 4, 0, &overwrite, 2, "N_ever");
        AddRadioButton(44, 4, 0, &overwrite, 3, "If O_lder");
    }
    static const ButtonDef buttons[] = {{KEYCODE_ENTER, "_OK"},
                                        {KEYCODE_ESC, "Cancel"},
                                        {static_cast<int32_t>(KEYCODE_F10), "F10-_Tree"},
                                        {kKeyDirHistory, "Dir _Hist"},
                                        {0, nullptr}};
    AddButtonRow(-1, -1, 1, buttons);
    // An exit key makes Dialog::Run return its code, which the loop in CCopyDlg::Run acts on
    // before it shows the dialog again.
    AddExitKey(KEYCODE_F10);
    AddExitKey(kKeyDirHistory);
    // These keys switch between a bare name and a full path, which makes sense for one item only;
    // a group passes false.
    if (nameKeys) {
        AddExitKey(kKeyAltD);
        AddExitKey(kKeyF5);
        AddExitKey(kKeyF6);
    }
}

// Loops until Enter or Esc: the other keys change destination and go back into the same dialog.
int CCopyDlg::Run() {
    for (;;) {
        int answer = Dialog::Run();
        if (answer == KEYCODE_ENTER || answer == KEYCODE_ESC) return answer;
        if (answer == static_cast<int>(KEYCODE_F10)) {
            // The tree works on a copy, so leaving it without a choice keeps what was typed.
            Westring chosen = destination;
            if (ShowDirectoryTree(*source, chosen, ScreenColumns / 2 - 2)) destination = chosen;
        } else if (answer == kKeyDirHistory) {
            if (panelHooks.chooseFromDirectoryHistory) {
                Westring chosen = panelHooks.chooseFromDirectoryHistory();
                if (chosen.Length() > 0) destination = chosen.WithTrailingSlash();
            }
        } else if (answer == kKeyAltD || answer == kKeyF5 || answer == kKeyF6) {
            // The keys toggle: "/b/x.txt" becomes "x.txt", and the next press puts
            // proposedDirectory, or else the other panel's directory, in front again. A directory
            // typed by hand is therefore not restored.
            int slash = destination.FindLast(L'/');
            if (slash >= 0)
                destination = destination.Mid(slash + 1, destination.Length() - slash - 1);
            else
                destination = (proposedDirectory.Length() > 0 ? proposedDirectory : GetPanelDir(*other))
                                  .WithTrailingSlash() +
                              destination;
        } else {
            continue;
        }
        // The text was changed behind the field's back, so its cursor is moved to the new end, and
        // replaceOnFirstKey is cleared so that the next key typed edits the text instead of
        // replacing it.
        if (StringField* text = dynamic_cast<StringField*>(Element(field))) {
            text->cursor = destination.Length();
            text->scroll = 0;
            text->replaceOnFirstKey = false;
        }
        Redraw(-1);
    }
}

// The source is panels[index] and the other panel is panels[1 - index]; a null array or another
// index does nothing.
void CopyMoveToOtherPanel(TPanel panels[2], int index, int mode, const wchar_t* preset) {
    if (!panels || index < 0 || index > 1) return;
    CopyMoveFiles(&panels[index], &panels[1 - index], mode, preset);
}

namespace {

// Declared once the checks are passed, so every later way out of the branch cleans up. It must
// come after the StdFile and the progress it points to, so that they outlive it. The destructor's
// body runs before descriptionChanges is destroyed.
struct CommandEnd {
    StdFile* descriptions;
    CCopyProgress* progress;
    // Each directory's descript.ion is written once, for every entry the command copied, moved or
    // took away (nothing for an entry skipped, failed or left when the command was stopped).
    DescriptionBatch descriptionChanges;
    CommandEnd(StdFile* descriptions, CCopyProgress* progress)
        : descriptions(descriptions), progress(progress) {}
    ~CommandEnd() {
        descriptions->Close();
        ForgetDescriptionIndexes();
        progress->Stop();
        delete CopyWindow;
        CopyWindow = nullptr;
        BreakFlag = 0;
    }
};

void (*copyItemCheckedHook)(const Westring& sourcePath) = nullptr;

// The directory a gate held for one item: while entered, the engine reaches the item from it.
struct HeldItemDirectory {
    // Filled by the gate; this object owns the descriptor from then on and closes it.
    CopyItemDirectory directory;
    std::unique_ptr<CopySourceDirectory> scope;
    // 0, or the item's result when the directory cannot be taken (reported): the item is then left
    // alone rather than reached by its path.
    int Enter(const Westring& sourcePath) {
        // Called before the held directory is entered, and also when the gate gave none.
        if (copyItemCheckedHook != nullptr) copyItemCheckedHook(sourcePath);
        if (directory.fd < 0) return 0;
        // The engine would work in the held directory, so that directory and the file's name must
        // spell exactly the source path. With "/a" held, "/a/x.txt" passes and "/b/x.txt" is
        // reported as ESTALE.
        const Westring joined = directory.path.WithTrailingSlash() + sourcePath.FileNamePart();
        if (std::wcscmp(joined.Data(), sourcePath.Data()) != 0) {
            int code = ESTALE, done = 1;
            FileErrorBox(&code, &done, sourcePath.Data(), nullptr);
            return code;
        }
        scope = std::make_unique<CopySourceDirectory>(directory.fd, directory.path);
        if (scope->Entered()) return 0;
        // errno is read before anything else can change it. The code is returned as FileErrorBox
        // leaves it, and a -1 ends the group loop.
        int code = errno, done = 1;
        FileErrorBox(&code, &done, sourcePath.Data(), nullptr);
        return code;
    }
    // Ends the scope right after the engine call, so that tree and description updates run outside
    // it; the descriptor stays open until the destructor.
    void Leave() { scope.reset(); }
    ~HeldItemDirectory() {
        // The scope was built on the descriptor, so it goes before the descriptor is closed.
        scope.reset();
        if (directory.fd >= 0) close(directory.fd);
    }
};

// A destination typed relative to the directory that holds the source: a tree line's parent in Tree
// mode (the tree panel's own path is only where it was before), else the panel's directory.
Westring CanonicalDestination(const Westring& text, const Westring& base, bool& ok) {
    // The returned path may be used only when ok is true; otherwise the user has been told, with
    // the text as typed.
    Westring path = text;
    ok = CanonicalisePath(path, base.Data()) == 0;
    if (!ok) StopProgressAndMessageBox(nullptr, L"Invalid path", text.Data(), MB_OK);
    return path;
}

}  // namespace

void SetCopyItemCheckedHook(void (*hook)(const Westring& sourcePath)) {
    copyItemCheckedHook = hook;
}

// Has two branches: one item (nothing marked, or a tree line) and the marked group. With a preset
// no dialog appears and OverwriteMode keeps the value it had. Returns before CommandEnd is
// declared leave the disk and the panels as they were.
void CopyMoveFiles(TPanel* panel, TPanel* other, int mode, const wchar_t* preset, CopyItemGate gate,
                   void* gateContext) {
    if (!panel || !other) return;
    const bool move = (mode & 1) != 0;
    // When the source panel shows a tree, the tree that is tested and saved is the other panel's.
    TPanel* treeOwner = panel->InTreeView() ? other : panel;
    CCopyProgress progress;
    // Set anew for each command; a panel with an empty file system type never turns it on.
    CopyLowerCase = panel->fsType[0] && CaseFilter.FindNoCase(Westring(panel->fsType)) >= 0;
    ResetBatchAnswers();
    progress.done = 0;
    if (panel->count == 0) return;
    entry* current = panel->Current();
    if (!current) return;
    const bool treeLine = panel->InTreeView();
    Westring sourceName =
        treeLine ? GetTreeEntryPath(*panel, panel->CurrentIndex()) : Westring(current->name);
    // The directory that holds the source: for a tree line the node's parent.
    const Westring panelDir =
        treeLine
            ? (sourceName.FindLast(L'/') > 0 ? sourceName.Left(sourceName.FindLast(L'/')) : Westring(L"/"))
            : GetPanelDir(*panel);

    Westring destination;
    // With the other panel at "/b" and the cursor on x.txt the default is "/b/x.txt", and with
    // files marked it is "/b/". Where that panel is hidden or shows information, or mode bit 1 is
    // set, the default is the bare name.
    if (other->shown && other->info == 0 && !(mode & 2)) {
        Westring otherDir =
            other->InTreeView() ? GetTreeEntryPath(*other, other->CurrentIndex()) : GetPanelDir(*other);
        destination = otherDir.WithTrailingSlash();
        if (panel->selectedCount == 0 || treeLine) destination += LastPartOf(sourceName);
    } else {
        destination = LastPartOf(sourceName);
    }

    StdFile descriptions;
    Westring cursorName;
    bool reachedCopy = false;
    // A tree line's mark shows the other panel's directory: it is never a selection.
    if (panel->selectedCount == 0 || treeLine) {
        // Neither the parent entry nor the root of the tree can be a source.
        if (IsDotDotName(current->name) || (treeLine && sourceName == L"/")) return;
        if (!preset) {
            Westring shown = sourceName;
            ShortenPath(shown, 55);
            Westring title = Westring(move ? "Move/Rename" : "Copy") + L" \"" + shown + L"\" to";
            // A single file gets no Overwrite row, so OverwriteMode becomes 0 (Ask) for it.
            bool isDirectory = (current->flags & ENTRY_DIRECTORY) != 0;
            CCopyDlg dialog(panel, other, title, destination, isDirectory, true);
            if (dialog.Run() != KEYCODE_ENTER) return;
            destination = dialog.destination.Trim();
            OverwriteMode = dialog.overwrite;
        } else {
            destination = Westring(preset).Trim();
        }
        // Also keeps the index of the last character below in range.
        if (destination.Length() == 0) return;
        // Taken from the text as typed, as the canonical path no longer shows that ".." was meant
        // as a directory. In "/x/docs/sub", ".." is "/x/docs"; for an entry named docs,
        // ApplyDestinationMask would return that directory itself instead of "/x/docs/docs".
        bool directoryName = destination == L".." || destination[destination.Length() - 1] == L'/';
        bool ok;
        Westring canonical = CanonicalDestination(destination, panelDir, ok);
        if (!ok) return;
        Westring target;
        if (directoryName)
            target = canonical.WithTrailingSlash() + LastPartOf(sourceName);
        else
            ApplyDestinationMask(sourceName.Data(), canonical.Data(), target);
        // A copy always has its sizes counted, a move only when it crosses devices, where a rename
        // cannot do it. A false from the count ends the command before anything is copied.
        if ((!move || !IsSameDevice(panelDir.Data(), target.Data())) && !CountDirectorySizes(*panel, true))
            return;
        reachedCopy = true;
        CommandEnd end(&descriptions, &progress);
        Westring sourcePath = sourceName;
        CanonicalisePath(sourcePath, panelDir.Data());
        HeldItemDirectory held;
        // A refusal returns without rereading the panels; CommandEnd still cleans up.
        if (gate && !gate(*current, gateContext, held.directory)) return;
        OpenDescriptionFile(sourcePath.Data(), nullptr, &descriptions, false, false);
        // A tree line's size field holds its drawing bits, not a size.
        progress.total = static_cast<uint64_t>(!treeLine && current->size > 0 ? current->size : 0);
        progress.startTime = static_cast<double>(SecondsNow());
        // A result other than 0 keeps the engine from being called, and the tree and the cursor
        // are then left alone too.
        int result = held.Enter(sourcePath);
        if (result == 0)
            result = move ? MoveOneItem(sourcePath.Data(), target.Data(), 1, 1, &progress, &descriptions)
                          : CopyOneItem(sourcePath.Data(), target.Data(), 1, 1, &progress, &descriptions);
        held.Leave();
        if (result == 0 && (current->flags & ENTRY_DIRECTORY) && treeOwner->tree) {
            if (move)
                MoveTreeNode(sourcePath.Data(), target.Data(), *panel);
            else
                AddCopiedTreeNode(sourcePath.Data(), target.Data(), *panel);
            SavePanelTree(*treeOwner);
        }
        // A rename within the panel's directory takes the cursor along: x.txt moved to "/a/y.txt"
        // from panel "/a" sets cursorName to "y.txt". A target elsewhere leaves it empty.
        if (move && result == 0) {
            int slash = target.FindLast(L'/');
            if (!treeLine && slash >= 0 && target.Left(slash + 1) == panelDir.WithTrailingSlash())
                cursorName = target.Mid(slash + 1, target.Length() - slash - 1);
        }
    } else {
        if (!preset) {
            char title[80];
            std::snprintf(title, sizeof title, "%s %d file%c to", move ? "Move" : "Copy",
                          panel->selectedCount, panel->selectedCount > 1 ? 's' : ' ');
            CCopyDlg dialog(panel, other, Westring(title), destination, true, false);
            if (dialog.Run() != KEYCODE_ENTER) return;
            destination = dialog.destination;
            OverwriteMode = dialog.overwrite;
        } else {
            destination = Westring(preset);
        }
        destination = destination.Trim();
        if (destination.Length() == 0) return;
        // In this branch it only chooses the wording of the error message below.
        bool directoryName = destination == L".." || destination[destination.Length() - 1] == L'/';
        bool ok;
        Westring canonical = CanonicalDestination(destination, panelDir, ok);
        if (!ok) return;
        Westring lastPart = LastPartOf(canonical);
        bool mask = HasWildcard(lastPart);
        Westring checked = mask ? canonical.Left(canonical.Length() - lastPart.Length()) : canonical;
        // A special file may take a whole group: it skips the directory check and gets no slash,
        // so a destination that is no directory is each item's target as it stands.
        if (!IsSpecialFile(canonical.Data())) {
            if (!IsExistingDirectory(checked)) {
                StopProgressAndMessageBox(nullptr,
                                          directoryName || mask ? L"Directory does not exist"
                                                                : L"Destination must be a valid directory",
                                          checked.Data(), MB_OK);
                return;
            }
            // The slash makes ApplyDestinationMask put each item inside, even one that has the
            // directory's own name.
            if (!mask) canonical = canonical.WithTrailingSlash();
        }
        if ((!move || !IsSameDevice(panelDir.Data(), canonical.Data())) && !CountDirectorySizes(*panel, true))
            return;
        reachedCopy = true;
        CommandEnd end(&descriptions, &progress);
        // Kept apart because selectedCount goes down with each finished item, while the progress
        // needs the number at the start.
        const int total = panel->selectedCount;
        progress.total = panel->selectedBytes;
        progress.startTime = static_cast<double>(SecondsNow());
        OpenDescriptionFile(panelDir.WithTrailingSlash().Data(), nullptr, &descriptions, false, false);
        // Holds 1 while the group runs; a 2 found after an item ends the loop, and CommandEnd sets
        // it back to 0.
        BreakFlag = 1;
        // Cleared for all entries first, so that after the loop only those this command finished
        // have it set.
        for (int i = 0; i < panel->count; i++) panel->entries[i]->savedSelection = 0;
        int number = 0;
        bool treeChanged = false;
        for (int i = 0; i < panel->count; i++) {
            entry* e = panel->entries[i];
            if (!e->selected) continue;
            // Counted before the gate, so a refused entry uses up its number: when the third of
            // five is refused, the next is 4 of 5.
            number++;
            HeldItemDirectory held;
            // A refused entry keeps its mark, and the loop goes on with the next one.
            if (gate && !gate(*e, gateContext, held.directory)) continue;
            Westring target;
            ApplyDestinationMask(e->name, canonical.Data(), target);
            // Entries of a file-find results panel carry full paths.
            Westring sourcePath =
                e->name[0] == L'/' ? Westring(e->name) : panelDir.WithTrailingSlash() + e->name;
            int result = held.Enter(sourcePath);
            if (result == 0)
                result = move ? MoveOneItem(sourcePath.Data(), target.Data(), number, total, &progress,
                                            &descriptions)
                              : CopyOneItem(sourcePath.Data(), target.Data(), number, total, &progress,
                                            &descriptions);
            held.Leave();
            WriteDescriptionsIfDue();
            if (result == 0) {
                if ((e->flags & ENTRY_DIRECTORY) && treeOwner->tree) {
                    if (move)
                        MoveTreeNode(sourcePath.Data(), target.Data(), *panel);
                    else
                        AddCopiedTreeNode(sourcePath.Data(), target.Data(), *panel);
                    treeChanged = true;
                }
                // Only finished entries lose their mark; what failed or was skipped stays marked.
                e->selected = 0;
                e->savedSelection = 1;
                panel->selectedCount--;
            }
            // Other results than -1 concern that item alone and the loop goes on. The test comes
            // after the marks are updated, so an item finished just before a stop counts as done.
            if (result == -1 || BreakFlag.load() == 2 || EscPressed()) break;
        }
        // Written once for the whole group, also when the loop was stopped early.
        if (treeChanged) SavePanelTree(*treeOwner);
    }
    if (!reachedCopy) return;
    // The new name is in the panel's list only after the reread, so the cursor is set afterwards.
    RereadPanels();
    if (cursorName.Length() > 0) {
        SetCursorToName(*panel, cursorName.Data());
        panel->redrawPending = true;
    }
}
