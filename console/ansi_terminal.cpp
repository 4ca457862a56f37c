#include "console/ansi_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/key_table.h"
#include "console/settings.h"
#include "console/utf8_text.h"
#include "console/wide_cells.h"

namespace {

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// DEC Special Graphics for the bytes 0x5F-0x7E while G0 holds that set.
constexpr uint32_t kDecGraphics[32] = {
    0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

constexpr int kParameterLimit = 1000000;  // larger values act like this one: all are clamped anyway

// The console colour whose default screen value, taken to 8 bits, lies nearest to the colour.
int NearestColour(int red, int green, int blue) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const PaletteEntry entry = ConsoleCore::DefaultPaletteEntry(i);
        long dr = red - (entry.red >> 8), dg = green - (entry.green >> 8), db = blue - (entry.blue >> 8);
        long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The console colour for an xterm 256-colour index, -1 for an index out of range.
int Colour256(int index) {
    if (index < 0 || index > 255) return -1;
    if (index < 8) return kAnsiToPc[index];
    if (index < 16) return kAnsiToPc[index - 8] + 8;
    if (index < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        int i = index - 16;
        return NearestColour(kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    }
    int grey = 8 + 10 * (index - 232);
    return NearestColour(grey, grey, grey);
}

// A byte that is not part of valid UTF-8 keeps its value in the reserved range above the code points.
inline uint32_t UndecodableByte(unsigned char byte) {
    return 0xFFFFFF00u | byte;
}

struct KeySequence {
    KeyCode key;
    const char* bytes;  // a leading '\001' stands for the cursor-key prefix (CSI or SS3)
};

// F2-F9 follow F1 in the scan codes; F11, F12 and Ctrl with PgUp and PgDn have no names of their own.
constexpr KeySequence kKeySequences[] = {
    {KEYCODE_F1, "\033OP"},
    {KEYCODE_F1 + 1, "\033OQ"},
    {KEYCODE_F1 + 2, "\033OR"},
    {KEYCODE_F1 + 3, "\033OS"},
    {KEYCODE_F1 + 4, "\033[15~"},
    {KEYCODE_F1 + 5, "\033[17~"},
    {KEYCODE_F7, "\033[18~"},
    {KEYCODE_F1 + 7, "\033[19~"},
    {KEYCODE_F1 + 8, "\033[20~"},
    {KEYCODE_F10, "\033[21~"},
    {0x10085, "\033[23~"},  // F11
    {0x10086, "\033[24~"},  // F12
    {KEYCODE_UP, "\001A"},
    {KEYCODE_DOWN, "\001B"},
    {KEYCODE_RIGHT, "\001C"},
    {KEYCODE_LEFT, "\001D"},
    {KEYCODE_HOME, "\001H"},
    {KEYCODE_END, "\001F"},
    {KEYCODE_PAGE_UP, "\033[5~"},
    {KEYCODE_PAGE_DOWN, "\033[6~"},
    {KEYCODE_INSERT, "\033[2~"},
    {KEYCODE_DELETE, "\033[3~"},
    {0x10084, "\033[5;5~"},  // Ctrl-PgUp
    {0x10076, "\033[6;5~"},  // Ctrl-PgDn
    // DEL, as an xterm sends it and as TERM=xterm's terminfo says (kbs=^?): programs that set the
    // erase character afresh from there (stty sane, tset, reset) must get it from the key.
    {KEYCODE_BACKSPACE, "\x7f"},
};

// The character a key code types, 0 for none: an unmarked code above U+FFFF is an extended key
// whatever its number (a character there comes marked), and a lone surrogate is no character.
char32_t SentCharacter(KeyCode key) {
    const char32_t character = TypedCharacter(key);
    if (character < 0x80 || (character >= 0xD800 && character <= 0xDFFF)) return 0;
    return character;
}

}  // namespace

char BackspaceKeyByte() {
    char bytes[8];
    return XtermKeySequence(KEYCODE_BACKSPACE, false, bytes) == 1 ? bytes[0] : '\x7f';
}

int XtermKeySequence(KeyCode key, bool applicationCursorKeys, char* out) {
    if (key >= 0 && key <= 0x7F) {
        out[0] = static_cast<char>(key);
        return 1;
    }
    for (const KeySequence& entry : kKeySequences) {
        if (entry.key != key) continue;
        const char* bytes = entry.bytes;
        int n = 0;
        if (*bytes == '\001') {
            out[n++] = '\033';
            out[n++] = applicationCursorKeys ? 'O' : '[';
            ++bytes;
        }
        while (*bytes) out[n++] = *bytes++;
        return n;
    }
    // Alt with a character key sends ESC and the character, as an xterm does.
    KeyCode alt = AltKeyToChar(key);
    if (alt != key && alt > 0 && alt < 0x80) {
        out[0] = '\033';
        out[1] = static_cast<char>(alt);
        return 2;
    }
    const char32_t character = SentCharacter(key);
    if (character == 0) return 0;
    std::string utf8;
    AppendUtf8(&utf8, character);
    std::memcpy(out, utf8.data(), utf8.size());
    return static_cast<int>(utf8.size());
}

CAnsiTerminal::CAnsiTerminal(CConsole* console, int pty)
    : screen_(MakeConsoleTerminalScreen(console)), pty_(pty) {
    Init(ScreenColours[COLOUR_COMMAND_LINE]);
}

CAnsiTerminal::CAnsiTerminal(std::unique_ptr<AnsiTerminalScreen> screen, int pty, ColourAttr defaultAttribute)
    : screen_(std::move(screen)), pty_(pty) {
    Init(defaultAttribute);
}

void CAnsiTerminal::Init(ColourAttr defaultAttribute) {
    screen_->GetSize(&columns_, &rows_);
    columns_ = std::max(columns_, 1);
    rows_ = std::max(rows_, 1);
    line_.assign(columns_, Cell{' ', defaultAttribute});
    top_ = 0;
    bottom_ = rows_ - 1;
    defaultAttr_ = attr_ = defaultAttribute;
    foreground_ = defaultAttribute & 0x0F;
    background_ = defaultAttribute >> 4;
    cursorSize_ = screen_->GetCursorSize();
}

CAnsiTerminal::~CAnsiTerminal() {
    DropLine();
    LeaveAlternateScreen();
}

void CAnsiTerminal::BeginChunk() {
    screen_->BeginUpdate();
    int columns = 0, rows = 0;
    screen_->GetSize(&columns, &rows);
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns != columns_ || rows != rows_) {
        DropLine();
        columns_ = columns;
        rows_ = rows;
        line_.assign(columns_, Blank());
        top_ = 0;
        bottom_ = rows_ - 1;
        savedX_ = std::min(savedX_, columns_);
        savedY_ = std::min(savedY_, rows_ - 1);
    }
    // The console's cursor is the truth unless it still stands where this terminal left it: then
    // the terminal's own position is kept, which may be one beyond the last column (a wrap pending).
    int x = 0, y = 0;
    screen_->GetCursorPos(&x, &y);
    if (x != reportedX_ || y != reportedY_) {
        cursorX_ = x;
        cursorY_ = y;
    }
    cursorX_ = std::clamp(cursorX_, 0, columns_);
    cursorY_ = std::clamp(cursorY_, 0, rows_ - 1);
    cursorSize_ = screen_->GetCursorSize();
    if (hasPendingInput_.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(inputMutex_);
        FlushPendingInputLocked();
    }
}

void CAnsiTerminal::EndChunk() {
    DropLine();
    Settled().SetCursorPos(cursorX_, cursorY_);
    screen_->SetCursorSize(cursorSize_);
    screen_->GetCursorPos(&reportedX_, &reportedY_);
    screen_->EndUpdate();
}

void CAnsiTerminal::Write(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    BeginChunk();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + length;
    while (p < end) {
        if (state_ == State::Ground) {
            p = Ground(p, end);
            continue;
        }
        // A sequence of any length is consumed up to its end: nothing of it is kept but the
        // bounded parameter list, so a long one (a clipboard OSC of megabytes) costs no memory.
        unsigned char byte = *p++;
        switch (state_) {
            case State::Escape:
            case State::Charset:
                EscapeByte(byte);
                break;
            case State::Csi:
                CsiByte(byte);
                break;
            case State::Osc:
            case State::OscEscape:
                OscByte(byte);
                break;
            case State::Ground:
                break;
        }
        // A byte that ended a sequence without belonging to it is looked at again as output.
        if (state_ == State::Ground && reprocess_) {
            reprocess_ = false;
            --p;
        }
    }
    EndChunk();
}

const unsigned char* CAnsiTerminal::Ground(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        unsigned char byte = *p;
        if (utf8Need_ == 0) {
            if (byte >= 0x20 && byte < 0x80) {
                uint32_t character = byte;
                if (decGraphics_ && byte >= 0x5F && byte <= 0x7E) character = kDecGraphics[byte - 0x5F];
                PutChar(character);
                ++p;
                continue;
            }
            if (byte < 0x20) {
                ++p;
                if (byte == 0x1B) {
                    StartEscape();
                    return p;
                }
                Control(byte);
                continue;
            }
        }
        if (Utf8Byte(byte)) ++p;
    }
    return p;
}

