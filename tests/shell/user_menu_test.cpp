#include "shell/user_menu.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/text_file.h"
#include "panels/panel.h"
#include "shell/program_files.h"
#include "tests/foundation/address_space_cap.h"
#include "tests/foundation/bounded_child.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"

namespace {

class UserMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCaseTables();
        SetDefaultSettings();
        Shadows = false;
        SetScreenGeometry(80, 25);
    }
    void Parse(const std::string& name, MenuStore& store) {
        CTextFile file;
        ASSERT_EQ(file.Open(Westring((scratch / name).c_str()).Data(), 1), 0);
        ParseMenuFile(store, file);
        file.Close();
    }
    // Each entry as "KEY=code title [commands] {submenu}".
    static std::string Describe(const MenuStore& store) {
        std::string text;
        for (int i = 0; i < store.Count(); i++) {
            const MenuEntry* e = store.At(i);
            char code[16];
            snprintf(code, sizeof code, "%X", static_cast<unsigned>(e->keyCode));
            text += e->keyText.ToUtf8().Data() + std::string("=") + code + " " + e->title.ToUtf8().Data();
            for (int c = 0; c < e->commands.Count(); c++)
                text += std::string(" [") + e->commands.At(c)->ToUtf8().Data() + "]";
            if (e->submenu) text += " {" + Describe(*e->submenu) + "}";
            text += ";";
        }
        return text;
    }

    ScratchDir scratch;
    ScopedHeadlessConsole console{80, 25};
};

TEST_F(UserMenuTest, KeysTitlesCommandsAndSubmenus) {
    scratch.Write("yv.mnu",
                  "F12: Long task\n"
                  "    make all\n"
                  "\n"
                  "    make check  \n"
                  "f12: lower case f is no key\n"
                  "    skipped\n"
                  "CF3: ctrl\n"
                  "SF11: shift\n"
                  "AF2: alt\n"
                  "XF5: other\n"
                  "ab: two characters\n"
                  ": no key\n"
                  "no colon\n"
                  "s: Sub\n"
                  "{\n"
                  "x: inner\n"
                  "     echo inner\n"
                  "}\n"
                  "    after the submenu: ignored\n"
                  "c: Commands\n"
                  "    echo one\n"
                  "    {\n"
                  "e: é\n"
                  "}\n"
                  "z: never shown\n");
    MenuStore store;
    Parse("yv.mnu", store);
    EXPECT_EQ(Describe(store),
              "F12=10086 Long task [make all] [make check] [skipped];"
              "CF3=10060 ctrl;SF11=30087 shift;AF2=10069 alt;XF5=5 other;"
              "S=53 Sub {X=58 inner [echo inner];};"
              "C=43 Commands [echo one] [{];"
              "E=45 \xc3\xa9;");
    EXPECT_EQ(store.widestKey, 4);
}

TEST_F(UserMenuTest, IncludesAreRelativeToTheIncludingFileAndReadOnce) {
    mkdir((scratch / "sub").c_str(), 0755);
    scratch.Write(
        "yv.mnu",
        "a: first\n!include sub/inc.mnu\nb: last\n    cmd b\n!INCLUDE yv.mnu\n!include missing.mnu\n");
    scratch.Write("sub/inc.mnu", "i: included\n!include more.mnu\n!include ../yv.mnu\n");
    scratch.Write("sub/more.mnu", "m: more\n    cmd m\n}\nn: after the closing brace\n");
    ScreenCapture capture;
    console->PushKey(27);
    MenuStore store;
    Parse("yv.mnu", store);
    EXPECT_EQ(Describe(store), "A=41 first;I=49 included;M=4D more [cmd m];B=42 last [cmd b];");
    EXPECT_TRUE(capture.Saw(L"Unable to open included menu"));
    EXPECT_FALSE(console->EventsPending());
}

