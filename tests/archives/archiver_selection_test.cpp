// The command lines that an archiver gets for a panel's selection: list files, quoting, dir specs,
// splitting into several runs, and names that try to break the command.

#include <gtest/gtest.h>

#include "archives/archive.h"
#include "archives/archiver_commands.h"
#include "foundation/temp_dir.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "tests/archives/archive_test_support.h"
#include "tests/archives/archiver_run_support.h"

using namespace archive_test;

namespace {

class ArchiverSelection : public ArchivePanelsTest {
protected:
    void SetUp() override {
        ArchivePanelsTest::SetUp();
        src = scratch / "src";
        RunIn(scratch.Path(),
              "mkdir -p src/dir && printf A > src/a.txt && printf BB > src/b.txt && "
              "printf x > src/dir/x && for i in $(seq -w 1 20); do printf $i > src/f$i; done && "
              "cd src && zip -qr m.zip a.txt b.txt dir && gzip -k a.txt");
    }

    // The line with the programs' paths, the archive and the list file put back as {name}, {A}, {L}.
    std::string Shown(std::string line, const std::string& archive) const {
        for (const char* program : {"unzip", "zip", "gzip", "bzip2", "arj", "tar", "7z"}) {
            const std::string path = ProgramPath(program);
            if (path.empty()) continue;
            const std::string quoted = "'" + path + "'";
            if (line.compare(0, quoted.size(), quoted) == 0)
                line = "{" + std::string(program) + "}" + line.substr(quoted.size());
        }
        const std::string a = "'" + archive + "'";
        const size_t at = line.find(a);
        if (!archive.empty() && at != std::string::npos) line.replace(at, a.size(), "{A}");
        const std::string list = "'" + std::string(GetTempDir().Data()) + "/YV#";
        const size_t start = line.find(list);
        if (start != std::string::npos) line.replace(start, line.find('\'', start + 1) + 1 - start, "{L}");
        return line;
    }

