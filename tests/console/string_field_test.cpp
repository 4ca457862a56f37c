/*
 * Feeds keys, mouse events and clipboard text to string and integer fields inside a real dialog,
 * then checks what came out. A typical test binds a local variable to a field, queues input, and
 * lets RunTimed process it for a limited time. It then reads the variable, the field's cursor and
 * selection, or the screen cells. A result of 0 from RunTimed means that no key closed the dialog,
 * so the same dialog can take more input and run again. The fake clipboard and the input histories
 * outlive a single test, so the fixture resets them before each one.
 */
#include "console/string_field.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "console/field_clipboard.h"
#include "console/input_history_hook.h"
#include "tests/console/dialog_fixture.h"

namespace {

// Shared by both hooks: FakeCopy stores into it and FakeJoin reads from it, so a test can preset
// what is pasted or check what was copied.
Westring fakeClipboard;
void FakeCopy(const wchar_t* text) {
    fakeClipboard = text;
}
// Goes through the real JoinTextLines, so the paste tests also cover the joining of lines and the
// length limit the field passes in.
Westring FakeJoin(int maxLength) {
    return JoinTextLines(fakeClipboard, maxLength);
}

class StringFieldTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        fakeClipboard = L"";
        SetFieldClipboard(FakeCopy, FakeJoin);
        // The history lists are global. Entries left by an earlier test would break the exact list
        // contents and the zero count expected further down.
        for (WestringStore& list : InputHistories) list.FreeAll();
    }
    // The hooks are global too; without this the fakes would stay installed after the last test of
    // this fixture.
    void TearDown() override { SetFieldClipboard(nullptr, nullptr); }

    // Joins the entries from index 0 upwards, oldest first, so one string comparison checks both
    // content and order, as in "FIRST|third".
    static std::wstring Entries(const WestringStore& list) {
        std::wstring all;
        for (int i = 0; i < list.Count(); i++) {
            if (i) all += L'|';
            all += list.At(i)->Data();
        }
        return all;
    }
};

struct EditCase {
    const char* what;
    const wchar_t* initial;
    // -1 is used in the rows that set no limit.
    int maxLength;
    // Printable characters and K_ codes share one int list; a bare 1 is the control character
    // Ctrl-A.
    std::vector<int> keys;
    const wchar_t* text;
    // Counts characters from 0 and may equal the text's length: after typing x behind "abc" it is
    // 4.
    int cursor;
    // The end is exclusive: 2 and 5 select the three characters at 2, 3 and 4.
    int selectionStart, selectionEnd;  // -1 when no selection is active
};

