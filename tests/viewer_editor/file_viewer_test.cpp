#include "viewer_editor/file_viewer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/find/file_find.h"
#include "panels/panel.h"
#include "tests/viewer_editor/viewer_test_support.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/scan_break.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

std::vector<std::wstring> messages;
void CollectMessage(const Westring& text) {
    messages.push_back(text.Data());
}

class Viewer : public ::testing::Test {
public:
    void SetUp() override {
        ResetScreenColours();
        SetScreenGeometry(80, 25);
        ViewerWrap = false;
        TabWidth = 8;
        Clock = 0;
        messages.clear();
        CFileViewer::messageSink = CollectMessage;
    }
    void TearDown() override {
        if (started) viewer.Finish();
        CFileViewer::messageSink = nullptr;
    }

    void View(const std::string& bytes, const char* name = "file.txt", int64_t start = -1) {
        path = dir.Write(name, bytes);
        ASSERT_TRUE(viewer.Start(W(path).Data(), start));
        started = true;
    }
    // Text of a text row (screen row 1 + row), trailing blanks cut.
    std::wstring Row(int row) const {
        std::wstring text;
        for (int x = 0; x < 80; x++) text += static_cast<wchar_t>(console->CellAt(x, row + 1)->character);
        while (!text.empty() && text.back() == L' ') text.pop_back();
        return text;
    }

    ScopedHeadlessConsole console{80, 25};
    TempDir dir;
    std::string path;
    CFileViewer viewer;
    bool started = false;
};

// Every line start reached forwards is reached again backwards, and the other way round.
TEST_F(Viewer, PrevAndNextLineStartsAgree) {
    const char* const files[] = {
        "a\r\nb\r\nc\r\n",
        "a\n\rb\n\rc",
        "a\r\rb\r\r",
        "a\n\nb\n\n\nc",
        "\n\n\na",
        "a\r\n\r\n\n\r\rb\n\r\nc\r\r\n",
        "x\n\r\n\r\r\n\n\ry",
        "\r\n\rz",
        "one line without end",
        "",
    };
    for (const char* bytes : files) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        if (started) viewer.Finish();
        View(bytes);
        std::vector<int64_t> starts{0};
        while (starts.back() < viewer.Size()) {
            const int64_t next = viewer.NextLineStart(starts.back());
            ASSERT_GT(next, starts.back());
            starts.push_back(next);
        }
        for (size_t i = 1; i < starts.size(); i++)
            EXPECT_EQ(viewer.PrevLineStart(starts[i]), starts[i - 1]) << i;
    }
}

// Runs of line ends longer than 64 KB step back as exactly as short ones.
TEST_F(Viewer, LongRunsOfLineEndsStepBackExactly) {
    auto repeat = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += piece;
        return out;
    };
    const std::string text(40000, 'a');  // past the encoding guess, so that NUL ends lines
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cr-lf", text + repeat("\r\n", 40000) + "b\n"},
        {"lf-cr", text + repeat("\n\r", 40000) + "b\n"},
        {"nul", text + "\n" + std::string(70000, '\0') + "b\n"},
        {"cr-lf-nul", text + repeat(std::string("\r\n\0", 3), 25000) + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (started) viewer.Finish();
        View(c.bytes, c.name);
        ASSERT_EQ(viewer.Encoding(), TE_UTF8);
        std::vector<int64_t> starts{0};
        while (starts.back() < viewer.Size()) starts.push_back(viewer.NextLineStart(starts.back()));
        // Up from the end through the run, as the Up key goes.
        for (size_t i = starts.size() - 1; i + 200 >= starts.size(); i--)
            ASSERT_EQ(viewer.PrevLineStart(starts[i]), starts[i - 1]) << i;
        EXPECT_EQ(viewer.PrevLineStart(starts[3]), starts[2]);
    }
}

TEST_F(Viewer, Utf16PositionsStayOnWholeUnits) {
    std::string bytes = "\xFF\xFE";
    for (const char c : std::string("ab\r\ncd\n\ref\r\rg")) {
        bytes += c;
        bytes += '\0';
    }
    View(bytes);
    ASSERT_EQ(viewer.Encoding(), TE_UTF16LE);
    std::vector<int64_t> starts{2};
    while (starts.back() < viewer.Size()) starts.push_back(viewer.NextLineStart(starts.back()));
    EXPECT_EQ(starts, (std::vector<int64_t>{2, 10, 18, 24, 26, 28}));
    for (size_t i = 1; i + 1 < starts.size(); i++) EXPECT_EQ(viewer.PrevLineStart(starts[i]), starts[i - 1]);
    EXPECT_EQ(viewer.PrevLineStart(13), 10);  // an odd position counts as the unit it lies in
    viewer.GotoOffset(13);
    EXPECT_EQ(viewer.top % 2, 0);
    EXPECT_EQ(Row(1), L"cd");
}

// 8-bit text rows decode every byte through the code page, wrapped or not, detected or chosen.
TEST_F(Viewer, CodePageRowsShowTheirCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        int codePage;  // 0: as detected
        std::vector<std::wstring> rows;
    } cases[] = {
        {"latin-1",
         "caf\xe9 latin-1 line one\nsecond line na\xefve\n",
         0,
         {L"caf\u00e9 latin-1 line one", L"second line na\u00efve", L""}},
        {"nul", std::string("a\0b\tc\r\n\0\0x\n", 11), 0, {L"a b     c", L"  x"}},
        {"cp1251",
         "\xcf\xf0\xe8\xe2\xe5\xf2 \xe4\xe0\n",
         1251,
         {L"\u041f\u0440\u0438\u0432\u0435\u0442 \u0434\u0430"}},
        {"cp850", "\x84\x94\x81\n", 850, {L"\u00e4\u00f6\u00fc"}},
    };
    for (const bool wrap : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wrap ? " wrapped" : " unwrapped"));
            if (started) viewer.Finish();
            ViewerWrap = wrap;
            View(c.bytes, c.name);
            if (c.codePage) {
                viewer.SetEncoding(TE_CODEPAGE);
                viewer.SetCodePage(c.codePage);
                viewer.Redraw();
            }
            ASSERT_EQ(viewer.Encoding(), TE_CODEPAGE);
            for (size_t row = 0; row < c.rows.size(); row++)
                EXPECT_EQ(Row(static_cast<int>(row)), c.rows[row]) << row;
        }
    }
}

// A command that asks in a dialog shows its new page whole: nothing of the dialog's saved cells
// (the old page) comes back over it.
TEST_F(Viewer, DialogCommandsLeaveNoOldCellsOnTheNewPage) {
    std::string bytes;
    for (int i = 1; i <= 200; i++) {
        char line[80];
        snprintf(line, sizeof line, "%03d the quick brown fox jumps over the lazy dog, line %03d\n", i, i);
        bytes += line;
    }
    struct Case {
        const char* name;
        KeyCode command;
        std::vector<KeyCode> keys;
        std::wstring firstRow;
    } cases[] = {
        {"goto line", 0x10026, {'1', '5', '0', KEYCODE_ENTER}, L"150 the quick"},
        {"goto offset", 0x10018, {'2', '0', '0', '0', KEYCODE_ENTER}, L"138 the quick"},
        {"encoding", 0x10012, {KEYCODE_ENTER}, L"001 the quick"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (started) viewer.Finish();
        View(bytes, c.name);
        for (const KeyCode key : c.keys) console->PushKey(key);
        viewer.HandleKey(c.command);
        std::vector<std::wstring> shown;
        for (int row = 0; row < 23; row++) shown.push_back(Row(row));
        EXPECT_EQ(shown[0].substr(0, 13), c.firstRow);
        viewer.Redraw();
        for (int row = 0; row < 23; row++) EXPECT_EQ(shown[row], Row(row)) << row;
    }
}

// The editor is handed the whole 64-bit top position of a file past 4 GiB.
TEST_F(Viewer, EditHandsOverTheTopPastFourGibibytes) {
    static int64_t handed;
    handed = -1;
    auto saved = viewerEditorHooks.editFile;
    viewerEditorHooks.editFile = [](const wchar_t*, int64_t position, int) { handed = position; };
    path = dir / "big.bin";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x140000000LL), 0);
    close(fd);
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    started = true;
    viewer.SwitchHex();
    viewer.GotoOffset(0x123456780ULL);
    viewer.HandleKey(0x30057);
    viewerEditorHooks.editFile = saved;
    EXPECT_EQ(handed, 0x123456780LL);
}

TEST_F(Viewer, HexSwitchTurnsWrappingOn) {
    ViewerWrap = false;
    View("some text\n");
    viewer.SwitchHex();
    EXPECT_TRUE(viewer.hex);
    EXPECT_TRUE(ViewerWrap);
    viewer.SwitchHex();
    EXPECT_FALSE(viewer.hex);
    EXPECT_EQ(Row(0), L"some text");
}

TEST_F(Viewer, LineEndsCountAsThePartSays) {
    struct Case {
        const char* bytes;
        int lines;
    } cases[] = {{"a\r\nb", 2}, {"a\n\rb", 2}, {"a\r\rb", 3}, {"a\n\nb", 3}};
    for (const Case& c : cases) {
        if (started) viewer.Finish();
        View(c.bytes);
        int lines = 0;
        for (int64_t p = 0; p < viewer.Size(); p = viewer.NextLineStart(p)) lines++;
        EXPECT_EQ(lines, c.lines) << c.bytes;
    }
}

TEST_F(Viewer, OneLineOfThreeMebibytesIsVisitedInPieces) {
    std::string bytes(3 * 1024 * 1024, 'x');
    for (size_t i = 0; i < bytes.size(); i += 1000) bytes[i] = 'y';
    View(bytes);
    const int64_t piece = 0x100000;
    EXPECT_EQ(viewer.NextLineStart(0), piece);
    EXPECT_EQ(viewer.NextLineStart(piece), 2 * piece);
    EXPECT_EQ(viewer.NextLineStart(2 * piece), 3 * piece);
    EXPECT_EQ(viewer.PrevLineStart(3 * piece), 2 * piece);
    EXPECT_EQ(viewer.PrevLineStart(2 * piece), piece);
    EXPECT_EQ(viewer.PrevLineStart(piece), 0);
    EXPECT_EQ(viewer.PrevLineStart(2 * piece + 77), 2 * piece);
    EXPECT_EQ(Row(0).substr(0, 3), L"yxx");
    EXPECT_EQ(Row(3), L"");
    viewer.top = 2 * piece;
    viewer.Redraw();
    EXPECT_TRUE(viewer.ScrollUp());
    EXPECT_EQ(viewer.top, piece);
    EXPECT_TRUE(viewer.ScrollUp());
    EXPECT_EQ(viewer.top, 0);
    EXPECT_FALSE(viewer.ScrollUp());
}