// A menu's problems come in one box: the first few, then a count; one problem alone as it is.
TEST_F(UserMenuTest, AThousandFailedIncludesGiveOneBox) {
    std::string menu = "a: first\n    cmd a\n";
    for (int i = 0; i < 1000; i++) menu += "!include missing" + std::to_string(i) + ".mnu\n";
    scratch.Write("yv.mnu", menu);
    constexpr int kQueued = 1001;
    for (int i = 0; i < kQueued; i++) console->PushKey(27);
    ScreenCapture capture;
    MenuStore store;
    Parse("yv.mnu", store);
    EXPECT_EQ(Describe(store), "A=41 first [cmd a];");
    int left = 0;
    while (console->EventsPending()) {
        console->ReadKey(nullptr, 0);
        left++;
    }
    EXPECT_EQ(left, kQueued - 1) << "one box for the whole menu";
    EXPECT_TRUE(capture.Saw(L"missing0.mnu"));
    EXPECT_TRUE(capture.Saw(L"997"));  // "and 997 more", wrapped where the box needs
}

TEST_F(UserMenuTest, CrLfAndUtf16FilesReadAlike) {
    scratch.Write("crlf.mnu", "k: Key\r\n    run it\r\n");
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("k: Key\r\n    run it\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    scratch.Write("utf16.mnu", utf16);
    for (const char* name : {"crlf.mnu", "utf16.mnu"}) {
        SCOPED_TRACE(name);
        MenuStore store;
        Parse(name, store);
        EXPECT_EQ(Describe(store), "K=4B Key [run it];");
    }
}

TEST_F(UserMenuTest, TypedKeyPicksTheLastEntryWithItAndSubmenusOpenBesideTheMenu) {
    scratch.Write("yv.mnu", "a: Archive\nA: Again\nF3: Third\ns: Sub\n{\nq: Quit inner\n}\n");
    MenuStore store;
    Parse("yv.mnu", store);
    ScreenCapture capture;
    console->PushKey('a');
    MenuEntry* chosen = store.ShowPopup(Westring(L"User  Menu"), -1);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->title, Westring("Again"));
    EXPECT_TRUE(capture.Saw(L" User  Menu "));
    EXPECT_TRUE(capture.Saw(L"F3 Third"));
    EXPECT_TRUE(capture.Saw(L"S  Sub   >"));

    console->PushKey(0x1003D);
    chosen = store.ShowPopup(Westring(L"User  Menu"), -1);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->title, Westring("Third"));

    console->PushKey('S');
    console->PushKey('q');
    chosen = store.ShowPopup(Westring(L"User  Menu"), -1);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->title, Westring("Quit inner"));

    console->PushKey('s');
    console->PushKey(27);
    console->PushKey(27);
    EXPECT_EQ(store.ShowPopup(Westring(L"User  Menu"), -1), nullptr);
    EXPECT_FALSE(console->EventsPending());
}

// A menu nested far deeper than any stack allows (a file unpacked from anywhere can hold one): it
// is read, shown and freed without recursion; the levels past the bound are skipped with one message,
// and what follows the deep part is still read.
TEST_F(UserMenuTest, DeeplyNestedMenusAreBoundedNotRecursed) {
    constexpr int kLevels = 30000;
    std::string text;
    text.reserve(kLevels * 12);
    for (int i = 0; i < kLevels; i++) text += "a: level\n{\n";
    text += "x: innermost\n";
    for (int i = 0; i < kLevels; i++) text += "}\n";
    scratch.Write("deep.mnu", "t: top\n    cmd\n" + text + "b: after\n");
    ScreenCapture capture;
    console->PushKey(27);
    {
        MenuStore store;
        Parse("deep.mnu", store);
        ASSERT_EQ(store.Count(), 3);
        EXPECT_EQ(store.At(2)->title, Westring("after"));
        int depth = 0;
        for (const MenuStore* level = store.At(1)->submenu; level && level->Count() > 0;
             level = level->At(0)->submenu)
            depth++;
        EXPECT_EQ(depth, kMaxMenuNesting);
    }
    EXPECT_TRUE(capture.Saw(L"Menu nested too deeply"));
    EXPECT_FALSE(console->EventsPending());
}

