#pragma once

#include "foundation/westring.h"

struct TPanel;
struct MouseEvent;

void ChangePanelDir(TPanel panels[2], int index, const wchar_t* name, bool keepSelection, int top, int row);
void GoToParentDir(TPanel& panel);
bool SetPanelPath(TPanel& panel, const Westring& target);
// Points panel index at a path and reads it, the top and cursor row set when top is 0 or more; the
// one way a panel goes to another directory, so that the move is recorded and every path a command
// names follows it. False when the panel cannot go there (it then stays where it was).
bool GoToPanelPath(TPanel panels[2], int index, const wchar_t* path, int top, int row);
Westring GetPanelDir(const TPanel& panel);
void SetPanelDisplayMode(TPanel& panel, int mode, int index);
void AutoScrollPanel(TPanel& panel, int direction, signed char how);
int RunCommandOnPanelFiles(const wchar_t* command, int index, const wchar_t* shownText, int macroMode);
bool ShowStoredPaths(TPanel& panel);

// The most directories the directory history keeps.
constexpr int kDirectoryHistoryLimit = 100;
