/*
 * Lets the user recolour list entries in place. Key presses change the caller's colour array
 * directly, so it must outlive the list, and the row is then redrawn from it. Other keys go on to
 * the base list box.
 */
#include "console/colour_selector.h"

#include <string>

// A null colour array makes the item count 0, which keeps key handling and drawing from indexing
// it.
ColourSelector::ColourSelector(Dialog* owner, int x_, int y_, int width_, int rows_, const char** labels,
                               unsigned char* colours_, int n, int* selection_, int acceptCode_)
    : ListBoxString(owner, x_, y_, width_, rows_, labels, colours_ ? n : 0, selection_, acceptCode_),
      colours(colours_) {}

bool ColourSelector::HandleEvent(DialogEvent* event) {
    if (event->type == DialogEvent::Key && count > 0) {
        int item = top + cursorRow;
        if (item >= 0 && item < count) {
            unsigned char& colour = colours[item];
            int foreground = colour & 0x0F, background = colour & 0xF0;
            switch (event->code) {
                case 'b':
                    // The background is the high four bits, so one step is 16; the byte wraps from
                    // 0xF3 to 0x03 with the foreground unchanged.
                    colour = static_cast<unsigned char>(colour + 16);
                    break;
                case 'B':
                    colour = static_cast<unsigned char>(colour - 16);
                    break;
                case 'f':
                    colour = static_cast<unsigned char>(background | ((foreground + 1) & 0x0F));
                    break;
                case 'F':
                    // Adding 15 modulo 16 steps back by one, so 0 becomes 15 without going
                    // negative.
                    colour = static_cast<unsigned char>(background | ((foreground + 15) & 0x0F));
                    break;
                default:
                    return ListBoxString::HandleEvent(event);
            }
            DrawRow(cursorRow);
            return true;
        }
    }
    return ListBoxString::HandleEvent(event);
}

void ColourSelector::DrawItem(int row, int item, ColourAttr colour) {
    if (row < 0 || item < 0 || item >= count || !items[item]) {
        DrawBlankRow(row, colour);
        return;
    }
    std::string text(items[item]);
    // Padded or cut to the width, so the marker columns on both sides stay free.
    text.resize(static_cast<size_t>(width), ' ');
    dialog->WriteText8(x, y + row, text.c_str(), colours[item]);
    bool current = row == cursorRow;
    dialog->WriteText(x - 1, y + row, current ? L">" : L" ", dialog->GetColour(0));
    dialog->WriteText(x + width, y + row, current ? L"<" : L" ", dialog->GetColour(0));
}
