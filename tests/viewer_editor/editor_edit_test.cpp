#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/foundation/address_space_cap.h"
#include "tests/viewer_editor/editor_fixture.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/search_text.h"

namespace {

constexpr int kShift = 1;
constexpr KeyCode kAltRight = 0x1009D;
constexpr KeyCode kRedo = 0x3000E;
constexpr KeyCode kCtrlY = 25;
constexpr KeyCode kF5 = 0x1003F;
constexpr KeyCode kF6 = 0x10040;
constexpr KeyCode kF4 = 0x1003E;

}  // namespace

class EditorEdit : public EditorFixture {
public:
    // An editor holding the text (lines separated by '\n'), cursor at the start.
    void Load(CEditor& editor, const char* text) {
        const std::string path = dir.Write("text", text);
        ASSERT_TRUE(editor.Open(W(path).Data()));
        original = text;
        path_ = path;
    }
    void UndoAll(CEditor& editor) {
        for (int i = 0; i < 5000 && editor.undoStack.Count() > 0; ++i) editor.Undo();
    }
    std::string original, path_;
};

TEST_F(EditorEdit, TypingAndUndoRedoOneStepPerCharacter) {
    CEditor editor;
    Load(editor, "ab\n");
    Key(KEYCODE_RIGHT);
    Type("xyz");
    Feed(editor);
    EXPECT_EQ(Text(editor), L"axyzb\n");
    // The cursor moved away: the first undo only brings it back.
    Key(KEYCODE_HOME);
    Key(KEYCODE_ALT_BACKSPACE);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"axyzb\n");
    EXPECT_EQ(editor.CursorIndex(), 4);
    const wchar_t* steps[] = {L"axyb\n", L"axb\n", L"ab\n"};
    for (const wchar_t* step : steps) {
        Key(KEYCODE_ALT_BACKSPACE);
        Feed(editor);
        EXPECT_EQ(Text(editor), step);
    }
    Key(KEYCODE_ALT_BACKSPACE);  // an empty stack does nothing
    Feed(editor);
    EXPECT_EQ(Text(editor), L"ab\n");
    for (int i = 0; i < 3; ++i) Key(kRedo);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"axyzb\n");
}

TEST_F(EditorEdit, UndoAllOfMixedChangesGivesTheOriginalBytes) {
    CEditor editor;
    Load(editor, "    alpha beta\ngamma (delta)\nlast\n");
    AutoIndent = true;
    // Split, type, delete words and lines, indent a block, move it by cut and paste, replace all.
    Key(KEYCODE_END);
    for (int i = 0; i < 4; ++i) Key(KEYCODE_CTRL_LEFT);
    Key(KEYCODE_ENTER);
    Type("new");
    Key(KEYCODE_CTRL_BACKSPACE);
    Key(KEYCODE_DOWN);
    Key(kCtrlY);
    Key(0x10051);  // PgDn
    Key(0x10074);  // Ctrl-Right
    Key(KEYCODE_UP, kShift);
    Key(KEYCODE_UP, kShift);
    Key(kAltRight);
    Key(kF4);
    Key(0x10084);  // Ctrl-PgUp
    Key(kF6);
    Key(0x4);  // Ctrl-D
    Feed(editor);
    SearchPattern = L"a";
    ReplacePattern = L"AA";
    SearchCaseSensitive = true;
    SearchReverse = SearchWholeWord = false;
    Key('a');            // All
    Key(KEYCODE_ENTER);  // the count
    int line = 0, at = 0;
    editor.GotoLineCol(0, 0);
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
    EXPECT_GT(editor.lastReplaceCount, 3);
    EXPECT_NE(Text(editor), L"    alpha beta\ngamma (delta)\nlast\n");
    UndoAll(editor);
    ASSERT_EQ(editor.Save(W(path_)), 0);
    EXPECT_EQ(ReadBytes(path_), original);
}

