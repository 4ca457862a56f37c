/*
 * Edits one panel's filter in a dialog that reopens until the expression parses or Escape is
 * pressed.
 */
#include <cstdio>

#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "panels/filter.h"
#include "panels/panel.h"

void EditPanelFilter(int index) {
    if (Panels == nullptr || index < 0 || index > 1) return;
    TPanel& panel = Panels[index];
    // The field edits this copy, so Escape leaves the panel's filter unchanged.
    Westring text = panel.filter;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Dialog dialog(-1, 5, 76, 8, colour);
    char title[40];
    std::snprintf(title, sizeof title, "Filter for %s panel", index == 0 ? "left" : "right");
    dialog.WriteText8(1, 0, title, colour);
    dialog.AddStringField(1, 1, 1, &text, 72, -1, 7);
    for (;;) {
        if (dialog.Run() == KEYCODE_ESC) return;
        // The name is only a probe: -1 marks a syntax error, any other result is accepted.
        if (MatchFilterName(text.Data(), L"test") != -1) break;
        ShowMessageBox(L"Syntax error in expression", text.Data(), 0);
    }
    panel.filter = text;
}
