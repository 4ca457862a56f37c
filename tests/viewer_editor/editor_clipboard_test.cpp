// The editor's clipboard commands through the X selection: many lines, NUL bytes, and memory
// running out.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/clipboard_hook.h"
#include "tests/foundation/address_space_cap.h"
#include "tests/viewer_editor/editor_fixture.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/file_status.h"

namespace {

using namespace std::string_literals;

constexpr int kShift = 1;
constexpr KeyCode kCtrlA = 1, kCtrlC = 3, kCtrlV = 22, kCtrlX = 24, kF2 = 0x1003C, kRedo = 0x3000E;

// The X selection as X keeps it, bytes; while own is set it holds what the program put there, as
// GTK tells the console. Dropping own is another client taking those same bytes.
std::string selection;
bool own = false;

ClipboardReadResult ReadSelection(WestringStore& lines) {
    if (own) return CLIPBOARD_OWN_TEXT;
    if (selection.empty()) return CLIPBOARD_NO_TEXT;
    return AppendUtf8Lines(selection.data(), selection.size(), lines) ? CLIPBOARD_NEW_TEXT
                                                                      : CLIPBOARD_NO_MEMORY;
}

bool WriteSelection(std::string& utf8) {
    selection.swap(utf8);
    own = true;
    return true;
}

}  // namespace

class EditorClipboardTest : public EditorFixture {
public:
    void SetUp() override {
        EditorFixture::SetUp();
        selection.clear();
        own = false;
        InstallClipboardHooks(ReadSelection, WriteSelection);
    }
    void TearDown() override {
        InstallClipboardHooks(nullptr, nullptr);
        InstallClipboardBytesReadHook(nullptr);
        selection.clear();
        own = false;
        EditorClipboard().FreeAll();
    }
    std::string Load(CEditor& editor, const std::string& bytes) {
        const std::string path = dir.Write("text", bytes);
        EXPECT_TRUE(editor.Open(Westring(path.c_str()).Data()));
        return path;
    }
};

// Ctrl-C of 200,000 lines, and the clipboard of 200,000 lines from another client pasted as one line
// (Shift-Ins in the command line and the string fields): both complete, whole.
TEST_F(EditorClipboardTest, TwoHundredThousandLinesAreCopiedAndPastedAsOneLine) {
    constexpr int kLines = 200000;
    std::string text;
    for (int i = 0; i < kLines; ++i) text += std::string(48, static_cast<char>('a' + i % 26)) + "\n";
    CEditor editor;
    Load(editor, text);
    Key(kCtrlA);
    Key(kCtrlC);
    Feed(editor);
    EXPECT_EQ(selection, text);
    EXPECT_EQ(EditorClipboard().Count(), kLines + 1);

    std::string shortLines;
    for (int i = 0; i < kLines; ++i) shortLines += "abcd\n";
    selection = shortLines;
    own = false;
    EXPECT_EQ(JoinClipboardLines(511).Length(), 0);  // too long for the command line
    const Westring joined = JoinClipboardLines();
    EXPECT_EQ(joined.Length(), kLines * 5 - 1);
    EXPECT_EQ(ClipboardStore.Count(), kLines + 1);
    ClipboardStore.FreeAll();
}

