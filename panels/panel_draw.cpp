/*
 * Turns panel records into rows of coloured cells and writes them to the panel windows, along with
 * the frame, header, separators and status line. ComputeColumnLayout fixes the column widths for
 * the screen, and the line formatting, cursor placement and separator code read those same widths,
 * so it has to run before drawing on a new screen size. An entry's line is built as a cell string
 * by FormatPanelLineInMode and then written at a client position, where row and column -1 are the
 * frame. RedrawPanel paints a whole panel, while MovePanelCursor scrolls by one row when it can
 * and otherwise falls back on RedrawPanel. Drawing is skipped for a panel that is not shown or has
 * no visible window.
 */
#include "panels/panel_draw.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "console/console.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/time_stamp.h"
#include "panels/date_order.h"
#include "panels/info_view.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"

// One row per display mode, in the order of PanelMode, each column given as minimum, maximum and
// present width. A minimum of -1 ends the row. The widths here are only starting values, as
// ComputeColumnLayout overwrites them.
TPanelColumn PanelColumns[kLayoutModes][kMaxPanelColumns + 1] = {
    {{12, 256, 12}, {12, 256, 12}, {12, 256, 12}, {-1, 0, 0}},
    {{13, 256, 13}, {8, 10, 8}, {8, 8, 8}, {6, 6, 6}, {-1, 0, 0}},
    {{8, 10, 8}, {29, 256, 29}, {-1, 0, 0}},
    {{12, 256, 12}, {12, 256, 12}, {-1, 0, 0}},
    {{12, 256, 12}, {7, 10, 7}, {9, 9, 9}, {3, 10, 3}, {3, 10, 3}, {-1, 0, 0}},
};