bool CAnsiTerminal::Utf8Byte(unsigned char byte) {
    if (utf8Need_ > 0) {
        bool continuation = (byte & 0xC0) == 0x80;
        if (continuation && utf8Length_ == 1) {
            // Second-byte limits exclude over-long forms, surrogates and values above U+10FFFF.
            unsigned char lead = utf8Bytes_[0];
            if ((lead == 0xE0 && byte < 0xA0) || (lead == 0xED && byte > 0x9F) ||
                (lead == 0xF0 && byte < 0x90) || (lead == 0xF4 && byte > 0x8F))
                continuation = false;
        }
        if (!continuation) {
            Utf8Flush();
            return false;
        }
        utf8Bytes_[utf8Length_++] = byte;
        utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
        if (--utf8Need_ == 0) {
            utf8Length_ = 0;
            PutChar(utf8Value_);
        }
        return true;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Need_ = 1;
        utf8Value_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Need_ = 2;
        utf8Value_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Need_ = 3;
        utf8Value_ = byte & 0x07;
    } else {
        PutChar(UndecodableByte(byte));
        return true;
    }
    utf8Bytes_[0] = byte;
    utf8Length_ = 1;
    return true;
}

void CAnsiTerminal::Utf8Flush() {
    int n = utf8Length_;
    utf8Length_ = 0;
    utf8Need_ = 0;
    for (int i = 0; i < n; ++i) PutChar(UndecodableByte(utf8Bytes_[i]));
}

