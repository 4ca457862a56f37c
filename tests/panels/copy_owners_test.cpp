// What a copy or a move does with links already at the destination, with the owner and group of what
// it moves (against what mv leaves of the same fixture), and with the files of several names it met.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/temp_dir.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "tests/panels/file_ops_fixture.h"
#include "tests/panels/panel_test_support.h"

namespace {

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "<not a link>" : std::string(target, static_cast<size_t>(n));
}

// A source directory on /tmp (ext4) and a destination beside it or on /dev/shm (tmpfs).
class OwnersTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        if (!shm.empty()) Shell("rm -rf '" + shm + "'");
        FileOpsTest::TearDown();
    }
    // The directory the copies go into; empty where there is no second device.
    std::string Destination(bool otherDevice) {
        if (!otherDevice) return dir.Path();
        if (shm.empty()) {
            char pattern[] = "/dev/shm/yv-owners-XXXXXX";
            if (!mkdtemp(pattern)) return std::string();
            shm = pattern;
        }
        struct stat a, b;
        if (stat(dir.Path().c_str(), &a) != 0 || stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            return std::string();
        return shm;
    }
    int CopyOrMove(bool move, const std::string& from, const std::string& to) {
        return move ? MoveOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions)
                    : CopyOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions);
    }
    TempDir dir;
    std::string shm;
    CCopyProgress progress;
    StdFile noDescriptions;
};

// A tree copied again over its earlier copy (or moved onto it across devices) with Always: each
// link of the source replaces the link at its name, whatever that one leads to, as cp -a does.
struct LinkOntoLinkCase {
    const char* name;
    const char* existing;  // what the link at the destination leads to
    bool move;
    bool always = true;  // Always, else Ask (answered All)
};

class LinkOntoLinkTest : public OwnersTest, public ::testing::WithParamInterface<LinkOntoLinkCase> {};

TEST_P(LinkOntoLinkTest, TakesTheSourcesTargetWithoutABox) {
    const LinkOntoLinkCase& test = GetParam();
    const std::string base = Destination(test.move);
    if (base.empty()) GTEST_SKIP() << "no second device";
    const std::string source = dir / "src", copy = base + "/L";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/sub").c_str(), 0755);
    WriteFile(source + "/f", "file");
    ASSERT_EQ(symlink("/usr", (source + "/lk").c_str()), 0);
    ASSERT_EQ(symlink("sub", (source + "/lsub").c_str()), 0);
    mkdir(copy.c_str(), 0755);
    mkdir((copy + "/sub").c_str(), 0755);
    WriteFile(copy + "/f", "old");
    for (const char* name : {"/lk", "/lsub"}) ASSERT_EQ(symlink(test.existing, (copy + name).c_str()), 0);

    OverwriteMode = test.always ? 1 : 0;
    answers.assign({'a', 'a'});  // merge All, overwrite All
    EXPECT_EQ(CopyOrMove(test.move, source, copy), 0);
    // At most the merge question (a move across devices merges without asking), and with Ask the
    // question for the first link.
    std::string shown;
    for (const std::string& box : boxes)
        if (box.compare(0, 24, "Directory already exists") != 0 &&
            (test.always || box.compare(0, 19, "File already exists") != 0))
            shown += box + "\n";
    EXPECT_EQ(shown, "");
    EXPECT_EQ(LinkTarget(copy + "/lk"), "/usr");
    EXPECT_EQ(LinkTarget(copy + "/lsub"), "sub");
    EXPECT_EQ(ReadFile(copy + "/f"), "file");
    EXPECT_EQ(Exists(source), !test.move);
    // What the old links led to is untouched.
    struct stat status;
    EXPECT_EQ(lstat("/usr/bin", &status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkOntoLinkTest,
    ::testing::Values(LinkOntoLinkCase{"CopyOverALinkToADirectory", "/tmp", false},
                      LinkOntoLinkCase{"CopyOverALinkToAFile", "f", false},
                      LinkOntoLinkCase{"CopyOverADanglingLink", "/nowhere/at/all", false},
                      LinkOntoLinkCase{"MoveOverALinkToADirectory", "/tmp", true},
                      LinkOntoLinkCase{"MoveOverALinkToAFile", "f", true},
                      LinkOntoLinkCase{"MoveOverADanglingLink", "/nowhere/at/all", true},
                      LinkOntoLinkCase{"CopyAskedOverALinkToADirectory", "/tmp", false, false},
                      LinkOntoLinkCase{"MoveAskedOverALinkToADirectory", "/tmp", true, false}),
    [](const ::testing::TestParamInfo<LinkOntoLinkCase>& info) { return info.param.name; });

}  // namespace
