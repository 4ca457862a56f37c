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
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "tests/archives/archive_test_support.h"
#include "tests/archives/archiver_run_support.h"

using namespace archive_test;

namespace {

constexpr KeyCode kAltG = 0x10022;

// The command's standard output, run in the directory.
std::string OutputOf(const std::string& directory, const std::string& command);
// The panel rows of that name: files (or directories) in panel order.
std::vector<int> RowsNamed(const TPanel& panel, const std::string& name, bool directory);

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

// The archiver's status is a hint: whatever it answered (a failure, a signal), what arrived whole is
// put in place and a move deletes that from the archive; what did not (missing, another size, another
// checksum) stays out of place, in the archive, and is named in one box.
TEST_F(ArchiveOps, WhateverTheArchiverAnswersWhatArrivedWholeIsPlaced) {
    const struct {
        const char* what;
        const char* extract;
        const char* message;  // after "Not extracted | "
    } cases[] = {
        {"a.txt written, then status 2", "unzip -q %a a.txt; exit 2; : %f",
         "b.txt (the archiver answered 2)"},
        {"both written, then killed", "unzip -q %a %f; kill -9 $$", nullptr},
        {"a.txt written, then killed", "unzip -q %a a.txt; kill -9 $$; : %f",
         "b.txt (the archiver answered -1)"},
        {"b.txt short", "unzip -q %a %f; printf B > b.txt", "b.txt"},
        {"b.txt of its size, other bytes", "unzip -q %a %f; printf XY > b.txt", "b.txt"},
        {"b.txt a directory", "unzip -q %a a.txt; mkdir b.txt; : %f", "b.txt"},
    };
    RunIn(src, "cp m.zip ../m.zip");
    for (const auto& c : cases) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (move ? ", move" : ", copy"));
            RunIn(out, "rm -rf ./*");
            RunIn(src, "cp ../m.zip m.zip");
            messages.clear();
            ArchiverCommandTable[kArchiveZip].Extract = c.extract;
            FromArchive();
            Select(0, {"a.txt", "b.txt"});
            std::vector<std::string> atBox;
            atMessage = [&] { atBox = DirectoryNames(out); };
            Console->PushKey(KEYCODE_ENTER);
            CopyMoveArchiveFiles(Panels, 0, move);
            atMessage = nullptr;
            EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "AAA");
            const std::vector<std::string> arrived = c.message == nullptr
                                                         ? std::vector<std::string>{"a.txt", "b.txt"}
                                                         : std::vector<std::string>{"a.txt"};
            EXPECT_EQ(DirectoryNames(out), arrived);  // nothing else, and no extraction directory
            if (c.message == nullptr) {
                EXPECT_TRUE(messages.empty()) << messages[0];
                EXPECT_EQ(ReadFileBytes(out + "/b.txt"), "BB");
            } else {
                EXPECT_EQ(messages, std::vector<std::string>{std::string("Not extracted | ") + c.message});
                EXPECT_EQ(atBox, arrived);  // the box comes once the extraction directory is gone
            }
            std::vector<std::string> members{"F |a.txt 3", "F |b.txt 2", "D dir| 0", "F dir|x 1"};
            if (move) members.erase(members.begin(), members.begin() + (c.message == nullptr ? 2 : 1));
            EXPECT_EQ(Members(src + "/m.zip"), members);
            EXPECT_EQ(BreakFlag.load(), 0);
        }
    }

    // A link member that arrived as a plain file holding its target (unzip writes a link so and
    // makes it a link only at its end: killed before, it leaves that file, of the member's size and
    // checksum), and a file member holding "t.txt" that arrived as a link to t.txt: neither is its
    // member, put in place or deleted from the archive.
    RunIn(scratch.Path(),
          "mkdir -p l/d && cd l && printf hello > d/t.txt && ln -s t.txt d/lnk && printf t.txt > d/plain");
    const struct {
        const char* archive;
        const char* make;
        int type;
    } formats[] = {
        {"l.zip", "zip -qry ../src/l.zip d", kArchiveZip},
        {"l.7z", "7z a -snl ../src/l.7z d >/dev/null", kArchive7Zip},
        {"l.tar", "tar cf ../src/l.tar d", kArchiveTar},
    };
    for (const auto& f : formats) {
        RunIn(scratch / "l", std::string("rm -f ../src/") + f.archive + " && " + f.make);
        const std::vector<std::string> before = Members(src + "/" + f.archive);
        SetDefaultArchiverCommands();
        const std::string extract = std::string(ArchiverCommandTable[f.type].Extract.Data()) +
                                    " %a %f; rm d/lnk d/plain; printf t.txt > d/lnk; ln -s t.txt d/plain";
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(f.archive) + (move ? ", move" : ", copy"));
            RunIn(out, "rm -rf ./*");
            messages.clear();
            ArchiverCommandTable[f.type].Extract = extract.c_str();
            FromArchive(f.archive);
            SetCurrent(0, "d");
            Console->PushKey(KEYCODE_ENTER);
            CopyMoveArchiveFiles(Panels, 0, move);
            EXPECT_EQ(DirectoryNames(out + "/d"), std::vector<std::string>{"t.txt"});
            EXPECT_EQ(ReadFileBytes(out + "/d/t.txt"), "hello");
            EXPECT_EQ(messages, std::vector<std::string>{"Not extracted | d/lnk and 1 more"});
            std::vector<std::string> members = before;
            if (move)
                members.erase(
                    std::remove_if(members.begin(), members.end(),
                                   [](const std::string& m) { return m.find("t.txt") != std::string::npos; }),
                    members.end());
            EXPECT_EQ(Members(src + "/" + f.archive), members);
            ExpectNoTemporaryDirectory();
        }
    }

    // Packing the same way: a source the archive holds as it is on disk goes, whatever the archiver
    // answered; one it does not hold stays.
    for (const char* compress : {"zip -r %a %f; kill -9 $$", "zip -r %a new.txt; exit 18; : %f"}) {
        SCOPED_TRACE(compress);
        messages.clear();
        ArchiverCommandTable[kArchiveZip].Compress = compress;
        RunIn(src, "cp ../m.zip m.zip && printf n > new.txt && printf o > other.txt");
        IntoArchive();
        Select(0, {"new.txt", "other.txt"});
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        const bool both = std::string(compress).find("kill") != std::string::npos;
        EXPECT_EQ(Members(src + "/m.zip").size(), both ? 6u : 5u);
        EXPECT_NE(access((src + "/new.txt").c_str(), F_OK), 0);
        EXPECT_EQ(access((src + "/other.txt").c_str(), F_OK) == 0, !both);
        EXPECT_EQ(messages, both ? std::vector<std::string>{}
                                 : std::vector<std::string>{"Not added to " + src + "/m.zip | other.txt"});
        RunIn(src, "rm -f other.txt");
        EXPECT_EQ(BreakFlag.load(), 0);
    }
}