// Each row gets a fresh field, so its first key meets the initial state in which typing replaces
// the whole text. Rows that edit the existing text therefore begin with a movement key such as End
// or Home.
TEST_F(StringFieldTest, EditingKeys) {
    // Two rows need tracing. Typing 9 over the selected "45" of a full five-character field
    // removes the selection but drops the 9, leaving "123". In the Shift-Left row the selection
    // starts at 2 and the cursor reaches 5; four steps back take it to 1, past the starting point,
    // and the bounds are swapped so that start 1 stays below end 2.
    const EditCase cases[] = {
        {"first key replaces", L"abc", -1, {'x'}, L"x", 1, -1, -1},
        {"End keeps the text", L"abc", -1, {K_END, 'x'}, L"abcx", 4, -1, -1},
        {"replace in a full field", L"abc", 3, {'x', 'y'}, L"xy", 2, -1, -1},
        {"full field after a move", L"12345", 5, {K_END, K_LEFT, '9'}, L"12345", 4, -1, -1},
        {"selection deleted, nothing inserted",
         L"12345",
         5,
         {K_END, K_SHIFT_LEFT, K_SHIFT_LEFT, '9'},
         L"123",
         3,
         -1,
         -1},
        {"Shift-Right three times",
         L"abcdefgh",
         -1,
         {K_HOME, K_RIGHT, K_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT},
         L"abcdefgh",
         5,
         2,
         5},
        {"then Shift-Left four times",
         L"abcdefgh",
         -1,
         {K_HOME, K_RIGHT, K_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_LEFT, K_SHIFT_LEFT,
          K_SHIFT_LEFT, K_SHIFT_LEFT},
         L"abcdefgh",
         1,
         1,
         2},
        {"Shift-End from the start", L"abc", -1, {K_HOME, K_SHIFT_END}, L"abc", 3, 0, 3},
        {"a plain move ends the selection", L"abc", -1, {K_END, K_SHIFT_HOME, K_RIGHT}, L"abc", 1, -1, -1},
        {"Ctrl-Left from 3",
         L"  ab cd",
         -1,
         {K_HOME, K_RIGHT, K_RIGHT, K_RIGHT, K_CTRL_LEFT},
         L"  ab cd",
         2,
         -1,
         -1},
        {"Ctrl-Left from 2", L"  ab cd", -1, {K_HOME, K_RIGHT, K_RIGHT, K_CTRL_LEFT}, L"  ab cd", 1, -1, -1},
        {"Ctrl-Left from the end", L"  ab cd", -1, {K_END, K_CTRL_LEFT}, L"  ab cd", 5, -1, -1},
        {"Ctrl-Right (to the word's end by default)",
         L"ab cd",
         -1,
         {K_HOME, K_CTRL_RIGHT},
         L"ab cd",
         2,
         -1,
         -1},
        {"Backspace", L"abc", -1, {K_END, K_BACKSPACE}, L"ab", 2, -1, -1},
        {"Backspace at the start", L"abc", -1, {K_HOME, K_BACKSPACE}, L"abc", 0, -1, -1},
        {"Delete", L"abc", -1, {K_HOME, K_DELETE}, L"bc", 0, -1, -1},
        {"Delete at the end", L"abc", -1, {K_END, K_DELETE}, L"abc", 3, -1, -1},
        {"Delete a selection",
         L"abcdef",
         -1,
         {K_HOME, K_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_DELETE},
         L"adef",
         1,
         -1,
         -1},
        {"Ctrl-Backspace", L"one two", -1, {K_END, K_CTRL_BACKSPACE}, L"one ", 4, -1, -1},
        {"Ctrl-Delete", L"one two", -1, {K_HOME, K_CTRL_DELETE}, L" two", 0, -1, -1},
        {"Ctrl-Q Ctrl-A",
         L"ab",
         -1,
         {K_CTRL_Q, 1},
         L"\x01"
         L"ab",
         1,
         -1,
         -1},
        {"Ctrl-Q twice", L"ab", -1, {K_END, K_CTRL_Q, K_CTRL_Q}, L"ab\x11", 3, -1, -1},
        {"a control key alone is not inserted", L"ab", -1, {K_END, 1}, L"ab", 2, -1, -1},
        {"typing replaces a selection",
         L"abcd",
         -1,
         {K_HOME, K_SHIFT_RIGHT, K_SHIFT_RIGHT, 'x'},
         L"xcd",
         1,
         -1,
         -1},
    };
    for (const EditCase& c : cases) {
        // The field works on this variable through its address, so it is declared before the
        // dialog and destroyed after it.
        Westring text(c.initial);
        Dialog dialog(0, 0, 40, 5, 0x70);
        int index = dialog.AddStringField(1, 1, 1, &text, 20, c.maxLength, NO_INPUT_HISTORY);
        // The keys are queued before the dialog runs, which then takes them in order.
        for (int key : c.keys) Key(key);
        EXPECT_EQ(dialog.RunTimed(50), 0) << c.what;
        StringField* field = static_cast<StringField*>(dialog.Element(index));
        // No Enter was sent, so this also shows that edits reach the bound variable while the
        // dialog is still open.
        EXPECT_EQ(std::wstring(text.Data()), std::wstring(c.text)) << c.what;
        EXPECT_EQ(field->cursor, c.cursor) << c.what;
        bool selected = field->selectionActive;
        EXPECT_EQ(selected, c.selectionStart >= 0) << c.what;
        // The bounds are compared only when a selection is both expected and present; a mismatch
        // in that was already reported by the check above.
        if (selected && c.selectionStart >= 0) {
            EXPECT_EQ(field->selectionStart, c.selectionStart) << c.what;
            EXPECT_EQ(field->selectionEnd, c.selectionEnd) << c.what;
        }
    }
}

