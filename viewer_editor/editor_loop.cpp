/*
 * Runs the text editor on the screen: one loop in Run draws, reads a key or mouse event and
 * carries it out until a command asks to leave. Keys go through Command to RunCommand, mouse
 * events in the text to HandleMouse; both move the cursor with the same helpers and share
 * ExtendBlock for marking. The cursor is held as top (first visible line), row (screen row below
 * it) and index (character in the line), while shift is the number of columns scrolled off to the
 * left. Before each drawing the loop clamps the cursor, then scrolls sideways, as the status line
 * and text depend on both. ConvertCodePage rereads the text in memory when only the code page
 * changes, and other encoding changes reload the file.
 */
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>
#include <new>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_table.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/clipboard_hook.h"
#include "foundation/code_page.h"
#include "foundation/format.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/format_select_dialog.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/translation_code_page.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

// Key codes the editor acts on that the console names nowhere else.
enum : KeyCode {
    kCtrlA = 1,
    kCtrlC = 3,
    kCtrlD = 4,
    kCtrlQ = 17,
    kCtrlV = 22,
    kCtrlW = 23,
    kCtrlX = 24,
    kCtrlY = 25,
    kAltShiftBackspace = 0x3000E,
    kF2 = 0x1003C,
    kF3 = 0x1003D,
    kF4 = 0x1003E,
    kF5 = 0x1003F,
    kF6 = 0x10040,
    kF8 = 0x10042,
    kShiftF10 = 0x3005D,
    kCtrlEnd = 0x10075,
    kCtrlPgDn = 0x10076,
    kCtrlHome = 0x10077,
    kCtrlPgUp = 0x10084,
    kAltLeft = 0x1009B,
    kAltRight = 0x1009D,
    kAltComma = 0x10033,
    kAltPeriod = 0x10034,
    kAltH = 0x10023,
    // RunCommand tests kAlt1 to kAlt8 as a range and computes the tab width from the distance to
    // kAlt1, so the eight codes have to stay consecutive.
    kAlt1 = 0x10078,
    kAlt8 = 0x1007F,
    kShiftCtrlIns = 0x30092,
    kCtrlKp0 = 0x40030,
    kShiftCtrlKp0 = 0x60030,
    // The low byte of these three is the character itself, 0x2B being '+', and RunCommand types it
    // by masking the key with 0xFF.
    kKeypadPlus = 0x40002B,
    kKeypadMinus = 0x40002D,
    kKeypadStar = 0x40002A,
};

// A positive ScreenRows wins; otherwise the console is asked, and without a console 25 rows are
// assumed, so the layout arithmetic has a height to work with even then.
int ScreenHeight() {
    return ScreenRows > 0 ? ScreenRows : (Console ? Console->Rows() : 25);
}

int ScreenWidth() {
    return ScreenColumns > 0 ? ScreenColumns : (Console ? Console->Columns() : 80);
}

// What a character looks like on the screen: control characters, NUL and bytes that are not text
// get a visible stand-in.
uint32_t Shown(wchar_t c) {
    uint32_t value = static_cast<uint32_t>(c);
    // This test comes before the one for values above 0x10FFFF, which the reserved values would
    // also meet: a NUL has to come out as 0xB7 like the control characters, not as the 0x2592 of
    // an undecodable byte.
    if (value >= 0xFFFFFF00u) return value == static_cast<uint32_t>(CTextFile::kNulChar) ? 0xB7 : 0x2592;
    if (value < 0x20 || value == 0x7F) return 0xB7;
    if (value > 0x10FFFF) return 0x2592;
    return value;
}

// The base key of an extended key: Shift removed.
KeyCode Unshifted(KeyCode key) {
    // A key with neither the 0x10000 nor the 0x40000 bit passes through unchanged. RunCommand uses
    // the result to run Shift plus a movement key as the plain movement, and marks the text passed
    // over afterwards.
    if ((key & 0x10000) && (key & KEYCODE_SHIFT_BIT)) return key & ~KEYCODE_SHIFT_BIT;
    if ((key & 0x40000) && (key & KEYCODE_SHIFT_BIT)) return key & ~KEYCODE_SHIFT_BIT;
    return key;
}

}  // namespace

// Two rows are not text: the status line in screen row 0 and the key bar in the last row. With 25
// screen rows, 23 are left.
int CEditor::TextRows() const {
    return ScreenHeight() - 2;
}

// Relative to the visible part, so it is negative when the cursor lies left of the view and can
// pass the right edge until ScrollToCursor has run. Adding shift again gives the column in the
// whole line with tabs expanded.
int CEditor::ScreenColumn() const {
    return ExpandedColumn(LineText(CursorLine()), index) - shift;
}

void CEditor::SetCursor(TextPos pos) {
    GotoLineCol(pos.index, pos.line);
}

void CEditor::SyncCurrentLine() {
    index = std::min(index, LineLength(CursorLine()));
}

// The order matters: row is worked out from top, and index from the line that top and row give, so
// each has to be right before the next one is limited.
void CEditor::ClampCursor() {
    if (top >= LineCount()) top = std::max(LineCount() - 1, 0);
    if (CursorLine() >= LineCount()) row = LineCount() - 1 - top;
    index = std::max(0, std::min(index, LineLength(CursorLine())));
}

void CEditor::GotoLineCol(int newIndex, int line) {
    line = std::max(0, std::min(line, LineCount() - 1));
    if (line < top) {
        top = line;
        redrawAll = true;
    } else if (line >= top + TextRows()) {
        top = line - TextRows() + 1;
        redrawAll = true;
    }
    row = line - top;
    index = std::max(0, std::min(newIndex, LineLength(line)));
    preferredColumn = -1;
}

// The wanted column is taken on the first vertical move and kept over the following ones, so a
// cursor passing through a short line returns to its old column on a longer one. On the last line
// nothing happens.
void CEditor::CursorDown() {
    if (CursorLine() + 1 >= LineCount()) return;
    if (preferredColumn < 0) preferredColumn = shift + ScreenColumn();
    if (row >= TextRows() - 1) {
        ++top;
        redrawAll = true;
    } else {
        ++row;
    }
    // ColumnToIndex gets the address of the column, so a copy is passed and the remembered column
    // stays as it was.
    int column = preferredColumn;
    index = ColumnToIndex(LineText(CursorLine()), &column, 0);
}

