#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "console/cell.h"
#include "console/key_codes.h"
#include "console/typed_ahead.h"
#include "foundation/threads.h"

class CellString;

// A rectangle of cells, all four edges inclusive.
struct CellRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = -1;
    int32_t bottom = -1;

    bool Contains(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
};

struct PaletteEntry {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

// What the core asks of whoever shows its cells: the window's drawing area, a test's recorder, or
// nobody (headless). Every call is made with the console lock held; rectangles lie inside the screen.
class ConsolePainter {
public:
    virtual ~ConsolePainter() = default;
    // Draws the cells (with the cursor and the selection) and has them shown.
    virtual void PaintCells(int x, int y, int width, int height) = 0;
    // Moves the picture of a cell rectangle to another place (scrolling).
    virtual void CopyCells(int srcX, int srcY, int width, int height, int dstX, int dstY) = 0;
    // Makes drawing requests made so far take effect before pixels are copied.
    virtual void Flush() {}
    // Asks for ConsoleCore::PaintHeld to be called soon (within a frame) on the painting side, from
    // its own loop: a paced batch left changes unpainted.
    virtual void PaintSoon() {}
    // Puts UTF-8 text on the CLIPBOARD selection (the mouse selection's copy).
    virtual void PutOnClipboard(const std::string& utf8) { (void)utf8; }
};

// The client that the clock is drawn with while ReadKey waits (installed by the shell).
typedef void (*ClockDrawer)();
void SetClockDrawer(ClockDrawer drawer);

// The GTK-free part of the console: the cell buffer, cursor, update batches and the dirty rectangle,
// the mouse selection and the event queue with ReadKey. A headless console is just this with no painter.
// Every operation clips to the screen, so nothing writes outside the buffer.
class ConsoleCore {
public:
    static const int kMinColumns = 1, kMaxColumns = 1000;
    static const int kMinRows = 1, kMaxRows = 1000;

    // One queued input event.
    struct TEvent {
        enum Type { Key = 0, ButtonPress = 1, ButtonRelease = 2, Motion = 3, DoubleClick = 4, Wheel = 5 };
        uint32_t type = 0;
        uint32_t code = 0;   // key: KeyCode; buttons: 1 left, 2 right, 3 other; wheel: +1 / -1
        uint32_t state = 0;  // GDK modifier state (mouse events: Shift, Ctrl and Alt only)
        uint32_t hardwareKeyCode = 0;
        uint32_t column = 0;
        uint32_t row = 0;
        // Given by the queue: the order of arrival and the steady-clock time (ms) of it.
        uint64_t sequence = 0;
        int64_t arrivalMs = 0;
        // Typed on the keyboard (or with the mouse) rather than fed by a test or a tool.
        bool typed = false;

        // False for key events, the middle button and motion without the left or right button; a null
        // target answers true without converting.
        bool ToMouseEvent(MouseEvent* mouse) const;
    };

    // Events from the GUI thread to the logic thread.
    class CEventQueue {
    public:
        void Push(const TEvent& event);
        // The oldest event that came after the one numbered floor (older typed ones stay queued),
        // waiting up to timeoutMs (0 do not wait, negative without limit).
        // Typed events that arrived before graceUntilMs stay queued too.
        bool Pop(TEvent* out, int timeoutMs, uint64_t floor = 0, int64_t graceUntilMs = 0, int graceMs = 0);
        int Count();
        // Whether a key typed on the keyboard waits.
        bool HasTypedKey();
        void Clear();
        // Takes the first key the reader may take out of the queue when it has the code, leaving
        // every other event where it is; false when none waits or the first is another key (a key
        // typed before it acts first). A change of Shift, Ctrl or Alt, and mouse events, are no keys
        // here: they never keep the key back.
        bool TakeKey(uint32_t code, uint64_t floor = 0, int64_t graceUntilMs = 0, int graceMs = 0);
        // The number of the last event pushed.
        uint64_t LastSequence();
        // When the last typed event still queued came (steady-clock ms; 0 with none).
        int64_t LastQueuedTypedArrival();

    private:
        std::deque<TEvent>::iterator FirstReadable(const std::function<bool(const TEvent&)>& wanted,
                                                   uint64_t floor, int64_t graceUntilMs, int graceMs);

