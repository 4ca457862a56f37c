#pragma once

struct TPanel;

// The Enter key: runs a typed line, or acts on the current entry when the line is empty. Answers
// 0 when it did nothing, 1 when it entered a directory, 2 when it ran a command or opened an
// archive.
int RunCommandLine(TPanel* panels, int panelIndex, const wchar_t* text, int sessionPrefix);
