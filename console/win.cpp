#include "console/win.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "console/cell_string.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/westring.h"

namespace {

const wchar_t kFrameTopLeft = 0x2554, kFrameTopRight = 0x2557;
const wchar_t kFrameBottomLeft = 0x255A, kFrameBottomRight = 0x255D;
const wchar_t kFrameHorizontal = 0x2550, kFrameVertical = 0x2551;

const ColourAttr kYellow = 14, kWhite = 15, kLightGrey = 7;

// Writing a frame line as one text keeps it one repaint per row.
std::wstring FrameLine(wchar_t first, wchar_t middle, wchar_t last, int innerWidth) {
    std::wstring line(1, first);
    if (innerWidth > 0) line.append(innerWidth, middle);
    line += last;
    return line;
}

int TextLength(const wchar_t* text) {
    return text ? static_cast<int>(wcslen(text)) : 0;
}
int TextLength(const char* text) {
    return text ? static_cast<int>(strlen(text)) : 0;
}

}  // namespace

Win::Win(int left_, int top_, int right_, int bottom_, int colour_, int frameColour, bool noShadow)
    : left(left_), top(top_), right(right_), bottom(bottom_) {
    int columns = 0, rows = 0;
    if (Console) Console->GetSize(&columns, &rows);

    if (left < 0) {
        int width = right;
        left = (columns - width) / 2;
        right = left + width - 1;
    }
    if (top < 0) {
        int height = bottom;
        top = (rows - height) / -top;
        bottom = top + height - 1;
    }
    shadow = Shadows && frameColour >= 0 && !noShadow && bottom + 1 < rows && right + 2 < columns;
    clientX = left;
    clientY = top;
    if (!Console) return;

    Console->BeginUpdate();
    if (SavedWidth() > 0 && SavedHeight() > 0)
        savedCells = Console->ReadRect(left, top, SavedWidth(), SavedHeight());
    if (colour_ >= 0) {
        colour = static_cast<ColourAttr>(colour_);
        Console->FillRect(left, top, right - left + 1, bottom - top + 1, colour);
    }
    DrawShadow();
    if (frameColour >= 0) DrawFrame(static_cast<ColourAttr>(frameColour));
    Console->EndUpdate();
}

Win::~Win() {
    if (!hidden && savedCells && Console)
        Console->PutRect(left, top, SavedWidth(), SavedHeight(), savedCells);
    delete[] savedCells;
}

JobWindow::JobWindow(int left, int top, int right, int bottom, int colour, int frameColour, bool noShadow)
    : Win(left, top, right, bottom, colour, frameColour, noShadow) {
    if (!Console) return;
    keyWindow = Console->OpenKeyWindow();
    if (keyWindow) Console->KeyWindowDrawn(keyWindow);
}

JobWindow::~JobWindow() {
    if (Console && keyWindow) Console->CloseKeyWindow(keyWindow);
}

void Win::SetHidden(bool hide) {
    if (hide == hidden) return;
    hidden = hide;
    if (!savedCells || !Console) return;
    Cell* screen = Console->ReadRect(left, top, SavedWidth(), SavedHeight());
    Console->PutRect(left, top, SavedWidth(), SavedHeight(), savedCells);
    delete[] savedCells;
    savedCells = screen;
}

void Win::SetOrigin(int dx, int dy) {
    clientX = left + dx;
    clientY = top + dy;
}

bool Win::HitTest(MouseEvent* event) const {
    int column = event->column, row = event->row;
    event->column = column - clientX;
    event->row = row - clientY;
    return left <= column && column <= right && top <= row && row <= bottom;
}

void Win::SetCursor(int x, int y) {
    cursorX = x;
    cursorY = y;
    if (Console) Console->SetCursorPos(clientX + x, clientY + y);
}

int Win::ClientWidth() const {
    return right - left + 1 - (framed ? 2 : 0);
}
int Win::ClientHeight() const {
    return bottom - top + 1 - (framed ? 2 : 0);
}

