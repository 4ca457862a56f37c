#pragma once

#include <memory>
#include <vector>

#include "console/cell.h"
#include "console/cell_string.h"
#include "console/key_codes.h"
#include "console/win.h"

class ConsoleCore;

// The rows that scrolled off the top of the screen, oldest first, each as wide as the screen was when
// it was saved, with its characters and colours. At most kMaxRows are kept: the oldest go first, so
// output without end cannot exhaust memory. A ring, so that dropping the oldest row costs nothing.
class CScrollBackBuffer {
public:
    static constexpr int kMaxRows = 100000;

    explicit CScrollBackBuffer(int maxRows = kMaxRows);
    CScrollBackBuffer(const CScrollBackBuffer&) = delete;
    CScrollBackBuffer& operator=(const CScrollBackBuffer&) = delete;

    int Count() const { return count_; }
    int MaxRows() const { return maxRows_; }
    // Row 0 is the oldest kept.
    const CellString& Row(int index) const;
    // Appends a copy of the cells; when the buffer is full the oldest row makes room.
    void Append(const Cell* cells, int count);
    // Removes the newest n rows (all when n is larger).
    void RemoveLast(int n);
    void Clear();

private:
    int Slot(int index) const { return static_cast<int>((first_ + index) % slots_.size()); }

    int maxRows_;
    std::vector<std::unique_ptr<CellString>> slots_;  // grows to maxRows_, then is reused
    size_t first_ = 0;                                // slot of the oldest row once the ring is full
    int count_ = 0;
};

// The program's one scroll-back buffer; it lives from start-up to exit.
CScrollBackBuffer& ScrollBackBuffer();

// Appends a copy of one screen row (all columns) of the global console to the scroll-back buffer.
void PushScrollBackRow(int row);
// The same for a given console.
void PushScrollBackRowOf(const ConsoleCore& console, int row);

// The full-screen view of the scroll-back that Ctrl-B opens: the buffer's rows followed by the rows
// the screen showed when it opened (all but the command line and the key bar), paged with the
// cursor keys. It reads those screen rows from its own copy, so the buffer is never changed.
class CScrollBackViewer : public Win {
public:
    // Covers the whole screen in the colour, without frame. screenRows are the rows to show after
    // the buffer's (ScreenRowsForScrollBack, taken before the viewer covers them).
    CScrollBackViewer(const CScrollBackBuffer& buffer, std::vector<CellString> screenRows, int width,
                      int height, ColourAttr colour);
    // Copies of the screen rows 0 .. rows - 3.
    static std::vector<CellString> ScreenRowsForScrollBack();

    void Draw();
    // Acts on one key; answers false for Esc, which ends the view.
    bool HandleKey(KeyCode key);
    int TopIndex() const { return top_; }
    int RowCount() const { return buffer_.Count() + static_cast<int>(screenRows_.size()); }

private:
    const CellString& RowAt(int index) const;
    void DrawLine(int line);

    const CScrollBackBuffer& buffer_;
    std::vector<CellString> screenRows_;
    int width_, height_;
    int top_;  // the row shown on the first line
};

// Ctrl-B: the scroll-back viewer, until Esc.
void ShowScrollBack();

// Called before the viewer takes the screen: hides the panel windows and removes the clock
// (installed by the shell; nothing when none is installed).
typedef void (*ScrollBackScreenHook)();
void SetScrollBackScreenHook(ScrollBackScreenHook hook);