void CAnsiTerminal::StartEscape() {
    state_ = State::Escape;
}

void CAnsiTerminal::Control(unsigned char byte) {
    switch (byte) {
        case 7:
            screen_->Beep();
            break;
        case 8:
            if (cursorX_ > 0) --cursorX_;
            break;
        case 9: {
            int next = (cursorX_ / 8 + 1) * 8;
            if (next >= columns_ - 1) {
                cursorX_ = 0;
                LineFeed();
            } else {
                cursorX_ = next;
            }
            break;
        }
        case 10:
            LineFeed();
            break;
        case 13:
            cursorX_ = 0;
            break;
        default:
            break;  // NUL and the other controls are ignored
    }
}

void CAnsiTerminal::EscapeByte(unsigned char byte) {
    if (state_ == State::Charset) {
        state_ = State::Ground;
        if (byte == '0') {
            decGraphics_ = true;
        } else if (byte == 'B') {
            decGraphics_ = false;
        } else if (byte < 0x20) {
            reprocess_ = true;
        }
        return;
    }
    switch (byte) {
        case '[':
            state_ = State::Csi;
            parameterCount_ = 0;
            prefix_ = 0;
            ignoreSequence_ = false;
            return;
        case ']':  // operating-system command
        case 'P':  // device control string
        case 'X':  // start of string
        case '^':  // privacy message
        case '_':  // application program command
            // String sequences: skipped up to their terminator, whatever their length.
            state_ = State::Osc;
            oscUtf8Need_ = 0;
            return;
        case '(':
            state_ = State::Charset;
            return;
        case '7':
            SaveCursor();
            break;
        case '8':
            RestoreCursor();
            break;
        case '=':
            applicationKeypad_ = true;
            break;
        case '>':
            applicationKeypad_ = false;
            break;
        case 'M':
            ReverseIndex();
            break;
        default:
            // The ESC is dropped; the byte counts as ordinary output.
            reprocess_ = true;
            break;
    }
    state_ = State::Ground;
}

