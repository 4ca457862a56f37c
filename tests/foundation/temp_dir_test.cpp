/*
 * Checks a temporary directory that is private to the process, through the real file system. The
 * fixture points TMP at a scratch base and drops the remembered directory before and after each
 * test, so the first GetTempDir() in a test makes a new one there. The tests then look at names,
 * modes, exclusive creation and removal, and one forks to see what happens when processes exit.
 */
#include "foundation/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/foundation/scratch_dir.h"

namespace {

// Each test gets a fresh private directory under its own scratch base.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before TMP changes: a directory already made stays in use for the whole
        // process and would lie outside base_.
        RemoveTempDir();
        const char* saved = getenv("TMP");
        had_tmp_ = saved != nullptr;
        if (saved) saved_tmp_ = saved;
        setenv("TMP", base_.Path().c_str(), 1);
    }
    void TearDown() override {
        // Runs while base_ still exists, since members are destroyed only after TearDown.
        RemoveTempDir();
        if (had_tmp_)
            setenv("TMP", saved_tmp_.c_str(), 1);
        else
            unsetenv("TMP");
    }

    static bool Exists(const std::string& path) {
        // lstat looks at a link itself, so a dangling link still counts as existing.
        struct stat status;
        return lstat(path.c_str(), &status) == 0;
    }

    ScratchDir base_;
    // Tells an unset TMP from one set to an empty string.
    bool had_tmp_ = false;
    std::string saved_tmp_;
};

}  // namespace

TEST_F(TempDirTest, PrivateDirectoryIsMadeOnceWithMode0700) {
    std::string dir = GetTempDir().Data();
    EXPECT_EQ(dir.rfind(base_.Path() + "/yv-", 0), 0u) << dir;
    // The 10 characters are the four of "/yv-" and six more.
    EXPECT_EQ(dir.size(), base_.Path().size() + 10);
    struct stat status;
    ASSERT_EQ(lstat(dir.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(std::string(GetTempDir().Data()), dir) << "one directory per process";
    EXPECT_EQ(std::string(TempFilePath(L"YV#1.0").ToUtf8().Data()), dir + "/YV#1.0");
}

TEST_F(TempDirTest, FilesAreCreatedExclusively) {
    StdFile file;
    ASSERT_EQ(CreateTempFile(L"list", file), 0);
    ASSERT_EQ(file.WriteLine("name"), 0);
    ASSERT_EQ(file.Close(), 0);
    std::string path = TempFilePath(L"list").ToUtf8().Data();
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadWholeFile(path), "name\n");

    StdFile again;
    EXPECT_EQ(CreateTempFile(L"list", again), EEXIST);
    EXPECT_EQ(ReadWholeFile(path), "name\n") << "an existing file is never truncated";

    std::string outside = base_.Write("outside", "untouched");
    // Creation has to refuse the link itself; following it would truncate the file it points to.
    ASSERT_EQ(symlink(outside.c_str(), TempFilePath(L"planted").ToUtf8().Data()), 0);
    StdFile planted;
    EXPECT_EQ(CreateTempFile(L"planted", planted), EEXIST);
    EXPECT_EQ(ReadWholeFile(outside), "untouched");
}

TEST_F(TempDirTest, RemovalTakesEverythingButFollowsNoLink) {
    std::string dir = GetTempDir().Data();
    std::string outside_dir = base_ / "keep";
    mkdir(outside_dir.c_str(), 0700);
    std::string outside_file = base_.Write("keep/file", "kept");
    mkdir((dir + "/extract").c_str(), 0700);
    mkdir((dir + "/extract/deeper").c_str(), 0700);
    // Write takes a path relative to the base, so the base and its slash are cut off dir.
    base_.Write(dir.substr(base_.Path().size() + 1) + "/extract/deeper/member", "m");
    symlink(outside_dir.c_str(), (dir + "/extract/link").c_str());
    RemoveTempDir();
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(ReadWholeFile(outside_file), "kept");
    std::string next = GetTempDir().Data();
    EXPECT_NE(next, dir);
    EXPECT_TRUE(Exists(next));
}

TEST_F(TempDirTest, RemovedWhenTheProcessThatMadeItExits) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // SetUp left no directory in the parent, so the child makes its own.
    pid_t child = fork();
    if (child == 0) {
        std::string dir = GetTempDir().Data();
        std::string line = dir + "\n";
        if (write(pipe_ends[1], line.data(), line.size()) < 0) _exit(2);
        // A child of this child exits first: it must leave the directory alone.
        pid_t grandchild = fork();
        // exit, unlike _exit, runs the exit handlers inherited from the child.
        if (grandchild == 0) exit(0);
        waitpid(grandchild, nullptr, 0);
        struct stat status;
        exit(lstat(dir.c_str(), &status) == 0 ? 0 : 1);
    }
    // With this copy of the write end open, read would block forever if the child died without
    // writing.
    close(pipe_ends[1]);
    char buffer[512] = {};
    ssize_t n = read(pipe_ends[0], buffer, sizeof buffer - 1);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the grandchild removed the directory";
    ASSERT_GT(n, 1);
    // Drops the newline that ends the name; the check above keeps n - 1 positive.
    std::string dir(buffer, n - 1);
    EXPECT_FALSE(Exists(dir)) << dir;
}
