// The command lines that an archiver gets for a panel's selection: list files, quoting, dir specs,
// splitting into several runs, and names that try to break the command.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "archives/archive.h"
#include "archives/archive_ops.h"
#include "archives/archiver_commands.h"
#include "console/key_codes.h"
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
        for (const char* program : {"unzip", "zip", "gzip", "bzip2", "arj", "lha", "tar", "7z", "unace"}) {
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
         "{unzip} -V --z {A} 'a.txt' 'b.txt'",
         {}},
        {"ZIP directory member: its contents, wildcard left to unzip",
         "m.zip",
         {},
         "dir",
         kArchiveZip,
         'x',
         "",
         nullptr,
         "{unzip} -V --z {A} 'dir/*'",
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
        {"ARJ directory by its files (arj -r would pack every file of a name in every directory)",
         nullptr,
         {},
         "dir",
         kArchiveArj,
         'c',
         "",
         "new.arj",
         "{arj} a {A} 'dir/x'",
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
// lha takes every word after the archive as a name ("-x" and "--" too), arj every word after "--"
// (its list file too).
TEST_F(ArchiverSelection, MembersWithALeadingDashIn7zTarLhaAndArj) {
    RunIn(src,
          "printf 3 > ./-x && printf 4 > ./-y && printf 5 > 'a*b' && printf 6 > aXb && printf 7 > ./-- && "
          "7z a -bd t.7z -- -x -y 'a*b' aXb >/dev/null && tar -cf t.tar -- -x -y 'a*b' aXb && "
          "lha a t.lzh -x -y 'a*b' aXb >/dev/null && arj a t.arj -- -x -y -- aXb >/dev/null");
    struct Case {
        const char* archive;
        int type;
        const char* other;  // deleted with "-x"
    };
    for (const Case& c : {Case{"t.7z", kArchive7Zip, "a*b"}, Case{"t.tar", kArchiveTar, "a*b"},
                          Case{"t.lzh", kArchiveLha, "a*b"}, Case{"t.arj", kArchiveArj, "--"}}) {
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
        for (const char* name : {"-x", c.other}) {  // on the command line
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

// arj reads a backslash in a name as '/' (a Unix-made member "back\\slash" would be missed, or
// another member taken): such a member is refused before arj runs, and named; the others take it
// as itself.
TEST_F(ArchiverSelection, ArjIsNotGivenANameHoldingABackslash) {
    RunIn(src,
          "python3 -c \"import zipfile\nz = zipfile.ZipFile('s.zip', 'w')\n"
          "for n in ('back\\\\slash', 'ok'):\n"
          "    i = zipfile.ZipInfo(n); i.create_system = 3; z.writestr(i, n)\nz.close()\"");
    Read(0, src);
    ASSERT_TRUE(Open(0, "s.zip"));
    ASSERT_TRUE(Lists(0, "back\\slash"));
    SetCurrent(0, "back\\slash");
    runner.scripted = {0};
    const ArchiverCommands& commands = ArchiverCommandTable[kArchiveArj];
    for (const bool extract : {true, false}) {
        messages.clear();
        EXPECT_EQ(RunArchiverOnSelection(Westring(extract ? commands.Extract : commands.Delete),
                                         Panels[0].archive->path, Westring(), Panels[0], commands, extract),
                  kArchiverRunRefused);
        EXPECT_TRUE(runner.lines.empty());
        EXPECT_EQ(messages,
                  std::vector<std::string>{"The archiver would read '\\' in this name as '/' | back\\slash"});
    }
    for (const int type : {kArchiveZip, kArchiveTar, kArchive7Zip, kArchiveLha})
        EXPECT_TRUE(ArchiverCanNameMember(L"back\\slash", type)) << type;
}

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
        {kArchiveZip, "{unzip} -V --z {A} '[[]ab]'", "{unzip} -V --z {A} '[*]' '[[]ab]'", {}},
        {kArchiveRar, refused, refused, {}},
        {kArchiveLha, "{lha} x {A} '[ab]'", "{lha} x {A} '*' '[ab]'", {}},
        {kArchiveArj, refused, refused, {}},
        {kArchiveAce, refused, refused, {}},
        {kArchiveHa, refused, refused, {}},
        {kArchiveGzip, "{gzip} -dc {A} > '[ab]'", "{gzip} -dc {A} > '*' '[ab]'", {}},
        {kArchiveTar,
         "{tar} -xf {A} --no-unquote '[ab]'",
         "{tar} -xf {A} --no-unquote --files-from={L}",
         {"*", "[ab]"}},
        {kArchive7Zip, "{7z} x {A} -spd -- '[ab]'", "{7z} x {A} -spd -- '*' '[ab]'", {}},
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
                EXPECT_EQ(status, kArchiverRunRefused);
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

// Packing into ARJ leaves out only the files arj would read as patterns, chosen ones and ones inside
// a chosen directory (which arj gets by its files), names them in one box and packs the rest.
TEST_F(ArchiverSelection, ArjPackingLeavesOutOnlyThePatternNames) {
    RunIn(src,
          "mkdir p && printf 1 > 'p/a[x]b' && printf 22 > 'p/a[b' && printf 333 > p/axb && "
          "printf 4444 > 'a*b' && printf 55555 > aXb");
    Read(0, src);
    ASSERT_TRUE(Select(0, {"p", "a*b", "aXb"}));
    const std::string arj = scratch / "t.arj";
    const ArchiverCommands& commands = ArchiverCommandTable[kArchiveArj];
    ASSERT_EQ(chdir(src.c_str()), 0);
    EXPECT_EQ(RunArchiverOnSelection(Westring(commands.Compress), Westring(arj.c_str()), Westring(),
                                     Panels[0], commands, false),
              0);
    EXPECT_EQ(messages,
              std::vector<std::string>{"The archiver would take this name as a pattern | a*b and 1 more"});
    EXPECT_EQ(Members(arj), (std::vector<std::string>{"F |aXb 5", "F p|a[b 2", "F p|axb 3"}));
    // The left-out file is no processed entry: nothing would delete it after a move.
    std::vector<std::string> processed;
    for (int i = 0; i < Panels[0].count; ++i)
        if (Panels[0].entries[i]->savedSelection)
            processed.push_back(Westring(Panels[0].entries[i]->name).ToUtf8().Data());
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ(processed, (std::vector<std::string>{"aXb", "p"}));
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

namespace {

// The keys on the real archivers, a row each: the members that stay, the files that arrive and the
// files left on disk are exactly the ones the row names. Names a list-file reader would change
// (blanks, quotes), names an archiver reads as a list file, the default LHA commands, a DOS-made
// ZIP's backslashes, a run that does nothing, an update of an older member and a link with many
// members below it.
TEST_F(ArchiverSelection, KeysActOnExactlyTheChosenMembers) {
    // Distinct sizes tell the members apart in the listing.
    const std::string lookAlikes =
        "printf 1 > x && printf 22 > 'x ' && printf 333 > ' x' && "
        "printf 4444 > '\"q\"' && printf 55555 > q && ";
    const std::string dosZip =
        "python3 -c \"import zipfile\nz = zipfile.ZipFile('t.zip', 'w')\n"
        "for n, c in (('d\\\\\\\\x.txt', 'DX'), ('keep.txt', 'K')):\n"
        "    i = zipfile.ZipInfo(n); i.create_system = 0; z.writestr(i, c)\nz.close()\"";
    struct Row {
        const char* what;
        std::string fixture;  // run in src; makes t.<type>
        const char* archive;
        char key;                          // '8' delete, '5' copy out of the archive, '6' move into it
        std::vector<std::string> chosen;   // selected with Insert; "name/" the directory entry, "=name"
                                           // the cursor on it and nothing selected
        std::vector<std::string> remain;   // the archive's members afterwards
        std::vector<std::string> arrived;  // F5: "name=content" in out
        std::vector<std::string> onDisk;   // F6: what src holds afterwards (besides the archive)
        const char* message;               // the start of the one message shown, "" for none
    };
    const Row rows[] = {
        {"7z: a trailing blank is not trimmed (x stays)",
         lookAlikes + "7z a -bd t.7z -- * >/dev/null",
         "t.7z",
         '8',
         {"x "},
         {"F | x 3", "F |\"q\" 4", "F |q 5", "F |x 1"},
         {},
         {},
         ""},
        {"7z: quotes are not stripped (q stays)",
         lookAlikes + "7z a -bd t.7z -- * >/dev/null",
         "t.7z",
         '8',
         {"\"q\"", "x "},
         {"F | x 3", "F |q 5", "F |x 1"},
         {},
         {},
         ""},
        {"7z: a leading blank is found",
         lookAlikes + "7z a -bd t.7z -- * >/dev/null",
         "t.7z",
         '5',
         {" x", "x "},
         {},
         {" x=333", "x =22"},
         {},
         ""},
        {"ARJ: its list file trims blanks too",
         lookAlikes + "arj a -y t.arj x 'x ' ' x' '\"q\"' q >/dev/null",
         "t.arj",
         '8',
         {" x", "x "},
         {"F |\"q\" 4", "F |q 5", "F |x 1"},
         {},
         {},
         ""},
        {"7z: @keep is a member, not the list file keep",
         "printf aXb > keep && printf 1 > aXb && printf 22 > @keep && 7z a -bd t.7z -- aXb @keep >/dev/null",
         "t.7z",
         '8',
         {"=@keep"},
         {"F |aXb 1"},
         {},
         {},
         ""},
        {"ARJ: !keep is refused",
         "printf aXb > keep && printf 1 > aXb && printf 22 > '!keep' && printf '!keep\\n' > list && "
         "arj a -y t.arj aXb '!list' >/dev/null && rm list",
         "t.arj",
         '8',
         {"=!keep"},
         {"F |!keep 2", "F |aXb 1"},
         {},
         {},
         "The archiver would read this name as a list file | !keep"},
        {"LHA: the default delete",
         "printf 1 > a && printf 22 > b && lha a t.lzh a b >/dev/null",
         "t.lzh",
         '8',
         {"a"},
         {"F |b 2"},
         {},
         {},
         ""},
        {"LHA: the default extract of a directory",
         "mkdir d && printf 1 > d/x && printf 22 > b && lha a t.lzh d b >/dev/null",
         "t.lzh",
         '5',
         {"d/"},
         {},
         {"d=", "d/x=1"},
         {},
         ""},
        {"DOS-made ZIP: d\\x.txt deleted by its stored name",
         dosZip,
         "t.zip",
         '8',
         {"d/"},
         {"F |keep.txt 1"},
         {},
         {},
         ""},
        {"DOS-made ZIP: d\\x.txt extracted", dosZip, "t.zip", '5', {"d/"}, {}, {"d=", "d/x.txt=DX"}, {}, ""},
        {"a delete that deletes nothing is said",
         "printf 1 > a && zip -q t.zip a",
         "t.zip",
         '8',
         {"a"},
         {"F |a 1"},
         {},
         {},
         "Not deleted from "},
        {"7z: F6 updates x  and deletes the source only then",
         "printf OLD-X-SPACE > 'x ' && 7z a -bd t.7z -- 'x ' >/dev/null && printf NEW-X-SPACE-2 > 'x ' && "
         "printf DISK-PLAIN-X > x && touch -d '2001-01-01' 'x '",
         "t.7z",
         '6',
         {"x "},
         {"F |x  13"},
         {},
         {"x=DISK-PLAIN-X"},
         ""},
        {"an add that adds nothing keeps the source",
         "printf 1 > a && printf 22 > b && zip -q t.zip a",
         "t.zip",
         '6',
         {"b"},
         {"F |a 1"},
         {},
         {"a=1", "b=22"},
         "Not added to "},
        {"ZIP: names ending in ';' or ';digits' arrive as themselves (unzip drops a VMS version)",
         "printf 1 > 'notes;1' && printf 22 > 'x;' && printf 333 > plain && zip -q t.zip 'notes;1' 'x;' "
         "plain",
         "t.zip",
         '5',
         {"notes;1", "x;", "plain"},
         {},
         {"notes;1=1", "plain=333", "x;=22"},
         {},
         ""},
        {"ZIP: F8 of names ending in ';' deletes them alone",
         "printf 1 > 'notes;1' && printf 22 > 'x;' && printf 333 > notes && zip -q t.zip 'notes;1' 'x;' "
         "notes",
         "t.zip",
         '8',
         {"notes;1", "x;"},
         {"F |notes 3"},
         {},
         {},
         ""},
        {"LHA: a*b, a?b and a[x]b are extracted as themselves beside their look-alikes",
         "for n in 'a*b' 'a?b' 'a[x]b' axb aab; do printf \"$n\" > \"$n\"; done && "
         "lha a t.lzh 'a*b' 'a?b' 'a[x]b' axb aab >/dev/null 2>&1",
         "t.lzh",
         '5',
         {"a*b", "a?b", "a[x]b"},
         {},
         {"a*b=a*b", "a?b=a?b", "a[x]b=a[x]b"},
         {},
         ""},
        {"LHA: a*b, a?b and a[x]b are packed alone",
         "for n in 'a*b' 'a?b' 'a[x]b' axb aab; do printf \"$n\" > \"$n\"; done && "
         "lha a t.lzh aab >/dev/null 2>&1",
         "t.lzh",
         '6',
         {"a*b", "a?b", "a[x]b"},
         {"F |a*b 3", "F |a?b 3", "F |a[x]b 5", "F |aab 3"},
         {},
         {"aab=aab", "axb=axb"},
         ""},
        {"ARJ: a member a[x]b is refused alone, a[b and the rest arrive",
         "for n in 'a[x]b' 'a[b' axb; do printf \"$n\" > \"$n\"; done && mkdir p && mv 'a[x]b' p && "
         "(cd p && arj a -y ../t.arj '*' >/dev/null) && arj a -y t.arj 'a[b' axb >/dev/null && "
         "rm -r p 'a[b' axb",
         "t.arj",
         '5',
         {"a[x]b", "a[b", "axb"},
         {},
         {"a[b=a[b", "axb=axb"},
         {},
         "An error occurred extracting | a[x]b (a member name that is never extracted)"},
        {"ARJ: a file a[x]b is left out of the packing alone, a[b and the rest go in",
         "for n in 'a[x]b' 'a[b' 'a]b' axb; do printf \"$n\" > \"$n\"; done && arj a -y t.arj 'a]b' "
         ">/dev/null",
         "t.arj",
         '6',
         {"a[x]b", "a[b", "axb"},
         {"F |a[b 3", "F |a]b 3", "F |axb 3"},
         {},
         {"a[x]b=a[x]b", "a]b=a]b"},
         "The archiver would take this name as a pattern | a[x]b"},
        {"ARJ: a file arj reads as a pattern inside a moved directory stays, with the directory, named once",
         "mkdir p && printf 1 > 'p/a[x]b' && printf 22 > p/ok && printf 333 > keep && arj a -y t.arj keep "
         ">/dev/null",
         "t.arj",
         '6',
         {"p/"},
         {"F |keep 3", "F p|ok 2"},
         {},
         {"keep=333", "p="},
         "The archiver would take this name as a pattern | p/a[x]b"},
        {"7z: only what lies below the chosen paths is excluded",
         "",
         "many.7z",
         '5',
         {"keep.txt"},
         {},
         {"keep.txt=k"},
         {},
         ""},
        {"7z: a link with many members below it",
         "",
         "many.7z",
         '5',
         {"keep.txt", "lnk", "lnk/"},
         {},
         {"keep.txt=k", "lnk=>nowhere"},
         {},
         "An error occurred extracting | lnk/f001 (a member name that is never extracted) and 299 more"},
    };
    const std::string out = scratch / "out";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
        RunIn(scratch.Path(), "rm -rf src out && mkdir src out");
        if (std::string(row.archive) == "many.7z") {
            RunIn(scratch.Path(),
                  "mkdir -p l m/lnk && ln -s nowhere l/lnk && printf k > l/keep.txt && "
                  "for i in $(seq -w 1 300); do printf $i > m/lnk/f$i; done && "
                  "(cd l && 7z a -bd -snl ../src/many.7z lnk keep.txt >/dev/null) && "
                  "(cd m && 7z a -bd ../src/many.7z 'lnk/*' >/dev/null) && rm -r l m");
        } else {
            ASSERT_TRUE(RunIn(src, row.fixture));
        }
        if (std::string(row.what) == "a delete that deletes nothing is said")
            ArchiverCommandTable[kArchiveZip].Delete = "true";
        if (std::string(row.what) == "an add that adds nothing keeps the source")
            ArchiverCommandTable[kArchiveZip].Compress = "true";
        const bool into = row.key == '6';
        Read(1, into ? src : out);
        if (into) {
            ASSERT_TRUE(Open(1, row.archive));
        }
        Read(0, src);
        if (!into) {
            ASSERT_TRUE(Open(0, row.archive));
        }
        TPanel& panel = Panels[0];
        for (std::string name : row.chosen) {
            const bool cursor = name[0] == '=';
            if (cursor) name = name.substr(1);
            const bool directory = name.back() == '/';
            const Westring wanted(directory ? name.substr(0, name.size() - 1).c_str() : name.c_str());
            bool found = false;
            for (int i = 0; i < panel.count && !found; ++i) {
                const entry* e = panel.entries[i];
                found = std::wcscmp(e->name, wanted.Data()) == 0 &&
                        ((e->flags & ENTRY_DIRECTORY) != 0) == directory;
                if (found && cursor) {
                    panel.topIndex = 0;
                    panel.cursorRow = i;
                } else if (found) {
                    SelectEntry(panel, i, 1);
                }
            }
            ASSERT_TRUE(found) << name;
        }
        runner.lines.clear();
        messages.clear();
        // No extraction directory stands in the destination while a box is up.
        atMessage = [&] {
            for (const std::string& name : DirectoryNames(out)) EXPECT_NE(name.rfind("YV#", 0), 0u) << name;
        };
        if (row.key == '8') {
            EXPECT_EQ(DeleteFromArchive(panel), 0);
        } else {
            Console->PushKey(KEYCODE_ENTER);  // the proposed destination
            CopyMoveArchiveFiles(Panels, 0, into);
        }
        for (const RanLine& ran : runner.lines) EXPECT_LE(Westring(ran.line.c_str()).Length(), 1019);
        if (row.key != '5') {
            EXPECT_EQ(Members(src + "/" + row.archive), row.remain);
        }
        std::vector<std::string> arrived;
        RunIn(out, "find . -mindepth 1 | sort > ../arrived.txt");
        std::istringstream found(ReadFileBytes(scratch / "arrived.txt"));
        for (std::string line; std::getline(found, line);) {
            const std::string path = out + "/" + line.substr(2);
            char target[256] = {};
            struct stat status;
            lstat(path.c_str(), &status);
            if (S_ISLNK(status.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0)
                arrived.push_back(line.substr(2) + "=>" + target);
            else
                arrived.push_back(line.substr(2) + "=" +
                                  (S_ISDIR(status.st_mode) ? "" : ReadFileBytes(path)));
        }
        EXPECT_EQ(arrived, row.arrived);
        if (into) {
            std::vector<std::string> onDisk;
            // jlha keeps the archive it replaced as t.bak.
            for (const std::string& name : DirectoryNames(src))
                if (name != row.archive && name != "t.bak")
                    onDisk.push_back(name + "=" + ReadFileBytes(src + "/" + name));
            EXPECT_EQ(onDisk, row.onDisk);
        }
        if (*row.message) {
            EXPECT_EQ(messages.size(), 1u);
            if (!messages.empty()) {
                EXPECT_EQ(messages[0].rfind(row.message, 0), 0u) << messages[0];
            }
        } else {
            EXPECT_TRUE(messages.empty()) << messages[0];
        }
        for (int i = 0; i < 2; ++i)
            while (Panels[i].archive != nullptr)
                Panels[i].archive = panelHooks.closeArchiveLevel(Panels[i].archive);
        SetDefaultArchiverCommands();
    }
}

}  // namespace

namespace {

// What each list-file reader would change goes on the command line instead, and what an archiver
// would read as a list file is refused: the command lines of the types that cannot be run here
// (RAR, ACE) too.
TEST_F(ArchiverSelection, NamesAListFileWouldChangeGoOnTheCommandLine) {
    RunIn(src,
          "printf 1 > ' x' && printf 2 > 'x ' && printf 3 > '\"q\"' && printf 4 > q && printf 5 > @keep && "
          "printf 6 > '!keep' && zip -q n.zip -- ' x' 'x ' '\"q\"' q @keep '!keep'");
    const std::vector<std::string> chosen = {" x", "x ", "\"q\"", "q"};
    const std::string refused = "The archiver would read this name as a list file | ";
    struct Row {
        int type;
        std::vector<std::string> selected;  // empty: the cursor on current
        const char* current;
        std::string line;  // or the message of a refusal
        std::vector<std::string> list;
    };
    const Row rows[] = {
        {kArchiveRar, chosen, "", "rar d -std -r {A} @{L} ' x' '\"q\"' 'x '", {"q"}},
        {kArchiveAce, chosen, "", "{unace} d {A} @{L} ' x' '\"q\"' 'x '", {"q"}},
        {kArchiveArj, chosen, "", "{arj} d -p1 {A} -- !{L} ' x' 'x '", {"\"q\"", "q"}},
        {kArchive7Zip, chosen, "", "{7z} d {A} -spd -- ' x' '\"q\"' 'q' 'x '", {}},
        {kArchiveTar,
         chosen,
         "",
         "{tar} --delete -f {A} --no-unquote --files-from={L}",
         {" x", "\"q\"", "q", "x "}},
        {kArchiveRar, {}, "@keep", refused + "@keep", {}},
        {kArchiveAce, {}, "@keep", refused + "@keep", {}},
        {kArchiveArj, {}, "!keep", refused + "!keep", {}},
        {kArchiveRar, {}, "!keep", "rar d -std -r {A} '!keep'", {}},
        {kArchiveArj, {}, "@keep", "{arj} d -p1 {A} -- '@keep'", {}},
        {kArchive7Zip, {}, "@keep", "{7z} d {A} -spd -- '@keep'", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(Westring(ArchiveTypeNames[row.type]).ToUtf8().Data()) + " " + row.current);
        Read(0, src);
        ASSERT_TRUE(Open(0, "n.zip"));
        TPanel& panel = Panels[0];
        ASSERT_TRUE(Select(0, row.selected));
        if (*row.current) SetCurrent(0, row.current);
        runner.lines.clear();
        messages.clear();
        runner.scripted = {0};
        const ArchiverCommands& commands = ArchiverCommandTable[row.type];
        const int status = RunArchiverOnSelection(Westring(commands.Delete), panel.archive->path, Westring(),
                                                  panel, commands, false);
        if (row.line.rfind(refused, 0) == 0) {
            EXPECT_EQ(status, kArchiverRunRefused);
            EXPECT_TRUE(runner.lines.empty());
            EXPECT_EQ(messages, std::vector<std::string>{row.line});
        } else {
            EXPECT_EQ(status, 0);
            ASSERT_EQ(runner.lines.size(), 1u);
            EXPECT_EQ(Shown(runner.lines[0].line, panel.archive->path.ToUtf8().Data()), row.line);
            EXPECT_EQ(runner.lines[0].listLines, row.list);
        }
        while (panel.archive != nullptr) panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    }
}

}  // namespace

namespace {

// A settings file saved before holds the old LHARC defaults, which the installed lha reads as an
// archive named "/s", the old ARJ ones ("*.*" names dotted names only, a bare name matches in
// every directory) and the old ZIP extract (unzip wrote "notes;1" as "notes"): those exact texts
// become the new defaults; every other text stays the user's.
TEST_F(ArchiverSelection, OnlyTheOldDefaultsAreReadAsTheNewOnes) {
    struct Row {
        int type;
        const char* field;
        const char* stored;
        const char* taken;
    };
    const Row rows[] = {
        {kArchiveLha, "Extract", "lha x /s", "lha x"},
        {kArchiveLha, "Compress", "lha a /s /e", "lha a"},
        {kArchiveLha, "Delete", "lha d /s", "lha d"},
        {kArchiveLha, "CompressDirSpec", "!/*", "!"},
        {kArchiveLha, "ExtractDirSpec", "!/*", "!"},
        {kArchiveLha, "Extract", "lha x /s -v", "lha x /s -v"},
        {kArchiveLha, "Extract", "LHA X /S", "LHA X /S"},
        {kArchiveLha, "ExtractListfileSwitch", "@", "@"},
        {kArchiveRar, "ExtractDirSpec", "!/*", "!/*"},
        {kArchiveArj, "Extract", "arj x", "arj x -y -p1"},
        {kArchiveArj, "Delete", "arj d", "arj d -p1"},
        {kArchiveArj, "CompressDirSpec", "!/*.*", "!/*"},
        {kArchiveArj, "ExtractDirSpec", "!/*.*", "!/*"},
        {kArchiveArj, "Compress", "arj a -r", "arj a"},
        {kArchiveArj, "Compress", "arj a -r -jm", "arj a -r -jm"},
        {kArchiveArj, "ExtractDirSpec", "!/*.txt", "!/*.txt"},
        {kArchiveHa, "Extract", "lha x /s", "lha x /s"},
        {kArchiveZip, "Extract", "unzip --z", "unzip -V --z"},
        {kArchiveZip, "Extract", "unzip -o", "unzip -o"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + "=" + row.stored);
        int field = 0;
        while (std::string(ArchiverFieldKeys[field]) != row.field) ++field;
        EXPECT_STREQ(UpgradedArchiverCommand(row.type, field, row.stored), row.taken);
    }
}

}  // namespace
