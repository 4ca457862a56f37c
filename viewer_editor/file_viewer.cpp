#include "viewer_editor/file_viewer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/format.h"
#include "viewer_editor/scan_break.h"

namespace {

// Break and Esc are looked at once per this many steps of a long scan.
constexpr int kPollEvery = 0x4000;
// Colour states are carried at most this far; beyond it colouring starts afresh.
constexpr int64_t kMaxRestore = 0x100000;
constexpr int64_t kCheckpointSpacing = 4096;
// Runs of line ends longer than this are remembered, with a line start in them every this many bytes.
constexpr int kMaxLineEndRun = 0x10000;
// A run of line ends is read back at most this many characters: where a longer run began (which
// tells how its CR and LF pair up) is not looked for; its pairs are counted from there instead.
constexpr int64_t kRunScanLimit = CFileViewer::kMaxLine / 4;
// After a change the colour states kept are those of this stretch below the top, and the page's
// bytes are compared this far past the top line.
constexpr int64_t kColourSpan = 0x8000;
constexpr int64_t kPageSpan = 0x10000;

// Parsing a run of line-end characters forwards: a character already seen in the current line end
// (CR, LF or NUL) starts the next one.
class LineEndParse {
public:
    bool StartsNewLineEnd(int64_t c) {
        bool& seen = c == '\r' ? cr_ : c == '\n' ? lf_ : nul_;
        const bool again = seen;
        if (again) cr_ = lf_ = nul_ = false;
        seen = true;
        return again;
    }

private:
    bool cr_ = false, lf_ = false, nul_ = false;
};

}  // namespace

void CSyntaxStateStore::AddCheckpoint(int64_t position, const CContextStack& stack) {
    auto* state = new TPositionSyntaxState;
    state->position = position;
    state->stack.CopyFrom(stack);
    if (Insert(state) != 0) delete state;
}

void CSyntaxStateStore::Reset() {
    FreeAll();
    AddCheckpoint(0, CContextStack());
}

void CSyntaxStateStore::DropFrom(int64_t position) {
    position = std::max<int64_t>(position, 1);
    while (FindAtOrAfter(&position)) FreeCurrent();
}

void CSyntaxStateStore::KeepWithin(int64_t from, int64_t to) {
    DropFrom(to + 1);
    int64_t first = 1;
    while (TPositionSyntaxState* state = FindAtOrAfter(&first)) {
        if (state->position >= from) break;
        FreeCurrent();
    }
}

CFileViewer::CFileViewer() {
    SetKeepNul(false);
}

CFileViewer::~CFileViewer() = default;

int CFileViewer::UnitSize() const {
    switch (Encoding()) {
        case TE_UTF32LE:
        case TE_UTF32BE:
            return 4;
        case TE_UTF16LE:
        case TE_UTF16BE:
            return 2;
        default:
            return 1;
    }
}

bool CFileViewer::IsLineEnd(int64_t c) const {
    // A NUL ends a line of UTF-8 text; in the other encodings it reads as a blank.
    return c == '\r' || c == '\n' || (c == 0 && (Encoding() == TE_UTF8 || Encoding() == TE_UNKNOWN));
}

int64_t CFileViewer::AlignToUnit(int64_t position) const {
    const int unit = UnitSize();
    if (unit == 1 || position <= DataStart()) return std::max<int64_t>(position, DataStart());
    return DataStart() + (position - DataStart()) / unit * unit;
}

// Whether a piece may not begin at p: inside a UTF-8 sequence (a continuation byte), or between the
// halves of a UTF-16 surrogate pair.
bool CFileViewer::InsideCharacter(int64_t p) {
    switch (Encoding()) {
        case TE_UTF8:
        case TE_UNKNOWN:
            return (GetByte(p) & 0xC0) == 0x80;
        case TE_UTF16LE:
        case TE_UTF16BE: {
            if (p - 2 < DataStart()) return false;
            const int high = Encoding() == TE_UTF16LE ? 1 : 0;
            const int before = GetByte(p - 2 + high), after = GetByte(p + high);
            return before >= 0xD8 && before <= 0xDB && after >= 0xDC && after <= 0xDF;
        }
        default:
            return false;
    }
}

int64_t CFileViewer::CharacterStartAtOrBefore(int64_t g, int64_t floor) {
    const int unit = UnitSize();
    // A character is at most 4 bytes; more continuation bytes than that are invalid ones, each
    // read alone, so the edge stays where it was.
    for (int64_t at = g; at > floor && at > g - 4; at -= unit)
        if (!InsideCharacter(at)) return at;
    return g;
}

// The edges of a long line's pieces, one grid both ways: the first kNearPieces edges are fixed
// offsets from the line's start (each moved back to a character start); past them, the multiples of
// a piece counted from the text start. A line whose start lies more than kLineStartReach back from a
// position (lineStart -1: not looked for) has only edges of the second kind there, so neither
// direction reads further back than that to place them.
int64_t CFileViewer::PieceEdgeBefore(int64_t lineStart, int64_t r) {
    const int64_t piece = kMaxLine * UnitSize();
    const int64_t nearEnd = lineStart + kNearPieces * piece + 4;
    for (int64_t j = (r - DataStart()) / piece, i = 0; j > 0 && i < 3; j--, i++) {
        const int64_t g = DataStart() + j * piece;
        if (lineStart >= 0 && g <= nearEnd) break;
        const int64_t edge = CharacterStartAtOrBefore(g, lineStart);
        if (edge < r) return edge;
    }
    if (lineStart < 0) return DataStart();
    for (int64_t k = std::min<int64_t>(kNearPieces, (r - lineStart) / piece); k >= 1; k--) {
        const int64_t edge = CharacterStartAtOrBefore(lineStart + k * piece, lineStart);
        if (edge < r) return edge;
    }
    return lineStart;
}

int64_t CFileViewer::PieceEdgeAfter(int64_t lineStart, int64_t p) {
    const int64_t piece = kMaxLine * UnitSize();
    const int64_t nearEnd = lineStart + kNearPieces * piece + 4;
    if (lineStart >= 0)
        for (int64_t k = std::max<int64_t>(1, (p - lineStart) / piece); k <= kNearPieces; k++) {
            const int64_t edge = CharacterStartAtOrBefore(lineStart + k * piece, lineStart);
            if (edge > p) return edge;
        }
    int64_t j = std::max<int64_t>(1, (p - DataStart()) / piece);
    if (lineStart >= 0) j = std::max(j, (nearEnd - DataStart()) / piece);
    for (;; j++) {
        const int64_t g = DataStart() + j * piece;
        if (lineStart >= 0 && g <= nearEnd) continue;
        const int64_t edge = CharacterStartAtOrBefore(g, lineStart);
        if (edge > p) return edge;
    }
}

int64_t CFileViewer::LineStartOf(int64_t p) {
    if (p <= DataStart()) return DataStart();
    SetPosition(p);
    const int64_t before = ReadPrevChar();
    if (before == kEnd || IsLineEnd(before)) return p;
    if (p > longLineStart && p <= longLineEnd) return longLineStart;
    bool interrupted = false;
    return FindLineStart(p, interrupted);
}