TEST_F(EditorEdit, StreamBlocksCopyMoveAndDelete) {
    CEditor editor;
    Load(editor, "one two\nthree four\nfive\n");
    // Shift-Down from the middle of a line marks to the same column below.
    Key(KEYCODE_RIGHT);
    Key(KEYCODE_RIGHT);
    Key(KEYCODE_DOWN, kShift);
    Feed(editor);
    ASSERT_TRUE(editor.blockMarked);
    EXPECT_EQ(std::wstring(editor.BlockText(editor.blockStart, editor.blockEnd).Data()), L"e two\r\nth");
    // Copy (F5 copies, then the marking goes), paste at the end of the last line.
    Key(kF5);
    Key(0x10076);  // Ctrl-PgDn
    Key(kF6);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"one two\nthree four\nfive\ne two\nth");
    // Move: cut a block and paste it elsewhere.
    editor.GotoLineCol(0, 0);
    Key(KEYCODE_RIGHT, kShift);
    Key(KEYCODE_RIGHT, kShift);
    Key(KEYCODE_RIGHT, kShift);
    Key(KEYCODE_RIGHT, kShift);
    Key(kF4);
    Key(KEYCODE_DOWN);
    Key(KEYCODE_END);
    Key(kF6);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"two\nthree fourone \nfive\ne two\nth");
    // Typing replaces a marked block of two lines; one undo brings it back.
    editor.GotoLineCol(1, 1);
    Key(KEYCODE_DOWN, kShift);
    Type("Z");
    Feed(editor);
    EXPECT_EQ(Text(editor), L"two\ntZive\ne two\nth");
    Key(KEYCODE_ALT_BACKSPACE);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"two\nthree fourone \nfive\ne two\nth");
    // Delete a block with Del.
    editor.GotoLineCol(0, 0);
    Key(0x10075, 0);  // Ctrl-End
    Feed(editor);
    editor.GotoLineCol(0, 0);
    Key(KEYCODE_DOWN, kShift);
    Key(KEYCODE_DOWN, kShift);
    Key(KEYCODE_DELETE);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"five\ne two\nth");
}

TEST_F(EditorEdit, LineCommands) {
    CEditor editor;
    Load(editor, "a\nb\nc\nd\ne\nf\n");
    // Backspace at index 0 of line 5 joins it to line 4.
    editor.GotoLineCol(0, 5);
    Key(KEYCODE_BACKSPACE);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"a\nb\nc\nd\nef\n");
    EXPECT_EQ(editor.CursorLine(), 4);
    EXPECT_EQ(editor.CursorIndex(), 1);
    // Ctrl-Y on the last line empties it but keeps it; elsewhere it removes the line.
    editor.GotoLineCol(0, editor.LineCount() - 1);
    Key(kCtrlY);
    Feed(editor);
    editor.GotoLineCol(0, 0);
    Key(kCtrlY);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"b\nc\nd\nef\n");
    // Auto-indented Enter between two words.
    CEditor indented;
    Load(indented, "    first second\n");
    AutoIndent = true;
    indented.GotoLineCol(9, 0);
    Key(KEYCODE_ENTER);
    Feed(indented);
    EXPECT_EQ(Text(indented), L"    first\n    second\n");
    EXPECT_EQ(indented.CursorLine(), 1);
    EXPECT_EQ(indented.CursorIndex(), 4);
    // Alt-Right with a block from line 2 index 0 to line 5 index 0 indents lines 2, 3 and 4.
    CEditor block;
    Load(block, "l0\nl1\nl2\nl3\nl4\nl5\n");
    block.GotoLineCol(0, 2);
    for (int i = 0; i < 3; ++i) Key(KEYCODE_DOWN, kShift);
    Key(kAltRight);
    Feed(block);
    EXPECT_EQ(Text(block), L"l0\nl1\n    l2\n    l3\n    l4\nl5\n");
    EXPECT_TRUE(block.blockMarked);
    // Ctrl-D duplicates the last line and undo takes the copy away again.
    CEditor last;
    Load(last, "x\ny");
    last.GotoLineCol(0, 1);
    Key(0x4);
    Feed(last);
    EXPECT_EQ(Text(last), L"x\ny\ny");
    last.Undo();
    EXPECT_EQ(Text(last), L"x\ny");
}