void CAnsiTerminal::CsiByte(unsigned char byte) {
    if (byte >= '0' && byte <= '9') {
        if (parameterCount_ == 0) {
            parameterCount_ = 1;
            parameters_[0] = 0;
        }
        int index = parameterCount_ - 1;
        if (index < kMaxParameters) {
            int value = parameters_[index] * 10 + (byte - '0');
            parameters_[index] = std::min(value, kParameterLimit);
        }
        return;
    }
    if (byte == ';') {
        if (parameterCount_ == 0) {
            parameterCount_ = 1;
            parameters_[0] = 0;
        }
        // Parameters past the list's end are dropped; the count stops one past the list.
        if (parameterCount_ < kMaxParameters) parameters_[parameterCount_] = 0;
        if (parameterCount_ <= kMaxParameters) ++parameterCount_;
        return;
    }
    if (byte >= 0x3C && byte <= 0x3F) {  // < = > ?
        if (parameterCount_ == 0 && prefix_ == 0 && !ignoreSequence_)
            prefix_ = static_cast<char>(byte);
        else
            ignoreSequence_ = true;
        return;
    }
    if (byte == ':' || (byte >= 0x20 && byte <= 0x2F)) {
        // Sub-parameters and intermediate bytes belong to sequences this terminal does not know.
        ignoreSequence_ = true;
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        if (!ignoreSequence_) ExecuteCsi(byte);
        return;
    }
    if (byte == 0x1B) {
        StartEscape();
        return;
    }
    if (byte == 0x18 || byte == 0x1A) {  // CAN and SUB cancel the sequence
        state_ = State::Ground;
        return;
    }
    if (byte < 0x20) {
        Control(byte);  // controls inside a sequence act at once, as on a real terminal
        return;
    }
    if (byte == 0x7F) return;
    // Any other byte ends the sequence unexecuted and is output.
    state_ = State::Ground;
    reprocess_ = true;
}

void CAnsiTerminal::OscByte(unsigned char byte) {
    if (state_ == State::OscEscape) {
        if (byte == '\\') {
            state_ = State::Ground;
        } else {
            // The ESC began a new sequence: the command is over.
            StartEscape();
            EscapeByte(byte);
        }
        return;
    }
    if (byte == 7) {
        state_ = State::Ground;
    } else if (byte == 0x1B) {
        state_ = State::OscEscape;
    } else if (byte == 0x9C && oscUtf8Need_ == 0) {
        state_ = State::Ground;  // a lone C1 string terminator; inside UTF-8 0x9C is a character's byte
    } else if (oscUtf8Need_ > 0 && (byte & 0xC0) == 0x80) {
        --oscUtf8Need_;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        oscUtf8Need_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        oscUtf8Need_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        oscUtf8Need_ = 3;
    } else {
        oscUtf8Need_ = 0;
    }
}

int CAnsiTerminal::Parameter(int index, int missing) const {
    if (index >= std::min(parameterCount_, kMaxParameters)) return missing;
    return parameters_[index];
}

int CAnsiTerminal::ParameterOne(int index) const {
    int value = Parameter(index, 1);
    return value == 0 ? 1 : value;
}

void CAnsiTerminal::ExecuteCsi(unsigned char final) {
    if (prefix_ == '?') {
        if (final == 'h' || final == 'l') PrivateMode(final == 'h');
        return;
    }
    if (prefix_ != 0) return;  // '>', '<' and '=' sequences are queries and key settings: none apply here
    switch (final) {
        case '@':
            InsertBlanks(ParameterOne(0));
            break;
        case 'A':
            cursorX_ = std::min(cursorX_, columns_ - 1);
            cursorY_ = std::max(0, cursorY_ - std::min(Parameter(0, 1), rows_));
            break;
        case 'B':
            cursorX_ = std::min(cursorX_, columns_ - 1);
            cursorY_ = std::min(rows_ - 1, cursorY_ + std::min(Parameter(0, 1), rows_));
            break;
        case 'C':
            cursorX_ = std::min(columns_ - 1, cursorX_ + std::min(Parameter(0, 1), columns_));
            break;
        case 'D':
            cursorX_ = std::max(0, std::min(cursorX_, columns_) - std::min(Parameter(0, 1), columns_));
            cursorX_ = std::min(cursorX_, columns_ - 1);
            break;
        case 'G':
            cursorX_ = std::min(ParameterOne(0), columns_) - 1;
            break;
        case 'H':
            cursorY_ = std::min(ParameterOne(0), rows_) - 1;
            cursorX_ = std::min(ParameterOne(1), columns_) - 1;
            break;
        case 'J':
            EraseDisplay(Parameter(0, 0));
            break;
        case 'K':
            EraseLine(Parameter(0, 0));
            break;
        case 'L':
            InsertLines(ParameterOne(0));
            break;
        case 'M':
            DeleteLines(ParameterOne(0));
            break;
        case 'P':
            DeleteChars(ParameterOne(0));
            break;
        case 'S': {
            int n = std::min(Parameter(0, 1), bottom_ - top_ + 1);
            if (n > 0) ScrollRegionUp(n);
            break;
        }
        case 'T':
            ScrollRegionDown(std::min(ParameterOne(0), bottom_ - top_ + 1));
            break;
        case 'X':
            EraseChars(Parameter(0, 1));
            break;
        case 'b':
            if (lastChar_ != 0) {
                int n = std::min(ParameterOne(0), columns_ * rows_);
                uint32_t character = lastChar_;
                for (int i = 0; i < n; ++i) PutChar(character);
            }
            break;
        case 'd':
            cursorX_ = std::min(cursorX_, columns_ - 1);
            cursorY_ = std::min(ParameterOne(0), rows_) - 1;
            break;
        case 'h':
        case 'l':
            for (int i = 0; i < std::min(parameterCount_, kMaxParameters); ++i)
                if (parameters_[i] == 4) insertMode_ = final == 'h';
            break;
        case 'm':
            GraphicRendition();
            break;
        case 'r':
            SetScrollRegion();
            break;
        default:
            break;
    }
}

