/*
 * Feeds keystrokes to CFormatSelectDlg and checks what it writes back through the encoding, code
 * page and mark pointers. Keys are queued before Run, which consumes them and returns the key that
 * closed the dialog. The variables must outlive the dialog, which holds their addresses.
 */
#include <gtest/gtest.h>

#include "console/settings.h"
#include "tests/console/dialog_fixture.h"
#include "viewer_editor/format_select_dialog.h"

namespace {

class FormatDialog : public DialogFixture {};

TEST_F(FormatDialog, Utf16BigEndianComesBackUnchanged) {
    TextEncoding encoding = TE_UTF16BE;
    int codePage = 0;
    bool bom = true;
    CFormatSelectDlg dialog("Select File Encoding", &encoding, &codePage, &bom, 0);
    // Run has not been called yet, so the constructor itself must replace the 0 through the
    // pointer.
    EXPECT_NE(codePage, 0);  // 0 is shown as the text code page
    Key(KEYCODE_ENTER);
    EXPECT_EQ(dialog.Run(), KEYCODE_ENTER);
    EXPECT_EQ(encoding, TE_UTF16BE);
    EXPECT_TRUE(bom);
}

TEST_F(FormatDialog, SwitchingToUtf16TicksTheMarkAndBackRestoresIt) {
    TextEncoding encoding = TE_CODEPAGE;
    int codePage = 850;
    bool bom = false;
    CFormatSelectDlg dialog("Select File Encoding", &encoding, &codePage, &bom, 0);
    // Down moves through the radio group: UTF-8, then UTF-16.
    Keys({KEYCODE_DOWN, KEYCODE_DOWN});
    Key(KEYCODE_ESC);
    EXPECT_EQ(dialog.Run(), KEYCODE_ESC);
    // The mark is written as the selection moves, so Esc does not undo it.
    EXPECT_TRUE(bom);
    EXPECT_EQ(encoding, TE_CODEPAGE);  // Esc writes no encoding

    // The same dialog runs again; two Ups cancel the two Downs, bringing the mark back to its
    // initial false.
    Keys({KEYCODE_UP, KEYCODE_UP, KEYCODE_ENTER});
    EXPECT_EQ(dialog.Run(), KEYCODE_ENTER);
    EXPECT_FALSE(bom);
    EXPECT_EQ(encoding, TE_CODEPAGE);
    EXPECT_EQ(codePage, 850);
}

TEST_F(FormatDialog, BigEndianOnlyCountsForUtf16AndUtf32) {
    struct Case {
        TextEncoding start;
        TextEncoding result;
    } cases[] = {
        {TE_UTF32LE, TE_UTF32LE}, {TE_UTF32BE, TE_UTF32BE}, {TE_UTF8, TE_UTF8}, {TE_CODEPAGE, TE_CODEPAGE}};
    for (const Case& c : cases) {
        TextEncoding encoding = c.start;
        int codePage = 819;
        bool bom = false;
        CFormatSelectDlg dialog("x", &encoding, &codePage, &bom, 0);
        Key(KEYCODE_ENTER);
        dialog.Run();
        EXPECT_EQ(encoding, c.result);
    }
}

TEST_F(FormatDialog, TitleAndLabels) {
    TextEncoding encoding = TE_UTF8;
    int codePage = 819;
    bool bom = false;
    // Run is never called here, so construction alone must draw the text read below.
    CFormatSelectDlg dialog("Select File Encoding", &encoding, &codePage, &bom, 0);
    const int top = dialog.TopEdge();
    // With its blanks the title is 22 characters, and (60 - 22) / 2 = 19.
    EXPECT_EQ(Screen(dialog.LeftEdge(), top, 60).find(L" Select File Encoding "), 19u);
    EXPECT_EQ(Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, 12), L"File Format:");
    EXPECT_EQ(Screen(dialog.ClientX() + 34, dialog.ClientY() + 1, 10), L"Code Page:");
}

}  // namespace