// A move into an archive of a directory the archiver packs in part (arj leaves out a link to a
// directory and fails) deletes from disk the files the archive now holds, and the directories that
// are empty then; what it left out stays, and is named.
TEST_F(ArchiveOps, AMoveIntoAnArchiveDeletesWhatTheArchiveHolds) {
    RunIn(src,
          "mkdir -p p/sub target && printf 1 > p/f1 && printf 2 > p/f2 && printf 3 > p/sub/f3 && "
          "printf 4 > p/sub/f4 && ln -s ../target p/lnk && printf s > seed && "
          "arj a x.arj seed >/dev/null && rm seed");
    IntoArchive("x.arj");
    SetCurrent(0, "p");
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_EQ(messages, std::vector<std::string>{"Not added to " + src + "/x.arj | p/lnk"});
    EXPECT_EQ(DirectoryNames(src + "/p"), std::vector<std::string>{"lnk"});
    EXPECT_EQ(OutputOf(src, "arj v x.arj | sed -n 's/^[0-9][0-9]*) //p' | sort | tr '\\n' ' '"),
              "p/f1 p/f2 p/sub/f3 p/sub/f4 seed ");
    EXPECT_EQ(DirectoryNames(src + "/target"), std::vector<std::string>{});
}

// A selection that takes several 7z command lines, the first of which 7z fails (it refuses a link
// that climbs out): the later lines still run, and every member but the link arrives.
TEST_F(ArchiveOps, AFailedLineOfAnExtractionDoesNotEndIt) {
    RunIn(scratch.Path(),
          "mkdir -p seven/aaa && cd seven && ln -s ../../x aaa/link && for i in $(seq -w 1 60); do "
          "mkdir directory-with-a-rather-long-name-number-$i && printf $i > "
          "directory-with-a-rather-long-name-number-$i/f; done && 7z a -snl ../src/s.7z . >/dev/null");
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        RunIn(out, "rm -rf ./*");
        messages.clear();
        runner.lines.clear();
        FromArchive("s.7z");
        for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, move);
        EXPECT_GT(runner.lines.size(), move ? 4u : 2u);
        EXPECT_EQ(DirectoryNames(out).size(), 61u);
        EXPECT_EQ(ReadFileBytes(out + "/directory-with-a-rather-long-name-number-60/f"), "60");
        EXPECT_EQ(DirectoryNames(out + "/aaa"), std::vector<std::string>{});
        EXPECT_EQ(messages, std::vector<std::string>{"Not extracted | aaa/link (the archiver answered 2)"});
    }
    EXPECT_EQ(OutputOf(src, "7z l -slt s.7z | sed -n 's/^Path = //p' | tail -n +2 | tr '\\n' ' '"),
              "aaa aaa/link ");
}