void CAnsiTerminal::PrivateMode(bool set) {
    for (int i = 0; i < std::min(parameterCount_, kMaxParameters); ++i) {
        switch (parameters_[i]) {
            case 1:
                applicationCursorKeys_.store(set, std::memory_order_relaxed);
                break;
            case 25:
                cursorSize_ = set ? 15 : 0;
                break;
            case 47:
            case 1047:
                if (set)
                    EnterAlternateScreen();
                else
                    LeaveAlternateScreen();
                break;
            case 1048:
                if (set)
                    SaveCursor();
                else
                    RestoreCursor();
                break;
            case 1049:
                if (set) {
                    SaveCursor();
                    EnterAlternateScreen();
                } else {
                    LeaveAlternateScreen();
                    RestoreCursor();
                }
                break;
            default:
                break;
        }
    }
}

void CAnsiTerminal::GraphicRendition() {
    int count = std::min(parameterCount_, kMaxParameters);
    if (count == 0) {
        parameters_[0] = 0;
        count = 1;
    }
    for (int i = 0; i < count; ++i) {
        int value = parameters_[i];
        if (value == 0) {
            foreground_ = defaultAttr_ & 0x0F;
            background_ = defaultAttr_ >> 4;
            reverse_ = bold_ = underline_ = false;
        } else if (value == 1) {
            bold_ = true;
        } else if (value == 4) {
            underline_ = true;
        } else if (value == 7) {
            reverse_ = true;
        } else if (value == 27) {
            reverse_ = false;
        } else if (value == 24) {
            underline_ = false;
        } else if (value >= 30 && value <= 37) {
            foreground_ = kAnsiToPc[value - 30];
        } else if (value == 39 || value == 99) {
            foreground_ = defaultAttr_ & 0x0F;
        } else if (value >= 40 && value <= 47) {
            background_ = kAnsiToPc[value - 40];
        } else if (value == 49 || value == 109) {
            background_ = defaultAttr_ >> 4;
        } else if (value >= 90 && value <= 97) {
            foreground_ = kAnsiToPc[value - 90] + 8;
        } else if (value >= 100 && value <= 107) {
            background_ = kAnsiToPc[value - 100] + 8;
        } else if (value == 38 || value == 48 || value == 58) {
            // Extended colours carry their own parameters (5;n or 2;r;g;b), which are consumed here
            // so that they are never read as renditions of their own.
            int colour = -1;
            int kind = i + 1 < count ? parameters_[i + 1] : -1;
            if (kind == 5) {
                if (i + 2 < count) colour = Colour256(parameters_[i + 2]);
                i += 2;
            } else if (kind == 2) {
                if (i + 4 < count)
                    colour =
                        NearestColour(std::min(parameters_[i + 2], 255), std::min(parameters_[i + 3], 255),
                                      std::min(parameters_[i + 4], 255));
                i += 4;
            } else {
                i = count;  // an unknown colour form: the rest cannot be told apart from it
            }
            if (colour >= 0 && value == 38) foreground_ = colour;
            if (colour >= 0 && value == 48) background_ = colour;
        }
    }
    UpdateAttribute();
}

