// What a copy or a move does with links already at the destination, with the owner and group of what
// it moves (against what mv leaves of the same fixture), and with the files of several names it met.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
    bool always = true;       // Always, else Ask (answered All)
    bool sameDevice = false;  // a move within /tmp (renamed, not copied)
};

class LinkOntoLinkTest : public OwnersTest, public ::testing::WithParamInterface<LinkOntoLinkCase> {};

TEST_P(LinkOntoLinkTest, TakesTheSourcesTargetWithoutABox) {
    const LinkOntoLinkCase& test = GetParam();
    const std::string base = Destination(test.move && !test.sameDevice);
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
                      LinkOntoLinkCase{"MoveAskedOverALinkToADirectory", "/tmp", true, false},
                      LinkOntoLinkCase{"MoveWithinTheDeviceOverALinkToADirectory", "/tmp", true, true, true}),
    [](const ::testing::TestParamInfo<LinkOntoLinkCase>& info) { return info.param.name; });

}  // namespace

namespace {

// One entry's owner, group and mode (set-id bits too), not followed.
std::string Ownership(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %o", static_cast<unsigned>(status.st_uid),
                  static_cast<unsigned>(status.st_gid),
                  static_cast<unsigned>(S_ISLNK(status.st_mode) ? 0 : status.st_mode & 07777));
    return text;
}

enum class Kind { File, Directory, Fifo, Link };

struct OwnerCase {
    const char* name;
    Kind kind;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool move;      // across devices; else a copy
    bool asNobody;  // moved by uid 65534 (the entry is its own)
    // mv keeps a set-group-id bit whose group it could not keep on what is never run (a FIFO):
    // the move drops it all the same.
    bool setIdKeptByMvAlone = false;
    bool ramfs = false;  // the destination on ramfs (no attributes: directories get their mode at once)
};

class OwnerTest : public OwnersTest, public ::testing::WithParamInterface<OwnerCase> {
protected:
    // The entry at path, as the case makes it (a directory holds x, 0600, of the same owner).
    static void Make(const OwnerCase& test, const std::string& path) {
        switch (test.kind) {
            case Kind::File:
                WriteFile(path, "data", 0644);
                break;
            case Kind::Directory:
                mkdir(path.c_str(), 0700);
                WriteFile(path + "/x", "inside", 0600);
                lchown((path + "/x").c_str(), test.uid, test.gid);
                break;
            case Kind::Fifo:
                mkfifo(path.c_str(), 0600);
                break;
            case Kind::Link:
                symlink("somewhere", path.c_str());
                break;
        }
        lchown(path.c_str(), test.uid, test.gid);
        if (test.kind != Kind::Link) chmod(path.c_str(), test.mode);
    }
};