const wchar_t* CFileViewer::ReadPiece(int& length) {
    const int64_t p = Position();
    const int64_t lineStart = LineStartOf(p);
    const int64_t edge = PieceEdgeAfter(lineStart, p);
    SetPosition(p);
    const wchar_t* line = ReadLine(length, 0, edge);
    if (line && LineCut()) NoteLineGoesOn(lineStart, p, Position());
    return line;
}

void CFileViewer::NoteLineGoesOn(int64_t lineStart, int64_t from, int64_t to) {
    // The next piece finds the line's start (or that it lies far back) without a scan.
    if (lineStart >= 0) {
        longLineEnd = lineStart == longLineStart ? std::max(longLineEnd, to) : to;
        longLineStart = lineStart;
    } else if (from > noLineEndFrom && from <= noLineEndTo) {
        noLineEndTo = std::max(noLineEndTo, to);
    }
}

int64_t CFileViewer::NextLineStart(int64_t position) {
    if (hex) return std::min(position + 16, Size());
    position = AlignToUnit(position);
    if (Encoding() == TE_CODEPAGE) {
        ReadCodePageCells(position, scratch, false, 0);
        return Position();
    }
    SetPosition(position);
    int length = 0, beyond = 0;
    ReadPieceStart(length, 1, beyond);
    return Position();
}

// The position just after the last line end in [limit, from), -1 when there is none there (or the
// scan was interrupted, which sets interrupted).
int64_t CFileViewer::LastLineEndBefore(int64_t from, int64_t limit, bool& interrupted) {
    interrupted = false;
    const int unit = UnitSize();
    if (unit == 1) {
        // Line ends are single bytes in UTF-8 and the code pages: whole blocks are searched.
        const bool nulEnds = Encoding() != TE_CODEPAGE;
        for (int64_t p = from; p > limit;) {
            const int64_t blockStart = (p - 1) / kBlockSize * kBlockSize;
            const int64_t low = std::max(limit, blockStart);
            int available = 0;
            const uint8_t* bytes = GetByte(p - 1) >= 0 ? FrontBlockAt(low, available) : nullptr;
            if (bytes) {
                const size_t n = static_cast<size_t>(p - low);
                const uint8_t* last = nullptr;
                for (const int c : {int('\n'), int('\r'), nulEnds ? 0 : int('\n')}) {
                    const auto* hit = static_cast<const uint8_t*>(memrchr(bytes, c, n));
                    if (hit && (!last || hit > last)) last = hit;
                }
                if (last) return low + (last - bytes) + 1;
            }
            p = low;
            if (ScanInterrupted()) {
                interrupted = true;
                return -1;
            }
        }
        return -1;
    }
    SetPosition(from);
    int polls = 0;
    while (Position() > limit) {
        const int64_t c = ReadPrevChar();
        if (c == kEnd) break;
        if (IsLineEnd(c)) return Position() + unit;
        if (++polls == kPollEvery) {
            polls = 0;
            if (ScanInterrupted()) {
                interrupted = true;
                return -1;
            }
        }
    }
    return -1;
}

// The start of the line that holds r (r lies after a character that is no line end), looked for at
// most kLineStartReach characters back; -1 when it lies further back (or the scan was interrupted,
// which sets interrupted).
int64_t CFileViewer::FindLineStart(int64_t r, bool& interrupted) {
    interrupted = false;
    const int64_t textStart = DataStart();
    if (r <= textStart) return textStart;
    if (r > longLineStart && r <= longLineEnd) return longLineStart;
    const int unit = UnitSize();
    const int64_t limit = std::max(textStart, r - kLineStartReach * unit);
    int64_t lineStart = -1;
    // What is known to hold no line end is not searched again; a stretch that ends below r is
    // searched on from its end only.
    int64_t from = r;
    if (r > noLineEndFrom && r <= noLineEndTo) {
        from = noLineEndFrom;
    } else if (noLineEndTo > noLineEndFrom && r > noLineEndTo && noLineEndTo >= limit) {
        lineStart = LastLineEndBefore(r, noLineEndTo, interrupted);
        if (interrupted) return -1;
        if (lineStart < 0) {
            from = noLineEndFrom;
            noLineEndTo = r;
        }
    }
    if (lineStart < 0 && from > limit) lineStart = LastLineEndBefore(from, limit, interrupted);
    if (interrupted) return -1;
    if (lineStart < 0 && std::min(limit, from) <= textStart) lineStart = textStart;
    if (lineStart < 0) {
        noLineEndTo = from == r || r > noLineEndTo ? r : noLineEndTo;
        noLineEndFrom = std::min(limit, from);
        return -1;
    }
    if (r - lineStart > kMaxLine * unit) {
        longLineStart = lineStart;
        longLineEnd = r;
    }
    return lineStart;
}

// The start of the line or piece whose text ends at r (r lies after a character that is no line end).
int64_t CFileViewer::LineStartBefore(int64_t r) {
    if (r <= DataStart()) return DataStart();
    bool interrupted = false;
    const int64_t lineStart = FindLineStart(r, interrupted);
    // Interrupted: only an estimate, not remembered.
    return PieceEdgeBefore(interrupted ? -1 : lineStart, r);
}

int64_t CFileViewer::PrevLineStart(int64_t position) {
    const int64_t textStart = DataStart();
    if (position <= textStart) return textStart;
    if (hex) return position < 16 ? 0 : position - 16;
    position = AlignToUnit(position);
    // The run of line-end characters just before the position. Where CR and LF mix, only reading
    // the run forwards from its start tells which of them pair up, as the line reader pairs them.
    const int unit = UnitSize();
    int64_t runStart = position;
    // A line-end character equal to the one before it always begins a line end of its own: the
    // parse can start there, without the run's start (a hole of NULs in UTF-8 is one long run).
    int64_t sync = -1;
    const bool cachedRun = position > lineEndRunStart && position <= lineEndRunEnd;
    if (cachedRun) {
        runStart = lineEndRunStart;
    } else {
        SetPosition(position);
        int polls = 0;
        int64_t later = -1;
        const int64_t scanLimit = kRunScanLimit * unit;
        for (;;) {
            if (position - runStart >= scanLimit) break;
            const int64_t c = ReadPrevChar();
            if (c == kEnd || !IsLineEnd(c)) break;
            if (c == later) {
                sync = runStart;
                break;
            }
            later = c;
            runStart = Position();
            if (++polls == kPollEvery) {
                polls = 0;
                if (ScanInterrupted()) return position - unit;
            }
        }
        if (runStart == position) return LineStartBefore(position);
    }
    if (sync >= 0) {
        // Parsed forwards from the sync point: the last line end that begins before the position.
        SetPosition(sync);
        int64_t best = sync;
        LineEndParse parse;
        while (Position() < position) {
            const int64_t at = Position();
            const int64_t c = ReadChar();
            if (c == kEnd) break;
            if (parse.StartsNewLineEnd(c)) best = at;
        }
        return best;
    }
    if (!cachedRun) {
        if (position - runStart > kMaxLineEndRun) {
            // A long run is not scanned again for each step back through it; its parse is resumed
            // from the nearest line start already found in it.
            lineEndRunStart = runStart;
            lineEndRunEnd = position;
            lineEndRunStarts.clear();
        }
    }
    // Boundaries inside the run: a character already seen in the current line end starts a new one.
    // Which characters pair up is known only from the run's start (or a line start found in it).
    const bool longRun = lineEndRunStart == runStart && lineEndRunEnd >= position;
    int64_t from = runStart;
    int64_t best = runStart == textStart ? textStart : -1;
    if (longRun) {
        auto known = std::lower_bound(lineEndRunStarts.begin(), lineEndRunStarts.end(), position);
        if (known != lineEndRunStarts.begin()) best = from = *--known;
    }
    SetPosition(from);
    LineEndParse parse;
    int64_t lastNoted = from;
    int polls = 0;
    while (Position() < position) {
        const int64_t at = Position();
        const int64_t c = ReadChar();
        if (c == kEnd) break;
        if (parse.StartsNewLineEnd(c)) {
            best = at;
            if (longRun && at - lastNoted >= kMaxLineEndRun) {
                lastNoted = at;
                lineEndRunStarts.insert(
                    std::lower_bound(lineEndRunStarts.begin(), lineEndRunStarts.end(), at), at);
            }
        }
        if (++polls == kPollEvery) {
            polls = 0;
            if (ScanInterrupted()) break;
        }
    }
    if (best >= 0 && best < position) return best;
    return LineStartBefore(runStart);
}