namespace {

constexpr wchar_t kVertical = 0x2502;
constexpr wchar_t kHorizontal = 0x2500;
constexpr wchar_t kTeeDown = 0x252C;
constexpr wchar_t kTeeUp = 0x2534;
constexpr wchar_t kCross = 0x253C;
constexpr wchar_t kDoubleHorizontal = 0x2550;
constexpr wchar_t kLinkArrow = 0x00BB;
constexpr wchar_t kHiddenMark = 0x2591;

ColourAttr Colour(int index) {
    return static_cast<ColourAttr>(ScreenColours[index]);
}

// Gives 0 for a mode outside the table, such as the -1 passed for a line without joints, so loops
// over the columns do nothing.
int ColumnCount(int mode) {
    if (mode < 0 || mode >= kLayoutModes) return 0;
    int n = 0;
    while (n < kMaxPanelColumns && PanelColumns[mode][n].minimum >= 0) ++n;
    return n;
}

int ColumnWidth(int mode, int column) {
    return PanelColumns[mode][column].width;
}

int PanelHeightRows() {
    // Never below 1, because EntryCellPosition divides by this value.
    return std::max(1, static_cast<int>(PanelHeight));
}

bool Usable(const TPanel& panel) {
    return panel.shown && panel.window != nullptr && !panel.window->IsHidden();
}

// Line colour with foreground f on the background of the line colour c.
ColourAttr WithForeground(ColourAttr line, ColourAttr foreground) {
    return static_cast<ColourAttr>((line & 0xF0) | (foreground & 0x0F));
}

void AppendSeparator(CellString& out, ColourAttr line) {
    out.AppendCell(MakeCell(kVertical, WithForeground(line, Colour(kColourPanel))));
}

void AppendText(CellString& out, const Westring& text, ColourAttr colour) {
    out.AppendText(text.Data(), colour, -1);
}

Westring LinkTarget(const TPanel& panel, const entry* e) {
    Westring full = Westring(panel.path).WithTrailingSlash() + e->name;
    // Drawing takes the panel as const, but looking up a target needs the cache in modifiable
    // form, hence the cast.
    return const_cast<CLinkTargetCache&>(panel.linkTargets).GetTarget(full);
}

// The name cells of an entry: the name and, for a symbolic link, the arrow and its target.
void NameCells(CellString& cells, const TPanel& panel, const entry* e, ColourAttr line) {
    cells.AppendText(e->name, line, -1);
    if (e->flags & ENTRY_LINK) {
        // Only the arrow's foreground tells a broken link from a working one; the background stays
        // that of the line, so the cursor bar has no gap.
        ColourAttr arrow = (e->flags & ENTRY_BROKEN_LINK) ? WithForeground(line, 12)
                                                          : WithForeground(line, Colour(kColourTagged));
        cells.AppendCell(MakeCell(L' ', line));
        cells.AppendCell(MakeCell(kLinkArrow, arrow));
        cells.AppendCell(MakeCell(L' ', line));
        AppendText(cells, LinkTarget(panel, e), line);
    }
}

// The name part of a line, fitted to exactly width cells (suffix included).
void FittedName(CellString& out, const TPanel& panel, const entry* e, ColourAttr line, int width,
                int* nameShift) {
    CellString cells;
    NameCells(cells, panel, e, line);
    // At most one mark is shown. A link to something other than a directory gets the @ even when
    // it is hidden, while a hidden directory link gets the hidden mark.
    wchar_t suffix = 0;
    if ((e->flags & ENTRY_LINK) && !(e->flags & ENTRY_DIRECTORY))
        suffix = L'@';
    else if (e->flags & ENTRY_HIDDEN)
        suffix = kHiddenMark;
    int room = width;
    if (suffix != 0 && room > 0) room--;
    if (nameShift != nullptr) {
        // No further than brings the name's end to the column's end.
        *nameShift = std::min(*nameShift, std::max(0, cells.Length() - room));
        if (*nameShift > 0) cells = cells.Mid(*nameShift, -1);
    }
    if (cells.Length() > room) FitNameToColumn(cells, room);
    CellString fitted = cells.Fit(room);
    // Gives the padding behind a short name the line's colour, so that a cursor bar or tagged line
    // is coloured across the whole column.
    for (int i = cells.Length(); i < room; ++i) fitted[i].colour = line;
    out.AppendString(fitted);
    if (suffix != 0 && width > 0) out.AppendCell(MakeCell(static_cast<uint32_t>(suffix), line));
}

// A selected entry keeps the tagged colour whatever its kind. Otherwise the association hook may
// override the directory or plain colour.
ColourAttr LineColour(const TPanel& panel, const entry* e) {
    if (e->selected) return Colour(kColourTagged);
    bool directory = (e->flags & ENTRY_DIRECTORY) != 0;
    ColourAttr colour = Colour(directory ? kColourDirectories : kColourPanel);
    if (panelHooks.associationColour) {
        unsigned char chosen;
        if (panelHooks.associationColour(*e, directory, chosen)) colour = chosen;
    }
    (void)panel;
    return colour;
}

void AppendTreePrefix(CellString& out, const entry* e, ColourAttr line) {
    // In the tree modes sizeSource holds the entry's depth and size holds a bit mask, in which bit
    // k says whether the vertical line of level k continues below this row.
    const int depth = e->sizeSource;
    if (depth == 0) return;
    const uint64_t mask = static_cast<uint64_t>(e->size);
    // The mask has 64 bits, and shifting by 64 or more is undefined, so deeper levels count as
    // having no line.
    auto bit = [mask](int k) { return k < 64 && ((mask >> k) & 1) != 0; };
    // Each level takes two cells, which the caller subtracts from the name's width. Depth 3 with
    // mask 2 gives a vertical line for level 1, blanks for level 2, and then a closing corner,
    // because bit 3 is clear.
    for (int k = 1; k < depth; ++k) {
        out.AppendCell(MakeCell(bit(k) ? kVertical : L' ', line));
        out.AppendCell(MakeCell(L' ', line));
    }
    out.AppendCell(MakeCell(bit(depth) ? 0x251Cu : 0x2514u, line));
    const TREENODE* node = e->treeNode;
    // The plus sign appears only for a node that has children and is not expanded; an entry
    // without a node is drawn like a leaf.
    bool open = node == nullptr || node->child == nullptr || node->expanded;
    out.AppendCell(MakeCell(open ? kHorizontal : L'+', line));
}

Westring Spaces(int n) {
    return Westring::Repeat(L' ', std::max(0, n));
}

// Writes cells at client (x, y) of the panel's window.
void WriteAt(const TPanel& panel, int x, int y, const CellString& cells) {
    if (panel.window != nullptr) panel.window->WriteCells(x, y, cells);
}

void WriteLineAt(const TPanel& panel, int x, int y, const Westring& text, ColourAttr colour) {
    CellString cells;
    cells.AppendText(text.Data(), colour, -1);
    WriteAt(panel, x, y, cells);
}

// One row of a Brief or Brief-Wide panel: every column's entry of that row.
void BriefRow(CellString& out, const TPanel& panel, int row) {
    const int mode = panel.displayMode;
    const int columns = ColumnCount(mode);
    const int height = PanelHeightRows();
    for (int c = 0; c < columns; ++c) {
        if (c > 0) AppendSeparator(out, Colour(kColourPanel));
        // Entries run down each column before going on to the next: with a height of 20 and
        // topIndex 0, row 3 of the second column shows entry 23.
        int index = panel.topIndex + c * height + row;
        int width = ColumnWidth(mode, c);
        if (index < panel.count) {
            FormatPanelLine(out, panel, index, 0, nullptr);
        } else {
            // Blanks of the full column width keep the following separators in line and erase what
            // an earlier listing left there.
            out.AppendText(Spaces(width).Data(), Colour(kColourPanel), -1);
        }
    }
}

void DrawBriefRow(const TPanel& panel, int row) {
    CellString line;
    BriefRow(line, panel, row);
    WriteAt(panel, 0, row, line);
}

// A row without an entry: blanks with the mode's inner column lines.
void DrawEmptyRow(const TPanel& panel, int row) {
    Westring line;
    DrawColumnSeparators(panel.displayMode, line, L' ', kVertical, 0, 0);
    WriteLineAt(panel, 0, row, line, Colour(kColourPanel));
}

// Writes an entry line at its row and blanks the rest of the client row.
void DrawSingleRow(const TPanel& panel, int row) {
    int index = panel.topIndex + row;
    if (index >= panel.count) {
        DrawEmptyRow(panel, row);
        return;
    }
    CellString line;
    FormatPanelLine(line, panel, index, 0, nullptr);
    const int width = PanelClientWidth();
    // The line may be narrower than the window, so the rest is blanked to remove what was there
    // before.
    if (line.Length() < width)
        line.AppendText(Spaces(width - line.Length()).Data(), Colour(kColourPanel), -1);
    WriteAt(panel, 0, row, line.Left(width));
}

void DrawRow(const TPanel& panel, int row) {
    if (panel.displayMode == kModeBrief || panel.displayMode == kModeBriefWide)
        DrawBriefRow(panel, row);
    else
        DrawSingleRow(panel, row);
}

int ClockRoom(const TPanel& panel, int clock) {
    // Only the right panel gives up header room for the clock, one cell more with the 12-hour
    // setting.
    if (!clock || PanelIndex(panel) != 1) return 0;
    return TimeMode == 12 ? 6 : 5;
}

}  // namespace