// A move across devices leaves each entry's owner, group and mode (its set-id bits among them) as mv
// leaves them on an identical entry: kept where the mover may give them, the set-id bits dropped only
// where the owner or group could not be kept. A copy belongs to whoever copied, without set-id bits
// that were another owner's.
TEST_P(OwnerTest, IsWhatMvLeaves) {
    const OwnerCase& test = GetParam();
    std::string base = Destination(true);
    if (base.empty()) GTEST_SKIP() << "no second device";
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
        }
    } ram;
    if (test.ramfs) {
        base = dir / "ram";
        mkdir(base.c_str(), 0755);
        if (mount("none", base.c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "no ramfs";
        ram.path = base;
    }
    const std::string source = dir / "src", target = base + "/to";
    chmod(dir.Path().c_str(), 0755);
    chmod(base.c_str(), 0755);
    mkdir(source.c_str(), 0777);
    mkdir(target.c_str(), 0777);
    chmod(source.c_str(), 0777);
    chmod(target.c_str(), 0777);
    Make(test, source + "/ours");
    Make(test, source + "/peer");
    auto run = [&](const std::function<int()>& body) { return test.asNobody ? RunAsNobody(body) : body(); };
    const int peer = run([&] { return Shell("mv '" + source + "/peer' '" + target + "/peer'") ? 0 : 1; });
    ASSERT_EQ(peer, 0);
    const int result = run([&] { return CopyOrMove(test.move, source + "/ours", target + "/ours"); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(boxes.empty());
    if (test.move && test.setIdKeptByMvAlone) {
        struct stat peerStatus;
        ASSERT_EQ(lstat((target + "/peer").c_str(), &peerStatus), 0);
        ASSERT_EQ(chmod((target + "/peer").c_str(), peerStatus.st_mode & 01777), 0);
    }
    if (test.move) {
        EXPECT_EQ(Ownership(target + "/ours"), Ownership(target + "/peer"));
        if (test.kind == Kind::Directory) {
            EXPECT_EQ(Ownership(target + "/ours/x"), Ownership(target + "/peer/x"));
        }
        EXPECT_FALSE(Exists(source + "/ours"));
    } else {
        char expected[64];
        std::snprintf(expected, sizeof expected, "0:0 %o",
                      static_cast<unsigned>(test.kind == Kind::Link ? 0 : test.mode & 01777));
        EXPECT_EQ(Ownership(target + "/ours"), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerTest,
    ::testing::Values(
        OwnerCase{"FileOfAnotherOwner", Kind::File, 12345, 0, 06755, true, false},
        OwnerCase{"FileOfAnotherGroup", Kind::File, 0, 23456, 06755, true, false},
        OwnerCase{"FileOfAnotherOwnerAndGroup", Kind::File, 12345, 23456, 0600, true, false},
        OwnerCase{"SetUserIdFileOfNobody", Kind::File, 65534, 65534, 04755, true, false},
        OwnerCase{"DirectoryOfAnotherOwner", Kind::Directory, 12345, 23456, 0700, true, false},
        OwnerCase{"DirectoryOfAnotherGroup", Kind::Directory, 0, 23456, 02775, true, false},
        OwnerCase{"SetGroupIdDirectoryOfAnotherOwnerOntoRamfs", Kind::Directory, 12345, 23456, 02775, true,
                  false, false, true},
        OwnerCase{"FileOfAnotherOwnerOntoRamfs", Kind::File, 12345, 23456, 06755, true, false, false, true},
        OwnerCase{"FifoOfAnotherOwner", Kind::Fifo, 12345, 0, 04620, true, false},
        OwnerCase{"FifoOfAnotherGroup", Kind::Fifo, 0, 23456, 02660, true, false},
        OwnerCase{"LinkOfAnotherOwner", Kind::Link, 12345, 0, 0, true, false},
        OwnerCase{"LinkOfAnotherGroup", Kind::Link, 0, 23456, 0, true, false},
        // An unprivileged mover keeps its own owner and group, and a group it is not
        // in is lost (and the set-group-id bit with it).
        OwnerCase{"OwnSetIdFileMovedByItsOwner", Kind::File, 65534, 65534, 06755, true, true},
        OwnerCase{"FileOfAGroupTheMoverIsNotIn", Kind::File, 65534, 23456, 06755, true, true},
        OwnerCase{"DirectoryOfAGroupTheMoverIsNotIn", Kind::Directory, 65534, 23456, 02770, true, true},
        OwnerCase{"FifoOfAGroupTheMoverIsNotIn", Kind::Fifo, 65534, 23456, 02660, true, true, true},
        // A copy is the copier's.
        OwnerCase{"CopyOfAnotherOwnersSetIdFile", Kind::File, 12345, 23456, 06755, false, false},
        OwnerCase{"CopyOfAnotherOwnersDirectory", Kind::Directory, 12345, 23456, 0750, false, false}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The inode number that a file made later is handed in place of its own (that of a group whose
// names the move took), as a file system that reuses numbers may.
ino_t reusedInode = 0, laterFileInode = 0;
ino_t ReusedInode(const struct stat& status) {
    return status.st_ino == laterFileInode ? reusedInode : status.st_ino;
}

class ReusedInodeTest : public OwnersTest {
protected:
    void TearDown() override {
        CopiedInode = nullptr;
        OwnersTest::TearDown();
    }
    static ino_t Inode(const std::string& path) {
        struct stat status;
        return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }
};

// Files of several names moved across devices become one file there; a file made later in the
// same command under the number of a group is copied as itself, never linked to that group's copy
// (and its source deleted): neither once all the group's names went (even with the group's size and
// time), nor while one of them stays elsewhere.
TEST_F(ReusedInodeTest, ALaterFileIsNeverLinkedToAnEarlierGroupsCopy) {
    const std::string base = Destination(true);
    if (base.empty()) GTEST_SKIP() << "no second device";
    for (const bool groupStaysElsewhere : {false, true}) {
        SCOPED_TRACE(groupStaysElsewhere ? "a name of the group stays" : "every name of the group moved");
        ResetBatchAnswers();
        const std::string source = dir / (groupStaysElsewhere ? "src2" : "src1");
        const std::string target = base + (groupStaysElsewhere ? "/to2" : "/to1");
        mkdir(source.c_str(), 0755);
        mkdir(target.c_str(), 0755);
        WriteFile(source + "/a", "group");
        ASSERT_EQ(
            link((source + "/a").c_str(), (source + (groupStaysElsewhere ? "/../stays" : "/b")).c_str()), 0);
        // As long as the group's content and as old where all its names went (where one stays, the
        // number cannot be free: only the size and time tell the files apart).
        WriteFile(source + "/c", groupStaysElsewhere ? "a later file" : "later");
        if (!groupStaysElsewhere) {
            struct stat group;
            ASSERT_EQ(stat((source + "/a").c_str(), &group), 0);
            const struct timespec times[2] = {group.st_atim, group.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, (source + "/c").c_str(), times, 0), 0);
        }
        reusedInode = Inode(source + "/a");
        laterFileInode = Inode(source + "/c");
        CopiedInode = ReusedInode;
        EXPECT_EQ(CopyOrMove(true, source + "/a", target + "/a"), 0);
        if (!groupStaysElsewhere) {
            EXPECT_EQ(CopyOrMove(true, source + "/b", target + "/b"), 0);
        }
        EXPECT_EQ(CopyOrMove(true, source + "/c", target + "/c"), 0);
        EXPECT_EQ(ReadFile(target + "/c"), groupStaysElsewhere ? "a later file" : "later");
        EXPECT_EQ(ReadFile(target + "/a"), "group");
        EXPECT_NE(Inode(target + "/c"), Inode(target + "/a"));
        if (!groupStaysElsewhere) {
            EXPECT_EQ(Inode(target + "/b"), Inode(target + "/a"));
        }
        EXPECT_FALSE(Exists(source + "/c"));
        EXPECT_TRUE(boxes.empty());
        CopiedInode = nullptr;
    }
}

}  // namespace
