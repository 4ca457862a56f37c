// Copy, move, compress and delete with archives, through the real archivers: what lands where,
// what is deleted (and what never is), the messages, and the temporary extraction directory.

#include "archives/archive_ops.h"

#include <gtest/gtest.h>

#include <functional>

#include "archives/archive.h"
#include "archives/archiver_commands.h"
#include "console/key_codes.h"
#include "foundation/break_flag.h"
#include "panels/file_ops/delete.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "tests/archives/archive_test_support.h"
#include "tests/archives/archiver_run_support.h"

using namespace archive_test;

namespace {

constexpr KeyCode kAltG = 0x10022;

class ArchiveOps : public ArchivePanelsTest {
protected:
    void SetUp() override {
        ArchivePanelsTest::SetUp();
        src = scratch / "src";
        out = scratch / "out";
        RunIn(scratch.Path(),
              "mkdir -p src/dir out && printf AAA > src/a.txt && printf BB > src/b.txt && "
              "printf x > src/dir/x && cd src && zip -qr m.zip a.txt b.txt dir && "
              "gzip -k a.txt && bzip2 -k b.txt");
    }
    void CloseLevels() {
        for (int i = 0; i < 2; ++i)
            while (Panels[i].archive != nullptr)
                Panels[i].archive = panelHooks.closeArchiveLevel(Panels[i].archive);
    }
    // The left panel inside src's archive, the right one on out.
    void FromArchive(const char* archive = "m.zip") {
        CloseLevels();
        Read(1, out);
        Read(0, src);
        ASSERT_TRUE(Open(0, archive));
        SetCurrent(0, Panels[0].count > 1 ? Westring(Panels[0].entries[1]->name).ToUtf8().Data() : "..");
    }
    // The left panel on src, the right one inside src's archive.
    void IntoArchive(const char* archive = "m.zip") {
        CloseLevels();
        Read(1, src);
        ASSERT_TRUE(Open(1, archive));
        Read(0, src);
    }
    // Nothing of the extraction directories is left in out.
    void ExpectNoTemporaryDirectory() {
        for (const std::string& name : DirectoryNames(out)) EXPECT_NE(name.rfind("YV#", 0), 0u) << name;
    }