int EntryColumnsOfMode(int mode) {
    if (mode == kModeBrief) return 3;
    if (mode == kModeBriefWide) return 2;
    return 1;
}

int PanelClientWidth() {
    // Half the screen less the two frame columns: 38 for a screen of 80 columns. A tiny screen
    // gives 0, not a negative width.
    return std::max(0, ScreenColumns / 2 - 2);
}

void ComputeColumnLayout() {
    const int w = PanelClientWidth();
    for (int mode = 0; mode < kLayoutModes; ++mode) {
        const int n = ColumnCount(mode);
        // Takes off the n - 1 separators first. At 80 columns, Full mode has 38 - 3 = 35 cells,
        // exactly the sum of its minima 13, 8, 8 and 6. On a narrower screen spare goes negative
        // and the columns stay at their minima.
        int spare = w - (n - 1);
        for (int c = 0; c < n; ++c) {
            TPanelColumn& column = PanelColumns[mode][c];
            column.width = column.minimum;
            spare -= column.minimum;
        }
        // Each pass shares the spare width in proportion to the present widths; a column at its
        // maximum takes nothing, and the passes stop once no column can grow.
        while (spare > 0) {
            const int start = spare;
            bool grew = false;
            for (int c = 0; c < n && spare > 0; ++c) {
                TPanelColumn& column = PanelColumns[mode][c];
                // Rounding up gives a growable column at least one cell, so every pass makes
                // progress. In Brief-Wide at 80 columns, 13 spare cells go out as 5 and 5, then 2
                // and 1, which turns the widths 12 and 12 into 19 and 18.
                int share = w > 0 ? (start * column.width + w - 1) / w : 0;
                // Earlier columns may already have used up most of the spare cells, since shares
                // are worked out from the amount at the start of the pass.
                share = std::min({share, spare, column.maximum - column.width});
                if (share > 0) {
                    column.width += share;
                    spare -= share;
                    grew = true;
                }
            }
            if (!grew) break;
        }
    }
}

