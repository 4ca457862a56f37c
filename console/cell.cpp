/*
 * Builds, joins and measures cell arrays that end in a cell whose character is 0. The appending
 * functions find that terminator with CellsLength and let the matching builder or copier overwrite
 * it, so dst must already be terminated.
 */
#include "console/cell.h"

void CellsFromChars(Cell* dst, const char* text, ColourAttr colour) {
    while (*text) *dst++ = MakeCell(static_cast<unsigned char>(*text++), colour);
    *dst = MakeCell(0, colour);
}

void CellsFromCharsN(Cell* dst, const char* text, ColourAttr colour, int n) {
    // Ends after the terminator or after n cells, whichever comes first: "abc" with n = 5 writes
    // four cells, with n = 3 three and no terminator.
    for (int i = 0; i < n; i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        dst[i] = MakeCell(byte, colour);
        if (byte == 0) return;
    }
}

void CellsCatChars(Cell* dst, const char* text, ColourAttr colour) {
    CellsFromChars(dst + CellsLength(dst), text, colour);
}

void CellsFromWide(Cell* dst, const wchar_t* text, ColourAttr colour) {
    while (*text) *dst++ = MakeCell(static_cast<uint32_t>(*text++), colour);
    *dst = MakeCell(0, colour);
}

void CellsFromWideN(Cell* dst, const wchar_t* text, ColourAttr colour, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t character = static_cast<uint32_t>(text[i]);
        dst[i] = MakeCell(character, colour);
        if (character == 0) return;
    }
}

void CellsCatWide(Cell* dst, const wchar_t* text, ColourAttr colour) {
    CellsFromWide(dst + CellsLength(dst), text, colour);
}

// The terminator is copied too, with the colour it has in src.
void CellsCopy(Cell* dst, const Cell* src) {
    while (src->character) *dst++ = *src++;
    *dst = *src;
}

void CellsCat(Cell* dst, const Cell* src) {
    CellsCopy(dst + CellsLength(dst), src);
}

int CellsLength(const Cell* cells) {
    int n = 0;
    while (cells[n].character) n++;
    return n;
}