int64_t CFileViewer::LineHolding(int64_t position) {
    if (position <= DataStart()) return DataStart();
    int64_t start = PrevLineStart(position);
    // The line before the position may end before it (in line ends read otherwise before): the
    // lines that follow are stepped through, a few at most.
    for (int i = 0; i < 4; i++) {
        const int64_t next = NextLineStart(start);
        if (next > position || next <= start) break;
        start = next;
    }
    return start;
}

void CFileViewer::ForgetLines() {
    longLineStart = longLineEnd = 0;
    noLineEndFrom = noLineEndTo = 0;
    lineEndRunStart = lineEndRunEnd = 0;
    lineEndRunStarts.clear();
}

// The bytes at the position (pread: the block file's position and buffer are not touched); false
// when fewer are there.
bool CFileViewer::ReadBytes(int64_t position, char* out, size_t n) {
    if (!IsOpen()) return false;
    while (n > 0) {
        const ssize_t got = pread(Descriptor(), out, n, position);
        if (got > 0) placeBytesRead += got;
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<size_t>(got);
        position += got;
    }
    return true;
}

void CFileViewer::TakeProbes(bool withPlace) {
    probes.clear();
    probedSize = Size();
    // The start, the page shown and the end: where a rewrite that keeps the size growing shows first.
    constexpr int64_t kProbe = 512;
    const int64_t at[] = {0, std::max<int64_t>(0, top - kProbe / 2),
                          std::max<int64_t>(0, probedSize - kProbe)};
    for (const int64_t position : at) {
        ContentProbe probe;
        probe.position = position;
        probe.bytes.resize(static_cast<size_t>(std::min(kProbe, probedSize - position)));
        if (probe.bytes.empty() || !ReadBytes(position, probe.bytes.data(), probe.bytes.size())) continue;
        probes.push_back(std::move(probe));
    }
    if (withPlace) NoteShownPlace(true);
}

bool CFileViewer::ProbesHold() {
    std::string now;
    for (const ContentProbe& probe : probes) {
        now.resize(probe.bytes.size());
        if (!ReadBytes(probe.position, now.data(), now.size()) || now != probe.bytes) return false;
    }
    return true;
}

CFileViewer::Stamp CFileViewer::CurrentStamp() {
    Stamp stamp;
    struct stat status;
    if (!IsOpen() || fstat(Descriptor(), &status) != 0) return stamp;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    stamp.changed = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
    return stamp;
}

// What the top's place was computed from: a line start needs the line end before it (and, on an
// empty line inside a run of line ends, the run, whose pairing put a line start there); a piece edge
// near its line's start needs the line from its start; an edge further on only needs to stay far
// from any line start (PieceEdgeAfter), so the stretch of kNearPieces pieces before it covers both.
// Then the top line, the page (up to kPageSpan past the top line) and the colour state the page
// starts from, with those kept below it.
void CFileViewer::PlaceBounds(int64_t& from, int64_t& to) {
    const int unit = UnitSize();
    const int64_t t = std::min(top, Size());
    from = t;
    if (!hex && t > DataStart()) {
        SetPosition(t);
        const int64_t before = ReadPrevChar();
        if (before != kEnd && IsLineEnd(before)) {
            from = t - unit;
            SetPosition(t);
            const int64_t at = ReadChar();
            if (at != kEnd && IsLineEnd(at)) {
                const int64_t limit = std::max<int64_t>(DataStart(), t - kRunScanLimit * unit);
                SetPosition(t);
                int64_t runStart = t;
                while (Position() > limit) {
                    const int64_t c = ReadPrevChar();
                    if (c == kEnd || !IsLineEnd(c)) break;
                    runStart = Position();
                }
                from = runStart - unit;
            }
        } else {
            // Only what is known of the line's start (no scan here): without it, the whole stretch
            // an edge can depend on.
            const int64_t lineStart = t > longLineStart && t <= longLineEnd ? longLineStart : -1;
            const int64_t nearSpan = kNearPieces * kMaxLine * unit + 8;
            from = lineStart >= 0 && t - lineStart <= nearSpan ? lineStart - unit : t - nearSpan;
        }
        from = std::max<int64_t>(from, DataStart());
    }
    int64_t end = std::max(t, topNext);
    if (!hex && bottomEnd > end) end = std::min(bottomEnd, end + kPageSpan);
    to = std::min(Size(), end + 4 * unit);
    if (!hex && highlighter.enabled) {
        int64_t low = std::max<int64_t>(1, t - kColourSpan);
        const TPositionSyntaxState* below = checkpoints.AtOrBefore(t);
        int64_t colourFrom = below ? below->position : 0;
        if (const TPositionSyntaxState* near = checkpoints.FindAtOrAfter(&low))
            colourFrom = std::min(colourFrom, near->position);
        from = std::min(from, colourFrom);
    }
    from = std::min(from, to);
}

bool (*CFileViewer::keysWaiting)() = EventsPending;

