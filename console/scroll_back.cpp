/*
 * Keeps rows of cells in a ring buffer and shows them in a full-screen viewer. PushScrollBackRow
 * copies a screen row into the shared buffer; ShowScrollBack joins that buffer with a copy of the
 * current screen and passes keys to the viewer until Esc. In the viewer top_ is the index of the
 * first row shown, counted through the buffer's rows and then the screen's.
 */
#include "console/scroll_back.h"

#include <algorithm>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/key_codes.h"
#include "console/settings.h"

namespace {

ScrollBackScreenHook screenHook = nullptr;

}  // namespace

// At least one row, so that a full ring has a slot for Append to reuse.
CScrollBackBuffer::CScrollBackBuffer(int maxRows) : maxRows_(std::max(maxRows, 1)) {}

const CellString& CScrollBackBuffer::Row(int index) const {
    // The reference is to the slot itself, so a later Append can overwrite the row and Clear
    // destroys it.
    return *slots_[Slot(index)];
}

void CScrollBackBuffer::Append(const Cell* cells, int count) {
    if (count < 0) count = 0;
    CellString* row;
    if (count_ < static_cast<int>(slots_.size())) {
        row = slots_[Slot(count_)].get();  // a slot freed by RemoveLast
        ++count_;
    } else if (static_cast<int>(slots_.size()) < maxRows_) {
        // Until the ring is full the oldest row is slot 0, so a new slot goes at the end.
        slots_.push_back(std::make_unique<CellString>());
        row = slots_.back().get();
        ++count_;
    } else {
        row = slots_[first_].get();  // full: the oldest row's slot takes the new row
        // With a capacity of 3 filled by A, B and C, D replaces A in slot 0 and first_ becomes 1,
        // making B the oldest.
        first_ = (first_ + 1) % slots_.size();
    }
    row->SetCells(cells, count);
}

void CScrollBackBuffer::RemoveLast(int n) {
    // The slots stay allocated for Append to reuse. n is held between 0 and count_, so asking for
    // 9 of 5 rows removes 5 and a negative n removes none.
    count_ -= std::clamp(n, 0, count_);
}

void CScrollBackBuffer::Clear() {
    slots_.clear();
    first_ = 0;
    count_ = 0;
}

CScrollBackBuffer& ScrollBackBuffer() {
    static CScrollBackBuffer buffer;
    return buffer;
}

void PushScrollBackRowOf(const ConsoleCore& console, int row) {
    // The lock keeps the row from changing while it is copied.
    ConsoleLockGuard lock;
    const Cell* cells = console.CellAt(0, row);
    if (cells) ScrollBackBuffer().Append(cells, console.Columns());
}

void PushScrollBackRow(int row) {
    if (Console) PushScrollBackRowOf(*Console, row);
}

CScrollBackViewer::CScrollBackViewer(const CScrollBackBuffer& buffer, std::vector<CellString> screenRows,
                                     int width, int height, ColourAttr colour)
    : Win(0, 0, width - 1, height - 1, colour, -1, true),
      buffer_(buffer),
      screenRows_(std::move(screenRows)),
      width_(width),
      height_(height) {
    // The view opens at its end: 100 buffered and 23 screen rows in a height of 25 give a top_ of
    // 98.
    top_ = std::max(0, RowCount() - height_);
}

std::vector<CellString> CScrollBackViewer::ScreenRowsForScrollBack() {
    std::vector<CellString> rows;
    if (!Console) return rows;
    ConsoleLockGuard lock;
    for (int row = 0; row < Console->Rows() - 2; ++row) {
        rows.emplace_back();
        Console->ReadRectInto(&rows.back(), 0, row, Console->Columns(), 1);
    }
    return rows;
}

const CellString& CScrollBackViewer::RowAt(int index) const {
    return index < buffer_.Count() ? buffer_.Row(index) : screenRows_[index - buffer_.Count()];
}

void CScrollBackViewer::DrawLine(int line) {
    int index = top_ + line;
    WriteCells(0, line, index < RowCount() ? RowAt(index) : CellString());
    // A row saved from a narrower screen, or none at all: the rest of the line is blank.
    if (CursorX() < width_) FillToEndOfRow(Colour());
}

void CScrollBackViewer::Draw() {
    if (Console) Console->BeginUpdate();
    for (int line = 0; line < height_; ++line) DrawLine(line);
    if (Console) Console->EndUpdate();
}

bool CScrollBackViewer::HandleKey(KeyCode key) {
    int count = RowCount();
    int last = std::max(0, count - height_);
    switch (key) {
        case KEYCODE_ESC:
            return false;
        case KEYCODE_HOME:
            if (top_ != 0) {
                top_ = 0;
                Draw();
            }
            break;
        case KEYCODE_END:
            if (top_ != last) {
                top_ = last;
                Draw();
            }
            break;
        case KEYCODE_UP:
            if (top_ > 0) {
                --top_;
                // Shifts the picture by one line, so that just the line coming into view has to be
                // drawn.
                Scroll(0, 0, width_, height_, -1);
                DrawLine(0);
            }
            break;
        case KEYCODE_DOWN:
            if (top_ + height_ < count) {
                ++top_;
                Scroll(0, 0, width_, height_, 1);
                DrawLine(height_ - 1);
            }
            break;
        case KEYCODE_PAGE_UP:
            if (top_ > 0) {
                // A page is height_ - 2 lines, which keeps two lines in view, but at least one
                // line: with a height of 25, top_ 50 becomes 27 and 10 becomes 0.
                top_ = std::max(0, std::min(top_ - 1, top_ + 2 - height_));
                Draw();
            }
            break;
        case KEYCODE_PAGE_DOWN:
            if (top_ + height_ < count) {
                // With 123 rows and a height of 25, top_ 50 becomes 73, while 90 stops at 98,
                // where the last row is on the bottom line.
                top_ = std::min(std::max(top_ + 1, top_ + height_ - 2), last);
                Draw();
            }
            break;
        default:
            break;
    }
    return true;
}

void SetScrollBackScreenHook(ScrollBackScreenHook hook) {
    screenHook = hook;
}

void ShowScrollBack() {
    if (!Console) return;
    // The hook runs before the size and the rows are read, so the view includes what it changes on
    // the screen.
    if (screenHook) screenHook();
    int columns = 0, rows = 0;
    Console->GetSize(&columns, &rows);
    CellRect savedArea;
    Console->GetSelectableArea(&savedArea);
    {
        // The screen's rows (less the command line and the key bar) end the view; they are copies, so
        // the buffer itself holds exactly what it held before.
        CScrollBackViewer viewer(ScrollBackBuffer(), CScrollBackViewer::ScreenRowsForScrollBack(), columns,
                                 rows, ScreenColours[COLOUR_COMMAND_LINE]);
        viewer.Draw();
        Console->SetSelectableArea(0, 0, columns, rows);
        while (viewer.HandleKey(ReadKey(nullptr, -1))) {
        }
        Console->RestoreSelectableArea(savedArea);
    }
}