// Here n counts from the top of the page, not from the start of the list. In Brief mode with a
// height of 20 and columns of 12, n = 45 gives column 2, y = 5 and x = 26, two columns with their
// separators.
void EntryCellPosition(int& x, int& y, int& width, int mode, int n) {
    const int height = PanelHeightRows();
    if (mode == kModeTree) {
        x = 0;
        y = n;
        width = PanelClientWidth();
        return;
    }
    if (mode == kModeTreeDialog) {
        x = 0;
        y = n;
        width = 70;
        return;
    }
    int column = 0;
    if (mode == kModeBrief || mode == kModeBriefWide) {
        column = std::max(0, n) / height;
        // A position past the page stays in the last column, so the width lookup never leaves the
        // mode's row.
        column = std::min(column, ColumnCount(mode) - 1);
        y = std::max(0, n) % height;
    } else {
        y = n;
    }
    x = 0;
    for (int c = 0; c < column; ++c) x += ColumnWidth(mode, c) + 1;
    // Wide mode has the size first and the name second. The reported width is that of the name,
    // although x stays at the start of the whole line.
    if (mode == kModeWide)
        width = ColumnWidth(mode, 1);
    else
        width = ColumnWidth(mode, column);
}

Westring FormatSizeColumn(int64_t size, int w) {
    // A negative size yields an empty text, which the caller pads to a blank column.
    if (size < 0) return Westring();
    if (ThousandSep) {
        wchar_t buffer[64];
        FormatSize64(size, buffer, static_cast<char>(std::min(w, 127)));
        return Westring(buffer);
    }
    // Plain digits when they fit, else the largest unit that fits in w - 1 digits and its letter.
    auto power = [](int digits) {
        uint64_t p = 1;
        // Stops before the product could overflow, so a very wide column simply gets a very large
        // power.
        for (int i = 0; i < digits && p < UINT64_MAX / 10; ++i) p *= 10;
        return p;
    };
    const uint64_t value = static_cast<uint64_t>(size);
    // In a column of 8 the plain form ends at 99999999. From 10 cells on the limit is fixed, so
    // 4294967295 is the first value shown with a unit, as 4194303K.
    const uint64_t limit = w >= 10 ? 4294967295u : power(w);
    wchar_t text[64];
    if (value < limit) {
        swprintf(text, 64, L"%llu", static_cast<unsigned long long>(value));
        return Westring(text);
    }
    static const wchar_t units[] = L"KMGT";
    uint64_t scaled = value;
    for (int u = 0; u < 4; ++u) {
        scaled >>= 10;
        // One cell is kept for the letter. For width 8, 123456789 is shifted once to 120563, which
        // is below 10000000, and appears as 120563K; the shift drops the remainder.
        if (scaled < power(w - 1)) {
            swprintf(text, 64, L"%llu%lc", static_cast<unsigned long long>(scaled), units[u]);
            return Westring(text);
        }
    }
    // Reached when even the last unit leaves too many digits for the column.
    wchar_t buffer[64];
    FormatSize64(size, buffer, static_cast<char>(std::min(w, 127)));
    return Westring(buffer);
}

Westring FormatDateColumn(int64_t seconds, int32_t nanoseconds) {
    // Only the pair of -1 values stands for a missing time; a time of -1 seconds with other
    // nanoseconds is formatted as usual.
    if (seconds == -1 && nanoseconds == -1) return Spaces(PanelColumns[kModeFull][2].width);
    struct tm local;
    SecondsToLocalTime(seconds, local);
    // The column holds two digits of the year: its last two, without a sign (1677 shows as 77).
    const int64_t fullYear = static_cast<int64_t>(local.tm_year) + 1900;
    int month = local.tm_mon + 1, day = local.tm_mday, year = static_cast<int>((fullYear % 100 + 100) % 100);
    const wchar_t separator = DateSeparator(L'-');
    // For 9 March 2024, with a hyphen as separator, DateOrder 0 gives 03-09-24, 1 gives 09-03-24
    // and other values give 24-03-09.
    int first = month, second = day, third = year;
    if (DateOrder == 1) {
        first = day;
        second = month;
    } else if (DateOrder != 0) {
        first = year;
        second = month;
        third = day;
    }
    wchar_t text[32];
    swprintf(text, 32, L"%02d%lc%02d%lc%02d", first, separator, second, separator, third);
    return Westring(text);
}

Westring FormatTimeColumn(int64_t seconds, int32_t nanoseconds) {
    if (seconds == -1 && nanoseconds == -1) return Spaces(PanelColumns[kModeFull][3].width);
    struct tm local;
    SecondsToLocalTime(seconds, local);
    wchar_t text[32];
    // Both forms take six cells, the minimum width of the Full mode time column. Five past one in
    // the afternoon is 13:05 behind a blank, or 1:05p behind a blank, and the hour 0 becomes 12 in
    // the 12-hour form.
    if (TimeMode == 24) {
        swprintf(text, 32, L"%3d:%02d", local.tm_hour, local.tm_min);
    } else {
        int hour = local.tm_hour % 12;
        if (hour == 0) hour = 12;
        swprintf(text, 32, L"%2d:%02d%lc", hour, local.tm_min, local.tm_hour < 12 ? L'a' : L'p');
    }
    return Westring(text);
}

