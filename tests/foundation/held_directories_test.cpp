#include "foundation/held_directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "tests/foundation/scratch_dir.h"

namespace {

// The chain root/l0/l1/... as "l0/l1/..." for level count levels, made relative to descriptors so
// that depth is no limit.
void MakeChain(const std::string& root, int count) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i) {
        const std::string name = "l" + std::to_string(i);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

std::string ChainPath(const std::string& root, int levels) {
    std::string path = root;
    for (int i = 0; i < levels; ++i) path += "/l" + std::to_string(i);
    return path;
}

bool SameDirectory(int fd, const HeldDirectories& held, size_t level) {
    struct stat status;
    return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == held.Device(level) &&
           status.st_ino == held.Inode(level);
}

// A walk down 60 levels holding at most 5, and back up: never more than 5 descriptors, and every
// level reached on the way up is the directory entered on the way down.
TEST(HeldDirectoriesTest, HoldsABoundedNumberAndReachesEveryLevelAgain) {
    ScratchDir dir;
    MakeChain(dir.Path(), 60);
    HeldDirectories held(5);
    ASSERT_EQ(held.EnterPath(dir.Path().c_str(), false), 0);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(held.Enter(("l" + std::to_string(i)).c_str()), 0) << i;
        EXPECT_LE(held.HeldCount(), 5u);
        EXPECT_TRUE(SameDirectory(held.Deepest(), held, held.Depth() - 1));
    }
    // Every level, from the top down, while the deepest stays where it is.
    for (size_t level = 0; level < held.Depth(); ++level) {
        EXPECT_TRUE(SameDirectory(held.Reach(level), held, level)) << level;
        EXPECT_LE(held.HeldCount(), 5u);
    }
    while (held.Depth() > 1) {
        held.Leave();
        EXPECT_TRUE(SameDirectory(held.Deepest(), held, held.Depth() - 1)) << held.Depth();
        EXPECT_LE(held.HeldCount(), 5u);
    }
    struct stat root;
    ASSERT_EQ(stat(dir.Path().c_str(), &root), 0);
    EXPECT_EQ(held.Inode(0), root.st_ino);
    EXPECT_EQ(held.Enter("missing"), ENOENT);
    EXPECT_EQ(held.Depth(), 1u);
}

// What happens to a level while it is closed: renamed away and back, it is reached again; replaced
// by another directory, by a link to a directory outside, or gone, it is an error and nothing in
// its place is opened. The test reaches the level from above (its child has been left, so there is
// no ".." to come back through).
struct ClosedLevelCase {
    const char* what;
    int expected;  // 0 or the error
};

class HeldDirectoriesClosedLevelTest : public ::testing::TestWithParam<ClosedLevelCase> {};

TEST_P(HeldDirectoriesClosedLevelTest, ReachesOnlyTheDirectoryItWas) {
    const ClosedLevelCase& c = GetParam();
    ScratchDir dir;
    MakeChain(dir.Path(), 12);
    ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
    HeldDirectories held(3);
    ASSERT_EQ(held.EnterPath(dir.Path().c_str(), false), 0);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(held.Enter(("l" + std::to_string(i)).c_str()), 0);
    // Held now: the first level and the two deepest; level l2 (depth 3) is closed.
    ASSERT_LE(held.HeldCount(), 3u);
    const std::string level = ChainPath(dir.Path(), 3), away = dir / "away";
    const std::string what = c.what;
    if (what == "renamed away and back") {
        ASSERT_EQ(rename(level.c_str(), away.c_str()), 0);
        ASSERT_EQ(rename(away.c_str(), level.c_str()), 0);
    } else if (what == "replaced by another directory") {
        ASSERT_EQ(rename(level.c_str(), away.c_str()), 0);
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    } else if (what == "replaced by a link to outside") {
        ASSERT_EQ(rename(level.c_str(), away.c_str()), 0);
        ASSERT_EQ(symlink((dir / "outside").c_str(), level.c_str()), 0);
    } else if (what == "gone") {
        ASSERT_EQ(rename(level.c_str(), away.c_str()), 0);
    }
    errno = 0;
    const int fd = held.Reach(3);
    if (c.expected == 0) {
        EXPECT_TRUE(SameDirectory(fd, held, 3));
    } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.expected);
    }
    EXPECT_LE(held.HeldCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldDirectoriesClosedLevelTest,
                         ::testing::Values(ClosedLevelCase{"renamed away and back", 0},
                                           ClosedLevelCase{"replaced by another directory", ESTALE},
                                           ClosedLevelCase{"replaced by a link to outside", ENOTDIR},
                                           ClosedLevelCase{"gone", ENOENT}),
                         [](const ::testing::TestParamInfo<ClosedLevelCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (*p != ' ') name += *p;
                             return name;
                         });