void CFileViewer::NoteShownPlace(bool again) {
    int64_t from = 0, to = 0;
    PlaceBounds(from, to);
    const bool waiting = keysWaiting && keysWaiting();
    if (!again && place.valid && from == place.shownFrom && to == place.shownTo) {
        // The same stretch (another row of the same line): the bytes taken stand for this top too,
        // unless a change came while the key acted that they do not survive (proved once the keys
        // waiting are done).
        if (place.top != top || place.wrapOffset != topWrapOffset || place.hex != hex) {
            const Stamp now = CurrentStamp();
            if (!(now == keyStamp)) {
                if (waiting)
                    place.pending = true;
                else if (!(now.size >= keyStamp.size && PlaceHolds() && ProbesHold()))
                    place.valid = false;
            }
            place.top = top;
            place.wrapOffset = topWrapOffset;
            place.hex = hex;
        }
        return;
    }
    const Stamp start = CurrentStamp();
    const bool change = !(start == keyStamp);
    // A change while the key acted came between what it read and these bytes: they are what the
    // page was computed from only when the change was an append as far as the stretch taken before
    // and the samples show. With keys waiting that is proved once they are done, over all the
    // stretches taken meanwhile (as long as those stay within a bound).
    constexpr int64_t kPendingSlack = 0x400000;
    const int64_t unionFrom = std::min(from, place.from), unionTo = std::max(to, place.to);
    const bool defer =
        change && !again && place.valid && waiting && unionTo - unionFrom <= (to - from) + kPendingSlack;
    const bool keep = !again && place.valid;
    Stamp provedAt = start;
    if (change && !defer) {
        const bool held = keep && start.size >= keyStamp.size && PlaceHolds() && ProbesHold();
        provedAt = placeHeldAt;
        if (!held) {
            place.valid = false;
            place.bytes.clear();
            place.base = place.from = place.shownFrom = from;
            place.to = place.shownTo = to;
            place.top = top;
            place.wrapOffset = topWrapOffset;
            place.hex = hex;
            place.pending = false;
            placeHeldKnown = false;
            return;
        }
    }
    const int64_t newFrom = defer ? unionFrom : from, newTo = defer ? unionTo : to;
    bool valid = true;
    if (keep && place.from <= newFrom && newFrom <= place.to) {
        // The bytes kept in place: those past the new end are let go, those past the old end read.
        if (newTo < place.to) place.bytes.resize(static_cast<size_t>(newTo - place.base));
        if (newTo > place.to) {
            const size_t had = place.bytes.size();
            place.bytes.resize(static_cast<size_t>(newTo - place.base));
            valid = ReadBytes(place.to, &place.bytes[had], static_cast<size_t>(newTo - place.to));
        }
        // What lies before the stretch is dropped once it is worth the move.
        if (newFrom - place.base > std::max<int64_t>(kPendingSlack, (newTo - newFrom) / 4)) {
            place.bytes.erase(0, static_cast<size_t>(newFrom - place.base));
            place.base = newFrom;
        }
    } else {
        std::string bytes(static_cast<size_t>(newTo - newFrom), '\0');
        // What the stretch taken last holds of this one is not read again.
        int64_t keptFrom = std::max(newFrom, place.from), keptTo = std::min(newTo, place.to);
        if (!keep || keptFrom >= keptTo) keptFrom = keptTo = newTo;
        if (keptTo > keptFrom)
            memcpy(&bytes[static_cast<size_t>(keptFrom - newFrom)],
                   place.bytes.data() + (keptFrom - place.base), static_cast<size_t>(keptTo - keptFrom));
        for (int64_t at = newFrom; at < newTo && valid;) {
            if (at == keptFrom) {
                at = keptTo;
                continue;
            }
            const int64_t end = at < keptFrom ? keptFrom : newTo;
            valid = ReadBytes(at, &bytes[static_cast<size_t>(at - newFrom)], static_cast<size_t>(end - at));
            at = end;
        }
        place.bytes = std::move(bytes);
        place.base = newFrom;
    }
    place.from = newFrom;
    place.to = newTo;
    place.shownFrom = from;
    place.shownTo = to;
    place.top = top;
    place.wrapOffset = topWrapOffset;
    place.hex = hex;
    place.valid = valid;
    place.pending = defer;
    placeHeldKnown = false;
    if (!valid || defer) return;
    // No change since the status the bytes kept were proved at, and the new ones were read: they
    // are all the file's at that status. Otherwise they are compared now.
    const Stamp after = CurrentStamp();
    if (after == provedAt) {
        placeHeldKnown = true;
        placeHeldAt = after;
    } else {
        place.valid = after.size >= keyStamp.size && PlaceHolds() && ProbesHold();
    }
}

void CFileViewer::TrimPlaceToShown() {
    if (place.to > place.shownTo) place.bytes.resize(static_cast<size_t>(place.shownTo - place.base));
    if (place.shownFrom > place.base) {
        place.bytes.erase(0, static_cast<size_t>(place.shownFrom - place.base));
        place.base = place.shownFrom;
    }
    place.from = place.shownFrom;
    place.to = place.shownTo;
    place.pending = false;
}

bool CFileViewer::PlaceHolds() {
    if (!place.valid || place.to > Size()) return false;
    const Stamp now = CurrentStamp();
    if (placeHeldKnown && now == placeHeldAt) return true;
    // One pass through a buffer that is kept.
    constexpr size_t kChunk = 1u << 18;
    if (compareBuffer.size() != kChunk) compareBuffer.resize(kChunk);
    const int64_t length = place.to - place.from;
    const char* kept = place.bytes.data() + (place.from - place.base);
    for (int64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - done, kChunk));
        if (!ReadBytes(place.from + done, compareBuffer.data(), n)) return false;
        if (memcmp(compareBuffer.data(), kept + done, n) != 0) return false;
        done += static_cast<int64_t>(n);
    }
    placeHeldKnown = true;
    placeHeldAt = now;
    return true;
}

bool CFileViewer::NoteFileChange() {
    const int64_t knownSize = Size();
    const bool changed = Changed();
    keyStamp = CurrentStamp();
    if (!changed) return false;
    bottomStart = -1;
    bottomEnd = 0;
    // The stretch taken proves nothing of a top that moved since (a command run without the key loop).
    const bool sameTop = place.top == top && place.wrapOffset == topWrapOffset && place.hex == hex;
    if (sameTop && Size() >= probedSize && Size() >= knownSize && ProbesHold() && PlaceHolds()) {
        // Only grew as far as the top's place and the page go: they stay, with the colour states
        // of that stretch. A line that ran to the old end may go on now, so the state there does
        // not. What was learnt of the lines elsewhere may be wrong now and is learnt again.
        ForgetLines();
        TrimPlaceToShown();
        const int64_t keepTo = std::min(place.to - 4 * UnitSize(), knownSize - 1);
        checkpoints.KeepWithin(place.from, keepTo);
        if (stackPosition < place.from || stackPosition > keepTo) stackPosition = -1;
        // The stretch's bytes are the ones just compared: they stay what the next change is
        // compared with, until the page moves.
        TakeProbes(false);
        return true;
    }
    ForgetLines();
    ForgetColourStates();
    top = std::min(top, Size());
    if (!hex) top = LineHolding(top);
    topWrapOffset = 0;
    drawnSize = 0;  // the page shown is not the file's: End goes to the end afresh
    TakeProbes();
    return true;
}