// Meant for a name longer than width, as FittedName checks before calling; a shorter one would get
// a cut mark it does not need.
void FitNameToColumn(CellString& name, int width) {
    if (width <= 0) {
        name = CellString();
        return;
    }
    const int dot = name.FindLast(L'.');
    const int extension = dot >= 0 ? name.Length() - dot : 0;
    // A leading dot does not start an extension. At width 12, longdocument.txt has an extension of
    // 4 cells, within the limit of 6, so it becomes longdoc, the cut mark and .txt.
    if (dot > 0 && KeepExtVisible && extension <= width / 2) {
        CellString fitted = name.Left(width - extension);
        fitted.AppendString(name.Mid(dot, -1));
        fitted[width - extension - 1].character = kCutMark;
        name = fitted;
        return;
    }
    name = name.Left(width);
    name[width - 1].character = kCutMark;
}

// Appends the line to out without clearing it. The mode is a parameter of its own because the
// status line shows an entry in Full layout while the panel is in another mode.
void FormatPanelLineInMode(CellString& out, const TPanel& panel, int index, ColourAttr colour, int* nameShift,
                           int mode) {
    const entry* e = panel.entries[index];
    // Colour 0 asks for the entry's own colour; the cursor and the status line pass a fixed one.
    const ColourAttr line = colour != 0 ? colour : LineColour(panel, e);
    const int depth = e->sizeSource;
    if (mode == kModeTree || mode == kModeTreeDialog) {
        const int full = mode == kModeTree ? PanelClientWidth() : 70;
        CellString cells;
        AppendTreePrefix(cells, e, line);
        // At depth 3 in the tree dialog the prefix takes 6 of the 70 cells, which leaves 64 for
        // the name. Deep down the room reaches 0, and the cut to full then trims the prefix
        // itself.
        FittedName(cells, panel, e, line, std::max(0, full - 2 * depth), nameShift);
        out.AppendString(cells.Left(full));
        return;
    }
    int x, y, width;
    EntryCellPosition(x, y, width, mode, index - panel.topIndex);
    if (mode == kModeBrief || mode == kModeBriefWide) {
        FittedName(out, panel, e, line, width, nameShift);
        return;
    }
    auto sizeText = [&](int w) {
        Westring text;
        const bool directory = (e->flags & ENTRY_DIRECTORY) != 0;
        // A directory whose sizeSource is not 0 has a size to show, so the label is used only
        // without one.
        if (directory && e->sizeSource == 0) {
            const bool dotDot = IsDotDotName(e->name);
            const bool link = !dotDot && (e->flags & ENTRY_LINK);
            const wchar_t* label = dotDot ? L"UP-DIR" : link ? L"LINK" : L"SUBDIR";
            // Fills the usual widths exactly: in 8 cells SUBDIR has no padding and LINK one blank
            // on each side, and in 10 cells they have one and two.
            int pad = w > 9 ? (link ? 2 : 1) : (link ? 1 : 0);
            text = Westring(L"\x10") + Spaces(pad) + label + Spaces(pad) + L"\x11";
        } else {
            text = FormatSizeColumn(e->size, w);
        }
        return text.AlignRight(w, L' ');
    };
    auto column = [&](const Westring& text) {
        AppendSeparator(out, line);
        AppendText(out, text, line);
    };
    switch (mode) {
        case kModeFull:
            FittedName(out, panel, e, line, width, nameShift);
            column(sizeText(ColumnWidth(mode, 1)));
            column(FormatDateColumn(e->time.seconds, e->time.nanoseconds)
                       .AlignRight(ColumnWidth(mode, 2), L' '));
            column(FormatTimeColumn(e->time.seconds, e->time.nanoseconds)
                       .AlignRight(ColumnWidth(mode, 3), L' '));
            break;
        case kModeWide:
            AppendText(out, sizeText(ColumnWidth(mode, 0)), line);
            AppendSeparator(out, line);
            FittedName(out, panel, e, line, width, nameShift);
            break;
        case kModeUnix:
            FittedName(out, panel, e, line, width, nameShift);
            column(sizeText(ColumnWidth(mode, 1)));
            column(Westring(ModeToText(e->mode)).AlignLeft(ColumnWidth(mode, 2), L' '));
            column(Westring(UserIdToName(e->uid).Data()).AlignLeft(ColumnWidth(mode, 3), L' '));
            column(Westring(GroupIdToName(e->gid).Data()).AlignLeft(ColumnWidth(mode, 4), L' '));
            break;
        // Other modes append nothing, so the caller gets an empty line to pad.
        default:
            break;
    }
}