void CAnsiTerminal::UpdateAttribute() {
    int foreground = foreground_, background = background_;
    if (reverse_) std::swap(foreground, background);
    int attribute = foreground | (background << 4);
    // Bold and underline are bits: a colour that is already bright stays what it is.
    if (bold_) attribute |= 0x08;
    if (underline_) attribute |= 0x80;
    attr_ = static_cast<ColourAttr>(attribute);
}

void CAnsiTerminal::SetScrollRegion() {
    int top = ParameterOne(0);
    int bottom = Parameter(1, 0);
    if (bottom == 0) bottom = rows_;
    top = std::min(top, rows_);
    bottom = std::min(bottom, rows_);
    if (top >= bottom) return;
    top_ = top - 1;
    bottom_ = bottom - 1;
    cursorX_ = 0;
    cursorY_ = 0;
}

void CAnsiTerminal::SaveCursor() {
    savedX_ = cursorX_;
    savedY_ = cursorY_;
}

void CAnsiTerminal::RestoreCursor() {
    cursorX_ = std::min(savedX_, columns_);
    cursorY_ = std::min(savedY_, rows_ - 1);
}

void CAnsiTerminal::LoadLine(int row) {
    FlushLine();
    Settled().ReadRow(row, line_.data());
    lineRow_ = row;
}

void CAnsiTerminal::FlushLine() {
    // Held scrolls write line_ with the rows held before it.
    if (heldScrolls_ > 0) SettleScrolls();
    if (lineRow_ >= 0 && dirtyFirst_ < dirtyEnd_)
        screen_->WriteRow(lineRow_, dirtyFirst_, dirtyEnd_ - dirtyFirst_, line_.data() + dirtyFirst_);
    dirtyFirst_ = dirtyEnd_ = 0;
}

void CAnsiTerminal::DropLine() {
    FlushLine();
    lineRow_ = -1;
}

void CAnsiTerminal::MarkDirty(int first, int end) {
    if (dirtyFirst_ >= dirtyEnd_) {
        dirtyFirst_ = first;
        dirtyEnd_ = end;
        return;
    }
    if (first < dirtyFirst_) dirtyFirst_ = first;
    if (end > dirtyEnd_) dirtyEnd_ = end;
}

void CAnsiTerminal::SplitWideAt(int first, int end) {
    // A wide character of which only one cell is overwritten, erased or moved is blanked whole.
    if (first > 0 && first < columns_ && IsWideTail(line_[first].character)) {
        line_[first - 1] = Blank();
        MarkDirty(first - 1, first);
    }
    if (end < columns_ && IsWideTail(line_[end].character)) {
        line_[end] = Blank();
        MarkDirty(end, end + 1);
    }
}

void CAnsiTerminal::BlankCutWideAtEnd() {
    // A shift right pushed the second cell of a wide character off the line.
    Cell& last = line_[columns_ - 1];
    if (!IsWideTail(last.character) && CharacterCells(BaseCharacter(last.character)) == 2) {
        last = Blank();
        MarkDirty(columns_ - 1, columns_);
    }
}

void CAnsiTerminal::JoinMark(uint32_t mark) {
    // The mark belongs to the character before the cursor, on this line only.
    int x = std::min(cursorX_, columns_) - 1;
    if (x < 0) return;
    LoadCursorLine();
    if (IsWideTail(line_[x].character) && x > 0) --x;
    line_[x].character = CombineCharacter(line_[x].character, mark);
    MarkDirty(x, x + 1);
}

void CAnsiTerminal::PutChar(uint32_t character) {
    int width = character < 0x300 ? 1 : CharacterCells(character);
    if (width == 0) {
        JoinMark(character);
        return;
    }
    if (width == 2 && columns_ < 2) width = 1;
    // A wide character that does not fit in the last column goes to the next line, as it does in
    // the programs' own layout.
    if (cursorX_ >= columns_ || (width == 2 && cursorX_ == columns_ - 1)) {
        if (cursorX_ == columns_ - 1) {
            LoadCursorLine();
            SplitWideAt(cursorX_, cursorX_ + 1);
            line_[cursorX_] = Blank();
            MarkDirty(cursorX_, columns_);
        }
        cursorX_ = 0;
        LineFeed();
    }
    LoadCursorLine();
    if (insertMode_) {
        SplitWideAt(cursorX_, cursorX_);
        std::memmove(&line_[cursorX_ + width], &line_[cursorX_],
                     (columns_ - cursorX_ - width) * sizeof(Cell));
        MarkDirty(cursorX_, columns_);
        BlankCutWideAtEnd();
    } else {
        SplitWideAt(cursorX_, cursorX_ + width);
    }
    line_[cursorX_] = Cell{character, attr_};
    if (width == 2) line_[cursorX_ + 1] = Cell{kWideCharTail, attr_};
    MarkDirty(cursorX_, cursorX_ + width);
    cursorX_ += width;
    lastChar_ = character;
}