void CEditor::CursorUp() {
    if (CursorLine() == 0) return;
    if (preferredColumn < 0) preferredColumn = shift + ScreenColumn();
    if (row == 0) {
        --top;
        redrawAll = true;
    } else {
        --row;
    }
    int column = preferredColumn;
    index = ColumnToIndex(LineText(CursorLine()), &column, 0);
}

// At the start of a line the cursor goes to the end of the line above; at the start of the text it
// stays. CursorUp sets preferredColumn on the way, and GotoLineCol clears it again.
void CEditor::CursorLeft() {
    preferredColumn = -1;
    if (index == 0) {
        if (CursorLine() == 0) return;
        CursorUp();
        GotoLineCol(LineLength(CursorLine()), CursorLine());
        return;
    }
    --index;
}

void CEditor::CursorRight() {
    preferredColumn = -1;
    if (index < LineLength(CursorLine())) {
        ++index;
    } else if (CursorLine() + 1 < LineCount()) {
        CursorDown();
        // CursorDown has just remembered a column. Without this reset, a later vertical move would
        // aim at that column instead of the start of this line.
        preferredColumn = -1;
        index = 0;
    }
}

// Scrolls sideways in steps of four until the columns fit. With 80 screen columns and shift 0, an
// end column of 90 gives shift 12, as 90 - 12 is below 80. The start is handled last, so when the
// range is wider than the screen its beginning is what stays in view.
void CEditor::KeepRangeVisible(int startColumn, int endColumn) {
    const int old = shift;
    while (endColumn - shift >= ScreenWidth()) shift += 4;
    while (startColumn < shift) shift = std::max(shift - 4, 0);
    if (shift != old) redrawAll = true;
}

// Moves shift in steps of four until the cursor is within the screen width, then takes back
// scrolling that a short line doesn't need. It has to run before the status line and text are
// drawn, since both use shift.
void CEditor::ScrollToCursor() {
    const int old = shift;
    int column = ScreenColumn();
    // The local column is reduced along with shift, which saves expanding the line again at every
    // step.
    while (column >= ScreenWidth()) {
        shift += 4;
        column -= 4;
    }
    while (column < 0) {
        shift = std::max(shift - 4, 0);
        column = ScreenColumn();
        if (shift == 0) break;
    }
    // When fewer than eight columns of the line would remain visible, the view slides back as long
    // as the cursor keeps its place on the screen. For a line of 10 columns with the cursor at its
    // end and shift 8, it goes to 4 and then 0.
    const int length = ExpandedColumn(LineText(CursorLine()), LineLength(CursorLine()));
    while (shift > 0 && length - shift < 8 && ScreenColumn() + 4 < ScreenWidth())
        shift = std::max(shift - 4, 0);
    if (shift != old) redrawAll = true;
}

// Builds a full row of cells and writes it at once; columns past the line's end and rows past the
// last line stay blank, which wipes what stood there. Colouring a line advances the highlighter's
// stack, so rows have to be drawn from the top down, starting from the state DrawAll restores.
void CEditor::DrawLine(int screenRow, int line) {
    const int columns = ScreenWidth();
    const ColourAttr colour = ScreenColours[COLOUR_FILE_VIEWER];
    const ColourAttr highlight = ScreenColours[COLOUR_HIGHLIGHT];
    std::vector<Cell> cells(static_cast<size_t>(columns), MakeCell(' ', colour));
    if (line < LineCount()) {
        const wchar_t* text = LineText(line);
        CellString coloured;
        highlighter.ColourLine(text, coloured);
        // These start values form an empty range, so an unmarked line has no highlighted cell.
        int from = INT_MAX, to = INT_MIN;
        if (blockMarked && line >= blockStart.line && line <= blockEnd.line) {
            // The range is in expanded columns and excludes its end. A line the block continues
            // beyond gets INT_MAX as its end, so the highlight runs to the right edge of the
            // screen; just the block's last line stops at blockEnd.
            from = line == blockStart.line ? ExpandedColumn(text, blockStart.index) : 0;
            to = line == blockEnd.line ? ExpandedColumn(text, blockEnd.index) : INT_MAX;
        }
        for (int c = 0; c < columns; ++c) {
            const int at = c + shift;
            Cell& cell = cells[static_cast<size_t>(c)];
            if (at < coloured.Length()) {
                cell.character = Shown(static_cast<wchar_t>(coloured[at].character));
                cell.colour = coloured[at].colour;
            }
            if (at >= from && at < to) cell.colour = highlight;
        }
    }
    if (Console) Console->WriteCells(0, screenRow + 1, cells.data(), columns);
}

void CEditor::PrepareSyntaxState() {
    highlighter.stack.Clear();
    if (highlighter.Enabled()) {
        CellString scratch;
        for (int line = std::max(top - 1000, 0); line < top && line < LineCount(); ++line)
            highlighter.ColourLine(LineText(line), scratch);
    }
    // The state is copied because drawing moves the highlighter's own stack on, while topState can
    // serve again until topStateLine no longer equals top.
    topState.CopyFrom(highlighter.stack);
    topStateLine = top;
}

// Asks the hook for path 0 and, if no file exists there, for path 1. With no hook or an empty path
// highlighting is turned off. The chosen path stays in syntaxFile, so that highlighting can be
// switched on again later.
void CEditor::LoadSyntax() {
    syntaxFile = Westring();
    if (viewerEditorHooks.syntaxFilePath) {
        syntaxFile = viewerEditorHooks.syntaxFilePath(0);
        if (access(syntaxFile.ToUtf8().Data(), F_OK) != 0) syntaxFile = viewerEditorHooks.syntaxFilePath(1);
    }
    if (syntaxFile.Length() > 0)
        highlighter.LoadForFile(syntaxFile, fileName.FileNamePart());
    else
        highlighter.Disable();
    // No line has number -1, so the next DrawAll works the state out anew.
    topStateLine = -1;
}

