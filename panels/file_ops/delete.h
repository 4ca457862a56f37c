#pragma once

#include "console/dialog.h"
#include "foundation/estring.h"
#include "foundation/westring.h"

struct stat;

class CCopyProgress;
struct TPanel;

extern Win* DeleteWindow;  // "Deleting the file", open across a batch of deletions
extern int DeleteWindowWidth;
extern bool DeleteTreeAll;   // the All answer of "Delete tree?"
extern int DeleteTreeDepth;  // running tree deletions; no tree question while above 0

// Modes: 0 show the window and close it at the end, 1 show it and leave it open (a batch), 2 only
// close it, 3 use it only when open, 4 as 3, and a missing file counts as done and read-only files
// are deleted without asking. Answers 1 deleted, 0 not deleted, -1 cancelled.
int DeleteOneFile(const wchar_t* path, int mode, CCopyProgress* progress);
// The same for the entry name of the open directory (path is what is shown and told).
int DeleteOneFileAt(int directory, const Estring& name, const wchar_t* path, int mode,
                    CCopyProgress* progress);
// Whether a file the user may not write may go, by ReadOnlyAnswer or by asking "File is Read Only,
// Delete anyway?": 1 yes, 0 no, -1 cancelled, 2 for another answer (ask again).
int ConfirmReadOnlyFile(const wchar_t* path);
// Removes a directory, asking "Delete tree?" when it is not empty.
int DeleteDirectory(const wchar_t* path, const wchar_t* pattern, CCopyProgress* progress);
// DeleteDirectory for the name in the open directory, entered without following a link and, when
// identity is given, only while it is still that directory (device and inode).
int DeleteDirectoryAt(int parent, const char* name, const wchar_t* path, const struct stat* identity);
// Deletes the directory's contents depth-first, then the directory; 1 when stopped, else 0.
int DeleteTreeContents(const wchar_t* path, const wchar_t* pattern);
int ConfirmDeleteTree(const wchar_t* path, const wchar_t* pattern);
void DeleteSelectedEntries(TPanel* panel);
void DeleteFilesCommand(TPanel* panel);
void DeleteNamedFile(TPanel* panel);
void MakeDirectory(int panelIndex);

class CDeleteDlg : public Dialog {
public:
    CDeleteDlg(const char* first, const Westring& second, bool readOnlyChoice);
    int readOnlyChoice = 0;  // 0 Ask, 1 All, 2 None
};