void FormatPanelLine(CellString& out, const TPanel& panel, int index, ColourAttr colour, int* nameShift) {
    FormatPanelLineInMode(out, panel, index, colour, nameShift, panel.displayMode);
}

void DrawPanelLine(int x, int y, const TPanel& panel, int index, ColourAttr colour, int* nameShift) {
    CellString line;
    FormatPanelLine(line, panel, index, colour, nameShift);
    WriteAt(panel, x, y, line);
}

void DrawCursorLine(const TPanel& panel, int index, ColourAttr colour, int* nameShift) {
    int x, y, width;
    // The place comes from cursorRow and the text from index, so the caller must pass the index of
    // the entry under the cursor.
    EntryCellPosition(x, y, width, panel.displayMode, panel.cursorRow);
    DrawPanelLine(x, y, panel, index, colour, nameShift);
}

void DrawPanelCursor(TPanel panels[2], int index, bool on) {
    TPanel& panel = panels[index];
    if (!Usable(panel) || panel.info == 1) return;
    if (entry* e = panel.Current()) {
        if (on) {
            int colour = e->selected                    ? kColourHighlightTagged
                         : (e->flags & ENTRY_DIRECTORY) ? kColourDirectoryHigh
                                                        : kColourHighlight;
            // Passing the address lets FittedName limit the stored shift, so it cannot grow past
            // the end of the name.
            DrawCursorLine(panel, panel.CurrentIndex(), Colour(colour), &panel.nameShift);
        } else {
            // Without a shift and with colour 0 the line returns to the look that RedrawPanel
            // gives it.
            DrawCursorLine(panel, panel.CurrentIndex(), 0, nullptr);
        }
    }
    DrawPanelStatusLine(panel);
}

// Shows the first that applies: a read error, the quick search text, the totals of the selection,
// or details of the current entry.
void DrawPanelStatusLine(const TPanel& panel) {
    if (!Usable(panel) || panel.info == 1) return;
    const int w = PanelClientWidth();
    const int row = PanelHeight + 1;
    CellString line;
    const ColourAttr tagged = Colour(kColourTagged);
    const ColourAttr window = Colour(kColourPanel);
    // Each variant ends here, where the line is cut or filled to the full client width so that
    // nothing of the previous status remains.
    auto finish = [&](ColourAttr fill) {
        CellString fitted = line.Left(w);
        while (fitted.Length() < w) fitted.AppendCell(MakeCell(L' ', fill));
        WriteAt(panel, 0, row, fitted);
    };
    if (panel.lastError != 0) {
        line.AppendText(panel.lastError == kNoMedium ? L" No disk in drive" : L" Error reading drive", tagged,
                        -1);
        finish(tagged);
        return;
    }
    if (panel.quickSearch[0] != 0) {
        Westring text(panel.quickSearch);
        // Only the end of a long search text is kept, where typing goes on. With w = 38 a text of
        // 40 characters starts at position 10, and the remaining 30 fit behind the 8 cells of the
        // label.
        if (text.Length() >= w - 7) text = text.Mid(text.Length() - w + 8, 0);
        line.AppendText((Westring(L"Search: ") + text).Data(), tagged, -1);
        finish(tagged);
        return;
    }
    if (panel.selectedCount > 0) {
        wchar_t rest[64];
        swprintf(rest, 64, L" bytes in %d selected file%ls", panel.selectedCount,
                 panel.selectedCount >= 2 ? L"s" : L"");
        // The number gets what the words leave: with w = 38 and the 26 characters for 3 selected
        // files the field is 10. The upper limit keeps the value within a char.
        int field = std::clamp(w - 2 - static_cast<int>(wcslen(rest)), 1, 127);
        wchar_t bytes[64];
        FormatSize64(static_cast<int64_t>(panel.selectedBytes), bytes, static_cast<char>(field));
        Westring text = Westring(bytes) + rest;
        int left = std::max(0, (w - text.Length()) / 2);
        line.AppendText((Spaces(left) + text).Data(), tagged, -1);
        finish(tagged);
        return;
    }
    const entry* e = panel.Current();
    if (e == nullptr) {
        Westring text(L"Directory is empty");
        line.AppendText((Spaces((w - text.Length()) / 2) + text).Data(), window, -1);
    } else if (panel.displayMode == kModeFull) {
        line.AppendText(e->name, window, -1);
        if (e->flags & ENTRY_LINK) {
            line.AppendCell(MakeCell(L' ', window));
            line.AppendCell(MakeCell(kLinkArrow, WithForeground(window, Colour(kColourTagged))));
            line.AppendCell(MakeCell(L' ', window));
            line.AppendText(LinkTarget(panel, e).Data(), window, -1);
        }
    } else if (panel.displayMode == kModeTree) {
        Westring path = GetTreeEntryPath(panel, panel.CurrentIndex());
        ShortenPath(path, std::max(1, w));
        line.AppendText(path.Data(), window, -1);
    } else {
        FormatPanelLineInMode(line, panel, panel.CurrentIndex(), window, nullptr, kModeFull);
    }
    finish(window);
}

