/*
 * Runs three modal dialogs that change the settings in memory; none of them writes the settings
 * file. They differ in how Cancel is undone: the colours are edited in place and restored from a
 * backup, the configuration is edited in a copy, and the confirmations are edited as check boxes
 * that become bits only on OK. The configuration has the most to do afterwards, as the locale
 * values, the panels and the screen size have to follow the new settings.
 */
#include "shell/settings_dialogs.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/string_field.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_read.h"
#include "shell/clock.h"
#include "shell/help.h"
#include "shell/program_frame.h"
#include "shell/settings_file.h"

namespace {

// The Help buttons are given the code of F1, so one comparison in each dialog loop covers help.
constexpr int kHelpCode = KEYCODE_F1;
constexpr int kNoHistory = 13;
constexpr int kConfirmationCount = 5;

// The order is that of the bits in Confirmations: label i belongs to bit 1 << i. Moving a label
// without its bit would change what a saved value means.
const char* const kConfirmationLabels[kConfirmationCount] = {
    "Delete File/Empty Directory",
    "Delete Tagged Files",
    "Delete Non-empty Directory",
    "Quit YV/L",
    "\"YES\" prompt for Non-Empty Directory",
};

// A 3-digit field that shows its number from the start and keeps what is typed (an emptied field
// stays empty instead of showing 0 again under the cursor).
void AddNumberField(Dialog& dialog, int y, bool groupStart, int* value) {
    // The field writes through value, so the variable behind it has to outlive the dialog.
    const int index = dialog.AddIntegerField(65, y, groupStart, value, 3, true, kNoHistory);
    if (auto* field = static_cast<IntegerField*>(dialog.Element(index))) {
        field->ownText = Westring(std::to_string(*value).c_str());
        dialog.Redraw(index);
    }
}

// Skips a panel that is hidden or has no window, and does nothing before the panels exist. The
// clock flag can be set for the second panel only.
void RedrawPanelHeaders() {
    if (!Panels) return;
    for (int i = 0; i < 2; i++)
        if (Panels[i].shown && Panels[i].window)
            DrawPanelHeader(Panels[i].path, i == ActivePanel, i == 1 && Clock, Panels[i]);
}

}  // namespace

int ColoursDialog() {
    // The selector below works directly on ScreenColours, so this backup is the only way back to
    // the earlier colours.
    ColourAttr saved[SCREEN_COLOUR_COUNT];
    memcpy(saved, ScreenColours, sizeof saved);
    const char* labels[SCREEN_COLOUR_COUNT];
    for (int i = 0; i < SCREEN_COLOUR_COUNT; i++) labels[i] = ScreenColourNames[i];
    int code;
    {
        // The block ends the dialog's life before the colours are restored or adjusted; only code
        // is carried out of it.
        Dialog dialog(-1, -3, 32, 21, ScreenColours[COLOUR_MESSAGES]);
        dialog.WriteTextCentred(-1, L" YV/L Colours ", ScreenColours[COLOUR_MESSAGES]);
        int selection = 0;
        dialog.AddColourSelector(1, 1, 1, 28, 13, labels, ScreenColours, SCREEN_COLOUR_COUNT, &selection, 0);
        dialog.AddStaticText(-1, 15, "F=Foreground B=Background", 0);
        dialog.AddStaticText(-1, 16, "Shift-F/B=Change Backwards", 0);
        const int ok = dialog.AddPushButton(6, 18, 1, KEYCODE_ENTER, "_OK");
        dialog.AddPushButton(14, 18, 0, KEYCODE_ESC, "Cancel");
        dialog.SetDefault(ok);
        code = dialog.Run();
    }
    // Only ESC counts as a refusal; any other code that ends the dialog keeps the edited colours.
    if (code == KEYCODE_ESC) {
        memcpy(ScreenColours, saved, sizeof saved);
        return -1;
    }
    // Keeps the low four bits alone: 0x1E becomes 0x0E. This happens on acceptance only, as the
    // cancelled path has already returned.
    ScreenColours[COLOUR_MENU_QUICK_KEY] &= 0x0F;
    return 0;
}