// Ten sibling includes a level, eight levels deep: a hundred million readings of eight small files.
// The reading of one menu is bounded (files read, entries and commands), the cut is reported once in
// the menu's box, and what was read before it is the menu.
TEST_F(UserMenuTest, SiblingIncludesAreBoundedPerMenu) {
    std::string top = "t: top\n    cmd\n";
    for (int i = 0; i < 10; i++) top += "!include l1.mnu\n";
    scratch.Write("yv.mnu", top);
    for (int level = 1; level < 8; level++) {
        std::string text;
        for (int i = 0; i < 10; i++) text += "!include l" + std::to_string(level + 1) + ".mnu\n";
        scratch.Write("l" + std::to_string(level) + ".mnu", text);
    }
    scratch.Write("l8.mnu", "e: end\n    cmd e\n");
    // In a child first, so that reading for ever shows as a failure, not as a hung test run.
    const int entries = AnswerWithin(120000, [&] {
        console->PushKey(27);
        MenuStore store;
        Parse("yv.mnu", store);
        return store.Count();
    });
    ASSERT_NE(entries, kNoAnswer) << "the menu was still being read";
    EXPECT_GE(entries, 2);
    EXPECT_LE(entries, kMaxMenuFilesRead);

    ScreenCapture capture;
    console->PushKey(27);
    MenuStore store;
    Parse("yv.mnu", store);
    EXPECT_EQ(store.Count(), entries);
    EXPECT_EQ(Describe(store).substr(0, 28), "T=54 top [cmd];E=45 end [cmd");
    EXPECT_TRUE(capture.Saw(L"Menu too large")) << "the cut is not reported";
    EXPECT_FALSE(console->EventsPending()) << "one box";
}

// An include past the depth limit is named in the menu's box; entries and commands past the bound
// of one menu are cut with one report.
TEST_F(UserMenuTest, IncludesPastTheDepthAndEntriesPastTheBoundAreReported) {
    for (int level = 0; level <= kMaxMenuIncludeDepth + 1; level++)
        scratch.Write(
            "d" + std::to_string(level) + ".mnu",
            "d: depth " + std::to_string(level) + "\n!include d" + std::to_string(level + 1) + ".mnu\n");
    {
        ScreenCapture capture;
        console->PushKey(27);
        MenuStore store;
        Parse("d0.mnu", store);
        EXPECT_EQ(store.Count(), kMaxMenuIncludeDepth + 1);
        EXPECT_TRUE(capture.Saw(L"d" + std::to_wstring(kMaxMenuIncludeDepth + 1) + L".mnu"))
            << "the include past the limit is not named";
        EXPECT_FALSE(console->EventsPending());
    }
    std::string many;
    for (int i = 0; i < kMaxMenuItems; i++) many += "a: entry\n    command\n";
    scratch.Write("many.mnu", many);
    ScreenCapture capture;
    console->PushKey(27);
    MenuStore store;
    Parse("many.mnu", store);
    int items = store.Count();
    for (int i = 0; i < store.Count(); i++) items += store.At(i)->commands.Count();
    EXPECT_EQ(items, kMaxMenuItems);
    EXPECT_TRUE(capture.Saw(L"Menu too large"));
    EXPECT_FALSE(console->EventsPending());
}

// Esc stops the reading of a long menu, of many lines or of one long line: no pop-up, the keys
// typed after it still queued. Behind a key typed before it, the Esc waits its turn: the menu is
// read whole and both keys stay, in order.
TEST_F(UserMenuTest, EscStopsTheReadingOfALongMenu) {
    for (const std::string& filler : {std::string(1 << 20, '\n'), std::string(1 << 23, 'x') + "\n"}) {
        for (bool escFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(filler.size()) + (escFirst ? ", Esc first" : ", Esc behind a key"));
            scratch.Write("long.mnu", "a: first\n    cmd\n" + filler + "b: after the filler\n");
            console->PushKey(escFirst ? 27 : 'x');
            console->PushKey(escFirst ? 'x' : 27);
            CTextFile file;
            ASSERT_EQ(file.Open(Westring((scratch / "long.mnu").c_str()).Data(), 1), 0);
            MenuStore store;
            EXPECT_EQ(ParseMenuFile(store, file), !escFirst);
            file.Close();
            EXPECT_EQ(store.Count(), escFirst ? 1 : 2);
            ASSERT_TRUE(console->EventsPending());
            EXPECT_EQ(console->ReadKey(nullptr, 0), 'x');
            if (!escFirst) {
                EXPECT_EQ(console->ReadKey(nullptr, 0), 27);
            }
            EXPECT_FALSE(console->EventsPending());
        }
    }
}

