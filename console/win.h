#pragma once

// A rectangle of cells drawn over the console screen. It saves what it covers (its shadow
// included) when it is made and puts it back when it is destroyed or hidden, so windows stack
// like sheets of paper: destroy overlapping ones in the reverse order of their creation.
// Positions given to the writers are relative to the client area (inside the frame).

#include <cstdint>

#include "console/cell.h"

class CellString;
struct MouseEvent;

class Win {
public:
    // A negative left centres the window horizontally (right is then its width); a negative top
    // -n puts it 1/n of the way down (bottom is then its height), so -2 centres it. A negative
    // colour leaves the screen as it is (the caller draws every cell); a negative frame colour
    // means no frame and no shadow.
    Win(int left, int top, int right, int bottom, int colour, int frameColour, bool noShadow);
    virtual ~Win();
    Win(const Win&) = delete;
    Win& operator=(const Win&) = delete;

    // Swaps the window's picture with what the screen shows under it.
    void SetHidden(bool hide);
    bool IsHidden() const { return hidden; }

    // Client origin = top-left corner + (dx, dy).
    void SetOrigin(int dx, int dy);
    // Turns the event's column and row into client coordinates and answers whether the cell lies
    // inside the window, frame included.
    bool HitTest(MouseEvent* event) const;
    // Moves the output cursor and the console cursor to the client cell.
    void SetCursor(int x, int y);

    void Clear();
    void ClearRows(int skipTop, int skipBottom);
    void FillToEndOfRow(ColourAttr colour);
    void ClearToEndOfRow();
    // Scrolls a client rectangle: n > 0 moves its contents up, n < 0 down.
    void Scroll(int x, int y, int width, int height, int n);
    void DrawFrame(ColourAttr colour);
    void DrawShadow();

    void WriteText(int x, int y, const wchar_t* text, ColourAttr colour);
    void Write(int x, int y, const wchar_t* text);
    void WriteTextAtCursor(const wchar_t* text, ColourAttr colour);
    void WriteAtCursor(const wchar_t* text);
    void WriteTextCentred(int y, const wchar_t* text, ColourAttr colour);
    void WriteCentred(int y, const wchar_t* text);

    // 8-bit text in the console's code page.
    void WriteText8(int x, int y, const char* text, ColourAttr colour);
    void Write8(int x, int y, const char* text);
    void WriteText8AtCursor(const char* text, ColourAttr colour);
    void Write8AtCursor(const char* text);
    void WriteTextCentred8(int y, const char* text, ColourAttr colour);
    void WriteCentred8(int y, const char* text);
    // Writes the text and gives the first occurrence of each hot letter (upper case first, then
    // lower case) a highlighted foreground.
    void WriteHotKeysText8(int x, int y, const char* text, const char* hotLetters, ColourAttr colour);
    void WriteHotKeys8(int x, int y, const char* text, const char* hotLetters);

    void WriteCellsAt(int x, int y, const Cell* cells);
    void WriteCellsAtCursor(const Cell* cells);
    void WriteCells(int x, int y, const CellString& cells);
    void WriteCellStringAtCursor(const CellString& cells);

    // Word-wrapped over as many rows as it needs, never using the client's last column.
    void WriteWrapped(int x, int y, const wchar_t* text);
    void WriteWrappedUtf8(int x, int y, const char* text);

    // Changes n cells to their shadowed colours.
    static void ShadowColours(Cell* cells, int n);

    // The window's rectangle on the screen, edges inclusive.
    int LeftEdge() const { return left; }
    int TopEdge() const { return top; }
    int RightEdge() const { return right; }
    int BottomEdge() const { return bottom; }
    int ClientX() const { return clientX; }
    int ClientY() const { return clientY; }
    int ClientWidth() const;
    int ClientHeight() const;
    int CursorX() const { return cursorX; }
    int CursorY() const { return cursorY; }
    ColourAttr Colour() const { return colour; }
    bool HasShadow() const { return shadow; }
    bool IsFramed() const { return framed; }

protected:
    int SavedWidth() const { return right - left + 1 + (shadow ? 2 : 0); }
    int SavedHeight() const { return bottom - top + 1 + (shadow ? 1 : 0); }

    Cell* savedCells = nullptr;
    int32_t left, top, right, bottom;
    int32_t clientX, clientY;
    int32_t cursorX = 0, cursorY = 0;
    ColourAttr colour = 0;
    bool shadow = false;
    bool framed = false;
    bool hidden = false;
};

// The window of a job's progress (a copy's, a move's, a delete's): for the keys' rule it is a window
// of the program's own accord like any other (ConsoleCore::OpenKeyWindow). What is typed while it is
// up waits, and is settled when it goes as a command's unread keys are: a whole line of text runs
// afterwards; Enter alone or panel keys typed during the job never act on the panels.
class JobWindow : public Win {
public:
    JobWindow(int left, int top, int right, int bottom, int colour, int frameColour, bool noShadow);
    ~JobWindow() override;

private:
    uint64_t keyWindow = 0;
};