TEST_F(StringFieldTest, LongTextScrollsWithTheCursor) {
    Westring text("abcdefghijklmnopqrstuvwxy");  // 25 characters
    Dialog dialog(0, 0, 40, 5, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 10, -1, NO_INPUT_HISTORY);
    // The field was added at column 1, row 1 of the client area, hence the offsets.
    int x = dialog.ClientX() + 1, y = dialog.ClientY() + 1;
    for (int i = 0; i < 24; i++) Key(K_RIGHT);  // cursor at 24
    EXPECT_EQ(dialog.RunTimed(50), 0);
    // With the cursor on index 24 in the last of 10 columns, the first visible index is 24 - 9 =
    // 15, which is p.
    EXPECT_EQ(Screen(x, y, 10), L"pqrstuvwxy");
    int column = 0, row = 0;
    console->GetCursorPos(&column, &row);
    EXPECT_EQ(column, x + 9);
    EXPECT_EQ(row, y);
    EXPECT_EQ(console->CursorSize(), 15);
    // The second run continues from the scrolled state, so Home has to move the visible part back
    // to the start as well as the cursor.
    Key(K_HOME);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(Screen(x, y, 10), L"abcdefghij");
    console->GetCursorPos(&column, &row);
    EXPECT_EQ(column, x);
}

TEST_F(StringFieldTest, SelectionIsDrawnSwappedWhileFocused) {
    Westring text("abcdef");
    Dialog dialog(0, 0, 40, 5, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 10, -1, NO_INPUT_HISTORY);
    dialog.AddOkCancel(-1, -1, 1);
    int x = dialog.ClientX() + 1, y = dialog.ClientY() + 1;
    ColourAttr field = ScreenColours[COLOUR_INPUT_FIELDS];
    // Exchanges the low four bits (foreground) with the high four (background): 0x1F becomes 0xF1.
    ColourAttr swapped = static_cast<ColourAttr>(((field & 15) << 4) | (field >> 4));
    Keys({K_HOME, K_SHIFT_RIGHT, K_SHIFT_RIGHT});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(ColourAt(x, y), swapped);
    EXPECT_EQ(ColourAt(x + 1, y), swapped);
    // The selection covers indexes 0 and 1, so the third cell must already have the normal colour.
    EXPECT_EQ(ColourAt(x + 2, y), field);
    EXPECT_EQ(ColourAt(x + 9, y), field);  // padding
}

TEST_F(StringFieldTest, ClipboardCopyCutAndPaste) {
    Westring text("hello world");
    Dialog dialog(0, 0, 40, 5, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 20, -1, NO_INPUT_HISTORY);
    // Five Shift-Rights from the start select exactly "hello".
    Keys({K_HOME, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_CTRL_C});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(fakeClipboard, L"hello");
    // Copying must leave the selection active, because Ctrl-X in this second run cuts the same
    // "hello". The paste at the end then gives " world" plus "hello".
    Keys({K_CTRL_X, K_END, K_CTRL_V});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(text, L" worldhello");

    // Pasting as the first key replaces the text; lines are joined with blanks.
    fakeClipboard = L"\nfirst\nsecond\n\n";
    Westring other("old");
    // Placed on rows 10 to 15, clear of the first dialog, which still exists.
    Dialog second(0, 10, 40, 15, 0x70);
    second.AddStringField(1, 1, 1, &other, 20, -1, NO_INPUT_HISTORY);
    Key(K_SHIFT_INSERT);
    EXPECT_EQ(second.RunTimed(50), 0);
    EXPECT_EQ(other, L"first second");

    // A paste that would pass the maximum length inserts nothing.
    fakeClipboard = L"toolong";
    Westring small("ab");
    Dialog third(0, 16, 40, 21, 0x70);
    third.AddStringField(1, 1, 1, &small, 20, 5, NO_INPUT_HISTORY);
    // End comes first so that the paste adds to the text instead of replacing it. 2 + 7 characters
    // exceed the limit of 5, and the pasted text must not be cut to fit.
    Keys({K_END, K_CTRL_V});
    EXPECT_EQ(third.RunTimed(50), 0);
    EXPECT_EQ(small, L"ab");
}

