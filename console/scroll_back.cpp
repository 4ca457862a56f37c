#include "console/scroll_back.h"

#include <algorithm>

#include "console/console.h"
#include "console/console_lock.h"

CScrollBackBuffer::CScrollBackBuffer(int maxRows) : maxRows_(std::max(maxRows, 1)) {}

const CellString& CScrollBackBuffer::Row(int index) const {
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
        first_ = (first_ + 1) % slots_.size();
    }
    row->SetCells(cells, count);
}

void CScrollBackBuffer::RemoveLast(int n) {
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
    ConsoleLockGuard lock;
    const Cell* cells = console.CellAt(0, row);
    if (cells) ScrollBackBuffer().Append(cells, console.Columns());
}

void PushScrollBackRow(int row) {
    if (Console) PushScrollBackRowOf(*Console, row);
}
