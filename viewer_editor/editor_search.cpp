/*
 * Finds SearchPattern in the editor's lines, forwards or backwards, and can replace it with
 * ReplacePattern, pushing one undo record per replacement. The commands at the end pass the cursor
 * position to SearchReplace, which may first fill the shared search settings from a dialog and
 * then walks line by line. A plain search hands its match back through the position arguments, for
 * ShowFoundMatch to display. The walk stops at the first or last line without wrapping round, and
 * a match cannot span a line break.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/word_chars.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/search_text.h"

namespace {

// The search dialog: false after Esc.
bool AskSearch(bool replace) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Dialog dialog(-1, -3, 65, replace ? 9 : 7, colour);
    // The dialog edits copies, so Esc leaves the shared settings untouched.
    Westring pattern = SearchPattern, replacement = ReplacePattern;
    char caseSensitive = SearchCaseSensitive, reverse = SearchReverse, wholeWord = SearchWholeWord;
    const int r = replace ? 6 : 4;
    dialog.AddStringField(1, 1, 1, &pattern, 40, -1, 5);
    if (replace) dialog.AddStringField(1, 4, 1, &replacement, 40, -1, 6);
    dialog.AddPushButton(10, r, 1, 13, "_OK");
    dialog.AddPushButton(18, r, 0, 27, "Cancel");
    dialog.AddCheckBox(43, 1, 1, &caseSensitive, "Case Sensitive", true);
    dialog.AddCheckBox(43, 2, 1, &reverse, "Reverse", true);
    dialog.AddCheckBox(43, 3, 1, &wholeWord, "Whole Word", true);
    dialog.AddStaticText(1, 0, "Search for:", colour);
    if (replace) dialog.AddStaticText(1, 3, "Replace with:", colour);
    dialog.SetHotLetters(replace ? "spo" : "so", replace ? 3 : 2);
    if (dialog.Run() != 13) return false;
    SearchPattern = pattern;
    if (replace) ReplacePattern = replacement;
    SearchCaseSensitive = caseSensitive != 0;
    SearchReverse = reverse != 0;
    SearchWholeWord = wholeWord != 0;
    return true;
}

// 'r', 's', 'a' or 27.
int AskReplace() {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Dialog dialog(-1, -3, 48, 5, colour);
    dialog.WriteTextCentred8(-1, " String Found ", colour);
    int first = dialog.AddPushButton(2, 1, 1, 'r', "Replace");
    dialog.AddPushButton(15, 1, 0, 's', "Skip");
    dialog.AddPushButton(25, 1, 0, 27, "Cancel");
    dialog.AddPushButton(37, 1, 0, 'a', "All");
    dialog.AddExitKey('r');
    dialog.AddExitKey('s');
    dialog.AddExitKey('a');
    dialog.SetDefault(first);
    int answer = dialog.Run();
    // A result of 13 counts as Replace; any other unlisted code becomes 27, a cancel.
    if (answer == 13) answer = 'r';
    return answer == 'r' || answer == 's' || answer == 'a' ? answer : 27;
}

}  // namespace

// Answers 0 for a match or at least one replacement, 1 when nothing was found or replaced, and -1
// for an empty pattern or a cancel before any replacement. On entry line and at are the start;
// only a plain search writes to them.
int CEditor::SearchReplace(int& line, int& at, bool dialog, bool replace, bool quiet) {
    if (dialog && !AskSearch(replace)) return -1;
    const int d = SearchReverse ? -1 : 1;
    // A plain search steps off the start, so repeating it does not find the match under the cursor
    // again; replacing must still consider that match.
    if (!replace) at += d;
    // An empty pattern would match at every index, so n is at least 1 below.
    if (SearchPattern.Length() == 0) return -1;
    const bool exact = SearchCaseSensitive;
    const Westring pattern = exact ? SearchPattern : SearchPattern.ToUpper();
    const int n = pattern.Length();
    const wchar_t* p = pattern.Data();
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    std::unique_ptr<Win> box(new Win(-1, -4, 16, 3, colour, colour, false));
    box->WriteText8(1, 0, "Searching...", colour);

    bool all = false, cancelled = false, tooLong = false, outOfMemory = false;
    int count = 0;
    int l = line;
    int i = at;
    // Esc is looked for by time, on every line and after every replacement: each line may hold a
    // match (and one line thousands of them). Once "All" is chosen, the first look is at once.
    using Clock = std::chrono::steady_clock;
    constexpr auto kPollInterval = std::chrono::milliseconds(100);
    Clock::time_point lastPoll = Clock::now();
    std::vector<wchar_t> scratch;
    while (l >= 0 && l < LineCount()) {
        const Clock::time_point now = Clock::now();
        if (now - lastPoll >= kPollInterval) {
            lastPoll = now;
            if (EscPressed()) {
                cancelled = true;
                break;
            }
        }
        const int length = LineLength(l);
        bool matchedHere = false;
        if (d > 0 && i < 0) i = 0;
        // Backwards starts at the last index where the pattern fits. With length 2 and n 5, i
        // becomes -3 and the scan skips the line.
        if (d < 0 && i > length - n) i = length - n;
        // Scanning does not keep wide copies of lines stored as bytes.
        const wchar_t* text = LineView(l, scratch);
        while (d > 0 ? i <= length - n : i >= 0) {
            int k = 0;
            while (k < n && (exact ? text[i + k] : UpperChar(text[i + k])) == p[k]) ++k;
            bool match = k == n;
            // A neighbouring word character rejects the match, while a line edge counts as a
            // boundary: "cat" fails in "cats" but passes at the end of "a cat".
            if (match && SearchWholeWord)
                match = (i == 0 || !IsWordChar(text[i - 1])) && (i + n == length || !IsWordChar(text[i + n]));
            if (!match) {
                i += d;
                continue;
            }
            matchedHere = true;
            if (!replace) {
                line = l;
                at = i;
                return 0;
            }
            blockStart = TextPos{l, i};
            blockEnd = TextPos{l, i + n};
            blockMarked = true;
            cursorAtEnd = false;
            if (!all) {
                box.reset();
                GotoLineCol(i, l);
                shift = 0;
                KeepRangeVisible(ExpandedColumn(text, i), ExpandedColumn(text, i + n));
                DrawAll();
                const int answer = AskReplace();
                if (answer == 27) {
                    cancelled = true;
                    // The break leaves only the scan; -2 then stops the outer loop too, being
                    // lower than any ordinary backwards step can give.
                    l = -2;
                    break;
                }
                // Skip moves by one index, not by n, so overlapping matches are offered: after
                // "aa" at 0 in "aaa" comes the one at 1.
                if (answer == 's') {
                    i += d;
                    continue;
                }
                if (answer == 'a') {
                    all = true;
                    lastPoll = Clock::now() - kPollInterval;
                    box.reset(new Win(-1, -4, 16, 3, colour, colour, false));
                    box->WriteText8(1, 0, "Searching...", colour);
                }
            }
            // Filled before the line changes, while the old text can still be read. If 3
            // characters at index 10 give way to 5, endIndex is 15, the end of the new text.
            record = UndoItem();
            record.text.Assign(text + i, n);
            record.startLine = record.endLine = record.atLine = record.afterLine = l;
            record.startIndex = record.atIndex = record.afterIndex = i;
            record.endIndex = i + ReplacePattern.Length();
            // A changed line may hold at most 65535 characters. 65534 - 3 + 5 gives 65536, so that
            // match is left alone and the scan goes on one index further.
            if (length - n + ReplacePattern.Length() >= 65536) {
                // Replace-all says so once, at its end.
                if (all)
                    tooLong = true;
                else
                    SayLineTooLong();
                i += d;
                continue;
            }
            // The line is changed in place; a change that could not be made is neither counted
            // nor recorded, and ends the replacing.
            if (!ReplaceInLine(l, i, n, ReplacePattern.Data(), ReplacePattern.Length())) {
                outOfMemory = true;
                l = -2;
                break;
            }
            PushUndo(record);
            modified = true;
            ++count;
            blockEnd.index = i + ReplacePattern.Length();
            if (!all) {
                DrawAll();
                usleep(200 * 1000);
            }
            // The next candidate lies wholly outside the replacement: behind it forwards, left of
            // the match's start backwards (a candidate overlapping inserted text would rewrite it).
            i = d > 0 ? i + ReplacePattern.Length() : i - n;
            break;  // the line changed: search it again from the new index
        }
        if (l < -1) break;
        // The same line is scanned again, with a fresh length and view, while the pattern still
        // fits; a scan that ran to its end falls through to the next line.
        if (matchedHere && replace && (d > 0 ? i <= LineLength(l) - n : i >= 0)) continue;
        l += d;
        if (l < 0 || l >= LineCount()) break;
        i = d > 0 ? 0 : LineLength(l) - n;
    }
    box.reset();
    // A plain search sets this to 0 as well; the early returns at the top keep the old count.
    lastReplaceCount = count;
    if (replace) blockMarked = false;
    if (tooLong) SayLineTooLong();
    if (outOfMemory) SayOutOfMemory();
    if (replace && all) {
        Westring message = Westring(std::to_wstring(count).c_str()) + Westring(L" replacements");
        ShowMessageBox(message, nullptr, MB_MESSAGE_COLOUR);
    }
    // Tested before the cancel, so Esc after three replacements still answers 0.
    if (count > 0) return 0;
    if (cancelled) return -1;
    if (!quiet) ShowMessageBox(Westring("String not found"), nullptr, MB_OK);
    return 1;
}

// A match of SearchPattern at (line, at): marked as the block (unless a block is being marked), the
// cursor on it and the match in view.
void CEditor::ShowFoundMatch(int line, int at) {
    const int n = SearchPattern.Length();
    if (!markMode) {
        blockStart = TextPos{line, at};
        blockEnd = TextPos{line, at + n};
        blockMarked = true;
        cursorAtEnd = false;
    }
    GotoLineCol(at, line);
    KeepRangeVisible(ExpandedColumn(LineText(line), at), ExpandedColumn(LineText(line), at + n));
    redrawAll = true;
}

void CEditor::SearchCommand(bool dialog, bool reverseOnce) {
    if (reverseOnce) SearchReverse = !SearchReverse;
    int line = CursorLine(), at = index;
    const int result = SearchReplace(line, at, dialog, false, false);
    // Flipped back before the result is tested, so the failure path undoes the flip too.
    if (reverseOnce) SearchReverse = !SearchReverse;
    if (result != 0) {
        redrawAll = true;
        return;
    }
    ShowFoundMatch(line, at);
}

void CEditor::ReplaceCommand() {
    int line = CursorLine(), at = index;
    SearchReplace(line, at, true, true, false);
    // Replacements made after "All" do not move the cursor, so its line may have become shorter
    // than its index.
    ClampCursor();
    redrawAll = true;
}

void CEditor::FindWordUnderCursor(bool backwards) {
    const bool wholeWord = SearchWholeWord, reverse = SearchReverse;
    SelectWord();
    if (!blockMarked) return;
    // The word stays as SearchPattern for later searches, while the whole-word and direction
    // settings are put back below. Case sensitivity follows the current setting.
    SearchPattern = BlockText(blockStart, blockEnd);
    SearchWholeWord = true;
    SearchReverse = backwards;
    int line = CursorLine(), at = index;
    const int result = SearchReplace(line, at, false, false, true);
    SearchWholeWord = wholeWord;
    SearchReverse = reverse;
    if (result != 0) return;
    ShowFoundMatch(line, at);
}
