#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input_history_hook.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "shell/history.h"
#include "tests/console/dialog_fixture.h"
#include "tests/foundation/scratch_dir.h"

namespace {

enum : int {
    K_CTRL_ENTER = 10,
    K_F7 = 0x10041,
    K_SHIFT_F7 = 0x3005A,
    K_ALT_F7 = 0x1006E,
};

// The screens seen each time a dialog waited for a key (the clock drawer runs at the start of every
// ReadKey). A test that gives too few keys gets Esc, and fails.
std::vector<std::wstring> Screens;
bool RanOutOfInput = false;

void RecordScreen() {
    if (Console->EventCount() == 0) {
        RanOutOfInput = true;
        ConsoleCore::TEvent event;
        event.code = KEYCODE_ESC;
        Console->PushEvent(event);
    }
    std::wstring screen;
    for (int y = 0; y < 25; y++) {
        for (int x = 0; x < 80; x++) screen += static_cast<wchar_t>(Console->CellAt(x, y)->character);
        screen += L'\n';
    }
    Screens.push_back(screen);
}

bool SomeScreenShows(const std::wstring& text) {
    for (const std::wstring& screen : Screens)
        if (screen.find(text) != std::wstring::npos) return true;
    return false;
}

std::vector<std::string> Entries(const WestringStore& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); i++) texts.push_back(list.At(i)->ToUtf8().Data());
    return texts;
}

class HistoryDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        savedIni = ExplicitIniPath;
        ExplicitIniPath = Westring((dir / "yv.ini").c_str());
        CommandHistory.FreeAll();
        DirectoryHistory.FreeAll();
        Screens.clear();
        RanOutOfInput = false;
        SetClockDrawer(RecordScreen);
    }
    void TearDown() override {
        EXPECT_FALSE(RanOutOfInput);
        SetClockDrawer(nullptr);
        CommandHistory.FreeAll();
        DirectoryHistory.FreeAll();
        for (WestringStore& list : InputHistories) list.FreeAll();
        ExplicitIniPath = savedIni;
    }
    static void Fill(WestringStore& list, std::initializer_list<const wchar_t*> texts) {
        for (const wchar_t* text : texts) list.Push(new Westring(text));
    }
    // Runs the browser and answers its code; the command line it filled goes to line.
    int Browse(std::string* line = nullptr) {
        Westring commandLine(L"typed");
        int cursor = 2;
        const int answer = CommandHistoryBrowser(0, commandLine, cursor);
        if (answer == 1) {
            EXPECT_EQ(cursor, commandLine.Length());
        }
        if (line) *line = commandLine.ToUtf8().Data();
        return answer;
    }

    ScratchDir dir;
    Westring savedIni;
};

TEST_F(HistoryDialogTest, DirectoryHistoryChoosesTheSelectedEntry) {
    EXPECT_EQ(ChooseFromDirectoryHistory().Length(), 0);  // empty: answers at once, reads no key
    EXPECT_TRUE(Screens.empty());

    Fill(DirectoryHistory, {L"/usr", L"/usr/share/doc", L"/tmp"});
    const struct {
        std::initializer_list<int> keys;
        const char* answer;
    } cases[] = {
        {{K_ENTER}, "/tmp"},  // the newest is selected
        {{K_UP, K_ENTER}, "/usr/share/doc"},
        {{K_HOME, K_ENTER}, "/usr"},
        {{K_UP, K_ESC}, ""},
    };
    for (const auto& c : cases) {
        Keys(c.keys);
        EXPECT_EQ(std::string(ChooseFromDirectoryHistory().ToUtf8().Data()), c.answer);
    }
    // Framed in a box at least 21 wide with the title on its top line, centred across.
    EXPECT_TRUE(SomeScreenShows(L"\u2550 Directory History \u2550"));
    EXPECT_TRUE(SomeScreenShows(L"/usr/share/doc       "));
}

TEST_F(HistoryDialogTest, BrowserPutsRunsOrLeaves) {
    EXPECT_EQ(Browse(), 0);  // no commands: nothing shown
    EXPECT_TRUE(Screens.empty());

    Fill(CommandHistory, {L"make all", L"ls -l", L"git status"});
    std::string line;
    Keys({K_CTRL_ENTER});
    EXPECT_EQ(Browse(&line), 1);
    EXPECT_EQ(line, "git status");
    Keys({K_UP, K_UP, K_CTRL_ENTER});
    EXPECT_EQ(Browse(&line), 1);
    EXPECT_EQ(line, "make all");
    Keys({K_UP, K_ESC});
    EXPECT_EQ(Browse(&line), 0);
    EXPECT_EQ(line, "typed");
    Keys({K_ENTER});
    EXPECT_EQ(Browse(&line), 2);
    EXPECT_EQ(line, "typed");
    EXPECT_TRUE(SomeScreenShows(L" History "));
}

