#include "foundation/file_beside.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/scratch_dir.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct Way {
    const char* base;
    bool unnamed;  // O_TMPFILE allowed
};

class FileBesideTest : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override { AllowUnnamedFiles(GetParam().unnamed); }
    void TearDown() override { AllowUnnamedFiles(true); }
};

TEST_P(FileBesideTest, PublishesNewFilesWithoutReplacingAndOverwritesWhole) {
    ScratchOn dir(GetParam().base);
    ASSERT_FALSE(dir.Path().empty());
    const std::string fresh = dir / "fresh", raced = dir / "raced", old = dir / "old";
    {
        FileBeside file;
        ASSERT_EQ(file.Create(fresh.c_str(), 0640), 0);
        // Where the file system takes unnamed files, a test machine's ext4 and tmpfs do.
        EXPECT_EQ(file.Unnamed(), GetParam().unnamed);
        WriteAll(file.Descriptor(), "new bytes");
        EXPECT_EQ(DirectoryNames(dir.Path()).size(), GetParam().unnamed ? 0u : 1u);
        ASSERT_EQ(file.Publish(false), 0);
    }
    EXPECT_EQ(ReadWholeFile(fresh), "new bytes");
    struct stat status;
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    {
        FileBeside file;
        ASSERT_EQ(file.Create(raced.c_str(), 0600), 0);
        WriteAll(file.Descriptor(), "mine");
        // A name appears meanwhile, made by someone else.
        int other = open(raced.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(other, 0);
        WriteAll(other, "theirs");
        close(other);
        EXPECT_EQ(file.Publish(false), EEXIST);
    }
    EXPECT_EQ(ReadWholeFile(raced), "theirs");

    int fd = open(old.c_str(), O_WRONLY | O_CREAT, 0644);
    WriteAll(fd, "old bytes");
    close(fd);
    {
        FileBeside dropped;
        ASSERT_EQ(dropped.Create(old.c_str(), 0600, "!!!"), 0);
        WriteAll(dropped.Descriptor(), "never published");
    }
    {
        FileBeside file;
        ASSERT_EQ(file.Create(old.c_str(), 0600, "!!!"), 0);
        WriteAll(file.Descriptor(), "whole new bytes");
        EXPECT_EQ(ReadWholeFile(old), "old bytes");
        ASSERT_EQ(file.Publish(true), 0);
    }
    EXPECT_EQ(ReadWholeFile(old), "whole new bytes");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"fresh", "old", "raced"}));
}

// An ordinary user cannot link a descriptor by itself; the unnamed file is named all the same.
TEST(FileBeside, OrdinaryUserPublishesUnnamedFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0777);
    const std::string fresh = dir / "fresh", old = dir.Write("old", "old bytes");
    chown(old.c_str(), 65534, 65534);
    // Named once as root first, so that the form root uses is the one remembered.
    FileBeside warm;
    ASSERT_EQ(warm.Create((dir / "warm").c_str(), 0644), 0);
    ASSERT_EQ(warm.Publish(false), 0);
    EXPECT_TRUE(RunAsNobody([&] {
        FileBeside created, replaced;
        if (created.Create(fresh.c_str(), 0644) != 0 || !created.Unnamed()) return false;
        if (write(created.Descriptor(), "new", 3) != 3 || created.Publish(false) != 0) return false;
        if (replaced.Create(old.c_str(), 0644) != 0 || !replaced.Unnamed()) return false;
        if (write(replaced.Descriptor(), "whole", 5) != 5) return false;
        return replaced.Publish(true) == 0;
    }));
    EXPECT_EQ(ReadWholeFile(fresh), "new");
    EXPECT_EQ(ReadWholeFile(old), "whole");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"fresh", "old", "warm"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FileBesideTest,
                         ::testing::Values(Way{"/tmp", true}, Way{"/dev/shm", true}, Way{"/tmp", false},
                                           Way{"/dev/shm", false}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.base[1] == 't' ? "ext4" : "tmpfs") +
                                    (info.param.unnamed ? "Unnamed" : "Named");
                         });

// The sweep takes what a dead writer left and nothing else: not a live writer's file (another
// process holds its lock), not this process's own, not one still being made, not a user's file.
TEST(RemoveStaleFilesBeside, TakesOnlyWhatDeadWritersLeft) {
    ScratchDir dir;
    struct Case {
        const char* name;
        mode_t mode;
        bool stale;
    };
    const Case cases[] = {
        {"yv.ini.yv-Ab12Cd!!!", 0600, true},
        {"big.yv-q9Z0aa.tmp", 0644, true},
        {"a.txt.yv-xxxxxx.yvsave", 0600, true},
        {"p.yv-ABCDEF.yv@@@.tmp", 0600, true},
        {".yv-abcd1234.tmp", 0600, true},     // the copy's earlier form
        {"a.txt.Ab12Cd.yvsave", 0600, true},  // the editor's earlier form
        {"p.txt.Ab12Cd.yv@@@.tmp", 0600, true},
        {"report.backup.tmp", 0644, false},
        {"notes.tmp", 0644, false},
        {"x.yv-abc.tmp", 0644, false},
        {"x.yv-abcdef.tmp.txt", 0644, false},
        {"yv.ini.Ab12Cd!!!", 0644, true},
        {"born.yv-Ab12Cd.tmp", 0, false},  // no permission bits yet: its writer is setting it up
    };
    // This process's own file, named beside (made first: making it sweeps the directory once).
    AllowUnnamedFiles(false);
    FileBeside own;
    ASSERT_EQ(own.Create((dir / "own").c_str(), 0600), 0);
    AllowUnnamedFiles(true);
    for (const Case& c : cases) {
        dir.Write(c.name, "x");
        chmod((dir / c.name).c_str(), c.mode);
    }
    // A live writer in another process holds its file's lock.
    const std::string held = dir / "held.yv-Ab12Cd.tmp";
    dir.Write("held.yv-Ab12Cd.tmp", "x");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(held.c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        ssize_t ignored = write(ready[1], "r", 1);
        (void)ignored;
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    int stale = 0;
    for (const Case& c : cases) stale += c.stale;
    EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), stale);
    for (const Case& c : cases) EXPECT_EQ(access((dir / c.name).c_str(), F_OK) != 0, c.stale) << c.name;
    EXPECT_EQ(access(held.c_str(), F_OK), 0);
    EXPECT_EQ(access(own.TemporaryPath().Data(), F_OK), 0);

    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), 1) << "its writer is gone";
    EXPECT_NE(access(held.c_str(), F_OK), 0);
    EXPECT_EQ(access(own.TemporaryPath().Data(), F_OK), 0);
}

}  // namespace
