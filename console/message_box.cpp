/*
 * Shows a message in a dialog and returns the user's choice as a character code. ShowMessageBox
 * wraps the text with WrapMessage to the console's width, sizes a box around the widest line and
 * the chosen button set, runs it and translates the answer. Without a console the size is taken as
 * 80 by 25.
 */
#include "console/message_box.h"

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/format.h"

namespace {

const int kMaxLines = 10;

struct ButtonSet {
    // Room for six buttons and the zero entry that ends the row.
    ButtonDef buttons[7];
    int minimumWidth;
    const char* hotLetters;  // by button index; ' ' for none
};

// Indexed by the low four bits of the style, so the order must match the MB_ values.
const ButtonSet kButtonSets[] = {
    {{{'y', "_OK"}, {0, nullptr}}, 8, "o"},
    {{{'y', "_OK"}, {KEYCODE_ESC, "Cancel"}, {0, nullptr}}, 20, "o "},
    {{{'y', "_OK"}, {KEYCODE_ESC, "Cancel"}, {'s', "Skip"}, {'a', "All"}, {'e', "None"}, {0, nullptr}},
     50,
     "o sae"},
    {{{'r', "Retry"}, {'s', "Skip"}, {KEYCODE_ESC, "Cancel"}, {0, nullptr}}, 33, "rs "},
    {{{'y', "_OK"},
      {KEYCODE_ESC, "Cancel"},
      {'s', "Skip"},
      {'a', "All"},
      {'e', "None"},
      {'d', "All Older"},
      {0, nullptr}},
     61,
     "o saed"},
};

}  // namespace

std::vector<Westring> WrapMessage(const Westring& text, int columns) {
    int limit = columns - 8;
    if (limit < 1) limit = 1;
    std::vector<Westring> lines;
    lines.push_back(text);
    while (lines.back().Length() >= columns - 7 || lines.back().Length() > limit) {
        Westring last = lines.back();
        lines.pop_back();
        int cut = -1;
        // With a limit of 72, a 100-character line with its last usable space at 70 becomes 70
        // characters and a rest of 29; the space itself is dropped. Index 0 is not tried, as a cut
        // there would give an empty line.
        for (int i = limit < last.Length() - 1 ? limit : last.Length() - 1; i >= 1; i--) {
            if (last[i] == L' ') {
                cut = i;
                break;
            }
        }
        Westring rest;
        if (cut > 0) {
            lines.push_back(last.Left(cut));
            rest = last.Mid(cut + 1, last.Length() - cut - 1);
        } else {
            lines.push_back(last.Left(limit));
            rest = last.Mid(limit, last.Length() - limit);
        }
        if (static_cast<int>(lines.size()) == kMaxLines) break;  // what does not fit in ten lines is cut
        lines.push_back(rest);
    }
    return lines;
}

int ShowMessageBox(const Westring& text, const wchar_t* second, char style) {
    int columns = 80, rows = 25;
    if (Console) Console->GetSize(&columns, &rows);
    int set = style & 0x0F;
    // Style 0x12 gives set 2 in the message colour; a set beyond the table falls back to OK alone.
    if (set > MB_OVERWRITE_OLDER) set = MB_OK;
    const ButtonSet& buttons = kButtonSets[set];
    ColourAttr colour = ScreenColours[(style & MB_MESSAGE_COLOUR) ? COLOUR_MESSAGES : COLOUR_ERRORS];

    std::vector<Westring> lines = WrapMessage(text, columns);
    Westring secondLine = second ? Westring(second) : Westring();
    ShortenPath(secondLine, columns - 8);

    int width = buttons.minimumWidth;
    for (const Westring& line : lines)
        if (line.Length() > width) width = line.Length();
    if (secondLine.Length() > width) width = secondLine.Length();
    // An odd width is rounded up, so the Retry set's 33 becomes 34 and its box is 38 wide.
    width += width & 1;
    int lineCount = static_cast<int>(lines.size());

    Dialog box(-1, -3, width + 4, lineCount + 4, colour);
    // A box with OK alone is a notice: it never takes the keys typed before it was drawn.
    if (set == MB_OK && Console) Console->KeyWindowIsNotice(box.KeyWindowId());
    for (int i = 0; i < lineCount; i++) box.WriteTextCentred(i, lines[i].Data(), colour);
    if (secondLine.Length() > 0) box.WriteTextCentred(lineCount, secondLine.Data(), colour);
    char letters[8] = {};
    int n = 0;
    // A button without a letter still takes a place, as 0, which keeps letters and buttons in
    // step. Such a 0 does not end the array, so its length is passed as n.
    for (const char* p = buttons.hotLetters; *p && n < 7; p++) letters[n++] = *p == ' ' ? 0 : *p;
    box.SetHotLetters(letters, n);
    box.AddButtonRow(-1, lineCount + 1, 1, buttons.buttons);
    int answer = box.Run();
    return answer == KEYCODE_ENTER ? 'y' : answer;
}
