#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

#include "foundation/atomic_replace.h"
#include "foundation/file_beside.h"
#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/viewer_editor/editor_fixture.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/translation_code_page.h"

namespace {

struct RoundTrip {
    const char* name;
    std::string bytes;
    int encoding;
    bool warns = false;  // of invalid encoding, in a box that waits for a key
};

std::string Utf8LinesThenInvalid() {
    std::string text;
    // The detection looks at the first 32 KB only: valid UTF-8 there, an invalid byte later.
    for (int i = 0; i < 17000; ++i) text += "\xC3\xA9";
    return text + "\nbad \xFF and \xC3 here\n";
}

const RoundTrip kRoundTrips[] = {
    {"empty", "", TE_UTF8},
    {"lf", "a\nb\n", TE_UTF8},
    {"no_final_lf", "a\nb", TE_UTF8},
    {"crlf", "a\r\nb\r\n", TE_UTF8},
    {"lone_cr_and_cr_before_lf_in_lf_file", "x\ny\rz\nw\r\n", TE_UTF8},
    {"utf8_bom",
     "\xEF\xBB\xBF"
     "caf\xC3\xA9\n",
     TE_UTF8},
    {"utf16le_bom", std::string("\xFF\xFEh\0i\0\n\0", 8), TE_UTF16LE},
    {"utf16be_bom", std::string("\xFE\xFF\0h\0i\0\n", 8), TE_UTF16BE},
    {"utf16be_detected", std::string("\0h\0i\0 \0x\0\n", 10), TE_UTF16BE},
    {"utf16_above_ffff", std::string("\xFF\xFE=\xD8\0\xDE\n\0", 8), TE_UTF16LE},
    {"utf16_nul_unit",
     std::string("\xFF\xFE"
                 "a\0\0\0b\0",
                 8),
     TE_UTF16LE},
    {"utf32le_bom", std::string("\xFF\xFE\0\0a\0\0\0\n\0\0\0", 12), TE_UTF32LE},
    {"utf32be_bom", std::string("\0\0\xFE\xFF\0\0\0a", 8), TE_UTF32BE},
    {"latin1", "caf\xE9 au lait\n", TE_CODEPAGE},
    {"code_page_undefined_bytes", "\x81\x8D\x8F\x90\x9D\n", TE_CODEPAGE},
    {"nul", std::string("a\0b\nc\n", 6), TE_CODEPAGE},
    {"invalid_utf8", Utf8LinesThenInvalid(), TE_UTF8, true},
    {"crlf_with_lf_lines", "a\r\nb\nc\r\nd", TE_UTF8},
    {"crlf_with_lf_lines_code_page", "caf\xE9\r\nb\n\nc\r\n", TE_CODEPAGE},
    {"utf16_cut_short", std::string("\xFF\xFEh\0i\0X", 7), TE_UTF16LE, true},
    {"utf16be_cut_short_after_lf", std::string("\xFE\xFF\0h\0\n\0", 7), TE_UTF16BE, true},
    {"utf32_cut_short", std::string("\xFF\xFE\0\0a\0\0\0b\0\0", 11), TE_UTF32LE, true},
};

}  // namespace

class EditorFile : public EditorFixture {};

TEST_F(EditorFile, UnchangedFilesSaveBackByteForByte) {
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(trip.name);
        const std::string path = dir.Write(trip.name, trip.bytes);
        CEditor editor;
        if (trip.warns) Key(KEYCODE_ENTER);
        ASSERT_TRUE(editor.Open(W(path).Data()));
        EXPECT_EQ(console->EventCount(), 0) << "warned: " << !trip.warns;
        EXPECT_EQ(editor.encoding, trip.encoding);
        EXPECT_FALSE(editor.modified);
        ASSERT_EQ(editor.Save(W(path)), 0);
        EXPECT_EQ(ReadBytes(path), trip.bytes);
    }
}