void CEditor::DrawAll() {
    if (!Console) return;
    if (topStateLine != top) PrepareSyntaxState();
    // The last drawing left the stack as it was below the bottom row, so it goes back to the state
    // at top before the first row is coloured.
    highlighter.stack.CopyFrom(topState);
    Console->BeginUpdate();
    for (int r = 0; r < TextRows(); ++r) DrawLine(r, top + r);
    Console->EndUpdate();
}

void CEditor::DrawStatusLine() {
    if (!Console) return;
    const int columns = ScreenWidth();
    const ColourAttr colour = ScreenColours[COLOUR_MENU];
    Westring text(L"Edit: ");
    // The name field takes what 52 columns for the rest leave over, 28 on an 80-column screen. Run
    // shortens the path by the same figure, so the two have to be changed together.
    text += shownName.AlignLeft(std::max(columns - 52, 0));
    const int line = CursorLine();
    Westring under;
    char buffer[96];
    if (index >= LineLength(line)) {
        under = Westring(L"EOL");
    } else {
        uint32_t c = static_cast<uint32_t>(LineText(line)[index]);
        // The number shown is meant to be the byte in the file where there is one. An undecodable
        // byte carries it in its low eight bits, and a character from 0x80 up in a code-page text
        // is encoded back to get it; other characters show their own value. An 'A' appears as 65
        // x41.
        if (c >= 0xFFFFFF00u) {
            c &= 0xFF;
        } else if (encoding == TE_CODEPAGE && c >= 0x80) {
            wchar_t one[2] = {static_cast<wchar_t>(c), 0};
            Estring bytes = Westring(one).ToCodePage(codePage);
            if (bytes.Length() > 0) c = static_cast<unsigned char>(bytes[0]);
        }
        snprintf(buffer, sizeof buffer, "%3u x%02X", c, c);
        under = Westring(buffer);
    }
    snprintf(buffer, sizeof buffer, " %c%c%c%c Line %-5d Col %-4d ", lineEnding == LE_LF ? 'U' : ' ',
             AutoIndent ? 'I' : ' ', modified ? '*' : ' ', quoteNext ? '"' : ' ', line + 1,
             shift + ScreenColumn() + 1);
    text += Westring(buffer);
    text += under.AlignLeft(11);
    text += Westring(L" ");
    text += FormatEncodingName(encoding, codePage);
    // Cutting and padding to the exact width keeps a long status from running over and a short one
    // from leaving parts of the last one behind.
    Westring row = text.Left(columns).AlignLeft(columns);
    Console->WriteText(0, 0, row.Data(), colour);
}

// Finds the partner of the bracket under the cursor, forwards from an opening one and backwards
// from a closing one, across lines. Other kinds of bracket on the way are not counted. Without a
// bracket here or a partner in the text, the cursor stays.
void CEditor::MatchBracket() {
    static const wchar_t kOpen[] = L"([{<", kClose[] = L")]}>";
    const int line = CursorLine();
    if (index >= LineLength(line)) return;
    const wchar_t c = LineText(line)[index];
    int direction = 0;
    wchar_t partner = 0;
    for (int i = 0; i < 4; ++i) {
        if (c == kOpen[i]) {
            direction = 1;
            partner = kClose[i];
        } else if (c == kClose[i]) {
            direction = -1;
            partner = kOpen[i];
        }
    }
    if (direction == 0) return;
    // The search starts on the bracket itself, which brings depth to 1, and the partner is where
    // it returns to 0. For "(a(b))" from index 0 the depth is 1, then 2 at index 2, 1 at index 4
    // and 0 at index 5.
    int depth = 0, l = line, i = index;
    for (;;) {
        const wchar_t here = LineText(l)[i];
        if (here == c) ++depth;
        if (here == partner) --depth;
        if (depth == 0) {
            GotoLineCol(i, l);
            return;
        }
        if (direction > 0) {
            ++i;
            // A loop rather than a single step, because an empty line has no character to look at
            // and must be passed over; the backward branch does the same.
            while (i >= LineLength(l)) {
                if (++l >= LineCount()) return;
                i = 0;
            }
        } else {
            --i;
            while (i < 0) {
                if (--l < 0) return;
                i = LineLength(l) - 1;
            }
        }
    }
}

void CEditor::GotoLineDialog() {
    int number = CursorLine() + 1;
    // The dialog comes back until the number lies within the text or the user presses Esc, which
    // leaves the cursor where it was.
    for (;;) {
        Dialog dialog(-1, -4, 27, 6, ScreenColours[COLOUR_MESSAGES]);
        dialog.WriteTextCentred8(-1, " Goto Line ", ScreenColours[COLOUR_MESSAGES]);
        dialog.AddIntegerField(17, 1, 1, &number, 6, false, 13);
        dialog.AddStaticText(2, 1, "Line to go to:", ScreenColours[COLOUR_MESSAGES]);
        char range[32];
        snprintf(range, sizeof range, "1-%d", LineCount());
        dialog.AddStaticText(17, 2, range, ScreenColours[COLOUR_MESSAGES]);
        if (dialog.Run() == KEYCODE_ESC) return;
        if (number >= 1 && number <= LineCount()) break;
    }
    top = number - 1 < 5 ? 0 : number - 6;
    row = number - 1 - top;
    // On a screen with too few text rows for that context, the target goes to the bottom row
    // instead.
    if (row >= TextRows()) {
        top = number - TextRows();
        row = TextRows() - 1;
    }
    index = 0;
    preferredColumn = -1;
    redrawAll = true;
}

// Chooses the help page by the file being edited: 10 for the extension mnu in any letter case, 11
// for the settings file, compared by its exact path, and 3 for the rest.
void CEditor::ShowEditorHelp() {
    if (!viewerEditorHooks.showHelp) return;
    const int dot = fileName.FindLast(L'.');
    if (dot >= 0 && wcscasecmp(fileName.Data() + dot + 1, L"mnu") == 0) {
        viewerEditorHooks.showHelp(10);
        return;
    }
    if (editorHooks.settingsFilePath) {
        Westring settings = editorHooks.settingsFilePath();
        if (settings.Length() > 0 && wcscmp(settings.Data(), fileName.Data()) == 0) {
            viewerEditorHooks.showHelp(11);
            return;
        }
    }
    viewerEditorHooks.showHelp(3);
}

