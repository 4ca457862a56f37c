/*
 * Shows and changes the permission bits, owner and group of a panel's targets. EditFileAttributes
 * refuses what cannot be edited, then the dialog collects the targets and fills its boxes: from
 * the file for a single entry, in a neutral state for a selection. Run loops over the dialog's
 * answers, passing letters and digits to HandleKey and Enter to Apply. Apply resolves both names
 * to ids first, then works out each file's new mode from its present one and hands it to
 * ApplyOwnerAndMode, which also refreshes the panel's entry.
 */
#include "panels/file_ops/attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/estring.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "panels/command_targets.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/selection.h"
#include "panels/tree.h"

namespace {

constexpr int kHelpKey = 0x1003B;  // F1
// Ordered as the boxes are, three per row, so that permissions[row * 3 + column] and this table
// share an index.
constexpr int kPermissionBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
// Set-user-id, set-group-id and sticky, one for the S box of each row. UnchosenSetIdBits relies on
// the two set-id bits coming first.
constexpr int kSpecialBits[3] = {04000, 02000, 01000};
constexpr int kOwnerFieldIndex = 12;

// Help topic 8 through the shell's help viewer (installed at start-up).
void ShowAttributesHelp() {
    if (panelHooks.showHelp) panelHooks.showHelp(8);
}

// A name of the account database, else a number (an id that has no name keeps its number).
long AccountId(const Westring& text, long (*lookUp)(const Estring&)) {
    const Estring bytes = text.ToUtf8();
    long id = lookUp(bytes);
    // The name is tried before the digits, so an account whose name is a number wins over the id
    // of that value.
    if (id >= 0) return id;
    const char* p = bytes.Data();
    if (!*p) return -1;
    unsigned long value = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9' || value > 0xFFFFFFFEul / 10) return -1;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    // 4294967294 is the highest id accepted. 4294967295 is refused because, as a 32-bit id, it
    // equals the -1 that tells chown to leave the owner or group alone.
    return value < 0xFFFFFFFFul ? static_cast<long>(value) : -1;
}

Westring EntryTitle(const TPanel& panel, const TCommandTarget& target) {
    if (panel.InTreeView()) return target.path;
    return Westring(target.item->name);
}

// chown and chmod follow links, so the bits shown and changed are those of what a link points to.
int FollowedStatus(const Westring& path, struct stat& status) {
    return stat(path.ToUtf8().Data(), &status) == 0 ? 0 : errno;
}

}  // namespace