bool CFileViewer::ReadCells(int64_t position, CellString& cells, bool colour) {
    const int tab = TabWidth > 0 ? TabWidth : 8;
    // An unwrapped row shows no cell past the shift plus the width.
    const int keep = ViewerWrap ? static_cast<int>(kMaxLine) * tab : shift + width + tab + 1;
    if (Encoding() == TE_CODEPAGE) return ReadCodePageCells(position, cells, colour, keep);
    const bool colouring = colour && highlighter.enabled;
    if (colouring) RestoreSyntaxState(position);
    SetPosition(position);
    int length = 0;
    int beyond = 0;
    // Coloured, a few characters more: a word or a mark that crosses the row's edge is seen whole.
    const wchar_t* line = ViewerWrap ? ReadPiece(length)
                                     : ReadPieceStart(length, keep + (colouring ? kColourReach : 0), beyond);
    cells.SetDefaultColour(ScreenColours[COLOUR_FILE_VIEWER]);
    readLength = 0;
    if (!line) {
        cells.SetLength(0);
        return false;
    }
    if (colouring) {
        highlighter.ColourLine(line, cells);
        // As for 8-bit text: past a line cut short, colouring starts afresh.
        if (beyond > 0) highlighter.stack.Clear();
        stackPosition = Position();
    } else {
        const bool enabled = highlighter.enabled;
        highlighter.enabled = false;
        highlighter.ColourLine(line, cells);
        highlighter.enabled = enabled;
    }
    readLength = cells.Length() + beyond;
    return true;
}

// The piece at the read position as ReadPiece reads it, but only its first `keep` characters are
// decoded; of the rest only the characters are counted (into beyond, a tab as one) and its end found,
// so that a row of an unwrapped line of a megabyte costs a scan, not a megabyte of cells.
const wchar_t* CFileViewer::ReadPieceStart(int& length, int keep, int& beyond) {
    beyond = 0;
    const int64_t p = Position();
    const int64_t lineStart = LineStartOf(p);
    const int64_t edge = PieceEdgeAfter(lineStart, p);
    SetPosition(p);
    const wchar_t* line = ReadLine(length, keep, edge);
    if (!line || !LineCut()) return line;
    if (Position() < edge) {
        beyond = CountToLineEnd(edge);
        // The scan stopped at a line end, the edge or the end of the file. A line end is taken as
        // the line reader takes it: CR, LF and NUL at most once each.
        bool cr = false, lf = false, nul = false, ended = false, follows = false;
        for (;;) {
            const int64_t at = Position();
            const int64_t c = ReadChar();
            if (c == kEnd) break;
            bool* seen = c == '\r' ? &cr : c == '\n' ? &lf : c == 0 ? &nul : nullptr;
            if (!seen || *seen) {
                SetPosition(at);
                follows = !ended;
                break;
            }
            *seen = ended = true;
        }
        if (!follows) return line;
    }
    NoteLineGoesOn(lineStart, p, Position());
    return line;
}

// Moves the read position from a character start on to the first line-end character before edge, or
// to edge (or the end of the file); answers about how many characters it passed (each invalid byte
// and each unpaired surrogate may count otherwise than the line reader counts them).
int CFileViewer::CountToLineEnd(int64_t edge) {
    const int unit = UnitSize();
    const bool little = Encoding() == TE_UTF16LE || Encoding() == TE_UTF32LE;
    int64_t q = Position();
    int64_t count = 0;
    while (q < edge) {
        // What is known to hold no line end is not read again (its characters counted as units).
        int64_t known = q;
        if (q >= noLineEndFrom && q < noLineEndTo) known = noLineEndTo;
        if (q >= longLineStart && q < longLineEnd) known = std::max(known, longLineEnd);
        const int64_t skip = (std::min(known, edge) - q) / unit * unit;
        if (skip > 0) {
            count += skip / unit;
            q += skip;
            continue;
        }
        int available = 0;
        const uint8_t* bytes = BlockBytesAt(q, available);
        if (!bytes) break;
        const int n = static_cast<int>(std::min<int64_t>(available, edge - q)) / unit * unit;
        if (n == 0) {
            // A unit split by a block's end: read alone.
            SetPosition(q);
            const int64_t c = ReadChar();
            if (c == kEnd || c == '\r' || c == '\n') break;
            count++;
            q = Position();
            continue;
        }
        int i = 0;
        if (unit == 1) {
            i = n;
            for (const int c : {int('\n'), int('\r'), 0}) {
                const void* hit = memchr(bytes, c, static_cast<size_t>(i));
                if (hit) i = static_cast<int>(static_cast<const uint8_t*>(hit) - bytes);
            }
            int starts = 0;
            for (int k = 0; k < i; k++) starts += (bytes[k] & 0xC0) != 0x80;
            count += starts;
        } else if (unit == 2) {
            for (; i < n; i += 2) {
                const unsigned value = little ? bytes[i] | bytes[i + 1] << 8 : bytes[i + 1] | bytes[i] << 8;
                if (value == '\r' || value == '\n') break;
                count += value < 0xDC00 || value > 0xDFFF;
            }
        } else {
            for (; i < n; i += 4) {
                const uint32_t value =
                    little ? bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24
                           : bytes[i + 3] | bytes[i + 2] << 8 | bytes[i + 1] << 16 | uint32_t(bytes[i]) << 24;
                if (value == '\r' || value == '\n') break;
                count++;
            }
        }
        q += i;
        if (i < n) break;
    }
    SetPosition(q);
    return static_cast<int>(std::min<int64_t>(count, kMaxLine * 4));
}

// Lines of 8-bit text found with a byte scan: unwrapped rows show only the cells from the shift on,
// so a line of a megabyte (a sparse file, a log without line ends) costs a scan, not a million cells.
// A line cut that way is coloured as far as it is built, and colouring starts afresh after it.
bool CFileViewer::ReadCodePageCells(int64_t position, CellString& cells, bool colour, int keep) {
    const bool colouring = colour && highlighter.enabled;
    if (colouring) RestoreSyntaxState(position);
    const wchar_t* const textChars = CodePageChars();
    cells.SetDefaultColour(ScreenColours[COLOUR_FILE_VIEWER]);
    readLength = 0;
    const int tab = TabWidth > 0 ? TabWidth : 8;
    std::wstring kept;
    int64_t p = std::max<int64_t>(position, DataStart());
    const int64_t lineStart = LineStartOf(p);
    const int64_t pieceLength = PieceEdgeAfter(lineStart, p) - p;
    const int64_t pieceStart = p;
    int64_t count = 0;
    int cellCount = 0;
    bool ended = false;
    while (count < pieceLength) {
        if (cellCount >= keep && p >= noLineEndFrom && p < noLineEndTo) {
            // Known to hold no line end: only counted.
            const int skip = static_cast<int>(std::min<int64_t>(noLineEndTo - p, pieceLength - count));
            cellCount += skip;
            count += skip;
            p += skip;
            continue;
        }
        int available = 0;
        const uint8_t* bytes = FrontBlockAt(p, available);
        if (!bytes) {
            if (GetByte(p) < 0) break;
            continue;
        }
        int n = static_cast<int>(std::min<int64_t>(available, pieceLength - count));
        int i = 0;
        if (cellCount < keep) {
            for (; i < n && cellCount < keep; i++) {
                const uint8_t b = bytes[i];
                if (b == '\r' || b == '\n') break;
                kept += b == 0 ? L' ' : textChars[b];
                cellCount += b == '\t' ? tab - cellCount % tab : 1;
            }
        }
        if (i < n && bytes[i] != '\r' && bytes[i] != '\n') {
            // Past the cells kept only the line end is looked for (tabs count as one cell there).
            const uint8_t* rest = bytes + i;
            const size_t left = static_cast<size_t>(n - i);
            const void* lf = memchr(rest, '\n', left);
            const void* cr =
                memchr(rest, '\r', lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - rest) : left);
            const uint8_t* stop = static_cast<const uint8_t*>(cr ? cr : lf);
            const int skipped = stop ? static_cast<int>(stop - rest) : n - i;
            cellCount += skipped;
            i += skipped;
        }
        count += i;
        p += i;
        if (i < n) {
            ended = true;
            break;
        }
    }
    if (count == 0 && GetByte(p) < 0) {
        cells.SetLength(0);
        SetPosition(p);
        return false;
    }
    // A line end right after a full piece still ends that line, as the text reader has it.
    if (!ended) {
        const int b = GetByte(p);
        ended = b == '\r' || b == '\n';
        if (!ended && b >= 0) NoteLineGoesOn(lineStart, pieceStart, p);
    }
    if (ended) {
        // The line end: CR and LF at most once each, in either order.
        bool cr = false, lf = false;
        for (;;) {
            const int b = GetByte(p);
            if ((b == '\r' && !cr) || (b == '\n' && !lf)) {
                (b == '\r' ? cr : lf) = true;
                p++;
                continue;
            }
            break;
        }
    }
    SetPosition(p);
    if (colouring) {
        highlighter.ColourLine(kept.c_str(), cells);
        if (cellCount > cells.Length()) highlighter.stack.Clear();
        stackPosition = p;
    } else {
        const bool enabled = highlighter.enabled;
        highlighter.enabled = false;
        highlighter.ColourLine(kept.c_str(), cells);
        highlighter.enabled = enabled;
    }
    readLength = std::max(cellCount, cells.Length());
    return true;
}

