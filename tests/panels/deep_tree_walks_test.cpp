// Name case and directory sizes over a chain of directories deeper than a path may be long.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "panels/directory_stack.h"
#include "panels/file_ops/case_date.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/tree.h"
#include "tests/panels/panel_fixture.h"
#include "tests/panels/panel_test_support.h"

namespace {

// A chain top/D/D/... of `levels` directories below top, deeper than a path may be long; made
// relative to each last level. The deepest holds a file F of 10 bytes.
constexpr int kLevels = 2100;

class DeepChainTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_EQ(mkdir((dir / "A").c_str(), 0755), 0);
        int fd = open((dir / "A").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 1; i < kLevels; i++) {
            ASSERT_EQ(mkdirat(fd, "D", 0755), 0);
            int next = openat(fd, "D", O_RDONLY | O_DIRECTORY);
            close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        int file = openat(fd, "F", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "0123456789", 10), 10);
        close(file);
        close(fd);
    }
    void TearDown() override {
        // The chain is deeper than the fixture's own remover reaches.
        ASSERT_EQ(std::system(("rm -rf '" + dir.Path() + "/A' '" + dir.Path() + "/a'").c_str()), 0);
        PanelTest::TearDown();
    }
    // The number of levels named `name` below top, followed relative to each.
    int LevelsNamed(const std::string& top, const char* name, const char* file) {
        int fd = open((dir / top).c_str(), O_RDONLY | O_DIRECTORY);
        int levels = fd >= 0 ? 1 : 0;
        for (;;) {
            int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
            if (next < 0) break;
            close(fd);
            fd = next;
            levels++;
        }
        if (faccessat(fd, file, F_OK, 0) != 0) levels = -levels;
        if (fd >= 0) close(fd);
        return levels;
    }
    // Reads the fixture into the left panel and answers the chain's top entry "A" there.
    entry* ReadChainTop() {
        Read(Left(), dir.Path());
        for (int i = 0; i < Left().count; i++)
            if (wcscmp(Left().entries[i]->name, L"A") == 0) return Left().entries[i];
        return nullptr;
    }
    TempDir dir;
};

TEST_F(DeepChainTest, CaseChangeWalksEveryLevel) {
    CaseModDirs = CaseModFiles = CaseModRecurse = true;
    entry* top = ReadChainTop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(ChangeEntryCase(Westring(dir.Path().c_str()), top, 'l', 'l'), 0);
    EXPECT_EQ(LevelsNamed("a", "d", "f"), kLevels) << "every level and the file at the bottom renamed";
}

// With far fewer descriptors than levels, the walks close their oldest levels and come back to them
// through "..": every level is still renamed and counted.
TEST_F(DeepChainTest, WalksGoOnWithFewDescriptors) {
    CaseModDirs = CaseModFiles = CaseModRecurse = true;
    entry* top = ReadChainTop();
    ASSERT_NE(top, nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static int boxes = 0;
        FileOpsMessageBox = [](const Westring&, const wchar_t*, char) {
            boxes++;
            return static_cast<int>(KEYCODE_ESC);
        };
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        int failures = 0;
        if (ChangeEntryCase(Westring(dir.Path().c_str()), top, 'l', 'l') != 0 || boxes != 0) failures |= 1;
        if (LevelsNamed("a", "d", "f") != kLevels) failures |= 2;
        if (SumDirectorySize(Left(), L"a", nullptr) != 10) failures |= 4;
        _exit(failures);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the case walk stopped, 2: a level kept its name, 4: a wrong size";
}

TEST_F(DeepChainTest, DirectorySizesCountTheDeepestFile) {
    Read(Left(), dir.Path());
    EXPECT_EQ(SumDirectorySize(Left(), L"A", nullptr), 10);
    EXPECT_EQ(LevelsNamed("A", "D", "F"), kLevels);
}

TEST_F(DeepChainTest, TreeScanStopsAtTheDeepestRecordLevel) {
    CTree tree;
    ASSERT_TRUE(RescanTreeFrom(tree, dir.WidePath().c_str()));
    int depth = 0;
    for (TREENODE* node = tree.root; node->child != nullptr; node = node->child) depth++;
    EXPECT_EQ(depth, 63);
}

// A chain of 24 levels of 240-byte names: a path to its deepest levels is longer than a path may be.
TEST(TreeScan, AChainOfLongNamesIsScannedToItsEnd) {
    TempDir dir;
    const std::string name(240, 'n');
    int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 24; i++) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    CTree tree;
    ASSERT_TRUE(RescanTreeFrom(tree, dir.WidePath().c_str()));
    int depth = 0;
    for (TREENODE* node = tree.root; node->child != nullptr; node = node->child) depth++;
    EXPECT_EQ(depth, 24);
    ASSERT_EQ(std::system(("rm -rf '" + dir.Path() + "/" + name + "'").c_str()), 0);
}

// A directory is read leaving its access time as it was where the kernel allows it (to its owner),
// and read all the same where it does not (another user's directory).
TEST(DirectoryStack, NamesAreReadKeepingTheAccessTimeWhereAllowedAndAlwaysRead) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    dir.Dir("d");
    dir.File("d/f");
    const struct timespec dated[2] = {{978307200, 0}, {978310800, 0}};
    auto readAndAccessTime = [&dir](std::vector<Estring>& names) {
        CDirectoryStack stack;
        if (stack.Push(Estring((dir / "d").c_str())) != 0 || stack.ReadNames(names) != 0) return -1L;
        struct stat status;
        return stat((dir / "d").c_str(), &status) == 0 ? static_cast<long>(status.st_atim.tv_sec) : -1L;
    };
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "d").c_str(), dated, 0), 0);
    std::vector<Estring> names;
    EXPECT_EQ(readAndAccessTime(names), dated[0].tv_sec);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].Data(), "f");
    if (geteuid() != 0) return;
    // As another user: the directory is root's, so its access time may change; its names are read.
    const int answer = RunAsNobody([&] {
        std::vector<Estring> seen;
        return readAndAccessTime(seen) >= 0 && seen.size() == 1 && std::strcmp(seen[0].Data(), "f") == 0 ? 0
                                                                                                         : 1;
    });
    EXPECT_EQ(answer, 0);
}

// A level opened again through ".." must be the directory it was: one moved away meanwhile is told.
TEST(DirectoryStack, ALevelMovedAwayIsNotTakenForItsParent) {
    TempDir dir;
    std::string path = dir / "S";
    dir.Dir("S");
    for (int i = 1; i < 30; i++) {
        path += "/L";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_NOFILE, &limit);
        CDirectoryStack stack;
        if (stack.Push(Estring((dir / "S").c_str())) != 0) _exit(10);
        for (int i = 1; i < 30; i++)
            if (stack.Push(Estring("L")) != 0) _exit(11);
        // The directory of depth 3 moves out of its parent (depth 2) to the top of the fixture.
        if (rename((dir / "S/L/L/L").c_str(), (dir / "moved").c_str()) != 0) _exit(12);
        while (stack.Depth() > 4)
            if (stack.Pop() != 0) _exit(13);
        if (stack.Pop() == 0) _exit(14);  // depth 3 to 2: ".." is now the fixture itself
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