CFileAttributeDialog::CFileAttributeDialog(TPanel* panel_)
    : Dialog(-1, -4, 45, 10, ScreenColours[COLOUR_MESSAGES]), panel(panel_), item(nullptr) {
    if (panel) targets = CommandTargets(*panel);
    // Any selection outside Tree mode, even of one entry, counts as several: item stays null, and
    // the boxes get three states instead of two.
    const bool single = panel && (panel->selectedCount == 0 || panel->InTreeView());
    item = single && !targets.empty() ? targets.front().item : nullptr;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    WriteTextCentred(-1, L" File  Attributes ", colour);
    if (item) {
        Westring title = EntryTitle(*panel, targets.front());
        ShortenPath(title, ClientWidth());
        WriteTextCentred(0, title.Data(), colour);
        // Filled from the file system: a tree line's entry holds no mode or owner of its own.
        struct stat status {};
        FollowedStatus(targets.front().path, status);
        for (int i = 0; i < 9; i++) permissions[i] = (status.st_mode & kPermissionBits[i]) ? 1 : 0;
        // filledSpecials remembers the state at opening, so that UnchosenSetIdBits can later tell
        // a bit that was merely found from one the user ticked.
        for (int i = 0; i < 3; i++)
            filledSpecials[i] = specials[i] = (status.st_mode & kSpecialBits[i]) ? 1 : 0;
        owner = Westring(UserIdToName(static_cast<long>(status.st_uid)).Data());
        group = Westring(GroupIdToName(static_cast<long>(status.st_gid)).Data());
    } else {
        // With three states, 1 means leave each file's bit as it is, so pressing Enter at once
        // changes no mode.
        for (char& box : permissions) box = 1;
        for (char& box : specials) box = 1;
    }
    WriteText8(8, 2, " R   W   X   S", colour);
    static const char* rows[3] = {"User", "Group", "Other"};
    for (int row = 0; row < 3; row++) {
        WriteText8(1, 3 + row, rows[row], colour);
        // The boxes are added row by row, four to a row, before the text fields. HandleKey and Box
        // depend on this order when they divide a control's index by 4.
        for (int column = 0; column < 4; column++) {
            char* value = column < 3 ? &permissions[row * 3 + column] : &specials[row];
            if (item)
                AddCheckBox(8 + 4 * column, 3 + row, 1, value, "", true);
            else
                AddCheckBox3S(8 + 4 * column, 3 + row, 1, value, "", true);
        }
    }
    WriteText8(28, 3, "Owner", colour);
    AddStringField(34, 3, 1, &owner, 8, 20, 13);
    WriteText8(28, 4, "Group", colour);
    AddStringField(34, 4, 1, &group, 8, 20, 13);
    static const ButtonDef buttons[] = {
        {KEYCODE_ENTER, "_OK"}, {KEYCODE_ESC, "Cancel"}, {kHelpKey, "Help"}, {0, nullptr}};
    AddButtonRow(-1, ClientHeight() - 1, 1, buttons);
    // These keys end Dialog::Run with the key as its answer, which the loop in Run passes on to
    // HandleKey.
    for (int key : {'0', '1', '2', '3', '4', '5', '6', '7', 'r', 'w', 'x', 's', 'R', 'W', 'X', 'S'})
        AddExitKey(key);
}

CFileAttributeDialog::~CFileAttributeDialog() = default;

char* CFileAttributeDialog::Box(int index) {
    // Index 7, for example, is row 1 and column 3, the S box of Group, held in specials[1].
    const int row = index / 4, column = index % 4;
    if (row < 0 || row > 2) return nullptr;
    return column < 3 ? &permissions[row * 3 + column] : &specials[row];
}

void CFileAttributeDialog::HandleKey(int key) {
    const int top = TopValue();
    const int row = Focused() / 4;
    if (key >= '0' && key <= '7') {
        const int bits = key - '0';
        // A digit sets a whole row as in an octal mode: 5 in the Group row turns R and X on and W
        // off, and the focus moves to box 8, the first of Other.
        if (row >= 0 && row <= 2) {
            permissions[row * 3 + 0] = (bits & 4) ? top : 0;
            permissions[row * 3 + 1] = (bits & 2) ? top : 0;
            permissions[row * 3 + 2] = (bits & 1) ? top : 0;
        } else if (row == 3) {
            specials[0] = (bits & 4) ? top : 0;
            specials[1] = (bits & 2) ? top : 0;
            specials[2] = (bits & 1) ? top : 0;
        }
        const int next = 4 * (row + 1);
        if (next < Count()) SetFocus(next);
        Redraw(-1);
        return;
    }
    const int lower = tolower(key);
    int column = lower == 'r' ? 0 : lower == 'w' ? 1 : lower == 'x' ? 2 : lower == 's' ? 3 : -1;
    if (column < 0 || row < 0 || row > 2) return;
    char* box = Box(row * 4 + column);
    if (!box) return;
    *box = static_cast<char>(*box >= top ? 0 : *box + 1);
    Redraw(-1);
}

int CFileAttributeDialog::Run() {
    for (;;) {
        int answer = Dialog::Run();
        if (answer == KEYCODE_ESC) return KEYCODE_ESC;
        if (answer == kHelpKey) {
            ShowAttributesHelp();
            continue;
        }
        if (answer == KEYCODE_ENTER) {
            // The fields are stored before Apply reads the owner and group texts. When Apply
            // answers false, the loop shows the dialog again with the entered values.
            StoreAll();
            if (Apply()) return KEYCODE_ENTER;
            continue;
        }
        HandleKey(answer);
    }
}