void CEditor::EncodingDialog() {
    // The dialog works on copies of the encoding and code page, so leaving it without accepting
    // doesn't touch the editor's own values.
    TextEncoding chosen = static_cast<TextEncoding>(encoding);
    int chosenCodePage = codePage;
    CFormatSelectDlg dialog(Estring("Select File Encoding"), &chosen, &chosenCodePage, &hasBom, 0);
    const int answer = dialog.Run();
    if (answer != 13) return;
    if (chosen == encoding && chosenCodePage == codePage) return;
    // Between two code pages the text is converted in memory, so unsaved edits are kept. Other
    // changes need the file's bytes read again, which is done by Reload below.
    if (encoding == TE_CODEPAGE && chosen == TE_CODEPAGE) {
        ConvertCodePage(codePage, chosenCodePage);
        redrawAll = true;
        return;
    }
    const int oldEncoding = encoding, oldCodePage = codePage;
    encoding = chosen;
    codePage = chosenCodePage;
    // Reload works from the new members, so they are set before the call and put back if it fails.
    if (!Reload()) {
        encoding = oldEncoding;
        codePage = oldCodePage;
    }
    redrawAll = true;
}

namespace {

// The characters of the bytes 0x80-0xFF in a code page; an undecodable byte keeps its own value in
// the reserved range (0xFFFFFF00 | byte), as the loader keeps it. False for an unknown code page.
bool HighByteCharacters(int codePage, wchar_t (&characters)[128]) {
    Westring probe;
    // A space is decoded first as a test of the code page itself. Without it an unknown page would
    // look like one in which all 128 bytes are undecodable.
    if (!probe.DecodeCodePage(" ", codePage)) return false;
    for (int b = 0x80; b < 0x100; ++b) {
        const char byte[2] = {static_cast<char>(b), 0};
        Westring one;
        characters[b - 0x80] = one.DecodeCodePage(byte, codePage) && one.Length() == 1
                                   ? one[0]
                                   : static_cast<wchar_t>(0xFFFFFF00u | static_cast<unsigned>(b));
    }
    return true;
}

}  // namespace

// Rereads the text, the undo and redo pieces and possibly the clipboard as if their bytes had been
// in the other code page. A code page of 0 stands for the one GetTextCodePage returns. From 1252
// to 1251, for example, byte 0xE4 was read as ä and becomes д. codePage is set at the end, so the
// early returns leave text and setting matching.
void CEditor::ConvertCodePage(int from, int to) {
    if (from == 0) from = GetTextCodePage();
    if (to == 0) to = GetTextCodePage();
    if (from == to) return;
    // A code page that iconv cannot open leaves the text as it is.
    wchar_t oldCharacters[128], newCharacters[128];
    if (!HighByteCharacters(from, oldCharacters) || !HighByteCharacters(to, newCharacters)) return;
    // Each character goes back to the byte it was read from and is read again in the new code page,
    // so stepping through code pages and back gives the first text again. A character the old
    // code page has no byte for (typed, say) is no byte of the file: it stays as it is.
    std::unordered_map<wchar_t, wchar_t> reread;
    // Undecodable bytes are in this table under their reserved values, so a byte without a
    // character in the old page can gain one in the new. If two bytes share a character, emplace
    // keeps the lower byte.
    for (int b = 0; b < 128; ++b) reread.emplace(oldCharacters[b], newCharacters[b]);
    auto convert = [&](const wchar_t* text, int length, Westring& converted) {
        converted = Westring();
        converted.Init(length);
        wchar_t* out = converted.Data();
        bool changed = false;
        for (int k = 0; k < length; ++k) {
            wchar_t c = text[k];
            if (static_cast<uint32_t>(c) >= 0x80 && c != CTextFile::kNulChar) {
                auto found = reread.find(c);
                if (found != reread.end()) {
                    changed |= found->second != c;
                    c = found->second;
                }
            }
            // Written in place: an append would count the text again for every character.
            *out++ = c;
        }
        *out = 0;
        return changed;
    };
    // The line being edited is stored first, so that the loop below converts it along with the
    // others and no later store puts its old characters back.
    StoreEditedLine();
    Westring converted;
    for (int i = 0; i < LineCount(); ++i) {
        // Lines in which no character changes are not set again, which spares plain ASCII text the
        // work.
        if (convert(LineText(i), LineLength(i), converted)) SetLine(i, converted.Data(), converted.Length());
    }
    // What undo and redo put back are pieces of the same bytes: they are read again as well.
    for (TUndoStack* stack : {&undoStack, &redoStack}) {
        for (int i = 0; i < stack->Count(); ++i) {
            // The list of held lines is copied before Flatten, because the entries are still
            // needed afterwards to be given back one by one.
            UndoItem* item = stack->At(i);
            // Held lines are read again as the text they belong to.
            const std::vector<EditorLine> held = item->heldLines;
            item->Flatten();
            for (const EditorLine& entry : held) GiveBackCopy(entry);
            if (convert(item->text.Data(), item->text.Length(), converted)) item->text = converted;
        }
    }
    // So is the clipboard while it holds what the editor copied from this text.
    WestringStore& clipboard = EditorClipboard();
    // The clipboard is converted if its generation still equals the one noted at the editor's last
    // copy. Text from elsewhere never had the old code page's bytes and has to stay as it is.
    const ClipboardReadResult clipboardRead = RefreshEditorClipboard();
    if ((clipboardRead == CLIPBOARD_OWN_TEXT || clipboardRead == CLIPBOARD_NO_TEXT) &&
        copiedGeneration_ != 0 && copiedGeneration_ == ClipboardGeneration()) {
        bool changed = false;
        for (int i = 0; i < clipboard.Count(); ++i) {
            Westring& line = *clipboard.At(i);
            if (!convert(line.Data(), line.Length(), converted)) continue;
            line = converted;
            changed = true;
        }
        if (changed) {
            // The lines keep their ends.
            const std::vector<bool>* ends = EditorClipboardEnds();
            // The line ends are copied before PutClipboardLines, as ends points into the
            // clipboard's own state, and they are set again after it.
            std::vector<bool> kept;
            if (ends) kept = *ends;
            PutClipboardLines(clipboard);
            // Putting the lines counts as a new clipboard state. Noting its generation lets the
            // next conversion recognise the text as the editor's own again.
            copiedGeneration_ = ClipboardGeneration();
            if (ends) SetEditorClipboardEnds(kept);
        }
    } else {
        // The clipboard no longer holds this editor's copy, so the note is dropped and later
        // conversions leave it alone until the editor copies again.
        copiedGeneration_ = 0;
    }
    codePage = to;
    redrawAll = true;
}

