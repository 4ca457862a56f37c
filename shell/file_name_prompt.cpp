#include "shell/file_name_prompt.h"

#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/settings.h"

namespace {

// The input history of file names (shared with the editor's Save As).
constexpr int kFileNameHistory = 11;

}  // namespace

bool AskFileName(const char* prompt, Westring& name) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Westring typed = name;
    {
        Dialog dialog(-1, 6, 74, 6 + 9 - 1, colour);
        dialog.WriteText8(1, 0, prompt, colour);
        dialog.AddStringField(1, 1, 1, &typed, 70, 512, kFileNameHistory);
        const int code = dialog.Run();
        if (code == KEYCODE_ESC || code == 0) return false;
    }
    // Blanks at either end are part of the name: a trimmed one could name another file.
    if (typed.Length() == 0) return false;
    name = typed;
    return true;
}
