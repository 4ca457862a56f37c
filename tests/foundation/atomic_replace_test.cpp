#include "foundation/atomic_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "tests/foundation/scratch_dir.h"

namespace {

Westring W(const std::string& bytes) {
    return Westring(bytes.c_str());
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* record = readdir(d))
            if (record->d_name[0] != '.') names.insert(record->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(AtomicReplace, ReplacesKeepingModeAndOwner) {
    ScratchDir dir;
    std::string target = dir.Write("settings.ini", "old content", 0640);
    chmod(target.c_str(), 0640);
    ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    {
        AtomicReplace replace(W(target).Data(), "!!!");
        ASSERT_EQ(replace.Error(), 0);
        std::string temporary = replace.TemporaryPath().ToUtf8().Data();
        EXPECT_EQ(temporary.rfind(target + ".", 0), 0u);
        EXPECT_EQ(temporary.substr(temporary.size() - 3), "!!!");
        ASSERT_EQ(replace.File().WriteLine("new content"), 0);
        EXPECT_EQ(ReadWholeFile(target), "old content") << "nothing changes before the commit";
        ASSERT_EQ(replace.Commit(), 0);
    }
    EXPECT_EQ(ReadWholeFile(target), "new content\n");
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"settings.ini"});
}

TEST(AtomicReplace, UncommittedOrFailedLeavesTheOldFile) {
    ScratchDir dir;
    std::string target = dir.Write("history", "old");
    {
        AtomicReplace replace(W(target).Data());
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteLine("never committed");
    }
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"history"});

    mkdir((dir / "a-directory").c_str(), 0755);
    AtomicReplace directory(W(dir / "a-directory").Data());
    EXPECT_EQ(directory.Error(), EISDIR);
    EXPECT_EQ(directory.Commit(), EISDIR);

    chmod(dir.Path().c_str(), 0755);
    EXPECT_TRUE(RunAsNobody([&] {
        AtomicReplace denied(W(target).Data());
        return denied.Error() == EACCES && denied.Commit() == EACCES;
    }));
    EXPECT_EQ(ReadWholeFile(target), "old");
}

TEST(AtomicReplace, FullDiskIsReportedAndLosesNothing) {
    ScratchDir dir;
    std::string mount_point = dir / "small";
    mkdir(mount_point.c_str(), 0755);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{mount_point};
    std::string target = mount_point + "/data";
    {
        StdFile old(target.c_str(), SF_WRITE | SF_CREATE);
        old.WriteString("precious");
    }
    int commit = 0, write_error = 0;
    {
        AtomicReplace replace(W(target).Data());
        ASSERT_EQ(replace.Error(), 0);
        std::string block(65536, 'x');
        // The caller goes on writing after the first failure: the commit must still refuse.
        for (int i = 0; i < 8; ++i)
            if (int error = replace.File().Write(block.data(), block.size())) write_error = error;
        commit = replace.Commit();
    }
    EXPECT_EQ(write_error, ENOSPC);
    EXPECT_EQ(commit, ENOSPC);
    EXPECT_EQ(ReadWholeFile(target), "precious");
    EXPECT_EQ(Listing(mount_point), std::set<std::string>{"data"});
}

TEST(AtomicReplace, LinksAndNewFiles) {
    ScratchDir dir;
    std::string real = dir.Write("real", "old");
    std::string link = dir / "link";
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    {
        AtomicReplace replace(W(link).Data());
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteString("via link");
        ASSERT_EQ(replace.Commit(), 0);
    }
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadWholeFile(real), "via link");

    mode_t old_mask = umask(027);
    std::string fresh = dir / "fresh";
    {
        AtomicReplace replace(W(fresh).Data(), nullptr, SF_TEXT);
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteString("a\nb");
        ASSERT_EQ(replace.Commit(), 0);
    }
    umask(old_mask);
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(fresh), "a\r\nb");
}