void CEditor::NextTranslationCommand() {
    if (encoding != TE_CODEPAGE) return;
    // Only the code-page encoding gets here, so the text is converted in memory, never reloaded.
    const int current = TranslationCodePage != 0 ? TranslationCodePage : GetTextCodePage();
    // The list moves on when the text is already in the current translation page. With the text in
    // 437 and the translation page at 1252, the first call converts to 1252 and the next one steps
    // further.
    if (current == codePage) NextTranslationCodePage(&TranslationCodePage);
    const int next = TranslationCodePage != 0 ? TranslationCodePage : GetTextCodePage();
    if (next != codePage) ConvertCodePage(codePage, next);
    redrawAll = true;
}

// Lets the user edit the list of code pages, then applies the page chosen after starting again
// from index 0. Code-page text is converted in memory, while text in another encoding is reloaded
// as code-page text, and the settings are put back if that fails.
void CEditor::TranslationListCommand() {
    if (EditTranslationCodePages() != 0) return;
    TranslateCPIndex = 0;
    const int oldEncoding = encoding, oldCodePage = codePage;
    const int oldTranslation = TranslationCodePage, oldIndex = TranslateCPIndex;
    NextTranslationCodePage(&TranslationCodePage);
    const int next = TranslationCodePage != 0 ? TranslationCodePage : GetTextCodePage();
    if (oldEncoding == TE_CODEPAGE) {
        if (next != codePage) ConvertCodePage(codePage, next);
    } else {
        encoding = TE_CODEPAGE;
        codePage = next;
        if (!Reload()) {
            encoding = oldEncoding;
            codePage = oldCodePage;
            TranslationCodePage = oldTranslation;
            TranslateCPIndex = oldIndex;
        }
    }
    redrawAll = true;
}

// Handles the mouse in the text area. Left button events place the cursor and mark, the wheel
// scrolls, and a right press hands the loop a page key to repeat through repeatKey.
void CEditor::HandleMouse(const MouseEvent& mouse, KeyCode& repeatKey) {
    const int rows = ScreenHeight();
    if (mouse.row == rows - 1) return;  // the key bar is handled by the loop
    const int textRow = mouse.row - 1;
    switch (mouse.kind) {
        case MouseEvent::LeftPress:
        case MouseEvent::LeftDrag:
        case MouseEvent::LeftDoubleClick: {
            if (textRow < 0 || textRow >= TextRows()) return;
            const TextPos previous = Cursor();
            // A click below the last line goes to the end of the text.
            if (top + textRow >= LineCount()) {
                GotoLineCol(LineLength(LineCount() - 1), LineCount() - 1);
            } else {
                int column = mouse.column;
                const int line = top + textRow;
                const int at = ColumnToIndex(LineText(line), &column, shift);
                GotoLineCol(at, line);
            }
            if (mouse.kind == MouseEvent::LeftPress) {
                if (blockMarked) redrawAll = true;
                blockMarked = false;
                // A press sets both ends of an unmarked block to the cursor: the anchor from which
                // a following drag starts marking.
                blockStart = blockEnd = Cursor();
            } else if (mouse.kind == MouseEvent::LeftDrag) {
                if (!blockMarked) blockStart = blockEnd = previous;
                ExtendBlock(previous);
            } else {
                SelectWord();
            }
            return;
        }
        case MouseEvent::LeftRelease:
            // A block with no text in it is dropped when the button comes up, so that later
            // commands don't find an empty mark.
            if (blockMarked && blockStart == blockEnd) {
                blockMarked = false;
                redrawAll = true;
            }
            return;
        case MouseEvent::RightPress:
            // The upper third pages up and the lower third pages down. With 25 rows these are rows
            // 1 to 7 and 17 to 23; the status line, the middle and the key bar do nothing.
            if (mouse.row > 0 && mouse.row < rows / 3) repeatKey = KEYCODE_PAGE_UP;
            if (mouse.row > rows * 2 / 3) repeatKey = KEYCODE_PAGE_DOWN;
            return;
        case MouseEvent::Wheel:
            if (mouse.step < 0) {
                if (top + ScreenHeight() - 2 <= LineCount())
                    top = std::min(top + 3, std::max(LineCount() + 2 - ScreenHeight(), 0));
            } else {
                top = std::max(top - 3, 0);
            }
            if (top + row >= LineCount()) row = LineCount() - 1 - top;
            index = std::min(index, LineLength(CursorLine()));
            redrawAll = true;
            return;
        default:
            return;
    }
}

// Moves the block end that follows the cursor, which cursorAtEnd names. While nothing is marked,
// blockStart has to hold the position before the move already; RunCommand, Run and HandleMouse see
// to that.
void CEditor::ExtendBlock(TextPos previous) {
    (void)previous;
    index = std::min(index, LineLength(CursorLine()));
    const TextPos cursor = Cursor();
    if (!blockMarked) {
        blockMarked = true;
        blockEnd = cursor;
        cursorAtEnd = true;
    } else if (cursorAtEnd) {
        blockEnd = cursor;
    } else {
        blockStart = cursor;
    }
    // When the moving end passes the fixed one, the two change places, so blockStart never comes
    // after blockEnd. From an anchor at index 5 a move left to 3 gives the block 3 to 5 with the
    // cursor at its start; going on to 7 gives 5 to 7 with the cursor at its end.
    if (blockEnd < blockStart) {
        std::swap(blockStart, blockEnd);
        cursorAtEnd = !cursorAtEnd;
    }
    redrawAll = true;
}

