#include "console/console_core.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>

#include "console/ansi_terminal.h"
#include "console/cell_string.h"
#include "console/console_lock.h"
#include "console/key_table.h"
#include "console/settings.h"
#include "console/utf8_text.h"
#include "console/wide_cells.h"
#include "foundation/break_flag.h"
#include "foundation/westring.h"

namespace {

ClockDrawer clockDrawer = nullptr;

void DrawClockIfInstalled() {
    if (clockDrawer) clockDrawer();
}

// The PC code page 437 graphics of the control codes 1-31.
const uint16_t ControlGlyphs[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

int Clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

const Cell kBlank = {' ', 7};

// The cells of one screen row that a write changes, so that only the changed span is repainted.
class RowChange {
public:
    explicit RowChange(Cell* row) : row(row) {}

    Cell& At(int column) { return row[column]; }
    // Stores the cell when it differs from the one at the column.
    void Store(int column, const Cell& cell) {
        if (!CellDiffers(row[column], cell)) return;
        row[column] = cell;
        Mark(column);
    }
    void Mark(int column) {
        if (first < 0) first = column;
        last = column;
    }
    void Repaint(ConsoleCore& core, int y) const {
        if (first >= 0) core.Invalidate(first, y, last - first + 1, 1);
    }

private:
    Cell* row;
    int first = -1;
    int last = -1;
};

uint32_t CharacterOf(const Cell& cell) {
    return cell.character;
}
uint32_t CharacterOf(wchar_t character) {
    return static_cast<uint32_t>(character);
}

// Stores cellFor(item) for each item of a text that ends at its first zero character or after count
// items (a negative count sets no limit), item i at column x + i, as far as the row reaches; items
// left of column 0 are passed over.
template <class Item, class CellFor>
void StoreText(RowChange& change, int x, int columns, const Item* items, int count, CellFor cellFor) {
    for (int i = 0; (count < 0 || i < count) && CharacterOf(items[i]); i++) {
        int column = x + i;
        if (column >= columns) break;
        if (column < 0) continue;
        change.Store(column, cellFor(items[i]));
    }
}

// One axis of a growing mouse selection: a position beyond either edge moves that edge and makes it
// the moving one; a position between the edges moves the edge that moved last.
void MoveSelectionEdge(int position, int* low, int* high, bool* movesHigh) {
    if (position < *low) {
        *low = position;
        *movesHigh = false;
    } else if (position > *high) {
        *high = position;
        *movesHigh = true;
    } else if (*movesHigh) {
        *high = position;
    } else {
        *low = position;
    }
}

// Calls visit(column) for the columns from x to x + count - 1 that lie on a row of the given width.
template <class Visit>
void ForEachColumn(int x, int count, int columns, Visit visit) {
    long end = static_cast<long>(x) + count;
    if (end > columns) end = columns;
    for (int column = x < 0 ? 0 : x; column < end; column++) visit(column);
}

}  // namespace

void SetClockDrawer(ClockDrawer drawer) {
    clockDrawer = drawer;
}

uint32_t ConsoleCore::SubstituteGlyph(uint32_t character) {
    if (character >= 1 && character <= 31) return ControlGlyphs[character];
    if (character >= 127 && character <= 159) return 0x2302;
    return character;
}

bool ConsoleCore::TEvent::ToMouseEvent(MouseEvent* mouse) const {
    int kind;
    switch (type) {
        case ButtonPress:
            if (code != 1 && code != 2) return false;
            kind = code == 1 ? MouseEvent::LeftPress : MouseEvent::RightPress;
            break;
        case ButtonRelease:
            if (code != 1 && code != 2) return false;
            kind = code == 1 ? MouseEvent::LeftRelease : MouseEvent::RightRelease;
            break;
        case Motion:
            if (code != 1 && code != 2) return false;
            kind = code == 1 ? MouseEvent::LeftDrag : MouseEvent::RightDrag;
            break;
        case DoubleClick:
            // A right double click is a second right press.
            if (code != 1 && code != 2) return false;
            kind = code == 1 ? MouseEvent::LeftDoubleClick : MouseEvent::RightPress;
            break;
        case Wheel:
            kind = MouseEvent::Wheel;
            break;
        default:
            return false;
    }
    if (!mouse) return true;
    mouse->kind = kind;
    mouse->column = static_cast<int32_t>(column);
    mouse->row = static_cast<int32_t>(row);
    mouse->state = static_cast<int16_t>(state);
    mouse->step = type == Wheel ? static_cast<int16_t>(static_cast<int32_t>(code)) : 0;
    return true;
}

namespace {

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A key meant to stop or suspend a command: one that arrives this soon after a command's end was
// typed for it (a second Ctrl-C for a program that had already ended) and is dropped.
constexpr int64_t kSignalKeyGraceMs = 2000;

bool IsSignalKey(uint32_t code) {
    return code == 0x03 || code == 0x1A || code == 0x1C;
}

// Bytes remembered as sent to a running command (as much as its unread input can hold, and more).
constexpr size_t kMaxSentBytes = 256 * 1024;

// Threads whose windows take no input (progress boxes drawn beside a job).
thread_local bool threadWithoutInput = false;

// Longer than any pause anyone waits for: the first typed event of all.
constexpr int64_t kNoTypingBefore = INT64_C(1) << 40;

// A key typed on the keyboard (a change of Shift, Ctrl or Alt is none).
bool IsTypedKey(const ConsoleCore::TEvent& event) {
    return event.typed && event.type == ConsoleCore::TEvent::Key &&
           event.code != static_cast<uint32_t>(KEYCODE_SHIFTSTATE);
}

}  // namespace

bool ConsoleCore::ReadRule::Allows(const TEvent& event) const {
    if (!active || !event.typed) return true;
    if (askedFor || engaged) return event.sequence > after;
    return event.arrivalMs > drawnMs && event.pauseMs >= kOwnAccordPauseMs;
}

void ConsoleCore::CEventQueue::Push(const TEvent& event) {
    mutex.Lock(-1);
    events.push_back(event);
    TEvent& pushed = events.back();
    pushed.sequence = ++lastSequence;
    if (pushed.arrivalMs == 0) pushed.arrivalMs = SteadyMilliseconds();
    if (pushed.typed) {
        if (pushed.pauseMs < 0)
            pushed.pauseMs =
                lastTypedMs == 0 ? kNoTypingBefore : std::max<int64_t>(0, pushed.arrivalMs - lastTypedMs);
        // Pressing Shift for a capital is part of typing it: the pause before the capital counts.
        if (pushed.type != TEvent::Key || pushed.code != static_cast<uint32_t>(KEYCODE_SHIFTSTATE))
            lastTypedMs = std::max(lastTypedMs, pushed.arrivalMs);
        if (IsTypedKey(pushed) && ContinuesDroppedBurst(pushed)) {
            // Typed on in a burst dropped at a window: dropped with it.
            events.pop_back();
            mutex.Unlock();
            return;
        }
    }
    mutex.Unlock();
    posted.Post();
}

bool ConsoleCore::CEventQueue::ContinuesDroppedBurst(const TEvent& event) {
    if (!droppingBurst) return false;
    if (event.arrivalMs - droppedBurstLastMs >= droppedBurstGapMs) {
        droppingBurst = false;
        return false;
    }
    droppedBurstLastMs = event.arrivalMs;
    if (event.code == static_cast<uint32_t>(KEYCODE_ENTER)) droppingBurst = false;
    return true;
}

void ConsoleCore::CEventQueue::DropBurstAfter(std::deque<TEvent>::iterator from, int64_t lastMs, int64_t gapMs) {
    droppingBurst = true;
    droppedBurstLastMs = lastMs;
    droppedBurstGapMs = gapMs;
    for (auto it = from; droppingBurst && it != events.end();) {
        if (!IsTypedKey(*it))
            ++it;
        else if (ContinuesDroppedBurst(*it))
            it = events.erase(it);
        else
            break;
    }
}

void ConsoleCore::CEventQueue::DropLineTypedOn(int64_t lastMs, int64_t gapMs) {
    mutex.Lock(-1);
    DropBurstAfter(events.begin(), lastMs, gapMs);
    mutex.Unlock();
}

void ConsoleCore::CEventQueue::NoteTyped(int64_t arrivalMs) {
    mutex.Lock(-1);
    lastTypedMs = std::max(lastTypedMs, arrivalMs);
    mutex.Unlock();
}

std::deque<ConsoleCore::TEvent>::iterator ConsoleCore::CEventQueue::FirstReadable(
    const std::function<bool(const TEvent&)>& wanted, const ReadRule& rule) {
    for (auto it = events.begin(); it != events.end(); ++it)
        if (rule.Allows(*it) && wanted(*it)) return it;
    return events.end();
}

bool ConsoleCore::CEventQueue::Pop(TEvent* out, int timeoutMs, const ReadRule& rule, bool* burstDropped) {
    const auto any = [](const TEvent&) { return true; };
    for (;;) {
        mutex.Lock(-1);
        auto found = FirstReadable(any, rule);
        int64_t weighMs = 0;  // how long the key found waits for the pause after it
        if (found != events.end() && rule.WeighsAnswer() && IsTypedKey(*found) &&
            TypedCharacter(static_cast<KeyCode>(found->code)) != 0) {
            const auto next = std::find_if(found + 1, events.end(), IsTypedKey);
            if (next != events.end() && next->arrivalMs - found->arrivalMs < kOwnAccordPauseMs) {
                // Typing, not an answer: the burst is dropped whole, through its Enter or up to a
                // pause (keys of it still to come are dropped as they come); the window stays.
                const int64_t arrivalMs = found->arrivalMs;
                DropBurstAfter(events.erase(found), arrivalMs, kOwnAccordPauseMs);
                if (burstDropped) *burstDropped = true;
                mutex.Unlock();
                continue;
            }
            if (next == events.end()) weighMs = found->arrivalMs + kOwnAccordPauseMs - SteadyMilliseconds();
        }
        if (found != events.end() && weighMs <= 0) {
            *out = *found;
            events.erase(found);
            mutex.Unlock();
            return true;
        }
        mutex.Unlock();
        if (weighMs > 0) {
            // Whatever the time-out: the key is the window's answer or part of a burst once the
            // pause after it has passed or another key has come.
            posted.Wait(static_cast<int>(std::min<int64_t>(weighMs + 1, 60000)));
            posted.Reset();
            continue;
        }
        if (timeoutMs == 0) return false;
        // The semaphore stays posted until reset: reset after each wakening, then look again.
        int answer = posted.Wait(timeoutMs);
        posted.Reset();
        if (answer != 0) {
            // A push may have come between the time-out and the reset.
            mutex.Lock(-1);
            bool none = FirstReadable(any, rule) == events.end();
            mutex.Unlock();
            if (none) return false;
        }
    }
}

int ConsoleCore::CEventQueue::Count() {
    mutex.Lock(-1);
    int count = static_cast<int>(events.size());
    mutex.Unlock();
    return count;
}

int ConsoleCore::CEventQueue::ReadableCount(const ReadRule& rule) {
    mutex.Lock(-1);
    const int count = static_cast<int>(std::count_if(
        events.begin(), events.end(), [&rule](const TEvent& event) { return rule.Allows(event); }));
    mutex.Unlock();
    return count;
}

void ConsoleCore::CEventQueue::Clear() {
    mutex.Lock(-1);
    events.clear();
    mutex.Unlock();
}

// EscPressed's test: only an Esc with no other key waiting before it stops a job; one typed after
// other keys waits its turn behind them (F2 then Esc saves, then leaves), as every key acts in the
// order typed.
bool ConsoleCore::CEventQueue::TakeKey(uint32_t code, const ReadRule& rule) {
    mutex.Lock(-1);
    auto found = FirstReadable(
        [](const TEvent& event) {
            return event.type == TEvent::Key && event.code != static_cast<uint32_t>(KEYCODE_SHIFTSTATE);
        },
        rule);
    const bool taken = found != events.end() && found->code == code;
    if (taken) events.erase(found);
    mutex.Unlock();
    return taken;
}

std::vector<ConsoleCore::TEvent> ConsoleCore::CEventQueue::TakeHeldKeys(const ReadRule& rule) {
    std::vector<TEvent> taken;
    mutex.Lock(-1);
    for (auto it = events.begin(); it != events.end();) {
        if (IsTypedKey(*it) && !rule.Allows(*it)) {
            taken.push_back(*it);
            it = events.erase(it);
        } else {
            ++it;
        }
    }
    mutex.Unlock();
    return taken;
}

void ConsoleCore::CEventQueue::PutBackHeldKeys(const std::vector<TEvent>& taken,
                                               const std::vector<KeyCode>& replacement) {
    mutex.Lock(-1);
    for (size_t i = 0; i < replacement.size() && i < taken.size(); i++) {
        TEvent event = taken[i];
        event.code = static_cast<uint32_t>(replacement[i]);
        event.state = 0;
        event.hardwareKeyCode = 0;
        event.arrivalMs = taken.front().arrivalMs;
        event.pauseMs = 0;
        const auto at = std::find_if(events.begin(), events.end(), [&event](const TEvent& queued) {
            return queued.sequence > event.sequence;
        });
        events.insert(at, event);
    }
    mutex.Unlock();
    if (!replacement.empty()) posted.Post();
}

int ConsoleCore::CEventQueue::DropTypedKeys() {
    mutex.Lock(-1);
    const size_t before = events.size();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const TEvent& event) { return event.typed && event.type == TEvent::Key; }),
                 events.end());
    const int dropped = static_cast<int>(before - events.size());
    mutex.Unlock();
    return dropped;
}