        CMutexSem mutex;
        CEventSem posted;
        std::deque<TEvent> events;
        uint64_t lastSequence = 0;
    };

    ConsoleCore(int columns, int rows);
    virtual ~ConsoleCore();
    ConsoleCore(const ConsoleCore&) = delete;
    ConsoleCore& operator=(const ConsoleCore&) = delete;

    // The painter is not owned; null paints nothing.
    void SetPainter(ConsolePainter* painter);

    // Size and state.
    void GetSize(int* columns, int* rows) const;
    int Columns() const { return columns; }
    int Rows() const { return rows; }
    void GetCursorPos(int* column, int* row) const;
    void SetCodePage(int codePage);
    int CodePage() const { return codePage; }
    // Replaces the buffer by columns x rows blanks in colour 7 (sizes clamped to sane bounds).
    void ResizeCells(int columns, int rows);

    // Cell output; x, y are cell coordinates from 0.
    void WriteCells(int x, int y, const Cell* cells);
    // At most count cells of an array that need not be zero-terminated (a zero character still ends
    // them); a negative count writes up to the terminator.
    void WriteCells(int x, int y, const Cell* cells, int count);
    void WriteText(int x, int y, const wchar_t* text, ColourAttr colour);
    void WriteText8(int x, int y, const char* text, ColourAttr colour);
    void RepeatCell(int x, int y, int count, const Cell& cell);
    void SetAttributes(int x, int y, int count, ColourAttr colour);
    void FillRect(int x, int y, int width, int height, ColourAttr colour);
    void PutRect(int x, int y, int width, int height, const Cell* cells);
    // A new array (array delete) of the rectangle's cells; cells outside the screen read as blanks.
    Cell* ReadRect(int x, int y, int width, int height) const;
    void ReadRectInto(CellString* out, int x, int y, int width, int height) const;
    void ScrollUp(int x, int y, int width, int height, int n, ColourAttr colour);
    void ScrollDown(int x, int y, int width, int height, int n, ColourAttr colour);
    // As ScrollUp of whole rows, the n rows that come in at the bottom taking the cells given
    // (n rows of columns cells, with glyph substitution) instead of blanks.
    void ScrollUpBringing(int y, int height, int n, const Cell* incoming);
    void BeginUpdate();
    void EndUpdate();
    // Ends a batch of fast output (the terminal's chunks): the outermost end paints at most once a
    // frame; changes that come sooner are held, and painted by the next end that is due, by any
    // other paint of the whole dirty area, or by PaintHeld.
    void EndUpdatePaced();
    // Paints the held changes now (output stopped, the terminal ends); nothing inside a batch,
    // whose end paints them.
    void PaintHeld();
    bool PaintIsHeld() const { return paintHeld; }
    static constexpr int kPaintIntervalMs = 16;
    // An opening batch holds back the painting of a window being built (a dialog and its controls)
    // so that it reaches the screen in one paint, never half drawn. Its owner ends it when the window
    // is complete; at the latest it ends when the logic thread next reads input, so a window that is
    // never shown explicitly cannot freeze the screen. The token tells EndOpeningBatch whether the
    // batch is still the owner's to end.
    uint32_t BeginOpeningBatch();
    void EndOpeningBatch(uint32_t token);
    void EndOpeningBatches();
    void Invalidate(int x, int y, int width, int height);

    // Direct access for the terminal emulator, which draws into the buffer itself: hold the console
    // lock while writing, then Invalidate. Null outside the screen.
    Cell* CellAt(int x, int y);
    const Cell* CellAt(int x, int y) const;

    // Cursor.
    void SetCursorPos(int x, int y);
    void SetCursorSize(int percent);
    int CursorSize() const { return cursorSize; }
    // The cell the cursor is painted in: the stored position clamped to the screen.
    int CursorPaintColumn() const;
    int CursorPaintRow() const;
    int BlinkPhase() const { return blinkPhase.load(std::memory_order_relaxed); }
    void RestartBlink() { blinkPhase.store(0, std::memory_order_relaxed); }
    // One 100 ms step of the blink thread: repaints the cursor at phases 0 and 5, then advances.
    void BlinkStep();
    // Whether a paint now draws the cursor bar.
    bool CursorShownInPaint() const { return cursorSize > 0 && BlinkPhase() <= 4; }

