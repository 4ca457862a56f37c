// Copy, move and delete over a chain of directories deeper than a path may be long: no stack
// overflow, and nothing dropped without a word.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "console/settings.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

constexpr int kLevels = 2100;  // "/D" per level: well past PATH_MAX

// parent/A/D/D/... with kLevels directories and a file "bottom" in the last, each level made
// relative to the one before.
void MakeChain(const std::string& parent) {
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < kLevels; level++) {
        const char* name = level == 0 ? "A" : "D";
        mkdirat(fd, name, 0755);
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0) return;
    int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0) close(file);
    close(fd);
}

// How many levels of the chain at path exist, and whether its last one holds "bottom".
struct Chain {
    int levels = 0;
    bool bottom = false;
};
Chain Measure(const std::string& path) {
    Chain chain;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        chain.levels++;
        struct stat status;
        if (chain.levels == kLevels) chain.bottom = fstatat(fd, "bottom", &status, AT_SYMLINK_NOFOLLOW) == 0;
        int next = openat(fd, "D", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return chain;
}

// Removes a chain bottom-up with one descriptor at a time.
void RemoveChain(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int depth = 0;
    for (int next; (next = openat(fd, "D", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; depth++) {
        close(fd);
        fd = next;
    }
    unlinkat(fd, "bottom", 0);
    for (; depth > 0; depth--) {
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        if (fd < 0) return;
        unlinkat(fd, "bottom", 0);
        unlinkat(fd, "D", AT_REMOVEDIR);
    }
    close(fd);
    rmdir(path.c_str());
}

class DeepWalkTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        DeleteOneFile(nullptr, 2, nullptr);
        for (const std::string& chain : chains) RemoveChain(chain);
        if (!other.empty()) rmdir(other.c_str());
        FileOpsTest::TearDown();
    }
    std::string Track(const std::string& path) {
        chains.push_back(path);
        return path;
    }
    TempDir dir;
    std::string other;
    std::vector<std::string> chains;
    CCopyProgress progress;
    StdFile noDescriptions;
};

TEST_F(DeepWalkTest, DeleteRemovesTheWholeChain) {
    MakeChain(dir.Path());
    Track(dir / "A");
    int saved = Confirmations;
    Confirmations |= 4;  // no "Delete tree?" question
    // Far fewer descriptors than levels: the walk may not hold one per level.
    struct rlimit limit, low;
    getrlimit(RLIMIT_NOFILE, &limit);
    low = limit;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    EXPECT_EQ(DeleteDirectory(W(dir / "A").c_str(), nullptr, nullptr), 1);
    setrlimit(RLIMIT_NOFILE, &limit);
    Confirmations = saved;
    EXPECT_FALSE(Exists(dir / "A"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DeepWalkTest, CopyAndMoveReportWhatTheyCannotReach) {
    MakeChain(dir.Path());
    Track(dir / "A");
    Track(dir / "B");
    int result = CopyOneItem(W(dir / "A").c_str(), W(dir / "B").c_str(), 1, 1, &progress, &noDescriptions);
    Chain copied = Measure(dir / "B");
    EXPECT_EQ(Measure(dir / "A").levels, kLevels);
    EXPECT_EQ(result, 0);  // the copy goes on past what it reported
    if (!copied.bottom) {
        EXPECT_FALSE(boxes.empty());
    }

    // Across devices only what arrived leaves the source: the file at the bottom is somewhere.
    char pattern[] = "/dev/shm/yv-deep-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
    other = pattern;
    std::string target = Track(other + "/A");
    boxes.clear();
    ResetBatchAnswers();
    result = MoveOneItem(W(dir / "A").c_str(), W(target).c_str(), 1, 1, &progress, &noDescriptions);
    Chain moved = Measure(target), left = Measure(dir / "A");
    EXPECT_TRUE(moved.bottom || left.bottom);
    if (!moved.bottom) {
        EXPECT_NE(result, 0);
        EXPECT_FALSE(boxes.empty());
    }
}

}  // namespace