TEST_F(EditorEdit, PasteLimitsAndBookmarks) {
    CEditor editor;
    Load(editor, "start end\nx\nmark here\n");
    // NumLock (0x10) with Ctrl+Shift+3 sets bookmark 3.
    editor.GotoLineCol(5, 2);
    Key(0x60003, 0x10 | kShift);
    Feed(editor);
    // A three-line paste into the middle of line 0 joins its ends; the bookmark moves two down.
    WestringStore& clip = EditorClipboard();
    clip.FreeAll();
    clip.Push(new Westring(L"A"));
    clip.Push(new Westring(L"B"));
    clip.Push(new Westring(L"C"));
    editor.GotoLineCol(6, 0);
    Key(kF6);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"start A\nB\nCend\nx\nmark here\n");
    editor.GotoLineCol(0, 0);
    Key(0x40003, 0x10);
    Feed(editor);
    EXPECT_EQ(editor.CursorLine(), 4);
    EXPECT_EQ(editor.CursorIndex(), 5);
    // Undoing the paste moves the bookmark back.
    editor.GotoLineCol(1, 2);
    editor.Undo();
    EXPECT_EQ(editor.bookmarks[3].line, 2);
    // Without NumLock, Ctrl+3 of the digit row does nothing.
    editor.GotoLineCol(0, 0);
    Key(0x40003, 0);
    Feed(editor);
    EXPECT_EQ(editor.CursorLine(), 0);
    // A clipboard line of 70,000 characters is not pasted into a non-empty line.
    clip.FreeAll();
    clip.Push(new Westring(Westring::Repeat(L'q', 70000)));
    const std::wstring before = Text(editor);
    Key(kF6);
    Key(KEYCODE_ENTER);  // the message
    Feed(editor);
    EXPECT_EQ(Text(editor), before);
}