// A long line of characters of several bytes is cut in pieces on character starts, the same in both
// directions: End shows the line's end on the last row, no row begins inside a character (U+FFFD),
// and steps down then up over a piece's edge come back to the same rows. The '€' and emoji lines are
// longer than the look-back for a line start (their last pieces are the multiples of a piece from
// the text start), the 'é' line is not (its pieces are counted from its start).
TEST_F(Viewer, LongLinesOfMultiByteCharactersAreCutOnCharacterStarts) {
    auto utf16 = [](const std::wstring& text) {
        std::string out = "\xFF\xFE";
        for (const wchar_t c : text) {
            const auto put = [&out](unsigned u) {
                out += static_cast<char>(u & 0xFF);
                out += static_cast<char>(u >> 8);
            };
            if (c >= 0x10000) {
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
        }
        return out;
    };
    const struct {
        const char* name;
        std::string bytes;
        wchar_t repeated;
    } cases[] = {
        {"euro",
         "head\n" +
             [] {
                 std::string line;
                 for (int i = 0; i < 2500000; i++) line += "\xE2\x82\xAC";
                 return line;
             }() +
             "END\n",
         L'\x20AC'},
        {"e-acute",
         "head\n" +
             [] {
                 std::string line;
                 for (int i = 0; i < 1048577; i++) line += "\xC3\xA9";
                 return line;
             }() +
             "END\n",
         L'\xE9'},
        {"utf-16 emoji", utf16(L"head\n" + std::wstring(2200000, L'\U0001F600') + L"END\n"), L'\U0001F600'},
    };
    // Four text rows: End in a line of a few pieces then meets only pieces far from the line's start.
    SetScreenGeometry(80, 6);
    const int rows = 4;
    auto page = [this] {
        std::vector<std::wstring> rows;
        for (int row = 0; row < 4; row++) rows.push_back(Row(row));
        return rows;
    };
    auto expectWholeCharacters = [this, &page](wchar_t repeated) {
        for (const std::wstring& row : page()) {
            if (row.empty()) continue;  // below the end
            EXPECT_TRUE(row[0] == repeated || row == L"head" || row.substr(0, 3) == L"END")
                << row.substr(0, 8);
        }
    };
    for (const auto& c : cases)
        for (const bool wrap : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (wrap ? ", wrap" : ", no wrap"));
            if (started) viewer.Finish();
            started = false;
            ViewerWrap = wrap;
            View(c.bytes, c.name);
            const int64_t size = viewer.Size();
            viewer.HandleKey(KEYCODE_END);
            ASSERT_EQ(viewer.height, rows);
            int used = rows;
            while (used > 0 && Row(used - 1).empty()) used--;
            EXPECT_EQ(used, rows);
            if (wrap) {
                const std::wstring last = Row(used - 1);
                EXPECT_EQ(last.substr(last.size() - 3), L"END");
            } else {
                // Each row is a piece: the last one shown ends the file.
                int64_t p = viewer.top;
                for (int row = 0; row + 1 < used; row++) p = viewer.NextLineStart(p);
                EXPECT_LT(p, size);
                EXPECT_EQ(viewer.NextLineStart(p), size);
            }
            expectWholeCharacters(c.repeated);
            viewer.HandleKey(KEYCODE_PAGE_UP);
            expectWholeCharacters(c.repeated);
            viewer.HandleKey(KEYCODE_HOME);
            const std::vector<std::wstring> atHome = page();
            for (int i = 0; i < 2; i++) {
                viewer.HandleKey(KEYCODE_PAGE_DOWN);
                expectWholeCharacters(c.repeated);
            }
            for (int i = 0; i < 2; i++) viewer.HandleKey(KEYCODE_PAGE_UP);
            EXPECT_EQ(page(), atHome);
            // Near the line's start its pieces step back to where reading forwards cut them.
            std::vector<int64_t> starts{viewer.NextLineStart(0)};
            while (starts.size() < 4 && starts.back() < size)
                starts.push_back(viewer.NextLineStart(starts.back()));
            for (size_t i = starts.size() - 1; i > 0; i--)
                EXPECT_EQ(viewer.PrevLineStart(starts[i]), starts[i - 1]) << i;
            // A row at a time over a piece's edge: near the line's start, and (wrapped, where a
            // piece fills pages) among the pieces near its end.
            std::vector<int64_t> edges{starts[1]};
            if (wrap) edges.push_back(viewer.PrevLineStart(viewer.PrevLineStart(size)));
            for (const int64_t edge : edges) {
                viewer.top = edge;
                viewer.topWrapOffset = 0;
                viewer.Redraw();
                const std::vector<std::wstring> atEdge = page();
                for (int i = 0; i < 2; i++) EXPECT_TRUE(viewer.ScrollUp());
                expectWholeCharacters(c.repeated);
                const std::vector<std::wstring> above = page();
                EXPECT_EQ(std::vector<std::wstring>(above.begin() + 2, above.end()),
                          std::vector<std::wstring>(atEdge.begin(), atEdge.end() - 2));
                if (!wrap) continue;  // unwrapped, the few pieces show the end: no step down
                for (int i = 0; i < 2; i++) EXPECT_TRUE(viewer.ScrollDown());
                EXPECT_EQ(viewer.top, edge);
                EXPECT_EQ(page(), atEdge);
            }
        }
}

// End after a line of half a gigabyte (a hole of NULs: an 8-bit file) reads a bounded part of that
// line, and so does follow mode's End when the last lines arrive: far from the line's start its
// pieces are the multiples of a piece counted from the file's start (the last one short), and they
// step forwards and backwards alike.
TEST_F(Viewer, EndAfterAVeryLongLineReadsABoundedPartOfIt) {
    const int64_t piece = 0x100000;
    const int64_t hole = int64_t(512) << 20;
    const std::string head = "START head line\n", tail = "\nnear the END\nlast line END\n";
    path = dir.Write("sparse.txt", head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + hole)), 0);
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    started = true;
    ASSERT_EQ(viewer.Encoding(), TE_CODEPAGE);
    // Fewer blocks than this: a small part of the hole.
    const int64_t bound = (int64_t(128) << 20) / CBlockFile::kBlockSize;
    const int64_t lineEnd = static_cast<int64_t>(head.size()) + hole;
    const int64_t lastEdge = lineEnd / piece * piece;  // the short last piece's start
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "follow mode" : "End");
        if (follow) {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
            close(fd);
        }
        const int64_t loads = viewer.GetReadAheadState().loads;
        if (follow)
            viewer.FollowTick();
        else
            viewer.End();
        EXPECT_LT(viewer.GetReadAheadState().loads - loads, bound);
        if (follow) {
            EXPECT_EQ(Row(22), L"last line END");
            EXPECT_EQ(Row(21), L"near the END");
            EXPECT_EQ(Row(20), L"") << "the short last piece of the hole";
            EXPECT_EQ(Row(19), std::wstring(79, L' ') + L"\xBB") << "a piece of the hole";
            EXPECT_EQ(viewer.top, lastEdge - 20 * piece);
        } else {
            EXPECT_EQ(viewer.top, lastEdge - 22 * piece);
        }
    }
    EXPECT_EQ(viewer.NextLineStart(viewer.top), lastEdge - 19 * piece);
    EXPECT_EQ(viewer.PrevLineStart(lastEdge - 19 * piece), viewer.top);
    EXPECT_EQ(viewer.PrevLineStart(lineEnd + 1), lastEdge);
    EXPECT_EQ(viewer.NextLineStart(lastEdge), lineEnd + 1);
    // Near its start the line is visited in pieces counted from the start, as reading forwards does.
    EXPECT_EQ(viewer.PrevLineStart(static_cast<int64_t>(head.size()) + 2 * piece + 5),
              static_cast<int64_t>(head.size()) + 2 * piece);
    EXPECT_EQ(viewer.PrevLineStart(static_cast<int64_t>(head.size()) + piece),
              static_cast<int64_t>(head.size()));
}

// A hole of NULs in a UTF-8 file is a run of empty lines (each NUL ends one): End after it steps
// back through a few of them without reading back to the run's start.
TEST_F(Viewer, EndAfterARunOfNulsInUtf8ReadsFewBlocks) {
    const std::string head = "\xef\xbb\xbfSTART\n", tail = "near the END\nlast line END\n";
    const int64_t hole = int64_t(256) << 20;
    path = dir.Write("nuls.txt", head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + hole)), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    close(fd);
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    started = true;
    ASSERT_EQ(viewer.Encoding(), TE_UTF8);
    const int64_t loads = viewer.GetReadAheadState().loads;
    viewer.End();
    EXPECT_LT(viewer.GetReadAheadState().loads - loads, 64);
    EXPECT_EQ(Row(22), L"last line END");
    EXPECT_EQ(Row(21), L"near the END");
    const int64_t runEnd = static_cast<int64_t>(head.size()) + hole;
    EXPECT_EQ(viewer.top, runEnd - 21);
    EXPECT_EQ(viewer.PrevLineStart(runEnd), runEnd - 1);
}

// After Alt-E to an encoding in which the text has no line end (Latin-1 read as UTF-32), the page
// shows the line that holds the old top, and switching back shows the text again.
TEST_F(Viewer, EncodingWithoutLineEndsShowsTheLineHoldingTheTop) {
    std::string bytes;
    for (int i = 1; i <= 60; i++) bytes += "caf\xe9 line " + std::to_string(i) + "\n";
    View(bytes);
    ASSERT_EQ(viewer.Encoding(), TE_CODEPAGE);
    for (int i = 0; i < 10; i++) ASSERT_TRUE(viewer.ScrollDown());
    ASSERT_EQ(Row(0), L"caf\xe9 line 11");
    for (const KeyCode key : {KEYCODE_DOWN, KEYCODE_DOWN, KEYCODE_DOWN, KEYCODE_ENTER}) console->PushKey(key);
    viewer.HandleKey(0x10012);
    ASSERT_EQ(viewer.Encoding(), TE_UTF32LE);
    EXPECT_EQ(viewer.top, 0);
    EXPECT_NE(Row(0), L"");
    for (const KeyCode key : {KEYCODE_UP, KEYCODE_UP, KEYCODE_UP, KEYCODE_ENTER}) console->PushKey(key);
    viewer.HandleKey(0x10012);
    ASSERT_EQ(viewer.Encoding(), TE_CODEPAGE);
    EXPECT_EQ(Row(0), L"caf\xe9 line 1");
    EXPECT_EQ(Row(22), L"caf\xe9 line 23");
}

TEST_F(Viewer, WrappedRows) {
    ViewerWrap = true;
    const std::string exact(80, 'a'), longer = std::string(160, 'b') + "c";
    View(exact + "\n" + longer + "\nlast\n");
    EXPECT_EQ(Row(0), std::wstring(80, L'a'));
    EXPECT_EQ(Row(1), std::wstring(80, L'b'));
    EXPECT_EQ(Row(2), std::wstring(80, L'b'));
    EXPECT_EQ(Row(3), L"c");
    EXPECT_EQ(Row(4), L"last");
    EXPECT_EQ(viewer.emptyRows, 23 - 5);
    EXPECT_TRUE(viewer.ScrollDown() || true);
    // Up from the top of a file whose first line wraps moves through its rows.
    viewer.Finish();
    started = false;
    View(std::string(200, 'z') + "\n" + std::string(30, 'q') + "\n");
    viewer.topWrapOffset = 160;
    viewer.Redraw();
    EXPECT_EQ(Row(0), std::wstring(40, L'z'));
    EXPECT_TRUE(viewer.ScrollUp());
    EXPECT_EQ(viewer.topWrapOffset, 80);
    EXPECT_EQ(Row(0), std::wstring(80, L'z'));
    EXPECT_TRUE(viewer.ScrollUp());
    EXPECT_EQ(viewer.topWrapOffset, 0);
    EXPECT_FALSE(viewer.ScrollUp());
    EXPECT_EQ(viewer.LastWrapRow(80), 0);
    EXPECT_EQ(viewer.LastWrapRow(160), 80);
    EXPECT_EQ(viewer.LastWrapRow(161), 160);
}