// Text holding NUL bytes goes through the clipboard whole: copied (and pasted at the end) or cut
// and pasted back, one line or several, by way of the X selection read back as another client's
// text; F2 then writes the bytes the keys made.
TEST_F(EditorClipboardTest, NulBytesGoThroughTheClipboardWhole) {
    struct Case {
        const char* name;
        std::string text;
        int shiftDowns;  // -1: Shift-End on the first line
        bool cut;
        std::string saved;
    } const cases[] = {
        {"copy one line", "ab\0cd\0ef\nz\n"s, -1, false, "ab\0cd\0ef\nz\nab\0cd\0ef"s},
        {"copy several lines", "line1\n\0x\nline3\n"s, 2, false, "line1\n\0x\nline3\nline1\n\0x\n"s},
        {"cut and paste back one line", "ab\0cd\0ef\nz\n"s, -1, true, "ab\0cd\0ef\nz\n"s},
        {"cut and paste back several lines", "line1\n\0x\nline3\nline4\nline5\nkeep\n"s, 5, true,
         "line1\n\0x\nline3\nline4\nline5\nkeep\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEditor editor;
        const std::string path = Load(editor, c.text);
        if (c.shiftDowns < 0) Key(KEYCODE_END, kShift);
        for (int i = 0; i < c.shiftDowns; ++i) Key(KEYCODE_DOWN, kShift);
        Key(c.cut ? kCtrlX : kCtrlC);
        Feed(editor);
        // Read back from the selection, as when another client holds the same bytes.
        own = false;
        // A copy is pasted on the empty last line (the move drops the block).
        if (!c.cut)
            for (int i = c.shiftDowns < 0 ? 2 : 1; i > 0; --i) Key(KEYCODE_DOWN);
        Key(kCtrlV);
        Key(kF2);
        Feed(editor);
        EXPECT_EQ(ReadBytes(path), c.saved);
        // The copy or cut put the block's bytes on the selection.
        EXPECT_NE(selection.find('\0'), std::string::npos);
    }
}

// Memory running out in a clipboard command, in a child whose address space may grow by only so
// much: the child lives and its text is as it was, with "out of memory" said (a message box takes
// the queued Enter) for what was not done; a copy that could not be made leaves the clipboard as it
// was. The rooms are counted in the block's size as wide text: too little for the clipboard's copy
// of it, or enough for that copy but not also for a second copy (a paste's undo record of the block
// it replaces holds the lines without one; the clipboard's lines going into the text are one). A cut
// needs room for the clipboard's copy only. The sanitizer's allocator ends the process instead of failing an
// allocation (and maps terabytes of shadow, which no address-space limit allows), so this runs only in a
// build without it (the release build's test_viewer_editor).
TEST_F(EditorClipboardTest, MemoryRunningOutLeavesTheTextAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    // Big against the 64 MB that glibc keeps mapped for an arena of another thread (the loader's
    // read-ahead), which an allocation may fill without growing the address space.
    constexpr int kLines = 1000, kWidth = 50000;
    const size_t wide = sizeof(wchar_t) * kLines * (kWidth + 1);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += std::string(kWidth, static_cast<char>('a' + i % 26)) + "\n";
    enum Command { kCopy, kCut, kPasteForeign };
    struct Case {
        const char* name;
        Command command;
        size_t room;  // what the address space may grow by
        bool done;
    } const cases[] = {
        {"copy, no room for the copy", kCopy, wide / 4, false},
        {"copy, room for the copy but not an undo record", kCopy, wide * 3 / 2, true},
        {"cut, no room for the copy", kCut, wide / 4, false},
        // The cut's undo record holds the block's lines as they stood: it needs no room of its own.
        {"cut, room for the copy", kCut, wide * 2, true},
        {"paste of another client's text, no room for the copy", kPasteForeign, wide / 4, false},
        // The text keeps the pasted lines as bytes, a quarter of the clipboard's wide copy.
        {"paste of another client's text, room for the clipboard's copy and the text's", kPasteForeign,
         wide * 3 / 2, true},
    };
    const std::string path = dir.Write("text", text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard before: the program's own short text, or another client's copy of the text.
        EditorClipboard().FreeAll();
        EditorClipboard().Push(new Westring(L"previous"));
        selection = c.command == kPasteForeign ? text : "previous";
        own = c.command != kPasteForeign;
        Key(KEYCODE_ENTER);  // for the message
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The text is loaded here: the memory it leaves free in the allocator when it goes
            // would be room for the tests that run after this one.
            CEditor editor;
            if (!editor.Open(Westring(path.c_str()).Data())) _exit(10);
            editor.MarkAll();
            // Memory the allocator holds free counts as room already.
            const size_t free = mallinfo2().fordblks;
            rlim_t unbounded = 0;
            if (!CapAddressSpace(c.room - std::min(free, c.room / 2), &unbounded)) _exit(11);
            editor.Command(c.command == kCopy ? kCtrlC : c.command == kCut ? kCtrlX : kCtrlV, 0);
            if (!RestoreAddressSpace(unbounded)) _exit(11);
            bool kept = editor.LineCount() == kLines + 1 && editor.LineLength(kLines) == 0;
            for (int i = 0; kept && i < kLines; ++i)
                kept = editor.LineLength(i) == kWidth &&
                       editor.LineText(i)[0] == static_cast<wchar_t>('a' + i % 26);
            const bool cut = editor.LineCount() == 1 && editor.LineLength(0) == 0;
            if (c.command == kCut && c.done ? !cut : !kept) _exit(12);
            const bool messageShown = console->EventCount() == 0;
            if (messageShown == c.done) _exit(13);
            if (c.command != kPasteForeign) {
                const WestringStore& clip = EditorClipboard();
                const bool previous =
                    clip.Count() == 1 && *clip.At(0) == L"previous" && selection == "previous";
                const bool copied = clip.Count() == kLines + 1 && selection == text;
                if (c.done ? !copied : !previous) _exit(14);
            }
            _exit(0);
        }
        ExpectChildSucceeded(child);
        MouseEvent mouse;
        while (console->EventCount() > 0) ReadKey(&mouse, 0);
    }
#endif
}