    // Palette.
    void SetDefaultPalette();
    // The colour's screen value in the default palette.
    static PaletteEntry DefaultPaletteEntry(int colour);
    const PaletteEntry& Palette(int colour) const { return palette[colour & 15]; }

    // Teletype colour (the teletype output itself lives in tty_output.cpp).
    ColourAttr TextAttribute() const { return teletypeColour; }

    // Selectable area and the mouse selection.
    void SetSelectableArea(int x, int y, int width, int height);
    void RestoreSelectableArea(const CellRect& area);
    void GetSelectableArea(CellRect* area) const;
    bool SelectionShown() const { return selectionShown; }
    const CellRect& Selection() const { return selection; }
    // Whether the cell is drawn with foreground and background swapped.
    bool CellSelected(int x, int y) const { return selectionShown && selection.Contains(x, y); }
    // The selected text: each row's characters less trailing blanks, each followed by "\n".
    std::string SelectionText() const;
    void CopySelectionToClipboard();

    // Input, as the window's handlers deliver it (GUI thread, console lock held).
    // Answers true when the key belongs to the input method.
    bool HandleKey(uint32_t keyValue, uint32_t state, uint32_t hardwareKeyCode, bool press);
    void HandleCommittedText(const char* utf8);
    // type: TEvent::ButtonPress, ButtonRelease or DoubleClick; gdkButton 1 left, 3 right.
    void HandleButton(uint32_t type, uint32_t gdkButton, uint32_t state, int column, int row);
    // state carries GDK's button masks (0x100 left, 0x400 right).
    void HandleMotion(uint32_t state, int column, int row);
    void HandleScroll(bool up, uint32_t state, int column, int row);
    void HandleDelete();

    // The event queue and the logic thread's reading of it.
    void PushEvent(const TEvent& event) {
        liveState.store(event.state & kStateModifiers);
        eventQueue.Push(event);
    }
    // Shorthands for tests and tools that feed input: a key code as ReadKey answers it (Ctrl-digit
    // codes included), and a mouse event (type and button code as in TEvent).
    void PushKey(KeyCode code, uint32_t state = 0);
    void PushMouse(uint32_t type, uint32_t button, int column, int row, uint32_t state = 0);
    // Pops the next event the reader may take (below a hold's floor events stay queued).
    bool PopEvent(TEvent* out, int timeoutMs);
    int EventCount() { return eventQueue.Count(); }
    KeyCode ReadKey(MouseEvent* mouse, int timeoutMs);
    // The modifier state that ReadKey last reported, to whichever caller read it.
    uint32_t ReportedState() const { return reportedState; }
    bool EscPressed();
    bool EventsPending() { return eventQueue.Count() > 0; }

    // Keys typed ahead. A box that the program shows of its own accord holds them back: while held,
    // input is read only from what arrives afterwards, and what was waiting stays queued for
    // whatever reads next (the holds nest). Logic thread only.
    // With graceMs, a burst of typing under way as the hold began (keys typed ahead wait, the last
    // less than graceMs old, and each next one comes less than graceMs after the one before) is held
    // as well: typed before anyone could have read the box, it was not meant for it. A key typed
    // once all before it was read answers the box.
    struct TypedAheadFloor {
        uint64_t sequence = 0;
        int64_t graceUntilMs = 0;
        int graceMs = 0;
    };
    TypedAheadFloor HoldTypedAhead(int graceMs = 0);
    void ReleaseTypedAhead(const TypedAheadFloor& previous);
    // After the program moved a panel of its own accord (its directory had gone): a line typed
    // ahead of that, still queued, was meant for the directory it left, so it is dropped up to and
    // including its Enter, and the user is told.
    void DropTypedAheadLine();
    // The number of the last event queued, and of the last one ReadKey took.
    uint64_t LastEventSequence() { return eventQueue.LastSequence(); }
    uint64_t LastTakenSequence() const { return lastTakenSequence; }
    // Whether the event ReadKey took last was typed (not fed) before the event numbered `since`.
    bool LastTakenTypedBefore(uint64_t since) const { return lastTakenTyped && lastTakenSequence <= since; }
    // A command's run in the terminal: started, and ended with the bytes its terminal never read
    // (call it with the console lock held and the terminal stopped, so that no key comes between).
    void TerminalRunStarted();
    void TerminalRunEnded(const std::string& unread);
    // Once: keys typed ahead were dropped (the user is to be told): 0 none, else the reason.
    enum { kTypedAheadReadInPart = 1, kTypedAheadDirectoryGone = 2 };
    int TakeTypedAheadNotice();

