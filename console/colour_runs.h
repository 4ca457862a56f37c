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
    std::string text;                // UTF-8: each cell's characters (none for a wide one's second)
    std::vector<int> cellStartByte;  // byte offset of each cell's character, plus one past the end
    std::vector<ColourRun> runs;
};

// The character a cell is drawn with: control codes as their PC graphics, values that are no Unicode
// scalar (undecodable bytes, surrogates) and format and separator controls (Unicode categories Cf,
// Zl, Zp: bidirectional controls, zero-width characters, U+2028) as U+FFFD, 0 as a blank. So the
// shaper never sees a character that could reorder, hide or break the row.
char32_t DrawableCharacter(uint32_t character);

// Appends the text a cell is drawn with (a combined cell's whole sequence, a wide character's
// second cell as a blank) as UTF-8.
void AppendCellText(std::string* text, uint32_t character);

// Builds the text and colour runs of count cells. Cells with index in [selectedFrom, selectedTo) are
// drawn with foreground and background swapped. A new run starts only where the colour changes; a
// blank that shares the run's background joins the run. The second cell of a wide character adds
// no text and has the start byte of the first, so that the glyph is given both cells.
RowRuns BuildColourRuns(const Cell* cells, int count, int selectedFrom = 0, int selectedTo = 0);
