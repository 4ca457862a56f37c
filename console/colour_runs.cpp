#include "console/colour_runs.h"

#include <glib.h>

#include "console/console_core.h"
#include "console/utf8_text.h"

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
        ColourAttr colour = colourOf(i);
        bool differs = cells[i].character == ' ' ? ((colour ^ runColour) & 0xF0) != 0 : colour != runColour;
        int at = static_cast<int>(row.text.size());
        if (differs) {
            row.runs.push_back(ColourRun{runStart, at, runColour});
            runStart = at;
            runColour = colour;
        }
        row.cellStartByte.push_back(at);
        AppendUtf8(&row.text, DrawableCharacter(cells[i].character));
    }
    int end = static_cast<int>(row.text.size());
    row.runs.push_back(ColourRun{runStart, end, runColour});
    row.cellStartByte.push_back(end);
    return row;
}