// Builds a horizontal line with a joint at each column border of the mode. A fill of 0 draws onto
// the line passed in, which is how RedrawPanel combines two sets of joints. Without left and right
// characters the result covers the client area only.
void DrawColumnSeparators(int mode, Westring& line, wchar_t fill, wchar_t separator, wchar_t left,
                          wchar_t right) {
    const int half = ScreenColumns / 2;
    if (fill != 0) line = Westring::Repeat(fill, half);
    if (line.Length() < half) line += Spaces(half - line.Length());
    if (mode >= 0 && mode < kLayoutModes) {
        // With a left corner the string begins on the frame, one cell before the client area. In
        // Full mode at 80 columns the first joint is then at index 14, otherwise at 13.
        int position = left != 0 ? 1 : 0;
        const int n = ColumnCount(mode);
        for (int c = 0; c + 1 < n; ++c) {
            position += ColumnWidth(mode, c);
            if (position >= half) break;
            // Where an upward joint from an earlier pass meets a downward one, both are kept by
            // drawing a cross.
            if (line[position] == kTeeUp && separator == kTeeDown)
                line[position] = kCross;
            else
                line[position] = separator;
            position++;
        }
    }
    if (left != 0) line[0] = left;
    const int end = left != 0 ? half - 1 : half - 2;
    if (end < 0) {
        line = Westring();
        return;
    }
    if (right != 0)
        line[end] = right;
    else
        line = line.Left(end);
    if (right != 0) line = line.Left(end + 1);
}

void DrawPanelHeader(const wchar_t* path, bool active, int clock, const TPanel& panel) {
    if (!Usable(panel)) return;
    const int half = ScreenColumns / 2;
    const bool joints = CaseTablesReady;
    Westring frame;
    // INFO and Tree panels have no columns to join, so their frame is drawn plain, as it also is
    // while CaseTablesReady is not set.
    if (panel.info == 1 || panel.displayMode == kModeTree || !joints)
        DrawColumnSeparators(-1, frame, kDoubleHorizontal, 0, 0x2554, 0x2557);
    else
        DrawColumnSeparators(panel.displayMode, frame, kDoubleHorizontal, 0x2564, 0x2554, 0x2557);
    const ColourAttr window = Colour(kColourPanel);
    WriteLineAt(panel, -1, -1, frame, window);
    if (panel.info == 1) {
        Westring label(L" INFO ");
        WriteLineAt(panel, (half - label.Length()) / 2 - 1, -1, label, window);
        return;
    }
    if (panel.displayMode == kModeTree) {
        // The panel's own directory means nothing in Tree mode: the label stands alone.
        Westring label(L" TREE ");
        WriteLineAt(panel, (half - label.Length()) / 2 - 1, -1, label, window);
        return;
    }
    const int c = ClockRoom(panel, clock);
    Westring text(path);
    // A filter other than * is hinted at by a question mark behind the path.
    if (wcscmp(panel.filter.Data(), L"*") != 0) text = text.WithTrailingSlash() + L"?";
    ShortenPath(text, std::max(1, half - c - 4));
    text = Westring(L" ") + text + L" ";
    // Centred first, then moved left if the text would run into the clock's cells, and never left
    // of the client area. A text of 10 cells in a half of 40 starts at 14.
    int x = half / 2 - (text.Length() + 1) / 2 - 1;
    x = std::min(x, half - c - 3 - text.Length());
    x = std::max(x, 0);
    int colour = panel.archive != nullptr ? (active ? kColourHighlightTagged : kColourTagged)
                                          : (active ? kColourHighlight : kColourPanel);
    WriteLineAt(panel, x, -1, text, Colour(colour));
}