uint64_t ConsoleCore::CEventQueue::LastSequence() {
    mutex.Lock(-1);
    const uint64_t last = lastSequence;
    mutex.Unlock();
    return last;
}

ConsoleCore::ConsoleCore(int columns, int rows)
    : columns(0),
      rows(0),
      codePage(850),
      cursorSize(0),
      cursorColumn(0),
      cursorRow(0),
      teletypeColour(0x07),
      blinkPhase(0),
      batchDepth(0),
      dirtyLeft(-1),
      dirtyTop(0),
      dirtyRight(0),
      dirtyBottom(0),
      selectionShown(false),
      selecting(false),
      selectionMovesRight(true),
      selectionMovesBottom(true),
      painter(nullptr),
      lastTakenState(0),
      reportedState(0) {
    SetDefaultPalette();
    ResizeCells(columns, rows);
}

ConsoleCore::~ConsoleCore() = default;

void ConsoleCore::SetPainter(ConsolePainter* newPainter) {
    ConsoleLockGuard lock;
    painter = newPainter;
}

void ConsoleCore::GetSize(int* outColumns, int* outRows) const {
    if (outColumns) *outColumns = columns;
    if (outRows) *outRows = rows;
}

void ConsoleCore::GetCursorPos(int* column, int* row) const {
    if (column) *column = cursorColumn;
    if (row) *row = cursorRow;
}