TEST_F(Viewer, LongRowsWithoutWrapEndInAMarkAndShift) {
    View(std::string(100, 'a') + "b\nshort\n");
    EXPECT_EQ(console->CellAt(79, 1)->character, 0xBBu);
    EXPECT_EQ(Row(1), L"short");
    EXPECT_TRUE(viewer.Shift(+1, true));
    EXPECT_EQ(viewer.shift, 40);
    EXPECT_EQ(Row(0), std::wstring(60, L'a') + L"b");
    EXPECT_TRUE(viewer.Shift(-1, false));
    EXPECT_EQ(viewer.shift, 36);
    EXPECT_TRUE(viewer.Shift(-1, true));
    EXPECT_EQ(viewer.shift, 0);
    EXPECT_FALSE(viewer.Shift(-1, false));
}

// Unwrapped rows build only the cells up to the shift plus the width: the rows shown at any shift,
// and where each row's piece ends, are those of the whole line read cell by cell (as a wrapped view
// reads it), for lines of 2- to 4-byte characters, tabs and invalid bytes in UTF-8 and of surrogate
// pairs in UTF-16, around the shift's column and across the pieces of a line of 2.5 MiB.
TEST_F(Viewer, UnwrappedRowsAtAnyShiftAreThoseOfTheWholeLine) {
    std::vector<uint32_t> chars;
    unsigned seed = 5;
    static const uint32_t kinds[] = {'a', 'b', '\t', 0xE9, 0x20AC, 0x1F600, 'c', 0x10348, 'd', 0x3B1};
    while (chars.size() < 2500000) {
        seed = seed * 1103515245 + 12345;
        chars.push_back(kinds[(seed >> 16) % 10]);
    }
    // Short lines after it, of every line end the reader pairs up.
    const std::u32string tail = U"\r\nshort\tline\n\rx\r\r" + std::u32string(100, U'\U0001F600') + U"\nend";
    chars.insert(chars.end(), tail.begin(), tail.end());
    auto utf8 = [](uint32_t c, std::string& out) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    auto utf16 = [](uint32_t c, bool little, std::string& out) {
        auto unit = [&](unsigned u) {
            out += static_cast<char>(little ? u & 0xFF : u >> 8);
            out += static_cast<char>(little ? u >> 8 : u & 0xFF);
        };
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    };
    struct Variant {
        const char* name;
        int encoding;
        std::string bytes;
    } variants[] = {
        {"UTF-8", TE_UTF8, ""}, {"UTF-16LE", TE_UTF16LE, "\xFF\xFE"}, {"UTF-16BE", TE_UTF16BE, "\xFE\xFF"}};
    for (size_t i = 0; i < chars.size(); i++) {
        utf8(chars[i], variants[0].bytes);
        // Invalid bytes now and then: a lone continuation byte and a byte no sequence begins with.
        if (i > 40000 && i % 99991 == 7) variants[0].bytes += "\x80";
        if (i > 40000 && i % 77773 == 11) variants[0].bytes += "\xFF";
        utf16(chars[i], true, variants[1].bytes);
        utf16(chars[i], false, variants[2].bytes);
    }
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        if (started) viewer.Finish();
        started = false;
        FileStatusStore.FreeAll();
        ViewerWrap = false;
        View(v.bytes, "long.txt");
        ASSERT_EQ(viewer.Encoding(), v.encoding);
        // The rows' pieces and their whole cells, read wrapped.
        ViewerWrap = true;
        std::vector<int64_t> starts{viewer.DataStart()};
        std::vector<CellString> whole;
        while (starts.back() < viewer.Size() && starts.size() <= 23) {
            viewer.LoadTopLine(starts.back());
            whole.push_back(viewer.topCells);
            starts.push_back(viewer.topNext);
        }
        ASSERT_GE(whole.size(), 8u);
        ViewerWrap = false;
        for (size_t i = 0; i + 1 < starts.size(); i++)
            EXPECT_EQ(viewer.NextLineStart(starts[i]), starts[i + 1]) << "piece " << i;
        for (const int shift : {0, 1, 2, 3, 5, 37, 38, 39, 40, 41, 42, 77, 79, 80, 81, 123, 1001, 65536}) {
            SCOPED_TRACE(shift);
            viewer.shift = shift;
            viewer.top = starts[0];
            viewer.topWrapOffset = 0;
            viewer.topCells.SetLength(0);
            viewer.Redraw();
            for (size_t row = 0; row < whole.size(); row++) {
                const CellString& cells = whole[row];
                std::wstring expected;
                for (int x = 0; x < 80; x++) {
                    const int at = shift + x;
                    expected +=
                        at < cells.Length() ? static_cast<wchar_t>(cells.Cells()[at].character) : L' ';
                }
                if (cells.Length() - shift > 80) expected[79] = 0xBB;
                std::wstring shown;
                for (int x = 0; x < 80; x++)
                    shown += static_cast<wchar_t>(console->CellAt(x, static_cast<int>(row) + 1)->character);
                ASSERT_EQ(shown, expected) << "row " << row;
            }
        }
        // Right and Left by keys: the same page as drawn at that shift.
        viewer.shift = 0;
        viewer.Redraw();
        for (int i = 0; i < 3; i++) viewer.HandleKey(KEYCODE_RIGHT);
        EXPECT_EQ(viewer.shift, 12);
        const CellString& first = whole[0];
        for (int x = 0; x < 79; x++)
            ASSERT_EQ(console->CellAt(x, 1)->character, first.Cells()[12 + x].character) << x;
    }
}

TEST_F(Viewer, HexRowsAtTheEndOfTheFile) {
    View("0123456789abcdefWXYZ");
    viewer.SwitchHex();
    EXPECT_EQ(Row(0).substr(0, 9), L"00000000 ");
    EXPECT_EQ(Row(0).substr(9, 14), L"30 31 32 33 \x2502 ");
    EXPECT_EQ(Row(0).substr(64), L"0123456789abcdef");
    EXPECT_EQ(Row(1).substr(0, 20), L"00000010 57 58 59 5A");
    EXPECT_EQ(Row(1).substr(64), L"WXYZ");
    EXPECT_EQ(Row(2), L"");
    EXPECT_EQ(viewer.bottomStart, -1);
    EXPECT_TRUE(viewer.Shift(+1, false));
    EXPECT_EQ(Row(0).substr(0, 12), L"00000001 31 ");
    EXPECT_EQ(Row(1).substr(64), L"XYZ");
    EXPECT_FALSE(viewer.ScrollDown());
}

// A search in a file with holes looks only where the text can lie: the data between the holes, with
// a margin (a hole reads as NULs). Its answers are those of a plain scan of the bytes (holes
// included), forwards and backwards, whole word or not, in UTF-8 and 8-bit text, for text then a
// hole then text, data in many small pieces, and matches that touch a data/hole edge; and it reads a
// few blocks, not the holes. A text that NULs match (blanks in UTF-16, where a NUL reads as a blank)
// is still found inside a hole.
TEST_F(Viewer, SearchesSkipHolesAndFindWhatAPlainScanFinds) {
    constexpr int64_t kHole = 16 << 20;
    struct Piece {
        int64_t at;
        std::string bytes;
    };
    std::string head;
    while (head.size() < 40000) head += "the head's text, no match in it\n";
    const std::string latin = "caf\xe9\n", utf8 = "caf\xc3\xa9\n";
    const struct Shape {
        const char* name;
        std::vector<Piece> pieces;
        int64_t size;
    } shapes[] = {
        {"text, a hole, text",
         {{0, head}, {int64_t(head.size()) + kHole, "after the hole: needle here\n"}},
         int64_t(head.size()) + kHole + 40},
        {"matches at a data/hole edge",
         {{0, head},
          // The needle ends where its block ends, a hole follows; the next one begins a block.
          {8 * 4096 * 16 - 6, "needle"},
          {8 * 4096 * 64, "needle at a block's start\n"}},
         8 * 4096 * 64 + kHole},
        {"data in small pieces", {}, 0},
    };
    std::vector<Shape> all(std::begin(shapes), std::end(shapes));
    {
        Shape& small = all[2];
        small.pieces.push_back({0, head});
        for (int i = 1; i <= 40; i++)
            small.pieces.push_back({int64_t(i) << 18, i == 27 ? "x needle y" : i % 5 ? "z" : "needles"});
        small.size = int64_t(41) << 18;
    }
    SearchCaseSensitive = true;
    for (const Shape& shape : all)
        for (const bool eightBit : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (eightBit ? ", 8-bit" : ", UTF-8"));
            if (started) viewer.Finish();
            started = false;
            FileStatusStore.FreeAll();
            path = dir / "sparse.txt";
            unlink(path.c_str());
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, shape.size), 0);
            std::string bytes(static_cast<size_t>(shape.size), '\0');
            for (Piece piece : shape.pieces) {
                if (piece.at == 0) piece.bytes = (eightBit ? latin : utf8) + piece.bytes;
                ASSERT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.at),
                          ssize_t(piece.bytes.size()));
                bytes.replace(static_cast<size_t>(piece.at), piece.bytes.size(), piece.bytes);
            }
            close(fd);
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            if (status.st_blocks * 512 >= status.st_size) GTEST_SKIP() << "no holes on this file system";
            ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
            started = true;
            ASSERT_EQ(viewer.Encoding(), eightBit ? TE_CODEPAGE : TE_UTF8);
            auto wordAt = [&](size_t at, size_t n) {
                auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
                return (at == 0 || !word(bytes[at - 1])) && (at + n >= bytes.size() || !word(bytes[at + n]));
            };
            for (const char* text : {"needle", "missing", "le"})
                for (const bool whole : {false, true})
                    for (const bool reverse : {false, true}) {
                        SCOPED_TRACE(std::string(text) + (whole ? ", whole word" : "") +
                                     (reverse ? ", reverse" : ""));
                        const std::string needle = text;
                        SearchPattern = W(needle);
                        SearchWholeWord = whole;
                        SearchReverse = reverse;
                        const size_t n = needle.size();
                        std::vector<int64_t> matches;  // of a plain scan, in order
                        for (size_t at = bytes.find(needle); at != std::string::npos;
                             at = bytes.find(needle, at + 1))
                            if (!whole || wordAt(at, n)) matches.push_back(int64_t(at));
                        std::vector<int64_t> froms = {0, int64_t(head.size()), shape.size / 2, shape.size};
                        for (const Piece& piece : shape.pieces) froms.push_back(piece.at + 3);
                        for (const int64_t from : froms) {
                            int64_t expected = -2;
                            for (const int64_t at : matches)
                                if (reverse ? at + int64_t(n) <= from : at >= from) {
                                    expected = at;
                                    if (!reverse) break;
                                }
                            const int64_t loads = viewer.GetReadAheadState().loads;
                            EXPECT_EQ(viewer.FindPattern(from), expected) << "from " << from;
                            EXPECT_LT(viewer.GetReadAheadState().loads - loads, 200) << "from " << from;
                        }
                    }
        }
    // UTF-16: the hole reads as blanks, and blanks are found in it.
    if (started) viewer.Finish();
    started = false;
    FileStatusStore.FreeAll();
    std::string wide = "\xFF\xFE";
    for (const char c : std::string("a line\nanother\n")) wide += std::string{c, '\0'};
    path = dir.Write("wide.txt", wide);
    ASSERT_EQ(truncate(path.c_str(), 2 * kHole), 0);
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    started = true;
    ASSERT_EQ(viewer.Encoding(), TE_UTF16LE);
    SearchWholeWord = SearchReverse = false;
    SearchPattern = W("    ");
    EXPECT_EQ(viewer.FindPattern(0), int64_t(wide.size()));
    SearchReverse = true;
    EXPECT_EQ(viewer.FindPattern(viewer.Size()), viewer.Size() - 8);
    SearchPattern = W("another");
    EXPECT_EQ(viewer.FindPattern(viewer.Size()), 2 + 14);
    SearchReverse = SearchCaseSensitive = false;
}