// A change that would make a line longer than the limit does nothing and says why: the Enter
// queued behind the command closes the message instead of splitting the line.
TEST_F(EditorEdit, LineLimitRefusalsSayWhy) {
    const std::string full(65535, 'a'), half(40000, 'b'), other(30000, 'c');
    struct Case {
        const char* what;
        std::string text;
        int line, index;
        KeyCode key;
        int state;
    } cases[] = {
        {"typing", full + "\n", 0, 65535, 'z', 0},
        {"typing, a 100,000-character line", std::string(100000, 'a'), 0, 5, 'z', 0},
        {"Del joining", half + "\n" + other + "\n", 0, 40000, KEYCODE_DELETE, 0},
        {"Backspace joining", half + "\n" + other + "\n", 1, 0, KEYCODE_BACKSPACE, 0},
        {"Alt-Space", half + "\n" + other + "\n", 1, 0, ' ', kStateAlt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEditor editor;
        Load(editor, c.text.c_str());
        editor.GotoLineCol(c.index, c.line);
        const std::wstring before = Text(editor);
        Key(c.key, c.state);
        Key(KEYCODE_ENTER);
        Feed(editor);
        EXPECT_EQ(editor.LineCount(), std::count(c.text.begin(), c.text.end(), '\n') + 1);
        EXPECT_EQ(Text(editor), before);
    }

    // Replace-all skips a replacement that would pass the limit and says so once.
    CEditor editor;
    Load(editor, ("xa\na" + std::string(65534, 'b') + "\n").c_str());
    SearchPattern = L"a";
    ReplacePattern = L"aa";
    SearchCaseSensitive = true;
    SearchReverse = SearchWholeWord = false;
    Key('a');            // All
    Key(KEYCODE_ENTER);  // the line is too long
    Key(KEYCODE_ENTER);  // the count
    int line = 0, at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
    EXPECT_EQ(editor.lastReplaceCount, 1);
    EXPECT_EQ(editor.LineString(0).ToUtf8().Data(), std::string("xaa"));
    EXPECT_EQ(editor.LineLength(1), 65535);
    EXPECT_EQ(console->EventCount(), 0);
}

TEST_F(EditorEdit, UndoStackKeepsTheLastThousandSteps) {
    CEditor editor;
    Load(editor, "");
    for (int i = 0; i < 1005; ++i) editor.TypeChar(L'k');
    EXPECT_EQ(editor.undoStack.Count(), TUndoStack::kLimit);
    UndoAll(editor);
    EXPECT_EQ(editor.LineLength(0), 5);
}

TEST_F(EditorEdit, SearchAndReplaceTable) {
    struct Case {
        const char* text;
        const wchar_t* pattern;
        bool caseSensitive, reverse, wholeWord;
        int startLine, startIndex;
        int result, line, index;
    } cases[] = {
        // The match under the cursor is skipped; the next one is found.
        {"abc abc\n", L"abc", false, false, false, 0, 0, 0, 0, 4},
        // Backwards from the second one finds the first.
        {"abc abc\n", L"abc", false, true, false, 0, 4, 0, 0, 0},
        // A match at the very end of a line; none across a line end.
        {"xx\nyy end\n", L"end", false, false, false, 0, 0, 0, 1, 3},
        {"ab\ncd\n", L"bc", false, false, false, 0, 0, 1, 0, 0},
        // Case.
        {"Cat cat\n", L"cat", true, false, false, 0, 0, 0, 0, 4},
        {"x Cat\n", L"cat", false, false, false, 0, 0, 0, 0, 2},
        {"x Cat\n", L"cat", true, false, false, 0, 0, 1, 0, 0},
        // Whole word: not inside concat, but before a full stop.
        {"concat\nthe cat.\n", L"cat", false, false, true, 0, 0, 0, 1, 4},
        {"concat\n", L"cat", false, false, true, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CEditor editor;
        Load(editor, c.text);
        SearchPattern = c.pattern;
        SearchCaseSensitive = c.caseSensitive;
        SearchReverse = c.reverse;
        SearchWholeWord = c.wholeWord;
        int line = c.startLine, at = c.startIndex;
        EXPECT_EQ(editor.SearchReplace(line, at, false, false, true), c.result);
        if (c.result == 0) {
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(at, c.index);
        }
    }
}

TEST_F(EditorEdit, ReplaceAllCountsAndEachReplacementUndoes) {
    CEditor editor;
    Load(editor, "a cat, a cat\nconcat cat\ncat\n");
    SearchPattern = L"cat";
    ReplacePattern = L"";
    SearchCaseSensitive = false;
    SearchReverse = false;
    SearchWholeWord = true;
    Key('a');
    Key(KEYCODE_ENTER);
    int line = 0, at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
    EXPECT_EQ(editor.lastReplaceCount, 4);
    EXPECT_EQ(Text(editor), L"a , a \nconcat \n\n");
    EXPECT_EQ(editor.undoStack.Count(), 4);
    editor.Undo();
    editor.Undo();
    EXPECT_EQ(Text(editor), L"a , a \nconcat \ncat\n");
    // Esc in the prompt ends without replacing and without "String not found".
    Key(KEYCODE_ESC);
    line = 0;
    at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), -1);
    EXPECT_EQ(console->EventCount(), 0);
    // Backwards replace-all.
    SearchReverse = true;
    SearchWholeWord = false;
    ReplacePattern = L"dog";
    Key('a');
    Key(KEYCODE_ENTER);
    line = editor.LineCount() - 1;
    at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
    EXPECT_EQ(editor.lastReplaceCount, 2);
    EXPECT_EQ(Text(editor), L"a , a \ncondog \ndog\n");
}

