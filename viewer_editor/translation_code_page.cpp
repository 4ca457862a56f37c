/*
 * Steps through the comma-separated code page list and lets the user edit it. The position is kept
 * between calls, so repeated calls walk the list and then wrap round through 0.
 */
#include "viewer_editor/translation_code_page.h"

#include <cstdlib>

#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/code_page.h"
#include "foundation/estring.h"
#include "foundation/westring.h"

int TranslationCodePage = 0;
int TranslateCPIndex = 0;

int NextTranslationCodePage(int* codePage) {
    const int length = TranslateCP.Length();
    // The list may have become shorter since the last call, leaving the index past its end.
    if (TranslateCPIndex < 0 || TranslateCPIndex > length) TranslateCPIndex = 0;
    Estring piece = TranslateCP.Mid(TranslateCPIndex, length - TranslateCPIndex);
    const int comma = piece.Find(',');
    const bool commaFollows = comma >= 0;
    if (commaFollows) piece = piece.Left(comma);
    TranslateCPIndex += piece.Length() + (commaFollows ? 1 : 0);
    int number = static_cast<int>(strtol(piece.Data(), nullptr, 10));
    // For "437,850" the index goes 0, 4, 7; the next call finds nothing left and starts over. An
    // empty item also ends the list here.
    if (piece.Trim().Length() == 0) {
        TranslateCPIndex = 0;
        number = 0;
    }
    if (number != 0) {
        Westring probe;
        // Decoding one blank serves only to test whether the conversion knows the number.
        if (!probe.DecodeCodePage(" ", number)) {
            ShowMessageBox(Westring(L"Invalid code page"), L"", MB_OK);
            number = 0;
        }
    }
    if (number == GetTextCodePage()) number = 0;
    *codePage = number;
    return 0;
}

int EditTranslationCodePages() {
    Dialog dialog(-1, -4, 32, 5, ScreenColours[COLOUR_MESSAGES]);
    dialog.WriteTextCentred8(-1, " Code Page Translation ", ScreenColours[COLOUR_MESSAGES]);
    Westring text(TranslateCP);
    dialog.AddStringField(17, 1, 1, &text, 12, -1, 8);
    dialog.AddStaticText(1, 1, "Code Page List:", ScreenColours[COLOUR_MESSAGES]);
    if (dialog.Run() != KEYCODE_ENTER) return -1;
    dialog.StoreAll();
    TranslateCP = text.Narrow();
    return 0;
}