void CAnsiTerminal::LineFeed() {
    // Moving down ends a pending wrap, as on an xterm: the cursor stays on the last column.
    cursorX_ = std::min(cursorX_, columns_ - 1);
    if (cursorY_ == bottom_)
        ScrollRegionUp(1);
    else if (cursorY_ < rows_ - 1)
        ++cursorY_;
}

void CAnsiTerminal::ReverseIndex() {
    cursorX_ = std::min(cursorX_, columns_ - 1);
    if (cursorY_ == top_)
        ScrollRegionDown(1);
    else if (cursorY_ > 0)
        --cursorY_;
}

void CAnsiTerminal::ScrollRegionUp(int n) {
    // Output running down the screen scrolls once a line: such scrolls are made many at a time.
    if (n == 1 && !alternateScreen_ && top_ == 0 && bottom_ == rows_ - 1 && rows_ > 1 &&
        cursorY_ == bottom_ && lineRow_ == bottom_) {
        HoldLineScroll();
        return;
    }
    DropLine();
    AnsiTerminalScreen& screen = Settled();
    if (!alternateScreen_ && top_ == 0 && bottom_ == rows_ - 1 && screen.ScrollBackEnabled())
        for (int row = 0; row < n; ++row) screen.PushScrollBackRow(row);
    screen.ScrollUp(top_, bottom_, n, attr_);
    if (cursorY_ == bottom_) {
        // The row the cursor stands on is blank now: no need to read it back.
        std::fill(line_.begin(), line_.end(), Blank());
        lineRow_ = bottom_;
    }
}

void CAnsiTerminal::HoldLineScroll() {
    // The rows that leave the top while scrolls are held are all on the screen still.
    if (heldScrolls_ == rows_ - 1) SettleScrolls();
    if (heldRows_.capacity() < static_cast<size_t>(rows_) * columns_)
        heldRows_.reserve(static_cast<size_t>(rows_) * columns_);
    heldRows_.insert(heldRows_.end(), line_.begin(), line_.end());
    ++heldScrolls_;
    // The new last row: blank, and written whole, whatever colour the screen's blanks get later.
    std::fill(line_.begin(), line_.end(), Blank());
    dirtyFirst_ = 0;
    dirtyEnd_ = columns_;
}

void CAnsiTerminal::SettleScrolls() {
    const int n = heldScrolls_;
    heldScrolls_ = 0;
    if (screen_->ScrollBackEnabled())
        for (int row = 0; row < n; ++row) screen_->PushScrollBackRow(row);
    // The last row takes the first held row, which the scroll then moves up with the screen; the
    // other held rows and line_ come in under it.
    screen_->WriteRow(rows_ - 1, 0, columns_, heldRows_.data());
    heldRows_.insert(heldRows_.end(), line_.begin(), line_.end());
    screen_->ScrollUpBringing(n, heldRows_.data() + columns_);
    heldRows_.clear();
    dirtyFirst_ = dirtyEnd_ = 0;
}

void CAnsiTerminal::ScrollRegionDown(int n) {
    DropLine();
    Settled().ScrollDown(top_, bottom_, n, attr_);
}

void CAnsiTerminal::InsertLines(int n) {
    int last = cursorY_ > bottom_ ? rows_ - 1 : bottom_;
    n = std::min(n, last - cursorY_ + 1);
    DropLine();
    Settled().ScrollDown(cursorY_, last, n, attr_);
    cursorX_ = 0;
}

void CAnsiTerminal::DeleteLines(int n) {
    int last = cursorY_ > bottom_ ? rows_ - 1 : bottom_;
    n = std::min(n, last - cursorY_ + 1);
    DropLine();
    Settled().ScrollUp(cursorY_, last, n, attr_);
    cursorX_ = 0;
}