// A cut or a block delete that succeeded under a memory limit can be undone and redone under the
// same limit, in a child whose address space may grow by three times the block's size as wide text:
// enough for a record and a clipboard copy of the block, not for more copies of it. After the undo
// the text is the original, line for line; after the redo it is gone again; a second undo brings it
// back once more. No step says "out of memory" (the queued Enters stay unread). With a paste of the
// cut block between the cut and the undo, under a limit lowered after the cut to half of what the
// paste needs (it does not fit and says so, taking one Enter), the undo still puts the original
// back, and the rest goes on as before under that limit. Release build only, for the reason given
// above.
TEST_F(EditorClipboardTest, ABlockCutOrDeletedUnderAMemoryLimitIsUndoneAndRedone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    // The paste keeps its lines as bytes: the text is big against the 64 MB that glibc keeps mapped
    // for an arena of another thread, so that a quarter of the paste's copy is too little room.
    constexpr int kLines = 1000, kWidth = 200000;
    const size_t wide = sizeof(wchar_t) * kLines * (kWidth + 1);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += std::string(kWidth, static_cast<char>('a' + i % 26)) + "\n";
    struct Case {
        const char* name;
        KeyCode command;
        int fromLine, toLine;  // the block: whole lines fromLine to toLine - 1
        bool failingPaste = false;
    } const cases[] = {
        {"cut of the whole text", kCtrlX, 0, kLines},
        {"cut of lines in the middle", kCtrlX, 1, kLines - 1},
        {"delete of the whole text", KEYCODE_DELETE, 0, kLines},
        {"delete of lines in the middle", KEYCODE_DELETE, 1, kLines - 1},
        {"cut of the whole text, a paste failing", kCtrlX, 0, kLines, true},
        {"cut of lines in the middle, a paste failing", kCtrlX, 1, kLines - 1, true},
    };
    const std::string path = dir.Write("text", text);
    text = std::string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selection = "previous";
        own = true;
        for (int i = 0; i < 4; ++i) Key(KEYCODE_ENTER);  // for a message, should one come
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The text is loaded here: the memory it leaves free in the allocator when it goes
            // would be room for the tests that run after this one.
            CEditor editor;
            if (!editor.Open(Westring(path.c_str()).Data())) _exit(10);
            editor.blockStart = TextPos{c.fromLine, 0};
            editor.blockEnd = TextPos{c.toLine, 0};
            editor.blockMarked = true;
            editor.cursorAtEnd = false;
            editor.GotoLineCol(0, c.fromLine);
            auto original = [&] {
                bool same = editor.LineCount() == kLines + 1 && editor.LineLength(kLines) == 0;
                for (int i = 0; same && i < kLines; ++i) {
                    const wchar_t* line = editor.LineText(i);
                    same = editor.LineLength(i) == kWidth;
                    for (int k = 0; same && k < kWidth; ++k)
                        same = line[k] == static_cast<wchar_t>('a' + i % 26);
                }
                return same;
            };
            auto removed = [&] {
                return editor.LineCount() == kLines + 1 - (c.toLine - c.fromLine) &&
                       editor.LineLength(c.fromLine) == (c.toLine == kLines ? 0 : kWidth);
            };
            const size_t free = mallinfo2().fordblks;
            rlim_t unbounded = 0;
            if (!CapAddressSpace(3 * wide - std::min(free, wide), &unbounded)) _exit(11);
            editor.Command(c.command, 0);
            const bool cutDone = removed() && console->EventCount() == 4;
            int events = 4;
            bool pasteRefused = true;
            if (c.failingPaste) {
                // Room for a quarter of the copy the paste needs (its lines kept as bytes, a quarter
                // of the wide text), with what the allocator holds free.
                if (!CapAddressSpace(wide / 16)) _exit(11);
                editor.Command(kCtrlV, 0);
                pasteRefused = removed() && console->EventCount() == 3;
                events = 3;
            }
            editor.Command(KEYCODE_ALT_BACKSPACE, 0);  // the cursor stands where the block was
            const bool undone = console->EventCount() == events && editor.LineCount() == kLines + 1;
            editor.Command(kRedo, 0);
            const bool redone = console->EventCount() == events && removed();
            editor.Command(KEYCODE_ALT_BACKSPACE, 0);
            const bool undoneAgain = console->EventCount() == events && editor.LineCount() == kLines + 1;
            if (!RestoreAddressSpace(unbounded)) _exit(11);
            if (!cutDone) _exit(12);
            if (!pasteRefused) _exit(17);
            if (!undone) _exit(13);
            if (!redone) _exit(14);
            if (!undoneAgain) _exit(15);
            if (!original()) _exit(16);
            _exit(0);
        }
        ExpectChildSucceeded(child);
        MouseEvent mouse;
        while (console->EventCount() > 0) ReadKey(&mouse, 0);
    }