// Tells whether the mark survives a command that didn't extend it. The key has to be one of those
// listed, and the moving end still has to be at the cursor: a search that finds something
// elsewhere drops the mark. Other keys drop it.
bool CEditor::KeepsBlock(KeyCode key) const {
    switch (key) {
        case KEYCODE_ESC:
        case kCtrlC:
        case kCtrlW:
        case KEYCODE_F1:
        case KEYCODE_F7:
        case KEYCODE_SHIFT_F7:
        case KEYCODE_ALT_F7:
        case kAltComma:
        case kAltPeriod:
        case kAltLeft:
        case kAltRight:
        case KEYCODE_CTRL_INSERT:
        case kShiftCtrlIns:
        case kCtrlKp0:
        case kShiftCtrlKp0:
        case KEYCODE_MOUSE:
        case KEYCODE_SHIFTSTATE:
            break;
        default:
            return false;
    }
    const TextPos active = cursorAtEnd ? blockEnd : blockStart;
    return active == Cursor();
}

// Returns false when the editor is to be left, and true otherwise, even after running out of
// memory.
bool CEditor::Command(KeyCode key, int state) {
    // Each command gets its memory before it changes the text; what the library could not give is
    // said here and the command ends, the editor going on with the text unsaved.
    try {
        return RunCommand(key, state);
    } catch (const std::bad_alloc&) {
        SayOutOfMemory();
        redrawAll = true;
        return true;
    }
}