void ConsoleCore::SetCodePage(int newCodePage) {
    if (newCodePage != 0) codePage = newCodePage;
}

void ConsoleCore::ResizeCells(int newColumns, int newRows) {
    ConsoleLockGuard lock;
    newColumns = Clamp(newColumns, kMinColumns, kMaxColumns);
    newRows = Clamp(newRows, kMinRows, kMaxRows);
    std::unique_ptr<Cell[]> fresh(new Cell[static_cast<size_t>(newColumns) * newRows]);
    for (int i = 0; i < newColumns * newRows; i++) fresh[i] = kBlank;
    cells = std::move(fresh);
    columns = newColumns;
    rows = newRows;
    dirtyLeft = -1;
    paintHeld = false;
    selectionShown = false;
    selecting = false;
}

bool ConsoleCore::Clip(int* x, int* y, int* width, int* height) const {
    int left = *x < 0 ? 0 : *x;
    int top = *y < 0 ? 0 : *y;
    long right = static_cast<long>(*x) + *width;  // exclusive
    long bottom = static_cast<long>(*y) + *height;
    if (right > columns) right = columns;
    if (bottom > rows) bottom = rows;
    if (left >= right || top >= bottom) return false;
    *x = left;
    *y = top;
    *width = static_cast<int>(right - left);
    *height = static_cast<int>(bottom - top);
    return true;
}

Cell* ConsoleCore::CellAt(int x, int y) {
    if (x < 0 || y < 0 || x >= columns || y >= rows) return nullptr;
    return &cells[static_cast<size_t>(y) * columns + x];
}

const Cell* ConsoleCore::CellAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= columns || y >= rows) return nullptr;
    return &cells[static_cast<size_t>(y) * columns + x];
}

void ConsoleCore::Paint(int x, int y, int width, int height) {
    if (!painter || !Clip(&x, &y, &width, &height)) return;
    painter->PaintCells(x, y, width, height);
}

void ConsoleCore::PaintCursorCell() {
    Paint(CursorPaintColumn(), CursorPaintRow(), 1, 1);
}

void ConsoleCore::WriteCells(int x, int y, const Cell* source) {
    WriteCells(x, y, source, -1);
}

void ConsoleCore::WriteCells(int x, int y, const Cell* source, int count) {
    if (!source || y < 0 || y >= rows || x >= columns) return;
    ConsoleLockGuard lock;
    RowChange change(&cells[static_cast<size_t>(y) * columns]);
    StoreText(change, x, columns, source, count,
              [](const Cell& cell) { return MakeCell(SubstituteGlyph(cell.character), cell.colour); });
    change.Repaint(*this, y);
}

void ConsoleCore::WriteText(int x, int y, const wchar_t* text, ColourAttr colour) {
    if (!text || y < 0 || y >= rows || x >= columns) return;
    ConsoleLockGuard lock;
    RowChange change(&cells[static_cast<size_t>(y) * columns]);
    StoreText(change, x, columns, text, -1, [colour](wchar_t character) {
        return MakeCell(SubstituteGlyph(static_cast<uint32_t>(character)), colour);
    });
    change.Repaint(*this, y);
}

void ConsoleCore::WriteText8(int x, int y, const char* text, ColourAttr colour) {
    if (!text) return;
    Westring decoded;
    decoded.DecodeCodePage(text, codePage);
    WriteText(x, y, decoded.Data(), colour);
}

void ConsoleCore::RepeatCell(int x, int y, int count, const Cell& source) {
    if (count < 1 || y < 0 || y >= rows || x >= columns) return;
    uint32_t character = source.character;
    if (character >= 1 && character <= 31) character = SubstituteGlyph(character);
    Cell cell = MakeCell(character, source.colour);
    ConsoleLockGuard lock;
    RowChange change(&cells[static_cast<size_t>(y) * columns]);
    ForEachColumn(x, count, columns, [&](int column) { change.Store(column, cell); });
    change.Repaint(*this, y);
}

void ConsoleCore::SetAttributes(int x, int y, int count, ColourAttr colour) {
    if (count < 1 || y < 0 || y >= rows || x >= columns) return;
    ConsoleLockGuard lock;
    RowChange change(&cells[static_cast<size_t>(y) * columns]);
    ForEachColumn(x, count, columns, [&](int column) {
        if (change.At(column).colour == colour) return;
        change.At(column).colour = colour;
        change.Mark(column);
    });
    change.Repaint(*this, y);
}

