#pragma once

#include "foundation/westring.h"

struct TPanel;
struct MouseEvent;

void ChangePanelDir(TPanel panels[2], int index, const wchar_t* name, bool keepSelection, int top, int row);
void GoToParentDir(TPanel& panel);
bool SetPanelPath(TPanel& panel, const Westring& target);
Westring GetPanelDir(const TPanel& panel);
void SetPanelDisplayMode(TPanel& panel, int mode, int index);
void AutoScrollPanel(TPanel& panel, int direction, signed char how);
int RunCommandOnPanelFiles(const wchar_t* command, int index, const wchar_t* shownText, int macroMode);
bool ShowStoredPaths(TPanel& panel);

// The most directories the directory history keeps.
constexpr int kDirectoryHistoryLimit = 100;