// Carries out one key. The key is tried as a bookmark, as text to type, as an Alt letter and then
// as a movement or editing key. After that the cursor is put in range and the block is extended,
// kept or dropped.
bool CEditor::RunCommand(KeyCode key, int state) {
    // With nothing marked, both block ends follow the cursor. This gives ExtendBlock its anchor if
    // the key turns out to be a marking move.
    if (!blockMarked) blockStart = blockEnd = Cursor();
    const TextPos previous = Cursor();
    ResetUndoRecord();
    bool changed = false;  // a change clears the Shift state: no block extension
    bool keepBlock = false;
    const KeyCode alt = (key & 0x10000) && !(key & 0x40000) ? AltKeyToChar(key) : key;
    const bool isAltLetter = alt != key;

    // Ctrl with a digit and the NumLock modifier: bookmarks.
    if ((key & 0x40000) && !(key & 0x400000) && (state & 0x10)) {
        // Without that state bit the same codes go on to the movement keys below, where 0x40037
        // acts like kCtrlHome.
        const int base = key & ~(0x40000 | KEYCODE_SHIFT_BIT);
        if ((base >= 0 && base <= 9) || (base >= 0x30 && base <= 0x39)) {
            // The low four bits are the digit in both forms, 3 for 3 as well as for 0x33. Shift
            // sets the bookmark, and a negative index marks one that was never set.
            Bookmark& mark = bookmarks[key & 0xF];
            if (key & KEYCODE_SHIFT_BIT) {
                mark.index = index;
                mark.line = CursorLine();
            } else if (mark.index >= 0) {
                // Lines may have been deleted since the bookmark was set, so the line is limited
                // to the last one; GotoLineCol limits the index.
                GotoLineCol(mark.index, std::min(mark.line, LineCount() - 1));
            }
            return true;
        }
    }

    if (quoteNext && !(key & 0x10000) && key >= 1 && key <= 0xFFFF && key != 13 && key != 10) {
        // After kCtrlQ a key that would be a command is typed as a character. The codes 13 and 10
        // are excepted and go on to their ordinary handling.
        TypeChar(static_cast<wchar_t>(key));
        changed = true;
    } else if (key == KEYCODE_TAB || (key >= 32 && key < 0x10000 && key != 127 && key != KEYCODE_ENTER &&
                                      !((state & (kStateCtrl | kStateAlt)) && key == 32))) {
        TypeChar(static_cast<wchar_t>(key));
        changed = true;
    } else if (key == 32) {
        // A plain space was typed by the branch above, so this one is reached with Ctrl or Alt
        // held. Alt selects the other form of copying.
        CopyFromLineAbove((state & kStateAlt) != 0);
        changed = true;
    } else if (key == kKeypadPlus || key == kKeypadMinus || key == kKeypadStar) {
        TypeChar(static_cast<wchar_t>(key & 0xFF));
        changed = true;
    } else if (isAltLetter && !(key >= kAlt1 && key <= kAlt8) && key != kAltComma && key != kAltPeriod &&
               key != kAltH) {
        switch (alt) {
            case '[':
            case 'm':
                MatchBracket();
                break;
            case 'l':
                GotoLineDialog();
                break;
            case 's':
                // When this turns marking on, the common end of the method calls ExtendBlock at
                // once and so starts an empty block at the cursor. When it turns marking off,
                // keepBlock leaves the finished block marked.
                markMode = !markMode;
                keepBlock = true;
                break;
            case 'i':
                AutoIndent = !AutoIndent;
                break;
            case 'u':
                lineEnding = lineEnding == LE_LF ? LE_CRLF : LE_LF;
                // The whole text takes the new line end, the lines that kept their own too.
                for (EditorLine& entry : lines) entry.bareLf = false;
                modified = true;
                break;
            case 'e':
                EncodingDialog();
                break;
            case 'c':
                TranslationListCommand();
                break;
            case 't':
                NextTranslationCommand();
                break;
            default:
                break;
        }
    } else {
        switch (Unshifted(key)) {
            case KEYCODE_UP:
                CursorUp();
                break;
            case KEYCODE_DOWN:
                CursorDown();
                break;
            case KEYCODE_LEFT:
                CursorLeft();
                break;
            case KEYCODE_RIGHT:
                CursorRight();
                break;
            case KEYCODE_HOME:
                index = 0;
                preferredColumn = -1;
                break;
            case KEYCODE_END:
                index = LineLength(CursorLine());
                preferredColumn = -1;
                break;
            case KEYCODE_PAGE_UP:
                if (top == 0) {
                    row = 0;
                    index = 0;
                } else {
                    // A page is two lines less than the text rows, 21 of 23 on a 25-row screen, so
                    // two lines stay in view for orientation. The cursor keeps its row.
                    top = std::max(top - (ScreenHeight() - 4), 0);
                    int column = preferredColumn >= 0 ? preferredColumn : shift + ScreenColumn();
                    index = ColumnToIndex(LineText(CursorLine()), &column, 0);
                }
                redrawAll = true;
                break;
            case KEYCODE_PAGE_DOWN:
                // When less than a page is left, the cursor goes to the last line without
                // scrolling. Otherwise enough lines remain for the new top to lie within the text.
                if (LineCount() < top + ScreenHeight() - 3) {
                    row = std::min(TextRows() - 1, LineCount() - 1 - top);
                    index = LineLength(CursorLine());
                } else {
                    top += ScreenHeight() - 4;
                    if (top + row >= LineCount()) row = LineCount() - 1 - top;
                    int column = preferredColumn >= 0 ? preferredColumn : shift + ScreenColumn();
                    index = ColumnToIndex(LineText(CursorLine()), &column, 0);
                }
                redrawAll = true;
                break;
            case kCtrlHome:
            case 0x40037:
                // These two keys go to the corners of the visible page; kCtrlPgUp and kCtrlPgDn go
                // to the ends of the whole text.
                row = 0;
                index = 0;
                break;
            case kCtrlEnd:
            case 0x40031:
                row = std::min(TextRows() - 1, LineCount() - 1 - top);
                index = LineLength(CursorLine());
                break;
            case kCtrlPgUp:
            case 0x40039:
                GotoLineCol(0, 0);
                redrawAll = true;
                break;
            case kCtrlPgDn:
            case 0x40033:
                GotoLineCol(LineLength(LineCount() - 1), LineCount() - 1);
                redrawAll = true;
                break;
            case KEYCODE_CTRL_LEFT:
            case 0x40034:
                WordLeft();
                break;
            case KEYCODE_CTRL_RIGHT:
            case 0x40036:
                WordRight();
                break;
            default:
                // The full key is tested here, not the one with Shift removed, because Shift
                // selects a different command for several of these keys, such as Delete and F7.
                switch (key) {
                    case kCtrlQ:
                        quoteNext = true;
                        break;
                    case KEYCODE_ENTER:
                    case KEYCODE_SHIFT_ENTER:
                        if (key == KEYCODE_SHIFT_ENTER || (state & kStateShift)) {
                            NewLineAbove();
                        } else {
                            SplitLine(AutoIndent);
                            CursorDown();
                        }
                        changed = true;
                        break;
                    case KEYCODE_ALT_ENTER:
                        // Moving to the line's end first makes the split open a new line below
                        // without breaking the current one.
                        index = LineLength(CursorLine());
                        SplitLine(AutoIndent);
                        CursorDown();
                        changed = true;
                        break;
                    case KEYCODE_BACKSPACE:
                        DeleteChar(true);
                        changed = true;
                        break;
                    case KEYCODE_DELETE:
                        DeleteChar(false);
                        changed = true;
                        break;
                    case KEYCODE_CTRL_BACKSPACE:
                        DeleteWordLeft();
                        changed = true;
                        break;
                    case KEYCODE_CTRL_DELETE:
                        DeleteWordRight();
                        changed = true;
                        break;
                    case kCtrlY:
                        DeleteLine();
                        changed = true;
                        break;
                    case kCtrlD:
                        DuplicateLine();
                        changed = true;
                        break;
                    case kAltLeft:
                        // An IndentWidth of zero or less still shifts by one column, so the
                        // command has an effect in either direction.
                        ShiftIndentCommand(-std::max(IndentWidth, 1));
                        changed = true;
                        break;
                    case kAltRight:
                        ShiftIndentCommand(std::max(IndentWidth, 1));
                        changed = true;
                        break;
                    case kCtrlA:
                        // The block just marked stays, as after a Shift move to the text's end.
                        MarkAll();
                        changed = true;
                        keepBlock = true;
                        break;
                    case kCtrlW:
                        SelectWord();
                        CopyBlock(false);
                        changed = true;
                        break;
                    case kF4:
                    case kCtrlX:
                    case KEYCODE_SHIFT_DELETE:
                        CutBlock();
                        changed = true;
                        break;
                    case kF5:
                    case kCtrlC:
                    case KEYCODE_CTRL_INSERT:
                    case kCtrlKp0:
                        // Copying doesn't alter the text, yet changed is set here as for searches:
                        // Shift is part of the command and must not also extend the block.
                        CopyBlock((state & kStateShift) != 0);
                        changed = true;
                        break;
                    case kShiftCtrlIns:
                    case kShiftCtrlKp0:
                        CopyBlock(true);
                        changed = true;
                        break;
                    case kF6:
                    case kCtrlV:
                    case KEYCODE_SHIFT_INSERT:
                        // With nothing to paste the block stays as it was, marked too.
                        if (!Paste()) keepBlock = true;
                        changed = true;
                        break;
                    case KEYCODE_ALT_BACKSPACE:
                        Undo();
                        changed = true;
                        break;
                    case kAltShiftBackspace:
                        Redo();
                        changed = true;
                        break;
                    case KEYCODE_F7:
                        SearchCommand(true, false);
                        changed = true;
                        break;
                    case KEYCODE_SHIFT_F7:
                        SearchCommand(false, false);
                        changed = true;
                        break;
                    case KEYCODE_ALT_F7:
                        SearchCommand(false, true);
                        changed = true;
                        break;
                    case kF8:
                        ReplaceCommand();
                        changed = true;
                        break;
                    case kAltComma:
                        FindWordUnderCursor(true);
                        changed = true;
                        break;
                    case kAltPeriod:
                        FindWordUnderCursor(false);
                        changed = true;
                        break;
                    case KEYCODE_F1:
                        ShowEditorHelp();
                        redrawAll = true;
                        break;
                    case kF2:
                        // Save returns 0 on success, and the text counts as modified until then.
                        if (Save(fileName) == 0) modified = false;
                        redrawAll = true;
                        break;
                    case kF3: {
                        Westring name = fileName;
                        SaveAs(name);
                        redrawAll = true;
                        break;
                    }
                    case KEYCODE_ESC:
                    case KEYCODE_F10:
                    case kShiftF10:
                        // The false passes through Command and ends the loop in Run. If the user
                        // decides to stay, the block stays marked.
                        if (ConfirmLeave(key == kShiftF10)) return false;
                        redrawAll = true;
                        keepBlock = true;
                        break;
                    case KEYCODE_INSERT:
                        OverStrike = !OverStrike;
                        break;
                    case kAltH:
                        if (highlighter.Enabled())
                            highlighter.Disable();
                        else if (syntaxFile.Length() > 0)
                            highlighter.LoadForFile(syntaxFile, fileName.FileNamePart());
                        // The saved state belongs to the highlighting just switched, so it is
                        // marked as out of date.
                        topStateLine = -1;
                        redrawAll = true;
                        break;
                    default:
                        if (key >= kAlt1 && key <= kAlt8) {
                            // The position in the range is the width: kAlt1 gives 1 and kAlt8
                            // gives 8. All lines are drawn again because their tabs expand
                            // differently.
                            TabWidth = key - kAlt1 + 1;
                            redrawAll = true;
                        }
                        break;
                }
                break;
        }
    }

    // A command may have removed lines or characters under the cursor. This is put right before
    // the steps below use the cursor's line and before it becomes a block end.
    if (CursorLine() >= LineCount() || index > LineLength(CursorLine())) ClampCursor();
    // The line being edited goes into the pool once the cursor has left it.
    if (EditedLine() >= 0 && EditedLine() != CursorLine()) StoreEditedLine();
    const bool extend = ((state & kStateShift) || markMode) && !changed && key != KEYCODE_SHIFTSTATE;
    if (extend) {
        ExtendBlock(previous);
    } else if (blockMarked && !keepBlock && !KeepsBlock(key)) {
        blockMarked = false;
        redrawAll = true;
    }
    return true;
}

