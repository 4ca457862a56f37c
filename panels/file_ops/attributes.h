#pragma once

#include <sys/types.h>

#include <vector>

#include "console/dialog.h"
#include "foundation/westring.h"
#include "panels/command_targets.h"

struct TPanel;
struct entry;

// The File Attributes dialog: permissions, special bits, owner and group of the current entry or of
// the selected entries (then each box has a third state that keeps every entry's own bit).
class CFileAttributeDialog : public Dialog {
public:
    explicit CFileAttributeDialog(TPanel* panel);
    ~CFileAttributeDialog() override;

    // The key loop; 13 after a successful apply, else 27.
    int Run();
    bool Apply();
    int ApplyModeBits(int mode) const;
    // Puts the ids of the Owner and Group texts into the entry (both checked first); false after an
    // error box.
    bool ValidateOwnerGroup(entry* item);
    // The ids of the Owner and Group texts, -1 for an empty text; false after an error box.
    bool ResolveOwnerGroup(uid_t& uid, gid_t& gid);
    // Handles one digit or letter key as the run loop does (exposed for the tests).
    void HandleKey(int key);
    // The set-id bits whose boxes ask for no change: at keep with several entries, or with one entry
    // ticked as the file had them. Where the owner or group changes they are what chown leaves (it
    // clears them, so that another owner's set-id program never becomes the new owner's); only a
    // box the user set sets them then.
    int UnchosenSetIdBits() const;

    TPanel* panel;
    entry* item;  // the current entry with no selection (in Tree mode the tree line), else null
    std::vector<TCommandTarget> targets;  // what the dialog acts on, read when it was built
    char permissions[9] = {};
    char specials[3] = {};
    char filledSpecials[3] = {};  // the special boxes as the one entry filled them
    Westring owner;
    Westring group;

private:
    int TopValue() const { return item ? 1 : 2; }
    char* Box(int index);
};

// Changes owner and group (following links; an id of -1 is left) and then the mode of one path; the
// entry (when given) then takes what the file system holds. After a change of owner or group, the
// set-id bits the dialog's boxes did not choose are those chown left. False when the user cancelled.
bool ApplyOwnerAndMode(CFileAttributeDialog* dialog, const Westring& path, int mode, uid_t uid, gid_t gid,
                       entry* item);
void EditFileAttributes(TPanel* panel);