void ConsoleCore::FillRect(int x, int y, int width, int height, ColourAttr colour) {
    if (!Clip(&x, &y, &width, &height)) return;
    ConsoleLockGuard lock;
    Cell blank = MakeCell(' ', colour);
    for (int r = y; r < y + height; r++) {
        Cell* row = &cells[static_cast<size_t>(r) * columns];
        for (int c = x; c < x + width; c++) row[c] = blank;
    }
    Invalidate(x, y, width, height);
}

void ConsoleCore::PutRect(int x, int y, int width, int height, const Cell* source) {
    if (!source || width < 1 || height < 1) return;
    int left = x, top = y, clippedWidth = width, clippedHeight = height;
    if (!Clip(&left, &top, &clippedWidth, &clippedHeight)) return;
    ConsoleLockGuard lock;
    for (int r = top; r < top + clippedHeight; r++) {
        const Cell* from = source + static_cast<size_t>(r - y) * width + (left - x);
        memcpy(&cells[static_cast<size_t>(r) * columns + left], from, sizeof(Cell) * clippedWidth);
    }
    Invalidate(left, top, clippedWidth, clippedHeight);
}

Cell* ConsoleCore::ReadRect(int x, int y, int width, int height) const {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    size_t count = static_cast<size_t>(width) * height;
    Cell* out = new Cell[count ? count : 1];
    out[0] = kBlank;
    ConsoleLockGuard lock;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const Cell* cell = CellAt(x + c, y + r);
            out[static_cast<size_t>(r) * width + c] = cell ? *cell : kBlank;
        }
    return out;
}

void ConsoleCore::ReadRectInto(CellString* out, int x, int y, int width, int height) const {
    if (!out) return;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    out->SetLength(width * height);
    ConsoleLockGuard lock;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const Cell* cell = CellAt(x + c, y + r);
            (*out)[r * width + c] = cell ? *cell : kBlank;
        }
}

void ConsoleCore::ScrollUp(int x, int y, int width, int height, int n, ColourAttr colour) {
    Scroll(x, y, width, height, n, colour, true);
}

void ConsoleCore::ScrollDown(int x, int y, int width, int height, int n, ColourAttr colour) {
    Scroll(x, y, width, height, n, colour, false);
}

void ConsoleCore::ScrollUpBringing(int y, int height, int n, const Cell* incoming) {
    Scroll(0, y, columns, height, n, 0, true, incoming);
}

void ConsoleCore::Scroll(int x, int y, int width, int height, int n, ColourAttr colour, bool up,
                         const Cell* incoming) {
    if (n < 1 || !Clip(&x, &y, &width, &height)) return;
    // Rows brought in are whole rows, as many as asked for.
    if (incoming && (x != 0 || width != columns || n > height)) return;
    if (n > height) n = height;
    ConsoleLockGuard lock;
    const bool overDirty =
        dirtyLeft >= 0 && dirtyLeft < x + width && dirtyRight > x && dirtyTop < y + height && dirtyBottom > y;
    // Unpainted changes inside the area inside a batch: moving pixels would move stale ones, so the
    // area is painted whole when the batch ends (and the cursor bar with it).
    const bool paintLater = overDirty && batchDepth > 0;
    if (overDirty && !paintLater) PaintDirty();  // held past their batch: painted before the pixels move
    int cursorX = CursorPaintColumn(), cursorY = CursorPaintRow();
    if (!paintLater && cursorSize > 0 && cursorX >= x && cursorX < x + width && cursorY >= y &&
        cursorY < y + height) {
        // Erase the bar before its pixels move with the rows; it comes back with the next blink step.
        int savedSize = cursorSize;
        cursorSize = 0;
        PaintCursorCell();
        cursorSize = savedSize;
    }
    Cell blank = MakeCell(' ', colour);
    for (int i = 0; i < height; i++) {
        int target = up ? y + i : y + height - 1 - i;
        int from = up ? target + n : target - n;
        Cell* to = &cells[static_cast<size_t>(target) * columns + x];
        if (i < height - n) {
            memcpy(to, &cells[static_cast<size_t>(from) * columns + x], sizeof(Cell) * width);
        } else if (incoming) {
            const Cell* row = incoming + static_cast<size_t>(i - (height - n)) * width;
            for (int c = 0; c < width; c++)
                to[c] = MakeCell(SubstituteGlyph(row[c].character), row[c].colour);
        } else {
            for (int c = 0; c < width; c++) to[c] = blank;
        }
    }
    if (paintLater) {
        Invalidate(x, y, width, height);
        return;
    }
    int freshTop = up ? y + height - n : y;
    if (painter) {
        if (n < height) {
            painter->Flush();
            if (up)
                painter->CopyCells(x, y + n, width, height - n, x, y);
            else
                painter->CopyCells(x, y, width, height - n, x, y + n);
        }
        painter->PaintCells(x, freshTop, width, n);
    }
}

void ConsoleCore::BeginUpdate() {
    ConsoleLockGuard lock;
    // Held changes stay in the rectangle: the batch's end paints them with its own.
    if (batchDepth++ == 0 && !paintHeld) dirtyLeft = -1;
}

void ConsoleCore::PaintDirty() {
    paintHeld = false;
    if (dirtyLeft < 0) return;
    int left = dirtyLeft;
    dirtyLeft = -1;
    Paint(left, dirtyTop, dirtyRight - left, dirtyBottom - dirtyTop);
}

void ConsoleCore::EndUpdate() {
    ConsoleLockGuard lock;
    if (batchDepth == 0) return;
    if (--batchDepth == 0) PaintDirty();
}

void ConsoleCore::EndUpdatePaced() {
    ConsoleLockGuard lock;
    if (batchDepth == 0) return;
    if (--batchDepth > 0 || dirtyLeft < 0) return;
    // A paint of the whole screen costs milliseconds; output comes in pieces of a few kilobytes,
    // many per frame, of which only the last can be seen. A pseudo-terminal holds only a few
    // milliseconds of a fast writer's output: the reading thread that stopped to paint would hold
    // the writer up, so streaming output is painted by the painting side.
    const auto now = std::chrono::steady_clock::now();
    const bool quiet = now - lastPacedBatch >= std::chrono::milliseconds(kPaintIntervalMs);
    lastPacedBatch = now;
    if (quiet || !painter || now - lastPacedPaint >= std::chrono::milliseconds(kStalePaintMs)) {
        lastPacedPaint = now;
        PaintDirty();
        return;
    }
    if (paintHeld) return;
    paintHeld = true;
    if (painter) painter->PaintSoon();
}