void CFileViewer::ForgetColourStates() {
    checkpoints.Reset();
    stackPosition = -1;
}

void CFileViewer::RestoreSyntaxState(int64_t position) {
    if (!highlighter.enabled || position == stackPosition) return;
    TPositionSyntaxState* checkpoint = checkpoints.AtOrBefore(position);
    int64_t from = checkpoint ? checkpoint->position : 0;
    if (stackPosition >= from && stackPosition < position) {
        from = stackPosition;  // the stack as it stands is nearer
    } else if (checkpoint) {
        highlighter.stack.CopyFrom(checkpoint->stack);
    } else {
        highlighter.stack.Clear();
    }
    if (position - from > kMaxRestore) {
        // Too far back to carry the state: colouring starts afresh here.
        highlighter.stack.Clear();
        checkpoints.AddCheckpoint(position, highlighter.stack);
        stackPosition = position;
        return;
    }
    int64_t lastCheckpoint = from;
    SetPosition(from);
    int64_t nextPoll = from + 0x40000;
    while (Position() < position) {
        int length = 0;
        const wchar_t* line = ReadPiece(length);
        if (!line) break;
        highlighter.ColourLine(line, scratch);
        if (Position() - lastCheckpoint >= kCheckpointSpacing && Position() <= position) {
            lastCheckpoint = Position();
            checkpoints.AddCheckpoint(lastCheckpoint, highlighter.stack);
        }
        if (Position() >= nextPoll) {
            nextPoll = Position() + 0x40000;
            if (ScanInterrupted()) {
                highlighter.stack.Clear();
                break;
            }
        }
    }
    stackPosition = position;
}

void CFileViewer::LoadTopLine(int64_t position) {
    if (!hex) position = AlignToUnit(position);
    ReadCells(position, topCells, true);
    topLength = readLength;
    top = position;
    topNext = Position();
    topWrapOffset = 0;
}

void CFileViewer::LoadBottomLine(int64_t position) {
    const bool read = position < Size() && ReadCells(position, bottomCells, true);
    bottomLength = read ? readLength : 0;
    if (!read) {
        bottomCells.SetLength(0);
        bottomStart = -1;
        bottomEnd = position;
        cellsShown = 0;
        return;
    }
    bottomStart = position;
    bottomEnd = Position();
    cellsShown = 0;
}

void CFileViewer::ClearRow(int row) {
    Console->RepeatCell(window->ClientX(), window->ClientY() + row, width,
                        MakeCell(' ', ScreenColours[COLOUR_FILE_VIEWER]));
}

void CFileViewer::BuildHexTable() {
    const int codePage = CodePage();
    if (hexTableCodePage == codePage) return;
    for (int b = 0; b < 256; b++) {
        const char bytes[2] = {static_cast<char>(b), 0};
        Westring wide;
        hexChars[b] = b == 0                                                       ? L'.'
                      : wide.DecodeCodePage(bytes, codePage) && wide.Length() == 1 ? wide[0]
                                                                                   : L'.';
    }
    hexTableCodePage = codePage;
}

void CFileViewer::DrawHexRow(int row, int64_t position) {
    BuildHexTable();
    const ColourAttr colour = ScreenColours[COLOUR_FILE_VIEWER];
    Westring text(Estring::Format("%08llX ", static_cast<unsigned long long>(position)).Data());
    int bytes[16];
    int n = 0;
    for (; n < 16; n++) {
        bytes[n] = GetByte(position + n);
        if (bytes[n] < 0) break;
    }
    for (int i = 0; i < n; i++) {
        text += Westring(Estring::Format("%02X ", bytes[i]).Data());
        if (i == 3 || i == 7 || i == 11) text += Westring(L"\x2502 ");
    }
    if (text.Length() > 64) text = text.Left(64);
    text = text.AlignLeft(64);
    for (int i = 0; i < n; i++) text += hexChars[bytes[i]];
    ClearRow(row);
    window->WriteText(0, row, text.Left(width).Data(), colour);
}

void CFileViewer::DrawHexPage() {
    Console->BeginUpdate();
    const int64_t size = Size();
    emptyRows = 0;
    bottomStart = -1;
    for (int row = 0; row < height; row++) {
        const int64_t position = top + static_cast<int64_t>(row) * 16;
        if (position >= size) {
            ClearRow(row);
            emptyRows++;
            continue;
        }
        DrawHexRow(row, position);
        if (row == height - 1) bottomStart = position;
    }
    bottomEnd = std::min(size, top + static_cast<int64_t>(height) * 16);
    drawnSize = bottomEnd;
    Console->EndUpdate();
}

int CFileViewer::DrawLineCells(int& row, const CellString& cells, int from, int fullLength) {
    const ColourAttr colour = ScreenColours[COLOUR_FILE_VIEWER];
    const int length = cells.Length();
    const int x0 = window->ClientX();
    const int y0 = window->ClientY();
    if (ViewerWrap && !hex) {
        int shown = 0;
        int at = from;
        do {
            if (row >= height) break;
            const int n = std::min(width, length - at);
            ClearRow(row);
            if (n > 0) Console->WriteCells(x0, y0 + row, cells.Cells() + at, n);
            at += std::max(n, 0);
            shown += std::max(n, 0);
            row++;
        } while (at < length);
        return shown;
    }
    const int full = fullLength < 0 ? length : fullLength;
    if (row >= height) return full;
    ClearRow(row);
    const int start = from + shift;
    if (start < full) {
        const int n = std::max(0, std::min(width, length - start));
        if (n > 0) Console->WriteCells(x0, y0 + row, cells.Cells() + start, n);
        if (full - start > width) {
            const ColourAttr mark =
                static_cast<ColourAttr>((colour & 0xF0) | (ScreenColours[COLOUR_TAGGED] & 0x0F));
            Console->RepeatCell(x0 + width - 1, y0 + row, 1, MakeCell(0xBB, mark));
        }
    }
    row++;
    return full;
}