TEST_F(HistoryDialogTest, BrowserSearchesIgnoringCaseInEitherDirection) {
    Fill(CommandHistory, {L"make all", L"ls -l", L"make test", L"git status"});
    const struct {
        const char* name;
        std::vector<int> keys;  // before Ctrl-Enter; F7 is followed by its text and Enter
        const char* text;
        const char* chosen;
    } cases[] = {
        {"F7 searches towards older from the selection", {K_F7}, "MAKE", "make test"},
        {"Shift-F7 goes on towards older", {K_F7, -1, K_SHIFT_F7}, "make", "make all"},
        {"Alt-F7 goes back towards newer", {K_F7, -1, K_SHIFT_F7, K_ALT_F7}, "make", "make test"},
        {"F7 includes the selected command", {K_UP, K_F7}, "make", "make test"},
    };
    for (const auto& c : cases) {
        for (int key : c.keys) {
            if (key == K_F7) {
                Key(K_F7);
                Text(c.text);
                Key(K_ENTER);
            } else if (key >= 0) {
                Key(key);
            }
        }
        Key(K_CTRL_ENTER);
        std::string line;
        EXPECT_EQ(Browse(&line), 1) << c.name;
        EXPECT_EQ(line, c.chosen) << c.name;
    }
    EXPECT_FALSE(SomeScreenShows(L"String not found"));
    // The search text went into its input history.
    EXPECT_GE(InputHistories[0].Count(), 1);

    // A text that no command holds: the message, and the selection stays.
    Screens.clear();
    Keys({K_UP, K_F7});
    Text("nowhere");
    Keys({K_ENTER, K_ENTER, K_CTRL_ENTER});
    std::string line;
    EXPECT_EQ(Browse(&line), 1);
    EXPECT_EQ(line, "make test");
    EXPECT_TRUE(SomeScreenShows(L"String not found"));
}

TEST_F(HistoryDialogTest, DelRemovesTheCommandFromListAndFile) {
    dir.Write("yv.hst", "ls\r\nmake\r\n3\x19ls\r\nls\r\ncc x.c\r\nls\r\n", 0600);
    Fill(CommandHistory, {L"make", L"ls", L"cc x.c"});
    // Cancelled first, then confirmed; the list then shows the rest.
    Keys({K_UP, K_DELETE, K_ESC, K_DELETE, K_ENTER, K_CTRL_ENTER});
    std::string line;
    EXPECT_EQ(Browse(&line), 1);
    EXPECT_TRUE(SomeScreenShows(L"Remove command from history?"));
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"make", "cc x.c"}));
    EXPECT_EQ(ReadWholeFile(dir / "yv.hst"), "make\r\n3\x19ls\r\ncc x.c\r\n");
    EXPECT_EQ(line, "cc x.c");

    // In a list longer than the box, the rows below a removed command move up.
    CommandHistory.FreeAll();
    for (int i = 0; i < 30; i++) {
        wchar_t text[8];
        swprintf(text, 8, L"cmd%02d", i);
        CommandHistory.Push(new Westring(text));
    }
    Screens.clear();
    Keys({K_HOME, K_DOWN, K_DOWN, K_DELETE, K_ENTER, K_ESC});
    EXPECT_EQ(Browse(), 0);
    ASSERT_FALSE(Screens.empty());
    const std::wstring& last = Screens.back();
    for (const wchar_t* shown : {L"cmd01", L"cmd03", L"cmd04", L"cmd19"}) {
        const size_t at = last.find(shown);
        EXPECT_NE(at, std::wstring::npos) << shown;
        EXPECT_EQ(last.find(shown, at + 1), std::wstring::npos) << shown << " shown twice";
    }
    EXPECT_EQ(last.find(L"cmd02"), std::wstring::npos);

    // Removing the last command closes the browser.
    CommandHistory.FreeAll();
    Fill(CommandHistory, {L"only"});
    Keys({K_DELETE, K_ENTER});
    EXPECT_EQ(Browse(), 0);
    EXPECT_EQ(CommandHistory.Count(), 0);
}

}  // namespace