    std::string src, out;
};

TEST_F(ArchiveOps, MessagesStopTheCommandBeforeAnyArchiverRuns) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;  // the start of the recorded "text | detail"
    };
    const Case cases[] = {
        {"destination above the root",
         [&] {
             FromArchive();
             TypeThenEnter("/../x");
             CopyMoveArchiveFiles(Panels, 0, false);
         },
         "Invalid path | /../x"},
        {"missing directory typed with '/'",
         [&] {
             FromArchive();
             TypeThenEnter("/nonexistent/");
             CopyMoveArchiveFiles(Panels, 0, false);
         },
         "Directory does not exist | /nonexistent/"},
        {"a file as the destination",
         [&] {
             FromArchive();
             TypeThenEnter(src + "/b.txt");
             CopyMoveArchiveFiles(Panels, 0, true);
         },
         "Destination must be a valid directory | " + src + "/b.txt"},
        {"a directory where nothing can be made",
         [&] {
             FromArchive();
             TypeThenEnter("/proc");
             CopyMoveArchiveFiles(Panels, 0, true);
         },
         "Unable to create temporary directory | /proc/YV#"},
        {"adding to a gzip file",
         [&] {
             IntoArchive("a.txt.gz");
             SetCurrent(0, "b.txt");
             Console->PushKey(KEYCODE_ENTER);
             CopyMoveArchiveFiles(Panels, 0, false);
         },
         "Cannot add to a GZip file | "},
        {"adding to a bzip2 file",
         [&] {
             IntoArchive("b.txt.bz2");
             SetCurrent(0, "a.txt");
             Console->PushKey(KEYCODE_ENTER);
             CopyMoveArchiveFiles(Panels, 0, false);
         },
         "Cannot add to a BZip2 file | "},
        {"a directory inside the archive",
         [&] {
             IntoArchive();
             SetCurrent(0, "a.txt");
             TypeThenEnter(src + "/m.zip/dir");
             CopyMoveArchiveFiles(Panels, 0, false);
         },
         "Compressing into subdirectories not supported | "},
        {"moving the archive into itself",
         [&] {
             IntoArchive();
             SetCurrent(0, "m.zip");
             Console->PushKey(KEYCODE_ENTER);
             CopyMoveArchiveFiles(Panels, 0, true);
         },
         "Cannot move an archive into itself | "},
        {"two files into one gzip file",
         [&] {
             CloseLevels();
             Read(1, out);
             Read(0, src);
             Select(0, {"a.txt", "b.txt"});
             Console->PushKey(kAltG);
             Console->PushKey(KEYCODE_ENTER);
             EXPECT_EQ(CompressFiles(Panels[0]), -1);
         },
         "GZIP archives cannot contain multiple files | "},
        {"a directory into one bzip2 file",
         [&] {
             CloseLevels();
             Read(1, out);
             Read(0, out);
             Read(0, src);
             SetCurrent(0, "dir");
             Console->PushKey(0x10030);  // Alt-B
             Console->PushKey(KEYCODE_ENTER);
             EXPECT_EQ(CompressFiles(Panels[0]), -1);
         },
         "BZIP2 archives cannot contain directories | "},
        {"an archive compressed into itself",
         [&] {
             CloseLevels();
             Read(1, out);
             Read(0, out);  // another directory: the selection of before is gone
             Read(0, src);
             SetCurrent(0, "m.zip");
             Console->PushKey('m');      // zip adds ".zip"
             Console->PushKey(0x1002C);  // Alt-Z
             Console->PushKey(KEYCODE_ENTER);
             EXPECT_EQ(CompressFiles(Panels[0]), -1);
         },
         "Cannot compress an archive into itself | "},
        {"deleting from a gzip file",
         [&] {
             FromArchive("a.txt.gz");
             SetCurrent(0, "a.txt");
             EXPECT_EQ(DeleteFromArchive(Panels[0]), 0);
         },
         "Deleting from GZIP not supported | "},
    };
    const std::vector<std::string> before = Members(src + "/m.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        runner.lines.clear();
        ConsoleCore::TEvent drained;
        while (Console->PopEvent(&drained, 0)) continue;
        c.run();
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1u) continue;
        EXPECT_EQ(messages[0].compare(0, c.message.size(), c.message), 0) << messages[0];
        EXPECT_TRUE(runner.lines.empty());
        EXPECT_EQ(Console->EventCount(), 0);
        EXPECT_EQ(BreakFlag.load(), 0);
    }
    EXPECT_EQ(Members(src + "/m.zip"), before);
    EXPECT_EQ(DirectoryNames(out), std::vector<std::string>{});
}

TEST_F(ArchiveOps, CopyOutOfAZipKeepsTheMembersAndMoveDeletesThem) {
    FromArchive();
    Select(0, {"a.txt", "dir"});
    Console->PushKey(KEYCODE_ENTER);  // the proposed destination: the other panel's directory
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a.txt", "dir"}));
    EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "AAA");
    EXPECT_EQ(ReadFileBytes(out + "/dir/x"), "x");
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);

    RunIn(out, "rm -r a.txt dir");
    FromArchive();
    Select(0, {"a.txt", "dir"});
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a.txt", "dir"}));
    EXPECT_EQ(ReadFileBytes(out + "/dir/x"), "x");
    EXPECT_EQ(Members(src + "/m.zip"), (std::vector<std::string>{"F |b.txt 2"}));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(BreakFlag.load(), 0);
}

TEST_F(ArchiveOps, MoveIntoAZipDeletesOnlyTheSourcesTheArchiveNowHolds) {
    RunIn(src, "printf k > keep.txt && printf s > skip.txt");
    // An archiver that leaves a file out without failing.
    ArchiverCommandTable[kArchiveZip].Compress = "zip -r %a %f -x 'skip*'";
    IntoArchive();
    Select(0, {"keep.txt", "skip.txt"});
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_FALSE(access((src + "/keep.txt").c_str(), F_OK) == 0);
    EXPECT_EQ(ReadFileBytes(src + "/skip.txt"), "s");
    EXPECT_EQ(Members(src + "/m.zip"), (std::vector<std::string>{"F |a.txt 3", "F |b.txt 2", "F |keep.txt 1",
                                                                 "D dir| 0", "F dir|x 1"}));
    // The other panel shows the archive as it is now.
    ASSERT_NE(Panels[1].archive, nullptr);
    EXPECT_TRUE(Lists(1, "keep.txt"));
}