TEST_F(EditorFile, LinesAndLineEnds) {
    struct Case {
        std::string bytes;
        int lines;
        int ending;
    } cases[] = {{"", 1, LE_LF}, {"a\nb\n", 3, LE_LF}, {"a\nb", 2, LE_LF}, {"a\r\nb\r\n", 3, LE_CRLF}};
    for (const Case& c : cases) {
        const std::string path = dir.Write("lines", c.bytes);
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        EXPECT_EQ(editor.LineCount(), c.lines) << c.bytes;
        EXPECT_EQ(editor.lineEnding, c.ending) << c.bytes;
    }
    // Alt-U turns a CR LF file into an LF file on the next save.
    const std::string path = dir.Write("crlf", "a\r\nb\r\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    Key(0x10016);  // Alt-U
    Feed(editor);
    ASSERT_EQ(editor.Save(W(path)), 0);
    EXPECT_EQ(ReadBytes(path), "a\nb\n");

    // Lines keep their own line ends through edits; a new line end is the file's, and undo puts
    // back the old ones. Alt-U gives every line the new one.
    const std::string mixed = dir.Write("mixed", "a\r\nb\nc\r\nd");
    CEditor edited;
    ASSERT_TRUE(edited.Open(W(mixed).Data()));
    const struct {
        std::vector<KeyCode> keys;
        const char* bytes;
    } steps[] = {
        {{KEYCODE_DOWN, KEYCODE_END, KEYCODE_ENTER, 'x'}, "a\r\nb\r\nx\nc\r\nd"},
        {{KEYCODE_HOME, KEYCODE_BACKSPACE}, "a\r\nbx\nc\r\nd"},
        {std::vector<KeyCode>(6, KEYCODE_ALT_BACKSPACE), "a\r\nb\nc\r\nd"},
        {{0x10016}, "a\nb\nc\nd"},
        {{0x10016}, "a\r\nb\r\nc\r\nd"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.bytes);
        for (KeyCode key : step.keys) Key(key);
        Feed(edited);
        ASSERT_EQ(edited.Save(W(mixed)), 0);
        EXPECT_EQ(ReadBytes(mixed), step.bytes);
    }
}

TEST_F(EditorFile, EditedTextIsWrittenInTheFilesEncoding) {
    const std::string path = dir.Write("latin1", "caf\xE9\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    Key(KEYCODE_END);
    Key(0xE8);  // è
    Feed(editor);
    EXPECT_TRUE(editor.modified);
    ASSERT_EQ(editor.Save(W(path)), 0);
    EXPECT_EQ(ReadBytes(path), "caf\xE9\xE8\n");

    // A character that the code page cannot hold refuses the save and names the line.
    Key(KEYCODE_DOWN);
    Key(0x20AC);  // €, not in Latin-1
    Feed(editor);
    Key(KEYCODE_ENTER);  // the message
    EXPECT_NE(editor.Save(W(path)), 0);
    EXPECT_EQ(ReadBytes(path), "caf\xE9\xE8\n");
}

TEST_F(EditorFile, SaveKeepsModeAndSymbolicLinks) {
    const std::string target = dir.Write("target", "old\n");
    chmod(target.c_str(), 0640);
    const std::string linkPath = dir / "link";
    ASSERT_EQ(symlink("target", linkPath.c_str()), 0);
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(linkPath).Data()));
    Type("new ");
    Feed(editor);
    ASSERT_EQ(editor.Save(W(linkPath)), 0);
    struct stat status;
    ASSERT_EQ(lstat(linkPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(target), "new old\n");

    // A file with a second hard link is written in place, so both names see the new text.
    const std::string other = dir / "hard";
    ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
    CEditor again;
    ASSERT_TRUE(again.Open(W(target).Data()));
    Type("x");
    Feed(again);
    ASSERT_EQ(again.Save(W(target)), 0);
    EXPECT_EQ(ReadBytes(other), "xnew old\n");
}

TEST_F(EditorFile, ChangedOnDiskAsksButNotAfterOwnSave) {
    const std::string path = dir.Write("changed", "one\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    Type("1");
    Feed(editor);
    // Another program writes the file later.
    dir.Write("changed", "theirs\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    Key(KEYCODE_ESC);
    EXPECT_EQ(editor.Save(W(path)), -1);
    EXPECT_EQ(ReadBytes(path), "theirs\n");
    Key(KEYCODE_ENTER);
    EXPECT_EQ(editor.Save(W(path)), 0);
    EXPECT_EQ(ReadBytes(path), "1one\n");
    // Our own write does not count as a change by someone else: no question this time.
    Key('z');
    EXPECT_EQ(editor.Save(W(path)), 0);
    EXPECT_EQ(console->EventCount(), 1);
}

namespace {

// How another program may change a file behind the editor's back. Each leaves the file holding
// `text`; the time-keeping ones give it the time it had before.
struct OutsideChange {
    const char* what;
    void (*change)(const std::string& path, const std::string& text);
};

void SetTime(const std::string& path, const struct timespec& time) {
    struct timespec times[2] = {{0, UTIME_OMIT}, time};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct timespec TimeOf(const std::string& path) {
    struct stat status;
    stat(path.c_str(), &status);
    return status.st_mtim;
}

void WriteFileBytes(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const OutsideChange kOutsideChanges[] = {
    {"rewritten, an older time (as an unpacker leaves it)",
     [](const std::string& path, const std::string& text) {
         WriteFileBytes(path, text);
         SetTime(path, {1000000000, 0});
     }},
    {"rewritten, its time put back",
     [](const std::string& path, const std::string& text) {
         const struct timespec before = TimeOf(path);
         WriteFileBytes(path, text);
         SetTime(path, before);
     }},
    {"another file renamed over it, time put back",
     [](const std::string& path, const std::string& text) {
         const struct timespec before = TimeOf(path);
         const std::string other = path + ".new";
         WriteFileBytes(other, text);
         SetTime(other, before);
         rename(other.c_str(), path.c_str());
     }},
};

}  // namespace

// The text of the file is not what the editor loaded: the save asks, whatever the new time.
TEST_F(EditorFile, ChangedOnDiskAsksForEveryKindOfChange) {
    for (const OutsideChange& c : kOutsideChanges) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("changed", "one\n");
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        Type("1");
        Feed(editor);
        c.change(path, "two\n");  // the same size: only the time or the inode tell
        Key(KEYCODE_ESC);
        EXPECT_EQ(editor.Save(W(path)), -1);
        EXPECT_EQ(ReadBytes(path), "two\n");
        EXPECT_EQ(console->EventCount(), 0);
    }
}

// Undo and bookmarks stored for one version of a file are not applied to another: a change after
// the editing run, one after it that the viewer saw, one during the run after the last save.
TEST_F(EditorFile, RecordOfAnotherVersionGivesNoUndoNorBookmarks) {
    enum When { kAfterRun, kAfterRunThenViewed, kDuringRun };
    for (const OutsideChange& c : kOutsideChanges)
        for (When when : {kAfterRun, kAfterRunThenViewed, kDuringRun}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(when));
            FileStatusStore.FreeAll();
            const std::string path = dir.Write("undo", "different content\n");
            {
                CEditor editor;
                ASSERT_TRUE(editor.Open(W(path).Data()));
                Key(KEYCODE_END);
                Type("!!");
                Key(0x60003, 0x10);  // Ctrl-Shift-3 with NumLock: bookmark 3
                Feed(editor);
                ASSERT_EQ(editor.Save(W(path)), 0);
                editor.modified = false;
                if (when == kDuringRun) c.change(path, "something else here\n");  // the same size
                ASSERT_TRUE(editor.ConfirmLeave(false));
            }
            if (when != kDuringRun) c.change(path, "something else here\n");
            if (when == kAfterRunThenViewed) StoreViewerStatus(W(path), 0, TE_UTF8, 0);
            CEditor editor;
            ASSERT_TRUE(editor.Open(W(path).Data()));
            EXPECT_EQ(editor.undoStack.Count(), 0);
            EXPECT_EQ(editor.bookmarks[3].index, -1);
            for (int i = 0; i < 4; ++i) Key(KEYCODE_ALT_BACKSPACE);
            Feed(editor);
            EXPECT_EQ(Text(editor), L"something else here\n");
        }
}

TEST_F(EditorFile, SaveAsOntoAnExistingFileAsks) {
    const std::string path = dir.Write("mine", "mine\n");
    const std::string other = dir.Write("other", "other\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    Type("x");
    Feed(editor);
    Westring name = W(path);
    // The dialog (the name field has the focus), the question answered with Esc, the dialog again
    // left with Esc.
    Type(other.c_str());
    Key(KEYCODE_ENTER);
    Key(KEYCODE_ESC);
    Key(KEYCODE_ESC);
    EXPECT_FALSE(editor.SaveAs(name));
    EXPECT_EQ(ReadBytes(other), "other\n");
    EXPECT_TRUE(editor.modified);

    Type(other.c_str());
    Key(KEYCODE_ENTER);
    Key(KEYCODE_ENTER);
    EXPECT_TRUE(editor.SaveAs(name));
    EXPECT_EQ(ReadBytes(other), "xmine\n");
    EXPECT_EQ(ReadBytes(path), "mine\n");
    EXPECT_EQ(std::wstring(editor.fileName.Data()), std::wstring(W(other).Data()));
}

TEST_F(EditorFile, FailedWriteKeepsTheOriginalAndTheTextModified) {
    // A file-size limit: the write fails with EFBIG (SIGXFSZ is ignored during the save).
    const std::string path = dir.Write("limited", std::string(5000, 'a') + "\n");
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {8000, 8000};
        setrlimit(RLIMIT_FSIZE, &limit);
        ScopedHeadlessConsole own(80, 25);
        CEditor editor;
        if (!editor.Open(W(path).Data())) _exit(2);
        std::vector<Westring> text{Westring::Repeat(L'b', 20000)};
        TextPos end;
        editor.InsertLines(TextPos{0, 0}, text, end);
        own->PushKey(KEYCODE_ENTER);
        const int result = editor.Save(W(path));
        _exit(result == EFBIG && editor.modified ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(path), std::string(5000, 'a') + "\n");

    // A full file system.
    const std::string mountPoint = dir / "small";
    mkdir(mountPoint.c_str(), 0755);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount";
    const std::string full = mountPoint + "/full.txt";
    {
        std::ofstream out(full, std::ios::binary);
        out << std::string(30000, 'c');
    }
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(full).Data()));
    std::vector<Westring> text{Westring::Repeat(L'd', 30000), Westring::Repeat(L'e', 30000)};
    TextPos end;
    editor.InsertLines(TextPos{0, 0}, text, end);
    Key(KEYCODE_ENTER);
    EXPECT_NE(editor.Save(W(full)), 0);
    EXPECT_TRUE(editor.modified);
    EXPECT_EQ(ReadBytes(full), std::string(30000, 'c'));
    umount(mountPoint.c_str());
}

TEST_F(EditorFile, PositionMarksTheFoundText) {
    const std::string path = dir.Write("found", "first\nsecond\nthird line here\nlast\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    CTextFile file;
    ASSERT_EQ(file.Open(W(path).Data(), SF_READ), 0);
    ASSERT_TRUE(editor.Load(file, false, 13 + 6, 4));  // "line" in the third line
    EXPECT_EQ(editor.top, 2);
    EXPECT_EQ(editor.CursorIndex(), 6);
    EXPECT_TRUE(editor.blockMarked);
    EXPECT_EQ(std::wstring(editor.BlockText(editor.blockStart, editor.blockEnd).Data()), L"line");
}

TEST_F(EditorFile, FailedReloadKeepsTheText) {
    const std::string path = dir.Write("reload", "text\n");
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    Type("more ");
    Feed(editor);
    // Changes in hand: the question is refused, nothing is read again.
    Key(KEYCODE_ESC);
    EXPECT_FALSE(editor.Reload());
    EXPECT_EQ(Text(editor), L"more text\n");
    // The file is gone: the text stays.
    unlink(path.c_str());
    editor.modified = false;
    Key(KEYCODE_ENTER);
    EXPECT_FALSE(editor.Reload());
    EXPECT_EQ(Text(editor), L"more text\n");
}

TEST_F(EditorFile, StateAndUndoSurviveReopening) {
    const std::string path = dir.Write("again", "abc\n");
    {
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        Type("x");
        Feed(editor);
        ASSERT_EQ(editor.Save(W(path)), 0);
        editor.modified = false;
        ASSERT_TRUE(editor.ConfirmLeave(false));
    }
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    EXPECT_EQ(Text(editor), L"xabc\n");
    EXPECT_EQ(editor.undoStack.Count(), 1);
    Key(KEYCODE_ALT_BACKSPACE);
    Feed(editor);
    EXPECT_EQ(Text(editor), L"abc\n");
}

// A cut whose undo record holds the block's middle lines as the line table had them is undone after
// the file was left and opened again (the stored stack holds the text itself), also after a code-
// page step, which reads the held lines again with the rest; the bytes come back with their ends.
TEST_F(EditorFile, HeldLinesOfACutAreUndoneAfterReopeningAndACodePageStep) {
    const std::string bytes = "first\r\nsecond\nthird\r\nfourth\r\nlast";
    for (const bool codePageStep : {false, true}) {
        SCOPED_TRACE(codePageStep ? "after a code-page step" : "after reopening");
        FileStatusStore.FreeAll();
        const std::string path = dir.Write("held", bytes);
        {
            CEditor editor;
            ASSERT_TRUE(editor.Open(W(path).Data()));
            editor.blockStart = TextPos{0, 2};
            editor.blockEnd = TextPos{3, 2};  // the last CR LF stays: the saved text is still CR LF
            editor.blockMarked = true;
            editor.GotoLineCol(2, 0);
            Key(0x1003E);  // F4: cut
            Feed(editor);
            ASSERT_EQ(editor.LineCount(), 2);
            ASSERT_EQ(editor.undoStack.Count(), 1);
            ASSERT_EQ(editor.undoStack.At(0)->heldLines.size(), 4u);
            if (codePageStep) {
                editor.ConvertCodePage(1252, 866);
                editor.ConvertCodePage(866, 1252);
                EXPECT_TRUE(editor.undoStack.At(0)->heldLines.empty());
                Key(KEYCODE_ALT_BACKSPACE);
                Key(0x1003C);  // F2
                Feed(editor);
                EXPECT_EQ(ReadBytes(path), bytes);
                continue;
            }
            ASSERT_EQ(editor.Save(W(path)), 0);
            editor.modified = false;
            ASSERT_TRUE(editor.ConfirmLeave(false));
        }
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        ASSERT_EQ(editor.undoStack.Count(), 1);
        EXPECT_TRUE(editor.undoStack.At(0)->heldLines.empty());
        Key(KEYCODE_ALT_BACKSPACE);
        Key(0x1003C);  // F2
        Feed(editor);
        EXPECT_EQ(ReadBytes(path), bytes);
    }
}

// Stored stacks describe the text as it was read: the same bytes read in another encoding (a
// re-read in another code page or as UTF-16, or a viewer run that chose another one) are another
// text, which an undo must not cut at the old positions.
TEST_F(EditorFile, StoredUndoIsDroppedWhenTheFileIsReadInAnotherEncoding) {
    const std::string saved =
        "caf\xC3\xA9 na\xC3\xAFve \xC3\xBC"
        "berQ\ncd\n";
    struct Case {
        const char* what;
        int encoding;
        int codePage;
        bool byViewer;  // the viewer stored the encoding; else the editor re-reads the file in it
    } const cases[] = {
        {"re-read as CP1252", TE_CODEPAGE, 1252, false},
        {"re-read as UTF-16LE", TE_UTF16LE, 0, false},
        {"viewed as CP1252", TE_CODEPAGE, 1252, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileStatusStore.FreeAll();
        const std::string path = dir.Write("reread",
                                           "caf\xC3\xA9 na\xC3\xAFve \xC3\xBC"
                                           "ber\ncd\n");
        {
            CEditor editor;
            ASSERT_TRUE(editor.Open(W(path).Data()));
            Key(KEYCODE_END);
            Type("Q");
            Feed(editor);
            ASSERT_EQ(editor.Save(W(path)), 0);
            editor.modified = false;
            ASSERT_TRUE(editor.ConfirmLeave(false));
        }
        ASSERT_EQ(ReadBytes(path), saved);
        if (c.byViewer) StoreViewerStatus(W(path), 0, c.encoding, c.codePage);
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        if (!c.byViewer) {
            EXPECT_EQ(editor.undoStack.Count(), 1);  // read as it was written: the stack is current
            editor.encoding = c.encoding;
            if (c.codePage) editor.codePage = c.codePage;
            // An odd number of bytes read as UTF-16 is warned about.
            if (c.encoding == TE_UTF16LE) Key(KEYCODE_ENTER);
            ASSERT_TRUE(editor.Reload());
            Feed(editor);
        }
        EXPECT_EQ(editor.encoding, c.encoding);
        EXPECT_EQ(editor.undoStack.Count(), 0);
        const std::wstring read = Text(editor);
        Key(KEYCODE_ALT_BACKSPACE);
        Key(KEYCODE_ALT_BACKSPACE);
        Feed(editor);
        EXPECT_FALSE(editor.modified);
        EXPECT_EQ(Text(editor), read);
        if (c.encoding == TE_CODEPAGE) {
            editor.modified = true;
            ASSERT_EQ(editor.Save(W(path)), 0);
            EXPECT_EQ(ReadBytes(path), saved);
        }
    }
}

TEST_F(EditorFile, NewFileStartsEmptyAndCountsAsModified) {
    const std::string path = dir / "new.txt";
    CEditor editor;
    Key(KEYCODE_ENTER);  // "File does not exist, Create?"
    ASSERT_TRUE(editor.Open(W(path).Data()));
    EXPECT_TRUE(editor.newFile);
    EXPECT_TRUE(editor.modified);
    EXPECT_EQ(editor.encoding, TE_UTF8);
    Type("hello");
    Feed(editor);
    ASSERT_EQ(editor.Save(W(path)), 0);
    EXPECT_EQ(ReadBytes(path), "hello");
}

// Opened at a position without a length (the viewer's top, say), the editor puts that line on top
// and the cursor back on the line the file was left on, as far as the screen reaches.
TEST_F(EditorFile, PositionWithoutLengthKeepsTheRememberedCursorLine) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += "line " + std::to_string(100 + i) + "\n";  // 9 bytes a line
    struct Case {
        const char* what;
        int recordTop, recordRow;  // the editor's state when the file was left
        int positionLine, positionColumn;
        int lines;  // of the file (the whole of bytes when 0)
        int top, row, index;
    };
    const Case cases[] = {
        {"the remembered line is on the screen", 40, 10, 45, 0, 0, 45, 5, 0},
        {"and the position's column is kept", 40, 10, 45, 3, 0, 45, 5, 3},
        {"the same line", 40, 5, 45, 2, 0, 45, 0, 2},
        {"above the top: row 0", 40, 2, 45, 4, 0, 45, 0, 4},
        {"below the screen: the bottom row", 60, 20, 45, 0, 0, 45, 22, 0},
        {"past a short file's end: the view is corrected", 0, 60, 45, 0, 50, 29, 21, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.lines ? bytes.substr(0, 9 * static_cast<size_t>(c.lines)) : bytes;
        const std::string path = dir.Write("remembered", text);
        FileStatusStore.FreeAll();
        HISTREC* record = FileStatusStore.Obtain(W(path));
        record->top = c.recordTop;
        record->row = c.recordRow;
        record->column = 7;
        record->stamp = FileStamp::OfName(W(path));  // stored for this very file
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data(), 9 * c.positionLine + c.positionColumn, 0));
        EXPECT_EQ(editor.top, c.top);
        EXPECT_EQ(editor.row, c.row);
        EXPECT_EQ(editor.CursorIndex(), c.index);
        EXPECT_FALSE(editor.blockMarked);
    }
}

// Loading and searching poll for Esc; keys typed meanwhile wait for the editor's loop.
TEST_F(EditorFile, KeysTypedWhileLoadingOrSearchingStayQueued) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.Write("long", text + "needle\n");
    CEditor editor;
    Type("abcdefgh");
    ASSERT_TRUE(editor.Open(W(path).Data()));
    EXPECT_EQ(console->EventCount(), 8);
    Feed(editor);
    EXPECT_EQ(editor.LineString(0).ToUtf8().Data(), std::string("abcdefghline 0"));

    SearchPattern = L"needle";
    SearchCaseSensitive = SearchReverse = SearchWholeWord = false;
    Type("xy");
    int line = 0, at = 0;
    EXPECT_EQ(editor.SearchReplace(line, at, false, false, true), 0);
    EXPECT_EQ(line, 3000);
    EXPECT_EQ(console->EventCount(), 2);
    Feed(editor);

    // Esc ends the load when no key waits before it; the key typed after it stays.
    CEditor other;
    Key(KEYCODE_ESC);
    Type("q");
    EXPECT_FALSE(other.Open(W(path).Data()));
    ASSERT_EQ(console->EventCount(), 1);
    EXPECT_EQ(ReadKey(nullptr, 0), 'q');
    // Behind a key typed before it, the Esc waits its turn: the load completes, both keys stay.
    CEditor third;
    Type("q");
    Key(KEYCODE_ESC);
    EXPECT_TRUE(third.Open(W(path).Data()));
    ASSERT_EQ(console->EventCount(), 2);
    EXPECT_EQ(ReadKey(nullptr, 0), 'q');
    EXPECT_EQ(ReadKey(nullptr, 0), KEYCODE_ESC);
}

// Stepping through code pages reads the same bytes in each: none is lost on the way, each step
// saves the file unchanged, and the way back gives the first text again.
TEST_F(EditorFile, CodePageStepsKeepEveryByte) {
    struct Restore {
        ~Restore() {
            TextCodePage = 0;
            TranslationCodePage = 0;
        }
    } restore;
    TextCodePage = 819;
    TranslateCP = "1251,866";
    TranslateCPIndex = 0;
    TranslationCodePage = 0;
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    const std::string path = dir.Write("all_bytes", bytes);
    CEditor editor;
    ASSERT_TRUE(editor.Open(W(path).Data()));
    ASSERT_EQ(editor.encoding, TE_CODEPAGE);
    const std::wstring original = Text(editor);
    for (int expected : {1251, 866, 819, 1251}) {
        SCOPED_TRACE(expected);
        Key(0x10014);  // Alt-T
        Feed(editor);
        EXPECT_EQ(editor.codePage, expected);
        EXPECT_FALSE(editor.modified);
        Key(KEYCODE_ESC);  // for a refusal's message, which must not come
        EXPECT_EQ(editor.Save(W(path)), 0);
        EXPECT_EQ(console->EventCount(), 1);
        ReadKey(nullptr, 0);
        EXPECT_EQ(ReadBytes(path), bytes);
        if (expected == 819) {
            EXPECT_EQ(Text(editor), original);
        }
    }
}

// A save keeps what makes the file that file: the link that leads to it (a dangling one too, whose
// target the save creates), its other names, and its owner when the user could not give a new file
// away (an ordinary user editing a group-writable file of root).
TEST_F(EditorFile, SaveKeepsTheLinkTheOtherNamesAndTheOwner) {
    chmod(dir.Path().c_str(), 0777);
    mkdir((dir / "sub").c_str(), 0777);
    struct Case {
        const char* what;
        std::string opened;   // the name the editor is given
        std::string written;  // the file that must hold the new text
        std::string other;    // a second name that must see it too, or empty
        bool asNobody;
    };
    ASSERT_EQ(symlink("sub/missing.txt", (dir / "dangling").c_str()), 0);
    dir.Write("shared", "old\n");
    chown((dir / "shared").c_str(), 0, 65534);
    chmod((dir / "shared").c_str(), 0664);
    dir.Write("linked", "old\n");
    link((dir / "linked").c_str(), (dir / "sub/second-name").c_str());
    const Case cases[] = {
        {"dangling link", dir / "dangling", dir / "sub/missing.txt", "", false},
        {"second hard link", dir / "linked", dir / "linked", dir / "sub/second-name", false},
        {"group-writable file of root", dir / "shared", dir / "shared", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before;
        const bool existed = stat(c.written.c_str(), &before) == 0;
        auto save = [&] {
            ScopedHeadlessConsole own(80, 25);
            CEditor editor;
            if (!existed) own->PushKey(KEYCODE_ENTER);  // "File does not exist, Create?"
            if (!editor.Open(W(c.opened).Data())) return false;
            std::vector<Westring> text{Westring(L"new")};
            TextPos end;
            editor.InsertLines(TextPos{0, 0}, text, end);
            return editor.Save(W(c.opened)) == 0;
        };
        if (c.asNobody && geteuid() != 0) continue;
        EXPECT_TRUE(c.asNobody ? RunAsNobody(save) : save());
        const std::string expected = existed ? "newold\n" : "new";
        EXPECT_EQ(ReadBytes(c.written), expected);
        if (!c.other.empty()) {
            EXPECT_EQ(ReadBytes(c.other), expected);
        }
        struct stat after;
        ASSERT_EQ(stat(c.written.c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
        struct stat link;
        ASSERT_EQ(lstat((dir / "dangling").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
    }
}

// The editor of a killed save: loaded in the child, the lines put at the top, then saved.
struct EditorInAChild {
    std::unique_ptr<ScopedHeadlessConsole> console;
    std::unique_ptr<CEditor> editor;
    void Load(const std::string& path, std::vector<Westring>& lines) {
        console.reset(new ScopedHeadlessConsole(80, 25));
        editor.reset(new CEditor);
        if (!editor->Open(W(path).Data())) _exit(2);
        TextPos end;
        editor->InsertLines(TextPos{0, 0}, lines, end);
    }
    void Save(const std::string& path) { editor->Save(W(path)); }
};

// A save killed at any moment leaves the old file or the whole new text, and nothing beside it.
TEST_F(EditorFile, KilledSaveLeavesTheOldFileOrTheWholeNewText) {
    const std::string old = "old text\n";
    std::string added;
    std::vector<Westring> lines;
    for (int i = 0; i < 20000; i++) {
        const std::string line = "line " + std::to_string(i) + " of the new text";
        added += line + "\n";
        lines.push_back(Westring(line.c_str()));
    }
    lines.push_back(Westring());
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        ScratchOn scratch(base);
        const std::string path = scratch / "a.txt";
        EditorInAChild child;
        std::string whole;
        KillCount count = KillWhileWriting(
            20, [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << old; },
            [&] { child.Load(path, lines); }, [&] { child.Save(path); },
            [&](int run) {
                const std::string now = ReadBytes(path);
                if (run < 0) whole = now;
                EXPECT_TRUE(now == old || now == whole) << "run " << run << ": " << now.size() << " bytes";
                // Named beside only once whole, for the moment before the rename: the sweep takes it.
                for (const std::string& name : DirectoryNames(scratch.Path())) {
                    if (name == "a.txt") continue;
                    EXPECT_TRUE(ReadBytes(scratch / name) == whole)
                        << "run " << run << ": a part named " << name;
                }
                EXPECT_LE(RemoveStaleFilesBeside(scratch.Path().c_str()), 1) << "run " << run;
                EXPECT_EQ(DirectoryNames(scratch.Path()), std::vector<std::string>{"a.txt"}) << "run " << run;
            });
        EXPECT_EQ(whole.size(), added.size() + old.size());
        EXPECT_GT(count.killed, 0);
    }
}

// A file with a second name is rewritten in place: a save killed at any moment leaves both names
// with the old text or the whole new one, or the old text whole in the copy kept beside.
TEST_F(EditorFile, KilledSaveOfAHardLinkedFileLeavesOldNewOrTheOldTextKept) {
    std::string old;
    for (int i = 0; i < 20000; i++) old += "old line " + std::to_string(i) + " of the text\n";
    std::vector<Westring> lines{Westring(L"new first line")};
    ScratchOn scratch("/tmp");
    const std::string path = scratch / "a.txt", other = scratch / "b.txt";
    EditorInAChild child;
    std::string whole;
    KillCount count = KillWhileWriting(
        12,
        [&] {
            for (const std::string& name : DirectoryNames(scratch.Path())) unlink((scratch / name).c_str());
            std::ofstream(path, std::ios::binary) << old;
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
        },
        [&] { child.Load(path, lines); }, [&] { child.Save(path); },
        [&](int run) {
            const std::string now = ReadBytes(path);
            if (run < 0) whole = now;
            EXPECT_EQ(ReadBytes(other), now) << "run " << run << ": the names part";
            bool kept = false;
            for (const std::string& name : DirectoryNames(scratch.Path())) {
                if (name == "a.txt" || name == "b.txt") continue;
                EXPECT_EQ(name.rfind("a.txt.yv-", 0), 0u) << name;
                EXPECT_EQ(name.size() >= 4 ? name.substr(name.size() - 4) : name, ".old") << name;
                kept = kept || ReadBytes(scratch / name) == old;
            }
            EXPECT_TRUE(now == old || now == whole || kept)
                << "run " << run << ": " << now.size() << " bytes";
        });
    EXPECT_EQ(whole.substr(0, 14), "new first line");
    EXPECT_GT(count.killed, 0);
}

namespace {

InPlaceStep stopAt;

void StopAtTheChosenStep(InPlaceStep step) {
    if (step == stopAt) raise(SIGSTOP);
}

void BecomeNobody() {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        _exit(3);
}

}  // namespace

// A read-only file of the user's own whose flag the user chose to override (here hard-linked, so
// written in place) is writable only while it is opened: stopped at each step of the save, or killed
// at any moment, it keeps its read-only mode.
TEST_F(EditorFile, OverriddenReadOnlyFileIsNeverLeftWritable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    std::string old;
    for (int i = 0; i < 100000; i++) old += "old line " + std::to_string(i) + " of the read-only text\n";
    ScratchOn scratch("/tmp");
    ASSERT_EQ(chown(scratch.Path().c_str(), 65534, 65534), 0);
    const std::string path = scratch / "a.txt", other = scratch / "b.txt";
    auto prepare = [&] {
        for (const std::string& name : DirectoryNames(scratch.Path())) unlink((scratch / name).c_str());
        std::ofstream(path, std::ios::binary) << old;
        chown(path.c_str(), 65534, 65534);
        chmod(path.c_str(), 0444);
        link(path.c_str(), other.c_str());
    };
    auto mode = [&] {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    std::vector<Westring> lines{Westring(L"new first line")};
    EditorInAChild child;
    auto load = [&] {
        BecomeNobody();
        child.Load(path, lines);
        (*child.console)->PushKey(KEYCODE_ENTER);  // "File is Read Only, override?"
    };
    for (InPlaceStep step :
         {InPlaceStep::CopyingOldContent, InPlaceStep::OldContentKept, InPlaceStep::WritingInPlace}) {
        SCOPED_TRACE(static_cast<int>(step));
        prepare();
        std::fflush(nullptr);
        const pid_t saver = fork();
        if (saver == 0) {
            load();
            stopAt = step;
            SetInPlaceStepHook(StopAtTheChosenStep);
            child.Save(path);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(saver, &status, WUNTRACED), saver);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the save did not reach the step";
        EXPECT_EQ(mode(), 0444u) << "while the save runs";
        kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        EXPECT_EQ(mode(), 0444u) << "after a kill";
    }
    std::string whole;
    KillCount count = KillWhileWriting(
        12, prepare, load, [&] { child.Save(path); },
        [&](int run) {
            const std::string now = ReadBytes(path);
            if (run < 0) whole = now;
            EXPECT_EQ(mode(), 0444u) << "run " << run;
            bool kept = false;
            for (const std::string& name : DirectoryNames(scratch.Path()))
                kept = kept || (name != "a.txt" && name != "b.txt" && ReadBytes(scratch / name) == old);
            EXPECT_TRUE(now == old || now == whole || kept)
                << "run " << run << ": " << now.size() << " bytes";
        });
    EXPECT_EQ(whole.substr(0, 14), "new first line");
    EXPECT_GT(count.killed, 0);
}

namespace {

// The bytes of an ASCII text (line ends included) in a Unicode encoding, with its byte-order mark.
std::string EncodedAscii(const std::string& ascii, int encoding) {
    std::string bytes;
    auto unit = [&](unsigned value, int size, bool big) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (big ? size - 1 - i : i);
            bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const int size = encoding == TE_UTF16LE || encoding == TE_UTF16BE ? 2 : 4;
    const bool big = encoding == TE_UTF16BE || encoding == TE_UTF32BE;
    unit(0xFEFF, size, big);
    for (unsigned char c : ascii) unit(c, size, big);
    return bytes;
}

struct LineEndFixture {
    const char* name;
    std::string bytes;
};

std::vector<LineEndFixture> LineEndFixtures() {
    const std::string mixed = "a\r\nb\nc\r\nd";       // CR LF with one line ended by LF alone
    const std::string keptCr = "a\nb\r\nc\r\nd\r\n";  // LF, CRs kept as the last characters
    return {
        {"utf8_mixed", mixed},
        {"utf8_bom_mixed", "\xEF\xBB\xBF" + mixed},
        {"code_page_mixed", "caf\xE9\r\nb\nc\r\nd"},
        {"utf16le_mixed", EncodedAscii(mixed, TE_UTF16LE)},
        {"utf16be_mixed", EncodedAscii(mixed, TE_UTF16BE)},
        {"utf32be_mixed", EncodedAscii(mixed, TE_UTF32BE)},
        {"utf8_lf_kept_cr", keptCr},
        {"utf16le_lf_kept_cr", EncodedAscii(keptCr, TE_UTF16LE)},
    };
}

constexpr KeyCode kF2 = 0x1003C;
constexpr KeyCode kRedoKey = 0x3000E;

}  // namespace

class EditorUndoExact : public EditorFixture {
public:
    std::string SaveAndRead(CEditor& editor, const std::string& path) {
        Key(kF2);
        Feed(editor);
        EXPECT_FALSE(editor.modified) << "F2 did not save";
        return ReadBytes(path);
    }
    // Undo (or redo) until its stack is empty; the first press of each may only move the cursor.
    void All(CEditor& editor, bool redo) {
        TUndoStack& stack = redo ? editor.redoStack : editor.undoStack;
        for (int i = 0; i < 5000 && stack.Count() > 0; ++i) {
            Key(redo ? kRedoKey : KEYCODE_ALT_BACKSPACE);
            Feed(editor);
        }
        EXPECT_EQ(stack.Count(), 0);
    }
    // Undo-all gives back the original bytes and redo-all the changed ones, twice over.
    void CheckUndoRedo(CEditor& editor, const std::string& path, const std::string& original) {
        const std::string changed = SaveAndRead(editor, path);
        for (int round = 0; round < 2; ++round) {
            All(editor, false);
            EXPECT_EQ(SaveAndRead(editor, path), original) << "undo, round " << round;
            All(editor, true);
            EXPECT_EQ(SaveAndRead(editor, path), changed) << "redo, round " << round;
        }
    }
};

// Joining lines, deleting lines and blocks and undoing them keep every line's own end: a line
// ended by LF alone in a CR LF text, and a CR kept as a line's last character in an LF text.
TEST_F(EditorUndoExact, UndoAndRedoKeepEveryLinesEnd) {
    const std::vector<std::vector<KeyCode>> keyRuns = {
        {KEYCODE_DOWN, KEYCODE_END, KEYCODE_DELETE},                    // joins b and c
        {KEYCODE_DOWN, KEYCODE_DOWN, KEYCODE_HOME, KEYCODE_BACKSPACE},  // the same from c
        {KEYCODE_DOWN, 25},                                             // Ctrl-Y on b
        {KEYCODE_DOWN, KEYCODE_DOWN, 25},                               // Ctrl-Y on c
        {1, KEYCODE_DELETE},                                            // Ctrl-A Del
        {KEYCODE_DOWN, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, 0x1003E, KEYCODE_UP, 0x10040},
        {KEYCODE_DOWN, KEYCODE_END, KEYCODE_ENTER, 'x', 0x1009D},  // split, type, indent
        // Blocks over four lines, whose two middle lines the undo records hold as they stand:
        // deleted, cut, typed over (from the end of line 1), pasted over.
        {KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, KEYCODE_DELETE},
        {KEYCODE_END, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, 0x1003E},
        {KEYCODE_END, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, 'x'},
        {KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, 0x1003F, KEYCODE_UP, KEYCODE_UP, KEYCODE_END,
         KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, KEYCODE_DOWN | 0x20000, 0x10040},
    };
    for (const LineEndFixture& fixture : LineEndFixtures()) {
        for (size_t run = 0; run < keyRuns.size(); ++run) {
            SCOPED_TRACE(std::string(fixture.name) + " keys " + std::to_string(run));
            const std::string path = dir.Write(fixture.name, fixture.bytes);
            CEditor editor;
            ASSERT_TRUE(editor.Open(W(path).Data()));
            for (KeyCode key : keyRuns[run]) Key(key & 0x20000 ? key & ~0x20000 : key, key & 0x20000 ? 1 : 0);
            Feed(editor);
            ASSERT_TRUE(editor.modified);
            CheckUndoRedo(editor, path, fixture.bytes);
        }
    }
}

namespace {

// Random editing keys, none of which opens a dialog.
std::vector<std::pair<KeyCode, int>> RandomKeys(unsigned seed, int count, bool codePageSteps) {
    static const std::pair<KeyCode, int> kKeys[] = {
        {KEYCODE_LEFT, 0},
        {KEYCODE_RIGHT, 0},
        {KEYCODE_UP, 0},
        {KEYCODE_DOWN, 0},
        {KEYCODE_HOME, 0},
        {KEYCODE_END, 0},
        {KEYCODE_RIGHT, 1},
        {KEYCODE_DOWN, 1},
        {'x', 0},
        {'y', 0},
        {KEYCODE_ENTER, 0},
        {KEYCODE_BACKSPACE, 0},
        {KEYCODE_DELETE, 0},
        {127, 0},
        {0x10093, 0},
        {25, 0},
        {4, 0},
        {0x1003E, 0},
        {0x1003F, 0},
        {0x10040, 0},
        {0x1009D, 0},
        {0x1009B, 0},
        {KEYCODE_ALT_ENTER, 0},
        {KEYCODE_ALT_BACKSPACE, 0},
        {0x3000E, 0},
        {0x1009D, 0},
        {KEYCODE_DELETE, 0},
        {KEYCODE_BACKSPACE, 0},
    };
    const int kinds = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
    std::vector<std::pair<KeyCode, int>> keys;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int pick =
            static_cast<int>((seed >> 16) % static_cast<unsigned>(kinds + (codePageSteps ? 2 : 0)));
        keys.push_back(pick < kinds ? kKeys[pick] : std::pair<KeyCode, int>{0x10014, 0});  // Alt-T
    }
    return keys;
}

}  // namespace

TEST_F(EditorUndoExact, RandomRunsUndoToTheOriginalBytes) {
    for (const LineEndFixture& fixture : LineEndFixtures()) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(fixture.name) + " seed " + std::to_string(seed));
            const std::string path = dir.Write(fixture.name, fixture.bytes);
            CEditor editor;
            ASSERT_TRUE(editor.Open(W(path).Data()));
            for (const auto& key : RandomKeys(seed, 200, false)) Key(key.first, key.second);
            Feed(editor);
            All(editor, true);       // what the run undid last is done again first
            editor.modified = true;  // a run may end where it began
            CheckUndoRedo(editor, path, fixture.bytes);
        }
    }
}

class EditorCodePageUndo : public EditorUndoExact {
public:
    void SetUp() override {
        EditorUndoExact::SetUp();
        TextCodePage = 819;
        TranslateCP = "1251,866";
        TranslationCodePage = 1251;
        TranslateCPIndex = 5;  // the next step goes to 866
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        path = dir.Write("all_bytes", bytes);
    }
    void TearDown() override {
        TextCodePage = 0;
        TranslationCodePage = 0;
        TranslateCPIndex = 0;
    }
    std::string bytes, path;
};

// A change made in one code page and undone in another puts back the bytes it took away, also
// through several steps, and redo gives back the change.
TEST_F(EditorCodePageUndo, UndoAndRedoAcrossCodePageStepsKeepTheBytes) {
    constexpr KeyCode kAltT = 0x10014;
    const int zhe = 0xC6 - 0x0B;  // Ж in 1251, on the second line (the first ends at 0x0A)
    const struct {
        const char* name;
        int line, at;
        std::vector<std::pair<KeyCode, int>> keys;
    } runs[] = {
        {"delete Zhe, step", 1, zhe, {{KEYCODE_DELETE, 0}, {kAltT, 0}}},
        {"delete Zhe, three steps", 1, zhe, {{KEYCODE_DELETE, 0}, {kAltT, 0}, {kAltT, 0}, {kAltT, 0}}},
        {"block over the high bytes", 1, 0x80 - 0x0B, {{KEYCODE_END, 1}, {KEYCODE_DELETE, 0}, {kAltT, 0}}},
        {"a typed letter replaces a block",
         1,
         0xC0 - 0x0B,
         {{KEYCODE_RIGHT, 1}, {KEYCODE_RIGHT, 1}, {'x', 0}, {kAltT, 0}}},
        {"Ctrl-Y, step, Ctrl-Y", 0, 0, {{25, 0}, {kAltT, 0}, {25, 0}, {kAltT, 0}}},
        {"cut, step, paste",
         1,
         0xC0 - 0x0B,
         {{KEYCODE_END, 1}, {0x1003E, 0}, {kAltT, 0}, {KEYCODE_HOME, 0}, {0x10040, 0}}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        TranslationCodePage = 1251;
        TranslateCPIndex = 5;
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        ASSERT_EQ(editor.codePage, 1251);
        editor.GotoLineCol(run.at, run.line);
        for (const auto& key : run.keys) Key(key.first, key.second);
        Feed(editor);
        CheckUndoRedo(editor, path, bytes);
        dir.Write("all_bytes", bytes);
    }
}

TEST_F(EditorCodePageUndo, RandomRunsWithCodePageStepsUndoToTheOriginalBytes) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TranslationCodePage = 1251;
        TranslateCPIndex = 5;
        dir.Write("all_bytes", bytes);
        CEditor editor;
        ASSERT_TRUE(editor.Open(W(path).Data()));
        editor.GotoLineCol(0xC0 - 0x0B, 1);
        for (const auto& key : RandomKeys(seed, 200, true)) Key(key.first, key.second);
        Feed(editor);
        All(editor, true);
        editor.modified = true;
        CheckUndoRedo(editor, path, bytes);
    }
}