// Nothing to paste (a stopped read of the clipboard, or one without text: the join is empty) leaves
// the field as it was, also as its first key, which would otherwise replace the text.
TEST_F(StringFieldTest, AnEmptyPasteChangesNothing) {
    for (bool firstKey : {true, false}) {
        SCOPED_TRACE(firstKey ? "first key" : "over a selection");
        fakeClipboard = L"";
        Westring text("keep this");
        Dialog dialog(0, 0, 40, 5, 0x70);
        dialog.AddStringField(1, 1, 1, &text, 20, -1, NO_INPUT_HISTORY);
        // Both branches reach a state in which a paste with content would remove text: the
        // untouched field, and one with "ke" selected.
        if (firstKey)
            Keys({K_SHIFT_INSERT});
        else
            Keys({K_HOME, K_SHIFT_RIGHT, K_SHIFT_RIGHT, K_CTRL_V});
        EXPECT_EQ(dialog.RunTimed(50), 0);
        EXPECT_EQ(text, L"keep this");
    }
}

TEST_F(StringFieldTest, MouseSetsTheCursorAndDragSelects) {
    Westring text("abcdefgh");
    Dialog dialog(0, 0, 40, 5, 0x70);
    int index = dialog.AddStringField(1, 1, 1, &text, 10, -1, NO_INPUT_HISTORY);
    int x = dialog.ClientX() + 1, y = dialog.ClientY() + 1;
    // The press fixes one end of the selection at 2. The release is one column beyond the last
    // motion, so the expected end of 5 shows that the release position counts too.
    Mouse(ConsoleCore::TEvent::ButtonPress, 1, x + 2, y);
    Mouse(ConsoleCore::TEvent::Motion, 1, x + 4, y);
    Mouse(ConsoleCore::TEvent::ButtonRelease, 1, x + 5, y);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    StringField* field = static_cast<StringField*>(dialog.Element(index));
    EXPECT_EQ(field->cursor, 5);
    EXPECT_TRUE(field->selectionActive);
    EXPECT_EQ(field->selectionStart, 2);
    EXPECT_EQ(field->selectionEnd, 5);
    // Column 9 lies behind the eight characters, so the cursor is limited to the text's length, 8.
    Click(x + 9, y);  // past the text's end
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(field->cursor, 8);
}

TEST_F(StringFieldTest, HistoryGetsTheTextOnEnterButNotOnEsc) {
    struct Case {
        const wchar_t* text;
        int key;
        const wchar_t* history;
    };
    // The rows share history list 3 and build on each other: the expected history is the total
    // after that row, so their order matters.
    const Case cases[] = {
        {L"first", K_ENTER, L"first"},     {L"second", K_ESC, L"first"},
        {L"", K_ENTER, L"first"},       // empty texts are never added
        {L"FIRST", K_ENTER, L"FIRST"},  // an equal entry (case ignored) moves to the end
        {L"third", K_F10, L"FIRST|third"},
    };
    for (const Case& c : cases) {
        Westring text(c.text);
        {
            Dialog dialog(0, 0, 40, 5, 0x70);
            dialog.AddStringField(1, 1, 1, &text, 20, -1, 3);
            // Registering F10 makes it close the dialog with its own code, and the last row
            // expects it to store the text as Enter does.
            dialog.AddExitKey(K_F10);
            Key(c.key);
            EXPECT_EQ(dialog.RunTimed(kRunLimitMs), c.key);
            // The drop-down arrow stands right of the field.
            EXPECT_EQ(Screen(dialog.ClientX() + 21, dialog.ClientY() + 1, 1), L"\u2193");
        }
        EXPECT_EQ(Entries(InputHistories[3]), c.history) << c.text;
    }
    // The fields were given history 3, so the neighbouring list must stay empty.
    EXPECT_EQ(InputHistories[4].Count(), 0);
}