void CFileViewer::Redraw() {
    if (hex) {
        DrawHexPage();
        return;
    }
    // The top line is read again each time: its colours follow the state saved before it.
    const int offset = topWrapOffset;
    LoadTopLine(top);
    topWrapOffset = ViewerWrap && offset < topCells.Length() ? offset : 0;
    Console->BeginUpdate();
    bottomStart = -1;
    emptyRows = 0;
    bottomEnd = topNext;
    int row = 0;
    if (top < Size()) {
        const int shown = DrawLineCells(row, topCells, topWrapOffset);
        if (row >= height) {
            bottomStart = top;
            bottomCells = topCells;
            bottomLength = topLength;
            cellsShown = ViewerWrap ? shown + topWrapOffset : topLength;
        }
    }
    int64_t position = topNext;
    while (row < height && bottomStart < 0 && position < Size()) {
        CellString cells;
        if (!ReadCells(position, cells, true)) break;
        const int64_t end = Position();
        const int length = readLength;
        const int n = DrawLineCells(row, cells, 0, length);
        if (row >= height) {
            bottomStart = position;
            bottomCells = cells;
            bottomLength = length;
            cellsShown = n;
        }
        bottomEnd = position = end;
    }
    while (row < height) {
        ClearRow(row++);
        emptyRows++;
    }
    if (highlighter.enabled && stackPosition >= 0)
        checkpoints.AddCheckpoint(stackPosition, highlighter.stack);
    // What was read, not the size: the size may have grown while the page was read.
    drawnSize = bottomEnd;
    Console->EndUpdate();
}

int CFileViewer::LastWrapRow(int cells) const {
    if (cells <= width) return 0;
    const int rest = cells % width;
    return rest == 0 ? cells - width : cells - rest;
}

bool CFileViewer::Grew() {
    const int64_t size = Size();
    if (GetByte(size) < 0) return false;
    return Size() > size;
}

bool CFileViewer::ScrollDown() {
    const int x0 = window->ClientX(), y0 = window->ClientY();
    const ColourAttr colour = ScreenColours[COLOUR_FILE_VIEWER];
    if (hex) {
        if (bottomStart < 0 || bottomEnd >= Size()) return false;
        top += 16;
        Console->ScrollUp(x0, y0, width, height, 1, colour);
        DrawHexRow(height - 1, bottomEnd);
        bottomStart = bottomEnd;
        bottomEnd = std::min(Size(), bottomEnd + 16);
        return true;
    }
    const bool complete = !ViewerWrap || cellsShown >= bottomCells.Length();
    if (bottomStart < 0 || (complete && bottomEnd >= Size())) {
        if (!Grew()) return false;
        Redraw();
        return true;
    }
    if (complete) {
        LoadBottomLine(bottomEnd);
        if (bottomStart < 0) return false;
    }
    if (ViewerWrap && topWrapOffset + width < topCells.Length()) {
        topWrapOffset += width;
    } else {
        LoadTopLine(topNext);
    }
    Console->BeginUpdate();
    Console->ScrollUp(x0, y0, width, height, 1, colour);
    int row = height - 1;
    if (ViewerWrap) {
        ClearRow(row);
        const int n = std::min(width, bottomCells.Length() - cellsShown);
        if (n > 0) Console->WriteCells(x0, y0 + row, bottomCells.Cells() + cellsShown, n);
        cellsShown += std::max(n, 0);
    } else {
        cellsShown = DrawLineCells(row, bottomCells, 0, bottomLength);
    }
    Console->EndUpdate();
    return true;
}

bool CFileViewer::StepTopBack(bool colour) {
    if (topWrapOffset > 0) {
        topWrapOffset = ViewerWrap ? std::max(0, topWrapOffset - width) : 0;
        return true;
    }
    if (top <= DataStart()) return false;
    const int64_t previous = PrevLineStart(top);
    if (colour) {
        LoadTopLine(previous);
    } else if (!ViewerWrap) {
        // Without wrapping a step back takes one row whatever the line: it is read when drawn.
        topCells.SetLength(0);
        topLength = 0;
        top = previous;
        topNext = previous;
        topWrapOffset = 0;
        return true;
    } else {
        ReadCells(previous, topCells, false);
        topLength = readLength;
        top = previous;
        topNext = Position();
        topWrapOffset = 0;
    }
    if (ViewerWrap) topWrapOffset = LastWrapRow(topCells.Length());
    return true;
}

bool CFileViewer::ScrollUp() {
    const int x0 = window->ClientX(), y0 = window->ClientY();
    const ColourAttr colour = ScreenColours[COLOUR_FILE_VIEWER];
    if (hex) {
        if (top <= 0) return false;
        const int64_t step = std::min<int64_t>(16, top);
        top -= step;
        if (step != 16) {
            DrawHexPage();
            return true;
        }
        bottomEnd = std::min(Size(), top + static_cast<int64_t>(height) * 16);
        const int64_t last = top + static_cast<int64_t>(height - 1) * 16;
        bottomStart = last < Size() ? last : -1;
        Console->ScrollDown(x0, y0, width, height, 1, colour);
        DrawHexRow(0, top);
        return true;
    }
    if (!StepTopBack(true)) return false;
    if (emptyRows > 0) {
        if (--emptyRows == 0) {
            LoadBottomLine(PrevLineStart(Size()));
            cellsShown = bottomLength;
        }
    } else if (ViewerWrap && cellsShown > width) {
        const int rest = cellsShown % width;
        cellsShown -= rest == 0 ? width : rest;
    } else {
        LoadBottomLine(PrevLineStart(bottomStart));
        cellsShown = bottomLength;
    }
    Console->BeginUpdate();
    Console->ScrollDown(x0, y0, width, height, 1, colour);
    ClearRow(0);
    int row = 0;
    if (ViewerWrap) {
        const int n = std::min(width, topCells.Length() - topWrapOffset);
        if (n > 0) Console->WriteCells(x0, y0, topCells.Cells() + topWrapOffset, n);
    } else {
        DrawLineCells(row, topCells, 0, topLength);
    }
    Console->EndUpdate();
    return true;
}

void CFileViewer::PageDown() {
    if (!hex) {
        const bool complete = !ViewerWrap || cellsShown >= bottomCells.Length();
        if (bottomStart < 0) {
            if (Grew()) Redraw();
            return;
        }
        if (complete && bottomEnd >= Size()) return;
        top = bottomStart;
        topCells = bottomCells;
        topLength = bottomLength;
        topWrapOffset = ViewerWrap ? LastWrapRow(cellsShown) : 0;
        topNext = bottomEnd;
    } else {
        if (bottomStart < 0 || bottomEnd >= Size()) return;
        top = bottomStart;
    }
    Redraw();
    searchMark = -1;
}

void CFileViewer::PageUp() {
    if (top == 0 && topWrapOffset == 0) return;
    for (int i = 0; i < height - 1; i++)
        if (!(hex ? (top > 0 && (top = std::max<int64_t>(0, top - 16), true)) : StepTopBack(false))) break;
    Redraw();
    searchMark = -1;
}

