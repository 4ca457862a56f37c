#pragma once

#include "foundation/westring.h"

struct TPanel;

// Ctrl-K: tags the files of the two panels that differ by time, size or contents, or that have no
// namesake on the other side, as the Compare settings ask. Only the selection marks change.
void CompareDirectories();
// The options dialog; 0 after OK, -1 after Cancel or Esc. Its controls write the settings directly.
int CompareOptionsDialog();
// 0 when both files hold the same bytes, 1 when they differ, -1 after an error (already reported)
// or Esc.
int CompareFileContents(const Westring& left, const Westring& right);
// The compare itself on two panels with the present settings, marks and counters included; true when
// it was stopped (every mark is then cleared).
bool ComparePanelEntries(TPanel& left, TPanel& right);
