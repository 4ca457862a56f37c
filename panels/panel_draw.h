#pragma once

#include "console/cell.h"
#include "console/cell_string.h"
#include "foundation/westring.h"

struct TPanel;

// Per display mode 0 to 4: up to five columns; a negative minimum ends the list.
struct TPanelColumn {
    int minimum;
    int maximum;
    int width;
};
constexpr int kMaxPanelColumns = 5;
constexpr int kLayoutModes = 5;
extern TPanelColumn PanelColumns[kLayoutModes][kMaxPanelColumns + 1];

// Indices into ScreenColours.
enum PanelColour {
    kColourPanel = 0,
    kColourHighlight = 1,
    kColourTagged = 2,
    kColourHighlightTagged = 3,
    kColourDirectories = 4,
    kColourDirectoryHigh = 5,
};

// The character that marks a cut name.
constexpr wchar_t kCutMark = 0x10;

// Number of entry columns of a mode (3 Brief, 2 Brief-Wide, else 1).
int EntryColumnsOfMode(int mode);
// Client width of a panel window.
int PanelClientWidth();

void ComputeColumnLayout();
void EntryCellPosition(int& x, int& y, int& width, int mode, int n);
void FormatPanelLine(CellString& out, const TPanel& panel, int index, ColourAttr colour, int* nameShift);
// The same line as the given mode draws it (the status line shows entries in Full layout).
void FormatPanelLineInMode(CellString& out, const TPanel& panel, int index, ColourAttr colour, int* nameShift,
                           int mode);
void DrawPanelLine(int x, int y, const TPanel& panel, int index, ColourAttr colour, int* nameShift);
void DrawCursorLine(const TPanel& panel, int index, ColourAttr colour, int* nameShift);
void DrawPanelCursor(TPanel panels[2], int index, bool on);
void DrawPanelStatusLine(const TPanel& panel);
void DrawColumnSeparators(int mode, Westring& line, wchar_t fill, wchar_t separator, wchar_t left,
                          wchar_t right);
void DrawPanelHeader(const wchar_t* path, bool active, int clock, const TPanel& panel);
void FitNameToColumn(CellString& name, int width);
void RedrawPanel(TPanel& panel);
void MovePanelCursor(TPanel& panel, int delta);

// The size column's text for an entry in a field of width w.
Westring FormatSizeColumn(int64_t size, int w);
// The date and time column texts of a modification time (blanks for an entry without a time).
Westring FormatDateColumn(int64_t seconds, int32_t nanoseconds);
Westring FormatTimeColumn(int64_t seconds, int32_t nanoseconds);
