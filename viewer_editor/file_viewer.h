#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/cell_string.h"
#include "console/key_codes.h"
#include "console/win.h"
#include "foundation/sorted_collection.h"
#include "foundation/text_file.h"
#include "foundation/westring.h"
#include "viewer_editor/syntax_highlighter.h"

struct TPanel;
struct entry;

// The highlighter's context stack at a position of the file, so that colouring can start there.
struct TPositionSyntaxState {
    int64_t position;
    CContextStack stack;
};

class CSyntaxStateStore : public TSortedCollection<TPositionSyntaxState, int64_t> {
public:
    CSyntaxStateStore() { Reset(); }
    int64_t* GetKey(TPositionSyntaxState* item) override { return &item->position; }
    int CompareKeys(const int64_t* a, const int64_t* b) override { return *a < *b ? -1 : *a > *b ? 1 : 0; }

    // A checkpoint at the position with a copy of the stack; nothing when one is there already.
    void AddCheckpoint(int64_t position, const CContextStack& stack);
    // Only the checkpoint at 0 with an empty stack.
    void Reset();
    // Drops the checkpoints at or after the position (never the one at 0).
    void DropFrom(int64_t position);
    // Keeps the checkpoints in [from, to] and the one at 0.
    void KeepWithin(int64_t from, int64_t to);
    // The last checkpoint at or before the position (there is always the one at 0).
    TPositionSyntaxState* AtOrBefore(int64_t position) { return FindAtOrBefore(&position); }
};

// The internal viewer: one file full screen as text (wrapped or not, coloured) or as a hex dump,
// read through its own text file so that any 64-bit position can be shown at once.
class CFileViewer : public CTextFile {
public:
    static constexpr int64_t kMaxLine = 0x100000;
    // A long line's first pieces are counted from its start; its start is looked for this many
    // characters back at most.
    static constexpr int64_t kNearPieces = 4;
    static constexpr int64_t kLineStartReach = (kNearPieces + 2) * kMaxLine;
    // Characters decoded past an unwrapped row's last cell when the line is coloured.
    static constexpr int kColourReach = 256;

    CFileViewer();
    ~CFileViewer() override;

    // Views the file; answers 27, or Alt-Up / Alt-Down (0x10098, 0x100A0) for the panel's
    // previous or next file. A negative start means none.
    int Run(const wchar_t* name, int64_t start);
    // The parts of a run: opening and the first page (false when the file cannot be viewed), the
    // action of one key (its code when it ends the run, else 0), and the end of the run.
    bool Start(const wchar_t* name, int64_t start);
    KeyCode HandleKey(KeyCode key);
    void Finish();
    // Follow mode's tick: a file that shrank is read afresh (opened again by its name, at this tick
    // or a later one), one that grew shows its end.
    void FollowTick();

    // Where the viewer's messages go; the message box when null (a test seam).
    static void (*messageSink)(const Westring& text);
    // Where the key loop takes its events from; ReadKey unless a test scripts them.
    static KeyCode (*readEvent)(MouseEvent* mouse, int timeoutMs);

    // The line model, both ways.
    int64_t NextLineStart(int64_t position);
    int64_t PrevLineStart(int64_t position);
    // The start of the line that holds the position (the position itself when a line starts there).
    int64_t LineHolding(int64_t position);
    // Drops what was learnt of the lines (long lines, runs of line ends): after an encoding change
    // or a new file.
    void ForgetLines();
    // When the file changed since it was last looked at (its size or times); true then. A file that
    // only grew, as far as the top's place and the page depend on it (see NoteShownPlace), keeps the
    // top with its place in a wrapped line and the colour states in that stretch; any other change
    // forgets it all and puts the top on a line start of the new text.
    bool NoteFileChange();
    // Takes a copy of the bytes the top's place, the page and the colour states kept for them were
    // computed from, when they are not the ones taken last: after every key and follow tick; again:
    // all of them read afresh (a new file, a rewrite).
    void NoteShownPlace(bool again = false);