// Replace-all finds only text that was there before, in either direction: the same count and
// result forwards and backwards (what a stream editor gives).
TEST_F(EditorEdit, ReplaceAllNeverRewritesItsOwnReplacements) {
    struct Case {
        const char* text;
        const wchar_t *pattern, *replacement;
        int count;
        const wchar_t* result;
    } cases[] = {
        {"aaab\n", L"ab", L"b", 1, L"aab\n"},
        {"aab\n", L"ab", L"b", 1, L"ab\n"},
        {"aaaa\n", L"aa", L"a", 2, L"aa\n"},
        {"xabab\n", L"ab", L"bab", 2, L"xbabbab\n"},
    };
    for (const Case& c : cases) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (reverse ? " backwards" : " forwards"));
            CEditor editor;
            Load(editor, c.text);
            SearchPattern = c.pattern;
            ReplacePattern = c.replacement;
            SearchCaseSensitive = true;
            SearchReverse = reverse;
            SearchWholeWord = false;
            Key('a');            // All
            Key(KEYCODE_ENTER);  // the count
            int line = reverse ? editor.LineCount() - 1 : 0, at = 0;
            EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
            EXPECT_EQ(editor.lastReplaceCount, c.count);
            EXPECT_EQ(Text(editor), c.result);
        }
    }
}

TEST_F(EditorEdit, ScreenShowsStatusTextAndBlock) {
    CEditor editor;
    Load(editor, "Alpha\tbeta\nsecond\n");
    editor.shownName = L"text";
    editor.DrawStatusLine();
    editor.DrawAll();
    const std::wstring status = Row(0);
    EXPECT_EQ(status.substr(0, 10), L"Edit: text");
    EXPECT_NE(status.find(L"Line 1     Col 1    "), std::wstring::npos) << status;
    EXPECT_NE(status.find(L" 65 x41"), std::wstring::npos) << status;
    EXPECT_NE(status.find(L"UTF-8"), std::wstring::npos) << status;
    EXPECT_EQ(Row(1).substr(0, 16), L"Alpha   beta    ");
    editor.GotoLineCol(6, 1);
    editor.DrawStatusLine();
    EXPECT_NE(Row(0).find(L"EOL"), std::wstring::npos);
    // A marked block is drawn in the Highlight colour.
    Key(KEYCODE_LEFT, kShift);
    Feed(editor);
    editor.DrawAll();
    EXPECT_EQ(console->CellAt(5, 2)->colour, ScreenColours[COLOUR_HIGHLIGHT]);
    EXPECT_EQ(console->CellAt(4, 2)->colour, ScreenColours[COLOUR_FILE_VIEWER]);
}

TEST_F(EditorEdit, CursorMovesKeepTheColumnAndBracketsMatch) {
    CEditor editor;
    Load(editor, "long line here\nab\n\tlonger line\nf(a(b))\n");
    editor.GotoLineCol(10, 0);
    Key(KEYCODE_DOWN);
    Feed(editor);
    EXPECT_EQ(editor.CursorIndex(), 2);
    Key(KEYCODE_DOWN);
    Feed(editor);
    EXPECT_EQ(editor.CursorIndex(), 3);  // column 10 behind a TAB of 8
    // Right at the end of a line goes to the next one; at the end of the text it does nothing.
    editor.GotoLineCol(2, 1);
    Key(KEYCODE_RIGHT);
    Feed(editor);
    EXPECT_EQ(editor.CursorLine(), 2);
    EXPECT_EQ(editor.CursorIndex(), 0);
    editor.GotoLineCol(0, editor.LineCount() - 1);
    Key(KEYCODE_RIGHT);
    Feed(editor);
    EXPECT_EQ(editor.CursorLine(), editor.LineCount() - 1);
    // Alt-[ on the first '(' jumps to the last ')'.
    editor.GotoLineCol(1, 3);
    Key(0x1001A);
    Feed(editor);
    EXPECT_EQ(editor.CursorIndex(), 6);
    Key(0x1001A);
    Feed(editor);
    EXPECT_EQ(editor.CursorIndex(), 1);
}