// A move out of an archive whose overwrite question is answered Skip for one file deletes from the
// archive what was put in place, and names what stays (a file row, a directory row and a file
// inside it).
TEST_F(ArchiveOps, AMoveWithASkippedFileDeletesWhatWasPutInPlace) {
    RunIn(src, "cp m.zip ../m.zip");
    const struct {
        const char* what;
        const char* existing;  // made in out before the move
        std::vector<std::string> chosen;
        const char* message;
        std::vector<std::string> members;
    } cases[] = {
        {"a.txt skipped beside b.txt",
         "printf old > a.txt",
         {"a.txt", "b.txt"},
         "a.txt",
         {"F |a.txt 3", "D dir| 0", "F dir|x 1"}},
        {"dir/x skipped beside a.txt",
         "mkdir dir && printf old > dir/x",
         {"a.txt", "dir"},
         "dir/x",
         {"F |b.txt 2", "D dir| 0", "F dir|x 1"}},
        {"dir/x skipped, dir current",
         "mkdir dir && printf old > dir/x",
         {},
         "dir/x",
         {"F |a.txt 3", "F |b.txt 2", "D dir| 0", "F dir|x 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunIn(out, "rm -rf ./* && " + std::string(c.existing));
        RunIn(src, "cp ../m.zip m.zip");
        messages.clear();
        FromArchive();
        if (c.chosen.empty())
            SetCurrent(0, "dir");
        else
            Select(0, c.chosen);
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);  // the questions answered Skip
        EXPECT_EQ(messages,
                  (std::vector<std::string>{
                      "File already exists, Overwrite? | " + out + "/" + c.message,
                      "Not deleted from " + src + "/m.zip | " + c.message + " (not put in place)"}));
        EXPECT_EQ(Members(src + "/m.zip"), c.members);
        EXPECT_EQ(ReadFileBytes(out + "/" + c.message), "old");
        ExpectNoTemporaryDirectory();
    }
}

// A move of a directory row put in place only in part deletes each directory below it that was put
// in place whole by the directory's own name (with the archiver's dir spec), and the other placed
// files one by one: a few names, one archiver run where the command line or the list file holds
// them, whatever the number of files. Nothing that was not placed goes with a directory: not a
// sibling whose name the directory's begins (part-x beside part), not the skipped file. lha cannot
// name a directory's contents, nor can zip a member stored under a DOS path: those go by members.
// A TAR holding "./d/full" beside "d/part" names each path in its own stored form.
TEST_F(ArchiveOps, AMovePlacedInPartDeletesWholeDirectoriesByTheirNames) {
    RunIn(scratch.Path(),
          "mkdir -p t/d/full/deep t/d/part t/d/part-x && cd t && "
          "for i in $(seq -w 1 120); do printf $i > d/full/a-member-with-a-rather-long-name-$i.txt; done && "
          "printf deep > d/full/deep/f && printf keep > d/part/keep.txt && printf skip > d/part/skip.txt && "
          "printf x > d/part-x/x && printf loose > d/loose.txt && printf r > r.txt && "
          "7z a ../src/d.7z d r.txt >/dev/null && zip -qr ../src/d.zip d r.txt && tar cf ../src/d.tar d "
          "r.txt && "
          "arj a -r -y ../src/d.arj 'd/*' r.txt >/dev/null && lha a ../src/d.lzh d r.txt >/dev/null 2>&1 && "
          "tar cf ../src/mixed.tar ./d/full d/part d/part-x ./d/loose.txt r.txt && "
          "python3 -c \"import os, zipfile\nz = zipfile.ZipFile('../src/dos.zip', 'w')\n"
          "for top, _, files in os.walk('.'):\n"
          "    for f in files:\n"
          "        i = zipfile.ZipInfo(os.path.join(top, f)[2:].replace('/', '\\\\\\\\')); i.create_system = "
          "0\n"
          "        z.writestr(i, open(os.path.join(top, f)).read())\nz.close()\" && "
          "cd ../src && mkdir ../pristine && cp d.7z d.zip d.tar d.arj d.lzh dos.zip mixed.tar ../pristine/");
    const struct {
        const char* archive;
        int type;
        bool byDirectories;  // false: the archiver is given the members one by one
    } cases[] = {{"d.7z", kArchive7Zip, true},    {"d.zip", kArchiveZip, true},
                 {"d.tar", kArchiveTar, true},    {"d.arj", kArchiveArj, true},
                 {"d.lzh", kArchiveLha, false},   {"dos.zip", kArchiveZip, false},
                 {"mixed.tar", kArchiveTar, true}};
    for (const auto& c : cases) {
        for (const bool selection : {false, true}) {
            SCOPED_TRACE(std::string(c.archive) + (selection ? ", d and r.txt selected" : ", d current"));
            RunIn(scratch.Path(), std::string("rm -rf out/* && cp pristine/") + c.archive +
                                      " src/ && mkdir -p out/d/part && printf old > out/d/part/skip.txt");
            messages.clear();
            runner.lines.clear();
            FromArchive(c.archive);
            if (selection)
                Select(0, {"d", "r.txt"});
            else
                SetCurrent(0, "d");
            Console->PushKey(KEYCODE_ENTER);
            CopyMoveArchiveFiles(Panels, 0, true);  // the overwrite question answered Skip
            EXPECT_EQ(messages, (std::vector<std::string>{
                                    "File already exists, Overwrite? | " + out + "/d/part/skip.txt",
                                    "Not deleted from " + src + "/" + c.archive +
                                        " | d/part/skip.txt (not put in place)"}));
            EXPECT_EQ(ReadFileBytes(out + "/d/part/skip.txt"), "old");
            EXPECT_EQ(ReadFileBytes(out + "/d/full/a-member-with-a-rather-long-name-120.txt"), "120");
            EXPECT_EQ(ReadFileBytes(out + "/d/full/deep/f"), "deep");
            // What stays: the skipped file and the directories it keeps (where the format stores them).
            std::vector<std::string> files, directories;
            for (const std::string& m : Members(src + "/" + c.archive))
                (m[0] == 'F' ? files : directories).push_back(m);
            std::vector<std::string> left{"F d/part|skip.txt 4"};
            if (!selection) left.insert(left.begin(), "F |r.txt 1");
            EXPECT_EQ(files, left);
            for (const std::string& d : directories) EXPECT_TRUE(d == "D d| 0" || d == "D d/part| 0") << d;
            // The delete's runs and the names they were given.
            const std::string command = ArchiverCommandTable[c.type].Delete.Data();
            const std::string program = command.substr(0, command.find(' '));
            const std::string prefix =
                "'" + ProgramPath(program) + "'" + command.substr(program.size()) + " ";
            int runs = 0;
            std::string names;
            for (const RanLine& ran : runner.lines) {
                if (ran.line.compare(0, prefix.size(), prefix) != 0) continue;
                ++runs;
                names += ran.line.substr(prefix.size()) + "\n";
                for (const std::string& line : ran.listLines) names += line + "\n";
            }
            if (!c.byDirectories) {
                EXPECT_GE(runs, 1);
                continue;
            }
            EXPECT_EQ(runs, 1) << names;
            EXPECT_EQ(names.find("a-member-with"), std::string::npos) << names;
            EXPECT_NE(names.find("d/full"), std::string::npos) << names;
            EXPECT_NE(names.find("d/part/keep.txt"), std::string::npos) << names;
            const bool bothForms = std::string(c.archive) == "mixed.tar";
            EXPECT_EQ(names.find("./d/full") != std::string::npos, bothForms) << names;
        }
    }
}

// A file put in place whose path other members lie below, which were not (a TAR's file d/s beside
// d/s/x, which tar cannot write below a file; a 7z link beside a member below its path): naming
// the file would delete those members too. The file stays in the archive and is named; the rest
// that was placed goes.
TEST_F(ArchiveOps, APlacedFileWhosePathHoldsMembersThatWereNotStays) {
    RunIn(
        scratch.Path(),
        "mkdir -p a/d b/d/s c/d/sub e/d/lnk && printf S > a/d/s && printf k > a/d/k && printf X > b/d/s/x && "
        "(cd a && tar cf ../src/s.tar d) && (cd b && tar rf ../src/s.tar d/s/x) && "
        "printf y > c/d/sub/y && printf k > c/d/k && ln -s sub c/d/lnk && printf in > e/d/lnk/in && "
        "(cd c && 7z a -snl ../src/s.7z d >/dev/null) && (cd e && 7z a ../src/s.7z d/lnk/in >/dev/null)");
    const struct {
        const char* archive;
        const char* listing;
        const char* after;
        std::string message;
    } cases[] = {
        {"s.tar", "tar tf s.tar | tr '\\n' ' '", "d/ d/s d/s/x ",
         "Not moved out of " + src + "/s.tar | d/s/x and 1 more (the archiver answered 2)"},
        {"s.7z", "7z l -slt s.7z | sed -n 's/^Path = //p' | tail -n +2 | sort | tr '\\n' ' '",
         "d d/lnk d/lnk/in ",
         "Not deleted from " + src +
             "/s.7z | d/lnk (the path names more entries than the ones put in place)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        RunIn(out, "rm -rf ./*");
        messages.clear();
        FromArchive(c.archive);
        SetCurrent(0, "d");
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        EXPECT_EQ(OutputOf(src, c.listing), c.after);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.message);
        EXPECT_EQ(ReadFileBytes(out + "/d/k"), "k");
    }
}

// One archive can hold "./a" and "b": the archiver knows each member by its own stored form, for
// extracting, moving and deleting (a directory holding both forms is named in each).
TEST_F(ArchiveOps, EachMemberIsNamedInItsOwnStoredForm) {
    RunIn(src,
          "mkdir t && cd t && printf a > a && printf b > b && printf c > c && mkdir d && "
          "printf x > d/x && printf y > d/y && tar cf ../m.tar ./a b ./c ./d/x d/y && "
          "cd .. && rm -r t && cp m.tar ../m.tar");
    FromArchive("m.tar");
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(ReadFileBytes(out + "/b") + ReadFileBytes(out + "/d/x") + ReadFileBytes(out + "/d/y"), "bxy");
    EXPECT_TRUE(messages.empty()) << messages[0];

    const std::string listing = "tar tf m.tar | sort | tr '\\n' ' '";
    FromArchive("m.tar");
    SetCurrent(0, "b");
    Console->PushKey(KEYCODE_ENTER);
    DeleteSelectedEntries(&Panels[0]);
    EXPECT_EQ(OutputOf(src, listing), "./a ./c ./d/x d/y ");
    EXPECT_TRUE(messages.empty()) << messages[0];

    RunIn(out, "rm -r ./*");
    FromArchive("m.tar");
    Select(0, {"a", "d"});
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, true);
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(ReadFileBytes(out + "/d/x") + ReadFileBytes(out + "/d/y"), "xy");
    EXPECT_EQ(OutputOf(src, listing), "./c ");
    EXPECT_TRUE(messages.empty()) << messages[0];

    // A path stored in both forms names two entries: deleting one of them is refused.
    RunIn(src,
          "cp ../m.tar m.tar && mkdir t && cd t && printf B > b && tar rf ../m.tar ./b && cd .. && rm -r t");
    FromArchive("m.tar");
    SetCurrent(0, "b");
    Console->PushKey(KEYCODE_ENTER);
    DeleteSelectedEntries(&Panels[0]);
    EXPECT_EQ(OutputOf(src, listing), "./a ./b ./c ./d/x b d/y ");
    EXPECT_FALSE(messages.empty());

    // A path stored as "./a" and as "a" (a hard link to "./a", or a file of its own): both are
    // named, and the one tar writes last is what arrives, as tar alone brings it.
    RunIn(src,
          "mkdir t && cd t && printf one > a && printf b > b && tar cf ../d2.tar ./a a b && "
          "printf two > x && tar cf ../d3.tar ./a b --transform=s/x/a/ x && cd .. && rm -r t");
    for (const char* archive : {"d2.tar", "d3.tar"}) {
        SCOPED_TRACE(archive);
        RunIn(out, "rm -rf ./*");
        messages.clear();
        FromArchive(archive);
        for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, false);
        EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(ReadFileBytes(out + "/a"), std::string(archive) == "d2.tar" ? "one" : "two");
        EXPECT_TRUE(messages.empty()) << messages[0];
        ExpectNoTemporaryDirectory();
    }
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

// Of two TAR members of one path, the row chosen is judged by its own member: tar writes the later
// one, so the earlier one's row brings nothing (and names it), the later one's its bytes, and both
// rows together the later one, as tar on its own (a move of both then deletes neither: the earlier
// one's bytes went nowhere).
TEST_F(ArchiveOps, OfTwoMembersOfOnePathTheChosenRowIsJudgedByItsOwn) {
    RunIn(src,
          "printf 'one\\n' > a && printf B > b && tar cf d1.tar a b && printf 'twotwo\\n' > a && "
          "tar rf d1.tar a && rm a b && cp d1.tar ../d1.tar");
    const struct {
        const char* what;
        std::vector<int64_t> sizes;  // the rows of a chosen, by their sizes
        bool move;
        const char* arrived;  // a's bytes in the destination, null for none
        const char* message;
        const char* after;  // tar -tf afterwards
    } cases[] = {
        {"F5 of the earlier a", {4}, false, nullptr, "Not extracted | a", "a\nb\na\n"},
        {"F6 of the earlier a", {4}, true, nullptr, "Not extracted | a", "a\nb\na\n"},
        {"F5 of the later a", {7}, false, "twotwo\n", nullptr, "a\nb\na\n"},
        {"F5 of both", {4, 7}, false, "twotwo\n", nullptr, "a\nb\na\n"},
        // The earlier one's bytes went nowhere: it stays, and with it the later one (one path).
        {"F6 of both",
         {4, 7},
         true,
         "twotwo\n",
         "Not deleted from  | a (the path names more entries than the ones put in place)",
         "a\nb\na\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunIn(scratch.Path(), "rm -rf out/* && cp d1.tar src/d1.tar");
        messages.clear();
        FromArchive("d1.tar");
        TPanel& panel = Panels[0];
        std::vector<int> chosen;
        for (int row : RowsNamed(panel, "a", false))
            for (int64_t size : c.sizes)
                if (panel.entries[row]->size == size) chosen.push_back(row);
        ASSERT_EQ(chosen.size(), c.sizes.size());
        if (chosen.size() == 1) {
            panel.topIndex = 0;
            panel.cursorRow = chosen[0];
        } else {
            for (int row : chosen) SelectEntry(panel, row, 1);
        }
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, c.move);
        EXPECT_EQ(DirectoryNames(out),
                  c.arrived != nullptr ? std::vector<std::string>{"a"} : std::vector<std::string>{});
        if (c.arrived != nullptr) {
            EXPECT_EQ(ReadFileBytes(out + "/a"), c.arrived);
        }
        std::string message = c.message != nullptr ? c.message : "";
        const size_t from = message.find("from ");
        if (from != std::string::npos) message.insert(from + 5, src + "/d1.tar");
        EXPECT_EQ(messages,
                  c.message != nullptr ? std::vector<std::string>{message} : std::vector<std::string>{});
        EXPECT_EQ(OutputOf(src, "tar -tf d1.tar"), c.after);
        ExpectNoTemporaryDirectory();
    }
}

// Two members the listing shows under one name (a DOS-made "a\\b" and a Unix "a/b"), which unzip
// knows by other paths: that name is refused alone before any extraction directory stands in the
// destination, and the other members arrive.
TEST_F(ArchiveOps, ANameOfSeveralMembersIsRefusedAloneBeforeTheExtraction) {
    RunIn(src,
          "python3 -c \"import zipfile\nz = zipfile.ZipFile('two.zip', 'w')\n"
          "for n, c, s in (('a\\\\\\\\b', 'DOS', 0), ('a/b', 'UNIX', 3), ('a/c', 'C', 3)):\n"
          "    i = zipfile.ZipInfo(n); i.create_system = s; z.writestr(i, c)\nz.close()\"");
    FromArchive("two.zip");
    ChangePanelDir(Panels, 0, L"a", false, 0, 0);
    for (int i = 0; i < Panels[0].count; ++i) SelectEntry(Panels[0], i, 1);
    ASSERT_EQ(Panels[0].selectedCount, 3);  // b, b and c
    std::vector<std::string> atBox;
    atMessage = [&] { atBox = DirectoryNames(out); };
    Console->PushKey(KEYCODE_ENTER);
    CopyMoveArchiveFiles(Panels, 0, false);
    atMessage = nullptr;
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "An error occurred extracting | a/b (a member name that is never extracted)"}));
    EXPECT_EQ(atBox, std::vector<std::string>{});
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"c"}));
    EXPECT_EQ(ReadFileBytes(out + "/c"), "C");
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
    // 7z makes the absolute link point into its extraction directory: not the member, not put in place.
    EXPECT_EQ(DirectoryNames(out), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(ReadFileBytes(out + "/keep.txt"), "keep");
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "An error occurred extracting | evil/pwned (a member name that is never extracted)",
                  "Not extracted | evil"}));
    ExpectNoTemporaryDirectory();
    RunIn(out, "rm -r keep.txt");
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

// The output of a shell command run in the directory (an archiver's own listing).
std::string OutputOf(const std::string& directory, const std::string& command) {
    const std::string line = "cd '" + directory + "' && " + command + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// The panel rows of that name: files (or directories) in panel order.
std::vector<int> RowsNamed(const TPanel& panel, const std::string& name, bool directory) {
    std::vector<int> rows;
    for (int i = 0; i < panel.count; ++i)
        if (Westring(panel.entries[i]->name) == Westring(name.c_str()) &&
            ((panel.entries[i]->flags & ENTRY_DIRECTORY) != 0) == directory)
            rows.push_back(i);
    return rows;
}

// An archiver deletes every entry of the path it is given, and all below it: a delete or a move
// whose path holds entries nobody chose (two members of one name, members below a link member) is
// refused for that path, and exactly the chosen entries go.
TEST_F(ArchiveOps, APathNamingEntriesNobodyChoseIsNotDeleted) {
    const std::string outside = scratch / "outside";
    RunIn(scratch.Path(), "mkdir outside");
    RunIn(src,
          "python3 -c \"import zipfile, warnings; warnings.simplefilter('ignore'); "
          "z = zipfile.ZipFile('dup.zip', 'w'); z.writestr('x', 'FIRST-COPY'); "
          "z.writestr('x', 'SECOND-COPY'); z.writestr('y', 'Y'); z.close()\" && "
          "printf old > x && tar -cf t.tar x && printf newest > x && tar -rf t.tar x && rm x");
    WriteFileBytes(src + "/make.py",
                   "import io, sys, tarfile\n"
                   "with tarfile.open('links.tar', 'w') as t:\n"
                   "    i = tarfile.TarInfo('lnk'); i.type = tarfile.SYMTYPE; i.linkname = sys.argv[1]\n"
                   "    t.addfile(i)\n"
                   "    for name in ('lnk/in1', 'lnk/in2', 'keep.txt'):\n"
                   "        i = tarfile.TarInfo(name); i.size = len(name)\n"
                   "        t.addfile(i, io.BytesIO(name.encode()))\n");
    RunIn(src, "python3 make.py '" + outside + "' && rm make.py");
    RunIn(scratch.Path(), "mkdir -p l m/lnk && ln -s '" + outside +
                              "' l/lnk && printf keep > l/keep.txt && printf in1 > m/lnk/in1 && "
                              "printf in2 > m/lnk/in2 && cd l && 7z a -snl '" +
                              src + "/links.7z' lnk keep.txt >/dev/null && cd ../m && 7z a '" + src +
                              "/links.7z' lnk/in1 lnk/in2 >/dev/null");
    const std::string zipListing = "unzip -Z1 dup.zip";
    const std::string tarListing = "tar -tf t.tar";
    const std::string linkTarListing = "tar -tf links.tar";
    const std::string sevenZipListing = "7z l -slt links.7z | sed -n 's/^Path = //p' | tail -n +2 | sort";
    struct Case {
        const char* what;
        const char* archive;
        bool move;
        // The rows chosen: selected, or the current one when only one and select is false.
        std::function<void(TPanel&)> choose;
        const std::string* listing;
        const char* after;    // the archiver's listing afterwards
        const char* refused;  // the path the message names, or null when nothing is refused
        const char* arrived;  // for a move: the destination's names afterwards ("|"-separated)
    };
    auto current = [](const std::string& name, bool directory, int copy) {
        return [=](TPanel& panel) {
            const std::vector<int> rows = RowsNamed(panel, name, directory);
            ASSERT_GT(rows.size(), static_cast<size_t>(copy));
            panel.topIndex = 0;
            panel.cursorRow = rows[static_cast<size_t>(copy)];
        };
    };
    auto all = [](TPanel& panel) {
        for (int i = 0; i < panel.count; ++i) SelectEntry(panel, i, 1);
    };
    auto bothX = [](TPanel& panel) {
        for (int row : RowsNamed(panel, "x", false)) SelectEntry(panel, row, 1);
    };
    const Case cases[] = {
        {"F8 on one of two ZIP members x", "dup.zip", false, current("x", false, 0), &zipListing, "x\nx\ny\n",
         "x", nullptr},
        {"F8 on both ZIP members x", "dup.zip", false, bothX, &zipListing, "y\n", nullptr, nullptr},
        // unzip keeps the first: not the row's member, not put in place, not deleted.
        {"F6 of the second ZIP member x, the first kept by unzip", "dup.zip", true, current("x", false, 1),
         &zipListing, "x\nx\ny\n", nullptr, ""},
        {"F8 on one TAR member x of two", "t.tar", false, current("x", false, 1), &tarListing, "x\nx\n", "x",
         nullptr},
        {"F8 on the TAR link lnk beside lnk/*", "links.tar", false, current("lnk", false, 0), &linkTarListing,
         "lnk\nlnk/in1\nlnk/in2\nkeep.txt\n", "lnk", nullptr},
        {"F8 on the 7z link lnk beside lnk/*", "links.7z", false, current("lnk", false, 0), &sevenZipListing,
         "keep.txt\nlnk\nlnk/in1\nlnk/in2\n", "lnk", nullptr},
        // 7z makes the absolute link point into its extraction directory: lnk is not put in place,
        // so not deleted either.
        {"select-all F6 out of the 7z", "links.7z", true, all, &sevenZipListing, "lnk\nlnk/in1\nlnk/in2\n",
         nullptr, "keep.txt"},
    };
    const std::string pristine = scratch / "pristine";
    RunIn(scratch.Path(), "mkdir pristine && cp src/dup.zip src/t.tar src/links.tar src/links.7z pristine/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunIn(scratch.Path(), "rm -rf out/* && cp pristine/* src/");
        ArchiverCommandTable[kArchiveZip].Extract = c.move ? "unzip -n" : "unzip --z";
        messages.clear();
        FromArchive(c.archive);
        c.choose(Panels[0]);
        Console->PushKey(KEYCODE_ENTER);
        if (c.move)
            CopyMoveArchiveFiles(Panels, 0, true);
        else
            DeleteSelectedEntries(&Panels[0]);
        EXPECT_EQ(OutputOf(src, *c.listing), c.after);
        bool named = false;
        for (const std::string& m : messages)
            named = named || (m.rfind("Not deleted from ", 0) == 0 &&
                              m.find(std::string("| ") + (c.refused ? c.refused : "") + " (the path names") !=
                                  std::string::npos);
        EXPECT_EQ(named, c.refused != nullptr) << (messages.empty() ? "" : messages[0]);
        if (c.arrived != nullptr) {
            std::string names;
            for (const std::string& n : DirectoryNames(out)) names += (names.empty() ? "" : "|") + n;
            EXPECT_EQ(names, c.arrived);
        }
        EXPECT_TRUE(DirectoryNames(outside).empty());
    }
}

// A move into an archive deletes a source only when the run changed the archive file and its member
// now holds the source: an archiver that ends cleanly and writes nothing (an immutable archive), or
// one that changes the file without the source, leaves the source where it is.
TEST_F(ArchiveOps, AMoveIntoAnArchiveTheArchiverDidNotChangeKeepsTheSource) {
    const struct {
        const char* compress;
        const char* source;  // a.txt's new bytes (the member's size), its time kept
    } cases[] = {
        {"true", "AAA"},
        {"true", "ZZZ"},
        {"sh -c 'touch \"$0\"'", "ZZZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.compress) + " " + c.source);
        messages.clear();
        // The member AAA; the source of its size and time.
        RunIn(src, "printf AAA > a.txt && touch -r m.zip a.txt && zip -q m.zip a.txt");
        RunIn(src, std::string("printf ") + c.source + " > n && touch -r a.txt n && mv n a.txt");
        ArchiverCommandTable[kArchiveZip].Compress = c.compress;
        IntoArchive();
        SetCurrent(0, "a.txt");
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        EXPECT_EQ(ReadFileBytes(src + "/a.txt"), c.source) << (messages.empty() ? "" : messages[0]);
        EXPECT_EQ(messages, std::vector<std::string>{"Not added to " + src + "/m.zip | a.txt"});
    }
}

// In the hour that the clocks go back a DOS time names two moments: the exact UTC time that zip
// keeps beside it decides whether the member is the source.
TEST_F(ArchiveOps, AMoveIntoAZipInTheRepeatedHourDeletesTheSource) {
    const struct {
        const char* zone;
        int64_t time;  // the first 02:30 of 2024-10-27 in Berlin, the second 23:30 of 2019-02-16 in Sao Paulo
    } cases[] = {{"Europe/Berlin", 1729989000}, {"America/Sao_Paulo", 1550370600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        messages.clear();
        setenv("TZ", c.zone, 1);
        RunIn(src, "printf 12345 > first && touch -d @" + std::to_string(c.time) + " first");
        IntoArchive();
        SetCurrent(0, "first");
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        EXPECT_TRUE(messages.empty()) << messages[0];
        EXPECT_FALSE(access((src + "/first").c_str(), F_OK) == 0);
        RunIn(src, "zip -q -d m.zip first");
        setenv("TZ", "UTC", 1);
    }
}

// The checksum each format keeps (CRC-32 of ZIP and ARJ, CRC-16 of LHA) is the source's once the
// real archiver added it: the source goes.
TEST_F(ArchiveOps, AMoveIntoAnArchiveThatHoldsTheSourceDeletesIt) {
    RunIn(src,
          "printf first > one && lha a x.lzh one >/dev/null 2>&1 && arj a x.arj one >/dev/null && rm one");
    for (const char* archive : {"m.zip", "x.lzh", "x.arj"}) {
        SCOPED_TRACE(archive);
        messages.clear();
        RunIn(src, "head -c 70000 /dev/urandom > new.bin");
        const std::string bytes = ReadFileBytes(src + "/new.bin");
        IntoArchive(archive);
        SetCurrent(0, "new.bin");
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        EXPECT_TRUE(messages.empty()) << messages[0];
        EXPECT_FALSE(access((src + "/new.bin").c_str(), F_OK) == 0);
        RunIn(src, std::string("mkdir -p check && cd check && ") +
                       (archive[2] == 'z'   ? "unzip -q ../m.zip new.bin"
                        : archive[2] == 'l' ? "lha x ../x.lzh new.bin >/dev/null"
                                            : "arj e ../x.arj new.bin >/dev/null"));
        EXPECT_EQ(ReadFileBytes(src + "/check/new.bin"), bytes);
        RunIn(src, "rm -rf check");
    }
}

// A move out of an archive deletes a member only when the file it extracted holds it whole: an
// extractor that ends cleanly with other bytes (of the member's size, or not) leaves the member, and
// that file is not put in place.
TEST_F(ArchiveOps, AMoveOutDeletesOnlyMembersThatArrivedWhole) {
    for (const char* bytes : {"ZZ", "ZZZ"}) {
        SCOPED_TRACE(bytes);
        messages.clear();
        RunIn(out, "rm -f a.txt");
        ArchiverCommandTable[kArchiveZip].Extract =
            (std::string("sh -c 'printf ") + bytes + " > \"$1\"'").c_str();
        FromArchive();
        SetCurrent(0, "a.txt");
        Console->PushKey(KEYCODE_ENTER);
        CopyMoveArchiveFiles(Panels, 0, true);
        EXPECT_EQ(DirectoryNames(out), std::vector<std::string>{});
        EXPECT_EQ(Members(src + "/m.zip").size(), 4u);
        EXPECT_EQ(messages, std::vector<std::string>{"Not extracted | a.txt"});
    }
}

}  // namespace