// A line longer than any title or command can be (a file of one huge line) is read past whole,
// never held: neither it nor any part of it becomes an entry or a command, and the lines after it
// are read as ever.
TEST_F(UserMenuTest, OverLongLinesAreReadPastWhole) {
    const std::string filler(kMaxMenuLine + 100, 'x');
    std::string text = "a: before\n    cmd1\n";
    text += "b: " + filler + ": part\n";
    text += "    " + filler + "y: command part\n";
    text += "a: " + std::string(kMaxMenuLine - 3, 't') + "\n";
    text += "c: after\n    " + filler + "\n    cmd2\n";
    scratch.Write("long.mnu", text);
    MenuStore store;
    Parse("long.mnu", store);
    ASSERT_EQ(store.Count(), 3);
    EXPECT_EQ(store.At(0)->title, Westring("before"));
    ASSERT_EQ(store.At(0)->commands.Count(), 1);
    EXPECT_EQ(*store.At(0)->commands.At(0), Westring("cmd1"));
    EXPECT_EQ(store.At(1)->title, Westring(std::string(80, 't').c_str()))
        << "a line of the longest length is kept, its title cut to the screen's width";
    EXPECT_EQ(store.At(1)->commands.Count(), 0);
    EXPECT_EQ(store.At(2)->title, Westring("after"));
    ASSERT_EQ(store.At(2)->commands.Count(), 1);
    EXPECT_EQ(*store.At(2)->commands.At(0), Westring("cmd2"));
}

// What a menu keeps is bounded by its bytes, not only by its count of items: a title is cut to what
// the screen can show, a command line to what running an entry accepts (one longer still fails
// there as too long, never runs cut short), and the whole menu to a total, past which it is cut with
// the report in the menu's box.
TEST_F(UserMenuTest, WhatAMenuKeepsIsBoundedInBytes) {
    const std::string longTitle(65000, 't'), longCommand(10000, 'c');
    scratch.Write("yv.mnu", "a: " + longTitle + "\n    " + longCommand + "\n    echo short\nb: short\n");
    {
        MenuStore store;
        Parse("yv.mnu", store);
        ASSERT_EQ(store.Count(), 2);
        EXPECT_EQ(store.At(0)->title.Length(), 80) << "cut to the screen's width";
        ASSERT_EQ(store.At(0)->commands.Count(), 2);
        EXPECT_EQ(store.At(0)->commands.At(0)->Length(), kMaxMenuCommand);
        EXPECT_EQ(*store.At(0)->commands.At(1), Westring("echo short"));
    }
    // Commands as long as they may be, more of them than the total holds.
    const std::string command(kMaxMenuCommand - 1, 'x');
    const int entries = static_cast<int>(kMaxMenuBytes / (sizeof(wchar_t) * kMaxMenuCommand)) + 10;
    std::string many;
    for (int i = 0; i < entries; i++) many += "e: entry\n    " + command + "\n";
    scratch.Write("many.mnu", many);
    ScreenCapture capture;
    console->PushKey(27);
    MenuStore store;
    Parse("many.mnu", store);
    EXPECT_LT(store.Count(), entries);
    EXPECT_GT(store.Count(), entries / 2);
    EXPECT_TRUE(capture.Saw(L"Menu too large"));
    EXPECT_FALSE(console->EventsPending()) << "one box";
}

// An include line costs a look-up and an open whether it succeeds or not: lines that fail, and
// lines that name the menu itself, count against the bound of a menu's items like any other.
TEST_F(UserMenuTest, EveryIncludeLineCountsAgainstTheBound) {
    for (const char* include : {"!include nothere.mnu\n", "!include yv.mnu\n"}) {
        SCOPED_TRACE(include);
        std::string menu = "a: first\n    cmd a\n";
        for (int i = 0; i < 2 * kMaxMenuItems; i++) menu += include;
        scratch.Write("yv.mnu", menu);
        ScreenCapture capture;
        console->PushKey(27);
        MenuStore store;
        Parse("yv.mnu", store);
        EXPECT_EQ(Describe(store), "A=41 first [cmd a];");
        EXPECT_TRUE(capture.Saw(L"Menu too large"));
        EXPECT_FALSE(console->EventsPending()) << "one box";
    }
}