void CAnsiTerminal::EraseDisplay(int mode) {
    int x = LineColumn();
    if (mode < 0 || mode > 2) return;
    if (mode != 2) {
        LoadCursorLine();
        if (mode == 0)
            SplitWideAt(x, columns_);
        else
            SplitWideAt(0, x + 1);
    }
    DropLine();
    if (mode == 0) {
        Settled().Fill(x, cursorY_, columns_ - x, 1, attr_);
        if (cursorY_ + 1 < rows_) Settled().Fill(0, cursorY_ + 1, columns_, rows_ - cursorY_ - 1, attr_);
    } else if (mode == 1) {
        if (cursorY_ > 0) Settled().Fill(0, 0, columns_, cursorY_, attr_);
        Settled().Fill(0, cursorY_, x + 1, 1, attr_);
    } else {
        Settled().Fill(0, 0, columns_, rows_, attr_);
    }
}

void CAnsiTerminal::EraseLine(int mode) {
    int x = LineColumn();
    int first, end;
    if (mode == 0) {
        first = x;
        end = columns_;
    } else if (mode == 1) {
        first = 0;
        end = x + 1;
    } else if (mode == 2) {
        first = 0;
        end = columns_;
    } else {
        return;
    }
    LoadCursorLine();
    SplitWideAt(first, end);
    std::fill(line_.begin() + first, line_.begin() + end, Blank());
    MarkDirty(first, end);
}

void CAnsiTerminal::InsertBlanks(int n) {
    int x = LineColumn();
    n = std::min(n, columns_ - x);
    LoadCursorLine();
    SplitWideAt(x, x);
    std::memmove(&line_[x + n], &line_[x], (columns_ - x - n) * sizeof(Cell));
    std::fill(line_.begin() + x, line_.begin() + x + n, Blank());
    MarkDirty(x, columns_);
    BlankCutWideAtEnd();
}

void CAnsiTerminal::DeleteChars(int n) {
    int x = LineColumn();
    n = std::min(n, columns_ - x);
    LoadCursorLine();
    SplitWideAt(x, x + n);
    std::memmove(&line_[x], &line_[x + n], (columns_ - x - n) * sizeof(Cell));
    std::fill(line_.end() - n, line_.end(), Blank());
    MarkDirty(x, columns_);
}

void CAnsiTerminal::EraseChars(int n) {
    int x = LineColumn();
    n = std::min(n, columns_ - x);
    if (n <= 0) return;
    LoadCursorLine();
    SplitWideAt(x, x + n);
    std::fill(line_.begin() + x, line_.begin() + x + n, Blank());
    MarkDirty(x, x + n);
}

void CAnsiTerminal::EnterAlternateScreen() {
    if (alternateScreen_) return;
    DropLine();
    Settled().EnterAlternateScreen(attr_);
    alternateScreen_ = true;
    cursorX_ = 0;
    cursorY_ = 0;
}

void CAnsiTerminal::LeaveAlternateScreen() {
    if (!alternateScreen_) return;
    DropLine();
    Settled().LeaveAlternateScreen();
    alternateScreen_ = false;
}

void CAnsiTerminal::SendKey(KeyCode key) {
    char bytes[8];
    int n = XtermKeySequence(key, applicationCursorKeys_.load(std::memory_order_relaxed), bytes);
    if (n > 0) SendBytes(bytes, n);
}

void CAnsiTerminal::SendBytes(const char* bytes, size_t count) {
    std::lock_guard<std::mutex> lock(inputMutex_);
    // A key whose sequence does not fit is dropped whole, never cut.
    if (pendingInput_.size() + count <= kMaxPendingInput) pendingInput_.append(bytes, count);
    FlushPendingInputLocked();
}

void CAnsiTerminal::FlushPendingInputLocked() {
    if (pty_ < 0 || pendingInput_.empty()) {
        hasPendingInput_.store(!pendingInput_.empty(), std::memory_order_relaxed);
        return;
    }
    // The GUI thread must never wait for the child: write only what the terminal takes now.
    int flags = fcntl(pty_, F_GETFL);
    bool wasBlocking = flags >= 0 && !(flags & O_NONBLOCK);
    if (wasBlocking) fcntl(pty_, F_SETFL, flags | O_NONBLOCK);
    size_t written = 0;
    while (written < pendingInput_.size()) {
        ssize_t n = ::write(pty_, pendingInput_.data() + written, pendingInput_.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) written = pendingInput_.size();  // gone
            break;
        }
    }
    if (wasBlocking) fcntl(pty_, F_SETFL, flags);
    pendingInput_.erase(0, written);
    hasPendingInput_.store(!pendingInput_.empty(), std::memory_order_relaxed);
}