    std::string src;
};

TEST_F(ArchiverSelection, CommandLinesOfEachKindOfRun) {
    struct Case {
        const char* what;
        const char* level;  // the archive the panel shows, or nullptr for the files of src
        std::vector<std::string> selected;
        const char* current;
        int type;
        char command;  // x extract, c compress, d delete
        const char* base;
        const char* archive;  // the archive of a compress into a new file
        std::string line;
        std::vector<std::string> list;
    };
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back((i < 10 ? "f0" : "f") + std::to_string(i));
    const Case cases[] = {
        {"two ZIP members: one command, both quoted",
         "m.zip",
         {"a.txt", "b.txt"},
         "",
         kArchiveZip,
         'x',
         "",
         nullptr,
         "{unzip} --z {A} 'a.txt' 'b.txt'",
         {}},
        {"ZIP directory member: its contents, wildcard left to unzip",
         "m.zip",
         {},
         "dir",
         kArchiveZip,
         'x',
         "",
         nullptr,
         "{unzip} --z {A} 'dir/*'",
         {}},
        {"twenty files into RAR: a list file of twenty lines", nullptr, twenty, "", kArchiveRar, 'c', "",
         "new.rar", "rar a -std -r {A} @{L}", twenty},
        {"ZIP delete reads its list from stdin; a directory and its contents",
         "m.zip",
         {"a.txt", "dir"},
         "",
         kArchiveZip,
         'd',
         "",
         nullptr,
         "{zip} -d {A} -@ < {L}",
         {"dir", "dir/*", "a.txt"}},
        {"gzip placeholders: both replaced, nothing appended",
         "a.txt.gz",
         {},
         "a.txt",
         kArchiveGzip,
         'x',
         "",
         nullptr,
         "{gzip} -dc {A} > 'a.txt'",
         {}},
        {"ARJ directory spec",
         nullptr,
         {},
         "dir",
         kArchiveArj,
         'c',
         "",
         "new.arj",
         "{arj} a -r {A} 'dir/*.*'",
         {}},
        {"TAR list file of members under the base",
         "m.zip",
         {"a.txt", "b.txt"},
         "",
         kArchiveTar,
         'x',
         "sub/",
         nullptr,
         "{tar} -xf {A} --no-unquote --files-from={L}",
         {"sub/a.txt", "sub/b.txt"}},
        {"nothing selected: the current entry alone",
         nullptr,
         {},
         "b.txt",
         kArchiveZip,
         'c',
         "",
         "new.zip",
         "{zip} -r {A} 'b.txt'",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read(0, src);
        if (c.level != nullptr) {
            ASSERT_TRUE(Open(0, c.level));
        }
        TPanel& panel = Panels[0];
        ASSERT_TRUE(Select(0, c.selected));
        if (*c.current) SetCurrent(0, c.current);
        for (int i = 0; i < panel.count; ++i) panel.entries[i]->savedSelection = 0;
        const ArchiverCommands& commands = ArchiverCommandTable[c.type];
        const Estring& command = c.command == 'x'   ? commands.Extract
                                 : c.command == 'c' ? commands.Compress
                                                    : commands.Delete;
        const std::string archive = c.archive ? src + "/" + c.archive : panel.archive->path.ToUtf8().Data();
        runner.lines.clear();
        runner.scripted = {0};
        EXPECT_EQ(RunArchiverOnSelection(Westring(command), Westring(archive.c_str()), Westring(c.base),
                                         panel, commands, c.command == 'x'),
                  0);
        ASSERT_EQ(runner.lines.size(), 1u);
        EXPECT_EQ(Shown(runner.lines[0].line, archive), c.line);
        EXPECT_EQ(runner.lines[0].listLines, c.list);
        // Processed entries lose their mark and keep it as the saved selection; a lone current entry
        // keeps its marks as they were.
        int saved = 0;
        for (int i = 0; i < panel.count; ++i) saved += panel.entries[i]->savedSelection;
        EXPECT_EQ(panel.selectedCount, 0);
        EXPECT_EQ(saved, static_cast<int>(c.selected.size()));
        while (panel.archive != nullptr) panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    }
    // Every list file is gone after its run.
    for (const std::string& name : DirectoryNames(GetTempDir().Data()))
        EXPECT_NE(name.rfind("YV#", 0), 0u) << name;
}

TEST_F(ArchiverSelection, FiveHundredLongNamesRunInPiecesWithinTheLimitAndStopAfterAFailure) {
    const std::string many = scratch / "many";
    RunIn(scratch.Path(),
          "mkdir many && cd many && for i in $(seq -w 1 500); do : > "
          "long-file-name-number-$i-padded-out-to-be-rather-long.txt; done");
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "first run fails" : "all runs succeed");
        Read(0, many);
        TPanel& panel = Panels[0];
        for (int i = 0; i < panel.count; ++i) SelectEntry(panel, i, 1);
        ASSERT_EQ(panel.selectedCount, 500);
        runner.lines.clear();
        runner.scripted = fail ? std::deque<int>{2} : std::deque<int>(100, 0);
        // LHARC has no list-file switch: the names go on the command line.
        const ArchiverCommands& commands = ArchiverCommandTable[kArchiveLha];
        const int status =
            RunArchiverOnSelection(Westring(commands.Compress), Westring((scratch / "x.lzh").c_str()),
                                   Westring(), panel, commands, false);
        EXPECT_EQ(status, fail ? 2 : 0);
        EXPECT_EQ(panel.selectedCount, 0);  // the entries after the failure are still deselected
        if (fail) {
            EXPECT_EQ(runner.lines.size(), 1u);
            continue;
        }
        EXPECT_GT(runner.lines.size(), 30u);
        std::string all;
        for (const RanLine& ran : runner.lines) {
            EXPECT_LE(Westring(ran.line.c_str()).Length(), 1019);
            all += ran.line + "\n";
        }
        int count = 0;
        for (size_t at = all.find("'long-file-name"); at != std::string::npos;
             at = all.find("'long-file-name", at + 1))
            ++count;
        EXPECT_EQ(count, 500);
    }
}