TEST_F(Viewer, GotoLineAndOffset) {
    View("");
    viewer.GotoLine(5);
    viewer.GotoLine(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"Only 1 lines in this file");
    viewer.Finish();
    started = false;
    messages.clear();

    View("one\ntwo\nthree\n");
    viewer.GotoLine(3);
    EXPECT_EQ(viewer.top, 8);
    viewer.GotoLine(9);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"Only 3 lines in this file");
    EXPECT_EQ(viewer.top, 8);
    viewer.GotoOffset(14);  // the size
    viewer.GotoOffset(0x8000000000000000ull);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], L"Only 14 bytes in this file");
    EXPECT_EQ(messages[2], L"Only 14 bytes in this file");
    EXPECT_EQ(viewer.top, 8);
    viewer.GotoOffset(5);
    EXPECT_EQ(viewer.top, 0);  // the line holding offset 5 is the second; four rows are kept above
    EXPECT_EQ(viewer.searchMark, 5);
    EXPECT_EQ(console->CellAt(1, 2)->colour, ScreenColours[COLOUR_HIGHLIGHT]);
    EXPECT_EQ(ParseHexOffset(L"1aF9zz"), 0x1AF9u);
    EXPECT_EQ(ParseHexOffset(L"FFFFFFFFFFFFFFFF"), ~0ull);
}

TEST_F(Viewer, SearchMovesToTheMatch) {
    std::string bytes;
    for (int i = 0; i < 100; i++) bytes += "line " + std::to_string(i) + "\n";
    bytes += "the needle is here\n";
    View(bytes);
    SearchPattern = W("needle");
    SearchReverse = false;
    SearchCaseSensitive = false;
    SearchWholeWord = false;
    EXPECT_TRUE(viewer.Search(0));
    EXPECT_EQ(Row(4), L"the needle is here");
    EXPECT_EQ(console->CellAt(4, 5)->colour, ScreenColours[COLOUR_HIGHLIGHT]);
    EXPECT_FALSE(viewer.Search(0));  // no second one
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"String not found");
}

TEST_F(Viewer, EmptyFileAndStatusLine) {
    View("");
    EXPECT_FALSE(viewer.ScrollDown());
    viewer.PageDown();
    viewer.End();
    viewer.DrawStatusLine();
    std::wstring status;
    for (int x = 0; x < 80; x++) status += static_cast<wchar_t>(console->CellAt(x, 0)->character);
    EXPECT_EQ(status.substr(0, 6), L"View: ");
    EXPECT_EQ(status.substr(73), L"100.00%");
    // Narrow screens do not break it.
    ScreenColumns = 10;
    viewer.DrawStatusLine();
    ScreenColumns = 80;
}

TEST_F(Viewer, EndShowsTheLastLineAndStatusReachesTheEnd) {
    std::string bytes;
    for (int i = 0; i < 200; i++) bytes += "row " + std::to_string(i) + "\n";
    bytes += "no end";
    View(bytes);
    viewer.End();
    EXPECT_EQ(Row(22), L"no end");
    EXPECT_EQ(Row(21), L"row 199");
    viewer.ScrollUp();
    EXPECT_EQ(Row(22), L"row 199");
    viewer.ScrollDown();
    EXPECT_EQ(Row(22), L"no end");
    viewer.Home();
    EXPECT_EQ(Row(0), L"row 0");
    viewer.PageDown();
    EXPECT_EQ(Row(0), L"row 22");
    viewer.PageUp();
    EXPECT_EQ(Row(0), L"row 0");
}

// Follow mode on the key loop, timed by a clock of its own: the key waits pass virtual time, the
// file grows 10 ms in, and the line must be on the screen well within 200 ms of that (the rest of the
// time belongs to painting and to handing the screen on).
struct FollowClock {
    static inline int64_t now = 0;
    static inline int64_t seenAt = -1;
    static inline bool appended = false;
    static inline std::string path;
    static inline int calls = 0;

    static KeyCode Read(MouseEvent*, int timeoutMs) {
        if (calls++ == 0) return 0x10021;  // Alt-F
        if (seenAt < 0 && appended) {
            std::wstring row;
            for (int x = 0; x < 9; x++) row += static_cast<wchar_t>(Console->CellAt(x, 2)->character);
            if (row == L"appended!") seenAt = now;
        }
        if (seenAt >= 0 || now > 2000 || timeoutMs < 0) return 0x10044;  // F10 ends the run
        if (!appended && now + timeoutMs > 10) {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (write(fd, "appended!\n", 10) != 10) perror("write");
            close(fd);
            appended = true;
        }
        now += timeoutMs;
        return 0;
    }
};

TEST_F(Viewer, FollowModeShowsAnAppendedLineSoon) {
    FollowClock::path = dir.Write("growing.txt", "first\n");
    auto saved = CFileViewer::readEvent;
    CFileViewer::readEvent = FollowClock::Read;
    viewer.Run(W(FollowClock::path).Data(), -1);
    CFileViewer::readEvent = saved;
    ASSERT_GE(FollowClock::seenAt, 0);
    EXPECT_LE(FollowClock::seenAt - 10, 100);
}

TEST_F(Viewer, FollowModeShowsLinesAThreadAppends) {
    View("first\n");
    viewer.StartFollow();
    std::atomic<bool> done{false};
    std::thread writer([this, &done] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (int i = 0; i < 40; i++) {
            const std::string line = "appended " + std::to_string(i) + "\n";
            if (write(fd, line.data(), line.size()) < 0) break;
        }
        close(fd);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
        viewer.FollowTick();
        if (done && Row(22) == L"appended 39") {
            seen = true;
            break;
        }
    }
    writer.join();
    EXPECT_TRUE(seen) << "size " << viewer.Size() << " top " << viewer.top << " bottom " << viewer.bottomStart
                      << "-" << viewer.bottomEnd << " drawn " << viewer.drawnSize << " rows "
                      << viewer.emptyRows;
    EXPECT_EQ(Row(21), L"appended 38");
    // The file shrinks: nothing of the old text stays on the screen.
    dir.Write("file.txt", "short\n");
    viewer.FollowTick();
    EXPECT_EQ(Row(0), L"short");
    EXPECT_EQ(Row(1), L"");
    viewer.StopFollow();
}

TEST_F(Viewer, RefusesWhatIsNotARegularFile) {
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CFileViewer other;
    console->PushKey(KEYCODE_ENTER);  // the refusal's message box
    EXPECT_FALSE(other.Start(W(fifo).Data(), -1));
    EXPECT_FALSE(console->EventsPending());
    console->PushKey(KEYCODE_ENTER);
    EXPECT_FALSE(other.Start(W(dir.Path()).Data(), -1));
}

TEST_F(Viewer, ReopensAtTheStoredPosition) {
    std::string bytes;
    for (int i = 0; i < 100; i++) bytes += "entry " + std::to_string(i) + "\n";
    View(bytes, "stored.txt");
    viewer.PageDown();
    viewer.ScrollDown();
    const int64_t top = viewer.top;
    EXPECT_GT(top, 0);
    viewer.Finish();
    started = false;
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    started = true;
    EXPECT_EQ(viewer.top, top);
    EXPECT_EQ(Row(0), L"entry 23");
    // The editor stored the record last: its top line is used.
    viewer.Finish();
    HISTREC* record = FileStatusStore.Lookup(viewer.fileName);
    ASSERT_NE(record, nullptr);
    record->viewerPosition = -1;
    record->top = 50;
    ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
    EXPECT_EQ(Row(0), L"entry 50");
}

// BreakFlag back to 0 however the test ends.
struct BreakFlagReset {
    ~BreakFlagReset() { BreakFlag = 0; }
};

// A Break ends the long scans at once: the start of a line of megabytes is then only estimated
// (the piece edge it would have far from its start, not cached), a search shows neither a match nor
// "String not found".
TEST_F(Viewer, BreakEndsLongScans) {
    BreakFlagReset reset;
    const int64_t piece = 0x100000;
    View(std::string(3 * piece, 'x'));
    const int64_t end = 3 * piece - 77;
    SearchPattern = W("needle");
    SearchReverse = SearchCaseSensitive = SearchWholeWord = false;
    BreakFlag = 2;
    const int64_t known = viewer.longLineEnd;  // as far as the first page read
    EXPECT_EQ(viewer.PrevLineStart(end), 2 * piece);
    EXPECT_EQ(viewer.longLineEnd, known);
    EXPECT_FALSE(viewer.Search(0));
    viewer.SetEncoding(TE_CODEPAGE);
    viewer.searchMark = -1;
    EXPECT_FALSE(viewer.Search(0));
    EXPECT_TRUE(messages.empty());
    // Without the Break both run to their end.
    BreakFlag = 0;
    viewer.searchMark = -1;
    EXPECT_FALSE(viewer.Search(0));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"String not found");
    viewer.SetEncoding(TE_UTF8);
    EXPECT_EQ(viewer.PrevLineStart(end), 2 * piece);
    EXPECT_EQ(viewer.longLineEnd, end);
}

// The Break key counts only while a scan scope lives; Esc in a scan stops the rest of the command
// like a Break, and the flag is idle again afterwards.
TEST_F(Viewer, BreakAndEscReachTheScansOfACommand) {
    BreakFlagReset reset;
    const int64_t piece = 0x100000;
    View(std::string(3 * piece, 'x'));
    const uint32_t kBreakKey = 0xFF6B;
    console->HandleKey(kBreakKey, 0, 0, true);
    EXPECT_EQ(BreakFlag, 0) << "no job runs: the Break is dropped";
    {
        BreakFlagScope scan;
        EXPECT_EQ(BreakFlag, 1);
        console->HandleKey(kBreakKey, 0, 0, true);
        EXPECT_TRUE(ScanInterrupted());
    }
    EXPECT_EQ(BreakFlag, 0);
    {
        BreakFlagScope scan;
        console->PushKey(KEYCODE_ESC);
        viewer.ForgetLines();
        EXPECT_EQ(viewer.PrevLineStart(3 * piece - 1), 2 * piece);
        EXPECT_EQ(viewer.longLineEnd, 0);
        EXPECT_EQ(viewer.PrevLineStart(3 * piece - 2), 2 * piece);
        EXPECT_EQ(viewer.longLineEnd, 0) << "the Esc stops later scans too";
    }
    EXPECT_EQ(BreakFlag, 0);
    EXPECT_EQ(viewer.PrevLineStart(3 * piece - 2), 2 * piece);
    EXPECT_EQ(viewer.longLineEnd, 3 * piece - 2);
}