    void LoadTopLine(int64_t position);
    void LoadBottomLine(int64_t position);
    void DrawHexRow(int row, int64_t position);
    void DrawHexPage();
    // Draws the cells from the given cell on; answers the cells shown (wrap off: the line's length)
    // and moves row past the rows used.
    int DrawLineCells(int& row, const CellString& cells, int from, int fullLength = -1);
    void Redraw();
    void DrawStatusLine();
    void RestoreSyntaxState(int64_t position);
    // Drops the colour states learnt (the checkpoints and the stack's place): after the text or the
    // way it is read changed.
    void ForgetColourStates();
    bool ScrollDown();
    bool ScrollUp();
    void PageDown();
    void PageUp();
    void End();
    void Home();
    // Left (-1) or right (+1) by a small (4) or large (40) step; false when nothing moved.
    bool Shift(int direction, bool large);
    int LastWrapRow(int cells) const;
    void ShowMatch(int64_t mark, int64_t offset, int length);
    // The position of the top row's first character: the top, or inside it for a wrapped row.
    int64_t TopRowPosition();
    int ColumnAt(int64_t lineStart, int64_t position);
    void HighlightCells(int row, int rowStart, int from, int to);

    // The commands of the key table; false when the run ends.
    bool Search(int mode);
    // The search's answer from the position (SearchPattern and its options): the match, -2 for none,
    // -1 when interrupted or the text cannot be searched.
    int64_t FindPattern(int64_t from);
    void GotoLine(int line);
    void GotoOffset(uint64_t offset);
    void SwitchWrap();
    void SwitchHex();
    void SwitchColouring();
    void StartFollow();
    void StopFollow();
    // Whether the file grew since its size was last looked at.
    bool Grew();

    // State, open to the tests.
    Westring fileName;
    std::unique_ptr<Win> window;
    int64_t topNext = 0;
    int64_t bottomEnd = 0;
    int64_t searchMark = -1;
    int64_t top = 0;
    int64_t bottomStart = -1;
    int emptyRows = 0;
    int shift = 0;
    bool hex = false;
    int width = 80;
    int height = 23;
    CellString topCells;
    int topWrapOffset = 0;
    int topLength = 0;  // the top line's cells, also those not built (see ReadCells)
    CellString bottomCells;
    int bottomLength = 0;
    int cellsShown = 0;
    CSyntaxHighlighter highlighter;
    CSyntaxStateStore checkpoints;
    int64_t longLineStart = 0;
    int64_t longLineEnd = 0;
    // A stretch of the text known to hold no line end (both 0 when none is known).
    int64_t noLineEndFrom = 0;
    int64_t noLineEndTo = 0;
    // The last long run of line ends stepped back through, and line starts found in it (sorted).
    int64_t lineEndRunStart = 0;
    int64_t lineEndRunEnd = 0;
    std::vector<int64_t> lineEndRunStarts;
    bool follow = false;
    int64_t drawnSize = 0;  // how far the page last drawn read the file
    // The size when the file was last looked at, and a few stretches of its bytes then: a file that
    // is larger and still holds those bytes only grew (an append); any other change is a rewrite.
    struct ContentProbe {
        int64_t position = 0;
        std::string bytes;
    };
    int64_t probedSize = 0;
    std::vector<ContentProbe> probes;
    // The samples, and (withPlace) the stretch the top's place depends on.
    void TakeProbes(bool withPlace = true);
    bool ProbesHold();
    // The stretch [from, to) that the top's place was computed from (the start of its line, or of as
    // much of a long line as its piece edges depend on, to the end of the top line), widened to the
    // colour state it starts from and the page, and its bytes then. valid is false when the file
    // changed while they were taken.
    // While keys wait in the queue a change is not proved at each key: the stretches taken meanwhile
    // are kept together in [from, to) (pending), the current top's in [shownFrom, shownTo), and the
    // whole is compared once, when the queue is empty.
    struct ShownPlace {
        int64_t from = 0;
        int64_t to = 0;
        int64_t shownFrom = 0;
        int64_t shownTo = 0;
        int64_t base = 0;  // the position of bytes[0]: bytes hold [base, to), base <= from
        int64_t top = -1;  // the place it was taken for
        int wrapOffset = 0;
        bool hex = false;
        bool pending = false;
        std::string bytes;
        bool valid = false;
    };
    ShownPlace place;
    void PlaceBounds(int64_t& from, int64_t& to);
    bool ReadBytes(int64_t position, char* out, size_t n);
    bool PlaceHolds();
    // Bytes read for the stretch and its comparisons (pread), for tests and benchmarks.
    int64_t placeBytesRead = 0;
    // Whether keys wait in the console's queue (a seam for tests).
    static bool (*keysWaiting)();

