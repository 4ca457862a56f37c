#pragma once

#include <cstdint>

#include "foundation/entry.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"
#include "panels/link_target_cache.h"
#include "panels/position_stack.h"

class Win;
class CTree;
class Archive;

// Room of the fixed path buffers of a panel; a path that does not fit is refused, never cut.
constexpr int kPanelPathSize = 512;

// Display modes.
enum PanelMode {
    kModeBrief = 0,
    kModeFull = 1,
    kModeWide = 2,
    kModeBriefWide = 3,
    kModeUnix = 4,
    kModeTree = 5,
    kModeTreeDialog = 6,
};

// Sort orders; the reversed ones are the same keys plus kSortReversed.
enum PanelSortOrder {
    kSortName = 0,
    kSortExtension = 1,
    kSortTime = 2,
    kSortSize = 3,
    kSortUnsorted = 4,
    kSortReversed = 5,
};

// Codes of a read that failed without an errno value.
constexpr int kNoMedium = 0x40000002;

// One of the two file panels. A plain record with no virtual operations; the two records live
// for the whole run and are reached through Panels.
struct TPanel {
    wchar_t path[kPanelPathSize];
    wchar_t recordedPath[kPanelPathSize];
    int32_t recordedTop;
    int32_t recordedRow;
    wchar_t previousPath[kPanelPathSize];
    int32_t previousTop;
    int32_t previousRow;
    int32_t cursorRow;
    int32_t topIndex;
    bool shown;
    bool rereadPending;
    bool redrawPending;
    bool keepHidden;
    Win* window;
    CPosStack positions;
    entry** entries;
    int32_t capacity;
    int32_t count;
    int32_t selectedCount;
    uint64_t selectedBytes;
    wchar_t quickSearch[kPanelPathSize];
    int32_t sortOrder;
    int32_t info;
    int32_t displayMode;
    Westring filter;
    int32_t visibleCells;
    wchar_t fsType[30];
    uint32_t volumeSerial;
    wchar_t volumeLabel[80];
    Westring mountPoint;
    int32_t lastError;
    CTree* tree;
    bool treeRescanPending;
    Archive* archive;
    int32_t nameShift;
    int32_t nameShiftIndex;
    int32_t infoTextRow;
    FnStringCollection subdirectories;
    CLinkTargetCache linkTargets;

    // The directory that the present entries were listed from (empty before the first listing).
    // Selection marks are carried only into a re-read of this same directory.
    Westring listedPath;

    TPanel();
    // The records are exchanged only through CopyPanel/SwapPanels; the entry array is owned.
    TPanel(const TPanel&) = delete;
    TPanel& operator=(const TPanel&) = delete;

    // The entry under the cursor, null when the panel is empty.
    entry* Current() const;
    int CurrentIndex() const { return topIndex + cursorRow; }
    bool InTreeView() const { return displayMode == kModeTree && info == 0; }
};

// An owning list of entries: carries the selected entries across a re-read.
class EntryStore : public TObjectStore<entry> {
public:
    EntryStore() = default;
    ~EntryStore() override;
    void DeleteItem(entry* item) override;
};

// The two panels (index 0 left, 1 right) and the index of the active one.
extern TPanel* Panels;
extern int ActivePanel;

// The parent-directory entry "..".
inline bool IsDotDotName(const wchar_t* name) {
    return name[0] == L'.' && name[1] == L'.' && name[2] == 0;
}

// Copies a path into one of the panel's fixed buffers; false (buffer unchanged) when it does not fit.
bool SetPanelText(wchar_t* buffer, int size, const wchar_t* text);
inline bool SetPanelPathText(wchar_t (&buffer)[kPanelPathSize], const wchar_t* text) {
    return SetPanelText(buffer, kPanelPathSize, text);
}

void CopyStringCollection(FnStringCollection& to, const FnStringCollection& from);

// Frees the entries of the panel (the array stays).
void FreePanelEntries(TPanel& panel);

void CopyPanel(TPanel& to, const TPanel& from);
void InitPanel(TPanel& panel, int index);
void ShowPanel(TPanel& panel, int index);
void HidePanel(TPanel& panel);
void SetPanelsVisible(bool on);
void TogglePanels(TPanel panels[2]);
void RecreatePanelWindows();
void ToggleFullScreen();
void ToggleScreenLines();
void SwapPanels(TPanel panels[2]);
void SetActivePanel(TPanel panels[2], int index);
// Forgets which panel was last activated, so that the next SetActivePanel acts in full.
void ResetActivePanelMemory();
// The screen rows that ToggleScreenLines switches to from rows, with the Lines setting lines.
int NextScreenLines(int rows, int lines);

// Index of a panel record in Panels (0 or 1).
int PanelIndex(const TPanel& panel);