#endif
}

// Leaving is not held up by the state kept for the next run: after a cut of a big text and a save,
// under a limit that leaves no room for a copy of the undo record, Esc ends the run without a
// message; the file's record keeps the position, and no undo stack. Release build only, for the
// reason given above.
TEST_F(EditorClipboardTest, LeavingUnderAMemoryLimitKeepsThePositionWithoutTheStacks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    constexpr int kLines = 1000, kWidth = 50000;
    const size_t wide = sizeof(wchar_t) * kLines * (kWidth + 1);
    std::string text;
    for (int i = 0; i < kLines; ++i) text += std::string(kWidth, static_cast<char>('a' + i % 26)) + "\r\n";
    const std::string path = dir.Write("text", text);
    text = std::string();
    for (int i = 0; i < 4; ++i) Key(KEYCODE_ENTER);  // for a message, should one come
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CEditor editor;
        if (!editor.Open(Westring(path.c_str()).Data())) _exit(10);
        editor.Command(kCtrlA, 0);
        editor.Command(kCtrlX, 0);
        editor.Command(kF2, 0);
        if (editor.modified || editor.undoStack.Count() != 1 || console->EventCount() != 4) _exit(12);
        rlim_t unbounded = 0;
        if (!CapAddressSpace(wide / 8 - std::min(mallinfo2().fordblks, wide / 16), &unbounded)) _exit(11);
        const bool left = !editor.Command(KEYCODE_ESC, 0);
        const bool quiet = console->EventCount() == 4;
        if (!RestoreAddressSpace(unbounded)) _exit(11);
        if (!left) _exit(13);
        if (!quiet) _exit(14);
        const HISTREC* status = FileStatusStore.Lookup(editor.fileName);
        if (!status || status->top != editor.top || status->row != editor.row) _exit(15);
        if (status->undo && status->undo->Count() != 0) _exit(16);
        _exit(0);
    }
    ExpectChildSucceeded(child);
    MouseEvent mouse;
    while (console->EventCount() > 0) ReadKey(&mouse, 0);
#endif
}

// Lines copied or cut keep their own line ends through the internal clipboard: in a file of mixed
// CR LF and LF ends, lines 2 and 3 (Shift-Down twice from the start of line 2) cut and pasted back
// where they were, or copied and pasted in front of line 4, are saved with the ends they had. The
// shapes: a line ending with LF alone in a CR LF file, CR LF lines in an LF file (the CR a
// character there), a CR inside a line, a NUL, and a last line without an end.
TEST_F(EditorClipboardTest, CopiedAndCutLinesKeepTheirOwnLineEnds) {
    struct Shape {
        const char* name;
        std::string lines[4];  // each with its end
    } const shapes[] = {
        {"LF alone in a CR LF file", {"a\r\n", "b\n", "c\r\n", "d\n"}},
        {"LF alone last in the block", {"a\r\n", "b\r\n", "c\n", "d\r\n"}},
        {"two LF alone, last line without an end", {"a\r\n", "b\n", "c\n", "d"}},
        {"CR LF in an LF file", {"a\n", "b\r\n", "c\n", "d\n"}},
        {"a CR inside a line", {"a\r\n", "b\rx\n", "c\r\n", "d"}},
        {"a NUL and an empty line", {"a\r\n", "\0b\n"s, "\n", "d\r\n"}},
    };
    for (const Shape& shape : shapes) {
        for (const bool cut : {true, false}) {
            SCOPED_TRACE(std::string(shape.name) + (cut ? ", cut and paste back" : ", copy and paste"));
            const std::string& l0 = shape.lines[0];
            const std::string &l1 = shape.lines[1], &l2 = shape.lines[2], &l3 = shape.lines[3];
            CEditor editor;
            const std::string path = Load(editor, l0 + l1 + l2 + l3);
            Key(KEYCODE_DOWN);
            Key(KEYCODE_DOWN, kShift);
            Key(KEYCODE_DOWN, kShift);
            Key(cut ? kCtrlX : kCtrlC);
            if (!cut) Key(KEYCODE_HOME);  // drops the block, the cursor at the start of line 4
            Key(kCtrlV);
            Key(kF2);
            Feed(editor);
            EXPECT_EQ(ReadBytes(path), cut ? l0 + l1 + l2 + l3 : l0 + l1 + l2 + l1 + l2 + l3);
        }
    }
}

