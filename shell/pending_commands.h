#pragma once

// Commands that the main loop dispatches to but that are not built yet. Each has the name and
// signature it will keep; until its own code arrives it does nothing (or answers "nothing done").
// pending_commands.cpp holds those of the shell, viewer, editor and archives,
// pending_panel_commands.cpp those of the panels layer.

#include <cstdint>

#include "foundation/string_collections.h"
#include "foundation/westring.h"

struct TPanel;

// Help, settings, user menus.
void ShowHelp(int topic);
void LoadHelpFile();
void LoadSettings(bool reload);
void SaveSettings();
void RunUserMenu(int activePanel, bool perUserOnly);
int ConfigurationDialog();
int ColoursDialog();
int ConfirmationsDialog();
void DeleteTempListFiles();

// Running commands.
int ExecuteCommand(const wchar_t* command, int panelIndex, const wchar_t* shownText, char flags);
bool FindProgramOnPath(const wchar_t* name, Westring& path);
void ExpandHomeAndVariables(Westring& text);
void OpenInFileManager(const Westring& directory);
int OpenByAssociation(const TPanel& panel, int index, Westring& command, int panelIndex);

// The command line: editing keys, completion and name insertion.
bool EditCommandLine(Westring& text, int& cursor, int key, TPanel* panel);
bool InsertIntoCommandLine(Westring& text, const Westring& name, int& cursor);
bool CompleteCommandLine(Westring& text, int& cursor, TPanel* panel);
void RecallCommand(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction);
bool SearchCommandHistory(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction);
void CopyTextToClipboard(const wchar_t* text);
Westring JoinClipboardLines();

// Viewer and editor.
bool AskFileName(const char* prompt, Westring& name);

// Archives.
void CopyMoveArchiveFiles(TPanel panels[2], int index, bool move);
void CompressFiles(TPanel& panel);
void ReopenPanelArchive(TPanel& panel);
bool OpenPanelArchiveLevel(TPanel& panel, const wchar_t* name);

// Panels layer: tree nodes, filters, INFO view, mount points, tree, file operations.
void SetTreeNodeExpanded(TPanel& panel, bool expanded, bool wholeSubtree);
void MoveToTreeSibling(TPanel& panel, int direction);
void TogglePanelInfo(TPanel panels[2], int active);
void SelectMountPoint(TPanel& panel, bool all);
void SelectMountPointByIndex(int index);
void CountDirectorySizes(TPanel& panel, bool quiet);
bool ShowDirectoryTree(TPanel& panel, Westring& result, int width);
void CopyMoveToOtherPanel(TPanel panels[2], int index, int mode, const wchar_t* preset);
void MakeDirectory(int panelIndex);
void DeleteFilesCommand(TPanel* panel);
void DeleteNamedFile(TPanel* panel);
void EditFileAttributes(TPanel* panel);
void ChangeCaseCommand(TPanel* panel);
void ChangeDateCommand(TPanel* panel);
void ShowFileInformation(const Westring& path);
void MakeSymlinksCommand(TPanel& panel, const Westring& destination);
void MakeDesktopObjects(TPanel& panel);
void CompareDirectories();
void FileFindCommand(TPanel& panel, bool flag);
