#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/temp_dir.h"
#include "panels/associations.h"
#include "panels/file_ops/copy_command.h"
#include "panels/find/file_find.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "tests/panels/file_ops_fixture.h"
#include "tests/panels/panel_test_support.h"
#include "tests/shell/screen_capture.h"

namespace {

constexpr KeyCode kF3 = 0x1003D, kF4 = 0x1003E, kAltF3 = 0x1006A, kAltF4 = 0x1006B, kF5 = 0x1003F,
                  kF6 = 0x10040, kF8 = 0x10042, kShiftF8 = 0x3005B, kAltT = 0x10014, kAltF = 0x10021;

// What the hooks of the layers above saw.
struct Seen {
    std::vector<std::string> calls;
    std::vector<std::string> panelNames;  // the entries of the panel handed to the viewer
    int panelCursor = -1;
    int moveCursorTo = -1;  // where the viewer leaves the cursor
    int64_t position = 0;
    int length = 0;
};
Seen seen;

std::string Narrow(const wchar_t* text) {
    return Westring(text).ToUtf8().Data();
}

class FileFindDialogTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        seen = Seen();
        FFEntryStore.Clear();
        panelHooks.viewPanelFiles = [](TPanel& panel, bool (*stillFound)(const entry&, void*), void*) {
            // Every step of the viewer through the results is checked as the first one is.
            seen.calls.push_back(stillFound ? "viewPanelFiles" : "viewPanelFiles unchecked");
            for (int i = 0; i < panel.count; ++i) seen.panelNames.push_back(Narrow(panel.entries[i]->name));
            seen.panelCursor = panel.CurrentIndex();
            seen.position = panel.Current()->matchCount;
            if (seen.moveCursorTo >= 0) panel.cursorRow = seen.moveCursorTo - panel.topIndex;
        };
        panelHooks.editFile = [](const wchar_t* name, int64_t position, int length) {
            seen.calls.push_back("edit " + Narrow(name));
            seen.position = position;
            seen.length = length;
            return 0;
        };
        panelHooks.setViewerSearch = [](const Westring& text, bool, bool) {
            seen.calls.push_back("search " + std::string(text.ToUtf8().Data()));
        };
        panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int, char mode) {
            command += Westring(L" ") + name;
            seen.calls.push_back("expand mode " + std::to_string(mode));
            return 0;
        };
        panelHooks.executeCommand = [](const Westring& command, int, const wchar_t*, int flags) {
            seen.calls.push_back("run " + std::string(command.ToUtf8().Data()) + " flags " +
                                 std::to_string(flags));
            return 0;
        };
        Read(Left(), dir.Path());
    }
    void TearDown() override {
        FFEntryStore.Clear();
        ViewerAssociations.FreeAll();
        EditorAssociations.FreeAll();
        FileOpsTest::TearDown();
    }
    // The results of a name search of the fixture, as the last search before the dialog reopens.
    void FindNames(const char* pattern, const std::string& start = std::string()) {
        FileFindContext context;
        context.startDirs = {Westring((start.empty() ? dir.Path() : start).c_str())};
        context.namePattern = pattern;
        ASSERT_TRUE(StartFileFindWorker(context));
        JoinThread(context.worker);
    }
    void Reopen(std::vector<KeyCode> keys) {
        Console->PushKey(KEYCODE_HOME);
        for (KeyCode key : keys) Console->PushKey(key);
        Console->PushKey(KEYCODE_ESC);
        FileFindCommand(Left(), true);
    }
    // As Reopen, for commands that read the keyboard while they run (the copy polls for Esc): once
    // the command's work is seen done, Esc comes again and again until the dialog has ended.
    void ReopenPolled(std::vector<KeyCode> keys, std::function<bool()> finished) {
        Console->PushKey(KEYCODE_HOME);
        for (KeyCode key : keys) Console->PushKey(key);
        std::atomic<bool> done{false};
        std::thread feeder([&done, finished] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!finished() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (!done) {
                Console->PushKey(KEYCODE_ESC);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        FileFindCommand(Left(), true);
        done = true;
        feeder.join();
        while (ReadKey(nullptr, 0) != 0) {
        }
    }
    std::vector<std::string> Results() const {
        std::vector<std::string> names;
        for (int i = 0; i < FFEntryStore.Count(); ++i)
            names.push_back(Narrow(FFEntryStore.At(i)->name).substr(dir.Path().size() + 1));
        return names;
    }
    std::string Path(const std::string& name) const { return dir.Path() + "/" + name; }

    TempDir dir;
};

// F8 deletes the current result's file after the question, Del only takes the line away.
TEST_F(FileFindDialogTest, F8DeletesTheFileAndDelKeepsIt) {
    WriteFile(Path("a.txt"), "a");
    WriteFile(Path("b.txt"), "b");
    WriteFile(Path("c.txt"), "c");
    FindNames("*.txt");
    ASSERT_EQ(Results(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    Confirmations = 0;
    Reopen({kF8, KEYCODE_ENTER, KEYCODE_DELETE});
    EXPECT_FALSE(Exists(Path("a.txt")));
    EXPECT_TRUE(Exists(Path("b.txt")));
    EXPECT_EQ(Results(), (std::vector<std::string>{"c.txt"}));

    // Cancelling the question deletes nothing.
    Reopen({kF8, KEYCODE_ESC});
    EXPECT_TRUE(Exists(Path("c.txt")));
    EXPECT_EQ(Results(), (std::vector<std::string>{"c.txt"}));
}

// F8 on a directory result deletes it with what it holds, after the tree question, where the search
// found it.
TEST_F(FileFindDialogTest, F8DeletesADirectoryResultWithItsContents) {
    dir.Dir("box");
    dir.Dir("box/inner");
    WriteFile(Path("box/inner/f.txt"), "f");
    WriteFile(Path("keep.txt"), "k");
    FindNames("box");
    ASSERT_EQ(Results(), (std::vector<std::string>{"box"}));
    Confirmations = 0;
    ReopenPolled({kF8, KEYCODE_ENTER, 'Y', 'E', 'S', KEYCODE_ENTER}, [this] { return !Exists(Path("box")); });
    EXPECT_FALSE(Exists(Path("box")));
    EXPECT_TRUE(Exists(Path("keep.txt")));
    EXPECT_TRUE(Results().empty());
}

// Shift-F8 deletes every result after one question; a link to a directory goes as a link.
TEST_F(FileFindDialogTest, ShiftF8DeletesEveryResult) {
    dir.Dir("sub");
    dir.Dir("real");
    WriteFile(Path("keep.log"), "k");
    WriteFile(Path("one.txt"), "1");
    WriteFile(Path("sub/two.txt"), "2");
    WriteFile(Path("real/inside.log"), "i");
    dir.Link("linked.txt", "real");
    FindNames("*.txt");
    ASSERT_EQ(Results(), (std::vector<std::string>{"linked.txt", "one.txt", "sub/two.txt"}));
    Reopen({kShiftF8, KEYCODE_ENTER});
    EXPECT_FALSE(Exists(Path("one.txt")));
    EXPECT_FALSE(Exists(Path("sub/two.txt")));
    EXPECT_FALSE(Exists(Path("linked.txt")));
    EXPECT_TRUE(Exists(Path("real/inside.log")));
    EXPECT_TRUE(Exists(Path("keep.log")));
    EXPECT_TRUE(Results().empty());
}

// The summary of a search follows the list: after the results have left it, it counts none.
TEST_F(FileFindDialogTest, TheSummaryFollowsTheListAfterResultsLeaveIt) {
    WriteFile(Path("a.txt"), "aaaaaaaaaa");
    WriteFile(Path("b.txt"), "bbbbb");
    FFRootSearch = false;
    FFRecurse = false;
    std::atomic<bool> done{false};
    std::wstring before, after;
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto waitFor = [&](const wchar_t* text, std::wstring& row) {
            while (std::chrono::steady_clock::now() < deadline) {
                for (int y = 0; y < Console->Rows(); ++y) {
                    row = ScreenRow(y);
                    if (row.find(text) != std::wstring::npos) return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            row.clear();
        };
        waitFor(L"2 matches use 15 bytes", before);
        Console->PushKey(KEYCODE_DELETE);
        Console->PushKey(KEYCODE_DELETE);
        waitFor(L"0 matches use 0 bytes", after);
        while (!done) {
            Console->PushKey(KEYCODE_ESC);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    Console->PushKey(kAltF);  // Find, with the pattern "*" in the panel's directory
    FileFindCommand(Left(), false);
    done = true;
    feeder.join();
    while (ReadKey(nullptr, 0) != 0) {
    }
    EXPECT_NE(before.find(L"Search Complete: 2 matches use 15 bytes"), std::wstring::npos);
    EXPECT_NE(after.find(L"Search Complete: 0 matches use 0 bytes   "), std::wstring::npos);
    EXPECT_TRUE(Results().empty());
}

// A name pattern with text left after a complete expression is refused as a syntax error, and no
// search starts (taken as "*.c", it would find the .c file alone).
TEST_F(FileFindDialogTest, APatternWithTextLeftOverIsASyntaxError) {
    WriteFile(Path("a.c"), "c");
    WriteFile(Path("b.h"), "h");
    ScreenCapture capture;
    for (char c : std::string("*.c)|*.h")) Console->PushKey(static_cast<KeyCode>(c));
    Console->PushKey(kAltF);
    Console->PushKey(KEYCODE_ENTER);  // closes the box
    Console->PushKey(KEYCODE_ESC);
    FileFindCommand(Left(), false);
    EXPECT_TRUE(capture.Saw(L"Syntax error in search expression"));
    EXPECT_TRUE(capture.Saw(L"*.c)|*.h"));
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(Console->EventsPending());
    EXPECT_FALSE(capture.Saw(L"Search Complete:"));

    // The pattern stays the last one: a search with "*" puts "*" back for the tests after this one.
    Console->PushKey(static_cast<KeyCode>('*'));
    Console->PushKey(kAltF);
    std::atomic<bool> done{false};
    std::thread feeder([&done] {
        while (!done) {
            Console->PushKey(KEYCODE_ESC);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    FileFindCommand(Left(), false);
    done = true;
    feeder.join();
    while (ReadKey(nullptr, 0) != 0) {
    }
}

// F5 copies and F6 moves every result into the other panel's directory; moved results leave the list.
TEST_F(FileFindDialogTest, F5CopiesAndF6MovesAllResultsToTheOtherPanel) {
    for (KeyCode key : {kF5, kF6}) {
        SCOPED_TRACE(key == kF5 ? "F5" : "F6");
        TempDir target;
        dir.Dir("sub");
        WriteFile(Path("one.txt"), "1");
        WriteFile(Path("sub/two.txt"), "2");
        WriteFile(Path("sub/three.log"), "3");
        Read(Right(), target.Path());
        FindNames("*.txt");
        const std::string last = key == kF5 ? target.Path() + "/two.txt" : Path("sub/two.txt");
        ReopenPolled({key, KEYCODE_ENTER}, [&] { return Exists(last) == (key == kF5); });
        EXPECT_EQ(ReadFile(target.Path() + "/one.txt"), "1");
        EXPECT_EQ(ReadFile(target.Path() + "/two.txt"), "2");
        EXPECT_FALSE(Exists(target.Path() + "/three.log"));
        EXPECT_EQ(Exists(Path("sub/two.txt")), key == kF5);
        EXPECT_EQ(Results().size(), key == kF5 ? 2u : 0u);
    }
}

// A directory copied or moved from the results keeps the volume's tree in step, as one copied or
// moved from the listing does: the moved node goes to its new parent, the copy gets nodes there, and
// a directory deleted from the results loses its node.
TEST_F(FileFindDialogTest, CopiesMovesAndDeletesOfDirectoryResultsKeepTheTreeInStep) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
        std::vector<const char*> known, unknown;  // directories below the fixture after the command
    };
    const Case cases[] = {
        {"F5", {kF5, KEYCODE_ENTER}, {"p/zq", "p/zq/in", "q/zq", "q/zq/in"}, {}},
        {"F6", {kF6, KEYCODE_ENTER}, {"p", "q/zq", "q/zq/in"}, {"p/zq", "p/zq/in"}},
        {"F8", {kF8, KEYCODE_ENTER, 'Y', 'E', 'S', KEYCODE_ENTER}, {"p", "q"}, {"p/zq", "p/zq/in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + dir.Path() + "/p' '" + dir.Path() + "/q'").c_str()), 0);
        dir.Dir("p");
        dir.Dir("p/zq");
        dir.Dir("p/zq/in");
        dir.Dir("q");
        CTree& tree = *GetTree(TreeSet(), L'/', 0);
        ASSERT_TRUE(RescanTreeFrom(tree, dir.WidePath().c_str()));
        Read(Left(), dir.Path());
        Read(Right(), Path("q"));
        ASSERT_EQ(Left().tree, &tree);
        FindNames("zq");
        ASSERT_EQ(Results(), std::vector<std::string>{"p/zq"});
        Confirmations = 0;
        const std::string gone = c.keys[0] == kF5 ? Path("q/zq/in") : Path("p/zq");
        ReopenPolled(c.keys, [&] { return Exists(gone) == (c.keys[0] == kF5); });
        for (const char* name : c.known)
            EXPECT_NE(FindTreeNode(tree, W(Path(name)).c_str(), false), nullptr) << name;
        for (const char* name : c.unknown)
            EXPECT_EQ(FindTreeNode(tree, W(Path(name)).c_str(), false), nullptr) << name;
    }
}

// The view and edit keys: a viewer or editor command from the associations or the settings is
// expanded for the result and run; without one the internal viewer steps through all results and the
// results' cursor follows it.
TEST_F(FileFindDialogTest, ViewAndEditKeysTakeTheCommandOrTheInternalViewer) {
    WriteFile(Path("a.txt"), "a");
    WriteFile(Path("b.log"), "b");
    WriteFile(Path("c.txt"), "c");
    FindNames("*");
    ViewerAssociations.Add(L"*.log", L"logview");
    EditorAssociations.Add(L"*.log", L"logedit");
    Viewer2 = L"second-viewer";
    Editor2 = L"";
    const std::string b = Path("b.log");
    struct Case {
        std::vector<KeyCode> keys;
        std::vector<std::string> calls;
    } cases[] = {
        {{KEYCODE_DOWN, kF3}, {"expand mode 1", "run logview " + b + " flags 1"}},
        {{KEYCODE_DOWN, kF4}, {"expand mode 1", "run logedit " + b + " flags 1"}},
        {{KEYCODE_DOWN, kAltF3}, {"expand mode 1", "run second-viewer " + b + " flags 1"}},
        {{kAltF4}, {"edit " + Path("a.txt")}},
        {{kF3}, {"viewPanelFiles"}},
    };
    for (const Case& c : cases) {
        seen.calls.clear();
        Reopen(c.keys);
        EXPECT_EQ(seen.calls, c.calls);
    }
    EXPECT_EQ(seen.panelNames, (std::vector<std::string>{Path("a.txt"), b, Path("c.txt")}));
    EXPECT_EQ(seen.panelCursor, 0);

    // The viewer ends on the third result: F4 edits that one.
    seen = Seen();
    seen.moveCursorTo = 2;
    Reopen({kF3, kF4});
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"viewPanelFiles", "edit " + Path("c.txt")}));
    EXPECT_EQ(seen.position, -2);
}

// After a content search the viewer gets the searched text and starts at the match, the editor gets
// the match's position and the text's length.
TEST_F(FileFindDialogTest, ContentResultsOpenAtTheirMatch) {
    FFRootSearch = 0;
    WriteFile(Path("hay.txt"), "nothing here\n");
    WriteFile(Path("needle.txt"), "0123456789 needle\n");
    // The keys after Find wait for the search's end.
    std::thread feeder([this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            bool done = false;
            for (int row = 0; row < 25 && !done; ++row)
                done = ScreenRow(row).find(L"Search Complete:") != std::wstring::npos;
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (KeyCode key : {kF3, kF4, KEYCODE_ESC}) Console->PushKey(key);
    });
    Console->PushKey(kAltT);
    for (char c : std::string("needle")) Console->PushKey(static_cast<KeyCode>(c));
    Console->PushKey(kAltF);
    FileFindCommand(Left(), false);
    feeder.join();
    ASSERT_EQ(Results(), (std::vector<std::string>{"needle.txt"}));
    EXPECT_EQ(seen.calls,
              (std::vector<std::string>{"search needle", "viewPanelFiles", "edit " + Path("needle.txt")}));
    EXPECT_EQ(seen.position, 11);
    EXPECT_EQ(seen.length, 6);
}

// Ctrl-R replaces in each file once, however many results lead to it: a link listed beside its
// target and a second hard link give no second pass over the first one's replacements. Once the
// summary is closed the dialog shows again whole, with nothing of the screen under it.
TEST_F(FileFindDialogTest, ReplaceRewritesEachFileOnce) {
    FFRootSearch = 0;
    FFRecurse = 0;
    WriteFile(Path("a.txt"), "foo");
    WriteFile(Path("c.txt"), "foo");
    dir.Link("link.txt", "a.txt");
    ASSERT_EQ(link(Path("c.txt").c_str(), Path("hard.txt").c_str()), 0);
    bool restored = false;
    std::string mismatch;
    std::thread feeder([this, &restored, &mismatch] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto waitFor = [&](const wchar_t* text) {
            while (std::chrono::steady_clock::now() < deadline) {
                for (int row = 0; row < 25; ++row)
                    if (ScreenRow(row).find(text) != std::wstring::npos) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        waitFor(L"Search Complete:");
        // The rows of the dialog that show no result: they look the same after the replace.
        auto others = [this] {
            std::vector<std::wstring> rows;
            for (int row = 0; row < 25; ++row)
                if (ScreenRow(row).find(L".txt") == std::wstring::npos) rows.push_back(ScreenRow(row));
            return rows;
        };
        // Taken once the dialog has stopped drawing.
        std::vector<std::wstring> before = others();
        for (std::vector<std::wstring> again; std::chrono::steady_clock::now() < deadline; before = again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            again = others();
            if (again == before) break;
        }
        Console->PushKey(0x12);  // Ctrl-R
        for (char c : std::string("foobar")) Console->PushKey(static_cast<KeyCode>(c));
        Console->PushKey(KEYCODE_ENTER);
        Console->PushKey(KEYCODE_ENTER);
        waitFor(L"Replaced ");
        Console->PushKey(KEYCODE_ENTER);
        std::vector<std::wstring> after = others();
        while (after != before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after = others();
        }
        restored = after == before;
        for (size_t row = 0; !restored && row < before.size() && row < after.size(); ++row)
            if (before[row] != after[row])
                mismatch += Narrow(before[row].c_str()) + "\n" + Narrow(after[row].c_str()) + "\n";
        Console->PushKey(KEYCODE_ESC);
    });
    Console->PushKey(kAltT);
    for (char c : std::string("foo")) Console->PushKey(static_cast<KeyCode>(c));
    Console->PushKey(kAltF);
    FileFindCommand(Left(), false);
    feeder.join();
    EXPECT_EQ(Results().size(), 4u);
    EXPECT_EQ(ReadFile(Path("a.txt")), "foobar");
    EXPECT_EQ(ReadFile(Path("c.txt")), "foobar");
    EXPECT_EQ(ReadFile(Path("hard.txt")), "foobar");
    EXPECT_TRUE(restored) << mismatch;
}

// Every command on the results acts on a result only where the search found it and only while it is
// still that file: once the directory above it has been swapped for a link to an outside tree, the
// command leaves both the outside file and the moved-away one alone, says so naming the result, and
// the result stays in the list.
TEST_F(FileFindDialogTest, CommandsLeaveAResultWhoseDirectoryBecameALink) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
    } cases[] = {
        {"F3", {kF3}},
        {"F4", {kF4}},
        {"F5", {kF5, KEYCODE_ENTER}},
        {"F6", {kF6, KEYCODE_ENTER}},
        {"F8", {kF8, KEYCODE_ENTER}},
        {"Shift-F8", {kShiftF8, KEYCODE_ENTER}},
    };
    Confirmations = 0;
    for (const bool fileSwapped : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (fileSwapped ? ", the file swapped" : ", the directory swapped"));
            TempDir tree, outside, target;
            tree.Dir("sub");
            WriteFile(tree / "sub/a.txt", "tree a");
            WriteFile(outside / "a.txt", "outside a KEEP");
            Read(Right(), target.Path());
            FindNames("a.txt", tree.Path());
            ASSERT_EQ(FFEntryStore.Count(), 1);
            if (fileSwapped) {
                // The name in its own directory now holds another file: that one is not the result.
                tree.Dir("sub.moved");
                ASSERT_EQ(rename((tree / "sub/a.txt").c_str(), (tree / "sub.moved/a.txt").c_str()), 0);
                ASSERT_EQ(link((outside / "a.txt").c_str(), (tree / "sub/a.txt").c_str()), 0);
            } else {
                ASSERT_EQ(rename((tree / "sub").c_str(), (tree / "sub.moved").c_str()), 0);
                ASSERT_EQ(symlink(outside.Path().c_str(), (tree / "sub").c_str()), 0);
            }
            seen.calls.clear();
            boxes.clear();
            ReopenPolled(c.keys, [] { return true; });
            EXPECT_EQ(ReadFile(outside / "a.txt"), "outside a KEEP");
            EXPECT_EQ(ReadFile(tree / "sub.moved/a.txt"), "tree a");
            EXPECT_EQ(Names(target.Path()), std::vector<std::string>{});
            EXPECT_TRUE(seen.calls.empty()) << seen.calls.front();
            EXPECT_EQ(boxes, std::vector<std::string>{"Not the file that was found: left alone | " +
                                                      tree.Path() + "/sub/a.txt"});
            EXPECT_EQ(FFEntryStore.Count(), 1);
        }
}

// Go to from a panel in Tree mode: the other panel, whose tree it shows, goes to the result's
// directory with its cursor on the result, and the tree stays.
TEST_F(FileFindDialogTest, GoToFromATreePanelMovesThePanelItShows) {
    dir.Dir("a");
    dir.Dir("a/q");
    dir.Dir("a/q/r");
    WriteFile(Path("a/q/r/deepfile"), "d");
    Read(Right(), dir.Path());
    SetPanelDisplayMode(Left(), kModeTree, 0);
    FindNames("deepf*");
    ASSERT_EQ(Results(), std::vector<std::string>{"a/q/r/deepfile"});
    Console->PushKey(KEYCODE_HOME);
    Console->PushKey(KEYCODE_ENTER);
    FileFindCommand(Left(), true);
    EXPECT_EQ(std::wstring(Right().path), Westring(Path("a/q/r").c_str()).Data());
    EXPECT_EQ(CurrentName(Right()), L"deepfile");
    EXPECT_TRUE(Left().InTreeView());
}

// Between the check of a result and the copy or move of it, its directory becomes a link to an
// outside tree holding the same name: the command takes the file it checked, from the directory it
// checked it in, and leaves the outside file alone.
std::string swapDirectory, swapOutside;
void SwapAfterTheCheck(const Westring&) {
    ASSERT_EQ(rename(swapDirectory.c_str(), (swapDirectory + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(swapOutside.c_str(), swapDirectory.c_str()), 0);
}

TEST_F(FileFindDialogTest, CopyAndMoveTakeTheCheckedResultWhenItsDirectoryIsSwappedAfterTheCheck) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "F6" : "F5");
        TempDir tree, outside, target;
        tree.Dir("sub");
        tree.Dir("sub/deeper");
        WriteFile(tree / "sub/a.txt", "tree a");
        WriteFile(tree / "sub/deeper/b.txt", "tree b");
        WriteFile(outside / "a.txt", "outside a KEEP");
        outside.Dir("deeper");
        WriteFile(outside / "deeper/b.txt", "outside b KEEP");
        Read(Right(), target.Path());
        FindNames("*.txt", tree.Path());
        ASSERT_EQ(FFEntryStore.Count(), 2);
        swapDirectory = tree / "sub";
        swapOutside = outside.Path();
        SetCopyItemCheckedHook(SwapAfterTheCheck);
        boxes.clear();
        const std::string arrived = target / "a.txt";
        ReopenPolled({move ? kF6 : kF5, KEYCODE_ENTER}, [arrived] { return Exists(arrived); });
        SetCopyItemCheckedHook(nullptr);
        // The first result's check is the only one that passes: the second finds sub a link.
        EXPECT_EQ(ReadFile(outside / "a.txt"), "outside a KEEP");
        EXPECT_EQ(ReadFile(outside / "deeper/b.txt"), "outside b KEEP");
        EXPECT_EQ(ReadFile(target / "a.txt"), "tree a");
        EXPECT_EQ(Exists(tree / "sub.moved/a.txt"), !move);
        EXPECT_EQ(ReadFile(tree / "sub.moved/deeper/b.txt"), "tree b");
        EXPECT_FALSE(Exists(target / "b.txt"));
    }
}

// The rows of directories that could not be read tell what was not searched: they are no matches in
// the summary or the counts of the questions, and no command acts on them.
TEST_F(FileFindDialogTest, UnreadDirectoriesAreNeitherMatchesNorTargets) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
    } cases[] = {
        {"Shift-F8", {kShiftF8}},
        {"F6", {kF6, KEYCODE_ENTER}},
        {"F8 on the unread row", {KEYCODE_DOWN, kF8}},
    };
    // F6 polls for Esc while it moves: the keys that end the dialog wait for the second file.
    auto finished = [](const Case& c, const std::string& target) {
        return c.keys[0] != kF6 || Exists(target + "/b.tmp");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tree, target;
        chmod(tree.Path().c_str(), 0777);
        chmod(target.Path().c_str(), 0777);
        tree.Dir("sub");
        tree.Dir("emptylocked");
        tree.Dir("fulllocked");
        tree.Dir("fulllocked/inner");
        WriteFile(tree / "a.tmp", "aaaa");
        WriteFile(tree / "sub/b.tmp", "bbbb");
        WriteFile(tree / "keep.txt", "k");
        WriteFile(tree / "fulllocked/inner/c.tmp", "c");
        for (const char* name : {"", "/sub", "/emptylocked", "/fulllocked", "/fulllocked/inner"})
            ASSERT_EQ(chown((tree.Path() + name).c_str(), 65534, 65534), 0);
        for (const char* name : {"/a.tmp", "/sub/b.tmp", "/keep.txt"})
            ASSERT_EQ(chown((tree.Path() + name).c_str(), 65534, 65534), 0);
        chmod((tree / "emptylocked").c_str(), 0);
        chmod((tree / "fulllocked").c_str(), 0);
        Read(Right(), target.Path());
        const int verdict = RunAsNobody([&] {
            FindNames("*.tmp", tree.Path());
            if (FFEntryStore.Count() != 4) return 1;
            const FileFindTotals totals = CountFileFindResults();
            if (totals.matches != 2 || totals.bytes != 8 || totals.unreadDirectories != 2) return 2;
            if (FormatFileFindSummary(totals, 80) !=
                L"2 matches use 8 bytes and 2 directories could not be read")
                return 3;
            Confirmations = 3;  // no questions: what the commands take is what they act on
            boxes.clear();
            ReopenPolled(c.keys, [&] { return finished(c, target.Path()); });
            RemoveTempDir();  // the child's own, which its exit does not remove
            for (const std::string& box : boxes)
                if (box.find("locked") != std::string::npos) return 4;  // tried on an unread row
            return Exists(tree / "emptylocked") ? 0 : 5;
        });
        chmod((tree / "emptylocked").c_str(), 0755);
        chmod((tree / "fulllocked").c_str(), 0755);
        EXPECT_EQ(verdict, 0);
        EXPECT_TRUE(Exists(tree / "fulllocked/inner/c.tmp"));
        EXPECT_EQ(Names(target.Path()), c.keys[0] == kF6 ? (std::vector<std::string>{"a.tmp", "b.tmp"})
                                                         : std::vector<std::string>{});
    }
}

}  // namespace
