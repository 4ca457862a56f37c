#include "console/colour_runs.h"

#include <glib.h>

#include "console/console_core.h"
#include "console/utf8_text.h"
#include "console/wide_cells.h"

namespace {

ColourAttr Swapped(ColourAttr colour) {
    return static_cast<ColourAttr>((colour << 4) | (colour >> 4));
}

// Format and separator controls (bidirectional overrides and isolates, zero-width characters, the
// byte-order mark, line and paragraph separators) steer the shaper: handed to it, they reorder or
// hide the cells after them, or end the row's line. They are drawn as a visible glyph of their own.
bool IsFormatOrSeparatorControl(char32_t character) {
    switch (g_unichar_type(static_cast<gunichar>(character))) {
        case G_UNICODE_FORMAT:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

char32_t DrawableCharacter(uint32_t character) {
    if (character == 0) return ' ';
    character = ConsoleCore::SubstituteGlyph(character);
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return 0xFFFD;
    if (character >= 0xAD && IsFormatOrSeparatorControl(character)) return 0xFFFD;
    return character;
}

void AppendCellText(std::string* text, uint32_t character) {
    if (IsWideTail(character)) {
        *text += ' ';
        return;
    }
    if (!IsCombinedCell(character)) {
        AppendUtf8(text, DrawableCharacter(character));
        return;
    }
    std::u32string sequence = CombinedSequence(character);
    AppendUtf8(text, DrawableCharacter(sequence.empty() ? 0xFFFD : sequence[0]));
    // The marks after the base; controls among them would steer the shaper, so they are left out.
    for (size_t i = 1; i < sequence.size(); i++) {
        char32_t mark = DrawableCharacter(sequence[i]);
        if (mark != 0xFFFD && mark >= 0x20) AppendUtf8(text, mark);
    }
}

RowRuns BuildColourRuns(const Cell* cells, int count, int selectedFrom, int selectedTo) {
    RowRuns row;
    row.text.reserve(static_cast<size_t>(count) * 3);
    row.cellStartByte.reserve(static_cast<size_t>(count) + 1);
    if (count <= 0) {
        row.cellStartByte.push_back(0);
        return row;
    }
    auto colourOf = [&](int i) {
        ColourAttr colour = cells[i].colour;
        return i >= selectedFrom && i < selectedTo ? Swapped(colour) : colour;
    };
    ColourAttr runColour = colourOf(0);
    int runStart = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t character = cells[i].character;
        // The second cell of a wide character has no text of its own: it starts where its first
        // cell does, so that the glyph is given both cells. One whose first cell was overwritten
        // is a blank.
        if (IsWideTail(character) && i > 0 && !IsWideTail(cells[i - 1].character) &&
            CharacterCells(BaseCharacter(cells[i - 1].character)) == 2) {
            row.cellStartByte.push_back(row.cellStartByte.back());
            continue;
        }
        ColourAttr colour = colourOf(i);
        bool differs = character == ' ' || IsWideTail(character) ? ((colour ^ runColour) & 0xF0) != 0
                                                                 : colour != runColour;
        int at = static_cast<int>(row.text.size());
        if (differs) {
            row.runs.push_back(ColourRun{runStart, at, runColour});
            runStart = at;
            runColour = colour;
        }
        row.cellStartByte.push_back(at);
        AppendCellText(&row.text, character);
    }
    int end = static_cast<int>(row.text.size());
    row.runs.push_back(ColourRun{runStart, end, runColour});
    row.cellStartByte.push_back(end);
    return row;
}
