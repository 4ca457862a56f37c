#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/ansi_terminal_screen.h"
#include "console/cell.h"
#include "console/key_codes.h"

class CConsole;

// Writes into out (room for 8 bytes) the bytes an xterm sends for one key code or character and
// answers their number; 0 for keys that send nothing.
int XtermKeySequence(KeyCode key, bool applicationCursorKeys, char* out);
// The byte the Backspace key sends: the pseudo-terminal's erase character is set to it.
char BackspaceKeyByte();

// A small ANSI/VT100/xterm emulator: interprets a child program's output on a pseudo-terminal,
// drawing into the console, and turns keys typed meanwhile into xterm input sequences.
// Write runs on the logic thread, SendKey on the GUI thread; they share only the
// application-cursor flag and the descriptor. The terminal never answers the program (no reports,
// no answer-back): its output can never become input.
class CAnsiTerminal {
public:
    CAnsiTerminal(CConsole* console, int pty);
    // For tests: a screen of one's own and the colour that the console settings would give.
    CAnsiTerminal(std::unique_ptr<AnsiTerminalScreen> screen, int pty, ColourAttr defaultAttribute);
    ~CAnsiTerminal();
    CAnsiTerminal(const CAnsiTerminal&) = delete;
    CAnsiTerminal& operator=(const CAnsiTerminal&) = delete;

    // Interprets one chunk of output; a NUL is an ignored control, not the end of the chunk.
    // Sequences and characters split between chunks continue in the next one.
    void Write(const char* data, int length);
    // Writes the input sequence for one key or character to the pseudo-terminal without
    // blocking; what the terminal cannot take at once is kept (a little) and sent with the next key.
    void SendKey(KeyCode key);

private:
    enum class State { Ground, Escape, Charset, Csi, Osc, OscEscape };
    static constexpr int kMaxParameters = 16;
    static constexpr size_t kMaxPendingInput = 4096;

    void Init(ColourAttr defaultAttribute);
    void BeginChunk();
    void EndChunk();

    const unsigned char* Ground(const unsigned char* p, const unsigned char* end);
    bool Utf8Byte(unsigned char byte);
    void Utf8Flush();
    void EscapeByte(unsigned char byte);
    void CsiByte(unsigned char byte);
    void OscByte(unsigned char byte);
    void Control(unsigned char byte);
    void StartEscape();
    void ExecuteCsi(unsigned char final);
    void PrivateMode(bool set);
    void GraphicRendition();
    void SetScrollRegion();
    void UpdateAttribute();

    void PutChar(uint32_t character);
    void JoinMark(uint32_t mark);
    // On line_: blanks a wide character cut by a change of the cells [first, end).
    void SplitWideAt(int first, int end);
    void BlankCutWideAtEnd();
    void LineFeed();
    void ReverseIndex();
    void ScrollRegionUp(int n);
    void ScrollRegionDown(int n);
    void InsertLines(int n);
    void DeleteLines(int n);
    void EraseDisplay(int mode);
    void EraseLine(int mode);
    void InsertBlanks(int n);
    void DeleteChars(int n);
    void EraseChars(int n);
    void EnterAlternateScreen();
    void LeaveAlternateScreen();
    void SaveCursor();
    void RestoreCursor();

    void LoadLine(int row);
    // Makes line_ hold the cursor's row, reading it only when line_ holds another.
    void LoadCursorLine() {
        if (lineRow_ != cursorY_) LoadLine(cursorY_);
    }
    void FlushLine();
    void DropLine();
    // A line feed on the last row of a whole-screen region, the cursor's row in line_: the
    // scroll is held back (the finished row kept aside) and made for many rows at once.
    void HoldLineScroll();
    // Makes the held scrolls on the screen: the rows that left the top go to the scroll-back, the
    // screen moves once, the kept rows come in under it.
    void SettleScrolls();
    // The screen, with the held scrolls made: every use of it that reads or writes cells goes
    // through here.
    AnsiTerminalScreen& Settled() {
        if (heldScrolls_ > 0) SettleScrolls();
        return *screen_;
    }
    void MarkDirty(int first, int end);
    Cell Blank() const { return Cell{' ', attr_}; }
    int LineColumn() const { return cursorX_ < columns_ ? cursorX_ : columns_ - 1; }

    int Parameter(int index, int missing) const;
    int ParameterOne(int index) const;

    void SendBytes(const char* bytes, size_t count);
    void FlushPendingInputLocked();

    std::unique_ptr<AnsiTerminalScreen> screen_;
    int pty_;

    std::vector<Cell> line_;  // the cursor row's cells while lineRow_ >= 0
    int lineRow_ = -1;
    int dirtyFirst_ = 0, dirtyEnd_ = 0;  // changed columns of line_, end exclusive
    // Scrolls held back: the screen shows its rows from heldScrolls_ on but its last, then the held
    // rows (heldScrolls_ of them, columns_ cells each, oldest first), then line_. Room for a
    // screen of rows.
    int heldScrolls_ = 0;
    std::vector<Cell> heldRows_;

    int cursorX_ = 0, cursorY_ = 0;
    int savedX_ = 0, savedY_ = 0;
    int reportedX_ = -1, reportedY_ = -1;  // where the console said the cursor was after a chunk
    int columns_ = 0, rows_ = 0;
    ColourAttr attr_ = 0, defaultAttr_ = 0;
    int foreground_ = 7, background_ = 0;
    bool reverse_ = false, bold_ = false, underline_ = false;
    bool insertMode_ = false;
    std::atomic<bool> applicationCursorKeys_{false};
    bool applicationKeypad_ = false;
    bool alternateScreen_ = false;
    int top_ = 0, bottom_ = 0;
    int cursorSize_ = 0;
    bool decGraphics_ = false;
    uint32_t lastChar_ = 0;

    State state_ = State::Ground;
    int parameters_[kMaxParameters];
    int parameterCount_ = 0;  // parameters seen so far (the one being read included)
    bool parameterStarted_ = false;
    char prefix_ = 0;
    bool ignoreSequence_ = false;
    bool reprocess_ = false;  // the byte that ended a sequence is output and must be looked at again

    unsigned char utf8Bytes_[4];
    int utf8Length_ = 0, utf8Need_ = 0;
    uint32_t utf8Value_ = 0;
    int oscUtf8Need_ = 0;

    std::mutex inputMutex_;
    std::string pendingInput_;
    std::atomic<bool> hasPendingInput_{false};
};