    int64_t Size() const { return KnownSize(); }

private:
    friend struct ViewerRun;

    bool IsLineEnd(int64_t c) const;
    int64_t SearchOnce(int64_t from, bool (*stop)(void*), void* context);
    // Whether NUL bytes (a hole) can match SearchPattern as the encoding reads them.
    bool HolesCanMatch() const;
    int UnitSize() const;
    // Text positions of UTF-16 and UTF-32 stay on whole units (counted from the text start).
    int64_t AlignToUnit(int64_t position) const;
    // Reads the line at the position into cells, coloured from the saved states; false at the end.
    bool ReadCells(int64_t position, CellString& cells, bool colour);
    // Steps the top one row back without drawing; false at the text start.
    bool StepTopBack(bool colour);
    int64_t LineStartBefore(int64_t r);
    int64_t FindLineStart(int64_t r, bool& interrupted);
    // The start of the line holding the position, or -1 when it lies more than kLineStartReach back.
    int64_t LineStartOf(int64_t p);
    // A long line is read in pieces of at most kMaxLine units (a few bytes more where an edge moves
    // back to a character start): see PieceEdgeBefore.
    bool InsideCharacter(int64_t p);
    int64_t CharacterStartAtOrBefore(int64_t g, int64_t floor);
    int64_t PieceEdgeBefore(int64_t lineStart, int64_t r);
    int64_t PieceEdgeAfter(int64_t lineStart, int64_t p);
    void NoteLineGoesOn(int64_t lineStart, int64_t from, int64_t to);
    const wchar_t* ReadPiece(int& length);
    const wchar_t* ReadPieceStart(int& length, int keep, int& beyond);
    int CountToLineEnd(int64_t edge);
    int64_t LastLineEndBefore(int64_t from, int64_t limit, bool& interrupted);
    void BuildHexTable();
    void ClearRow(int row);

    // The code-page line reader for unwrapped text: cells only for what a row can show.
    // keep: how many cells to build (the rest of the line is only counted).
    bool ReadCodePageCells(int64_t position, CellString& cells, bool colour, int keep);

    int64_t stackPosition = -1;
    int readLength =
        0;  // the cells of the line ReadCells read last  // where the highlighter's stack stands, -1 unknown
    CellString scratch;
    wchar_t hexChars[256] = {};
    int hexTableCodePage = -1;
    Westring syntaxFile;
    std::unique_ptr<Win> followNotice;
    const char* labels[10] = {};
    int savedClock = 0;
    bool closedByEditor = false;
    // What a file opened again by its name in follow mode is read as.
    int reopenEncoding = TE_UNKNOWN;
    int reopenCodePage = 0;
    bool ReopenByName();
    void FollowStep();
    // The file's size and times, as seen when the last key began to act.
    struct Stamp {
        int64_t size = -1, modified = 0, changed = 0;
        bool operator==(const Stamp& other) const {
            return size == other.size && modified == other.modified && changed == other.changed;
        }
    };
    Stamp keyStamp;
    Stamp CurrentStamp();
    // The status at which the stretch's bytes were last seen to be the file's: a status unchanged
    // since needs no new comparison.
    Stamp placeHeldAt;
    bool placeHeldKnown = false;
    std::string compareBuffer;
    // Keys that acted, one after another with more waiting, before the file's status was looked at.
    int deferredKeys = 0;
    void TrimPlaceToShown();
    bool NameLeadsToAnotherFile();
};

// The viewer on one file; start negative for none.
void ViewFile(const wchar_t* name, int64_t start);
// The viewer on the panel's current file, with Alt-Up and Alt-Down to the previous and next one.
// stillFound, when given, is asked right before each file is opened (by the viewer, or by the editor
// from it with F4): a file it refuses is not opened (it has told the user why); the viewer stays on
// the file it showed last, or ends when that is refused too.
void ViewPanelFiles(TPanel& panel, bool (*stillFound)(const entry& item, void* context) = nullptr,
                    void* context = nullptr);

// The offset of a Goto Offset text: hexadecimal digits from the start to the first other character.
uint64_t ParseHexOffset(const wchar_t* text);