void ConsoleCore::PaintHeld() {
    ConsoleLockGuard lock;
    if (!paintHeld || batchDepth > 0) return;
    lastPacedPaint = std::chrono::steady_clock::now();
    PaintDirty();
}

uint32_t ConsoleCore::BeginOpeningBatch() {
    ConsoleLockGuard lock;
    BeginUpdate();
    openingBatches++;
    return openingEpoch;
}

void ConsoleCore::EndOpeningBatch(uint32_t token) {
    ConsoleLockGuard lock;
    if (token != openingEpoch || openingBatches == 0) return;
    openingBatches--;
    EndUpdate();
}

void ConsoleCore::EndOpeningBatches() {
    ConsoleLockGuard lock;
    if (openingBatches == 0) return;
    while (openingBatches > 0) {
        openingBatches--;
        EndUpdate();
    }
    openingEpoch++;
}

void ConsoleCore::Invalidate(int x, int y, int width, int height) {
    if (!Clip(&x, &y, &width, &height)) return;
    ConsoleLockGuard lock;
    if (batchDepth == 0) {
        Paint(x, y, width, height);
        return;
    }
    if (dirtyLeft < 0) {
        dirtyLeft = x;
        dirtyTop = y;
        dirtyRight = x + width;
        dirtyBottom = y + height;
        return;
    }
    if (x < dirtyLeft) dirtyLeft = x;
    if (y < dirtyTop) dirtyTop = y;
    if (x + width > dirtyRight) dirtyRight = x + width;
    if (y + height > dirtyBottom) dirtyBottom = y + height;
}

int ConsoleCore::CursorPaintColumn() const {
    return Clamp(cursorColumn, 0, columns - 1);
}
int ConsoleCore::CursorPaintRow() const {
    return Clamp(cursorRow, 0, rows - 1);
}

void ConsoleCore::SetCursorPos(int x, int y) {
    ConsoleLockGuard lock;
    if (x == cursorColumn && y == cursorRow) return;
    int oldX = CursorPaintColumn(), oldY = CursorPaintRow();
    cursorColumn = x;
    cursorRow = y;
    RestartBlink();
    // Inside a batch the two cells wait for its end like every other change: a paint now would show
    // (and dump) a screen that is only half drawn.
    Invalidate(oldX, oldY, 1, 1);
    Invalidate(CursorPaintColumn(), CursorPaintRow(), 1, 1);
}

void ConsoleCore::SetCursorSize(int percent) {
    percent = Clamp(percent, 0, 100);
    ConsoleLockGuard lock;
    if (percent == cursorSize) return;
    cursorSize = percent;
    RestartBlink();
    Invalidate(CursorPaintColumn(), CursorPaintRow(), 1, 1);
}

void ConsoleCore::BlinkStep() {
    int phase = BlinkPhase();
    if (phase == 0 || phase == 5) {
        ConsoleLockGuard lock;
        // During a batch the cell is painted when the batch ends.
        if (batchDepth == 0) PaintCursorCell();
    }
    blinkPhase.store(phase >= 9 ? 0 : phase + 1, std::memory_order_relaxed);
}

PaletteEntry ConsoleCore::DefaultPaletteEntry(int colour) {
    int n = colour & 15;
    if (n == 7) return PaletteEntry{0xC000, 0xC000, 0xC000};
    if (n == 8) return PaletteEntry{0x8000, 0x8000, 0x8000};
    uint16_t level = n < 8 ? 0x7FFF : 0xFFFF;
    return PaletteEntry{static_cast<uint16_t>((n & 4) ? level : 0),
                        static_cast<uint16_t>((n & 2) ? level : 0),
                        static_cast<uint16_t>((n & 1) ? level : 0)};
}

void ConsoleCore::SetDefaultPalette() {
    for (int n = 0; n < 16; n++) palette[n] = DefaultPaletteEntry(n);
}

void ConsoleCore::SetSelectableArea(int x, int y, int width, int height) {
    CellRect area;
    area.left = x;
    area.top = y;
    area.right = x + width - 1;
    area.bottom = y + height - 1;
    RestoreSelectableArea(area);
}

void ConsoleCore::RestoreSelectableArea(const CellRect& area) {
    ConsoleLockGuard lock;
    selectableArea = area;
    selecting = false;
    DropSelection();
}

void ConsoleCore::GetSelectableArea(CellRect* area) const {
    if (area) *area = selectableArea;
}

void ConsoleCore::DropSelection() {
    if (!selectionShown) return;
    selectionShown = false;
    Paint(selection.left, selection.top, selection.right - selection.left + 1,
          selection.bottom - selection.top + 1);
}

