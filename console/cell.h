#pragma once

#include <cstdint>

// A colour byte in the PC text convention: low nibble foreground, high nibble background (0-15 each).
typedef uint8_t ColourAttr;

// One screen cell. Arrays of cells are copied as blocks, so the layout stays plain.
struct Cell {
    uint32_t character;  // UTF-32; 0 only terminates a zero-terminated cell array
    ColourAttr colour;
};

inline bool operator==(const Cell& a, const Cell& b) {
    return a.character == b.character && a.colour == b.colour;
}
inline bool operator!=(const Cell& a, const Cell& b) {
    return !(a == b);
}

inline Cell MakeCell(uint32_t character, ColourAttr colour) {
    Cell cell;
    cell.character = character;
    cell.colour = colour;
    return cell;
}

// Functions on zero-terminated cell arrays. All trust the caller for the room in dst; the builders write
// the terminator cell in the colour they were given.
void CellsFromChars(Cell* dst, const char* text, ColourAttr colour);
void CellsFromCharsN(Cell* dst, const char* text, ColourAttr colour, int n);
void CellsCatChars(Cell* dst, const char* text, ColourAttr colour);
void CellsFromWide(Cell* dst, const wchar_t* text, ColourAttr colour);
void CellsFromWideN(Cell* dst, const wchar_t* text, ColourAttr colour, int n);
void CellsCatWide(Cell* dst, const wchar_t* text, ColourAttr colour);
void CellsCopy(Cell* dst, const Cell* src);
void CellsCat(Cell* dst, const Cell* src);
int CellsLength(const Cell* cells);
// Inline: the cell writers ask it for every cell they store.
inline bool CellDiffers(const Cell& a, const Cell& b) {
    return a != b;
}