// Real zip and unzip runs on names holding a quote, a line feed, a leading '-' and a wildcard: each
// is packed, extracted and deleted as itself and nothing else happens.
TEST_F(ArchiverSelection, HostileNamesReachTheArchiverAsThemselves) {
    const std::string in = scratch / "in";
    RunIn(scratch.Path(),
          "mkdir in && cd in && printf 1 > \"it's\" && printf 2 > \"$(printf 'new\\nline')\" && "
          "printf 3 > ./-x && printf 4 > 'a*b' && printf 5 > aXb && printf 6 > '$(touch pwned)'");
    const std::vector<std::string> hostile = {"it's", "new\nline", "-x", "a*b", "$(touch pwned)"};
    Read(0, in);
    ASSERT_TRUE(Select(0, hostile));
    const std::string zip = scratch / "h.zip";
    const ArchiverCommands& commands = ArchiverCommandTable[kArchiveZip];
    ASSERT_EQ(RunArchiverOnSelection(Westring(commands.Compress), Westring(zip.c_str()), Westring(),
                                     Panels[0], commands, false),
              0);
    ASSERT_EQ(runner.lines.size(), 1u);
    // The line-feed name cannot be a line of the list file: it follows as an argument.
    EXPECT_NE(runner.lines[0].line.find("'new\nline'"), std::string::npos);
    EXPECT_EQ(runner.lines[0].listLines, (std::vector<std::string>{"$(touch pwned)", "./-x", "a*b", "it's"}));
    EXPECT_EQ(Members(zip), (std::vector<std::string>{"F |$(touch pwned) 1", "F |-x 1", "F |a*b 1",
                                                      "F |it's 1", "F |new\nline 1"}));

    // Extracted one by one (the current entry) and all at once.
    const std::string out = scratch / "out";
    mkdir(out.c_str(), 0755);
    Read(1, out);
    Read(0, scratch.Path());
    ASSERT_TRUE(Open(0, "h.zip"));
    ASSERT_EQ(chdir(out.c_str()), 0);
    for (const char* name : {"-x", "a*b"}) {
        SetCurrent(0, name);
        EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Extract), Panels[0].archive->path, Westring(),
                                         Panels[0], commands, true),
                  0)
            << name;
    }
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"-x", "a*b"}));
    RunIn(out, "rm -- -x 'a*b'");
    ASSERT_TRUE(Select(0, {"it's", "-x", "a*b", "$(touch pwned)"}));
    EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Extract), Panels[0].archive->path, Westring(),
                                     Panels[0], commands, true),
              0);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"$(touch pwned)", "-x", "a*b", "it's"}));

    EXPECT_EQ(ReadFileBytes(out + "/-x"), "3");
    EXPECT_EQ(ReadFileBytes(out + "/a*b"), "4");

    // Deleting "a*b" and "-x" leaves every other member, aXb's look-alike included.
    RunIn(scratch.Path(), "cd in && zip -q ../h.zip aXb");
    Reopen(0);
    ASSERT_TRUE(Select(0, {"a*b", "-x"}));
    EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Delete), Panels[0].archive->path, Westring(),
                                     Panels[0], commands, false),
              0);
    EXPECT_EQ(Members(zip),
              (std::vector<std::string>{"F |$(touch pwned) 1", "F |aXb 1", "F |it's 1", "F |new\nline 1"}));
    for (const std::string& directory : {scratch.Path(), in, out, std::string(GetTempDir().Data())})
        EXPECT_FALSE(access((directory + "/pwned").c_str(), F_OK) == 0) << directory;
}

}  // namespace