// Clears the bit for 0, sets it for 2, and for 1 sets it only when a single entry is edited. For a
// selection, a file of mode 0644 with Group R at 0, User X at 2 and the rest at 1 becomes 0704.
int CFileAttributeDialog::ApplyModeBits(int mode) const {
    auto apply = [&](char box, int bit) {
        if (box == 0)
            mode &= ~bit;
        else if (box == 2 || (box == 1 && item))
            mode |= bit;
    };
    for (int i = 0; i < 9; i++) apply(permissions[i], kPermissionBits[i]);
    for (int i = 0; i < 3; i++) apply(specials[i], kSpecialBits[i]);
    return mode;
}

int CFileAttributeDialog::UnchosenSetIdBits() const {
    int bits = 0;
    // Covers the two set-id bits only, not sticky. For a selection a box in the middle state
    // counts as not chosen; for a single entry, one that was ticked at opening and still is.
    for (int i = 0; i < 2; i++)
        if (specials[i] == 1 && (!item || filledSpecials[i] == 1)) bits |= kSpecialBits[i];
    return bits;
}

bool CFileAttributeDialog::ResolveOwnerGroup(uid_t& uid, gid_t& gid) {
    // chown takes -1 as leave unchanged, so an empty field keeps each file's present owner or
    // group.
    uid = static_cast<uid_t>(-1);
    gid = static_cast<gid_t>(-1);
    if (owner.Length() > 0) {
        long id = AccountId(owner, UserNameToId);
        if (id < 0) {
            ShowMessageBox(Westring(L"Invalid user"), owner.Data(), MB_OK);
            return false;
        }
        uid = static_cast<uid_t>(id);
    }
    if (group.Length() > 0) {
        long id = AccountId(group, GroupNameToId);
        if (id < 0) {
            ShowMessageBox(Westring(L"Invalid group"), group.Data(), MB_OK);
            return false;
        }
        gid = static_cast<gid_t>(id);
    }
    return true;
}

bool CFileAttributeDialog::ValidateOwnerGroup(entry* target) {
    uid_t uid;
    gid_t gid;
    // Both names are checked before either id is stored: a refused dialog changes nothing.
    if (!ResolveOwnerGroup(uid, gid)) return false;
    // Changes only the entry in memory; the file itself is not touched here.
    if (owner.Length() > 0) target->uid = uid;
    if (group.Length() > 0) target->gid = gid;
    return true;
}