// Sibling includes of one file give its entries each time (read once, copied after), submenus and
// commands too; the copies count against the bounds as the first reading did.
TEST_F(UserMenuTest, SiblingIncludesOfOneFileGiveItsEntriesEachTime) {
    scratch.Write("yv.mnu",
                  "t: top\n!include inc.mnu\nm: middle\n!include inc.mnu\ns: sub\n{\n!include inc.mnu\n}\n");
    scratch.Write("inc.mnu", "i: included\n    cmd i\nj: inner\n{\nk: deep\n    cmd k\n}\n");
    MenuStore store;
    Parse("yv.mnu", store);
    const std::string included = "I=49 included [cmd i];J=4A inner {K=4B deep [cmd k];};";
    EXPECT_EQ(Describe(store),
              "T=54 top;" + included + "M=4D middle;" + included + "S=53 sub {" + included + "};");
}

// A menu of 17 MB (63 includes of a file of 260 titles of 65,000 characters) in a child whose
// address space may grow by 1 GB: shown in its bounds with the cut reported, never ended by a
// failed allocation. The sanitizer's allocator ends the process instead of failing an allocation,
// so this runs in the release build only.
TEST_F(UserMenuTest, AHugeMenuIsShownWithinAGigabyte) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    std::string included;
    const std::string title(65000, 'T');
    for (int i = 0; i < 260; i++) included += "x: " + title + "\n";
    scratch.Write("a.mnu", included);
    std::string menu = "o: one entry\n    echo one\n";
    for (int i = 0; i < 63; i++) menu += "!include a.mnu\n";
    scratch.Write("yv.mnu", menu);
    console->PushKey(KEYCODE_ENTER);  // for the box (an Esc would stop the reading)
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!CapAddressSpace(1ull << 30)) _exit(11);
        ScreenCapture capture;
        MenuStore store;
        Parse("yv.mnu", store);
        if (store.Count() < 2 || store.At(0)->title != Westring("one entry")) _exit(12);
        console->PushKey(27);
        if (store.ShowPopup(Westring(L"User  Menu"), -1) != nullptr) _exit(13);
        if (!capture.Saw(L"Menu too large")) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
#endif
}

// F2 takes the nearest menu file at or above the panel's directory, Shift-F2 the per-user one.
TEST_F(UserMenuTest, F2FindsTheNearestMenuAndShiftF2ThePerUserOne) {
    for (const char* dir : {"a", "a/b", "home", "home/.yvl"}) mkdir((scratch / dir).c_str(), 0755);
    scratch.Write("a/yv.mnu", "l: Local menu of a\n");
    scratch.Write("home/.yvl/yv.mnu", "u: Per-user menu\n");
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", (scratch / "home").c_str(), 1);
    ProgramPath = Westring("/usr/bin/yv");
    Panels = new TPanel[2];
    SetPanelPathText(Panels[0].path, Westring((scratch / "a/b").c_str()).Data());
    {
        ScreenCapture capture;
        console->PushKey(27);
        RunUserMenu(0, false);
        EXPECT_TRUE(capture.Saw(L"Local menu of a"));
        EXPECT_FALSE(capture.Saw(L"Per-user menu"));
    }
    {
        ScreenCapture capture;
        console->PushKey(27);
        RunUserMenu(0, true);
        EXPECT_TRUE(capture.Saw(L"Per-user menu"));
    }
    {
        // Nothing at or above "/": the per-user menu.
        SetPanelPathText(Panels[0].path, L"/");
        ScreenCapture capture;
        console->PushKey(27);
        RunUserMenu(0, false);
        EXPECT_TRUE(capture.Saw(L"Per-user menu"));
    }
    for (int i = 0; i < 2; i++) delete[] Panels[i].entries;  // the records never free it themselves
    delete[] Panels;
    Panels = nullptr;
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_FALSE(console->EventsPending());
}

}  // namespace