// A line's own end means something only in a CR LF text: lines 2 and 3 of the first file copied
// to the start of the second, then the whole second file copied to the start of the third, each
// saved. An LF text takes no ends from the clipboard and gives none, whatever its lines went
// through: what the third file gets is what a fresh copy of the second file's bytes gives. A CR LF
// text pasted into a CR LF text keeps the lines' own ends.
TEST_F(EditorClipboardTest, LineEndsTravelOnlyBetweenCrLfTexts) {
    struct Chain {
        const char* name;
        std::string files[3];
        std::string second, third;  // the second and third file after the pastes
    } const chains[] = {
        {"CR LF, LF, CR LF",
         {"a1\r\nb2\nc3\r\n", "x1\n", "k1\r\n"},
         "b2\nc3\nx1\n",
         "b2\r\nc3\r\nx1\r\nk1\r\n"},
        {"CR LF, LF, LF", {"a1\r\nb2\nc3\r\n", "x1\n", "k1\n"}, "b2\nc3\nx1\n", "b2\nc3\nx1\nk1\n"},
        {"CR LF, CR LF, CR LF",
         {"a1\r\nb2\nc3\r\n", "x1\r\n", "k1\r\n"},
         "b2\nc3\r\nx1\r\n",
         "b2\nc3\r\nx1\r\nk1\r\n"},
        {"LF, CR LF, CR LF",
         {"a1\nb2\nc3\n", "x1\r\n", "k1\r\n"},
         "b2\r\nc3\r\nx1\r\n",
         "b2\r\nc3\r\nx1\r\nk1\r\n"},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.name);
        std::string paths[3];
        for (int i = 0; i < 3; ++i) paths[i] = dir.Write("chain" + std::to_string(i), chain.files[i]);
        {
            CEditor editor;
            ASSERT_TRUE(editor.Open(Westring(paths[0].c_str()).Data()));
            Key(KEYCODE_DOWN);
            Key(KEYCODE_DOWN, kShift);
            Key(KEYCODE_DOWN, kShift);
            Key(kCtrlC);
            Feed(editor);
        }
        {
            CEditor editor;
            ASSERT_TRUE(editor.Open(Westring(paths[1].c_str()).Data()));
            Key(kCtrlV);
            Key(kF2);
            Key(kCtrlA);
            Key(kCtrlC);
            Feed(editor);
        }
        EXPECT_EQ(ReadBytes(paths[1]), chain.second);
        {
            CEditor editor;
            ASSERT_TRUE(editor.Open(Westring(paths[2].c_str()).Data()));
            Key(kCtrlV);
            Key(kF2);
            Feed(editor);
        }
        EXPECT_EQ(ReadBytes(paths[2]), chain.third);
    }
}

namespace {

// A selection read that answers as the test says, through the lines hook or the bytes hook.
ClipboardReadResult forcedRead = CLIPBOARD_NO_TEXT;
ClipboardReadResult ForcedLines(WestringStore&) {
    return forcedRead;
}
ClipboardReadResult ForcedBytes(ClipboardBytes&) {
    return forcedRead;
}

}  // namespace