TEST_F(StringFieldTest, HistoryDropDownReplacesTheText) {
    for (const wchar_t* entry : {L"one", L"two", L"three"}) AddInputHistory(entry, 5, true);
    Westring text("typed");
    Dialog dialog(5, 2, 50, 8, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 20, -1, 5);
    // Alt-Down opens the list on the newest entry; Up picks the one before it.
    Keys({K_ALT_DOWN, K_UP, K_ENTER});
    // The Enter was used up by the drop-down; had it reached the dialog, the result would be
    // K_ENTER and not 0.
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(text, L"two");
    // The two blanks show that the rest of "typed" was erased from the screen.
    EXPECT_EQ(Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, 5), L"two  ");
    // Esc in the drop-down keeps the text.
    Keys({K_ALT_DOWN, K_ESC});
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(text, L"two");
    // A click on the arrow opens it too.
    Click(dialog.ClientX() + 21, dialog.ClientY() + 1);
    // Home goes to the top of the list, where the oldest entry stands.
    Key(K_HOME);
    Key(K_ENTER);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    EXPECT_EQ(text, L"one");
}

TEST_F(StringFieldTest, HistoryDropDownStaysOnTheScreen) {
    for (const wchar_t* entry : {L"one", L"two"}) AddInputHistory(entry, 6, true);
    Westring text;
    Dialog dialog(50, 18, 79, 22, 0x70);
    dialog.AddStringField(1, 1, 1, &text, 27, -1, 6);  // reaches the right edge; below it are 2 rows only
    Key(K_ALT_DOWN);
    // While the drop-down runs, read where its frame is.
    static DialogFixture* self;
    // Static because the callback below captures nothing and can reach only variables of static
    // storage.
    static int frameTop, frameLeft;
    self = this;
    // Statics keep their values, so they are reset here; -1 stands for a frame not found yet.
    frameTop = frameLeft = -1;
    // Runs while the drop-down is open and looks for the top left corner of a double-line frame,
    // U+2554. Row 18 is skipped because the dialog's own top border is there. Once a corner is
    // found, later calls leave the result alone.
    SetClockDrawer([] {
        for (int row = 0; row < 25 && frameTop < 0; row++)
            for (int column = 0; column < 80; column++)
                if (self->console->CellAt(column, row)->character == 0x2554 && row != 18) {
                    frameTop = row;
                    frameLeft = column;
                    break;
                }
    });
    Key(K_ENTER);
    EXPECT_EQ(dialog.RunTimed(100), 0);
    // Removed before the test ends, since the callback uses the fixture through self.
    SetClockDrawer(nullptr);
    EXPECT_EQ(text, L"two");
    // Fails if the callback saw no frame, in which case the two limits below would hold for -1 and
    // prove nothing.
    EXPECT_GE(frameTop, 0);
    EXPECT_LE(frameTop + 8, 25);
    EXPECT_LE(frameLeft + 29, 80);
}