bool ApplyOwnerAndMode(CFileAttributeDialog* dialog, const Westring& path, int mode, uid_t uid, gid_t gid,
                       entry* item) {
    const Estring file = path.ToUtf8();
    // A single entry's dialog opens with the owner and group filled in, so this is usually true
    // even when only the mode was edited.
    const bool changeOwner = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
    const mode_t unchosen = dialog ? static_cast<mode_t>(dialog->UnchosenSetIdBits()) : 0;
    bool goOn = true;
    for (;;) {
        int code = 0;
        struct stat before, after;
        const bool looked = changeOwner && unchosen != 0 && stat(file.Data(), &before) == 0;
        // chown first (it clears set-id bits), then chmod puts the chosen bits in place. Where the
        // owner or group changed (or may have), a set-id bit that no box chose stays as chown left
        // it: the old owner's set-id program is never made the new owner's.
        if (changeOwner && chown(file.Data(), uid, gid) != 0) code = errno;
        mode_t chosen = static_cast<mode_t>(mode & 07777);
        // Without an earlier status the owner counts as changed. Take a file of mode 04755 and
        // owner 1000 whose boxes were left alone: entering 1000 again gives false, and chmod
        // restores the set-id bit. Entering 1001 gives true, and the bit is taken from what chown
        // left, so the mode becomes 0755 if chown cleared it.
        const bool changed = !looked || (uid != static_cast<uid_t>(-1) && before.st_uid != uid) ||
                             (gid != static_cast<gid_t>(-1) && before.st_gid != gid);
        if (code == 0 && changeOwner && unchosen != 0 && changed) {
            if (stat(file.Data(), &after) == 0)
                chosen = (chosen & ~unchosen) | (after.st_mode & unchosen);
            else
                code = errno;
        }
        if (code == 0 && chmod(file.Data(), chosen) != 0) code = errno;
        if (code == 0) break;
        int done = 0;
        FileErrorBox(&code, &done, path.Data(), nullptr);
        // A negative code from the box ends the whole batch, done gives up this file and goes on
        // with the next, and neither one runs the loop again.
        if (code < 0) {
            goOn = false;
            break;
        }
        if (done) break;
    }
    struct stat info;
    // Read back from the file, also after an error, so the entry shows what was really stored.
    // Bits above 07777, which hold the file type, are kept.
    if (item && stat(file.Data(), &info) == 0) {
        item->mode = static_cast<uint16_t>((item->mode & ~07777) | (info.st_mode & 07777));
        item->uid = info.st_uid;
        item->gid = info.st_gid;
    }
    return goOn;
}

bool CFileAttributeDialog::Apply() {
    if (!panel) return false;
    ResetBatchAnswers();
    // Everything is checked before anything is changed, in memory or on disk.
    uid_t uid;
    gid_t gid;
    if (!ResolveOwnerGroup(uid, gid)) return false;
    for (TCommandTarget& target : targets) {
        if (target.inArchive) continue;
        struct stat status;
        int code = FollowedStatus(target.path, status);
        // Unlike in ApplyOwnerAndMode there is no second try: the file is skipped and stays
        // selected, or the batch ends.
        if (code != 0) {
            int done = 0;
            FileErrorBox(&code, &done, target.path.Data(), nullptr);
            if (code < 0) return false;
            continue;
        }
        // The new mode starts from this file's own bits, which is how boxes in the middle state
        // keep different modes within one selection.
        if (!ApplyOwnerAndMode(this, target.path, ApplyModeBits(static_cast<int>(status.st_mode)) & 07777,
                               uid, gid, target.item))
            return false;
        // A single entry was not taken from the selection, so there are no marks or totals to
        // update.
        if (item) continue;
        entry* done = target.item;
        // After a stopped batch, Enter goes through the same targets again; this test keeps an
        // entry from being subtracted from the totals twice.
        if (!done->selected) continue;
        done->selected = 0;
        done->savedSelection = 1;
        if (panel->selectedCount > 0) panel->selectedCount--;
        const uint64_t bytes = SelectionBytes(*done);
        // The byte total is unsigned, so it is held at 0 where the subtraction would wrap to a
        // huge number.
        panel->selectedBytes = panel->selectedBytes >= bytes ? panel->selectedBytes - bytes : 0;
    }
    return true;
}

void EditFileAttributes(TPanel* panel) {
    if (!panel || panel->count == 0) return;
    const std::vector<TCommandTarget> targets = CommandTargets(*panel);
    // Only the first target is tested here; Apply passes over archive members one by one.
    if (targets.empty() || targets.front().inArchive) return;
    if (targets.size() == 1 && (panel->selectedCount == 0 || panel->InTreeView())) {
        // One entry whose status cannot be read (gone meanwhile, a dangling link) has nothing to show.
        struct stat status;
        const int code = FollowedStatus(targets.front().path, status);
        if (code != 0) {
            ShowMessageBox(ErrorText(code), targets.front().path.Data(), MB_OK);
            return;
        }
    }
    // The constructor collects the targets anew, so the list above serves only for these checks.
    CFileAttributeDialog dialog(panel);
    dialog.Run();
}