// A read that was stopped (Esc, Break), and a selection without text (no owner, no text form, an
// owner gone quiet), paste nothing: neither yv's own earlier copy nor the removal of a marked block
// by an empty clipboard. The text, the block and the undo stack stay as they were, and F2 writes
// the file unchanged. Through either read the editor may take (lines or bytes).
TEST_F(EditorClipboardTest, AStoppedReadOrASelectionWithoutTextPastesNothing) {
    for (bool bytes : {false, true}) {
        for (ClipboardReadResult read : {CLIPBOARD_STOPPED, CLIPBOARD_EMPTY}) {
            for (bool earlierCopy : {true, false}) {
                SCOPED_TRACE(std::string(bytes ? "bytes" : "lines") +
                             (read == CLIPBOARD_STOPPED ? ", stopped" : ", no text") +
                             (earlierCopy ? ", an earlier copy in the store" : ", empty store, a block"));
                InstallClipboardHooks(ReadSelection, WriteSelection);
                InstallClipboardBytesReadHook(nullptr);
                EditorClipboard().FreeAll();
                CEditor editor;
                const std::string original = earlierCopy ? "AAA\nline2\n" : "keep1\nkeep2\nkeep3\n";
                const std::string path = Load(editor, original);
                if (earlierCopy) {
                    Key(KEYCODE_HOME);
                    Key(KEYCODE_END, kShift);
                    Key(kCtrlC);
                    Key(KEYCODE_DOWN);
                    Key(KEYCODE_END);
                } else {
                    Key(KEYCODE_HOME);
                    Key(KEYCODE_DOWN, kShift);
                }
                Feed(editor);
                ASSERT_EQ(EditorClipboard().Count(), earlierCopy ? 1 : 0);
                // Another client takes the selection.
                own = false;
                forcedRead = read;
                InstallClipboardHooks(ForcedLines, WriteSelection);
                if (bytes) InstallClipboardBytesReadHook(ForcedBytes);
                const std::wstring textBefore = Text(editor);
                const bool markedBefore = editor.blockMarked;
                const TextPos startBefore = editor.blockStart, endBefore = editor.blockEnd;
                const int undoBefore = editor.undoStack.Count();
                Key(kCtrlV);
                Feed(editor);
                EXPECT_EQ(Text(editor), textBefore);
                EXPECT_EQ(editor.blockMarked, markedBefore);
                if (markedBefore) {
                    EXPECT_TRUE(editor.blockStart == startBefore);
                    EXPECT_TRUE(editor.blockEnd == endBefore);
                }
                EXPECT_EQ(editor.undoStack.Count(), undoBefore);
                EXPECT_FALSE(editor.modified);
                Key(kF2);
                Feed(editor);
                EXPECT_EQ(ReadBytes(path), original);
                InstallClipboardBytesReadHook(nullptr);
            }
        }
    }
}

// A copy appended to a clipboard whose read was stopped copies nothing (it would put back an
// earlier copy); to a selection without text, the block alone is the clipboard.
TEST_F(EditorClipboardTest, AnAppendingCopyTakesNoStaleClipboard) {
    for (ClipboardReadResult read : {CLIPBOARD_STOPPED, CLIPBOARD_EMPTY}) {
        SCOPED_TRACE(read == CLIPBOARD_STOPPED ? "stopped" : "no text");
        InstallClipboardHooks(ReadSelection, WriteSelection);
        EditorClipboard().FreeAll();
        CEditor editor;
        Load(editor, "AAA\nBBB\n");
        Key(KEYCODE_END, kShift);
        Key(kCtrlC);
        Key(KEYCODE_DOWN);
        Key(KEYCODE_HOME);
        Key(KEYCODE_END, kShift);
        Feed(editor);
        own = false;
        forcedRead = read;
        InstallClipboardHooks(ForcedLines, WriteSelection);
        editor.CopyBlock(true);
        if (read == CLIPBOARD_STOPPED) {
            ASSERT_EQ(EditorClipboard().Count(), 1);
            EXPECT_STREQ(EditorClipboard().At(0)->Data(), L"AAA");
            EXPECT_FALSE(own);
        } else {
            ASSERT_EQ(EditorClipboard().Count(), 1);
            EXPECT_STREQ(EditorClipboard().At(0)->Data(), L"BBB");
            EXPECT_EQ(selection, "BBB");
        }
    }
}