void RedrawPanel(TPanel& panel) {
    // Computed before the visibility test, so a hidden panel still gets the right page size.
    panel.visibleCells = PanelHeightRows() * EntryColumnsOfMode(panel.displayMode);
    if (!Usable(panel)) return;
    // Cleared only once the panel can really be drawn; a hidden one keeps its mark for
    // SetPanelsVisible.
    panel.redrawPending = false;
    const int index = PanelIndex(panel);
    if (panel.info == 1) {
        if (index >= 0) DrawInfoView(index);
        return;
    }
    if (panel.cursorRow >= panel.visibleCells) {
        // Scrolls the page and leaves the same entry under the cursor: with 20 visible cells, row
        // 25 becomes row 19 and topIndex grows by 6.
        panel.topIndex += panel.cursorRow - panel.visibleCells + 1;
        panel.cursorRow = panel.visibleCells - 1;
    }
    if (Console) Console->BeginUpdate();
    const int height = PanelHeightRows();
    for (int row = 0; row < height; ++row) DrawRow(panel, row);

    const ColourAttr window = Colour(kColourPanel);
    const bool fullJoints = panel.displayMode == kModeBrief || panel.displayMode == kModeWide ||
                            panel.displayMode == kModeBriefWide || panel.displayMode == kModeUnix;
    Westring separator;
    DrawColumnSeparators(panel.displayMode, separator, kHorizontal, kTeeUp, 0x255F, 0x2562);
    // The status line below uses the Full layout, so its column joints are added on the lower side
    // of the same line.
    if (fullJoints) DrawColumnSeparators(kModeFull, separator, 0, kTeeDown, 0x255F, 0x2562);
    WriteLineAt(panel, -1, height, separator, window);
    Westring bottom;
    DrawColumnSeparators(fullJoints ? kModeFull : -1, bottom, kDoubleHorizontal, 0x2567, 0x255A, 0x255D);
    WriteLineAt(panel, -1, height + 2, bottom, window);

    if (panel.count == 0) {
        panel.topIndex = panel.cursorRow = 0;
    } else if (panel.topIndex + panel.cursorRow >= panel.count) {
        // The listing may have become shorter. The negative step leads to the last entry, and if
        // that redraws the panel in turn, the cursor is already in range and the nesting ends
        // there.
        MovePanelCursor(panel, panel.count - 1 - (panel.topIndex + panel.cursorRow));
    }
    const bool active = index == ActivePanel;
    DrawPanelHeader(panel.path, active, index == 1 && Clock, panel);
    if (active && panelHooks.setWindowTitle) {
        Westring title(panel.path);
        ShortenPath(title, 50);
        panelHooks.setWindowTitle(title.Data());
    }
    if (Console) Console->EndUpdate();
}

// Changes the cursor position and scrolls the rows if needed, but does not draw the cursor bar. A
// panel that is not shown or is in INFO mode does not move.
void MovePanelCursor(TPanel& panel, int delta) {
    if (!panel.shown || panel.info == 1) return;
    if (panel.count <= 0) {
        panel.topIndex = panel.cursorRow = 0;
        return;
    }
    const int visible = std::max(1, panel.visibleCells);
    panel.cursorRow += delta;
    if (panel.topIndex + panel.cursorRow >= panel.count) panel.cursorRow = panel.count - panel.topIndex - 1;
    if (panel.cursorRow >= 0 && panel.cursorRow < visible) return;
    if (panel.topIndex == 0 && panel.cursorRow < 0) {
        panel.cursorRow = 0;
        return;
    }
    // The number of cells by which the cursor left the page: with 20 visible cells, row 23 gives 4
    // and row -2 gives -2.
    const int g = panel.cursorRow >= 0 ? panel.cursorRow - visible + 1 : panel.cursorRow;
    const int height = PanelHeightRows();
    const bool draw = Usable(panel);
    const int width = PanelClientWidth();
    if (g == 1) {
        panel.cursorRow -= 1;
        panel.topIndex += 1;
        if (draw) {
            // The rows move up by one and only the uncovered one is drawn. This suits the Brief
            // modes too, since the last row then takes the entries that stood at the top of the
            // next column.
            panel.window->Scroll(0, 0, width, height, 1);
            DrawRow(panel, height - 1);
        }
    } else if (g == -1) {
        panel.cursorRow += 1;
        panel.topIndex -= 1;
        if (draw) {
            panel.window->Scroll(0, 0, width, height, -1);
            DrawRow(panel, 0);
        }
    } else {
        // Puts the cursor on the page edge it crossed and moves the page by the same amount. From
        // topIndex 3, a cursor row of -5 ends at row 0 with topIndex 0, as the page cannot start
        // before the first entry.
        panel.cursorRow -= g;
        panel.topIndex = std::max(0, panel.topIndex + g);
        if (panel.topIndex + panel.cursorRow >= panel.count)
            panel.cursorRow = panel.count - panel.topIndex - 1;
        if (panel.cursorRow < 0) panel.cursorRow = 0;
        RedrawPanel(panel);
    }
}