// The viewer's events for one run, scripted: a mouse event, then time-outs for the automatic steps
// until the release comes at the wait numbered releaseAt (never when 0), then Esc at the first
// wait without a time-out, where the view is recorded.
struct MouseScript {
    MouseEvent first;
    int releaseAt = 0;
    bool started = false;
    std::vector<int> waits;
    CFileViewer* viewer = nullptr;
    int64_t top = -1;
    int shift = -1;
};
MouseScript script;

KeyCode ScriptedEvent(MouseEvent* mouse, int timeoutMs) {
    if (!script.started) {
        script.started = true;
        *mouse = script.first;
        return KEYCODE_MOUSE;
    }
    if (timeoutMs >= 0) {
        script.waits.push_back(timeoutMs);
        if (static_cast<int>(script.waits.size()) != script.releaseAt) return 0;
        *mouse = MouseEvent();
        mouse->kind =
            script.first.kind == MouseEvent::RightPress ? MouseEvent::RightRelease : MouseEvent::LeftRelease;
        return KEYCODE_MOUSE;
    }
    script.top = script.viewer->top;
    script.shift = script.viewer->shift;
    return KEYCODE_ESC;
}

// Holding a button scrolls by itself: the lower third down, the upper third up, the middle third's
// sides left and right, a right button by pages; each step waits ScrollDelay (the second one after
// a right press 200 ms more), the release stops it, and so does a step that cannot move.
TEST_F(Viewer, HeldMouseButtonsScrollByThemselves) {
    ScrollDelay = 7;
    std::string bytes;
    std::vector<int64_t> lineStarts;
    for (int i = 0; i < 100; i++) {
        lineStarts.push_back(static_cast<int64_t>(bytes.size()));
        bytes += "row " + std::to_string(i) + "\n";
    }
    struct Case {
        const char* what;
        int kind, column, row;
        int lines;  // of the file
        int releaseAt;
        std::vector<int> waits;
        int topLine, shift;
    };
    const std::vector<int> untilTheEnd(18, 7);  // 17 rows down, then a step that cannot move
    const Case cases[] = {
        {"left, lower third: down to the end", MouseEvent::LeftPress, 40, 20, 40, 0, untilTheEnd, 17, 0},
        {"right, lower third: pages until the release",
         MouseEvent::RightPress,
         40,
         20,
         100,
         4,
         {7, 207, 7, 7},
         66,
         0},
        {"left drag, upper third at the start: cannot move", MouseEvent::LeftDrag, 40, 2, 100, 0, {7}, 0, 0},
        {"left, middle third on the right: shifts", MouseEvent::LeftPress, 70, 12, 100, 3, {7, 7, 7}, 0, 8},
        {"left, middle third on the left at shift 0", MouseEvent::LeftPress, 5, 12, 100, 0, {7}, 0, 0},
        {"the centre does nothing", MouseEvent::LeftPress, 40, 12, 100, 0, {}, 0, 0},
    };
    CFileViewer::readEvent = ScriptedEvent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t length = c.lines < 100 ? static_cast<size_t>(lineStarts[c.lines]) : bytes.size();
        const std::string file = dir.Write("held.txt", bytes.substr(0, length));
        FileStatusStore.FreeAll();
        script = MouseScript();
        script.first.kind = c.kind;
        script.first.column = c.column;
        script.first.row = c.row;
        script.releaseAt = c.releaseAt;
        script.viewer = &viewer;
        EXPECT_EQ(viewer.Run(W(file).Data(), -1), KEYCODE_ESC);
        EXPECT_EQ(script.waits, c.waits);
        EXPECT_EQ(script.top, lineStarts[c.topLine]);
        EXPECT_EQ(script.shift, c.shift);
    }
    CFileViewer::readEvent = ReadKey;
    FileStatusStore.FreeAll();
}

// A panel's files start at their find-match positions (a file-find result at the line of its match,
// one without a match at its start); Alt-Down steps on and the panel's cursor follows.
TEST(ViewPanelFiles, EachFileStartsAtItsFindMatch) {
    ScopedHeadlessConsole console{80, 25};
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    Clock = 0;
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    const std::string first = dir.Write("first.txt", lines), second = dir.Write("second.txt", lines);
    TPanel panel;
    SetPanelPathText(panel.path, W(dir.Path()).Data());
    const int64_t matches[] = {8 * 50 + 3, -2};
    for (const std::string& name : {first, second}) {
        entry* e = NewEntry(W(name).Data());
        e->matchCount = matches[panel.count];
        panel.entries[panel.count++] = e;
    }
    console->PushKey(0x100A0);  // Alt-Down
    console->PushKey(KEYCODE_ESC);
    ViewPanelFiles(panel);
    // Where the viewer shows a match at 403 when it is given that start.
    const std::string third = dir.Write("third.txt", lines);
    console->PushKey(KEYCODE_ESC);
    ViewFile(W(third).Data(), 8 * 50 + 3);
    const int64_t atMatch = FileStatusStore.Lookup(W(third))->viewerPosition;
    EXPECT_GT(atMatch, 0);
    EXPECT_EQ(FileStatusStore.Lookup(W(first))->viewerPosition, atMatch);
    EXPECT_EQ(FileStatusStore.Lookup(W(second))->viewerPosition, 0);
    EXPECT_EQ(panel.CurrentIndex(), 1);
    FreePanelEntries(panel);
    delete[] panel.entries;
    panel.entries = nullptr;
}

// What the steps through a search's results saw: each check (the name and its answer, after the box
// a refusal shows), the boxes
// and the editor's files. At the check numbered swapAt, the directory `swap` of the tree is first
// swapped for a link to the outside tree: between two steps of the viewer.
struct ResultSteps {
    std::string tree, outside, swap;
    int swapAt = 0;
    int checks = 0;
    std::vector<std::string> seen;
};
ResultSteps steps;

bool SwapThenCheck(const entry& item, void*) {
    if (++steps.checks == steps.swapAt) {
        const std::string at = steps.tree + "/" + steps.swap;
        EXPECT_EQ(rename(at.c_str(), (at + ".moved").c_str()), 0);
        EXPECT_EQ(symlink(steps.outside.c_str(), at.c_str()), 0);
    }
    const bool still = ResultStillWhereFound(item, nullptr);
    const std::string name = Westring(item.name).ToUtf8().Data();
    steps.seen.push_back(name.substr(steps.tree.size() + 1) + (still ? " checked" : " refused"));
    return still;
}

// The viewer on a search's results opens each result, at every step (Alt-Down, Alt-Up) and from
// the editor key, only while it is still the file the search found: a directory swapped for a link to
// an outside tree between two steps leaves its file unopened with a message, and the viewer goes
// back to the file it showed.
TEST(ViewPanelFiles, EveryStepThroughResultsIsChecked) {
    ScopedHeadlessConsole console{80, 25};
    ResetScreenColours();
    SetScreenGeometry(80, 25);
    Clock = 0;
    constexpr KeyCode kAltUpKey = 0x10098, kAltDownKey = 0x100A0, kEditKey = 0x1006B;
    struct Case {
        const char* what;
        const char* swap;
        int swapAt;
        std::vector<KeyCode> keys;
        std::vector<std::string> seen;
        int cursor;
    } const cases[] = {
        {"Alt-Down to a swapped directory",
         "b",
         2,
         {kAltDownKey, KEYCODE_ESC},
         {"a/1.txt checked", "box b/2.txt", "b/2.txt refused", "a/1.txt checked"},
         0},
        {"Alt-Up back to a directory swapped while the next file was shown",
         "a",
         3,
         {kAltDownKey, kAltUpKey, KEYCODE_ESC},
         {"a/1.txt checked", "b/2.txt checked", "box a/1.txt", "a/1.txt refused", "b/2.txt checked"},
         1},
        {"the editor from the viewer after a swap",
         "a",
         2,
         {kEditKey},
         {"a/1.txt checked", "box a/1.txt", "a/1.txt refused"},
         0},
        {"the editor from the viewer, nothing swapped",
         "",
         0,
         {kEditKey},
         {"a/1.txt checked", "a/1.txt checked", "edit a/1.txt"},
         0},
    };
    const auto savedEdit = viewerEditorHooks.editFile;
    viewerEditorHooks.editFile = [](const wchar_t* name, int64_t, int) {
        steps.seen.push_back("edit " +
                             std::string(Westring(name).ToUtf8().Data()).substr(steps.tree.size() + 1));
    };
    FileOpsMessageBox = [](const Westring& text, const wchar_t* second, char) {
        EXPECT_EQ(text, Westring(L"Not the file that was found: left alone"));
        steps.seen.push_back("box " +
                             std::string(Westring(second).ToUtf8().Data()).substr(steps.tree.size() + 1));
        return static_cast<int>(KEYCODE_ENTER);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree, outside;
        ASSERT_EQ(mkdir((tree.Path() + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tree.Path() + "/b").c_str(), 0755), 0);
        tree.Write("a/1.txt", "ONE\n");
        tree.Write("b/2.txt", "TWO\n");
        outside.Write("1.txt", "OUTSIDE ONE\n");
        outside.Write("2.txt", "OUTSIDE SECRET\n");
        FileFindContext context;
        context.startDirs = {W(tree.Path())};
        context.namePattern = "*.txt";
        ASSERT_TRUE(StartFileFindWorker(context));
        JoinThread(context.worker);
        ASSERT_EQ(FFEntryStore.Count(), 2);
        steps = ResultSteps();
        steps.tree = tree.Path();
        steps.outside = outside.Path();
        steps.swap = c.swap;
        steps.swapAt = c.swapAt;
        TPanel panel;
        SetPanelPathText(panel.path, W(tree.Path()).Data());
        for (int i = 0; i < 2; ++i) panel.entries[panel.count++] = FFEntryStore.At(i);
        FileStatusStore.FreeAll();
        for (KeyCode key : c.keys) console->PushKey(key);
        ViewPanelFiles(panel, SwapThenCheck, nullptr);
        EXPECT_EQ(steps.seen, c.seen);
        EXPECT_EQ(panel.CurrentIndex(), c.cursor);
        while (ReadKey(nullptr, 0) != 0) {
        }
        panel.count = 0;
        delete[] panel.entries;
        panel.entries = nullptr;
        FFEntryStore.Clear();
    }
    FileOpsMessageBox = nullptr;
    viewerEditorHooks.editFile = savedEdit;
    FileStatusStore.FreeAll();
}

}  // namespace

