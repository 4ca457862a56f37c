#pragma once

#include "console/dialog.h"
#include "foundation/westring.h"

struct TPanel;
struct entry;

// Mode bit 0: move (else copy); bit 1: the default destination is the entry's own name.
void CopyMoveToOtherPanel(TPanel panels[2], int index, int mode, const wchar_t* preset);
// Asked for each selected entry right before it is copied or moved: false leaves it out (the gate
// has said why). Null: every entry goes. A gate that checked the entry from its directory held
// open gives that directory (a descriptor the command closes, and its path) in `held`: the copy or
// move then reaches the entry from it, never by its path again.
struct CopyItemDirectory {
    int fd = -1;
    Westring path;
};
typedef bool (*CopyItemGate)(const entry& item, void* context, CopyItemDirectory& held);
// For tests: called with each item's path once its gate let it go, right before it is copied or moved.
void SetCopyItemCheckedHook(void (*hook)(const Westring& sourcePath));
void CopyMoveFiles(TPanel* panel, TPanel* other, int mode, const wchar_t* preset, CopyItemGate gate = nullptr,
                   void* gateContext = nullptr);
// The target path for one source name: a mask in the destination's last part renames, a directory
// receives the name.
void ApplyDestinationMask(const wchar_t* source, const wchar_t* destination, Westring& result);
// The source directory and the destination's directory part are on one device (or cannot be read).
bool IsSameDevice(const wchar_t* sourceDirectory, const wchar_t* destination);

class CCopyDlg : public Dialog {
public:
    CCopyDlg(TPanel* panel, TPanel* other, const Westring& title, const Westring& destination,
             bool showOverwrite, bool nameKeys);
    ~CCopyDlg() override = default;
    // 13 (OK) or 27 (Cancel); the tree, the history and the name keys are handled here.
    int Run();

    Westring destination;
    int overwrite = 0;  // 0 Ask, 1 Always, 2 Never, 3 If Older
    TPanel* source;
    TPanel* other;
    // What Alt-D, F5 and F6 put in front of a bare name; the other panel's directory when empty.
    Westring proposedDirectory;

private:
    int field = -1;
};