// Another client's text taken as bytes is pasted line by line as the lines read gives it: NUL
// bytes, invalid bytes, CR LF ends and a CR of a line's own, into the middle of a line.
TEST_F(EditorClipboardTest, AnotherClientsBytesArePastedAsTheLinesReadGivesThem) {
    static std::string offered;
    offered = "one\r\ntwo\0x\r\r\n\xff\xc3\xa9\nlast"s;
    InstallClipboardHooks(ReadSelection, WriteSelection);
    InstallClipboardBytesReadHook([](ClipboardBytes& bytes) {
        return bytes.Assign(offered.data(), offered.size()) ? CLIPBOARD_NEW_TEXT : CLIPBOARD_NO_MEMORY;
    });
    EditorClipboard().Push(new Westring(L"earlier"));
    CEditor editor;
    const std::string path = Load(editor, "ab\n");
    Key(KEYCODE_RIGHT);
    Key(kCtrlV);
    Key(kF2);
    Feed(editor);
    EXPECT_EQ(ReadBytes(path), "aone\ntwo\0x\r\n\xff\xc3\xa9\nlastb\n"s);
    EXPECT_EQ(EditorClipboard().Count(), 0) << "the earlier copy is not the clipboard's any more";
    // Undone in one step.
    editor.Undo();
    EXPECT_EQ(Text(editor), L"ab\n");
    InstallClipboardBytesReadHook(nullptr);
}

// Keys typed in one burst with Ctrl-V wait while the paste runs. An Esc that no other key waits
// before stops it: the paste is taken back whole (it can be redone), and the Esc does not go on to
// leave the editor. An Esc typed after other keys waits its turn: F2 then Esc saves the pasted text,
// then leaves; a character then Esc types after the paste, then leaves. Through yv's own copy and
// through another client's bytes (long enough for the read's own stop test to be asked).
TEST_F(EditorClipboardTest, AnEscStopsAPasteOnlyWhenNoKeyWaitsBeforeIt) {
    constexpr int kLines = 70000;
    static std::string offered;
    offered.clear();
    for (int i = 0; i < kLines; ++i) offered += "l\n";
    struct Case {
        const char* what;
        std::vector<KeyCode> burst;  // after Ctrl-V
        bool stopped;                // the paste is taken back and the Esc taken by it
        bool typedQ;
    };
    const Case cases[] = {
        {"Esc first", {KEYCODE_ESC, kF2}, true, false},
        {"Esc behind F2", {kF2, KEYCODE_ESC}, false, false},
        {"Esc behind a character", {'Q', KEYCODE_ESC}, false, true},
    };
    for (bool another : {false, true}) {
        // What the paste gives when nothing stops it, with and without the character after it.
        std::string pasted, pastedQ;
        const auto run = [&](const std::vector<KeyCode>& burst, bool* left, std::wstring* textAtEsc) {
            EditorClipboard().FreeAll();
            if (another) {
                own = false;
                InstallClipboardBytesReadHook([](ClipboardBytes& bytes) {
                    return bytes.Assign(offered.data(), offered.size()) ? CLIPBOARD_NEW_TEXT
                                                                        : CLIPBOARD_NO_MEMORY;
                });
            } else {
                InstallClipboardBytesReadHook(nullptr);
                // The same text: its lines, and the empty one after the last line end.
                for (int i = 0; i < kLines; ++i) EditorClipboard().Push(new Westring(L"l"));
                EditorClipboard().Push(new Westring(L""));
                own = true;  // the selection still holds what yv put there
            }
            CEditor editor;
            const std::string path = Load(editor, "ab\n");
            Key(kCtrlV);
            for (KeyCode key : burst) Key(key);
            *left = false;
            MouseEvent mouse;
            while (console->EventCount() > 0) {
                const KeyCode key = ReadKey(&mouse, 0);
                if (key == 0 || key == KEYCODE_SHIFTSTATE) continue;
                if (key == KEYCODE_ESC) {
                    // It reached the editor's loop, which it leaves (asking first when unsaved).
                    *left = true;
                    if (textAtEsc) *textAtEsc = Text(editor);
                    continue;
                }
                editor.Command(key, mouse.state);
            }
            // Saved as it stands once the burst is done (the run would ask, on leaving).
            editor.Command(kF2, 0);
            const std::string saved = ReadBytes(path);
            if (textAtEsc && !*left && !another) {
                // A paste taken back can be redone (another client's read stops before any of it
                // goes in).
                editor.Redo();
                EXPECT_EQ(editor.WholeText().Length(), 2 * kLines + 3);
            }
            return saved;
        };
        bool left = false;
        pasted = run({kF2}, &left, nullptr);
        ASSERT_EQ(pasted.size(), offered.size() + 3);
        pastedQ = run({'Q'}, &left, nullptr);
        ASSERT_EQ(pastedQ.size(), offered.size() + 4);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (another ? ", another client's bytes" : ", own copy"));
            std::wstring textAtEsc;
            const std::string saved = run(c.burst, &left, &textAtEsc);
            // Compared by size first: a failure prints the sizes, not 140,000 bytes.
            const std::string expected = c.stopped ? std::string("ab\n") : (c.typedQ ? pastedQ : pasted);
            EXPECT_EQ(saved.size(), expected.size()) << "the bytes saved";
            EXPECT_TRUE(saved == expected) << "the bytes saved";
            EXPECT_EQ(left, !c.stopped) << "whether the Esc reached the editor, which it leaves";
            if (!c.stopped) {
                EXPECT_EQ(textAtEsc.size(), (c.typedQ ? pastedQ : pasted).size()) << "the Esc came last";
            }
            EXPECT_EQ(console->EventCount(), 0);
        }
    }
    InstallClipboardBytesReadHook(nullptr);
}