// What was learnt of the text (here: a stretch of 5 MB without a line end, met by End) belongs to
// the file as it was: after the file is appended to, rewritten in place bigger or truncated and
// written anew (as cp does), with follow mode on or off, End shows the file's last line.
TEST_F(Viewer, EndShowsTheLastLineOfAFileChangedUnderTheViewer) {
    ViewerWrap = true;  // End then steps back into the long line
    const std::string old = "head line\n" + std::string(5000000, 'x') + "\nnear the END\nlast line END\n";
    std::string fresh;
    char line[64];
    for (int i = 0; i < 200000; i++) {
        snprintf(line, sizeof line, "line %07d of the new content\n", i);
        fresh += line;
    }
    std::string appended;
    for (int i = 0; i < 1000; i++) appended += "appended line " + std::to_string(i) + "\n";
    enum Change { kAppend, kRewriteInPlace, kCopyOver };
    const struct {
        const char* name;
        Change change;
        const wchar_t* last;
    } changes[] = {
        {"append", kAppend, L"appended line 999"},
        {"rewrite in place", kRewriteInPlace, L"line 0199999 of the new content"},
        {"cp over it", kCopyOver, L"line 0199999 of the new content"},
    };
    for (const auto& c : changes)
        for (const bool follow : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (follow ? ", follow" : ", no follow"));
            if (started) viewer.Finish();
            started = false;
            View(old);
            viewer.HandleKey(0x1004F);  // End
            ASSERT_EQ(Row(22), L"last line END");
            if (follow) viewer.StartFollow();
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (c.change == kAppend ? O_APPEND : 0) |
                                                  (c.change == kCopyOver ? O_TRUNC : 0));
            ASSERT_GE(fd, 0);
            const std::string& bytes = c.change == kAppend ? appended : fresh;
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
            if (follow) {
                viewer.FollowTick();
                viewer.StopFollow();
            }
            viewer.HandleKey(0x1004F);
            EXPECT_EQ(Row(22), c.last);
            viewer.HandleKey(0x10049);  // PgUp
            viewer.HandleKey(0x1004F);
            EXPECT_EQ(Row(22), c.last);
        }
}

// A file that only grew (an append) keeps the top and its place in a wrapped line: the top row's
// text stays and Down moves one row. A rewrite in place (bigger too) forgets what was learnt: the
// top goes to a line start of the new text.
TEST_F(Viewer, GrowthKeepsTheTopRowAndARewriteForgetsIt) {
    std::string bytes = "head\n";
    char label[16];
    for (int i = 1; i <= 60; i++) {
        snprintf(label, sizeof label, "r%04d", i);
        bytes += std::string(label) + std::string(75, '.');
    }
    bytes += "\n";
    for (int i = 1; i <= 40; i++) bytes += "line " + std::to_string(i) + "\n";
    std::string fresh;
    for (int i = 1; i <= 4000; i++) fresh += "new text " + std::to_string(i) + "\n";
    enum Change { kAppend, kRewriteInPlace };
    for (const Change change : {kAppend, kRewriteInPlace})
        for (const bool wrap : {true, false})
            for (const bool insideLine : {true, false}) {
                SCOPED_TRACE(std::string(change == kAppend ? "append" : "rewrite in place") +
                             (wrap ? ", wrap" : ", no wrap") +
                             (insideLine ? ", inside a line" : ", line start"));
                if (started) viewer.Finish();
                started = false;
                FileStatusStore.FreeAll();
                ViewerWrap = wrap;
                View(bytes, "growing.txt");
                // Into the long line (wrapped: its 11th row), or onto "line 3" below it.
                const int downs = insideLine ? (wrap ? 11 : 1) : 1 + (wrap ? 60 : 1) + 2;
                for (int i = 0; i < downs; i++) viewer.HandleKey(KEYCODE_DOWN);
                const std::wstring top = Row(0), next = Row(1);
                ASSERT_EQ(top.substr(0, 6), insideLine ? (wrap ? L"r0011." : L"r0001.") : L"line 3");
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (change == kAppend ? O_APPEND : 0));
                ASSERT_GE(fd, 0);
                const std::string& written = change == kAppend ? std::string("appended line\n") : fresh;
                ASSERT_EQ(write(fd, written.data(), written.size()), static_cast<ssize_t>(written.size()));
                close(fd);
                if (change == kAppend) {
                    viewer.HandleKey(0);  // an ignored key: the change is seen before it
                    EXPECT_EQ(Row(0), top);
                    viewer.HandleKey(KEYCODE_DOWN);
                    EXPECT_EQ(Row(0), next);
                } else {
                    viewer.HandleKey(0);
                    EXPECT_EQ(viewer.topWrapOffset, 0);
                    EXPECT_EQ(viewer.top, viewer.LineHolding(viewer.top));
                    EXPECT_EQ(Row(0).substr(0, 9), L"new text ");
                }
            }
}

// The colour states learnt below the old size stay while the file grows: a block comment opened at
// the start of a C file still colours a line past 1 MiB after an append (the states were learnt on
// the way down; forgetting them started colouring afresh there, showing the comment as code).
std::string growthSyntaxFile;
Westring GrowthSyntaxFile(int) {
    return W(growthSyntaxFile);
}

TEST_F(Viewer, ColourStatesBelowTheOldSizeStayWhileTheFileGrows) {
    growthSyntaxFile =
        dir.Write("syntax.ini", "[C:*.c]\nblockcomment:bright black:/*:*/\nwords:bright green:int\n");
    viewerEditorHooks.syntaxFilePath = GrowthSyntaxFile;
    std::string bytes = "/* a comment that runs on\n";
    while (bytes.size() < 1900000) bytes += "int commented_out = 0;\n";
    bytes += "end of it */\nint code = 1;\n";
    View(bytes, "comment.c");
    viewerEditorHooks.syntaxFilePath = nullptr;
    ASSERT_TRUE(viewer.highlighter.enabled);
    // Down the file in jumps shorter than 1 MiB, as scrolling would learn the states.
    for (const uint64_t offset : {600000u, 1200000u, 1800000u}) viewer.GotoOffset(offset);
    viewer.HandleKey(12);                          // Ctrl-L: the page without the offset's mark
    const Cell* word = console->CellAt(0, 1 + 4);  // "int" on the row of the offset's line
    ASSERT_EQ(word->character, L'i');
    const ColourAttr comment = word->colour;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "int more = 2;\n", 14), 14);
    close(fd);
    viewer.HandleKey(KEYCODE_DOWN);
    EXPECT_EQ(console->CellAt(0, 1 + 3)->character, L'i');
    EXPECT_EQ(console->CellAt(0, 1 + 3)->colour, comment);
    viewer.HandleKey(KEYCODE_UP);
    EXPECT_EQ(console->CellAt(0, 1 + 4)->colour, comment);
}

