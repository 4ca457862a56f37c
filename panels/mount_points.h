#pragma once

#include <cstdint>

#include "console/dialog.h"
#include "console/list_box.h"
#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/time_stamp.h"
#include "foundation/westring.h"

struct TPanel;

// One mounted file system.
struct TMountPoint {
    Westring device;
    Westring mountPoint;
    Westring type;
};

// The mounts of the system's table, with what the table looked like when it was read.
class CMountPointList : public TObjectStore<TMountPoint> {
public:
    ~CMountPointList() override { FreeAll(); }
    void DeleteItem(TMountPoint* item) override { delete item; }

    TimeStamp stamp;
    // The table's contents as read: its modification time never changes here, so changes are told
    // by content.
    uint64_t contentHash = 0;
    // When MountTableChanged last read the table (seconds of SecondsNow), to read it at most once a
    // second.
    mutable long double lastCheck = 0;
    mutable bool lastAnswer = false;
};

// The table the functions read; "/etc/mtab" unless a test points elsewhere.
extern const char* MountTablePath;

// Splits one table line into its first three fields, with the kernel's octal escapes (\040, \011,
// \012, \134) decoded. False when the line has fewer than three fields.
bool ParseMountLine(const char* line, Westring& device, Westring& mountPoint, Westring& type);

bool ReadMountTable(CMountPointList& list, bool all);
bool MountTableChanged(const CMountPointList& list);
// True when a mount holds the path; fsType and mountPoint then describe it.
bool FindMountInfo(Estring& fsType, Westring& mountPoint, const Westring& path);
// The longest mount point of the list that holds path ("/home" holds "/home/x", not "/homework");
// -1 when none does.
int FindHoldingMount(const CMountPointList& list, const Westring& path);

class CMountPointListBox : public ListBoxBase {
public:
    CMountPointListBox(Dialog* dialog, int x, int y, int width, int rows, CMountPointList* list,
                       int* selection, int deviceWidth, int mountWidth);
    void DrawItem(int row, int item, ColourAttr colour) override;
    Westring ItemText(int item) override;

    CMountPointList* list;
    int32_t deviceWidth;
    int32_t mountWidth;
};

class CMountPointDlg : public Dialog {
public:
    CMountPointDlg(CMountPointList& list, int* selection, int deviceWidth, int mountWidth, int width,
                   int height);

    // The column widths and the dialog's size for a list.
    static void Measure(const CMountPointList& list, int* deviceWidth, int* mountWidth, int* width,
                        int* height);

    CMountPointList& list;
    CMountPointListBox* listBox = nullptr;
    int* selection;
    int32_t deviceWidth;
    int32_t mountWidth;
};

bool SelectMountPoint(TPanel& panel, bool all);
void SelectMountPointByIndex(int index);
