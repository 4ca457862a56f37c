#pragma once

#include <cstdint>
#include <string>

// Characters that take other than one cell, as the terminal emulator lays them out (the way the
// programs writing them count, by wcwidth): a wide character (CJK, most emoji) takes its cell and the
// next, which holds kWideCharTail; a combining mark (a zero-width character) joins the character in
// the cell before it, and that cell then holds a combined value that stands for the whole sequence.
// Other writers put one character in each cell, as before.

// The second cell of a wide character.
constexpr uint32_t kWideCharTail = 0xFFFFFE00u;

// The cells a character takes: 2 wide, 0 a mark that joins the character before it, else 1
// (also for controls and for values that are no character).
int CharacterCells(uint32_t character);

// The cell value for the character (or combined value) in a cell with one more mark joined to it.
// A sequence that has grown to its limit, or a table that is full, keeps the cell as it is (the mark
// is dropped).
uint32_t CombineCharacter(uint32_t cell, uint32_t mark);

inline bool IsCombinedCell(uint32_t value) {
    return value >= 0xFF000000u && value <= 0xFF00FFFFu;
}

// The characters a combined value stands for (base first); empty for any other value.
std::u32string CombinedSequence(uint32_t value);

// The base character of a cell: the first of a combined sequence, else the value itself.
uint32_t BaseCharacter(uint32_t value);

// Whether the cell is the second cell of the wide character in the cell before it.
inline bool IsWideTail(uint32_t value) {
    return value == kWideCharTail;
}
