#pragma once

#include <string>
#include <vector>

#include "console/cell.h"

// One stretch of a row's UTF-8 text drawn in one colour; byte offsets, end exclusive.
struct ColourRun {
    int startByte;
    int endByte;
    ColourAttr colour;
};

// A row of cells made ready for drawing as one text layout.
struct RowRuns {
    std::string text;                // UTF-8, one character per cell
    std::vector<int> cellStartByte;  // byte offset of each cell's character, plus one past the end
    std::vector<ColourRun> runs;
};

// The character a cell is drawn with: control codes as their PC graphics, values that are no Unicode
// scalar (undecodable bytes, surrogates) and format and separator controls (Unicode categories Cf,
// Zl, Zp: bidirectional controls, zero-width characters, U+2028) as U+FFFD, 0 as a blank. So the
// shaper never sees a character that could reorder, hide or break the row.
char32_t DrawableCharacter(uint32_t character);

// Builds the text and colour runs of count cells. Cells with index in [selectedFrom, selectedTo) are
// drawn with foreground and background swapped. A new run starts only where the colour changes; a
// blank that shares the run's background joins the run.
RowRuns BuildColourRuns(const Cell* cells, int count, int selectedFrom = 0, int selectedTo = 0);