void CFileViewer::End() {
    const bool grew = Grew() || drawnSize < Size();
    const bool complete = !ViewerWrap || cellsShown >= bottomCells.Length();
    if (!grew && bottomStart >= 0 && complete && bottomEnd >= Size()) return;
    if (!grew && bottomStart < 0 && top == 0) return;
    topWrapOffset = 0;
    topCells.SetLength(0);
    if (hex) {
        top = std::max<int64_t>(0, Size() - static_cast<int64_t>(height) * 16);
    } else {
        top = Size();
        for (int i = 0; i < height; i++)
            if (!StepTopBack(false)) break;
    }
    Redraw();
    searchMark = -1;
}

void CFileViewer::Home() {
    top = DataStart();
    topWrapOffset = 0;
    shift = 0;
    Redraw();
    searchMark = -1;
}

bool CFileViewer::Shift(int direction, bool large) {
    if (hex) {
        if (direction < 0 && top == 0) return false;
        if (direction > 0 && top + 1 >= Size()) return false;
        top += direction;
        Redraw();
        return true;
    }
    if (ViewerWrap) return false;
    const int step = large ? 40 : 4;
    if (direction < 0) {
        if (shift == 0) return false;
        shift = std::max(0, shift - step);
    } else {
        shift += step;
    }
    Redraw();
    return true;
}

// The screen column (tabs expanded) at which the character at the position shows, counted from
// the line or piece start.
int CFileViewer::ColumnAt(int64_t lineStart, int64_t position) {
    int column = 0;
    SetPosition(lineStart);
    const int tab = TabWidth > 0 ? TabWidth : 8;
    while (Position() < position) {
        const int64_t c = ReadChar();
        if (c == kEnd) break;
        column = c == '\t' ? (column / tab + 1) * tab : column + 1;
    }
    return column;
}

int64_t CFileViewer::TopRowPosition() {
    if (hex || !ViewerWrap || topWrapOffset <= 0) return top;
    // The first character whose cells reach past the row's start.
    SetPosition(top);
    const int tab = TabWidth > 0 ? TabWidth : 8;
    int column = 0;
    for (;;) {
        const int64_t at = Position();
        const int64_t c = ReadChar();
        if (c == kEnd || IsLineEnd(c)) return at;
        column = c == '\t' ? (column / tab + 1) * tab : column + 1;
        if (column > topWrapOffset) return at;
    }
}

void CFileViewer::ShowMatch(int64_t mark, int64_t offset, int length) {
    int column = 0;
    int matchRow = 0;
    // Text mode: the match's cells in its piece [column, firstEnd), the start cell of its row, and
    // where it ends (past the piece's edge, it goes on at the start of the next piece).
    int firstEnd = 0, rowStart = 0, pieceCells = 0;
    int64_t matchEnd = mark + offset, pieceEnd = mark;
    bool cut = false;
    if (hex) {
        top = mark;
        column = static_cast<int>(offset);
    } else {
        LoadTopLine(mark);
        pieceEnd = topNext;
        pieceCells = topLength;
        SetPosition(pieceEnd);
        const int64_t before = ReadPrevChar();
        cut = pieceEnd < Size() && before != kEnd && !IsLineEnd(before);
        SetPosition(mark + offset);
        for (int i = 0; i < length; i++)
            if (ReadChar() == kEnd) break;
        matchEnd = Position();
        column = ColumnAt(mark, mark + offset);
        firstEnd = std::max(column, ColumnAt(mark, std::min(matchEnd, pieceEnd)));
        if (ViewerWrap) rowStart = topWrapOffset = column - column % width;
    }
    for (int i = 0; i < 4; i++) {
        if (hex) {
            if (top <= 0) break;
            top = std::max<int64_t>(0, top - 16);
        } else if (!StepTopBack(false)) {
            break;
        }
        matchRow++;
    }
    if (!ViewerWrap && !hex) {
        while (firstEnd - shift > ScreenColumns) shift += 4;
        if (column < shift) shift -= ((shift - column + 3) / 4) * 4;
        if (shift < 0) shift = 0;
    }
    Redraw();
    if (hex) {
        const int x = column + 64;
        if (matchRow < height && x >= 0)
            Console->SetAttributes(window->ClientX() + x, window->ClientY() + matchRow,
                                   std::min(length, std::max(0, width - x)), ScreenColours[COLOUR_HIGHLIGHT]);
    } else {
        HighlightCells(matchRow, rowStart, column, firstEnd);
        if (cut && matchEnd > pieceEnd) {
            const int lastRow =
                ViewerWrap ? matchRow + (LastWrapRow(pieceCells) - rowStart) / width : matchRow;
            HighlightCells(lastRow + 1, 0, 0, ColumnAt(pieceEnd, matchEnd));
        }
    }
    searchMark = mark + offset;
}

// Paints the cells [from, to) of a line whose cell rowStart is shown at the start of the row: with
// wrapping on over as many rows as they take.
void CFileViewer::HighlightCells(int row, int rowStart, int from, int to) {
    const ColourAttr colour = ScreenColours[COLOUR_HIGHLIGHT];
    if (!ViewerWrap) {
        const int x = std::max(0, from - shift), end = std::min(width, to - shift);
        if (row >= 0 && row < height && end > x)
            Console->SetAttributes(window->ClientX() + x, window->ClientY() + row, end - x, colour);
        return;
    }
    for (int cell = from; cell < to;) {
        const int at = row + (cell - rowStart) / width;
        const int x = (cell - rowStart) % width;
        const int n = std::min(to - cell, width - x);
        if (at >= height) break;
        if (at >= 0) Console->SetAttributes(window->ClientX() + x, window->ClientY() + at, n, colour);
        cell += n;
    }
}

void CFileViewer::DrawStatusLine() {
    const int columns = ScreenColumns;
    Westring path = fileName;
    ShortenPath(path, std::max(1, columns - 20));
    Westring line = Westring(L"View: ") + path;
    line = line.AlignLeft(std::max(0, columns - 15)).Left(std::max(0, columns - 15));
    line += EncodingName();
    line = line.AlignLeft(std::max(0, columns - 7)).Left(std::max(0, columns - 7));
    const int64_t size = Size();
    int percent = 100, hundredths = 0;
    if (size > 0 && bottomStart >= 0) {
        int64_t position = bottomEnd;
        if (!hex && bottomLength > 0)
            position = bottomStart + ((bottomEnd - bottomStart) / bottomLength) * cellsShown;
        if (hex) position = bottomEnd;
        position = std::min(position, size);
        // 128-bit products: a position times 10000 overflows for files of exabytes only, but cheaply.
        percent = static_cast<int>(static_cast<__int128>(position) * 100 / size);
        hundredths = static_cast<int>(static_cast<__int128>(position) * 10000 / size - percent * 100);
    }
    line += Westring(Estring::Format("%3d.%02d%%", percent, hundredths).Data());
    line = line.AlignLeft(columns).Left(columns);
    window->WriteText(0, -1, line.Data(), ScreenColours[COLOUR_MENU]);
}
