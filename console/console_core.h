#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
        // How long no typed input had come before this one (ms); negative: the queue works it out.
        int64_t pauseMs = -1;
        // Typed on the keyboard (or with the mouse) rather than fed by a test or a tool.
        bool typed = false;

        // False for key events, the middle button and motion without the left or right button; a null
        // target answers true without converting.
        bool ToMouseEvent(MouseEvent* mouse) const;
    };

    // Which queued events the window reading input may take (the one rule of keys typed ahead):
    // with no window open every event in order; a window asked for takes the events that came
    // after the key that asked for it; a window of its own accord takes only typed events that
    // arrived after it was drawn and after a pause in typing, and, once it took one, every event
    // after that one. Events fed by a test or a tool (not typed) are always taken. What a window
    // may not take stays queued, in order, for the screen under it.
    struct ReadRule {
        bool active = false;
        bool askedFor = false;
        bool engaged = false;
        bool takesText = false;  // a field to type into: typing is its answer
        bool tookKey = false;    // it took an event, typed or fed (a job's progress takes none)
        uint64_t after = 0;      // asked for or engaged: the events after this one
        int64_t drawnMs = 0;
        bool Allows(const TEvent& event) const;
        // Of its own accord and not yet engaged: a typed character it may take is its answer only
        // when no other typed key follows it within the pause (characters at typing speed are a
        // line, not an answer); a key that types nothing (Enter, Esc, arrows, Tab) answers at once.
        // A window with a field to type into (the text is checked there) takes the line as typed.
        bool WeighsAnswer() const { return active && !askedFor && !engaged && !takesText; }
    };
    // The pause in typing before a key that a window of its own accord takes.
    static constexpr int64_t kOwnAccordPauseMs = 400;
    // The longest pause between two keys of a line typed slowly (KeyWasNoAnswer).
    static constexpr int64_t kSlowTypingGapMs = 1000;

    // Events from the GUI thread to the logic thread.
    class CEventQueue {
    public:
        void Push(const TEvent& event);
        // The oldest event the rule allows, waiting up to timeoutMs (0 do not wait, negative without
        // limit); the others stay queued.
        // For a window that weighs its answer (ReadRule::WeighsAnswer) a typed character is handed over
        // only once the pause after it has passed with no other typed key (this waits for it,
        // whatever timeoutMs); a character followed by more keys at typing speed is a burst: it and the keys
        // typed on with it, through its Enter or up to a pause, are dropped (also those that come
        // later), and *burstDropped is set.
        bool Pop(TEvent* out, int timeoutMs, const ReadRule& rule, bool* burstDropped = nullptr);
        bool Pop(TEvent* out, int timeoutMs) { return Pop(out, timeoutMs, ReadRule()); }
        int Count();
        // The events the rule allows.
        int ReadableCount(const ReadRule& rule);
        void Clear();
        // Takes the first key the rule lets the reader take out of the queue when it has the code,
        // leaving every other event where it is; false when none waits or the first is another key
        // (a key typed before it acts first). A change of Shift, Ctrl or Alt, and mouse events, are
        // no keys here: they never keep the key back.
        bool TakeKey(uint32_t code, const ReadRule& rule);
        bool TakeKey(uint32_t code) { return TakeKey(code, ReadRule()); }
        // The number of the last event pushed.
        uint64_t LastSequence();
        // A key typed that went elsewhere (to a running command's terminal): the pause before the
        // next one counts from it.
        void NoteTyped(int64_t arrivalMs);
        // Drops every typed key event queued; answers how many.
        int DropTypedKeys();
        // Takes out the typed keys queued that the rule does not allow (held back from a window),
        // in order, and puts `replacement` in their place (sequence numbers and arrival times of
        // the keys taken, in order; fewer keys than taken).
        std::vector<TEvent> TakeHeldKeys(const ReadRule& rule);
        void PutBackHeldKeys(const std::vector<TEvent>& taken, const std::vector<KeyCode>& replacement);
        // The line whose last key arrived at lastMs goes on being typed: its keys queued and to come,
        // each within gapMs of the one before, are dropped through its Enter.
        void DropLineTypedOn(int64_t lastMs, int64_t gapMs);

    private:
        std::deque<TEvent>::iterator FirstReadable(const std::function<bool(const TEvent&)>& wanted,
                                                   const ReadRule& rule);

        // Whether the typed key ends a dropped burst's chain or continues it (mutex held).
        bool ContinuesDroppedBurst(const TEvent& event);
        // Drops the typed keys from `from` on that continue a burst (mutex held).
        void DropBurstAfter(std::deque<TEvent>::iterator from, int64_t lastMs, int64_t gapMs);

        CMutexSem mutex;
        CEventSem posted;
        std::deque<TEvent> events;
        uint64_t lastSequence = 0;
        int64_t lastTypedMs = 0;
        // A burst typed at a window is being dropped: keys typed on within the pause of the last.
        bool droppingBurst = false;
        int64_t droppedBurstLastMs = 0;
        int64_t droppedBurstGapMs = kOwnAccordPauseMs;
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
    // Ends a batch of fast output (the terminal's chunks). The first after a quiet frame paints at
    // once (an echo shows without delay); while output streams the changes are held and the
    // painting side is asked to paint them (PaintSoon), once a frame, so that the thread reading
    // the output never stops for a paint. Held changes are painted by PaintHeld, by any other
    // paint of the whole dirty area, or here when the painting side has not come for kStalePaintMs.
    void EndUpdatePaced();
    // Paints the held changes now (output stopped, the terminal ends); nothing inside a batch,
    // whose end paints them.
    void PaintHeld();
    bool PaintIsHeld() const { return paintHeld; }
    static constexpr int kPaintIntervalMs = 16;
    static constexpr int kStalePaintMs = 100;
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
    // Pops the next event that the window reading input may take (ReadRule).
    bool PopEvent(TEvent* out, int timeoutMs);
    int EventCount() { return eventQueue.Count(); }
    KeyCode ReadKey(MouseEvent* mouse, int timeoutMs);
    // The modifier state that ReadKey last reported, to whichever caller read it.
    uint32_t ReportedState() const { return reportedState; }
    // Long jobs poll this between steps: it takes a queued Esc that the reading window may take
    // (the Break key never reaches the queue; it sets BreakFlag). A poll means a job runs.
    bool EscPressed();
    // Whether an event waits that the window reading input may take.
    bool EventsPending() { return eventQueue.ReadableCount(CurrentReadRule()) > 0; }

    // Windows that take input (every dialog and message box) open and close here, on the thread
    // that reads input. The console itself tells whether a window is asked for: it opens while the
    // key (or click) last taken is being handled: what took it (the screen under every window, or
    // a window) is still open, and no job ran since; a job is a command run in the terminal, a poll
    // of EscPressed (every interruptible job polls it), or a progress window. Every other window is
    // of its own accord: a question amid a job, a box after the window that took the key closed
    // (the key went on to a job), a box at start-up, a notice (KeyWindowIsNotice). The rule of
    // ReadRule follows from that; no caller chooses it.
    uint64_t OpenKeyWindow();
    // The window reached the screen (its first paint): the time of drawing counts from now.
    void KeyWindowDrawn(uint64_t id);
    // Closing a window of its own accord settles the keys it held back (SettleHeldKeys).
    void CloseKeyWindow(uint64_t id);
    // A window that only informs (a box with OK alone) answers no key: it is a notice, of the
    // program's own accord whatever key came before it.
    void KeyWindowIsNotice(uint64_t id);
    // A window with a field to type into (Dialog's string and integer fields say so).
    void KeyWindowTakesText(uint64_t id);
    // The character the window took last was no answer of it (no hot letter, no field): in a window
    // of its own accord it is the start of a line typed, whose rest is dropped.
    void KeyWasNoAnswer(uint64_t id);
    // Whether the window is asked for (false for one not open).
    bool KeyWindowAskedFor(uint64_t id) const;
    // When the event ReadKey took last arrived (steady-clock ms), and the steady clock now.
    int64_t LastTakenArrivalMs() const { return lastTakenArrivalMs; }
    // Whether that event came after something was shown at `shownMs` and after a pause in typing:
    // the user had seen it (a fed event counts as soon as it came after).
    bool LastTakenAnswers(int64_t shownMs) const {
        return lastTakenArrivalMs >= shownMs && (!lastTakenTyped || lastTakenPauseMs >= kOwnAccordPauseMs);
    }
    static int64_t NowMs();
    // A job ran (see OpenKeyWindow).
    void NoteJob() { jobSinceKey = true; }
    // The rule of the window reading input now (the last opened).
    ReadRule CurrentReadRule() const;
    // Windows that other threads create (progress boxes) take no input: a thread that never reads
    // input says so once, and its windows are not counted.
    static void MarkThreadWithoutInput();

    // After the program moved a panel of its own accord (its directory had gone): what was typed
    // ahead of that and is still queued was meant for the directory it left: it is dropped, and the
    // user is told.
    void DropTypedAheadLine();
    // A command's run in the terminal: started, and ended with the bytes its terminal never read
    // (call it with the console lock held and the terminal stopped, so that no key comes between).
    // What it read, it read; the unread text goes back to the program's input as whole lines of
    // text, and a line that is no text (empty, or holding keys of the panels) is dropped whole.
    void TerminalRunStarted();
    void TerminalRunEnded(const std::string& unread);
    // Once: keys typed ahead were dropped (the user is to be told): 0 none, else the reason.
    enum { kTypedAheadNotText = 1, kTypedAheadDirectoryGone = 2, kTypedAheadAtWindow = 3, kTypedAheadReadInPart = 4 };
    int TakeTypedAheadNotice();
    // What the last row says of a notice (one of the reasons above).
    static const wchar_t* TypedAheadNoticeText(int notice);
    // The notice on the last row, over whatever is there (it takes no key).
    void DrawTypedAheadNotice(int notice);

    // The PC code page 437 graphic for 1-31, U+2302 for 127-159 (the writers' glyph substitution).
    static uint32_t SubstituteGlyph(uint32_t character);

protected:
    // While a terminal emulator runs, keys go to it instead of the queue.
    virtual bool TerminalActive() const { return false; }
    virtual void SendKeyToTerminal(KeyCode code) { (void)code; }
    // Sends the key to the terminal (the pause before the next key typed counts from it).
    void ForwardToTerminal(KeyCode code);
    // The event ReadKey answers with: the key in hand, and a window of its own accord engaged.
    void TakeEvent(const TEvent& event);
    // Answers when the last key held back arrived (0 for none).
    int64_t SettleHeldKeys(const ReadRule& rule);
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
    std::chrono::steady_clock::time_point lastPacedBatch;  // when the last paced batch ended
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
    // The windows that take input, the last opened on top (logic thread only).
    struct KeyWindow {
        uint64_t id = 0;
        bool drawn = false;
        ReadRule rule;
    };
    std::vector<KeyWindow> keyWindows;
    uint64_t lastKeyWindowId = 0;
    // The key last taken is being handled (no job ran since it was taken).
    bool keyInHand = false;
    uint64_t keyReader = 0;  // the window that took it, 0 for the screen under every window
    bool jobSinceKey = false;
    uint64_t lastTakenSequence = 0;
    int64_t lastTakenArrivalMs = 0;
    int64_t lastTakenPauseMs = 0;
    bool lastTakenTyped = false;
    // Of a command's run in the terminal: when the last key went to it, and what its end left.
    int64_t lastForwardedMs = 0;
    std::string sentBytes;  // GUI thread appends, under the console lock
    uint64_t terminalStartSequence = 0;
    int64_t terminalEndMs = 0;
    uint64_t terminalEndSequence = 0;
    // The rest of a line whose start went to the command, typed on in the same burst: dropped.
    bool lostLineRest = false;
    bool lostLineReadInPart = false;  // the lost line was text the command read the start of
    // A window that took no key closed (a job's progress): the burst typed on past it is settled
    // as it comes (DropTakenKey).
    bool burstRest = false;
    bool burstRestText = false;
    int64_t burstRestLastMs = 0;
    int64_t lostLineLastMs = 0;
    bool terminalRan = false;
    int typedAheadNotice = 0;
};