namespace {

size_t PoolBytes(const CEditor& editor) {
    size_t bytes = 0;
    for (int i = 0; i < editor.pool->BlockCount(); ++i) bytes += editor.pool->BlockAt(i)->size;
    return bytes;
}

}  // namespace

// Keys in a long line, visits to other lines and replace-all on one line reuse the memory of the
// copies they replace: the pool grows by a few copies of the line, not by one per key or match.
// Lines a change took out of the text into an undo record are used again once that record goes: a
// paste of 200 lines undone (its redo record holds the lines) and then a typed character (which
// drops the redo record), 30 times over, costs the pool about one paste.
TEST_F(EditorEdit, LinesOfDroppedUndoRecordsAreUsedAgain) {
    CEditor editor;
    Load(editor, "text\n");
    std::string pasted;
    for (int i = 0; i < 200; ++i) pasted += std::string(100, static_cast<char>('a' + i % 26)) + "\n";
    const size_t pasteBytes = sizeof(wchar_t) * 101 * 200;
    WestringStore& clipboard = EditorClipboard();
    SplitIntoLines(Westring(pasted.c_str()), clipboard);
    const size_t before = PoolBytes(editor);
    for (int round = 0; round < 30; ++round) {
        Key(kF6);
        Key(KEYCODE_ALT_BACKSPACE);
        Key('x');
        Key(KEYCODE_BACKSPACE);
    }
    Feed(editor);
    EXPECT_EQ(Text(editor), L"text\n");
    EXPECT_LT(PoolBytes(editor) - before, 3 * pasteBytes);
}

TEST_F(EditorEdit, ChangesToALongLineReuseItsMemory) {
    CEditor editor;
    const std::string longLine(60000, 'a');
    Load(editor, (longLine + "\n" + longLine + "\nshort\n").c_str());
    const size_t lineBytes = sizeof(wchar_t) * 60001;
    const size_t before = PoolBytes(editor);
    editor.GotoLineCol(30000, 0);
    for (int i = 0; i < 100; ++i) {
        Key('x');
        Key(KEYCODE_BACKSPACE);
    }
    for (int i = 0; i < 20; ++i) {
        Key(KEYCODE_DOWN);
        Key('y');
        Key(KEYCODE_UP);
        Key(KEYCODE_BACKSPACE);
    }
    Feed(editor);
    EXPECT_LT(PoolBytes(editor) - before, 6 * lineBytes);
    EXPECT_EQ(editor.LineLength(0), 59980);
    EXPECT_EQ(editor.LineLength(1), 60020);
    UndoAll(editor);
    EXPECT_EQ(editor.LineString(0).ToUtf8().Data(), longLine);
    EXPECT_EQ(editor.LineString(1).ToUtf8().Data(), longLine);

    CEditor replaced;
    Load(replaced, (std::string(2000, 'a') + "\n").c_str());
    const size_t start = PoolBytes(replaced);
    SearchPattern = L"a";
    ReplacePattern = L"bc";
    SearchCaseSensitive = true;
    SearchReverse = SearchWholeWord = false;
    Key('a');            // All
    Key(KEYCODE_ENTER);  // the count
    int line = 0, at = 0;
    EXPECT_EQ(replaced.SearchReplace(line, at, false, true, false), 0);
    EXPECT_EQ(replaced.lastReplaceCount, 2000);
    EXPECT_EQ(replaced.LineLength(0), 4000);
    EXPECT_LT(PoolBytes(replaced) - start, 8 * sizeof(wchar_t) * 4001);
    // The stack keeps the last thousand replacements.
    UndoAll(replaced);
    std::string half;
    for (int i = 0; i < 1000; ++i) half += "bc";
    EXPECT_EQ(replaced.LineString(0).ToUtf8().Data(), half + std::string(1000, 'a'));
}

