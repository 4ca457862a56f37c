/*
 * Lets the user choose a text file's encoding, byte order, code page and mark. The constructor
 * splits the encoding into a format number and a byte-order flag for the controls to edit, and Run
 * joins the two again after Enter. The controls work through pointers to members and to the
 * caller's variables, so those variables must outlive the dialog.
 */
#include "viewer_editor/format_select_dialog.h"

#include "console/settings.h"
#include "foundation/code_page.h"

namespace {

// Byte order is split off: UTF-16BE gives 2 with bigEndian 1, and an unlisted encoding counts as a
// code page.
int FormatOfEncoding(int encoding, char& bigEndian) {
    bigEndian = encoding == TE_UTF32BE || encoding == TE_UTF16BE;
    switch (encoding) {
        case TE_UTF32LE:
        case TE_UTF32BE:
            return 3;
        case TE_UTF16LE:
        case TE_UTF16BE:
            return 2;
        case TE_UTF8:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

CFormatSelectDlg::CFormatSelectDlg(const Estring& title, TextEncoding* encoding_, int* codePage_, bool* bom_,
                                   int extraRows)
    : Dialog(-1, -4, 60, 9 + extraRows, ScreenColours[COLOUR_MESSAGES]),
      encoding(encoding_),
      codePage(codePage_),
      bom(bom_) {
    // Moves the controls down: with 2 extra rows the radio buttons start at row 3.
    const int e = extraRows;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    const Estring framed = " " + title + " ";
    WriteTextCentred8(-1, framed.Data(), colour);
    if (*codePage == 0) *codePage = GetTextCodePage();
    format = FormatOfEncoding(*encoding, bigEndian);
    // Equal at first, so FocusChanged resets no mark before the format changes.
    lastFormat = startFormat = format;
    bomBox = startBom = *bom ? 1 : 0;

    // The controls that carry the hot letters "c863pbe" come first, in that order.
    AddRadioButton(14, e + 1, 1, &format, 0, "Code Page");
    radioUtf8 = AddRadioButton(14, e + 2, 0, &format, 1, "UTF-8");
    radioUtf16 = AddRadioButton(14, e + 3, 0, &format, 2, "UTF-16");
    radioUtf32 = AddRadioButton(14, e + 4, 0, &format, 3, "UTF-32");
    AddIntegerField(45, e + 1, 1, codePage, 5, false, 13);
    bomIndex = AddCheckBox(34, e + 2, 1, &bomBox, "Byte Order Mark", true);
    AddCheckBox(34, e + 3, 1, &bigEndian, "Big-Endian", true);
    AddOkCancel(-1, 6 + e, 1);
    AddStaticText(1, e + 1, "File Format:", colour);
    AddStaticText(34, e + 1, "Code Page:", colour);
    SetHotLetters("c863pbe", 7);
}

void CFormatSelectDlg::FocusChanged() {
    *bom = bomBox != 0;
    if (format == lastFormat) return;
    // Returning to the initial format restores its initial mark; UTF-16 and UTF-32 tick it, other
    // formats keep the current value.
    if (format == startFormat)
        bomBox = startBom;
    else if (format == 2 || format == 3)
        bomBox = 1;
    *bom = bomBox != 0;
    Redraw(-1);
    lastFormat = format;
}

int CFormatSelectDlg::Run() {
    const int code = Dialog::Run();
    *bom = bomBox != 0;
    if (code != KEYCODE_ENTER) return KEYCODE_ESC;
    // bigEndian counts only for UTF-16 and UTF-32.
    switch (format) {
        case 1:
            *encoding = TE_UTF8;
            break;
        case 2:
            *encoding = bigEndian ? TE_UTF16BE : TE_UTF16LE;
            break;
        case 3:
            *encoding = bigEndian ? TE_UTF32BE : TE_UTF32LE;
            break;
        default:
            *encoding = TE_CODEPAGE;
            break;
    }
    return KEYCODE_ENTER;
}

namespace YVEditor {

CSaveAsDlg::CSaveAsDlg(Westring* name_, TextEncoding* encoding, int* codePage, bool* bom)
    : CFormatSelectDlg(" Save As ", encoding, codePage, bom, 2), name(name_) {
    SetHotLetters("c863pben", 7);
    Write8(1, 1, "Name:");
    // Sits in the two extra rows and takes the focus if it was added.
    const int field = AddStringField(7, 1, 1, name, 50, 512, 11);
    if (field >= 0) SetFocus(field);
}

}  // namespace YVEditor