namespace {

// 7z and GNU tar read a word beginning with '-' as a switch, and 7z matches names as wildcards: such
// members are still extracted and deleted as themselves, on the command line and in a list file.
TEST_F(ArchiverSelection, MembersWithALeadingDashIn7zAndTar) {
    RunIn(src,
          "printf 3 > ./-x && printf 4 > ./-y && printf 5 > 'a*b' && printf 6 > aXb && "
          "7z a -bd t.7z -- -x -y 'a*b' aXb >/dev/null && tar -cf t.tar -- -x -y 'a*b' aXb");
    struct Case {
        const char* archive;
        int type;
    };
    for (const Case& c : {Case{"t.7z", kArchive7Zip}, Case{"t.tar", kArchiveTar}}) {
        SCOPED_TRACE(c.archive);
        const std::string out = scratch / (std::string("out-") + c.archive);
        mkdir(out.c_str(), 0755);
        Read(0, src);
        ASSERT_TRUE(Open(0, c.archive));
        const ArchiverCommands& commands = ArchiverCommandTable[c.type];
        ASSERT_EQ(chdir(out.c_str()), 0);
        ASSERT_TRUE(Select(0, {"-x", "-y"}));  // through the list file
        EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Extract), Panels[0].archive->path, Westring(),
                                         Panels[0], commands, true),
                  0);
        EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"-x", "-y"}));
        for (const char* name : {"-x", "a*b"}) {  // on the command line
            SetCurrent(0, name);
            EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Delete), Panels[0].archive->path, Westring(),
                                             Panels[0], commands, false),
                      0);
        }
        const std::vector<std::string> left = Members(src + "/" + c.archive);
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].substr(0, 6), "F |-y ");
        EXPECT_EQ(left[1].substr(0, 7), "F |aXb ");
        while (Panels[0].archive != nullptr)
            Panels[0].archive = panelHooks.closeArchiveLevel(Panels[0].archive);
    }
}

}  // namespace

namespace {

// Without its list the archiver would act on other names (a delete on the whole archive): it does
// not run.
TEST_F(ArchiverSelection, NoRunWhenTheListFileCannotBeMade) {
    Read(0, src);
    ASSERT_TRUE(Open(0, "m.zip"));
    ASSERT_TRUE(Select(0, {"a.txt", "b.txt"}));
    archiverRunHooks.createTempListFile = [](Westring&, StdFile&) { return ENOSPC; };
    const ArchiverCommands& commands = ArchiverCommandTable[kArchiveTar];
    EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Delete), Panels[0].archive->path, Westring(),
                                     Panels[0], commands, false),
              ENOSPC);
    EXPECT_TRUE(runner.lines.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Cannot write the list file | ", 0), 0u) << messages[0];
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
}

}  // namespace

namespace {

// Members named like patterns, on the selection's path, with each type's commands: one name each
// to the archivers that can be told so, no run of those that cannot.
TEST_F(ArchiverSelection, PatternNamesAreThemselvesOrRefusedForEveryType) {
    RunIn(src,
          "printf 1 > '[ab]' && printf 2 > '*' && printf 3 > a && printf 4 > b && "
          "zip -q p.zip -- '[ab]' '*' a b");
    const std::string refused = "refused";
    struct Case {
        int type;
        std::string current;                 // the line for the current entry "[ab]"
        std::string selected;                // the line for the selection {"*", "[ab]"}
        std::vector<std::string> listLines;  // of the selection's list file
    };
    const Case cases[] = {
        {kArchiveZip, "{unzip} --z {A} '[[]ab]'", "{unzip} --z {A} '[*]' '[[]ab]'", {}},
        {kArchiveRar, refused, refused, {}},
        {kArchiveLha, refused, refused, {}},
        {kArchiveArj, refused, refused, {}},
        {kArchiveAce, refused, refused, {}},
        {kArchiveHa, refused, refused, {}},
        {kArchiveGzip, "{gzip} -dc {A} > '[ab]'", "{gzip} -dc {A} > '*' '[ab]'", {}},
        {kArchiveTar, "{tar} -xf {A} --no-unquote '[ab]'", "{tar} -xf {A} --no-unquote --files-from={L}",
         {"*", "[ab]"}},
        {kArchive7Zip, "{7z} x {A} -spd '[ab]'", "{7z} x {A} -spd @{L}", {"*", "[ab]"}},
        {kArchiveBzip2, "{bzip2} -dc {A} > '[ab]'", "{bzip2} -dc {A} > '*' '[ab]'", {}},
    };
    Read(0, src);
    ASSERT_TRUE(Open(0, "p.zip"));
    TPanel& panel = Panels[0];
    const std::string archive = panel.archive->path.ToUtf8().Data();
    for (const Case& c : cases) {
        for (const bool selection : {false, true}) {
            SCOPED_TRACE(std::string(Westring(ArchiveTypeNames[c.type]).ToUtf8().Data()) +
                         (selection ? " selection" : " current"));
            for (int i = 0; i < panel.count; ++i) SelectEntry(panel, i, -1);
            ASSERT_TRUE(
                Select(0, selection ? std::vector<std::string>{"*", "[ab]"} : std::vector<std::string>{}));
            SetCurrent(0, "[ab]");
            runner.lines.clear();
            messages.clear();
            runner.scripted = {0};
            const ArchiverCommands& commands = ArchiverCommandTable[c.type];
            const int status = RunArchiverOnSelection(Westring(commands.Extract), panel.archive->path,
                                                      Westring(), panel, commands, true);
            const std::string& line = selection ? c.selected : c.current;
            if (line == refused) {
                EXPECT_NE(status, 0);
                EXPECT_TRUE(runner.lines.empty());
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0], "The archiver would take this name as a pattern | " +
                                           std::string(selection ? "*" : "[ab]"));
                EXPECT_EQ(panel.selectedCount, selection ? 2 : 0) << "a refused command leaves the selection";
                continue;
            }
            EXPECT_EQ(status, 0);
            ASSERT_EQ(runner.lines.size(), 1u);
            EXPECT_EQ(Shown(runner.lines[0].line, archive), line);
            EXPECT_EQ(runner.lines[0].listLines, selection ? c.listLines : std::vector<std::string>{});
        }
    }
}