TEST_F(StringFieldTest, IntegerFieldAcceptsDigitsOnlyAndSaturates) {
    struct Case {
        int start;
        std::vector<int> keys;
        int value;
        const wchar_t* shown;
    };
    // A rejected first key must not clear the field: '-' leaves 42, while '0' replaces it. Erasing
    // both digits yields 0 and shows "0". Twelve nines exceed INT_MAX, so the value stops there
    // and the field shows that limit instead of the typed digits.
    const Case cases[] = {
        {42, {}, 42, L"42"},
        {42, {'0'}, 0, L"0"},
        {42, {'-'}, 42, L"42"},
        {42, {K_END, '7'}, 427, L"427"},
        {42, {K_END, K_BACKSPACE, K_BACKSPACE}, 0, L"0"},
        {-5, {}, -5, L"-5"},
        {0, {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'}, INT_MAX, L"2147483647"},
    };
    for (const Case& c : cases) {
        int value = c.start;
        Dialog dialog(0, 0, 40, 5, 0x70);
        dialog.AddIntegerField(1, 1, 1, &value, 12, false, NO_INPUT_HISTORY);
        for (int key : c.keys) Key(key);
        EXPECT_EQ(dialog.RunTimed(50), 0);
        EXPECT_EQ(value, c.value) << c.start << " " << c.keys.size();
        std::wstring shown(c.shown);
        // Reads one cell more than the number needs and expects a blank, so leftover digits would
        // be noticed.
        EXPECT_EQ(Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, static_cast<int>(shown.size()) + 1),
                  shown + L" ");
    }
    EXPECT_EQ(IntegerField::Convert(Westring("99999999999999999")), INT_MAX);
    EXPECT_EQ(IntegerField::Convert(Westring("-99999999999999999")), INT_MIN);
    // Conversion ends at the first character that is not a digit and keeps what it has so far.
    EXPECT_EQ(IntegerField::Convert(Westring("12ab")), 12);
    EXPECT_EQ(IntegerField::Convert(Westring("")), 0);
}

// In a field of width 4, both 10000 and -1000 need five characters. Asterisks replace a cut number
// that could be taken for another value, and the variable stays unchanged until a key is typed.
// The first digit then replaces the marker as it would any text.
TEST_F(StringFieldTest, AnIntegerTooLongForItsFieldShowsAMarkerAndKeepsItsValue) {
    struct Case {
        int start;
        std::vector<int> keys;
        int value;
        const wchar_t* shown;
    } cases[] = {
        {10000, {}, 10000, L"****"},
        {-1000, {}, -1000, L"****"},
        {9999, {}, 9999, L"9999"},
        {10000, {'2', '0', '2', '3'}, 2023, L"2023"},
    };
    for (const Case& c : cases) {
        int value = c.start;
        Dialog dialog(0, 0, 40, 5, 0x70);
        dialog.AddIntegerField(1, 1, 1, &value, 4, false, NO_INPUT_HISTORY);
        for (int key : c.keys) Key(key);
        EXPECT_EQ(dialog.RunTimed(50), 0);
        EXPECT_EQ(value, c.value) << c.start;
        EXPECT_EQ(Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, 5), std::wstring(c.shown) + L" ")
            << c.start;
    }
}

TEST_F(StringFieldTest, IntegerFieldKeepsTypedLeadingZerosWhenAsked) {
    int value = 0;
    Dialog dialog(0, 0, 40, 5, 0x70);
    dialog.AddIntegerField(1, 1, 1, &value, 6, true, NO_INPUT_HISTORY);
    Keys({'0', '0', '7'});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    // The zeros exist only in the shown text; the variable holds plain 7.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(Screen(dialog.ClientX() + 1, dialog.ClientY() + 1, 4), L"007 ");
}

TEST(FieldClipboard, JoinTextLines) {
    EXPECT_EQ(JoinTextLines(Westring("\nx\ny\n")), L"x y");
    // A carriage return with its line feed counts as one line end, and a lone carriage return is
    // one as well.
    EXPECT_EQ(JoinTextLines(Westring("a\r\nb\rc")), L"a b c");
    EXPECT_EQ(JoinTextLines(Westring("")), L"");
    // Only line ends at the edges are dropped; inside the text each becomes a blank, so an empty
    // line gives two.
    EXPECT_EQ(JoinTextLines(Westring("a\n\nb")), L"a  b");
}

}  // namespace