std::string ConsoleCore::SelectionText() const {
    std::string text;
    ConsoleLockGuard lock;
    int left = selection.left < 0 ? 0 : selection.left;
    int right = selection.right >= columns ? columns - 1 : selection.right;
    int top = selection.top < 0 ? 0 : selection.top;
    int bottom = selection.bottom >= rows ? rows - 1 : selection.bottom;
    for (int r = top; r <= bottom; r++) {
        std::u32string line;
        for (int c = left; c <= right; c++) {
            const uint32_t character = CellAt(c, r)->character;
            // A wide character's second cell is part of it; a mark comes with its character.
            if (IsWideTail(character)) {
                if (c == 0 || CharacterCells(BaseCharacter(CellAt(c - 1, r)->character)) != 2)
                    line.push_back(' ');
            } else if (IsCombinedCell(character)) {
                line += CombinedSequence(character);
            } else {
                line.push_back(character);
            }
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        for (char32_t character : line) AppendUtf8(&text, character);
        text += '\n';
    }
    return text;
}

void ConsoleCore::CopySelectionToClipboard() {
    if (painter) painter->PutOnClipboard(SelectionText());
}

bool ConsoleCore::HandleKey(uint32_t keyValue, uint32_t state, uint32_t hardwareKeyCode, bool press) {
    KeyTranslation translation = TranslateKey(keyValue, state, hardwareKeyCode, press);
    switch (translation.action) {
        case KeyTranslation::Ignore:
            return false;
        case KeyTranslation::InputMethod:
            return true;
        case KeyTranslation::Break: {
            int running = 1;
            BreakFlag.compare_exchange_strong(running, 2);
            return false;
        }
        case KeyTranslation::Queue:
            break;
    }
    liveState.store(translation.state & kStateModifiers);
    if (TerminalActive()) {
        ForwardToTerminal(translation.code);
        return false;
    }
    TEvent event;
    event.type = TEvent::Key;
    event.code = static_cast<uint32_t>(translation.code);
    event.state = translation.state;
    event.hardwareKeyCode = hardwareKeyCode;
    event.typed = true;
    PushEvent(event);
    RestartBlink();
    return false;
}

void ConsoleCore::HandleCommittedText(const char* utf8) {
    if (!utf8) return;
    for (char32_t character : DecodeUtf8Text(utf8)) {
        // Above U+FFFF a character would collide with the extended key codes: it is marked, for
        // the terminal as for the queue.
        const KeyCode code = CharacterKeyCode(character);
        if (TerminalActive()) {
            ForwardToTerminal(code);
            continue;
        }
        TEvent event;
        event.type = TEvent::Key;
        event.code = static_cast<uint32_t>(code);
        event.typed = true;
        // Committed text carries no modifier state: the keyboard's is left as it was.
        eventQueue.Push(event);
        RestartBlink();
    }
}

void ConsoleCore::HandleButton(uint32_t type, uint32_t gdkButton, uint32_t state, int column, int row) {
    column = Clamp(column, 0, columns - 1);
    row = Clamp(row, 0, rows - 1);
    if (type == TEvent::ButtonPress && selectableArea.Contains(column, row)) {
        DropSelection();
        selection.left = selection.right = column;
        selection.top = selection.bottom = row;
        selectionMovesRight = selectionMovesBottom = true;
        selecting = true;
        return;
    }
    if (type == TEvent::ButtonRelease) {
        selecting = false;
        if (selectionShown) {
            CopySelectionToClipboard();
            DropSelection();
        }
    }
    if (TerminalActive()) return;
    TEvent event;
    event.type = type;
    event.typed = true;
    event.code = gdkButton == 1 ? 1 : (gdkButton == 3 ? 2 : 3);
    event.state = state & kStateModifiers;
    event.column = static_cast<uint32_t>(column);
    event.row = static_cast<uint32_t>(row);
    PushEvent(event);
}

void ConsoleCore::GrowSelection(int column, int row) {
    CellRect old = selection;
    MoveSelectionEdge(column, &selection.left, &selection.right, &selectionMovesRight);
    MoveSelectionEdge(row, &selection.top, &selection.bottom, &selectionMovesBottom);
    bool wasShown = selectionShown;
    selectionShown = true;
    CellRect area = selection;
    if (wasShown) {
        if (old.left < area.left) area.left = old.left;
        if (old.top < area.top) area.top = old.top;
        if (old.right > area.right) area.right = old.right;
        if (old.bottom > area.bottom) area.bottom = old.bottom;
    }
    Paint(area.left, area.top, area.right - area.left + 1, area.bottom - area.top + 1);
}

void ConsoleCore::HandleMotion(uint32_t state, int column, int row) {
    column = Clamp(column, 0, columns - 1);
    row = Clamp(row, 0, rows - 1);
    if (selecting) {
        // The drag that began in the selectable area keeps selecting inside it.
        GrowSelection(Clamp(column, selectableArea.left, selectableArea.right),
                      Clamp(row, selectableArea.top, selectableArea.bottom));
        return;
    }
    if (TerminalActive()) return;
    const uint32_t leftButton = 0x100, rightButton = 0x400;
    TEvent event;
    event.type = TEvent::Motion;
    event.code = (state & leftButton) ? 1 : ((state & rightButton) ? 2 : 0);
    event.state = state & kStateModifiers;
    event.column = static_cast<uint32_t>(column);
    event.row = static_cast<uint32_t>(row);
    PushEvent(event);
}

void ConsoleCore::HandleScroll(bool up, uint32_t state, int column, int row) {
    TEvent event;
    event.type = TEvent::Wheel;
    event.code = up ? 1u : static_cast<uint32_t>(-1);
    event.state = state & kStateModifiers;
    event.column = static_cast<uint32_t>(Clamp(column, 0, columns - 1));
    event.row = static_cast<uint32_t>(Clamp(row, 0, rows - 1));
    PushEvent(event);
}

void ConsoleCore::HandleDelete() {
    TEvent event;
    event.type = TEvent::Key;
    event.code = KEYCODE_F10;
    PushEvent(event);
}

void ConsoleCore::PushKey(KeyCode code, uint32_t state) {
    TEvent event;
    event.type = TEvent::Key;
    event.code = static_cast<uint32_t>(code);
    event.state = state;
    PushEvent(event);
}

void ConsoleCore::PushMouse(uint32_t type, uint32_t button, int column, int row, uint32_t state) {
    TEvent event;
    event.type = type;
    event.code = button;
    event.state = state & kStateModifiers;
    event.column = static_cast<uint32_t>(column);
    event.row = static_cast<uint32_t>(row);
    PushEvent(event);
}

KeyCode ConsoleCore::ReadKey(MouseEvent* mouse, int timeoutMs) {
    // Only Shift, Ctrl and Alt count as a change: Num Lock and button bits would report changes that
    // are none.
    if ((lastTakenState & kStateModifiers) != (reportedState & kStateModifiers)) {
        if (mouse) mouse->state = static_cast<int16_t>(lastTakenState);
        reportedState = lastTakenState;
        return KEYCODE_SHIFTSTATE;
    }
    const uint32_t live = liveState.load();
    if (!EventsPending() && (live & kStateModifiers) != (reportedState & kStateModifiers)) {
        if (mouse) mouse->state = static_cast<int16_t>(live);
        reportedState = lastTakenState = live;
        return KEYCODE_SHIFTSTATE;
    }
    EndOpeningBatches();
    DrawClockIfInstalled();
    TEvent event;
    for (;;) {
        if (timeoutMs < 0) {
            while (!PopEvent(&event, 1000)) DrawClockIfInstalled();
        } else if (!PopEvent(&event, timeoutMs)) {
            return 0;
        }
        if (!DropTakenKey(event)) break;
        if (typedAheadNotice && !EventsPending()) {
            // Keys were dropped and nothing else waits: wake the reader, which may tell the user.
            if (mouse) mouse->state = static_cast<int16_t>(reportedState);
            return KEYCODE_SHIFTSTATE;
        }
    }
    TakeEvent(event);
    lastTakenState = event.state;
    if (event.type != TEvent::Key) return event.ToMouseEvent(mouse) ? KEYCODE_MOUSE : 0;
    if (mouse) mouse->state = static_cast<int16_t>(event.state);
    reportedState = event.state;
    if (IsDigitRowHardwareCode(event.hardwareKeyCode) && (event.state & kStateCtrl)) {
        KeyCode code =
            0x40000 + (event.hardwareKeyCode == 19 ? 0 : static_cast<KeyCode>(event.hardwareKeyCode) - 9);
        if (event.state & kStateShift) code += 0x20000;
        return code;
    }
    return static_cast<KeyCode>(event.code);
}

bool ConsoleCore::EscPressed() {
    EndOpeningBatches();
    NoteJob();
    return eventQueue.TakeKey(static_cast<uint32_t>(KEYCODE_ESC), CurrentReadRule());
}

bool ConsoleCore::PopEvent(TEvent* out, int timeoutMs) {
    bool burstDropped = false;
    const bool popped = eventQueue.Pop(out, timeoutMs, CurrentReadRule(), &burstDropped);
    if (burstDropped) {
        // The window stays up: the user is told now, under it, why it took none of the line.
        typedAheadNotice = kTypedAheadAtWindow;
        DrawTypedAheadNotice(kTypedAheadAtWindow);
    }
    return popped;
}

int64_t ConsoleCore::NowMs() {
    return SteadyMilliseconds();
}

void ConsoleCore::TakeEvent(const TEvent& event) {
    lastTakenSequence = event.sequence;
    keyReader = keyWindows.empty() ? 0 : keyWindows.back().id;
    lastTakenArrivalMs = event.arrivalMs;
    lastTakenPauseMs = event.pauseMs;
    lastTakenTyped = event.typed;
    keyInHand = true;
    jobSinceKey = false;
    // A window of its own accord that takes a typed key is the user's from then on: a key that
    // moves about it or answers it (Enter, Esc, arrows, Tab, a click), or the first character typed
    // into its field. A change of Shift, Ctrl or Alt is no answer, nor is a character it has no
    // field for: a hot letter closes it, any other starts a line (KeyWasNoAnswer).
    if (!keyWindows.empty()) keyWindows.back().rule.tookKey = true;
    if (!keyWindows.empty() && event.typed) {
        ReadRule& rule = keyWindows.back().rule;
        const bool modifier = event.type == TEvent::Key && event.code == static_cast<uint32_t>(KEYCODE_SHIFTSTATE);
        const bool character =
            event.type == TEvent::Key && TypedCharacter(static_cast<KeyCode>(event.code)) != 0;
        if (!rule.askedFor && !rule.engaged && !modifier && (!character || rule.takesText)) {
            rule.engaged = true;
            rule.after = event.sequence;
        }
    }
}

void ConsoleCore::MarkThreadWithoutInput() {
    threadWithoutInput = true;
}

uint64_t ConsoleCore::OpenKeyWindow() {
    if (threadWithoutInput) return 0;
    KeyWindow window;
    window.id = ++lastKeyWindowId;
    window.rule.active = true;
    // The key in hand is still being handled by what took it (the screen under every window, or a
    // window still open): a window that took its key and closed has handed it on to a job.
    const bool readerOpen =
        keyReader == 0 || std::any_of(keyWindows.begin(), keyWindows.end(),
                                      [this](const KeyWindow& w) { return w.id == keyReader; });
    window.rule.askedFor = keyInHand && !jobSinceKey && readerOpen && !TerminalActive();
    window.rule.after = lastTakenSequence;
    window.rule.drawnMs = SteadyMilliseconds();
    keyWindows.push_back(window);
    return window.id;
}

void ConsoleCore::KeyWindowDrawn(uint64_t id) {
    for (KeyWindow& window : keyWindows)
        if (window.id == id && !window.drawn) {
            window.drawn = true;
            window.rule.drawnMs = SteadyMilliseconds();
        }
}

void ConsoleCore::CloseKeyWindow(uint64_t id) {
    for (const KeyWindow& window : keyWindows) {
        if (window.id != id || !window.rule.active || window.rule.askedFor) continue;
        const int64_t lastHeldMs = SettleHeldKeys(window.rule);
        if (!window.rule.tookKey) {
            // It took no key (a job's progress): keys that go on, without a pause, with the burst
            // it held or the one that started the job were typed before its end was seen too.
            burstRest = true;
            burstRestText = false;
            burstRestLastMs = std::max(lastHeldMs, lastTakenTyped ? lastTakenArrivalMs : 0);
        }
    }
    keyWindows.erase(std::remove_if(keyWindows.begin(), keyWindows.end(),
                                    [id](const KeyWindow& window) { return window.id == id; }),
                     keyWindows.end());
}

// The keys a window of its own accord held back are settled as a command's unread keys are: only
// whole lines of text go on to the screen under it; an empty line, Enter alone or a line of panel
// keys is dropped whole, and the user is told.
int64_t ConsoleCore::SettleHeldKeys(const ReadRule& rule) {
    const std::vector<TEvent> held = eventQueue.TakeHeldKeys(rule);
    if (held.empty()) return 0;
    std::string bytes;
    for (const TEvent& event : held) {
        char sequence[8];
        const int count = XtermKeySequence(static_cast<KeyCode>(event.code), false, sequence);
        // A key with no sequence in a terminal (no text either) spoils its line.
        bytes.append(count > 0 ? std::string(sequence, static_cast<size_t>(count)) : std::string("\x01"));
    }
    const TypedAheadSettlement settlement = SettleTypedAhead(bytes, bytes);
    eventQueue.PutBackHeldKeys(held, settlement.giveBack);
    if (settlement.dropped) typedAheadNotice = kTypedAheadNotText;
    return held.back().arrivalMs;
}

void ConsoleCore::KeyWasNoAnswer(uint64_t id) {
    if (keyWindows.empty() || keyWindows.back().id != id) return;
    const ReadRule& rule = keyWindows.back().rule;
    if (!rule.active || rule.askedFor || rule.engaged || rule.takesText || !lastTakenTyped) return;
    // A slow typist's line: its first character answered nothing. The rest of it, typed on with
    // pauses of up to a second, is dropped through its Enter, and the window stays.
    eventQueue.DropLineTypedOn(lastTakenArrivalMs, kSlowTypingGapMs);
    typedAheadNotice = kTypedAheadAtWindow;
    DrawTypedAheadNotice(kTypedAheadAtWindow);
}

void ConsoleCore::KeyWindowTakesText(uint64_t id) {
    for (KeyWindow& window : keyWindows)
        if (window.id == id) window.rule.takesText = true;
}

void ConsoleCore::KeyWindowIsNotice(uint64_t id) {
    for (KeyWindow& window : keyWindows)
        if (window.id == id) window.rule.askedFor = false;
}

bool ConsoleCore::KeyWindowAskedFor(uint64_t id) const {
    for (const KeyWindow& window : keyWindows)
        if (window.id == id) return window.rule.askedFor;
    return false;
}

ConsoleCore::ReadRule ConsoleCore::CurrentReadRule() const {
    return keyWindows.empty() ? ReadRule() : keyWindows.back().rule;
}

void ConsoleCore::DropTypedAheadLine() {
    if (eventQueue.DropTypedKeys() > 0) typedAheadNotice = kTypedAheadDirectoryGone;
}

void ConsoleCore::ForwardToTerminal(KeyCode code) {
    lastForwardedMs = SteadyMilliseconds();
    eventQueue.NoteTyped(lastForwardedMs);
    char bytes[8];
    const int count = XtermKeySequence(code, false, bytes);
    if (count > 0) {
        // Older bytes are let go; their lines can no longer be told whole, so none is given back.
        if (sentBytes.size() > kMaxSentBytes) sentBytes.erase(0, sentBytes.size() - kMaxSentBytes / 2);
        sentBytes.append(bytes, static_cast<size_t>(count));
    }
    SendKeyToTerminal(code);
}

void ConsoleCore::TerminalRunStarted() {
    ConsoleLockGuard lock;
    NoteJob();
    sentBytes.clear();
    terminalStartSequence = eventQueue.LastSequence();
}

void ConsoleCore::TerminalRunEnded(const std::string& unread) {
    ConsoleLockGuard lock;
    NoteJob();
    const TypedAheadSettlement settlement = SettleTypedAhead(sentBytes, unread);
    sentBytes.clear();
    // Given back after whatever was queued before the command started, and before every key typed
    // from now on (which waits for the console lock held here). They were typed while the command
    // ran: no window opened from now on was drawn before them.
    const int64_t typedAt = lastForwardedMs != 0 ? lastForwardedMs : SteadyMilliseconds();
    for (KeyCode code : settlement.giveBack) {
        TEvent event;
        event.type = TEvent::Key;
        event.code = static_cast<uint32_t>(code);
        event.typed = true;
        event.arrivalMs = typedAt;
        event.pauseMs = 0;
        eventQueue.Push(event);
    }
    terminalRan = true;
    terminalEndMs = SteadyMilliseconds();
    terminalEndSequence = eventQueue.LastSequence();
    if (settlement.dropped) typedAheadNotice = settlement.readInPart ? kTypedAheadReadInPart : kTypedAheadNotText;
    // The open line's start is gone (read, or no text): what is typed on in the same burst is its
    // rest, up to its Enter; a pause in typing ends it, so a line typed afterwards is never touched.
    lostLineRest = settlement.openLineLost;
    lostLineReadInPart = settlement.readInPart;
    // Counted from the end too: keys typed while the end was being settled wait for the console
    // lock and are queued together right after it.
    lostLineLastMs = std::max(lastForwardedMs, terminalEndMs);
}

const wchar_t* ConsoleCore::TypedAheadNoticeText(int notice) {
    switch (notice) {
        case kTypedAheadDirectoryGone:
            return L"A line typed ahead was not run: the panel's directory had gone";
        case kTypedAheadAtWindow:
            return L"A line typed at a box was not run: it was typing, not an answer";
        case kTypedAheadReadInPart:
            return L"A line typed ahead was not run: the command had read part of it";
        default:
            return L"A line typed ahead was not run: it was no line of text";
    }
}

void ConsoleCore::DrawTypedAheadNotice(int notice) {
    ConsoleLockGuard lock;
    if (rows < 1) return;
    const ColourAttr colour = ScreenColours[COLOUR_ERRORS];
    BeginUpdate();
    FillRect(0, rows - 1, columns, 1, colour);
    WriteText(0, rows - 1, TypedAheadNoticeText(notice), colour);
    EndUpdate();
}

int ConsoleCore::TakeTypedAheadNotice() {
    const int notice = typedAheadNotice;
    typedAheadNotice = 0;
    return notice;
}

bool ConsoleCore::DropTakenKey(const TEvent& event) {
    if (burstRest && event.type == TEvent::Key && event.typed &&
        event.code != static_cast<uint32_t>(KEYCODE_SHIFTSTATE)) {
        if (event.arrivalMs - burstRestLastMs >= kOwnAccordPauseMs) {
            burstRest = false;
        } else {
            // The burst goes on past a job's window: a line of text in it goes on; Enter alone or
            // a panel key (no text typed before it in the burst) is dropped, as during the job.
            burstRestLastMs = std::max(burstRestLastMs, event.arrivalMs);
            if (TypedCharacter(static_cast<KeyCode>(event.code)) != 0) {
                burstRestText = true;
            } else if (!burstRestText) {
                typedAheadNotice = kTypedAheadNotText;
                return true;
            } else if (event.code == static_cast<uint32_t>(KEYCODE_ENTER)) {
                burstRestText = false;
            }
        }
    }
    if (lostLineRest) {
        const bool rest = event.type == TEvent::Key && event.typed && event.sequence > terminalEndSequence &&
                          event.arrivalMs - lostLineLastMs < kOwnAccordPauseMs;
        if (!rest) {
            if (event.typed && event.sequence > terminalEndSequence) lostLineRest = false;
        } else {
            lostLineLastMs = event.arrivalMs;
            if (event.code == static_cast<uint32_t>(KEYCODE_ENTER)) lostLineRest = false;
            typedAheadNotice = lostLineReadInPart ? kTypedAheadReadInPart : kTypedAheadNotText;
            return true;
        }
    }
    if (event.type != TEvent::Key) return false;
    if (terminalRan && event.typed && IsSignalKey(event.code) && event.sequence > terminalStartSequence &&
        event.arrivalMs < terminalEndMs + kSignalKeyGraceMs)
        return true;
    // Another key typed since the end was read: the user has moved on, and a Ctrl-C, Ctrl-Z or
    // Ctrl-\ from now on is meant for what they see.
    if (terminalRan && event.typed && event.code != static_cast<uint32_t>(KEYCODE_SHIFTSTATE) &&
        event.arrivalMs >= terminalEndMs)
        terminalRan = false;
    return false;
}
