#pragma once

#include <cstdint>

#include "foundation/westring.h"

class Win;
struct TPanel;

// Switches the INFO view of the panel opposite active.
void TogglePanelInfo(TPanel panels[2], int active);
// Draws the INFO view in panel index about the other panel.
void DrawInfoView(int index);
// The "dirinfo" text of directory from row on, under a " Dir Info " heading; nothing without it.
void DrawDirInfo(Win* window, const Westring& directory, int row);

// Physical memory of the machine, in bytes.
int64_t GetTotalPhysicalMemory();
int64_t GetFreePhysicalMemory();

// Whether the INFO command had to show the panel (it hides it again when the view goes).
bool PanelShownByInfo(int index);
