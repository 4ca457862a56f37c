#pragma once

#include "console/dialog.h"
#include "foundation/estring.h"
#include "foundation/text_file.h"
#include "foundation/westring.h"

// The choice of how a text file is read or written: an 8-bit code page, UTF-8, UTF-16 or UTF-32,
// either byte order, with or without a byte-order mark.
class CFormatSelectDlg : public Dialog {
public:
    CFormatSelectDlg(const Estring& title, TextEncoding* encoding, int* codePage, bool* bom, int extraRows);

    // 13 after OK (the encoding is written), 27 after Esc or Cancel. The code page and the mark are
    // written by their controls while the dialog runs, Esc or not.
    int Run();
    void FocusChanged() override;

protected:
    int radioUtf8 = -1, radioUtf16 = -1, radioUtf32 = -1;
    TextEncoding* encoding;
    int* codePage;
    bool* bom;
    int format = 0;  // 0 code page, 1 UTF-8, 2 UTF-16, 3 UTF-32
    char bigEndian = 0;
    int lastFormat = 0;
    int startFormat = 0;
    char startBom = 0;
    char bomBox = 0;  // the check box's value, handed to *bom
    int bomIndex = -1;
};

namespace YVEditor {

// Save As: the format dialog with a file-name field on top.
class CSaveAsDlg : public CFormatSelectDlg {
public:
    CSaveAsDlg(Westring* name, TextEncoding* encoding, int* codePage, bool* bom);

protected:
    Westring* name;
};

}  // namespace YVEditor
