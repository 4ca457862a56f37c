#pragma once

#include <cstdint>

#include "console/cell.h"
#include "foundation/entry.h"
#include "foundation/westring.h"

class Archive;
class CBlockFile;
struct TPanel;
class CTree;
class Win;
class WestringStore;

// Services of the layers above the panels (the shell and the archives), installed at start-up.
// Every hook may be left null: the panels then do without the service.
struct PanelHooks {
    // Window title for a path ("YV/L: " and the text).
    void (*setWindowTitle)(const wchar_t* text) = nullptr;
    // Removes the clock window, which is drawn over the right panel's top right corner.
    void (*removeClock)() = nullptr;
    // The error box: a message with a second line (a path); ShowMessageBox with style 0 when null.
    void (*errorBox)(const Westring& text, const wchar_t* second) = nullptr;
    // The directories the panels left, newest last.
    WestringStore* directoryHistory = nullptr;
    // The directory history list: the chosen directory, empty when none was chosen.
    Westring (*chooseFromDirectoryHistory)() = nullptr;
    // One topic of the help file.
    void (*showHelp)(int topic) = nullptr;
    // Colour words of the first association that matches the entry; false when none does.
    bool (*associationColour)(const entry& e, bool directory, unsigned char& colour) = nullptr;
    // "~" and environment variables expanded in a stored path.
    void (*expandHomeAndVariables)(Westring& text) = nullptr;
    // The directory of the user's own where a copy records the directories it is about to make beside
    // their names (made there, 0700, when missing); empty where there is none.
    Westring (*copyRecordsDirectory)() = nullptr;
    // Running a command on the panel's files.
    void (*deleteTempListFiles)() = nullptr;
    // Expands the macros of command in place for the panel; name is the file of mode 1.
    int (*expandCommandMacros)(Westring& command, const wchar_t* name, int index, char mode) = nullptr;
    int (*executeCommand)(const Westring& command, int index, const wchar_t* shownText, int flags) = nullptr;

    // Archive levels of a panel (innermost first; each points to its parent).
    Westring (*archiveDisplayPath)(const Archive* level) = nullptr;
    Westring (*archiveFilePath)(const Archive* level) = nullptr;
    Archive* (*archiveParent)(const Archive* level) = nullptr;
    // Deletes the level and answers its parent.
    Archive* (*closeArchiveLevel)(Archive* level) = nullptr;
    // Listing a directory inside the level (the path has no leading '/'): the codes of FindFirst,
    // -1 when the archive holds no such directory.
    int (*archiveFindFirst)(Archive* level, const Westring& directory, entry** result) = nullptr;
    int (*archiveFindNext)(Archive* level, entry** result) = nullptr;
    // Totals of the level for the INFO view: unpacked bytes (negative when unknown) and packed bytes,
    // and the name of its archiver.
    void (*archiveTotals)(const Archive* level, int64_t& unpacked, int64_t& packed) = nullptr;
    Westring (*archiverName)(const Archive* level) = nullptr;
    // Opens an archive file as a new level over parent (null for the outermost); null on failure.
    Archive* (*openArchiveLevel)(const Westring& file, Archive* parent) = nullptr;

    // The viewer's byte search of a file (SearchText, forwards) with a stop test asked per block.
    int64_t (*searchText)(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive,
                          bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) = nullptr;
    // The viewer of one file, the editor at a position, the internal clipboard.
    void (*viewFile)(const wchar_t* name, int64_t start) = nullptr;
    int (*editFile)(const wchar_t* name, int64_t position, int length) = nullptr;
    // The viewer on the panel's current entry, stepping through the panel's files with Alt-Up and
    // Alt-Down; the panel's cursor follows the last file viewed. stillFound (null: none) is asked
    // right before each file is opened, by the viewer or by the editor from it; false leaves it.
    void (*viewPanelFiles)(TPanel& panel, bool (*stillFound)(const entry& item, void* context),
                           void* context) = nullptr;
    // The find dialog hands its search text to the viewer.
    void (*copyTextToClipboard)(const wchar_t* text) = nullptr;
    void (*setViewerSearch)(const Westring& text, bool caseSensitive, bool wholeWord) = nullptr;
    // The directory tree of a level, a new tree owned by the caller; null when there is none.
    CTree* (*archiveBuildDirectoryTree)(Archive* level) = nullptr;
    // The total size of a subdirectory (relative to the level's directory), adding to the size-count
    // counters and storing sizes in tree when given; -1 when cancelled.
    int64_t (*archiveCountDirectorySize)(Archive* level, const Westring& subdirectory, Win* progress,
                                         CTree* tree) = nullptr;
    // Deletes the selection (or the current entry) of a panel inside an archive from the archive.
    int (*deleteFromArchive)(TPanel& panel) = nullptr;
};

extern PanelHooks panelHooks;

// The error box of the panels: the hook, else the message box (nothing on a headless console).
void ShowPanelError(const Westring& text, const wchar_t* second);