// Opens the file and runs the editor until it is left. The result is 0 both when the file can't be
// opened and after normal editing, so it doesn't tell the caller which happened.
int CEditor::Run(const wchar_t* name, int64_t position, int length) {
    static const char* const kLabels[10] = {"1Help",  "2Save",   "3SaveAs", "4Cut", "5Copy",
                                            "6Paste", "7Search", "8Rplace", "",     "10Quit"};
    if (!Open(name, position, length)) return 0;
    LoadSyntax();
    shownName = fileName;
    ShortenPath(shownName, std::max(ScreenWidth() - 52, 8));
    // The clock is turned off while the editor owns the screen, and the old setting is put back on
    // leaving.
    savedClock = Clock;
    Clock = 0;
    if (viewerEditorHooks.removeClock) viewerEditorHooks.removeClock();
    Win screen(0, 0, ScreenWidth() - 1, ScreenHeight() - 1, ScreenColours[COLOUR_FILE_VIEWER], -1, true);
    window = &screen;
    screen.SetOrigin(0, 1);
    if (viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar(kLabels);

    KeyCode repeatKey = 0, barKey = 0;
    int repeats = 0;
    for (;;) {
        // Drawing may need memory (a line read as one byte a character is widened first): when it
        // runs out, the user is told and the next key is read all the same.
        try {
            ClampCursor();
            ScrollToCursor();
            DrawStatusLine();
            // The colouring state at the top is worked out again after changes that may reach
            // above it.
            if (redrawAll) topStateLine = -1;
            DrawAll();
            redrawAll = false;
        } catch (const std::bad_alloc&) {
            // Showing the message may need memory too. A second failure is ignored, so the loop
            // still gets to read a key.
            try {
                SayOutOfMemory();
            } catch (const std::bad_alloc&) {
            }
            redrawAll = true;
        }
        if (Console) {
            // One row is added for the status line above the text.
            Console->SetCursorPos(ScreenColumn(), row + 1);
            Console->SetCursorSize(OverStrike ? 80 : 15);
        }

        MouseEvent mouse;
        KeyCode key;
        if (repeatKey != 0) {
            // While a page key repeats, the first read waits with 200 and later ones with 0, which
            // gives a pause before the paging goes on quickly.
            key = ReadKey(&mouse, repeats == 0 ? 200 : 0);
            if (key == 0) {
                key = repeatKey;
                ++repeats;
                // A repeated key carries no modifiers, so a Shift held at the time doesn't make
                // the paging mark text.
                mouse.state = 0;
            } else {
                // Any real event, such as the release of the button, ends the repetition and is
                // then handled itself.
                repeatKey = 0;
                repeats = 0;
            }
        } else {
            do key = ReadKey(&mouse, -1);
            while (key == KEYCODE_SHIFTSTATE);
        }
        if (Console) Console->SetCursorSize(0);

        int state = mouse.state;
        if (key == KEYCODE_MOUSE) {
            if (mouse.row == ScreenHeight() - 1 && viewerEditorHooks.keyBarClickToKey) {
                KeyCode label = viewerEditorHooks.keyBarClickToKey(mouse);
                // Moves one range of key bar codes onto the codes the editor's commands use:
                // 0x10071 becomes 0x3005D, which is kShiftF10.
                if (label >= 0x10068 && label <= 0x10071) label += 0x30054 - 0x10068;
                if (mouse.kind == MouseEvent::LeftPress || mouse.kind == MouseEvent::RightPress) {
                    // The label works like a button: the press is only remembered, and the key
                    // runs if the release falls on the same label. Letting go elsewhere runs
                    // nothing.
                    barKey = label;
                    continue;
                }
                if ((mouse.kind == MouseEvent::LeftRelease || mouse.kind == MouseEvent::RightRelease) &&
                    label == barKey && label != 0) {
                    barKey = 0;
                    key = label;
                    state = 0;
                } else {
                    continue;
                }
            } else {
                const TextPos before = Cursor();
                // Mouse events bypass RunCommand, so the anchor for marking is set here in the
                // same way.
                if (!blockMarked) blockStart = blockEnd = before;
                HandleMouse(mouse, repeatKey);
                // A click can leave the line being edited just as a key can, so the line is stored
                // here as well.
                if (EditedLine() >= 0 && EditedLine() != CursorLine()) StoreEditedLine();
                // A right press may have set a new repeatKey, and its first read has to wait the
                // longer time again.
                repeats = 0;
                continue;
            }
        }
        if (!Command(key, state)) break;
    }
    // The window is a local object that ends with this method, so the pointer to it is cleared
    // first.
    window = nullptr;
    Clock = savedClock;
    return 0;
}