void Win::Clear() {
    ClearRows(0, 0);
}

void Win::ClearRows(int skipTop, int skipBottom) {
    int height = ClientHeight() - skipTop - skipBottom;
    if (Console && height > 0 && ClientWidth() > 0)
        Console->FillRect(clientX, clientY + skipTop, ClientWidth(), height, colour);
}

void Win::FillToEndOfRow(ColourAttr fill) {
    int lastColumn = framed ? right - 1 : right;
    int x = clientX + cursorX;
    if (Console && x <= lastColumn) Console->FillRect(x, clientY + cursorY, lastColumn - x + 1, 1, fill);
}

void Win::ClearToEndOfRow() {
    FillToEndOfRow(colour);
}

void Win::Scroll(int x, int y, int width, int height, int n) {
    if (!Console || n == 0) return;
    if (n > 0)
        Console->ScrollUp(clientX + x, clientY + y, width, height, n, colour);
    else
        Console->ScrollDown(clientX + x, clientY + y, width, height, -n, colour);
}

void Win::DrawFrame(ColourAttr frameColour) {
    framed = true;
    // Drawn on the window's edge wherever the client origin stands, so drawing it again (in
    // another colour) does not move the origin further in.
    clientX = left + 1;
    clientY = top + 1;
    if (!Console) return;
    int w = right - left, h = bottom - top;
    Console->BeginUpdate();
    Console->WriteText(left, top, FrameLine(kFrameTopLeft, kFrameHorizontal, kFrameTopRight, w - 1).c_str(),
                       frameColour);
    const wchar_t vertical[] = {kFrameVertical, 0};
    for (int row = 1; row < h; ++row) {
        Console->WriteText(left, top + row, vertical, frameColour);
        Console->WriteText(left + w, top + row, vertical, frameColour);
    }
    Console->WriteText(left, top + h,
                       FrameLine(kFrameBottomLeft, kFrameHorizontal, kFrameBottomRight, w - 1).c_str(),
                       frameColour);
    Console->EndUpdate();
}

void Win::ShadowColours(Cell* cells, int n) {
    for (int i = 0; i < n; ++i) {
        int foreground = cells[i].colour & 0x0F;
        cells[i].colour = static_cast<ColourAttr>(foreground >= 8 ? foreground - 8 : 8);
    }
}

void Win::DrawShadow() {
    if (!shadow || !Console) return;
    int width = right - left + 1, height = bottom - top;
    CellString cells;
    Console->BeginUpdate();
    Console->ReadRectInto(&cells, left + 2, bottom + 1, width, 1);
    ShadowColours(cells.Cells(), cells.Length());
    Console->PutRect(left + 2, bottom + 1, width, 1, cells.Cells());
    if (height > 0) {
        Console->ReadRectInto(&cells, right + 1, top + 1, 2, height);
        ShadowColours(cells.Cells(), cells.Length());
        Console->PutRect(right + 1, top + 1, 2, height, cells.Cells());
    }
    Console->EndUpdate();
}

void Win::WriteText(int x, int y, const wchar_t* text, ColourAttr textColour) {
    if (Console && text) Console->WriteText(clientX + x, clientY + y, text, textColour);
    cursorX = x + TextLength(text);
    cursorY = y;
}

void Win::Write(int x, int y, const wchar_t* text) {
    WriteText(x, y, text, colour);
}
void Win::WriteTextAtCursor(const wchar_t* text, ColourAttr textColour) {
    WriteText(cursorX, cursorY, text, textColour);
}
void Win::WriteAtCursor(const wchar_t* text) {
    WriteText(cursorX, cursorY, text, colour);
}
void Win::WriteTextCentred(int y, const wchar_t* text, ColourAttr textColour) {
    WriteText((ClientWidth() - TextLength(text)) / 2, y, text, textColour);
}
void Win::WriteCentred(int y, const wchar_t* text) {
    WriteTextCentred(y, text, colour);
}