// The program's own copy is kept as its text form and pasted back from it: every character comes
// back as it was (invalid bytes, NUL, a CR inside a line, characters of 2-4 bytes), and a block
// holding characters that the text form does not bring back whole (a lone surrogate, a code beyond
// Unicode, two invalid bytes that together read as a character) is kept line by line instead. The
// one-line join reads the kept form as it reads the lines.
TEST_F(EditorClipboardTest, TheProgramsOwnCopyPastesBackCharacterForCharacter) {
    const std::wstring beyond = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0x110000)};
    const std::wstring joinedBytes = {L'x', static_cast<wchar_t>(0xFFFFFFC3),
                                      static_cast<wchar_t>(0xFFFFFFA9)};
    const std::wstring invalid = {L'i', static_cast<wchar_t>(0xFFFFFFFF), L' ',
                                  static_cast<wchar_t>(0xFFFFFFC3)};
    struct Case {
        const char* name;
        std::wstring extraLine;  // set as line 1 after loading, when not empty
        bool asBytes;
    } const cases[] = {
        {"characters of the text form", L"", true},
        {"invalid bytes", invalid, false},
        {"a lone surrogate and a code beyond Unicode", beyond, false},
        {"two invalid bytes that read as one character", joinedBytes, false},
    };
    const std::string text = "plain\nnul \0 in\nx\ry\n\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\n"s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEditor editor;
        Load(editor, text);
        if (!c.extraLine.empty()) {
            ASSERT_TRUE(editor.SetLine(1, c.extraLine.data(), static_cast<int>(c.extraLine.size())));
        }
        std::vector<std::wstring> lines;
        for (int i = 0; i < editor.LineCount(); ++i)
            lines.emplace_back(editor.LineText(i), editor.LineLength(i));
        editor.MarkAll();
        ASSERT_TRUE(editor.CopyBlock(false));
        ASSERT_TRUE(own);
        EXPECT_EQ(EditorClipboardAsKept().Count() == 0, c.asBytes);
        editor.blockMarked = false;
        editor.GotoLineCol(0, editor.LineCount() - 1);
        editor.Paste();
        ASSERT_EQ(editor.LineCount(), 2 * static_cast<int>(lines.size()) - 1);
        for (int i = 0; i + 1 < editor.LineCount(); ++i)
            EXPECT_EQ(std::wstring(editor.LineText(i), editor.LineLength(i)), lines[i % (lines.size() - 1)])
                << "line " << i;
        EXPECT_EQ(editor.LineLength(editor.LineCount() - 1), 0);
    }
    // The join, from the kept form and from the lines it is cut into.
    WestringStore* installed = editorHooks.clipboard;
    editorHooks.clipboard = &ClipboardStore;
    CEditor editor;
    Load(editor, "\na\n\nb c\n\n");
    editor.MarkAll();
    ASSERT_TRUE(editor.CopyBlock(false));
    EXPECT_EQ(ClipboardStore.Count(), 0) << "kept as its text form";
    const Westring fromBytes = JoinClipboardLines();
    EXPECT_EQ(EditorClipboard().Count(), 6);
    const Westring fromLines = JoinClipboardLines();
    EXPECT_STREQ(fromBytes.Data(), L"a  b c");
    EXPECT_STREQ(fromLines.Data(), L"a  b c");
    EXPECT_EQ(JoinClipboardLines(3).Length(), 0);
    ClipboardStore.FreeAll();
    editorHooks.clipboard = installed;
}