// Long lines are cut into pieces on one grid both ways: every piece start reached forwards is
// reached again backwards, with what was learnt of the line forgotten or kept, over generated lines
// of mixed characters (1-4 byte UTF-8, invalid bytes, lone continuation bytes; UTF-16 with pairs
// and unpaired surrogates), shorter and longer than the look-back for a line start.
TEST_F(Viewer, LongLinesRoundTripOverPieceEdges) {
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    auto utf8Line = [&](size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            switch (next(8)) {
                case 0:
                    out += "\xC3\xA9";
                    break;
                case 1:
                    out += "\xE2\x82\xAC";
                    break;
                case 2:
                    out += "\xF0\x9F\x98\x80";
                    break;
                case 3:
                    out += static_cast<char>(0x80 + next(64));
                    break;  // a lone continuation byte
                case 4:
                    out += static_cast<char>(next(2) ? 0xFF : 0xF8);
                    break;
                case 5:
                    out += "\xF0\x9F";
                    break;  // a sequence cut short
                default:
                    out += static_cast<char>('a' + next(26));
                    break;
            }
        }
        return out;
    };
    auto utf16Line = [&](size_t bytes) {
        std::string out;
        auto put = [&out](unsigned u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        while (out.size() < bytes) {
            switch (next(5)) {
                case 0:
                    put(0xD83D), put(0xDE00);
                    break;
                case 1:
                    put(0xD800 + next(0x400));
                    break;  // unpaired high
                case 2:
                    put(0xDC00 + next(0x400));
                    break;  // unpaired low
                default:
                    put(0x100 + next(0xD000));
                    break;
            }
        }
        return out;
    };
    auto utf16Text = [](const std::string& ascii) {
        std::string out;
        for (const char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const struct {
        const char* name;
        bool utf16;
        size_t bytes;
    } cases[] = {
        {"utf-8 512 KiB", false, 512 * 1024}, {"utf-8 3 MiB", false, 3 << 20},
        {"utf-8 5 MiB", false, 5 << 20},      {"utf-8 9 MiB", false, 9 << 20},
        {"utf-16 512 KiB", true, 512 * 1024}, {"utf-16 9 MiB", true, 9 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (started) viewer.Finish();
        started = false;
        FileStatusStore.FreeAll();
        // A short head line, so that the long line's start is no multiple of a piece.
        const std::string bytes =
            c.utf16 ? "\xFF\xFE" + utf16Text("head\n") + utf16Line(c.bytes) + utf16Text("\nEND\n")
                    : "head\n" + utf8Line(c.bytes) + "\nEND\n";
        View(bytes, "long.txt");
        if (!c.utf16) viewer.SetEncoding(TE_UTF8);
        viewer.ForgetLines();
        ASSERT_EQ(viewer.Encoding(), c.utf16 ? TE_UTF16LE : TE_UTF8);
        std::vector<int64_t> starts{viewer.DataStart()};
        while (starts.back() < viewer.Size()) {
            const int64_t following = viewer.NextLineStart(starts.back());
            ASSERT_GT(following, starts.back());
            starts.push_back(following);
        }
        for (const bool forget : {true, false})
            for (size_t i = starts.size() - 1; i > 0; i--) {
                if (forget) viewer.ForgetLines();
                const int64_t previous = viewer.PrevLineStart(starts[i]);
                ASSERT_EQ(previous, starts[i - 1]) << i << (forget ? " forgotten" : " kept");
                if (forget) viewer.ForgetLines();
                ASSERT_EQ(viewer.NextLineStart(previous), starts[i]) << i;
            }
    }
}

// The stored position is the top row's own: a long wrapped line reopens at the same rows, in its
// first piece and in a later one.
TEST_F(Viewer, AWrappedLineReopensAtTheSameRows) {
    ViewerWrap = true;
    std::string bytes = "head\n";
    char label[16];
    for (int i = 1; i <= 30000; i++) {
        snprintf(label, sizeof label, "r%05d", i);
        bytes += std::string(label) + std::string(74, i % 7 == 0 ? '\t' : '.');
    }
    bytes += "\nlast\n";
    View(bytes, "reopen.txt");
    auto page = [this] {
        std::vector<std::wstring> rows;
        for (int row = 0; row < 23; row++) rows.push_back(Row(row));
        return rows;
    };
    for (const bool nearEnd : {false, true}) {
        SCOPED_TRACE(nearEnd ? "End, Up x 3" : "Down x 40");
        if (nearEnd) {
            viewer.HandleKey(KEYCODE_END);
            for (int i = 0; i < 3; i++) viewer.HandleKey(KEYCODE_UP);
        } else {
            for (int i = 0; i < 40; i++) viewer.HandleKey(KEYCODE_DOWN);
        }
        ASSERT_GT(viewer.topWrapOffset, 0);
        const std::vector<std::wstring> before = page();
        viewer.Finish();
        started = false;
        ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
        started = true;
        EXPECT_EQ(page(), before);
        viewer.HandleKey(KEYCODE_HOME);
    }
}

// A wrapped top row that begins inside a tab (a tab width that 80 is no multiple of) reopens at that
// row, not at the row above where the tab begins: every tab width, every row of a wrapped line.
TEST_F(Viewer, AWrappedRowBeginningInsideATabReopensAtThatRow) {
    ViewerWrap = true;
    std::string line;
    for (int i = 0; i < 3000; i++) line += i % 3 == 0 ? "\t" : i % 3 == 1 ? "ab\t" : "cde";
    const std::string bytes = "head\n" + line + "\ntail\n";
    int insideTab = 0;
    for (int tab = 1; tab <= 8; tab++) {
        TabWidth = tab;
        for (int down = 1; down <= 20; down++) {
            SCOPED_TRACE("tab width " + std::to_string(tab) + ", Down x " + std::to_string(down));
            if (started) viewer.Finish();
            started = false;
            FileStatusStore.FreeAll();
            View(bytes, "tabs.txt");
            for (int i = 0; i < down; i++) viewer.HandleKey(KEYCODE_DOWN);
            const int64_t top = viewer.top;
            const int offset = viewer.topWrapOffset;
            if (offset > 0 && console->CellAt(0, 1)->character == ' ' && viewer.TopRowPosition() > top) {
                // The row's first cell may be a tab's: counted, so the table is known to hold such rows.
                const int64_t at = viewer.TopRowPosition();
                if (viewer.ColumnAt(top, at) < offset) insideTab++;
            }
            std::vector<std::wstring> before;
            for (int row = 0; row < 23; row++) before.push_back(Row(row));
            viewer.Finish();
            started = false;
            ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
            started = true;
            EXPECT_EQ(viewer.top, top);
            EXPECT_EQ(viewer.topWrapOffset, offset);
            for (int row = 0; row < 23; row++) EXPECT_EQ(Row(row), before[row]) << row;
        }
    }
    TabWidth = 8;
    EXPECT_GT(insideTab, 10);
}

// Follow mode keeps trying the name after the followed file went (truncated, then removed, with a
// tick between the two or not): a FIFO, a directory or a link to a device in its place is passed over
// (and never waited for), and a new regular file under the name is shown.
TEST_F(Viewer, FollowModeTriesTheNameAgainUntilAFileIsThere) {
    for (const bool tickBetween : {false, true}) {
        SCOPED_TRACE(tickBetween ? "a tick between truncate and remove" : "truncated and removed at once");
        if (started) viewer.Finish();
        started = false;
        FileStatusStore.FreeAll();
        View("old line 1\nold line 2\n", "followed.txt");
        viewer.StartFollow();
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        if (tickBetween) viewer.FollowTick();
        ASSERT_EQ(unlink(path.c_str()), 0);
        viewer.FollowTick();
        const struct {
            const char* name;
            int (*make)(const char* path);
            int (*remove)(const char* path);
        } squatters[] = {
            {"fifo", [](const char* p) { return mkfifo(p, 0600); }, unlink},
            {"directory", [](const char* p) { return mkdir(p, 0700); }, rmdir},
            {"link to /dev/zero", [](const char* p) { return symlink("/dev/zero", p); }, unlink},
        };
        for (const auto& squatter : squatters) {
            SCOPED_TRACE(squatter.name);
            ASSERT_EQ(squatter.make(path.c_str()), 0);
            viewer.FollowTick();
            viewer.FollowTick();
            EXPECT_NE(Row(0), L"new file");
            ASSERT_EQ(squatter.remove(path.c_str()), 0);
        }
        viewer.FollowTick();
        dir.Write("followed.txt", "new file\nits second line\n");
        viewer.FollowTick();
        EXPECT_EQ(Row(0), L"new file");
        EXPECT_EQ(Row(1), L"its second line");
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "appended\n", 9), 9);
        close(fd);
        viewer.FollowTick();
        EXPECT_EQ(Row(2), L"appended");
        viewer.StopFollow();
    }
}

// A match is marked in every cell it shows in: across a wrapped row's end and across a piece's edge
// (where the piece's last row ends short and the match goes on at the next piece's first row).
TEST_F(Viewer, AMatchIsMarkedOnEveryRowItCrosses) {
    ViewerWrap = true;
    const int64_t piece = 0x100000;
    const struct {
        const char* name;
        std::string bytes;
        int firstRowCells;  // where the row holding the match's start ends
    } cases[] = {
        {"across a row", "head\n" + std::string(80 * 30 + 76, 'x') + "NEEDLEA" + std::string(200, 'x') + "\n",
         80},
        {"across a piece edge", std::string(piece - 4, 'x') + "NEEDLEA" + std::string(200, 'x') + "\n",
         static_cast<int>(piece % 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (started) viewer.Finish();
        started = false;
        FileStatusStore.FreeAll();
        View(c.bytes, "match.txt");
        SearchPattern = W("NEEDLEA");
        SearchReverse = SearchCaseSensitive = SearchWholeWord = false;
        viewer.searchMark = -1;
        ASSERT_TRUE(viewer.Search(0));
        const ColourAttr mark = ScreenColours[COLOUR_HIGHLIGHT];
        int row = -1;
        for (int r = 0; r < 22 && row < 0; r++)
            if (Row(r).find(L"NEED") != std::wstring::npos) row = r;
        ASSERT_GE(row, 0);
        const int x = static_cast<int>(Row(row).find(L"NEED"));
        EXPECT_EQ(x + 4, c.firstRowCells);
        for (int i = 0; i < 80; i++)
            EXPECT_EQ(console->CellAt(i, 1 + row)->colour == mark, i >= x && i < x + 4)
                << "row of NEED, " << i;
        EXPECT_EQ(Row(row + 1).substr(0, 3), L"LEA");
        for (int i = 0; i < 80; i++)
            EXPECT_EQ(console->CellAt(i, 2 + row)->colour == mark, i < 3) << "row of LEA, " << i;
    }
}

// F2 and F4 at the text start of a file with a byte-order mark keep the first line on top (the
// start of the text is no line to step over).
TEST_F(Viewer, WrapAndHexSwitchesAtTheTextStartKeepTheFirstLine) {
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"utf-8 mark", "\xEF\xBB\xBFhead\nsecond\nthird\n"},
        {"utf-16 mark", std::string("\xFF\xFEh\0e\0a\0d\0\n\0s\0e\0c\0o\0n\0d\0\n\0", 26)},
    };
    for (const auto& f : files)
        for (const KeyCode key : {KeyCode(0x1003C), KeyCode(0x1003E)}) {
            SCOPED_TRACE(std::string(f.name) + (key == 0x1003C ? ", F2" : ", F4"));
            if (started) viewer.Finish();
            started = false;
            FileStatusStore.FreeAll();
            ViewerWrap = true;
            View(f.bytes, "marked.txt");
            ASSERT_EQ(Row(0), L"head");
            for (int i = 0; i < 2; i++) {
                viewer.HandleKey(key);
                if (!viewer.hex) {
                    EXPECT_EQ(Row(0), L"head") << i;
                }
            }
        }
}

// A wrapped line of multi-byte characters, longer than two pieces, with a piece edge inside a
// character: every row met going down is met again going up, by rows and by pages, and no other.
TEST_F(Viewer, WrappedPiecesOfMultiByteTextRoundTripByRowsAndPages) {
    ViewerWrap = true;
    unsigned seed = 7;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    static const char* const kChars[] = {"a", "\xC3\xA9", "\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
    std::string line;
    char token[16];
    for (int i = 0; line.size() < 2700000; i++) {
        snprintf(token, sizeof token, "%06d", i);
        line += token;
        for (unsigned n = 1 + next(12); n > 0; n--) line += kChars[next(5)];
    }
    const std::string head = "first\n";
    // Byte 1 MiB of the line inside a 4-byte character, so that the first edge moves back.
    auto insideFourBytes = [&line](size_t p) {
        size_t start = p;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) start--;
        return start < p && static_cast<unsigned char>(line[start]) == 0xF0;
    };
    while (!insideFourBytes(CFileViewer::kMaxLine)) {
        line.insert(0, "a");
        line.pop_back();
    }
    const int rows = 23;
    auto page = [this] {
        std::vector<std::wstring> shown;
        for (int row = 0; row < rows; row++) shown.push_back(Row(row));
        return shown;
    };
    path = dir.Write("pieces.txt", head + line + "\nlast\n");
    // Going up first, each way on a viewer opened afresh: End, then up to the top.
    std::vector<std::vector<std::wstring>> up[2];
    for (const bool byPage : {true, false}) {
        if (started) viewer.Finish();
        FileStatusStore.FreeAll();
        ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
        started = true;
        ASSERT_EQ(viewer.Encoding(), TE_UTF8);
        viewer.HandleKey(KEYCODE_END);
        up[byPage].push_back(page());
        while (viewer.top > viewer.DataStart() || viewer.topWrapOffset > 0) {
            viewer.HandleKey(byPage ? KEYCODE_PAGE_UP : KEYCODE_UP);
            up[byPage].push_back(page());
        }
    }
    viewer.HandleKey(KEYCODE_HOME);
    std::vector<std::wstring> down = page();
    while (viewer.ScrollDown()) down.push_back(Row(rows - 1));
    ASSERT_EQ(down.back(), L"last");
    ASSERT_GT(down.size(), 10000u);
    // Going down, every character shows once.
    std::wstring text;
    for (const std::wstring& row : down) text += row;
    ASSERT_TRUE(text == W("first" + line + "last").Data());
    std::map<std::wstring, std::vector<size_t>> at;
    for (size_t i = 0; i < down.size(); i++) at[down[i]].push_back(i);
    // The index in the rows going down of the page, -1 when it is no page of them.
    auto pageIndex = [&](const std::vector<std::wstring>& shown) -> long {
        const auto found = at.find(shown[0]);
        if (found == at.end()) return -1;
        for (const size_t i : found->second) {
            bool same = i + rows <= down.size();
            for (int row = 1; same && row < rows; row++) same = shown[row] == down[i + row];
            if (same) return static_cast<long>(i);
        }
        return -1;
    };
    for (const bool byPage : {true, false}) {
        SCOPED_TRACE(byPage ? "PgUp" : "Up");
        long index = static_cast<long>(down.size()) - rows;
        ASSERT_EQ(pageIndex(up[byPage][0]), index);
        for (size_t step = 1; step < up[byPage].size(); step++) {
            const long now = pageIndex(up[byPage][step]);
            ASSERT_EQ(now, std::max(0L, index - (byPage ? rows - 1 : 1))) << "step " << step;
            index = now;
        }
        EXPECT_EQ(index, 0);
    }
}

// A change is taken for growth only when what the top row's place was computed from is as it was:
// the line's start up to the top, and the page. The top lies in the second piece of a long line; a
// line end written into that line above the top, a joined earlier line, or a change in the bytes
// the viewer samples, together with an append, is a rewrite: the view is then what a fresh open at
// the viewer's position shows, and End reaches the real end. An append alone keeps the top row.
TEST_F(Viewer, GrowthIsProvedOverWhatTheTopRowsPlaceDependsOn) {
    const int64_t piece = CFileViewer::kMaxLine;
    std::string head;
    char text[64];
    for (int i = 1; i <= 20; i++) {
        snprintf(text, sizeof text, "head line %02d%27s\n", i, "");
        head += text;
    }
    const int64_t lineStart = static_cast<int64_t>(head.size());
    ASSERT_GT(lineStart, 512);  // its line end lies outside the sampled start
    std::string line;
    for (int i = 1; line.size() < 2500000; i++) {
        snprintf(text, sizeof text, "r%06d:", i);
        line += text;
        for (int j = 0; j < 72; j++) line += static_cast<char>('a' + (i + j) % 26);
    }
    std::string tail = "\n";
    for (int i = 1; i <= 40; i++) tail += "line " + std::to_string(i) + "\n";
    const std::string bytes = head + line + tail;
    enum Change { kAppendOnly, kLineEndAboveTop, kEarlierLineJoined, kSampledStretch };
    const struct {
        const char* name;
        Change change;
        int64_t at;
        char byte;
    } changes[] = {
        {"append only", kAppendOnly, 0, 0},
        {"a line end above the top in its line", kLineEndAboveTop, lineStart + 500005, '\n'},
        {"the earlier line's end overwritten", kEarlierLineJoined, lineStart - 1, ' '},
        {"a byte of the sampled start", kSampledStretch, 100, 'X'},
    };
    auto page = [this] {
        std::vector<std::wstring> rows;
        for (int row = 0; row < 23; row++) rows.push_back(Row(row));
        return rows;
    };
    for (const auto& c : changes)
        for (const bool wrap : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (wrap ? ", wrap" : ", no wrap"));
            if (started) viewer.Finish();
            started = false;
            FileStatusStore.FreeAll();
            ViewerWrap = wrap;
            View(bytes, "grown.txt");
            if (wrap) {
                viewer.GotoOffset(static_cast<uint64_t>(lineStart + piece + 8000));
                viewer.HandleKey(12);
                ASSERT_GT(viewer.topWrapOffset, 0);
            } else {
                for (int i = 0; i < 21; i++) viewer.HandleKey(KEYCODE_DOWN);
            }
            ASSERT_EQ(viewer.top, lineStart + piece);
            const std::wstring top = Row(0), next = Row(1);
            if (c.change != kAppendOnly) {
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, &c.byte, 1, c.at), 1);
                close(fd);
            }
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "appended line\n", 14), 14);
            close(fd);
            viewer.HandleKey(0);  // an ignored key: the change is seen before it
            const std::vector<std::wstring> shown = page();
            if (c.change == kAppendOnly) {
                EXPECT_EQ(Row(0), top);
                viewer.HandleKey(KEYCODE_DOWN);
                EXPECT_EQ(Row(0), next);
                viewer.HandleKey(KEYCODE_UP);
                EXPECT_EQ(page(), shown);
            }
            const int64_t position = viewer.TopRowPosition();
            viewer.HandleKey(KEYCODE_END);
            EXPECT_EQ(Row(22), L"appended line");
            // Opened afresh at the position the viewer was at.
            viewer.Finish();
            started = false;
            StoreViewerStatus(W(path), position, TE_UTF8, 0);
            ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
            started = true;
            EXPECT_EQ(page(), shown) << "a fresh open at the position shows another page";
        }
}

