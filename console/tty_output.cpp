// Teletype output: text written at the console cursor that wraps at the right edge and scrolls the
// whole screen at the bottom, every row scrolled off going to the scroll-back. While a program runs
// in the terminal emulator the bytes go to it instead.

#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/ansi_terminal.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/scroll_back.h"
#include "foundation/westring.h"

namespace {

// Whether a character is printable must not depend on the user's locale: under LANG=C the C
// library's own classification rejects everything above ASCII. The program asks a UTF-8 locale of
// its own instead, made once.
bool IsPrintable(wchar_t character) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) return iswprint_l(static_cast<wint_t>(character), utf8) != 0;
    // Without one: everything but the C0 and C1 controls and values that are no characters.
    uint32_t c = static_cast<uint32_t>(character);
    return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c <= 0x10FFFF &&
           !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

void CConsole::SetTextAttribute(ColourAttr colour) {
    teletypeColour = colour;
}

void CConsole::WriteTTY(const char* text) {
    if (text) WriteTTY(text, static_cast<int>(std::strlen(text)));
}

void CConsole::WriteTTY(const char* text, int length) {
    if (!text || length <= 0) return;
    ConsoleLockGuard lock;
    if (terminal) {
        terminal->Write(text, length);
        return;
    }

    // A NUL is an ignored control; no UTF-8 sequence contains one, so the pieces between NULs
    // decode on their own.
    std::vector<wchar_t> characters;
    for (int start = 0; start < length;) {
        int end = start;
        while (end < length && text[end] != '\0') ++end;
        if (end > start) {
            Westring piece;
            piece.DecodeUtf8(std::string(text + start, end - start).c_str());
            characters.insert(characters.end(), piece.Data(), piece.Data() + piece.Length());
        }
        start = end + 1;
    }

    int savedSize = cursorSize;
    SetCursorSize(0);
    BeginUpdate();
    int x = cursorColumn < 0 ? 0 : (cursorColumn > columns ? columns : cursorColumn);
    int y = cursorRow < 0 ? 0 : (cursorRow >= rows ? rows - 1 : cursorRow);
    const Cell blank = MakeCell(' ', teletypeColour);
    std::vector<Cell> line(CellAt(0, y), CellAt(0, y) + columns);
    int dirtyFirst = columns, dirtyEnd = 0;

    auto flush = [&]() {
        if (dirtyFirst < dirtyEnd) WriteCells(dirtyFirst, y, line.data() + dirtyFirst, dirtyEnd - dirtyFirst);
        dirtyFirst = columns;
        dirtyEnd = 0;
    };
    auto newLine = [&]() {
        flush();
        x = 0;
        if (y + 1 < rows) {
            ++y;
            line.assign(CellAt(0, y), CellAt(0, y) + columns);
            return;
        }
        PushScrollBackRowOf(*this, 0);
        ScrollUp(0, 0, columns, rows, 1, teletypeColour);
        line.assign(columns, blank);
    };

    for (wchar_t character : characters) {
        if (x >= columns) newLine();
        switch (character) {
            case 8:
                if (x > 0) --x;
                break;
            case 9:
                x = (x / 8 + 1) * 8;
                if (x > columns) x = columns;
                break;
            case 10:
                newLine();
                break;
            case 13:
                x = 0;
                break;
            default:
                if (IsPrintable(character)) {
                    line[x] = MakeCell(static_cast<uint32_t>(character), teletypeColour);
                    if (x < dirtyFirst) dirtyFirst = x;
                    if (x + 1 > dirtyEnd) dirtyEnd = x + 1;
                    ++x;
                }
                break;
        }
    }
    flush();
    EndUpdate();
    SetCursorSize(savedSize);
    SetCursorPos(x, y);
}