void ConfigurationDialog() {
    // Paired with ShowClock at the end. There is no early return between them, so the clock comes
    // back after Cancel as well; a new exit would have to restore it too.
    RemoveClock();
    // The dialog edits a copy; only OK puts it in place.
    TConfigData edited = ConfigData;
    // The check boxes work on char variables, so the four flags are edited here and turned back
    // into settings after OK. Leaving one out of either step would lose its change.
    char autoSave = edited.AutoSave, clipboard = edited.PMClip, escSwitch = edited.EscPanelSwitch,
         countPause = edited.SizeCountPause;
    int code;
    {
        // The fields keep pointers into edited and the flags above, which is why those are
        // declared outside this block.
        Dialog dialog(-1, -3, 76, 19, ScreenColours[COLOUR_MESSAGES]);
        dialog.WriteTextCentred(-1, L" Configuration ", ScreenColours[COLOUR_MESSAGES]);
        // Each labelX is 27 minus the label's length, so the labels end in line, one blank before
        // the fields at column 28: "Viewer:" has 7 characters and starts at 20. A changed label
        // needs a new labelX.
        struct Field {
            int y;
            const char* label;
            int labelX;
            Westring* text;
            bool groupStart;
        } fields[] = {
            {1, "Viewer:", 20, &edited.Viewer, true},
            {2, "Alternate Viewer:", 10, &edited.Viewer2, false},
            {3, "Editor:", 20, &edited.Editor, false},
            {4, "Alternate Editor:", 10, &edited.Editor2, false},
            {6, "Left Startup Directory:", 4, &edited.Left, true},
            {7, "Right Startup Directory:", 3, &edited.Right, false},
            {9, "Separate Session Prefix:", 3, &edited.Background, true},
            {10, "Tree Data Directory:", 7, &edited.TreeDir, false},
            {11, "Case Filter File Systems:", 2, &edited.CaseFilter, false},
            {12, "Path Extension:", 12, &edited.PathAppend, false},
        };
        for (const Field& field : fields) {
            dialog.AddStaticText(field.labelX, field.y, field.label, 0);
            dialog.AddStringField(28, field.y, field.groupStart, field.text, 20, -1, kNoHistory);
        }
        dialog.AddCheckBox(51, 1, 1, &autoSave, "Auto Save", true);
        dialog.AddCheckBox(51, 2, 0, &clipboard, "Use X clipboard", true);
        dialog.AddCheckBox(51, 3, 0, &escSwitch, "ESC Panel Switch", true);
        dialog.AddCheckBox(51, 4, 0, &countPause, "Size Count Pause", true);
        dialog.AddStaticText(59, 6, "Lines", 0);
        AddNumberField(dialog, 6, true, &edited.Lines);
        dialog.AddStaticText(57, 7, "Columns", 0);
        AddNumberField(dialog, 7, false, &edited.Columns);
        dialog.AddStaticText(52, 8, "Scroll Delay", 0);
        AddNumberField(dialog, 8, false, &edited.ScrollDelay);
        dialog.AddStaticText(50, 10, "Time Mode", 0);
        // Both buttons share TimeMode and differ in the value they stand for, 12 or 24.
        dialog.AddRadioButton(61, 10, 1, &edited.TimeMode, 12, "12 HR");
        dialog.AddRadioButton(61, 11, 0, &edited.TimeMode, 24, "24 HR");
        const int ok = dialog.AddPushButton(23, 16, 1, KEYCODE_ENTER, "_OK");
        dialog.AddPushButton(31, 16, 0, KEYCODE_ESC, "Cancel");
        dialog.AddPushButton(43, 16, 0, kHelpCode, "Help");
        dialog.SetDefault(ok);
        // Help runs the same dialog again, so what was typed so far is kept. A code that is none
        // of the three is ignored in the same way.
        for (;;) {
            code = dialog.Run();
            if (code == KEYCODE_ENTER || code == KEYCODE_ESC) break;
            if (code == kHelpCode) ShowHelp(4);
        }
    }
    if (Console) Console->SetCursorSize(0);
    if (code == KEYCODE_ENTER) {
        // Taken before the assignment below, since the old sizes are needed afterwards to tell
        // whether the screen has to change.
        const TConfigData before = ConfigData;
        edited.AutoSave = autoSave != 0;
        edited.PMClip = clipboard != 0;
        edited.EscPanelSwitch = escSwitch != 0;
        edited.SizeCountPause = countPause != 0;
        // Sizes that the console cannot take are kept out, as the settings file keeps them out.
        if (edited.Lines < 0) edited.Lines = 0;
        if (edited.Columns < 0) edited.Columns = 0;
        if (edited.ScrollDelay < 0) edited.ScrollDelay = 0;
        // Has to come before the calls that follow, as they work from the settings in force and
        // not from edited.
        ConfigData = edited;
        InitLocale();
        if (CodePage != before.CodePage) RedrawPanelHeaders();
        if (Panels) RereadPanels();
        if (Lines != before.Lines || Columns != before.Columns) {
            // Turns the settings into ScreenRows and ScreenColumns, which ResizeConsole is then
            // given, so it goes first. Lines of 10 or 300 both give 25 rows, Columns of 60 gives
            // 80, and a 0 leaves that dimension as it is.
            ApplyScreenSizeSettings();
            if (Panels)
                RecreatePanelWindows();
            else
                ResizeConsole(ScreenRows, ScreenColumns);
        }
    }
    ShowClock();
}

void ConfirmationsDialog() {
    char boxes[kConfirmationCount];
    // The sense is inverted: a set bit means the question is not asked. With Confirmations at 8,
    // only "Quit YV/L" starts unchecked.
    for (int i = 0; i < kConfirmationCount; i++) boxes[i] = (Confirmations & (1 << i)) == 0;
    Dialog dialog(-1, 5, 44, 5 + 14 - 1, ScreenColours[COLOUR_MESSAGES]);
    dialog.WriteTextCentred(-1, L" Confirmations ", ScreenColours[COLOUR_MESSAGES]);
    for (int i = 0; i < kConfirmationCount; i++)
        dialog.AddCheckBox(1, 1 + i, i == 0, &boxes[i], kConfirmationLabels[i], true);
    const int ok = dialog.AddPushButton(7, 7, 1, KEYCODE_ENTER, "_OK");
    dialog.AddPushButton(15, 7, 0, KEYCODE_ESC, "Cancel");
    dialog.AddPushButton(27, 7, 0, kHelpCode, "Help");
    dialog.SetDefault(ok);
    for (;;) {
        const int code = dialog.Run();
        // Leaves before Confirmations is written; the edits were made in boxes alone and vanish
        // with it.
        if (code == KEYCODE_ESC) return;
        if (code == KEYCODE_ENTER) break;
        if (code == kHelpCode) ShowHelp(6);
    }
    // Built up from zero, so a bit beyond the five boxes does not survive OK. Clearing the first
    // and fourth boxes gives 1 + 8 = 9, and checking all of them gives 0.
    int bits = 0;
    for (int i = 0; i < kConfirmationCount; i++)
        if (!boxes[i]) bits |= 1 << i;
    Confirmations = bits;
}