// Esc stops replace-all also when every line holds a match; what was replaced stays, each
// replacement one undo step.
TEST_F(EditorEdit, EscStopsReplaceAllWithAMatchOnEveryLine) {
    CEditor editor;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "a\n";
    Load(editor, text.c_str());
    SearchPattern = L"a";
    ReplacePattern = L"b";
    SearchCaseSensitive = true;
    SearchReverse = SearchWholeWord = false;
    Key('a');  // All
    Key(KEYCODE_ESC);
    Key(KEYCODE_ENTER);  // the count
    int line = 0, at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, true, false), 0);
    EXPECT_EQ(console->EventCount(), 0);
    EXPECT_GE(editor.lastReplaceCount, 1);
    EXPECT_LT(editor.lastReplaceCount, 3000);
    EXPECT_EQ(editor.undoStack.Count(), editor.lastReplaceCount);
}

// Copying a block when memory runs short: in a child whose address space may grow by only so much,
// a copy that cannot be made says "out of memory" (a message box takes the queued Enter) and keeps
// the text; one that fits in about twice the block's characters is made whole. The allocator of
// the sanitizer build ends the process instead of failing an allocation, so this runs in the
// release build only.
TEST_F(EditorEdit, CopyingABlockWhenMemoryRunsShortKeepsTheText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    // The copy is made as the block's bytes: big against the 64 MB that glibc keeps mapped for an
    // arena of another thread, which an allocation may fill without growing the address space.
    constexpr int kLines = 100000, kWidth = 999;
    const size_t blockBytes = sizeof(wchar_t) * (kWidth + 1) * kLines;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += std::string(kWidth, static_cast<char>('a' + i % 26)) + "\n";
    struct Case {
        const char* name;
        size_t room;  // what the address space may grow by
        bool copied;
    } const cases[] = {
        {"no room for the copy", 8 << 20, false},
        {"room for twice the block", blockBytes * 5 / 2, true},
        // The copy is the block's text form alone: a quarter of its wide characters here.
        {"room for half the block", blockBytes / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEditor editor;
        Load(editor, text.c_str());
        editor.MarkAll();
        Key(KEYCODE_ENTER);  // for the message
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Memory the allocator holds free (what tests before this one gave back) would be
            // room beyond the cap: it is taken first.
            std::vector<void*> filler;
            while (mallinfo2().fordblks > (1u << 20) && filler.size() < 1000000)
                filler.push_back(malloc(4096));
            rlim_t unbounded = 0;
            if (!CapAddressSpace(c.room, &unbounded)) _exit(11);
            const bool copied = editor.CopyBlock(false);
            if (!RestoreAddressSpace(unbounded)) _exit(11);
            const bool messageShown = console->EventCount() == 0;
            WestringStore& clip = EditorClipboard();
            bool whole = clip.Count() == kLines + 1;
            for (int i = 0; whole && i < kLines; ++i)
                whole =
                    clip.At(i)->Length() == kWidth && (*clip.At(i))[0] == static_cast<wchar_t>('a' + i % 26);
            bool kept = editor.LineCount() == kLines + 1 && editor.LineLength(kLines) == 0;
            for (int i = 0; kept && i < kLines; ++i)
                kept = editor.LineLength(i) == kWidth &&
                       editor.LineText(i)[kWidth - 1] == static_cast<wchar_t>('a' + i % 26);
            if (!kept) _exit(12);
            if (copied != c.copied) _exit(13);
            if (messageShown == c.copied) _exit(14);
            if (whole != c.copied) _exit(15);
            _exit(0);
        }
        ExpectChildSucceeded(child);
        MouseEvent mouse;
        while (console->EventCount() > 0) ReadKey(&mouse, 0);
    }
#endif
}