TEST_F(ArchiveOps, AKilledArchiverDeletesNothing) {
    // The archiver finishes its work, then its shell is killed: the status is not 0.
    ArchiverCommandTable[kArchiveZip].Extract = "unzip --z %a %f; kill -9 $$";
    ArchiverCommandTable[kArchiveZip].Compress = "zip -r %a %f; kill -9 $$";
    FromArchive();
    Select(0, {"a.txt", "b.txt"});
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
    EXPECT_EQ(DirectoryNames(out), std::vector<std::string>{});  // nothing moved, the extraction gone

    RunIn(src, "printf n > new.txt");
    IntoArchive();
    SetCurrent(0, "new.txt");
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_EQ(Members(src + "/m.zip").size(), 5u);  // zip did add it
    EXPECT_EQ(ReadFileBytes(src + "/new.txt"), "n");
    EXPECT_EQ(BreakFlag.load(), 0);
}

TEST_F(ArchiveOps, ACancelledMoveIntoPlaceDeletesNoMemberAndNoTemporaryDirectoryStays) {
    RunIn(out, "printf old > a.txt");
    FromArchive();
    Select(0, {"a.txt", "b.txt"});
    answers = {KEYCODE_ESC};  // the overwrite question for a.txt
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "old");
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
    ExpectNoTemporaryDirectory();
    EXPECT_EQ(BreakFlag.load(), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), src);  // the working directory of before the command
}

TEST_F(ArchiveOps, DeleteInsideAZipGoesThroughThePanelsDelete) {
    FromArchive();
    SetCurrent(0, "b.txt");
    DeleteSelectedEntries(&Panels[0]);
    EXPECT_EQ(Members(src + "/m.zip"), (std::vector<std::string>{"F |a.txt 3", "D dir| 0", "F dir|x 1"}));
    ASSERT_NE(Panels[0].archive, nullptr);  // listed again
    ReadPanel(Panels[0]);
    for (int i = 0; i < Panels[0].count; ++i) EXPECT_NE(std::wstring(Panels[0].entries[i]->name), L"b.txt");
}

TEST_F(ArchiveOps, CompressFilesMakesANewArchiveOfTheChosenType) {
    CloseLevels();
    Read(1, out);
    Read(0, src);
    // One file as GZIP: its name without the extension in the other panel's directory, ".gz" added.
    SetCurrent(0, "b.txt");
    Console->PushKey(kAltG);
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(CompressFiles(Panels[0]), 0);
    EXPECT_EQ(DirectoryNames(out), std::vector<std::string>{"b.gz"});
    // A name that already ends with ".tgz", in any case, gets no ".gz".
    for (char c : out + "/C.TGZ") Console->PushKey(static_cast<KeyCode>(static_cast<unsigned char>(c)));
    Console->PushKey(kAltG);
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(CompressFiles(Panels[0]), 0);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"C.TGZ", "b.gz"}));
    // Two files as ZIP (the type chosen last stays until changed).
    Select(0, {"a.txt", "b.txt"});
    for (char c : out + "/two") Console->PushKey(static_cast<KeyCode>(static_cast<unsigned char>(c)));
    Console->PushKey(0x1002C);  // Alt-Z
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(CompressFiles(Panels[0]), 0);
    EXPECT_EQ(Members(out + "/two.zip"), (std::vector<std::string>{"F |a.txt 3", "F |b.txt 2"}));
    EXPECT_TRUE(messages.empty());
    // Inside an archive the command does not apply.
    FromArchive();
    EXPECT_EQ(CompressFiles(Panels[0]), -1);
}