// The real archivers: F8 on an ARJ member "a*b" deletes nothing (arj would delete "aXb" too); a TAR
// member appended again is named once, so that extracting the selection works and gives the
// newest copy, and deleting it leaves no copy behind.
TEST_F(ArchiverSelection, RealArchiversActOnTheChosenMembersOnly) {
    // arj itself takes "a*b" as a pattern: it is added from a directory where it matches only itself.
    RunIn(src,
          "mkdir p && printf 1 > 'p/a*b' && printf 2 > aXb && (cd p && arj a -y ../t.arj 'a*b') && "
          "arj a -y t.arj aXb && "
          "printf old > x && tar -cf t.tar x a.txt && printf newest > x && tar -rf t.tar x");
    Read(0, src);
    ASSERT_TRUE(Open(0, "t.arj"));
    const ArchiverCommands& arj = ArchiverCommandTable[kArchiveArj];
    SetCurrent(0, "a*b");
    EXPECT_NE(RunArchiverOnSelection(Westring(arj.Delete), Panels[0].archive->path, Westring(), Panels[0],
                                     arj, false),
              0);
    EXPECT_EQ(Members(src + "/t.arj"), (std::vector<std::string>{"F |a*b 1", "F |aXb 1"}));
    Panels[0].archive = panelHooks.closeArchiveLevel(Panels[0].archive);

    Read(0, src);
    ASSERT_TRUE(Open(0, "t.tar"));
    const ArchiverCommands& tar = ArchiverCommandTable[kArchiveTar];
    const std::string out = scratch / "out";
    mkdir(out.c_str(), 0755);
    ASSERT_EQ(chdir(out.c_str()), 0);
    ASSERT_TRUE(Select(0, {"x", "a.txt"}));
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);  // both copies of x
    ASSERT_EQ(Panels[0].selectedCount, 3);
    EXPECT_EQ(RunArchiverOnSelection(Westring(tar.Extract), Panels[0].archive->path, Westring(), Panels[0],
                                     tar, true),
              0);
    ASSERT_EQ(runner.lines.size(), 1u);
    EXPECT_EQ(runner.lines[0].listLines, (std::vector<std::string>{"a.txt", "x"}));
    EXPECT_EQ(ReadFileBytes(out + "/x"), "newest");
    for (int i = 0; i < Panels[0].count; ++i)
        if (Westring(Panels[0].entries[i]->name) == L"x") SelectEntry(Panels[0], i, 1);
    EXPECT_EQ(RunArchiverOnSelection(Westring(tar.Delete), Panels[0].archive->path, Westring(), Panels[0],
                                     tar, false),
              0);
    EXPECT_EQ(Members(src + "/t.tar"), (std::vector<std::string>{"F |a.txt 1"}));
    Panels[0].archive = panelHooks.closeArchiveLevel(Panels[0].archive);
}

}  // namespace