// On the way back up, a closed level comes back through the left level's "..": a level renamed
// away meanwhile (and not back) is still the directory that was entered. Where ".." is another
// directory by then (the left level was moved elsewhere), the level is reached from above.
TEST(HeldDirectoriesTest, LeavingComesBackToTheSameDirectory) {
    ScratchDir dir;
    MakeChain(dir.Path(), 10);
    HeldDirectories held(3);
    ASSERT_EQ(held.EnterPath(dir.Path().c_str(), false), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(held.Enter(("l" + std::to_string(i)).c_str()), 0);
    // Depth 10 (l8) is held, depth 9 (l7) is not: renamed away while closed.
    ASSERT_EQ(rename(ChainPath(dir.Path(), 8).c_str(), (dir / "moved").c_str()), 0);
    held.Leave();
    held.Leave();
    EXPECT_TRUE(SameDirectory(held.Deepest(), held, held.Depth() - 1));
    struct stat moved;
    ASSERT_EQ(stat((dir / "moved").c_str(), &moved), 0);
    EXPECT_EQ(held.Inode(held.Depth() - 1), moved.st_ino);

    // The left level moved into another directory: its ".." is that one, so the level above is
    // reached again by its name from the top.
    held.Clear();
    ScratchDir other;
    MakeChain(other.Path(), 10);
    ASSERT_EQ(held.EnterPath(other.Path().c_str(), false), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(held.Enter(("l" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(rename(ChainPath(other.Path(), 10).c_str(), (other / "deepest").c_str()), 0);
    held.Leave();
    EXPECT_TRUE(SameDirectory(held.Deepest(), held, held.Depth() - 1));
    struct stat parent;
    ASSERT_EQ(stat(ChainPath(other.Path(), 9).c_str(), &parent), 0);
    EXPECT_EQ(held.Inode(held.Depth() - 1), parent.st_ino);
}

// With few descriptors left by the process's limit, and under a descriptor ceiling, levels are
// closed to make room and the walk goes on at any depth.
TEST(HeldDirectoriesTest, GoesOnWhenDescriptorsRunOut) {
    ScratchDir dir;
    MakeChain(dir.Path(), 200);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    few.rlim_cur = 40;
    int reached = 0, ceilingHeld = 0;
    {
        HeldDirectories held(1000);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
        for (int pass = 0; pass < 2; ++pass) {
            held.Clear();
            held.SetDescriptorCeiling(pass == 0 ? INT_MAX : 24);
            if (held.EnterPath(dir.Path().c_str(), false) != 0) break;
            int i = 0;
            while (i < 200 && held.Enter(("l" + std::to_string(i)).c_str()) == 0) {
                ++i;
                if (pass == 1) ceilingHeld = std::max(ceilingHeld, static_cast<int>(held.HeldCount()));
            }
            while (held.Depth() > 1 && SameDirectory(held.Deepest(), held, held.Depth() - 1)) {
                held.Leave();
                ++reached;
            }
            reached += i;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
    EXPECT_EQ(reached, 4 * 200);
    EXPECT_GT(ceilingHeld, 1);
    EXPECT_LE(ceilingHeld, 24);
}

}  // namespace