TEST_F(ArchiveOps, ADestinationOutsideTheArchiveIsAnOrdinaryCopy) {
    IntoArchive();
    SetCurrent(0, "b.txt");
    TypeThenEnter(out + "/");
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(ReadFileBytes(out + "/b.txt"), "BB");
    EXPECT_TRUE(runner.lines.empty());
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
}

TEST_F(ArchiveOps, WithArchivesInBothPanelsTheActiveArchivesDirectoryIsProposed) {
    RunIn(out, "printf only > only.txt && zip -qm o.zip only.txt");
    CloseLevels();
    Read(1, src);
    ASSERT_TRUE(Open(1, "m.zip"));
    Read(0, out);
    ASSERT_TRUE(Open(0, "o.zip"));
    SetCurrent(0, "only.txt");
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(ReadFileBytes(out + "/only.txt"), "only");
    EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
}

TEST_F(ArchiveOps, CopyIntoATarAppendsAndTheLevelShowsTheNewMember) {
    RunIn(src, "tar -cf t.tar a.txt && printf n > new.txt");
    IntoArchive("t.tar");
    SetCurrent(0, "new.txt");
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(Members(src + "/t.tar"), (std::vector<std::string>{"F |a.txt 3", "F |new.txt 1"}));
    EXPECT_EQ(ReadFileBytes(src + "/new.txt"), "n");  // a copy: the source stays
    ASSERT_NE(Panels[1].archive, nullptr);
    EXPECT_TRUE(Lists(1, "new.txt"));
}

// Members named above the archive's root or by an absolute path: whatever the panel offers of them,
// extracting and moving them out writes nothing outside the destination.
TEST_F(ArchiveOps, MembersOutsideTheRootWriteNothingOutsideTheDestination) {
    const std::string absolute = scratch / "absolute-member";
    RunIn(src,
          "python3 -c \"import zipfile, sys; z = zipfile.ZipFile('evil.zip', 'w'); "
          "z.writestr('../above', 'up'); z.writestr(sys.argv[1], 'abs'); z.writestr('ok.txt', 'ok'); "
          "z.close()\" '" +
              absolute + "'");
    FromArchive("evil.zip");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    std::vector<std::string> shown;
    for (int i = 0; i < Panels[0].count; ++i)
        shown.push_back(Westring(Panels[0].entries[i]->name).ToUtf8().Data());
    SCOPED_TRACE(testing::PrintToString(shown));
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_FALSE(access(absolute.c_str(), F_OK) == 0);
    EXPECT_FALSE(access((scratch / "above").c_str(), F_OK) == 0);
    EXPECT_FALSE(access((src + "/above").c_str(), F_OK) == 0);
    ExpectNoTemporaryDirectory();
    for (const std::string& name : DirectoryNames(out))
        EXPECT_TRUE(name == "ok.txt" || name == "tmp") << name;
}

}  // namespace

namespace {

// Odd stored paths: "a//b.txt" is copied out, an absolute or climbing one is refused and the message
// names it; a TAR member appended again is extracted once, as its newest copy.
TEST_F(ArchiveOps, OddPathsAreCopiedOutOrRefusedByNameAndRepeatedMembersOnce) {
    RunIn(src,
          "python3 -c \"import zipfile; z = zipfile.ZipFile('odd.zip', 'w'); "
          "[z.writestr(n, n) for n in ('a//b.txt', '../up', 'ok.txt')]; z.close()\" && "
          "printf old > x && tar -cf t.tar x && printf newest > x && tar -rf t.tar x && rm x");
    FromArchive("odd.zip");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a", "ok.txt"}));
    EXPECT_EQ(ReadFileBytes(out + "/a/b.txt"), "a//b.txt");
    EXPECT_FALSE(access((scratch / "up").c_str(), F_OK) == 0);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "An error occurred extracting | ../up (a member name that is never extracted)"}));
    ExpectNoTemporaryDirectory();

    RunIn(out, "rm -r a ok.txt");
    messages.clear();
    FromArchive("t.tar");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    ASSERT_EQ(Panels[0].selectedCount, 2);
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"x"}));
    EXPECT_EQ(ReadFileBytes(out + "/x"), "newest");
    EXPECT_TRUE(messages.empty()) << messages[0];
    ExpectNoTemporaryDirectory();
}

