#pragma once

#include <memory>

#include "console/cell.h"

class CConsole;

// What the terminal emulator needs from the screen it draws on. The console implements it
// (ConsoleTerminalScreen); tests put a plain cell grid behind it that checks every rectangle.
// Rectangles handed to these operations always lie inside the screen.
class AnsiTerminalScreen {
public:
    virtual ~AnsiTerminalScreen() = default;

    virtual void GetSize(int* columns, int* rows) = 0;
    virtual void GetCursorPos(int* column, int* row) = 0;
    virtual void SetCursorPos(int column, int row) = 0;
    virtual int GetCursorSize() = 0;
    virtual void SetCursorSize(int percent) = 0;

    // Copies all cells of one row (as many as the screen has columns).
    virtual void ReadRow(int row, Cell* cells) = 0;
    // Writes count cells into a row from column first.
    virtual void WriteRow(int row, int first, int count, const Cell* cells) = 0;
    virtual void Fill(int x, int y, int width, int height, ColourAttr colour) = 0;
    // Full-width scrolls of the rows top..bottom (inclusive), 1 <= n <= bottom - top + 1; the rows
    // that come in are blanks in the colour.
    virtual void ScrollUp(int top, int bottom, int n, ColourAttr colour) = 0;
    virtual void ScrollDown(int top, int bottom, int n, ColourAttr colour) = 0;
    // The whole screen up by n rows (1 <= n <= rows), the n rows that come in at the bottom taking
    // the cells given (n rows of as many cells as the screen has columns).
    virtual void ScrollUpBringing(int n, const Cell* rows) {
        int columns = 0, screenRows = 0;
        GetSize(&columns, &screenRows);
        ScrollUp(0, screenRows - 1, n, rows[0].colour);
        for (int i = 0; i < n; ++i)
            WriteRow(screenRows - n + i, 0, columns, rows + static_cast<size_t>(i) * columns);
    }

    // Whether rows scrolled off the top are kept (the user's setting).
    virtual bool ScrollBackEnabled() = 0;
    virtual void PushScrollBackRow(int row) = 0;

    // The alternate screen saves what the screen shows and blanks it; leaving restores it.
    virtual void EnterAlternateScreen(ColourAttr colour) = 0;
    virtual void LeaveAlternateScreen() = 0;

    virtual void Beep() = 0;
    // Bracket the work on one output chunk: the console holds its lock meanwhile and paints the
    // changes once at the end.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// The console as the terminal's screen.
std::unique_ptr<AnsiTerminalScreen> MakeConsoleTerminalScreen(CConsole* console);
