/*
 * Paints the ten function-key labels on the last console row, picks the label set for a modifier
 * state and turns a click on that row back into a key code. DrawKeyBar keeps a copy of the cells
 * it wrote and the address of the set they came from. KeyBarShows holds that copy against the
 * console, so the caller learns when the row must be drawn again. Because sets are told apart by
 * address, a caller must pass the same lasting array both times.
 */
#include "shell/key_bar.h"

#include <algorithm>
#include <vector>

#include "console/cell.h"
#include "console/console.h"
#include "console/settings.h"

const KeyBarLabels MainKeyBarLabels[8] = {
    {"1Help", "2Menu", "3View", "4Edit", "5Copy", "6RenMov", "7Mkdir", "8Delete", "9PullDn", "10Quit"},
    {"1Left", "2Right", "3View..", "4Edit..", "5DStore", "6Object", "7Find", "8Histry", "9EGA Ln", "10Tree"},
    {"1Left", "2Right", "3Name", "4Exten", "5Time", "6Size", "7Unsort", "8Revers", "9", "10"},
    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
    {"1Manual", "2MnMenu", "3View..", "4Edit..", "5Copy", "6Rename", "7MkArch", "8DelOne", "9SavSet",
     "10MenuRe"},
    {"1Brief", "2Full", "3Wide", "4BriefW", "5Unix", "6", "7FindRC", "8DirHst", "9ColChg", "10"},
    {"1", "2", "3", "4", "5SymLnk", "6", "7", "8", "9", "10"},
    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
};

const KeyBarLabels& MainKeyBarLabelsFor(int state) {
    const int index =
        ((state & kStateAlt) ? 1 : 0) + ((state & kStateCtrl) ? 2 : 0) + ((state & kStateShift) ? 4 : 0);
    return MainKeyBarLabels[index];
}

namespace {
// What DrawKeyBar last put on the last row, to tell whether something has drawn over it since.
const KeyBarLabels* drawnLabels = nullptr;
std::vector<Cell> drawnRow;
}  // namespace

bool KeyBarShows(const KeyBarLabels& labels) {
    if (!Console || drawnLabels != &labels || ScreenColumns <= 0) return false;
    for (size_t column = 0; column < drawnRow.size(); column++) {
        const Cell* cell = Console->CellAt(static_cast<int>(column), ScreenRows - 1);
        // A position without a cell counts as changed, so the caller draws the bar again.
        if (!cell || CellDiffers(*cell, drawnRow[column])) return false;
    }
    return true;
}

void DrawKeyBar(const KeyBarLabels& labels) {
    if (!Console || ScreenColumns <= 0) return;
    const int columns = ScreenColumns;
    // At 80 columns a slot is 8 wide; at 132 it is 13, so the labels fill 130 columns.
    const int slot = columns / 10;
    // The extra cell leaves room for the end mark when the slots fill the whole width.
    std::vector<Cell> row(columns + 1, MakeCell(' ', ScreenColours[COLOUR_MENU_BAR]));
    const ColourAttr numberColour = ScreenColours[COLOUR_COMMAND_LINE];
    auto markNumber = [&](int column) {
        if (column >= 0 && column < columns) row[column].colour = numberColour;
    };
    for (int i = 0; i < 10; i++) {
        const int start = i * slot;
        if (i > 0) markNumber(start - 1);
        markNumber(start);
        if (i == 9) markNumber(start + 1);
    }
    // Labels are copied unclipped: a long one runs into the next slot, as the key bar always did.
    for (int i = 0; i < 10; i++) {
        int column = i * slot;
        for (const char* p = labels[i]; *p && column < columns; p++, column++)
            row[column].character = static_cast<unsigned char>(*p);
    }
    const int width = std::min(columns, 10 * slot);
    row[width] = MakeCell(0, ScreenColours[COLOUR_MENU_BAR]);
    Console->WriteCells(0, ScreenRows - 1, row.data());
    drawnLabels = &labels;
    drawnRow.assign(row.begin(), row.begin() + width);
}

KeyCode KeyBarClickToKey(const MouseEvent& mouse) {
    const int width = std::max(1, ScreenColumns / 10);
    // Adding 1 gives the coloured column before a label to that label: at 80 columns, column 7 is
    // (7 + 1) / 8 = slot 1, and column 79 would give 10, clamped to 9.
    const int slot = std::clamp((mouse.column + 1) / width, 0, 9);
    if (mouse.kind == MouseEvent::RightPress || mouse.kind == MouseEvent::RightRelease) return 0x10068 + slot;
    if (mouse.state & kStateAlt) return 0x10068 + slot;
    if (mouse.state & kStateShift) return 0x30054 + slot;
    if (mouse.state & kStateCtrl) return 0x1005E + slot;
    return 0x1003B + slot;
}