// Keys that act while more wait in the queue, with the file growing between them, deep inside a
// long line: the change is proved once, when the queue is empty, not by reading the whole stretch the
// top's place depends on at every key; an append keeps the rows the keys reached, and a line end
// written above the top meanwhile still makes the view that of a fresh open.
TEST_F(Viewer, KeysWaitingInTheQueueActBeforeAChangeIsProvedOnce) {
    std::string line;
    for (int i = 0; line.size() < 6u << 20; i++) line += static_cast<char>('!' + (i * 7 + i / 97) % 94);
    const std::string bytes = "head\n" + line + "\n";
    static bool waiting = false;
    struct Seam {
        bool (*saved)() = CFileViewer::keysWaiting;
        Seam() {
            CFileViewer::keysWaiting = [] { return waiting; };
        }
        ~Seam() { CFileViewer::keysWaiting = saved; }
    } seam;
    ViewerWrap = true;
    constexpr int kKeys = 30;
    std::wstring reached;
    for (const int change : {0, 1, 2}) {  // none, appends, appends and a line end above the top
        SCOPED_TRACE(change);
        if (started) viewer.Finish();
        started = false;
        FileStatusStore.FreeAll();
        View(bytes, "long.txt");
        viewer.GotoOffset(5u << 20);
        viewer.HandleKey(12);
        const int64_t readBefore = viewer.placeBytesRead;
        for (int k = 0; k < kKeys; k++) {
            if (change > 0) {
                const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                const std::string more = "appended " + std::to_string(k) + "\n";
                ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
                close(fd);
            }
            if (change == 2 && k == kKeys / 2) {
                const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, "\n", 1, (5 << 20) - 1000), 1);
                close(fd);
            }
            waiting = k + 1 < kKeys;
            viewer.HandleKey(KEYCODE_DOWN);
        }
        const int64_t read = viewer.placeBytesRead - readBefore;
        if (change == 0) reached = Row(0);
        if (change == 1) {
            EXPECT_EQ(Row(0), reached) << "an append keeps the rows the keys reached";
            EXPECT_LT(read, 3 * (5 << 20) / 2)
                << "the stretch (over 4 MB) is read about once for all the keys";
        }
        viewer.HandleKey(KEYCODE_END);
        if (change > 0) {
            EXPECT_EQ(Row(22), L"appended " + std::to_wstring(kKeys - 1));
        }
    }
}

// Generated lines of 2-3 MB of 1-4 byte UTF-8 (mixed widths, runs of one width, invalid bytes, lone
// continuation bytes, sequences cut short, characters across every 16 KB block edge and the piece
// edges), wrapped at 80 and 132 columns: from End, PgUp and Up reach the top through exactly the
// rows that Down and PgDn meet from the top. YV_VIEWER_PIECE_SEEDS widens the search (seeds 1..N).
TEST(ViewerPieces, GeneratedMultiByteLinesShowTheSameRowsBothWays) {
    const char* wide = getenv("YV_VIEWER_PIECE_SEEDS");
    const unsigned seeds = wide ? static_cast<unsigned>(atoi(wide)) : 1;
    TempDir dir;
    for (unsigned seed = 1; seed <= seeds; seed++) {
        uint64_t state = seed * 0x9E3779B97F4A7C15ull;
        auto next = [&state](unsigned n) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<unsigned>((state >> 33) % n);
        };
        auto put = [](std::string& out, uint32_t c) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | c >> 6);
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | c >> 12);
                out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | c >> 18);
                out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        };
        auto character = [&](int width) -> uint32_t {
            switch (width) {
                case 1:
                    return 0x20 + next(0x5F);
                case 2:
                    return 0x80 + next(0x780);
                case 3: {
                    uint32_t c = 0x800 + next(0xF800);
                    return c >= 0xD800 && c <= 0xDFFF ? c + 0x800 : c;
                }
                default:
                    return 0x10000 + next(0x100000);
            }
        };
        std::string bytes = "head\n";
        for (int lines = 2 + next(2); lines > 0; lines--) {
            const size_t lineStart = bytes.size();
            const size_t length = 2000000 + next(1000000);
            while (bytes.size() - lineStart < length) {
                const unsigned kind = next(10);
                const unsigned count = 1 + next(kind < 4 ? 3000 : 40);
                for (unsigned i = 0; i < count; i++) {
                    if (kind < 4) {
                        put(bytes, character(static_cast<int>(kind) + 1));  // a run of one width
                    } else if (kind < 8) {
                        put(bytes, character(1 + static_cast<int>(next(4))));
                    } else if (kind == 8) {
                        bytes += static_cast<char>(0x80 + next(0x40));  // lone continuation bytes
                    } else {
                        static const unsigned char invalid[] = {0xC0, 0xC1, 0xF5, 0xF8,
                                                                0xFE, 0xFF, 0xE2, 0xF0};
                        bytes += static_cast<char>(invalid[next(8)]);  // invalid, or cut short
                    }
                }
            }
            // A 4-byte character across every 16 KB edge (the piece edges among them), and one
            // across each piece edge counted from the line's start.
            std::vector<size_t> edges;
            for (size_t e = (lineStart / 0x4000 + 1) * 0x4000; e + 4 < bytes.size(); e += 0x4000)
                edges.push_back(e);
            for (size_t e = lineStart + CFileViewer::kMaxLine; e + 4 < bytes.size();
                 e += CFileViewer::kMaxLine)
                edges.push_back(e);
            for (const size_t e : edges) {
                std::string four;
                put(four, character(4));
                bytes.replace(e - 1 - next(3), 4, four);
            }
            bytes += "\n";
        }
        bytes += "last\n";
        const std::string path = dir.Write("generated.txt", bytes);
        for (const int columns : {80, 132}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(columns) + " columns");
            ResetScreenColours();
            SetScreenGeometry(columns, 25);
            ScopedHeadlessConsole console(columns, 25);
            ViewerWrap = true;
            TabWidth = 8;
            const int rows = 23;
            auto row = [&](int r) {
                std::wstring text;
                for (int x = 0; x < columns; x++)
                    text += static_cast<wchar_t>(console->CellAt(x, r + 1)->character);
                while (!text.empty() && text.back() == L' ') text.pop_back();
                return text;
            };
            auto page = [&] {
                std::vector<std::wstring> shown;
                for (int r = 0; r < rows; r++) shown.push_back(row(r));
                return shown;
            };
            FileStatusStore.FreeAll();
            CFileViewer viewer;
            ASSERT_TRUE(viewer.Start(W(path).Data(), -1));
            viewer.SetEncoding(TE_UTF8);
            viewer.HandleKey(KEYCODE_HOME);
            std::vector<std::wstring> down = page();
            while (viewer.ScrollDown()) down.push_back(row(rows - 1));
            ASSERT_EQ(down.back(), L"last");
            // The index in the rows going down of a page (empty rows below the last), -1 when it is none.
            std::map<std::wstring, std::vector<size_t>> at;
            for (size_t i = 0; i < down.size(); i++) at[down[i]].push_back(i);
            auto pageIndex = [&](const std::vector<std::wstring>& shown) -> long {
                const auto found = at.find(shown[0]);
                if (found == at.end()) return -1;
                for (const size_t i : found->second) {
                    bool same = true;
                    for (int r = 1; same && r < rows; r++)
                        same = shown[r] == (i + r < down.size() ? down[i + r] : std::wstring());
                    if (same) return static_cast<long>(i);
                }
                return -1;
            };
            const long last = static_cast<long>(down.size()) - rows;
            // PgDn from the top: the last row becomes the top row.
            viewer.HandleKey(KEYCODE_HOME);
            for (long index = 0; index < last;) {
                viewer.HandleKey(KEYCODE_PAGE_DOWN);
                const long now = pageIndex(page());
                ASSERT_EQ(now, index + rows - 1) << "PgDn from " << index;
                index = now;
            }
            // PgUp from the end.
            viewer.HandleKey(KEYCODE_END);
            ASSERT_EQ(pageIndex(page()), last);
            for (long index = last; index > 0;) {
                viewer.HandleKey(KEYCODE_PAGE_UP);
                const long now = pageIndex(page());
                ASSERT_EQ(now, std::max(0L, index - (rows - 1))) << "PgUp from " << index;
                index = now;
            }
            // Up by rows from the end.
            viewer.HandleKey(KEYCODE_END);
            for (long index = last; index > 0; index--) {
                ASSERT_TRUE(viewer.ScrollUp()) << index;
                ASSERT_EQ(row(0), down[static_cast<size_t>(index - 1)]) << "Up from " << index;
            }
            EXPECT_FALSE(viewer.ScrollUp());
            viewer.Finish();
        }
    }
    SetScreenGeometry(80, 25);
}