    // The PC code page 437 graphic for 1-31, U+2302 for 127-159 (the writers' glyph substitution).
    static uint32_t SubstituteGlyph(uint32_t character);

protected:
    // While a terminal emulator runs, keys go to it instead of the queue.
    virtual bool TerminalActive() const { return false; }
    virtual void SendKeyToTerminal(KeyCode code) { (void)code; }
    // Sends the key to the terminal and remembers it, for giving back what the command never read.
    void ForwardToTerminal(KeyCode code);
    // Whether a key taken from the queue is to be dropped unseen (typed-ahead rules).
    bool DropTakenKey(const TEvent& event);

    // Paints now (lock held); nothing without a painter.
    void Paint(int x, int y, int width, int height);
    void PaintCursorCell();
    // Paints the dirty rectangle and empties it.
    void PaintDirty();
    // Clips a rectangle to the screen; false when nothing is left.
    bool Clip(int* x, int* y, int* width, int* height) const;
    void Scroll(int x, int y, int width, int height, int n, ColourAttr colour, bool up,
                const Cell* incoming = nullptr);
    void DropSelection();
    void GrowSelection(int column, int row);

    int32_t columns;
    int32_t rows;
    int32_t codePage;
    int32_t cursorSize;
    int32_t cursorColumn;
    int32_t cursorRow;
    ColourAttr teletypeColour;
    std::atomic<int> blinkPhase;
    PaletteEntry palette[16];
    std::unique_ptr<Cell[]> cells;
    CEventQueue eventQueue;
    int32_t batchDepth;
    int32_t openingBatches = 0;                            // batches of batchDepth that are opening batches
    uint32_t openingEpoch = 0;                             // grows each time EndOpeningBatches ends them all
    int32_t dirtyLeft, dirtyTop, dirtyRight, dirtyBottom;  // right and bottom exclusive; left -1 empty
    bool paintHeld = false;  // outside a batch, the dirty rectangle waits for a paced paint
    std::chrono::steady_clock::time_point lastPacedPaint;
    CellRect selectableArea;
    bool selectionShown;
    bool selecting;  // a press inside the selectable area started a selection that is being dragged
    CellRect selection;
    bool selectionMovesRight;
    bool selectionMovesBottom;
    ConsolePainter* painter;
    // ReadKey's two input states: of the last event taken and of the last one reported.
    uint32_t lastTakenState;
    uint32_t reportedState;
    // The modifiers as the keyboard last told them, also by keys that went to the terminal and
    // were never queued: when nothing is queued, ReadKey reports a change to this state.
    std::atomic<uint32_t> liveState{0};
    // Typed ahead: the floor below which a hold leaves events queued, the last taken event, the
    // keys sent to the running command, and what its end left to do.
    uint64_t readFloor = 0;
    int64_t readGraceUntilMs = 0;
    int readGraceMs = 0;
    int holdDepth = 0;
    uint64_t lastTakenSequence = 0;
    bool lastTakenTyped = false;
    std::deque<SentKey> sentKeys;  // GUI thread appends, under the console lock
    bool sentKeysTruncated = false;
    uint64_t terminalStartSequence = 0;
    int64_t terminalEndMs = 0;
    bool terminalRan = false;
    bool dropThroughEnter = false;
    int typedAheadNotice = 0;
};

// Holds keys typed ahead back from a box shown of the program's own accord, for its lifetime.
class TypedAheadHold {
public:
    explicit TypedAheadHold(ConsoleCore* core, int graceMs = 0)
        : core(core), floor(core ? core->HoldTypedAhead(graceMs) : ConsoleCore::TypedAheadFloor()) {}
    ~TypedAheadHold() {
        if (core) core->ReleaseTypedAhead(floor);
    }
    TypedAheadHold(const TypedAheadHold&) = delete;
    TypedAheadHold& operator=(const TypedAheadHold&) = delete;

private:
    ConsoleCore* core;
    ConsoleCore::TypedAheadFloor floor;
};