// A member below a link member of the same archive is refused: once tar has made the link, the
// member would be written wherever it points. The links themselves and every other member arrive.
TEST_F(ArchiveOps, MembersBelowALinkMemberAreRefusedAndTheRestArrives) {
    const std::string outside = scratch / "outside";
    RunIn(scratch.Path(), "mkdir outside");
    WriteFileBytes(src + "/make.py",
                   "import io, sys, tarfile\n"
                   "with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
                   "    for name, target in (('evil', sys.argv[1]), ('d/up', '../..')):\n"
                   "        i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target\n"
                   "        t.addfile(i)\n"
                   "    for name in ('evil/pwned', 'd/up/x', 'd/ok.txt', 'keep.txt'):\n"
                   "        i = tarfile.TarInfo(name); i.size = len(name)\n"
                   "        t.addfile(i, io.BytesIO(name.encode()))\n");
    RunIn(src, "python3 make.py '" + outside + "' && rm make.py");
    const auto nothingWrittenThroughTheLinks = [&] {
        EXPECT_TRUE(DirectoryNames(outside).empty());
        EXPECT_FALSE(access((scratch / "x").c_str(), F_OK) == 0);
        EXPECT_FALSE(access((src + "/x").c_str(), F_OK) == 0);
    };
    FromArchive("links.tar");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    nothingWrittenThroughTheLinks();
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"d", "evil", "keep.txt"}));
    EXPECT_EQ(ReadFileBytes(out + "/keep.txt"), "keep.txt");
    EXPECT_EQ(ReadFileBytes(out + "/d/ok.txt"), "d/ok.txt");
    char target[256] = {};
    EXPECT_GT(readlink((out + "/evil").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), outside);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("(a member name that is never extracted) and 1 more"), std::string::npos)
        << messages[0];
    ExpectNoTemporaryDirectory();

    // The link alone: tar would take the members below it along.
    RunIn(out, "rm -r d evil keep.txt");
    messages.clear();
    FromArchive("links.tar");
    int file = -1;
    for (int i = 0; i < Panels[0].count; ++i)
        if (Westring(Panels[0].entries[i]->name) == L"evil" &&
            !(Panels[0].entries[i]->flags & ENTRY_DIRECTORY))
            file = i;
    ASSERT_GE(file, 0);
    Panels[0].topIndex = 0;
    Panels[0].cursorRow = file;
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    nothingWrittenThroughTheLinks();
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"evil"}));
    EXPECT_TRUE(messages.empty()) << messages[0];
    ExpectNoTemporaryDirectory();

    // 7z takes the members below a named member along too.
    RunIn(out, "rm evil");
    messages.clear();
    RunIn(scratch.Path(), "mkdir -p l/a m/evil && ln -s '" + outside +
                              "' l/a/evil && printf keep > l/a/keep.txt && printf pwned > m/evil/pwned && "
                              "cd l/a && 7z a -snl '" +
                              src +
                              "/links.7z' evil keep.txt >/dev/null && cd ../../m && "
                              "7z a '" +
                              src + "/links.7z' evil/pwned >/dev/null");
    FromArchive("links.7z");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    nothingWrittenThroughTheLinks();
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"evil", "keep.txt"}));
    EXPECT_EQ(ReadFileBytes(out + "/keep.txt"), "keep");
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "An error occurred extracting | evil/pwned (a member name that is never extracted)"}));
    ExpectNoTemporaryDirectory();
    RunIn(out, "rm -r evil keep.txt");
    FromArchive("links.tar");

    // Viewing: a link extracted into the level's directory first would lead the member out.
    messages.clear();
    Archive& level = *Panels[0].archive;
    level.ExtractToTemp(L"evil");
    level.currentDir = L"evil";
    EXPECT_EQ(level.ExtractToTemp(L"pwned").Length(), 0);
    level.currentDir = Westring();
    nothingWrittenThroughTheLinks();
}

}  // namespace
