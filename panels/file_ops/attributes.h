#pragma once

#include <sys/types.h>

#include "console/dialog.h"
#include "foundation/westring.h"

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
    bool ValidateOwnerGroup(entry* item);
    // Handles one digit or letter key as the run loop does (exposed for the tests).
    void HandleKey(int key);

    TPanel* panel;
    entry* item;  // the current entry with no selection, else null
    char permissions[9] = {};
    char specials[3] = {};
    Westring owner;
    Westring group;

private:
    int TopValue() const { return item ? 1 : 2; }
    char* Box(int index);
};

// Changes owner and group (following links) and then the mode of one path; the entry then takes what
// the file system holds. False when the user cancelled.
bool ApplyOwnerAndMode(CFileAttributeDialog* dialog, const Westring& path, entry* item);
void EditFileAttributes(TPanel* panel);
