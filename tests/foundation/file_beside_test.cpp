#include "foundation/file_beside.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/look_alike_names.h"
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

// In a directory the caller holds open and lends (a copy into a directory of many files): each
// file publishes, refuses a name that appeared, and is dropped relative to it; the bits are the
// ones asked for whatever the umask, and the directory stays the caller's.
TEST_P(FileBesideTest, BorrowedDirectoryAndAssumedUmask) {
    ScratchOn dir(GetParam().base);
    ASSERT_FALSE(dir.Path().empty());
    int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    const mode_t old = umask(022);
    const struct {
        mode_t mask;
        bool assumed;
        mode_t mode;
    } cases[] = {{022, true, 0644},  {022, true, 0666},  {077, true, 0644}, {0, true, 0777},
                 {022, false, 0666}, {027, false, 0640}, {022, true, 01755}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "f" + std::to_string(n++);
        umask(c.mask);
        {
            FileBeside file;
            if (c.assumed) file.AssumeUmask(c.mask);
            ASSERT_EQ(file.Create(directory, name.c_str(), c.mode, nullptr, true), 0);
            WriteAll(file.Descriptor(), name);
            ASSERT_EQ(file.Publish(false), 0);
        }
        umask(022);
        struct stat status;
        ASSERT_EQ(stat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(ReadWholeFile(dir / name), name);
    }
    umask(old);
    {
        FileBeside raced, dropped;
        ASSERT_EQ(raced.Create(directory, "f0", 0644, nullptr, true), 0);
        EXPECT_EQ(raced.Publish(false), EEXIST);
        ASSERT_EQ(dropped.Create(directory, "dropped", 0644, nullptr, true), 0);
        WriteAll(dropped.Descriptor(), "never published");
    }
    EXPECT_EQ(ReadWholeFile(dir / "f0"), "f0");
    EXPECT_EQ(DirectoryNames(dir.Path()).size(), sizeof cases / sizeof cases[0]);
    struct stat still;
    EXPECT_EQ(fstat(directory, &still), 0);  // not closed by the files that borrowed it
    close(directory);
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
        if (write(replaced.Descriptor(), "whole", 5) != 5 || replaced.Publish(true) != 0) return false;
        FileBeside lent;
        int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        lent.AssumeUmask(022);
        if (lent.Create(directory, "lent", 0644, nullptr, true) != 0 || !lent.Unnamed()) return false;
        const bool published = write(lent.Descriptor(), "lent", 4) == 4 && lent.Publish(false) == 0;
        close(directory);
        return published;
    }));
    EXPECT_EQ(ReadWholeFile(dir / "lent"), "lent");
    EXPECT_EQ(ReadWholeFile(fresh), "new");
    EXPECT_EQ(ReadWholeFile(old), "whole");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"fresh", "lent", "old", "warm"}));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FileBesideTest,
                         ::testing::Values(Way{"/tmp", true}, Way{"/dev/shm", true}, Way{"/tmp", false},
                                           Way{"/dev/shm", false}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.base[1] == 't' ? "ext4" : "tmpfs") +
                                    (info.param.unnamed ? "Unnamed" : "Named");
                         });

// A writer in another process that made a named file beside `destination` and then waits to be
// killed; answers its pid and the name it made.
std::pair<pid_t, std::string> WriterInChild(const std::string& destination, const char* suffix) {
    int ready[2];
    if (pipe(ready) != 0) return {-1, ""};
    pid_t writer = fork();
    if (writer == 0) {
        AllowUnnamedFiles(false);
        FileBeside file;
        if (file.Create(destination.c_str(), 0600, suffix) != 0) _exit(1);
        ssize_t ignored = write(file.Descriptor(), "partial", 7);
        ignored = write(ready[1], file.TemporaryPath().Data(), file.TemporaryPath().Length());
        (void)ignored;
        pause();
        _exit(0);
    }
    close(ready[1]);
    char name[4096];
    ssize_t n = read(ready[0], name, sizeof name);
    close(ready[0]);
    return {writer, n > 0 ? std::string(name, static_cast<size_t>(n)) : ""};
}

void Reap(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The sweep takes what a dead writer of this program left and nothing else: not a live writer's
// file (another process holds its lock), not this process's own, and never a file of the user's,
// whatever its name (a name is no proof; the mark on the file is), nor a copy of a leftover.
TEST(RemoveStaleFilesBeside, TakesOnlyFilesItsDeadWritersMarked) {
    ScratchDir dir;
    // This process's own file, named beside (made first: making it sweeps the directory once).
    AllowUnnamedFiles(false);
    FileBeside own;
    ASSERT_EQ(own.Create((dir / "own").c_str(), 0600), 0);
    AllowUnnamedFiles(true);
    WriteLookAlikes(dir.Path());
    std::vector<std::string> dead;
    for (const char* suffix : {".tmp", "!!!", ".yvsave", ".yv@@@.tmp"}) {
        auto [writer, name] = WriterInChild(dir / "f", suffix);
        ASSERT_FALSE(name.empty());
        Reap(writer);
        dead.push_back(name);
    }
    // A copy of a leftover that keeps its attributes, under another name of the same form, is no
    // file this program made.
    const std::string copy = dir / "f.yv-CopyOf.tmp";
    ASSERT_EQ(std::system(("cp --preserve=xattr '" + dead[0] + "' '" + copy + "'").c_str()), 0);
    auto [live, held] = WriterInChild(dir / "f", ".tmp");
    ASSERT_FALSE(held.empty());

    EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), static_cast<int>(dead.size()));
    for (const std::string& name : dead) EXPECT_NE(access(name.c_str(), F_OK), 0) << name;
    EXPECT_EQ(LostLookAlikes(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(access(copy.c_str(), F_OK), 0);
    EXPECT_EQ(access(held.c_str(), F_OK), 0) << "its writer lives";
    EXPECT_EQ(access(own.TemporaryPath().Data(), F_OK), 0);

    Reap(live);
    EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), 1) << "its writer is gone";
    EXPECT_NE(access(held.c_str(), F_OK), 0);
    EXPECT_EQ(access(own.TemporaryPath().Data(), F_OK), 0);
    EXPECT_EQ(LostLookAlikes(dir.Path()), std::vector<std::string>{});

    // A published file keeps no mark: renamed to a name of the form, it is the user's.
    ASSERT_EQ(own.Publish(true), 0);
    ASSERT_EQ(rename((dir / "own").c_str(), (dir / "own.yv-Renamd.tmp").c_str()), 0);
    EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), 0);
    EXPECT_EQ(access((dir / "own.yv-Renamd.tmp").c_str(), F_OK), 0);
}

}  // namespace
