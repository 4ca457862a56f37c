// Members as files: extraction into a temporary directory of the level, reuse of the copy, packing a
// changed copy back, hostile member names, failing archivers, nested levels and the panels' hooks.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "archives/archive_panel.h"
#include "archives/archiver_commands.h"
#include "foundation/temp_dir.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"
#include "tests/archives/archive_test_support.h"
#include "tests/archives/archiver_run_support.h"
#include "viewer_editor/viewer_editor_hooks.h"

using namespace archive_test;

namespace {

// Runs extraction and packing back through real command lines (one test swaps in a stub that runs
// nothing) and checks the files on disk, the commands and the messages. The fixture points
// archiverRunHooks at RunWithShell, which logs to Commands, and ArchiveErrorSink at RecordError,
// which fills Errors; the sizes of these two vectors show whether an archiver ran or was refused.
// ExtractToTemp makes a copy, EditCopy changes it, and the next extraction or the Archive's
// destruction packs it back, so a test that must choose that moment holds the level in a
// unique_ptr. Comparing TempDirNames with the snapshot from SetUp shows whether an extraction
// directory stayed behind.
std::vector<std::string> Commands;
std::vector<std::string> Errors;  // text, then " | " and the detail line

// The shell's ExecuteCommand without a terminal: the line through /bin/sh, its exit status, -1 when
// a signal ended it.
int RunWithShell(const wchar_t* command, int, const wchar_t*, char) {
    const std::string line = Westring(command).ToUtf8().Data();
    // Logged before the run, so a command that fails or is killed still counts.
    Commands.push_back(line);
    return RunLineWithShell(line);
}

// Joins both parts into one string, so that a single comparison covers the message and the file it
// names.
void RecordError(const char* text, const Westring& detail) {
    Errors.push_back(std::string(text) + " | " + detail.ToUtf8().Data());
}

// The directories and files directly in the private temporary directory.
std::set<std::string> TempDirNames() {
    std::set<std::string> names;
    const std::string directory = GetTempDir().Data();
    // A directory that cannot be opened counts as empty. Only direct children are named, which is
    // enough to notice an extraction directory left behind.
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Inside single quotes the shell treats every character as plain except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link left by an archiver also counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

// Changes the copy as an editor would: new bytes and a new modification time.
void EditCopy(const Westring& copy, const std::string& bytes) {
    const std::string path = copy.ToUtf8().Data();
    WriteFileBytes(path, bytes);
    // UTIME_OMIT leaves the access time alone. The modification time is set outright, so that the
    // change does not depend on the clock having moved on since the extraction.
    struct timespec times[2] = {{0, UTIME_OMIT}, {kFixtureTime + 1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class ArchiveMembers : public ::testing::Test {
protected:
    void SetUp() override {
        // The command table and the hooks are globals. Both are put back to their defaults first
        // and only then are single hooks replaced, so nothing set by an earlier test carries over.
        SetDefaultArchiverCommands();
        archiverRunHooks = ArchiverRunHooks();
        archiverRunHooks.executeCommand = RunWithShell;
        archiverRunHooks.makeTempListFileName = MakeListName;
        ArchiveErrorSink = RecordError;
        Commands.clear();
        Errors.clear();
        // Taken last in the set-up. The tests compare against this snapshot and not against an
        // empty set, so entries that were there already do no harm.
        before = TempDirNames();
    }
    void TearDown() override {
        // The hooks and the sink point at functions of this test program and would stay in force
        // for whatever test runs next.
        ArchiveErrorSink = nullptr;
        archiverRunHooks = ArchiverRunHooks();
        SetDefaultArchiverCommands();
    }
    // A ZIP of files with these names and contents, made by zip in a directory of its own.
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        // A source directory for each archive, named after it, keeps files of another archive out
        // of this one.
        const std::string source = scratch / (name + ".src");
        mkdir(source.c_str(), 0755);
        std::string list;
        for (const auto& [file, bytes] : files) {
            const size_t slash = file.rfind('/');
            if (slash != std::string::npos) RunIn(source, "mkdir -p " + Quoted(file.substr(0, slash)));
            WriteFileBytes(source + "/" + file, bytes);
            // A name with a leading '-' would be read by zip as an option, so it is given as a
            // path: -x becomes ./-x. The member is still stored as -x.
            list += " " + Quoted(file[0] == '-' ? "./" + file : file);
        }
        EXPECT_TRUE(RunIn(source, "zip -q -X ../" + name + list));
        return scratch / name;
    }
    // Reads the member with unzip alone, so the check does not rest on the Archive class. Both
    // names stand between plain quotes, so neither may contain a single quote.
    std::string Unzipped(const std::string& zip, const std::string& member) {
        const std::string out = scratch / "unzipped";
        RunIn(scratch.Path(), "unzip -p '" + zip + "' '" + member + "' > '" + out + "'");
        return ReadFileBytes(out);
    }
    ScratchDir scratch;
    std::set<std::string> before;
};

TEST_F(ArchiveMembers, ViewTwiceExtractsOnceAndAnotherMemberReplacesTheCopy) {
    const std::string zip = Zip("a.zip", {{"one.txt", "first"}, {"d/two.txt", "second"}});
    auto archive = std::make_unique<Archive>(Westring(zip.c_str()), nullptr);
    ASSERT_EQ(archive->error, 0);
    const Westring copy = archive->ExtractToTemp(Westring(L"one.txt"));
    ASSERT_GT(copy.Length(), 0);
    EXPECT_EQ(ReadFileBytes(copy.ToUtf8().Data()), "first");
    // Kept for the checks below: the directory is named YV# plus a varying part, and its mode 0700
    // lets no other user read extracted members.
    const Westring directory = archive->tempDir;
    EXPECT_EQ(directory.FileNamePart().Left(3), Westring(L"YV#"));
    struct stat st;
    ASSERT_EQ(stat(directory.ToUtf8().Data(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(archive->ExtractToTemp(Westring(L"one.txt")), copy);
    EXPECT_EQ(Commands.size(), 1u) << "the second view reuses the copy";

    // A member is looked for in the level's current directory, so two.txt now means d/two.txt. The
    // new extraction also ends the life of the first copy.
    archive->currentDir = Westring(L"d");
    const Westring second = archive->ExtractToTemp(Westring(L"two.txt"));
    EXPECT_EQ(ReadFileBytes(second.ToUtf8().Data()), "second");
    EXPECT_EQ(Commands.size(), 2u) << "an unchanged copy is not packed back";
    EXPECT_FALSE(Exists(copy.ToUtf8().Data())) << "the first copy is removed";

    // Saved first, because the path goes with the level when it is destroyed.
    const Westring last = archive->tempDir;
    archive.reset();  // viewed only: leaving runs nothing
    EXPECT_EQ(Commands.size(), 2u);
    EXPECT_FALSE(Exists(last.ToUtf8().Data()));
    EXPECT_EQ(TempDirNames(), before);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ArchiveMembers, AnEditedCopyIsPackedBackBeforeTheNextMemberAndWhenLeaving) {
    const std::string zip = Zip("e.zip", {{"one.txt", "first"}, {"two.txt", "second"}});
    auto archive = std::make_unique<Archive>(Westring(zip.c_str()), nullptr);
    ASSERT_EQ(archive->error, 0);
    EditCopy(archive->ExtractToTemp(Westring(L"one.txt")), "first, edited");
    archive->ExtractToTemp(Westring(L"two.txt"));
    // In order: extract one.txt, pack the edited one.txt back, extract two.txt. The packing must
    // come before the next extraction, which removes the old copy and would take the edit with it.
    ASSERT_EQ(Commands.size(), 3u);
    EXPECT_NE(Commands[1].find("zip -r '" + zip + "' 'one.txt'"), std::string::npos) << Commands[1];
    EXPECT_EQ(Unzipped(zip, "one.txt"), "first, edited");

    // two.txt is already extracted, so this call returns the existing copy without a command. The
    // fourth command is therefore the update that the destruction runs.
    EditCopy(archive->ExtractToTemp(Westring(L"two.txt")), "second, edited");
    archive.reset();
    EXPECT_EQ(Commands.size(), 4u);
    EXPECT_EQ(Unzipped(zip, "two.txt"), "second, edited");
    EXPECT_EQ(TempDirNames(), before);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ArchiveMembers, HostileMemberNamesNeverWriteOutsideTheTemporaryDirectory) {
    // Each name would run "touch injected" (in the extraction directory, the command's own) if the
    // shell saw it unquoted.
    const std::string zip = Zip("h.zip", {{"it's.txt", "quote"},
                                          {"new\nline.txt", "newline"},
                                          {"x'; touch injected; echo '", "shell"},
                                          {"$(touch injected).txt", "dollar"},
                                          {"`touch injected`", "backquote"},
                                          {"-x", "dash"},
                                          {"a\\b", "zip backslash"},
                                          {"a/b", "zip slash"}});
    WriteFileBytes(scratch / "h.tar", TarArchive({{"new\nline.txt", "tar newline"},
                                                  {"x'; touch injected; echo '", "tar shell"},
                                                  {"../yv-outside-check", "up"},
                                                  {"--to-command=touch injected", "tar option"},
                                                  {"a\\b", "tar backslash"},
                                                  {"a/b", "tar slash"}}));
    Archive zipLevel(Westring(zip.c_str()), nullptr);
    Archive tarLevel(Westring((scratch / "h.tar").c_str()), nullptr);
    ASSERT_EQ(zipLevel.error, 0);
    ASSERT_EQ(tarLevel.error, 0);
    // The outcomes differ in what ran: kRefused means no command at all, kArchiverFailed one
    // command that did not produce the member's file. Both end in an empty path and one message.
    enum Outcome { kExtracted, kRefused, kArchiverFailed };
    struct Case {
        Archive* level;
        std::string dir, name;
        Outcome outcome;
        std::string contents;
    };
    const Case cases[] = {
        {&zipLevel, "", "it's.txt", kExtracted, "quote"},
        {&zipLevel, "", "x'; touch injected; echo '", kExtracted, "shell"},
        {&zipLevel, "", "$(touch injected).txt", kExtracted, "dollar"},
        {&zipLevel, "", "`touch injected`", kExtracted, "backquote"},
        // unzip writes the name without its control characters: not the member's file, an error.
        {&zipLevel, "", "new\nline.txt", kArchiverFailed, ""},
        {&tarLevel, "", "new\nline.txt", kExtracted, "tar newline"},
        {&tarLevel, "", "x'; touch injected; echo '", kExtracted, "tar shell"},
        {&tarLevel, "..", "yv-outside-check", kRefused, ""},
        {&zipLevel, "/tmp", "yv-outside-check", kRefused, ""},
        {&zipLevel, "a/../..", "yv-outside-check", kRefused, ""},
        {&zipLevel, "", "..", kRefused, ""},
        // A leading '-' is guarded in the archiver's word, not refused.
        {&zipLevel, "", "-x", kExtracted, "dash"},
        {&tarLevel, "", "--to-command=touch injected", kExtracted, "tar option"},
        // A backslash is part of the name on Unix: "a\b" is not the member b of directory a.
        {&zipLevel, "", "a\\b", kExtracted, "zip backslash"},
        {&zipLevel, "a", "b", kExtracted, "zip slash"},
        {&tarLevel, "", "a\\b", kExtracted, "tar backslash"},
        {&tarLevel, "a", "b", kExtracted, "tar slash"},
    };
    // One level above the private temporary directory. It is checked after every case, the
    // successful ones included, because the tar holding the ../ member is used for those as well.
    const std::string outside = std::string(GetTempDir().Data()) + "/../yv-outside-check";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + "|" + c.name);
        Commands.clear();
        Errors.clear();
        // Set directly, even to values such as ".." and "/tmp", so that the refusal is tested in
        // the extraction itself and not in the search for a directory.
        c.level->currentDir = Westring(c.dir.c_str());
        const Westring copy = c.level->ExtractToTemp(Westring(c.name.c_str()));
        if (c.outcome == kExtracted) {
            EXPECT_EQ(ReadFileBytes(copy.ToUtf8().Data()), c.contents);
            // The copy keeps the member's directory below the extraction directory: member b of a
            // lies at a/b there, while the single name a\b is one file at its top.
            const std::string inTemp = std::string(c.level->tempDir.ToUtf8().Data()) + "/" +
                                       (c.dir.empty() ? "" : c.dir + "/") + c.name;
            EXPECT_EQ(std::string(copy.ToUtf8().Data()), inTemp);
            EXPECT_FALSE(Exists(c.level->tempDir.ToUtf8().Data() + std::string("/injected")));
            EXPECT_TRUE(Errors.empty());
        } else {
            EXPECT_EQ(copy.Length(), 0);
            EXPECT_EQ(Commands.size(), c.outcome == kRefused ? 0u : 1u);
            ASSERT_EQ(Errors.size(), 1u);
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(Errors[0].rfind("An error occurred extracting | ", 0), 0u) << Errors[0];
        }
        EXPECT_FALSE(Exists(outside));
    }
}

// A single member named like a pattern reaches each archiver as that one name, extracting and
// packing back alike: bracketed for zip and unzip, with -spd for 7z, as it is for lha (which reads
// no patterns); the archivers that would read it as a pattern are not run at all.
TEST_F(ArchiveMembers, PatternNamesAreOneMemberForEveryArchiver) {
    // Records the line and reports success without running it, so every archiver type can be
    // tested whether or not its program is installed. No file is written here; where one is
    // needed, the test puts it there.
    archiverRunHooks.executeCommand = [](const wchar_t* command, int, const wchar_t*, char) {
        Commands.push_back(Westring(command).ToUtf8().Data());
        return 0;
    };
    const std::string work = scratch / "work";
    mkdir(work.c_str(), 0700);
    const std::string refused = "refused";
    // The line for "[ab]" and for "*", extracting (the update's differs only in its command).
    struct Case {
        int type;
        std::string brackets, star;
    };
    // Zip patterns have their special characters enclosed in a bracket class of their own: [ab]
    // becomes [[]ab], where [[] matches just the character '['. For tar, --no-unquote keeps it
    // from interpreting backslashes in the name.
    const Case cases[] = {
        {kArchiveZip, "'[[]ab]'", "'[*]'"},
        {kArchiveRar, refused, refused},
        {kArchiveLha, "'[ab]'", "'*'"},
        {kArchiveArj, refused, refused},
        {kArchiveAce, refused, refused},
        {kArchiveHa, refused, refused},
        {kArchiveGzip, "'[ab]'", "'*'"},
        {kArchiveTar, "--no-unquote '[ab]'", "--no-unquote '*'"},
        {kArchive7Zip, "-spd -- '[ab]'", "-spd -- '*'"},
        {kArchiveBzip2, "'[ab]'", "'*'"},
    };
    for (const Case& c : cases) {
        for (const bool update : {false, true}) {
            for (const std::string name : {"[ab]", "*"}) {
                SCOPED_TRACE(std::string(Westring(ArchiveTypeNames[c.type]).ToUtf8().Data()) + " " + name +
                             (update ? " update" : " extract"));
                // Packing back names the file on disk, which zip takes literally.
                const std::string literal = "'" + name + "'";
                // Zip is the one type whose word differs by direction: the bracketed form when
                // extracting, the plain quoted name when packing back. For the others the same
                // word is expected both ways.
                const std::string& word = update && c.type == kArchiveZip ? literal
                                          : name == "*"                   ? c.star
                                                                          : c.brackets;
                Commands.clear();
                Errors.clear();
                // There is no file at this path, so opening fails. Type and error are then set by
                // hand, which makes the level pass for an archive of each type in turn.
                Archive level(Westring((scratch / "none").c_str()), nullptr);
                level.type = c.type;
                level.error = 0;
                const ArchiverCommands& commands = ArchiverCommandTable[c.type];
                if (update) {
                    WriteFileBytes(work + "/" + name, "changed");
                    // These two fields are what an extraction would have left behind; with them
                    // set, the update finds the file in work as the copy to pack back.
                    level.tempDir = Westring(work.c_str());
                    level.extractedMember = Westring(name.c_str());
                    // The archiver here writes nothing: the copy is never taken as packed back.
                    EXPECT_FALSE(level.UpdateExtractedMember());
                    // The work directory belongs to the test and serves the following rounds, so
                    // the level must not still hold it as its extraction directory when it is
                    // destroyed.
                    level.tempDir = Westring();
                } else {
                    // What the archiver would have extracted: a run that leaves no file is a failure.
                    WriteFileBytes(work + "/" + name, "extracted");
                    EXPECT_EQ(
                        level.ExtractMember(Westring(name.c_str()), Westring(work.c_str())).Length() > 0,
                        word != refused);
                }
                // A refused name must leave no command, only the message, so there is no line to
                // compare and the round ends here.
                if (word == refused) {
                    EXPECT_TRUE(Commands.empty());
                    ASSERT_EQ(Errors.size(), 1u);
                    EXPECT_EQ(Errors[0], "The archiver would take this name as a pattern | " + name);
                    continue;
                }
                ASSERT_EQ(Commands.size(), 1u);
                const std::string command = (update ? commands.Compress : commands.Extract).Data();
                const std::string archive = Quoted(scratch / "none");
                std::string expected;
                // Commands come in two shapes. One with %f has its placeholders replaced, so "cmd
                // %a > %f" becomes "cmd 'archive' > 'name'", and it must hold %a too, or the
                // replacement throws. One without %f gets the archive and the name appended, in
                // that order.
                if (command.find("%f") != std::string::npos) {
                    expected = command;
                    expected.replace(expected.find("%a"), 2, archive);
                    expected.replace(expected.find("%f"), 2, word);
                } else {
                    expected = command + " " + archive + " " + word;
                }
                EXPECT_EQ(Commands[0], expected);
            }
        }
    }
}

// Viewing a member the archiver would read as a pattern is refused before any extraction directory
// is made: none stands while the box is up. The same archive's other members are viewed.
TEST_F(ArchiveMembers, APatternNameIsRefusedBeforeAnExtractionDirectoryIsMade) {
    const std::string source = scratch / "arj.src";
    mkdir(source.c_str(), 0755);
    WriteFileBytes(source + "/a[x]b", "pattern");
    WriteFileBytes(source + "/a[b", "bracket");
    // The quoted '*' reaches arj unexpanded, which then collects both files itself; the shell
    // never handles the bracketed names.
    ASSERT_TRUE(RunIn(source, "arj a -y ../p.arj '*' >/dev/null"));
    // Static, so that the lambda below can use it without a capture. It records the temporary
    // directory at the very moment the message is raised, which a check after the call could not
    // show.
    static std::set<std::string> atError;
    ArchiveErrorSink = [](const char* text, const Westring& detail) {
        RecordError(text, detail);
        atError = TempDirNames();
    };
    Archive level(Westring((scratch / "p.arj").c_str()), nullptr);
    ASSERT_EQ(level.error, 0);
    EXPECT_EQ(level.ExtractToTemp(L"a[x]b").Length(), 0);
    EXPECT_TRUE(Commands.empty());
    EXPECT_EQ(Errors, std::vector<std::string>{"The archiver would take this name as a pattern | a[x]b"});
    EXPECT_EQ(atError, before);
    // The lone '[' is never closed, so it forms no pattern and the name goes through to the
    // archiver.
    const Westring copy = level.ExtractToTemp(L"a[b");
    ASSERT_GT(copy.Length(), 0);
    EXPECT_EQ(ReadFileBytes(copy.ToUtf8().Data()), "bracket");
}

TEST_F(ArchiveMembers, AMemberThatIsALinkIsNotHandedOut) {
    // The link points at a file of the host. Tar extracts it without complaint, but opening the
    // copy would show that file's contents as the member's, so the level must treat it as a failed
    // extraction.
    ASSERT_TRUE(
        RunIn(scratch.Path(), "mkdir l && ln -s /etc/hostname l/link && cd l && tar -cf ../l.tar link"));
    Archive archive(Westring((scratch / "l.tar").c_str()), nullptr);
    ASSERT_EQ(archive.error, 0);
    EXPECT_EQ(archive.ExtractToTemp(Westring(L"link")).Length(), 0);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("An error occurred extracting"), std::string::npos);
    // The level forgets the directory as well as removing it, so a later extraction starts afresh.
    EXPECT_EQ(archive.tempDir.Length(), 0);
    EXPECT_EQ(TempDirNames(), before);
}

TEST_F(ArchiveMembers, FailingExtractionShowsTheStatusAndLeavesNothingToPackBack) {
    struct Case {
        int type;
        const char* extract;
        const char* status;
    };
    const std::string gz = scratch / "f.txt.gz";
    ASSERT_TRUE(RunIn(scratch.Path(), "printf data > f.txt && gzip -k f.txt"));
    // The member holds the 4 bytes "data". The first two cases write no file; the last two write 2
    // bytes, once with status 1 and once with status 0, where only the missing bytes give the
    // failure away.
    const Case cases[] = {
        {kArchiveGzip, "sh -c 'exit 3' %a %f", "(3)"},
        {kArchiveGzip, "kill -9 $$; : %a %f", "(-1)"},  // killed: a failure, never success
        // A part of the copy is written: not the member, whatever else.
        {kArchiveGzip, "gzip -dc %a | head -c 2 > %f; false", "(1)"},
        {kArchiveGzip, "gzip -dc %a | head -c 2 > %f", "(not extracted whole)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extract);
        // The defaults come back before each override, so a case changes its own command and
        // nothing else.
        SetDefaultArchiverCommands();
        ArchiverCommandTable[c.type].Extract = c.extract;
        Commands.clear();
        Errors.clear();
        auto archive = std::make_unique<Archive>(Westring(gz.c_str()), nullptr);
        ASSERT_EQ(archive->error, 0);
        ASSERT_EQ(archive->type, c.type);
        const Westring tempBase(GetTempDir().Data());
        EXPECT_EQ(archive->ExtractToTemp(Westring(L"f.txt")).Length(), 0);
        ASSERT_EQ(Errors.size(), 1u);
        // The directory's name is known just up to YV#, so the message is compared to that point
        // and the status is looked for separately below.
        EXPECT_EQ(Errors[0].rfind("An error occurred extracting | f.txt to " +
                                      std::string(tempBase.ToUtf8().Data()) + "/YV#",
                                  0),
                  0u)
            << Errors[0];
        EXPECT_NE(Errors[0].find(c.status), std::string::npos) << Errors[0];
        EXPECT_EQ(archive->tempDir.Length(), 0);
        EXPECT_EQ(archive->extractedMember.Length(), 0);
        EXPECT_EQ(TempDirNames(), before) << "the failed extraction's directory is removed";
        // With no member recorded as extracted, the destruction has nothing to pack back; the
        // single command is the failed extraction.
        archive.reset();
        EXPECT_EQ(Commands.size(), 1u) << "no update after a failed extraction";
    }
    // The gzip file is whole: it still holds its data.
    ASSERT_TRUE(RunIn(scratch.Path(), "gzip -dc f.txt.gz > back.txt"));
    EXPECT_EQ(ReadFileBytes(scratch / "back.txt"), "data");

    // The status is a hint: a copy that arrived whole is the member, whatever the archiver answered.
    ArchiverCommandTable[kArchiveGzip].Extract = "gzip -dc %a > %f; false";
    Errors.clear();
    auto archive = std::make_unique<Archive>(Westring(gz.c_str()), nullptr);
    const Westring copy = archive->ExtractToTemp(Westring(L"f.txt"));
    EXPECT_TRUE(Errors.empty()) << Errors[0];
    EXPECT_EQ(ReadFileBytes(copy.ToUtf8().Data()), "data");
}

// A copy that did not get into the archive stays and is named: the archiver failed, or it ended
// cleanly but the archive file did not change (nothing written), or changed without the copy.
TEST_F(ArchiveMembers, AFailedUpdateKeepsTheCopyAndNamesIt) {
    // None of these commands stores the copy. In the third, the archive's path is the first word
    // after the script and so becomes $0: touch changes the file's time but not its contents,
    // which shows that a changed archive file is no proof of an update.
    const struct {
        const char* compress;
        const char* why;
    } cases[] = {
        {"sh -c 'exit 4'", "(4)"},
        {"true", "(the archive does not hold the changed copy)"},
        {"sh -c 'touch \"$0\"'", "(the archive does not hold the changed copy)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compress);
        Errors.clear();
        const std::string zip = Zip("u.zip", {{"one.txt", "first"}});
        ArchiverCommandTable[kArchiveZip].Compress = c.compress;
        auto archive = std::make_unique<Archive>(Westring(zip.c_str()), nullptr);
        ASSERT_EQ(archive->error, 0);
        const Westring copy = archive->ExtractToTemp(Westring(L"one.txt"));
        EditCopy(copy, "changed");
        // The update runs within the destruction, where no caller can receive a result, so the
        // outcome is seen only through the two messages.
        archive.reset();
        ASSERT_EQ(Errors.size(), 2u);
        EXPECT_EQ(Errors[0], "An error occurred updating | one.txt to " + zip + " " + c.why);
        // Kept outside the private temporary directory, which goes when the program ends.
        const std::string prefix = "The changed copy is kept in | ";
        ASSERT_EQ(Errors[1].rfind(prefix, 0), 0u) << Errors[1];
        const std::string kept = Errors[1].substr(prefix.size());
        EXPECT_NE(kept.rfind(std::string(GetTempDir().Data()) + "/", 0), 0u) << kept;
        EXPECT_NE(kept.find("/yv-kept-"), std::string::npos) << kept;
        // The last 8 characters are "/one.txt": the kept file has its member's name inside a
        // directory made for it.
        EXPECT_EQ(kept.substr(kept.size() - 8), "/one.txt");
        EXPECT_EQ(ReadFileBytes(kept), "changed");
        EXPECT_FALSE(Exists(copy.ToUtf8().Data()));
        EXPECT_EQ(Unzipped(zip, "one.txt"), "first");
        // Removes the directory that was made for the kept copy. The search starts one past the
        // slash before yv-kept-, so it finds the slash that ends that name: /x/yv-kept-1/one.txt
        // gives /x/yv-kept-1.
        RunIn("/", "rm -rf '" + kept.substr(0, kept.find('/', kept.find("/yv-kept-") + 1)) + "'");
        // zip adds to an archive that exists already, so the file must go before the next case
        // builds its own.
        RunIn(scratch.Path(), "rm -rf u.zip u.zip.src");
    }
}

TEST_F(ArchiveMembers, DotSlashArchiveExtractsUnderItsDotSlashPath) {
    // Naming the member ./x makes tar store it with that prefix, while the level lists it as x.
    ASSERT_TRUE(RunIn(scratch.Path(), "mkdir s && printf dot > s/x && cd s && tar -cf ../s.tar ./x"));
    auto archive = std::make_unique<Archive>(Westring((scratch / "s.tar").c_str()), nullptr);
    ASSERT_EQ(archive->error, 0);
    const Westring copy = archive->ExtractToTemp(Westring(L"x"));
    ASSERT_EQ(Commands.size(), 1u);
    // Tar looks for the name as it was stored, so a plain x would not be found. The level has to
    // put the prefix back, and the copy's path and extractedMember then carry it too.
    EXPECT_NE(Commands[0].find(" './x'"), std::string::npos) << Commands[0];
    EXPECT_EQ(copy, archive->tempDir + L"/./x");
    EXPECT_EQ(ReadFileBytes(copy.ToUtf8().Data()), "dot");
    EXPECT_EQ(archive->extractedMember, Westring(L"./x"));
}

TEST_F(ArchiveMembers, EditingAMemberOfAZipInsideATarUpdatesBothArchives) {
    const std::string inner = Zip("inner.zip", {{"doc.txt", "inner text"}});
    ASSERT_TRUE(
        RunIn(scratch.Path(), "mkdir -p t/sub && mv inner.zip t/sub/ && cd t && tar -cf ../outer.tar sub"));
    // Fills in the panels' hooks, through which the levels are opened and closed from here on.
    InstallArchiveHooks();
    const std::string outerPath = scratch / "outer.tar";
    Archive* outer = panelHooks.openArchiveLevel(Westring(outerPath.c_str()), nullptr);
    ASSERT_NE(outer, nullptr);
    // The path is relative to the outer archive. The member is first extracted by the outer level,
    // and the nested level then works on that copy.
    Archive* nested = panelHooks.openArchiveLevel(Westring(L"sub/inner.zip"), outer);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->parent, outer);
    EXPECT_EQ(nested->type, kArchiveZip);
    EXPECT_EQ(nested->GetDisplayPath(), Westring((outerPath + "/sub/inner.zip").c_str()));
    EditCopy(nested->ExtractToTemp(Westring(L"doc.txt")), "edited inside");
    // Leaving both levels, innermost first.
    EXPECT_EQ(panelHooks.closeArchiveLevel(nested), outer);
    EXPECT_EQ(panelHooks.closeArchiveLevel(outer), nullptr);
    EXPECT_TRUE(Errors.empty());
    // Unpacked with tar and unzip alone, so the result is checked without the code under test.
    ASSERT_TRUE(RunIn(scratch.Path(), "mkdir back && cd back && tar -xf ../outer.tar"));
    EXPECT_EQ(Unzipped(scratch / "back/sub/inner.zip", "doc.txt"), "edited inside");
    EXPECT_EQ(TempDirNames(), before);
    // TearDown does not reset these hooks, so each test that installs them clears them itself.
    panelHooks = PanelHooks();
    viewerEditorHooks.extractArchiveMember = nullptr;
}

TEST_F(ArchiveMembers, AMemberThatIsNoArchiveOpensNoLevel) {
    const std::string zip = Zip("n.zip", {{"plain.txt", "just text"}});
    InstallArchiveHooks();
    Archive* outer = panelHooks.openArchiveLevel(Westring(zip.c_str()), nullptr);
    ASSERT_NE(outer, nullptr);
    // The member can be extracted but is not an archive; the next name is not in the archive at
    // all. Both give null and leave the outer level open, so it must still be closed.
    EXPECT_EQ(panelHooks.openArchiveLevel(Westring(L"plain.txt"), outer), nullptr);
    EXPECT_EQ(panelHooks.openArchiveLevel(Westring(L"missing.zip"), outer), nullptr);
    panelHooks.closeArchiveLevel(outer);
    EXPECT_EQ(TempDirNames(), before);
    panelHooks = PanelHooks();
    viewerEditorHooks.extractArchiveMember = nullptr;
}

TEST_F(ArchiveMembers, PanelHooksGiveTotalsNameTreeAndSizes) {
    const std::string zip =
        Zip("t.zip", {{"top.txt", "0123456789"}, {"a/x.txt", "hello"}, {"a/b/c.txt", "abc"}});
    InstallArchiveHooks();
    Archive* level = panelHooks.openArchiveLevel(Westring(zip.c_str()), nullptr);
    ASSERT_NE(level, nullptr);
    int64_t unpacked = 0, packed = 0;
    panelHooks.archiveTotals(level, unpacked, packed);
    // 10 + 5 + 3 bytes. The packed total depends on what zip chose for each file, so it is just
    // required to be above 0.
    EXPECT_EQ(unpacked, 18);
    EXPECT_GT(packed, 0);
    EXPECT_EQ(panelHooks.archiverName(level), Westring(L"ZIP"));

    CTree* tree = panelHooks.archiveBuildDirectoryTree(level);
    ASSERT_NE(tree, nullptr);
    // The tree's root is named after the archive's own path, so a directory inside is looked up by
    // that path followed by /a/b.
    EXPECT_NE(FindTreeNode(*tree, (Westring(zip.c_str()) + L"/a/b").Data(), false), nullptr);
    // The hook adds to these global counters, so they start from 0 here for the exact values
    // below.
    SizeCountBytes = 0;
    SizeCountFiles = 0;
    SizeCountDirectories = 0;
    // An empty path makes the archive's root the current directory, from which the name a is then
    // resolved.
    level->FindFirst(Westring());
    // 5 + 3 bytes in the two files below a. The one directory counted is b, as a itself is left
    // out.
    EXPECT_EQ(panelHooks.archiveCountDirectorySize(level, Westring(L"a"), nullptr, tree), 8);
    EXPECT_EQ(SizeCountBytes.load(), 8);
    EXPECT_EQ(SizeCountFiles.load(), 2);
    EXPECT_EQ(SizeCountDirectories.load(), 1);
    DeleteArchiveTree(tree);
    panelHooks.closeArchiveLevel(level);
    panelHooks = PanelHooks();
    viewerEditorHooks.extractArchiveMember = nullptr;
}

}  // namespace
