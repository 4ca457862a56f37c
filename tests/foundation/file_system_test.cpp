/*
 * Runs the path functions against real entries in a temporary directory and checks the effect
 * through direct POSIX calls, so a function's own answer is not the only proof. Paths are kept as
 * byte strings and turned into wide strings at each call. The tests expect 0 for success and an
 * errno value for failure, with FIND_NO_MORE_FILES for a name that a lookup did not find.
 * Permission checks that root would bypass run as another user. The last tests cover user and
 * group names, access bits and texts.
 */
#include "foundation/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/dir_search.h"
#include "tests/foundation/scratch_dir.h"

namespace {

// The returned object is a temporary that lives until the end of the full expression, so
// W(path).Data() may be passed straight to a call, but the pointer must not be stored for a later
// statement.
Westring W(const std::string& bytes) {
    return Westring(bytes.c_str());
}

// Uses lstat, so a dangling link counts as existing and a link is not followed to its target.
bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

TEST(RenamePath, NeverReplaces) {
    ScratchDir dir;
    std::string from = dir.Write("from", "source");
    std::string existing = dir.Write("existing", "keep me");
    std::string dangling = dir / "dangling";
    ASSERT_EQ(symlink("missing-target", dangling.c_str()), 0);

    // Both files are read back because an error code alone would not show that neither was
    // touched.
    EXPECT_EQ(RenamePath(W(from).Data(), W(existing).Data()), EEXIST);
    EXPECT_EQ(ReadWholeFile(from), "source");
    EXPECT_EQ(ReadWholeFile(existing), "keep me");

    EXPECT_EQ(RenamePath(W(from).Data(), W(dangling).Data()), EEXIST) << "a dangling link is a name too";
    EXPECT_EQ(ReadWholeFile(from), "source");
    // readlink adds no terminator. The zeroed array and the byte held back make the result a valid
    // string for the comparison.
    char target[64] = {};
    ASSERT_GT(readlink(dangling.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "missing-target");
    // Renaming through the link would have created its target, so the target must still be
    // missing.
    EXPECT_FALSE(Exists(dir / "missing-target"));

    EXPECT_EQ(RenamePath(W(from).Data(), W(dir / "free").Data()), 0);
    EXPECT_EQ(ReadWholeFile(dir / "free"), "source");
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(RenamePath(W(dir / "gone").Data(), W(dir / "other").Data()), ENOENT);
}

TEST(RenamePath, CaseChangeOfTheSameFile) {
    ScratchDir dir;
    std::string lower = dir.Write("name", "x");
    std::string upper = dir / "NAME";
    std::string other = dir / "other";
    // Two names of one file stand in for a file system that ignores case.
    ASSERT_EQ(link(lower.c_str(), upper.c_str()), 0);
    ASSERT_EQ(link(lower.c_str(), other.c_str()), 0);
    EXPECT_EQ(RenamePath(W(lower).Data(), W(upper).Data()), 0);
    // These two names also belong to one file, so being the same file is not enough: the names
    // must differ in case alone.
    EXPECT_EQ(RenamePath(W(upper).Data(), W(other).Data()), EEXIST) << "not a change of case";
    // No entry is called PLAIN yet, so this change of case is an ordinary rename to a free name.
    EXPECT_EQ(RenamePath(W(dir.Write("plain", "p")).Data(), W(dir / "PLAIN").Data()), 0);
    EXPECT_EQ(ReadWholeFile(dir / "PLAIN"), "p");
}

TEST(RemoveFile, JudgesTheEntryItself) {
    ScratchDir dir;
    // Unlinking needs write permission on the directory, not on the file. Opening the directory to
    // everyone means that the EACCES expected below comes from the file's own mode.
    chmod(dir.Path().c_str(), 0777);
    std::string read_only = dir.Write("read-only", "r", 0444);
    std::string link = dir / "link-to-read-only";
    ASSERT_EQ(symlink(read_only.c_str(), link.c_str()), 0);
    std::string dangling = dir / "dangling";
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    std::string writable = dir.Write("writable", "w", 0666);
    // chmod ignores the umask, which could otherwise remove the write bit for others that the last
    // removal relies on.
    chmod(writable.c_str(), 0666);

    EXPECT_TRUE(RunAsNobody([&] {
        // The order matters: the read-only file is refused first and must survive the removal of
        // the link to it. That link is removed with 0 although its target was refused, so the
        // target's mode does not count.
        return RemoveFile(W(read_only).Data()) == EACCES && Exists(read_only) &&
               RemoveFile(W(link).Data()) == 0 && !Exists(link) && Exists(read_only) &&
               RemoveFile(W(dangling).Data()) == 0 && !Exists(dangling) &&
               RemoveFile(W(writable).Data()) == 0;
    }));
    EXPECT_TRUE(Exists(read_only));
    EXPECT_FALSE(Exists(writable));
    EXPECT_EQ(RemoveFile(W(dir / "missing").Data()), ENOENT);
}

TEST(FileSystem, DirectoriesAndCurrentDirectoryOfAnyLength) {
    ScratchDir dir;
    // The current directory belongs to the whole process, so it is put back at the end, before the
    // scratch directory goes out of scope.
    Westring saved = GetCurrentDir();
    ASSERT_GT(saved.Length(), 0);
    ASSERT_EQ(SetCurrentDir(W(dir.Path()).Data()), 0);
    std::string expected = dir.Path();
    std::string part(200, 'd');
    for (int depth = 0; depth < 30; ++depth) {  // about 6000 bytes, beyond PATH_MAX
        // Each step uses a relative name of 200 bytes, because the kernel refuses a single path
        // argument beyond PATH_MAX. Only GetCurrentDir has to deal with the full length, 30 * 201
        // = 6030 bytes after the scratch path.
        ASSERT_EQ(CreateDir(W(part).Data()), 0);
        ASSERT_EQ(SetCurrentDir(W(part).Data()), 0);
        expected += "/" + part;
    }
    EXPECT_EQ(std::string(GetCurrentDir().ToUtf8().Data()), expected);
    EXPECT_EQ(CreateDir(W(part).Data()), 0);
    EXPECT_EQ(CreateDir(W(part).Data()), EEXIST);
    EXPECT_EQ(RemoveDir(W(part).Data()), 0);
    EXPECT_EQ(RemoveDir(W(part).Data()), ENOENT);
    ASSERT_EQ(SetCurrentDir(saved.Data()), 0);
}

TEST(FileSystem, LinkTargetOfAnyLength) {
    ScratchDir dir;
    std::string target(3000, 't');
    // The escape ends at n, which is not a hexadecimal digit, so this adds three bytes and makes
    // 3003. E9 would begin a three-byte UTF-8 sequence, but n cannot continue it.
    target += "\xE9nd";  // bytes that are not UTF-8 come back as they were
    std::string link = dir / "long-link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(std::string(ReadLinkTarget(W(link).Data()).ToUtf8().Data()), target);
    // A file that is not a link gives an empty text.
    EXPECT_EQ(ReadLinkTarget(W(dir.Write("file", "")).Data()).Length(), 0);
}

TEST(FileSystem, PathTimesAfter2038) {
    ScratchDir dir;
    std::string path = dir.Write("f", "");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The seconds exceed 2147483647, the largest signed 32-bit value, so a narrowing anywhere on
    // the way would change the result.
    const TimeStamp future(int64_t{5000000000}, 250000000);  // 2128
    ASSERT_EQ(SetPathTime(W(path).Data(), future), 0);
    TimeStamp got;
    ASSERT_EQ(GetPathTime(W(path).Data(), got), 0);
    EXPECT_EQ(got, future);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the access time stays";
    EXPECT_EQ(GetPathTime(W(dir / "missing").Data(), got), ENOENT);
}

TEST(FileSystem, SpecialFilesAndDiskSpace) {
    ScratchDir dir;
    EXPECT_TRUE(IsSpecialFile(L"/dev/null"));
    EXPECT_FALSE(IsSpecialFile(W(dir.Write("f", "")).Data()));
    EXPECT_FALSE(IsSpecialFile(W(dir / "missing").Data()));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(IsSpecialFile(W(dir / "fifo").Data()));

    // Starting from zero lets the checks below show that the call filled in the total and the
    // unit.
    int64_t total = 0, free = 0;
    unsigned unit = 0;
    ASSERT_EQ(GetDiskSpace(W(dir.Path()).Data(), total, free, unit), 0);
    EXPECT_GT(unit, 0u);
    EXPECT_GT(total, 0);
    EXPECT_LE(free, total);
    EXPECT_EQ(GetDiskSpace(W(dir / "missing").Data(), total, free, unit), ENOENT);
}

TEST(FileSystem, MakeWritableAndRestore) {
    ScratchDir dir;
    std::string path = dir.Write("f", "", 0444);
    TModeBackup backup;
    ASSERT_EQ(MakeWritable(backup, W(path).Data()), 0);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the owner's write bit is added: 0444 becomes 0644, not 0666.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    RestoreWriteMode(backup);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_FALSE(backup.changed);

    TModeBackup writable;
    // A file its owner can already write is answered with EACCES, not 0, as there is no mode to
    // change.
    EXPECT_EQ(MakeWritable(writable, W(dir.Write("w", "", 0644)).Data()), EACCES);
    EXPECT_EQ(MakeWritable(writable, W(dir / "missing").Data()), ENOENT);
}

TEST(FileSystem, GetPathFlagsLooksUpTheExactName) {
    ScratchDir dir;
    dir.Write("a*", "");
    dir.Write("ab", "", 0444);
    dir.Write(".hidden", "");
    mkdir((dir / "sub").c_str(), 0755);
    symlink("sub", (dir / "to-sub").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    struct Case {
        const char* name;
        int answer;
        int flags;
    };
    // As patterns, "a*" would also match "ab", and "a?" would match both. Here "a*" finds only
    // itself and "a?" finds nothing. A missing name in an existing directory differs from a
    // missing directory, which gives ENOENT. A link to a directory carries both flags.
    const Case cases[] = {
        {"a*", 0, 0},
        {"ab", 0, ENTRY_NOT_WRITABLE},
        {".hidden", 0, ENTRY_HIDDEN},
        {"sub", 0, ENTRY_DIRECTORY},
        {"to-sub", 0, ENTRY_LINK | ENTRY_DIRECTORY},
        {"dangling", 0, ENTRY_LINK | ENTRY_BROKEN_LINK},
        {"a?", FIND_NO_MORE_FILES, -1},
        {"missing", FIND_NO_MORE_FILES, -1},
        {"no-dir/x", ENOENT, -1},
    };
    for (const Case& c : cases) {
        // Set again for each row, so that the rows expecting -1 prove a failed lookup leaves the
        // flags alone.
        int flags = -1;
        EXPECT_EQ(GetPathFlags(W(dir / c.name).Data(), flags), c.answer) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
    }
}

TEST(FileSystem, UsersGroupsAndAccessBits) {
    EXPECT_EQ(UserNameToId("root"), 0);
    EXPECT_EQ(UserNameToId("no-such-user-here"), -1);
    EXPECT_EQ(GroupNameToId("root"), 0);
    EXPECT_EQ(GroupNameToId("no-such-group-here"), -1);
    EXPECT_STREQ(UserIdToName(0).Data(), "root");
    // An id without an account comes back as its decimal digits; the test relies on these high ids
    // being unassigned.
    EXPECT_STREQ(UserIdToName(3999999).Data(), "3999999");
    EXPECT_STREQ(GroupIdToName(3999998).Data(), "3999998");
    EXPECT_TRUE(IsInGroup(getegid()));
    EXPECT_FALSE(IsInGroup(3999997));

    entry* item = NewEntry(L"x");
    // One digit for each class: 7 for the owner, 5 for the group, 1 for others. The ids below are
    // changed so that each class applies in turn.
    item->mode = 0751;
    item->uid = geteuid();
    item->gid = 3999997;
    EXPECT_EQ(GetAccessBits(*item), 7);
    item->uid = 3999996;
    EXPECT_EQ(GetAccessBits(*item), 1);
    item->gid = getegid();
    EXPECT_EQ(GetAccessBits(*item), 5);
    FreeEntry(item);
}

TEST(FileSystem, ModeAndErrorTexts) {
    struct Case {
        int mode;
        const char* text;
    };
    // A special bit takes the place of the x: lower case where execution is also allowed, upper
    // case where it is not, as in 02640. The file type bits in 0100755 leave the text unchanged.
    const Case cases[] = {
        {04755, "rwsr-xr-x"}, {01777, "rwxrwxrwt"}, {02640, "rw-r-S---"},   {0, "---------"},
        {07000, "--S--S--T"}, {0644, "rw-r--r--"},  {0100755, "rwxr-xr-x"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ModeToText(c.mode).Data(), c.text);
    EXPECT_STREQ(ErrorText(13).ToUtf8().Data(), "Permission denied (13)");
    EXPECT_STREQ(ErrorText(2).ToUtf8().Data(), "No such file or directory (2)");
    // The answer is 0 even for a path that does not exist, so it is no proof that a file was
    // changed.
    EXPECT_EQ(SetFileAttribs(L"/nonexistent", 7), 0);
}