void Win::WriteText8(int x, int y, const char* text, ColourAttr textColour) {
    if (Console && text) Console->WriteText8(clientX + x, clientY + y, text, textColour);
    cursorX = x + TextLength(text);
    cursorY = y;
}

void Win::Write8(int x, int y, const char* text) {
    WriteText8(x, y, text, colour);
}
void Win::WriteText8AtCursor(const char* text, ColourAttr textColour) {
    WriteText8(cursorX, cursorY, text, textColour);
}
void Win::Write8AtCursor(const char* text) {
    WriteText8(cursorX, cursorY, text, colour);
}
void Win::WriteTextCentred8(int y, const char* text, ColourAttr textColour) {
    WriteText8((ClientWidth() - TextLength(text)) / 2, y, text, textColour);
}
void Win::WriteCentred8(int y, const char* text) {
    WriteTextCentred8(y, text, colour);
}

void Win::WriteHotKeysText8(int x, int y, const char* text, const char* hotLetters, ColourAttr textColour) {
    WriteText8(x, y, text, textColour);
    if (!text || !hotLetters || !Console) return;
    int foreground = textColour & 0x0F, background = textColour >> 4;
    int highlighted;
    if (background == kLightGrey)
        highlighted = foreground ^ 1;
    else
        highlighted = foreground == kYellow ? kWhite : kYellow;
    ColourAttr hotColour = static_cast<ColourAttr>((background << 4) | highlighted);
    for (const char* letter = hotLetters; *letter; ++letter) {
        char upper[2] = {*letter, 0}, lower[2] = {*letter, 0};
        UpperCaseBytes(upper);
        LowerCaseBytes(lower);
        const char* found = strchr(text, upper[0]);
        if (!found) found = strchr(text, lower[0]);
        if (found)
            Console->SetAttributes(clientX + x + static_cast<int>(found - text), clientY + y, 1, hotColour);
    }
}

void Win::WriteHotKeys8(int x, int y, const char* text, const char* hotLetters) {
    WriteHotKeysText8(x, y, text, hotLetters, colour);
}

void Win::WriteCellsAt(int x, int y, const Cell* cells) {
    if (Console && cells) Console->WriteCells(clientX + x, clientY + y, cells);
    cursorX = x + (cells ? CellsLength(cells) : 0);
    cursorY = y;
}

void Win::WriteCellsAtCursor(const Cell* cells) {
    WriteCellsAt(cursorX, cursorY, cells);
}

void Win::WriteCells(int x, int y, const CellString& cells) {
    if (Console) Console->WriteCells(clientX + x, clientY + y, cells.Cells(), cells.Length());
    cursorX = x + cells.Length();
    cursorY = y;
}

void Win::WriteCellStringAtCursor(const CellString& cells) {
    WriteCells(cursorX, cursorY, cells);
}

void Win::WriteWrapped(int x, int y, const wchar_t* text) {
    if (!text) return;
    const int lastUsable = ClientWidth() - 1;
    // A client of one column or less has no column a wrapped row may use.
    if (lastUsable < 1) return;
    std::wstring rest(text);
    // What does not fit above the client's bottom is not written: it would land on other windows.
    while (!rest.empty() && y < ClientHeight()) {
        int space = lastUsable - x;
        if (space > 0) {
            std::wstring piece = rest.substr(0, space + 1);
            if (static_cast<int>(piece.size()) > space) {
                size_t blank = piece.rfind(L' ');
                piece.resize(blank != std::wstring::npos ? blank : space);
            }
            WriteText(x, y, piece.c_str(), colour);
            rest.erase(0, piece.size());
            size_t start = 0;
            while (start < rest.size() && iswspace(rest[start])) ++start;
            rest.erase(0, start);
        }
        x = 0;
        ++y;
    }
}

void Win::WriteWrappedUtf8(int x, int y, const char* text) {
    Westring wide(text);
    WriteWrapped(x, y, wide.Data());
}
