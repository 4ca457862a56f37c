#include "panels/file_ops/copy_engine.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "console/message_box.h"
#include "foundation/break_flag.h"
#include "foundation/file_beside.h"
#include "foundation/work_crew.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/panel_hooks.h"
#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/look_alike_names.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

void RemoveTree(const std::string& path) {
    if (std::system(("rm -rf '" + path + "'").c_str()) != 0) std::perror("rm");
}

class CopyEngineTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();  // the thread draws into the window the fixture deletes
        FileOpsTest::TearDown();
    }
    int Copy(const std::string& from, const std::string& to) {
        return CopyOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions);
    }
    int Move(const std::string& from, const std::string& to) {
        return MoveOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions);
    }
    // Anything the copy left beside its destination.
    std::vector<std::string> Leftovers(const std::string& directory) {
        std::vector<std::string> found;
        for (const std::string& name : Names(directory))
            if (name.find(".yv-") != std::string::npos) found.push_back(name);
        return found;
    }
    TempDir dir;
    CCopyProgress progress;
    StdFile noDescriptions;
};

TEST_F(CopyEngineTest, TreeRoundTripKeepsBytesTimesModesAndLinks) {
    mkdir((dir / "src").c_str(), 0750);
    mkdir((dir / "src/sub").c_str(), 0705);
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    WriteFile(dir / "src/big", big, 0640);
    WriteFile(dir / "src/sub/small", "small", 0604);
    WriteFile(dir / "src/suid", "s", 04755);
    symlink("../big", (dir / "src/sub/link").c_str());
    symlink("/nowhere/at/all", (dir / "src/dangling").c_str());
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
    utimensat(AT_FDCWD, (dir / "src/big").c_str(), times, 0);

    EXPECT_EQ(Copy(dir / "src", dir / "dst"), 0);
    EXPECT_EQ(ReadFile(dir / "dst/big"), big);
    EXPECT_EQ(ReadFile(dir / "dst/sub/small"), "small");
    struct stat s, d;
    stat((dir / "dst/big").c_str(), &d);
    EXPECT_EQ(d.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(d.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(d.st_mode & 07777, 0640u);
    stat((dir / "dst/suid").c_str(), &d);
    EXPECT_EQ(d.st_mode & 07777, 04755u);  // same owner and group: the set-id bit stays
    stat((dir / "src/sub").c_str(), &s);
    stat((dir / "dst/sub").c_str(), &d);
    EXPECT_EQ(d.st_mode & 07777, s.st_mode & 07777);
    char target[64] = {};
    EXPECT_GT(readlink((dir / "dst/sub/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../big");
    std::memset(target, 0, sizeof target);
    EXPECT_GT(readlink((dir / "dst/dangling").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/nowhere/at/all");
    EXPECT_EQ(progress.done.load(), big.size() + 6);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CopyEngineTest, OntoItselfIsRefusedInEveryFormEvenWhenAlwaysOverwriting) {
    WriteFile(dir / "file", "precious");
    link((dir / "file").c_str(), (dir / "hard").c_str());
    symlink("file", (dir / "soft").c_str());
    for (const char* destination : {"file", "hard", "soft"}) {
        SCOPED_TRACE(destination);
        boxes.clear();
        OverwriteMode = 1;
        EXPECT_GT(Copy(dir / "file", dir / destination), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].substr(0, 28), "File cannot overwrite itself");
        EXPECT_EQ(ReadFile(dir / "file"), "precious");
    }
    OverwriteMode = 1;
    EXPECT_GT(Move(dir / "file", dir / "hard"), 0);
    EXPECT_EQ(ReadFile(dir / "file"), "precious");
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST_F(CopyEngineTest, OverwriteReplacesOnlyWhenComplete) {
    std::string data(9 << 20, 'n');  // more than one step of the copy: the failures come part-way
    WriteFile(dir / "new", data);
    WriteFile(dir / "old", "old contents");
    struct Case {
        const char* name;
        CopyDataStepFunction step;
        int expected;
    };
    static int calls;
    const Case cases[] = {
        // An injected read error that persists: the box comes on the third failure; Skip.
        {"read error",
         [](int in, int out, CopyStepState& state) -> ssize_t {
             return ++calls > 1 ? -EIO : DefaultCopyDataStep(in, out, state);
         },
         EIO},
        // Esc pressed while the copy runs.
        {"escape",
         [](int in, int out, CopyStepState& state) -> ssize_t {
             if (++calls == 1) Console->PushKey(KEYCODE_ESC);
             state.useRange = false;
             return DefaultCopyDataStep(in, out, state);
         },
         -1},
        {"disk full", [](int, int, CopyStepState&) -> ssize_t { return -ENOSPC; }, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        boxes.clear();
        CopyDataStep = c.step;
        OverwriteMode = 1;
        EXPECT_EQ(Copy(dir / "new", dir / "old"), c.expected);
        EXPECT_EQ(ReadFile(dir / "old"), "old contents");
        EXPECT_TRUE(Leftovers(dir.Path()).empty());
        // And a new destination leaves no partial file.
        calls = 0;
        EXPECT_EQ(Copy(dir / "new", dir / "fresh"), c.expected);
        EXPECT_FALSE(Exists(dir / "fresh"));
    }
    CopyDataStep = DefaultCopyDataStep;
    OverwriteMode = 1;
    EXPECT_EQ(Copy(dir / "new", dir / "old"), 0);
    EXPECT_EQ(ReadFile(dir / "old"), data);
}

// Files going into a directory the copy made are linked without a look first; a name that appears
// there all the same is never replaced unasked, and is replaced when the user always overwrites.
TEST_F(CopyEngineTest, ANameThatAppearsInADirectoryTheCopyMadeIsStillAskedAbout) {
    mkdir((dir / "src").c_str(), 0755);
    WriteFile(dir / "src/a", "source a");
    WriteFile(dir / "src/b", "source b");
    static std::string appearing;
    static bool made;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string to = dir / ("dst" + std::to_string(mode));
        appearing = to + "/a";
        made = false;
        boxes.clear();
        OverwriteMode = mode;
        CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
            if (!made && access(appearing.c_str(), F_OK) != 0) {
                made = true;
                std::FILE* file = std::fopen(appearing.c_str(), "w");
                std::fputs("appeared", file);
                std::fclose(file);
            }
            return DefaultCopyDataStep(in, out, state);
        };
        EXPECT_EQ(Copy(dir / "src", to), 0);  // a skipped file is no failure of the directory
        CopyDataStep = DefaultCopyDataStep;
        ASSERT_TRUE(made);
        EXPECT_EQ(ReadFile(to + "/a"), mode == 0 ? "appeared" : "source a");
        EXPECT_EQ(ReadFile(to + "/b"), "source b");
        EXPECT_EQ(boxes.size(), mode == 0 ? 1u : 0u);
        EXPECT_TRUE(Leftovers(to).empty());
    }
    OverwriteMode = 0;
}

TEST_F(CopyEngineTest, FullFileSystemKeepsTheOldDestination) {
    std::string mountPoint = dir / "small";
    mkdir(mountPoint.c_str(), 0755);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
    WriteFile(mountPoint + "/old", std::string(300000, 'o'));
    WriteFile(dir / "big", std::string(900000, 'b'));
    OverwriteMode = 1;
    int result = Copy(dir / "big", mountPoint + "/old");
    EXPECT_EQ(result, ENOSPC);
    EXPECT_EQ(ReadFile(mountPoint + "/old"), std::string(300000, 'o'));
    EXPECT_EQ(Names(mountPoint), std::vector<std::string>{"old"});
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().substr(0, 11), "No room for");
    umount(mountPoint.c_str());
}

TEST_F(CopyEngineTest, AskedOverwriteQuestionAndAnswers) {
    WriteFile(dir / "a", "new");
    WriteFile(dir / "b", "old");
    answers = {'s'};
    EXPECT_EQ(Copy(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(ReadFile(dir / "b"), "old");
    EXPECT_EQ(boxes.at(0).substr(0, 31), "File already exists, Overwrite?");
    answers = {'y'};
    EXPECT_EQ(Copy(dir / "a", dir / "b"), 0);
    EXPECT_EQ(ReadFile(dir / "b"), "new");

    // If Older: a destination of the same time to the nanosecond stays.
    WriteFile(dir / "c", "same time");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
    utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0);
    utimensat(AT_FDCWD, (dir / "c").c_str(), times, 0);
    OverwriteMode = 3;
    boxes.clear();
    EXPECT_EQ(Copy(dir / "a", dir / "c"), 0);
    EXPECT_EQ(ReadFile(dir / "c"), "same time");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CopyEngineTest, DanglingLinkAtTheDestinationIsReplacedNotFollowed) {
    WriteFile(dir / "file", "data");
    symlink((dir / "outside").c_str(), (dir / "link").c_str());
    OverwriteMode = 1;
    EXPECT_EQ(Copy(dir / "file", dir / "link"), 0);
    EXPECT_FALSE(Exists(dir / "outside"));
    struct stat status;
    lstat((dir / "link").c_str(), &status);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadFile(dir / "link"), "data");
}

TEST_F(CopyEngineTest, FifoInATreeIsMadeAnewWithoutHanging) {
    mkdir((dir / "src").c_str(), 0755);
    mkfifo((dir / "src/pipe").c_str(), 0640);
    WriteFile(dir / "src/after", "after");
    pid_t child = fork();
    if (child == 0) {
        alarm(10);  // a hang ends the child, and the test fails
        _exit(Copy(dir / "src", dir / "dst") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat fifo;
    ASSERT_EQ(lstat((dir / "dst/pipe").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(ReadFile(dir / "dst/after"), "after");
}

TEST_F(CopyEngineTest, DirectoryIntoItselfIsRefused) {
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "a/b").c_str(), 0755);
    mkdir((dir / "a/bc").c_str(), 0755);
    symlink((dir / "a/b").c_str(), (dir / "alias").c_str());
    struct Case {
        std::string source, destination;
        bool refused;
    };
    const Case cases[] = {
        {dir / "a/b", dir / "a/b", true},
        {dir / "a/b", dir / "a/b/c", true},
        {dir / "a/b", dir / "a/bc", false},
        {dir / "a/b", dir / "alias/c", true},  // through a link alias
        {dir / "a/b", dir / "alias/new/deeper", true},
        {dir / "a", dir / "alias", true},
        {dir / "a/bc", dir / "a/b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(IsCopyIntoItself(W(c.source).c_str(), W(c.destination).c_str()), c.refused);
    }
    EXPECT_EQ(Copy(dir / "a/b", dir / "alias/c"), -1);
    EXPECT_EQ(boxes.at(0).substr(0, 38), "Directory cannot be copied into itself");
    EXPECT_FALSE(Exists(dir / "a/b/c"));
}

TEST_F(CopyEngineTest, DirectoryAndFileNeverReplaceEachOther) {
    mkdir((dir / "d").c_str(), 0755);
    WriteFile(dir / "d/inner", "inner");
    WriteFile(dir / "f", "file");
    OverwriteMode = 1;
    EXPECT_GT(Copy(dir / "d", dir / "f"), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "file");
    EXPECT_GT(Move(dir / "d", dir / "f"), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "file");
    mkdir((dir / "e").c_str(), 0755);
    EXPECT_GT(Copy(dir / "f", dir / "e"), 0);
    EXPECT_GT(Move(dir / "f", dir / "e"), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "file");
    EXPECT_EQ(ReadFile(dir / "d/inner"), "inner");
}

TEST_F(CopyEngineTest, MoveWithinADeviceRenamesAndRefusesToReplaceUnasked) {
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    answers = {'s'};
    EXPECT_EQ(Move(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(ReadFile(dir / "a"), "a");
    EXPECT_EQ(ReadFile(dir / "b"), "b");
    EXPECT_EQ(Move(dir / "a", dir / "c"), 0);
    EXPECT_EQ(ReadFile(dir / "c"), "a");
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_EQ(progress.done.load(), 0u);  // a rename counts no bytes
    // Esc stops the whole command; Yes replaces the file.
    answers = {27};
    EXPECT_EQ(Move(dir / "c", dir / "b"), -1);
    EXPECT_EQ(ReadFile(dir / "b"), "b");
    answers = {'y'};
    EXPECT_EQ(Move(dir / "c", dir / "b"), 0);
    EXPECT_EQ(ReadFile(dir / "b"), "a");
    EXPECT_FALSE(Exists(dir / "c"));
}

TEST_F(CopyEngineTest, CrossDeviceMoveKeepsWhatCouldNotBeCopied) {
    TempDir other;  // /tmp is ext4 here; /dev/shm is tmpfs
    char pattern[] = "/dev/shm/yv-move-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
    std::string target = pattern;
    struct stat a, b;
    stat(dir.Path().c_str(), &a);
    stat(target.c_str(), &b);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "one device";
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    WriteFile(dir / "tree/one", "one");
    WriteFile(dir / "tree/sub/secret", "secret", 0000);
    WriteFile(dir / "tree/sub/two", "two");
    for (const char* path : {"tree", "tree/sub", "tree/one", "tree/sub/secret", "tree/sub/two"})
        chown((dir / path).c_str(), 65534, 65534);
    chown(target.c_str(), 65534, 65534);
    chmod(dir.Path().c_str(), 0777);
    int verdict = RunAsNobody([&] {
        answers.clear();  // Skip the unreadable file
        return Move(dir / "tree", target + "/tree") == kCopyPartlyMoved && boxes.size() == 1 ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(ReadFile(target + "/tree/one"), "one");
    EXPECT_EQ(ReadFile(target + "/tree/sub/two"), "two");
    EXPECT_FALSE(Exists(dir / "tree/one"));
    EXPECT_FALSE(Exists(dir / "tree/sub/two"));
    EXPECT_TRUE(Exists(dir / "tree/sub/secret"));
    EXPECT_FALSE(Exists(target + "/tree/sub/secret"));
    std::string remove = "rm -rf " + target;
    EXPECT_EQ(system(remove.c_str()), 0);
}

// At a copy's first data step, or at the first question of a file command, the directory is
// renamed away and a link to another tree is put in its place (once; Swapped tells whether it
// happened).
class SwapForALink {
public:
    enum Moment { kFirstDataStep, kFirstQuestion };
    SwapForALink(const std::string& from, const std::string& to, const std::string& target, Moment moment) {
        directory = from;
        movedTo = to;
        linkTarget = target;
        swapped = false;
        step = CopyDataStep;
        box = FileOpsMessageBox;
        if (moment == kFirstDataStep)
            CopyDataStep = Step;
        else
            FileOpsMessageBox = Question;
    }
    ~SwapForALink() {
        CopyDataStep = step;
        FileOpsMessageBox = box;
    }
    bool Swapped() const { return swapped; }

private:
    static void SwapOnce() {
        if (swapped.exchange(true)) return;  // the files of the parallel phase step in several threads
        if (rename(directory.c_str(), movedTo.c_str()) != 0 ||
            symlink(linkTarget.c_str(), directory.c_str()) != 0)
            std::abort();
    }
    static ssize_t Step(int in, int out, CopyStepState& state) {
        SwapOnce();
        return step(in, out, state);
    }
    static int Question(const Westring& text, const wchar_t* second, char style) {
        SwapOnce();
        return box(text, second, style);
    }
    static inline std::string directory, movedTo, linkTarget;
    static inline std::atomic<bool> swapped{false};
    static inline CopyDataStepFunction step = nullptr;
    static inline decltype(FileOpsMessageBox) box = nullptr;
};

// A directory taken away in the middle of a move across devices and a link put in its place: the
// move goes on in the directory it listed, and nothing is taken from where the link leads, whether
// that lies on the source's device (where it would be copied and deleted) or on the destination's
// (where it would be renamed away). No file of either tree is lost: each is where it was, or moved
// whole.
TEST_F(CopyEngineTest, ACrossDeviceMoveTakesNothingThroughASwappedDirectory) {
    ScratchOn shm("/dev/shm");
    struct stat a, b;
    stat(dir.Path().c_str(), &a);
    if (shm.Path().empty() || stat(shm.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second device";
    const std::vector<std::string> names = {"s1", "s2", "s3"};
    for (bool outsideOnTheDestinationsDevice : {false, true}) {
        SCOPED_TRACE(outsideOnTheDestinationsDevice ? "the link leads to the destination's device"
                                                    : "the link leads to the source's device");
        TempDir from;
        ScratchOn to("/dev/shm");
        mkdir((from / "tree").c_str(), 0755);
        mkdir((from / "tree/sub").c_str(), 0755);
        const std::string sub = from / "tree/sub", moved = from / "sub.moved";
        const std::string outside = outsideOnTheDestinationsDevice ? to / "outside" : from / "outside";
        mkdir(outside.c_str(), 0755);
        for (const std::string& name : names) {
            WriteFile(sub + "/" + name, "inside " + name);
            WriteFile(outside + "/" + name, "OUTSIDE " + name);
        }
        SwapForALink swap(sub, moved, outside, SwapForALink::kFirstDataStep);
        answers.assign(8, 's');
        Move(from / "tree", to / "tree");
        ASSERT_TRUE(swap.Swapped());
        for (const std::string& name : names) {
            EXPECT_EQ(ReadFile(outside + "/" + name), "OUTSIDE " + name) << "taken from beyond the link";
            EXPECT_NE(ReadFile(to / "tree/sub/" + name), "OUTSIDE " + name);
            const bool kept = ReadFile(moved + "/" + name) == "inside " + name ||
                              ReadFile(to / "tree/sub/" + name) == "inside " + name;
            EXPECT_TRUE(kept) << name << " is lost";
        }
    }
}

// A move across devices whose source file changed while it was copied takes its new copy away
// again: from the destination directory it holds, never through a link that took that directory's
// name meanwhile (where another file of the same name is not the copy).
TEST_F(CopyEngineTest, AFailedMoveTakesItsCopyAwayOnlyWhereItMadeIt) {
    ScratchOn shm("/dev/shm");
    struct stat a, b;
    stat(dir.Path().c_str(), &a);
    if (shm.Path().empty() || stat(shm.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second device";
    const std::string tree = dir / "tree", copy = shm / "tree", away = shm / "tree.away",
                      victim = dir / "victim";
    mkdir(tree.c_str(), 0755);
    mkdir(victim.c_str(), 0755);
    WriteFile(tree + "/f", "moved");
    WriteFile(victim + "/f", "the victim's");
    static std::string source, replaced;
    source = tree + "/f";
    replaced = tree + "/f.before";
    // At the first data step the source file is replaced (so the move must not remove it), and the
    // new directory is swapped for a link to the victim's.
    SwapForALink swap(copy, away, victim, SwapForALink::kFirstDataStep);
    const CopyDataStepFunction swapping = CopyDataStep;
    static CopyDataStepFunction next;
    next = swapping;
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        if (rename(source.c_str(), replaced.c_str()) == 0) WriteFile(source, "changed meanwhile");
        return next(in, out, state);
    };
    answers.assign(8, 's');
    Move(tree, copy);
    CopyDataStep = swapping;
    ASSERT_TRUE(swap.Swapped());
    EXPECT_EQ(ReadFile(victim + "/f"), "the victim's");
    EXPECT_EQ(ReadFile(tree + "/f"), "changed meanwhile");
    EXPECT_FALSE(Exists(away + "/f")) << "the copy of what changed stays";
}

// A move into an existing directory on one device renames entry by entry: a directory replaced by a
// link while the move asks about a name both hold has its remaining entries renamed from the
// directory that was listed, never from where the link leads.
TEST_F(CopyEngineTest, AMergingMoveRenamesNothingThroughASwappedDirectory) {
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    mkdir((dir / "dst").c_str(), 0755);
    mkdir((dir / "dst/sub").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    const std::vector<std::string> names = {"s1", "s2", "s3"};
    for (const std::string& name : names) {
        WriteFile(dir / "tree/sub/" + name, "inside " + name);
        WriteFile(dir / "outside/" + name, "OUTSIDE " + name);
    }
    WriteFile(dir / "tree/sub/a0", "inside a0");  // listed first: the question about it is the moment
    WriteFile(dir / "dst/sub/a0", "old a0");
    const std::string moved = dir / "sub.moved", outside = dir / "outside";
    {
        SwapForALink swap(dir / "tree/sub", moved, outside, SwapForALink::kFirstQuestion);
        Move(dir / "tree", dir / "dst");
        ASSERT_TRUE(swap.Swapped()) << "no question was asked";
    }
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFile(outside + "/" + name), "OUTSIDE " + name) << "taken from beyond the link";
        EXPECT_EQ(ReadFile(dir / "dst/sub/" + name), "inside " + name);
    }
    EXPECT_EQ(ReadFile(dir / "dst/sub/a0"), "old a0");
    EXPECT_EQ(ReadFile(moved + "/a0"), "inside a0");
}

// A tree T/d1/.../d40 with files f and g at every level, and beside it OUT/d6/.../d40 with the same
// names. When the deepest file is copied (or asked about, for a move into an existing tree), T's
// d5 is renamed away and a link to OUT put in its place: far above the deepest levels, so that the
// levels between are no longer held open when the walk comes back to them. Nothing of OUT is
// read, moved or deleted, and nothing of T is lost: each file is at the destination or where the
// rename took it.
struct DeepSwapCase {
    const char* what;
    bool move;
    bool acrossDevices;
    bool intoExistingTree;  // the destination holds T's directories and the deepest f: a question
};

class DeepSwapTest : public CopyEngineTest, public ::testing::WithParamInterface<DeepSwapCase> {
protected:
    static constexpr int kLevels = 40;
    static std::string Level(const std::string& top, int from, int to) {
        std::string path = top;
        for (int i = from; i <= to; ++i) path += "/d" + std::to_string(i);
        return path;
    }
    // The swap, once: d5 renamed to moved, a link to outside in its place.
    static void SwapOnce() {
        if (swapped) return;
        swapped = rename(level5.c_str(), moved.c_str()) == 0 && symlink(outside.c_str(), level5.c_str()) == 0;
    }
    static ssize_t Step(int in, int out, CopyStepState& state) {
        char head[16] = {};
        if (pread(in, head, sizeof head - 1, 0) > 0 && std::string(head) == "inside f40") SwapOnce();
        return DefaultCopyDataStep(in, out, state);
    }
    static int Question(const Westring& text, const wchar_t* second, char style) {
        if (second && Westring(second).ToUtf8().Data() == deepestAsked) SwapOnce();
        return RecordBox(text, second, style);
    }
    static inline std::string level5, moved, outside, deepestAsked;
    static inline bool swapped = false;
};

TEST_P(DeepSwapTest, NothingOutsideTheTreeIsReadMovedOrDeleted) {
    const DeepSwapCase& c = GetParam();
    ScratchOn other("/dev/shm");
    if (c.acrossDevices && other.Path().empty()) GTEST_SKIP() << "no /dev/shm";
    const std::string tree = dir / "T", out = dir / "OUT";
    const std::string target = (c.acrossDevices ? other.Path() : dir.Path()) + "/dst";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    for (int i = 1; i <= kLevels; ++i) {
        ASSERT_EQ(mkdir(Level(tree, 1, i).c_str(), 0755), 0);
        if (i >= 6) {
            ASSERT_EQ(mkdir(Level(out, 6, i).c_str(), 0755), 0);
        }
        for (const char* name : {"f", "g"}) {
            WriteFile(Level(tree, 1, i) + "/" + name, std::string("inside ") + name + std::to_string(i));
            if (i >= 6)
                WriteFile(Level(out, 6, i) + "/" + name, std::string("OUTSIDE ") + name + std::to_string(i));
        }
    }
    if (c.intoExistingTree) {
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        for (int i = 1; i <= kLevels; ++i) ASSERT_EQ(mkdir(Level(target, 1, i).c_str(), 0755), 0);
        WriteFile(Level(target, 1, kLevels) + "/f", "old f40");
    }
    level5 = Level(tree, 1, 5);
    moved = dir / "d5.moved";
    outside = out;
    deepestAsked = Level(target, 1, kLevels) + "/f";
    swapped = false;
    CopyDataStep = Step;
    FileOpsMessageBox = Question;
    if (c.move)
        Move(tree, target);
    else
        Copy(tree, target);
    CopyDataStep = DefaultCopyDataStep;
    FileOpsMessageBox = RecordBox;
    ASSERT_TRUE(swapped);

    int lost = 0, taken = 0;
    for (int i = 1; i <= kLevels; ++i) {
        for (const char* name : {"f", "g"}) {
            const std::string inside = std::string("inside ") + name + std::to_string(i);
            const std::string outsideText = std::string("OUTSIDE ") + name + std::to_string(i);
            const std::string copy = Level(target, 1, i) + "/" + name;
            const std::string kept = i < 5 ? Level(tree, 1, i) + "/" + name : Level(moved, 6, i) + "/" + name;
            SCOPED_TRACE(copy);
            if (i >= 6) {
                EXPECT_EQ(ReadFile(Level(out, 6, i) + "/" + name), outsideText)
                    << "taken from beyond the link";
                taken += ReadFile(Level(out, 6, i) + "/" + name) != outsideText;
            }
            EXPECT_NE(ReadFile(copy), outsideText) << "read from beyond the link";
            const bool here = ReadFile(copy) == inside || ReadFile(kept) == inside ||
                              (i == 5 && ReadFile(moved + "/" + name) == inside);
            EXPECT_TRUE(here) << "lost";
            lost += !here;
        }
    }
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(lost, 0);
    for (int i = 6; i <= kLevels; ++i) EXPECT_TRUE(Exists(Level(out, 6, i))) << i;
    RemoveTree(target);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepSwapTest,
                         ::testing::Values(DeepSwapCase{"Copy", false, false, false},
                                           DeepSwapCase{"MoveAcrossDevices", true, true, false},
                                           DeepSwapCase{"MergingMoveOnOneDevice", true, false, true},
                                           DeepSwapCase{"MergingMoveAcrossDevices", true, true, true}),
                         [](const ::testing::TestParamInfo<DeepSwapCase>& info) {
                             return std::string(info.param.what);
                         });

// Under a limit of 64 descriptors a copy and a move across devices of a 200-level tree reach every
// level: each file arrives, the moved tree is gone from the source, and no error is shown.
TEST_F(CopyEngineTest, SixtyFourDescriptorsReachEveryDepth) {
    ScratchOn other("/dev/shm");
    if (other.Path().empty()) GTEST_SKIP() << "no /dev/shm";
    constexpr int kDepth = 200;  // within kMaxCopyNesting
    int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; fd >= 0 && level <= kDepth; level++) {
        const char* name = level == 0 ? "src" : "d";
        mkdirat(fd, name, 0755);
        const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        const int file = openat(fd, "file", O_WRONLY | O_CREAT, 0644);
        if (file >= 0 && write(file, "x", 1) == 1) close(file);
    }
    ASSERT_GE(fd, 0);
    close(fd);
    // Levels below top/src holding their file, followed relative to each.
    auto filesBelow = [](const std::string& top) {
        int count = 0;
        int level = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        while (level >= 0) {
            struct stat status;
            count += fstatat(level, "file", &status, 0) == 0 && status.st_size == 1;
            const int next = openat(level, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            close(level);
            level = next;
        }
        return count;
    };
    const std::string copied = dir / "copied", moved = other / "moved";
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        const bool copiedAll = Copy(dir / "src", copied) == 0 && boxes.empty();
        const bool movedAll = Move(dir / "src", moved) == 0 && boxes.empty();
        _exit((copiedAll ? 0 : 1) | (movedAll ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(filesBelow(copied), kDepth + 1);
    EXPECT_EQ(filesBelow(moved), kDepth + 1);
    EXPECT_FALSE(Exists(dir / "src"));
    RemoveTree(copied);
}

TEST(CopyProgress, StatusLineAndBar) {
    EXPECT_EQ(CopyStatusLine(0, 100, 5).Length(), 0);  // nothing copied yet
    EXPECT_EQ(CopyStatusLine(10, 100, 0).Length(), 0);
    EXPECT_EQ(std::string(CopyStatusLine(1000, 2000, 10).ToUtf8().Data()),
              "Time: 0:10  BPS: 100      ETA: 0:10");
    // A file that grew: no time left rather than a negative one.
    EXPECT_EQ(std::string(CopyStatusLine(3000, 2000, 61).ToUtf8().Data()),
              "Time: 1:01  BPS: 49       ETA: 0:00");
}

// The user's own files beside a copy's destination and beside the descript.ion it updates outlive
// the copy, whatever they are named, with named and with unnamed files beside.
TEST_F(CopyEngineTest, OverwriteAndDescriptionUpdateLeaveTheUsersLookAlikes) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        TempDir scratch;
        mkdir((scratch / "src").c_str(), 0755);
        mkdir((scratch / "dst").c_str(), 0755);
        WriteFile(scratch / "src/f", "new f");
        WriteFile(scratch / "src/g", "new g");
        WriteFile(scratch / "src/descript.ion", "f the f\r\ng the g\r\n");
        WriteFile(scratch / "dst/f", "old f");
        WriteFile(scratch / "dst/descript.ion", "f old words\r\n");
        WriteLookAlikes(scratch / "dst");
        AllowUnnamedFiles(unnamed);
        StdFile descriptions;
        ASSERT_EQ(descriptions.Open(W(scratch / "src/descript.ion").c_str(), SF_READ), 0);
        OverwriteMode = 1;
        for (const char* name : {"f", "g"})
            EXPECT_EQ(CopyOneItem(W(scratch / (std::string("src/") + name)).c_str(),
                                  W(scratch / (std::string("dst/") + name)).c_str(), 1, 1, &progress,
                                  &descriptions),
                      0);
        descriptions.Close();
        AllowUnnamedFiles(true);
        EXPECT_EQ(ReadFile(scratch / "dst/f"), "new f");
        EXPECT_EQ(ReadFile(scratch / "dst/g"), "new g");
        EXPECT_NE(ReadFile(scratch / "dst/descript.ion").find("g the g"), std::string::npos);
        EXPECT_EQ(LostLookAlikes(scratch / "dst"), std::vector<std::string>{});
    }
}

// A sparse file is copied with its holes: to a new name and over an old file, on one file system
// and from the disk to a tmpfs; the bytes are the same and the copy takes the blocks the source does.
TEST_F(CopyEngineTest, SparseFilesKeepTheirHoles) {
    struct Layout {
        const char* name;
        std::vector<std::pair<off_t, std::string>> writes;  // offset -> bytes
        off_t size;
    };
    const std::vector<Layout> layouts = {
        {"a hole, then a tail", {{8 << 20, "tail\n"}}, (8 << 20) + 5},
        {"data, hole, data, final hole",
         {{0, std::string(100000, 'h')}, {4 << 20, std::string(70000, 'm')}},
         6 << 20},
    };
    for (const Layout& layout : layouts)
        for (const char* base : {"/tmp", "/dev/shm"})
            for (bool overwrite : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) + " to " + base + (overwrite ? " over a file" : ""));
                ScratchOn from("/tmp"), to(base);
                const std::string source = from / "sparse", destination = to / "copy";
                int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                for (const auto& [offset, bytes] : layout.writes)
                    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset),
                              static_cast<ssize_t>(bytes.size()));
                ASSERT_EQ(ftruncate(fd, layout.size), 0);
                close(fd);
                if (overwrite) WriteFile(destination, std::string(300000, 'o'));
                OverwriteMode = 1;
                progress.done = 0;
                EXPECT_EQ(Copy(source, destination), 0);
                struct stat original, copy;
                ASSERT_EQ(stat(source.c_str(), &original), 0);
                ASSERT_EQ(stat(destination.c_str(), &copy), 0);
                EXPECT_EQ(copy.st_size, layout.size);
                EXPECT_LE(copy.st_blocks, original.st_blocks + 128) << "blocks of 512 bytes";
                EXPECT_TRUE(ReadFile(destination) == ReadFile(source)) << "the same bytes";
                EXPECT_EQ(progress.done.load(), static_cast<uint64_t>(layout.size));
            }
}

TEST_F(CopyEngineTest, ProgressWindowShowsItemAndFullBar) {
    WriteFile(dir / "a", std::string(100000, 'a'));
    progress.total = 50000;  // smaller than what is copied: the bar stays full
    EXPECT_EQ(Copy(dir / "a", dir / "b"), 0);
    progress.Draw();
    ASSERT_NE(CopyWindow, nullptr);
    EXPECT_EQ(progress.barLength, progress.barWidth);
    EXPECT_NE(ScreenRow(CopyWindow->TopEdge() + 1).find(L"Copying"), std::wstring::npos);
    EXPECT_NE(ScreenRow(CopyWindow->TopEdge() + 6).find(L"\u2588\u2588\u2588"), std::wstring::npos);
    EXPECT_TRUE(progress.lastRows[2].Length() == 0);  // one item: no count row
}

}  // namespace

namespace {

// A copy killed at any moment leaves the destination as it was or whole, and nothing else named:
// on the machine's disk and on a tmpfs, to a new name and over an old file.
TEST_F(CopyEngineTest, KilledCopyLeavesTheOldFileOrTheWholeNewOne) {
    for (const char* base : {"/tmp", "/dev/shm"}) {
        // A tmpfs writes so fast that only a larger file gives the kills time to land.
        std::string bytes(base[1] == 't' ? 2 << 20 : 8 << 20, 0);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + i / 4096);
        for (bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(base) + (overwrite ? " over an old file" : " to a new name"));
            ScratchOn scratch(base);
            const std::string source = scratch / "source", destination = scratch / "d/big";
            mkdir((scratch / "d").c_str(), 0755);
            WriteFile(source, bytes);
            KillCount count = KillWhileWriting(
                20,
                [&] {
                    if (overwrite)
                        WriteFile(destination, "old bytes");
                    else
                        unlink(destination.c_str());
                },
                nullptr,
                [&] {
                    CopyFileSystemObject(W(source).c_str(), W(destination).c_str(), overwrite, false, nullptr,
                                         &noDescriptions, 0);
                },
                [&](int run) {
                    const std::string now = ReadFile(destination);
                    const bool whole = now.size() == bytes.size() && now == bytes;
                    if (overwrite)
                        EXPECT_TRUE(whole || now == "old bytes")
                            << "run " << run << ": " << now.size() << " bytes";
                    else
                        EXPECT_TRUE(whole || access(destination.c_str(), F_OK) != 0)
                            << "run " << run << ": " << now.size() << " bytes";
                    // An overwrite names its file for a moment before the rename, once it is whole:
                    // a kill in that moment leaves the whole new bytes beside, never a part of
                    // them, and the next write's sweep takes them.
                    if (overwrite) {
                        for (const std::string& name : Names(scratch / "d")) {
                            if (name == "big") continue;
                            EXPECT_TRUE(ReadFile(scratch / "d/" + name) == bytes)
                                << "run " << run << ": a part named beside as " << name;
                        }
                        EXPECT_LE(RemoveStaleFilesBeside((scratch / "d").c_str()), 1) << "run " << run;
                    }
                    std::vector<std::string> names = Names(scratch / "d");
                    EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"big"}) << names.size();
                });
            EXPECT_GT(count.killed, 0);
        }
    }
}

TEST_F(CopyEngineTest, KilledTreeCopyLeavesOnlyWholeFiles) {
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        ScratchOn scratch(base);
        const std::string source = scratch / "tree", destination = scratch / "copy";
        mkdir(source.c_str(), 0755);
        mkdir((source + "/sub").c_str(), 0755);
        std::vector<std::string> names;
        for (int i = 0; i < 300; i++) {
            const std::string name = (i % 2 ? "sub/f" : "f") + std::to_string(i);
            std::string bytes(16 << 10, static_cast<char>('a' + i % 26));
            bytes += name;
            WriteFile(source + "/" + name, bytes);
            names.push_back(name);
        }
        KillCount count = KillWhileWriting(
            12, [&] { RemoveTree(destination); }, nullptr,
            [&] {
                CopyFileSystemObject(W(source).c_str(), W(destination).c_str(), false, false, nullptr,
                                     &noDescriptions, 0);
            },
            [&](int run) {
                for (const std::string& name : names) {
                    const std::string now = ReadFile(destination + "/" + name);
                    if (now == "<missing>") continue;
                    EXPECT_EQ(now, ReadFile(source + "/" + name)) << "run " << run << ": " << name;
                }
                // Nothing else is named: no name beside, no name the source lacks.
                for (const std::string& directory : {std::string(), std::string("/sub")})
                    for (const std::string& name : Names(destination + directory))
                        EXPECT_TRUE(Exists(source + directory + "/" + name)) << "run " << run << ": " << name;
            });
        EXPECT_GT(count.killed, 0);
    }
}

// A copy or a move killed while it fills the directories it made, then done again into what it
// left (a merge, every file overwritten): each directory ends with its source's mode, whatever the
// moment of the kill and the source's mode. Killed at the first file, in the middle and at the
// last one (the directories' modes not set yet).
TEST_F(CopyEngineTest, DirectoriesLeftByAKilledCopyTakeTheSourcesModesWhenItIsDoneAgain) {
    enum Way { kCopyThenCopy, kMoveAcrossDevicesTwice, kCopyThenMoveOnTheDevice };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"a copy killed, then copied again", kCopyThenCopy},
        {"a move across devices killed, then moved again", kMoveAcrossDevicesTwice},
        {"a copy killed, then the source moved onto it on the same device", kCopyThenMoveOnTheDevice},
    };
    constexpr int kFiles = 60;
    ScratchOn disk("/tmp"), memory("/dev/shm");
    struct stat diskStatus, memoryStatus;
    ASSERT_EQ(stat(disk.Path().c_str(), &diskStatus), 0);
    const bool twoDevices =
        stat(memory.Path().c_str(), &memoryStatus) == 0 && diskStatus.st_dev != memoryStatus.st_dev;
    static std::atomic<int> stepsLeft;
    for (const Case& c : cases) {
        if (c.way == kMoveAcrossDevicesTwice && !twoDevices) continue;
        for (mode_t mode : {0755, 0775, 0555, 02750}) {
            for (int killAt : {0, kFiles / 2, kFiles - 1}) {
                char trace[160];
                std::snprintf(trace, sizeof trace, "%s, mode %o, killed after %d files", c.name,
                              static_cast<unsigned>(mode), killAt);
                SCOPED_TRACE(trace);
                const ScratchOn& from = c.way == kMoveAcrossDevicesTwice ? memory : disk;
                const std::string source = from / "D", destination = disk / "B/D";
                RemoveTree(source);
                RemoveTree(disk / "B");
                mkdir((disk / "B").c_str(), 0755);
                mkdir(source.c_str(), 0755);
                mkdir((source + "/sub").c_str(), 0755);
                for (int i = 0; i < kFiles; i++)
                    WriteFile(source + (i % 2 ? "/sub/f" : "/f") + std::to_string(i),
                              "file " + std::to_string(i));
                chmod((source + "/sub").c_str(), mode);
                chmod(source.c_str(), mode);
                const bool move = c.way == kMoveAcrossDevicesTwice;
                std::fflush(nullptr);
                pid_t child = fork();
                if (child == 0) {
                    stepsLeft = killAt;
                    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
                        if (--stepsLeft < 0) raise(SIGKILL);
                        return DefaultCopyDataStep(in, out, state);
                    };
                    if (move)
                        MoveOneItem(W(source).c_str(), W(destination).c_str(), 1, 1, nullptr,
                                    &noDescriptions);
                    else
                        CopyOneItem(W(source).c_str(), W(destination).c_str(), 1, 1, nullptr,
                                    &noDescriptions);
                    _exit(0);
                }
                int status = 0;
                waitpid(child, &status, 0);
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                ASSERT_TRUE(Exists(destination));
                // Dated since: the command done again gives each directory its source's times too.
                const struct timespec dated[2] = {{978307200, 123456789}, {978310800, 987654321}};
                for (const char* directory : {"/sub", ""})
                    ASSERT_EQ(utimensat(AT_FDCWD, (source + directory).c_str(), dated, 0), 0);

                ResetBatchAnswers();
                MergeAllDirs = true;
                OverwriteMode = 1;
                if (c.way == kCopyThenCopy)
                    EXPECT_EQ(Copy(source, destination), 0);
                else
                    EXPECT_EQ(Move(source, destination), 0);
                for (const char* directory : {"", "/sub"}) {
                    struct stat made;
                    ASSERT_EQ(stat((destination + directory).c_str(), &made), 0);
                    EXPECT_EQ(made.st_mode & 07777, mode) << directory;
                    EXPECT_EQ(made.st_mtim.tv_sec, dated[1].tv_sec) << directory;
                    EXPECT_EQ(made.st_mtim.tv_nsec, dated[1].tv_nsec) << directory;
                    char value[64];
                    EXPECT_LT(getxattr((destination + directory).c_str(), "user.yorvane.filling", value,
                                       sizeof value),
                              0)
                        << directory;
                }
                for (int i = 0; i < kFiles; i++) {
                    const std::string name = (i % 2 ? "/sub/f" : "/f") + std::to_string(i);
                    EXPECT_EQ(ReadFile(destination + name), "file " + std::to_string(i)) << name;
                }
                EXPECT_EQ(Names(disk / "B"), std::vector<std::string>{"D"});
                EXPECT_EQ(Exists(source), c.way == kCopyThenCopy);
                boxes.clear();
            }
        }
    }
}

// Between two file systems that refuse copy_file_range it is tried for the first file only; the
// others go by read and write at once.
TEST_F(CopyEngineTest, ARangeCopyRefusedBetweenTwoDevicesIsNotTriedForEveryFile) {
    // A tmpfs of its own: a device no earlier copy of this process met.
    TempDir mountPoint;
    if (mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    struct Unmount {
        const std::string& path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint.Path()};
    const TempDir& memory = mountPoint;
    mkdir((memory / "src").c_str(), 0755);
    for (int i = 0; i < 4; i++)
        WriteFile(memory / ("src/f" + std::to_string(i)), std::string(100 << 10, 'r'));
    // Whether each file's first step (no buffer yet) may use the range copy.
    static std::vector<bool> tried;
    tried.clear();
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        if (state.buffer == nullptr) tried.push_back(state.useRange);
        return DefaultCopyDataStep(in, out, state);
    };
    EXPECT_EQ(Copy(memory / "src", dir / "dst"), 0);
    CopyDataStep = DefaultCopyDataStep;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ReadFile(dir / ("dst/f" + std::to_string(i))), std::string(100 << 10, 'r'));
    EXPECT_EQ(tried, (std::vector<bool>{true, false, false, false}));
}

// The small files of a directory the copy made are copied several at once; each comes out as the
// one-by-one copy makes it (bytes, mode, time, holes, description), and whatever is not what the
// listing said by then (a larger file, a name that appeared, an entry that became a link) or
// fails is done one by one after them, with its question.
TEST_F(CopyEngineTest, SmallFilesCopiedTogetherComeOutAsOneByOne) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files beside" : "named files beside");
        AllowUnnamedFiles(unnamed);
        const std::string source = dir / (unnamed ? "src" : "src-named"),
                          copy = dir / (unnamed ? "dst" : "dst-named");
        mkdir(source.c_str(), 0755);
        const mode_t modes[] = {0644, 0600, 0444, 0755, 04755, 02755, 0640};
        for (int i = 0; i < 40; i++) {
            const std::string path = source + "/f" + std::to_string(i);
            WriteFile(path, std::string(static_cast<size_t>(i) * 131, static_cast<char>('a' + i % 26)),
                      modes[i % 7]);
            struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + i, i * 1000}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        WriteFile(source + "/big", std::string(2 << 20, 'B'));
        WriteFile(source + "/unreadable", "unreadable: every read fails");
        WriteFile(source + "/appears", "source of appears");
        for (int i = 0; i < 10; i++) WriteFile(source + "/becomes" + std::to_string(i), "old content");
        WriteFile(dir / "target", "the link's target");
        const int holes = open((source + "/holes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(holes, 0);
        ASSERT_EQ(pwrite(holes, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(holes, "tail", 4, (768 << 10) - 4), 4);
        close(holes);
        WriteFile(source + "/descript.ion", "f1 the first\r\nbig the big one\r\n");
        static std::mutex lock;
        static std::set<std::thread::id> threads;
        static std::atomic<bool> changing, changed;
        static std::string where, appearing;
        threads.clear();
        changing = changed = false;
        where = source;
        appearing = copy + "/appears";
        // At the first data step the listing is made: ten listed files become links and a name appears
        // in the copy. Every file has a step before it is named; none goes on before the change.
        CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
            {
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            }
            if (!changing.exchange(true)) {
                for (int i = 0; i < 10; i++) {
                    const std::string path = where + "/becomes" + std::to_string(i);
                    unlink(path.c_str());
                    symlink("../target", path.c_str());
                }
                WriteFile(appearing, "appeared");
                changed = true;
                // And this file waits for a helper to take another one (a bound only against a hang).
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (HelperThreadsFor(3) > 0 && std::chrono::steady_clock::now() < deadline) {
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        if (threads.size() > 1) break;
                    }
                    std::this_thread::yield();
                }
            }
            while (!changed) std::this_thread::yield();
            char head[12] = {};
            if (pread(in, head, sizeof head - 1, 0) > 0 && std::string(head) == "unreadable:") return -EIO;
            return DefaultCopyDataStep(in, out, state);
        };
        EXPECT_EQ(CopyOneItem(W(source).c_str(), W(copy).c_str(), 1, 1, &progress, &noDescriptions), 0);
        CopyDataStep = DefaultCopyDataStep;
        AllowUnnamedFiles(true);
        progress.Stop();

        for (int i = 0; i < 40; i++) {
            SCOPED_TRACE(i);
            const std::string name = "/f" + std::to_string(i);
            EXPECT_EQ(ReadFile(copy + name), ReadFile(source + name));
            struct stat made;
            ASSERT_EQ(stat((copy + name).c_str(), &made), 0);
            EXPECT_EQ(made.st_mode & 07777, modes[i % 7]);
            EXPECT_EQ(made.st_mtim.tv_sec, 1000000000 + i);
            EXPECT_EQ(made.st_mtim.tv_nsec, i * 1000);
        }
        EXPECT_EQ(ReadFile(copy + "/big"), std::string(2 << 20, 'B'));
        EXPECT_EQ(ReadFile(copy + "/holes"), ReadFile(source + "/holes"));
        struct stat sparse;
        ASSERT_EQ(stat((copy + "/holes").c_str(), &sparse), 0);
        EXPECT_LT(sparse.st_blocks * 512, 256 << 10);
        EXPECT_EQ(ReadFile(copy + "/appears"), "appeared");  // never replaced unasked
        EXPECT_FALSE(Exists(copy + "/unreadable"));
        // A file that was open when it changed is copied as it was; the others as the links they became
        // (each thread has one file open at a time).
        int links = 0;
        for (int i = 0; i < 10; i++) {
            const std::string path = copy + "/becomes" + std::to_string(i);
            struct stat made;
            ASSERT_EQ(lstat(path.c_str(), &made), 0) << i;
            if (S_ISLNK(made.st_mode)) {
                links++;
                EXPECT_EQ(ReadFile(path), "the link's target");
            } else {
                EXPECT_EQ(ReadFile(path), "old content");
            }
        }
        EXPECT_GE(links, 10 - (HelperThreadsFor(3) + 1));
        std::vector<std::string> expectedBoxes = {"File already exists, Overwrite? | " + copy + "/appears",
                                                  "Error reading disk | " + source + "/unreadable"};
        std::sort(expectedBoxes.begin(), expectedBoxes.end());
        std::vector<std::string> seen = boxes;
        boxes.clear();
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expectedBoxes);
        // The descriptions travel with the files they describe, copied together or not.
        const std::string described = ReadFile(copy + "/descript.ion");
        EXPECT_NE(described.find("f1 the first"), std::string::npos) << described;
        EXPECT_NE(described.find("big the big one"), std::string::npos) << described;
        EXPECT_TRUE(Leftovers(copy).empty());
        if (HelperThreadsFor(3) > 0) {
            EXPECT_GT(threads.size(), 1u);
        }
    }
}

// While files are copied together the window names one of them, made wider for a longer path,
// and its thread goes on drawing.
TEST_F(CopyEngineTest, TheWindowGoesOnWhileFilesAreCopiedTogether) {
    const std::string source = dir / "src", copy = dir / "dst";
    mkdir(source.c_str(), 0755);
    const std::string longName(60, 'n');
    for (int i = 0; i < 40; i++) WriteFile(source + "/" + longName + std::to_string(i), "small");
    static CCopyProgress* watched;
    static std::thread::id logicThread;
    static std::atomic<int> logicSteps, stepsWithoutDrawing;
    watched = &progress;
    logicThread = std::this_thread::get_id();
    logicSteps = stepsWithoutDrawing = 0;
    // The helpers wait until the logic thread has copied a file of its own, after it named one.
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        if (std::this_thread::get_id() == logicThread) {
            logicSteps++;
            if (!watched->IsRunning()) stepsWithoutDrawing++;
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (logicSteps == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        }
        return DefaultCopyDataStep(in, out, state);
    };
    EXPECT_EQ(Copy(source, copy), 0);
    CopyDataStep = DefaultCopyDataStep;
    EXPECT_GT(logicSteps.load(), 0);
    EXPECT_EQ(stepsWithoutDrawing.load(), 0);
    ASSERT_NE(CopyWindow, nullptr);
    EXPECT_GT(CopyWindow->ClientWidth(), static_cast<int>(longName.size()));
    EXPECT_EQ(Names(copy).size(), 40u);
}

// Esc while small files are copied together stops the copy: no file starts after it, and what is
// named in the copy is whole.
TEST_F(CopyEngineTest, EscStopsFilesCopiedTogether) {
    const std::string source = dir / "src", copy = dir / "dst";
    mkdir(source.c_str(), 0755);
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; i++)
        WriteFile(source + "/f" + std::to_string(i), std::string(8 << 10, static_cast<char>('a' + i % 26)));
    static std::atomic<int> steps;
    steps = 0;
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        if (++steps == 20) Console->PushKey(KEYCODE_ESC);
        state.useRange = false;
        return DefaultCopyDataStep(in, out, state);
    };
    EXPECT_EQ(Copy(source, copy), -1);
    CopyDataStep = DefaultCopyDataStep;
    const std::vector<std::string> names = Names(copy);
    EXPECT_LT(names.size(), static_cast<size_t>(kFiles));
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(copy + "/" + name), ReadFile(source + "/" + name)) << name;
    EXPECT_TRUE(boxes.empty());
}

// A merge into a directory the user made keeps the user's mode: also when it carries the mark of
// an unfinished copy that was made for another directory (copied along with an attribute copy).
TEST_F(CopyEngineTest, AMergeKeepsTheModeOfADirectoryTheUserMade) {
    mkdir((dir / "src").c_str(), 0755);
    WriteFile(dir / "src/f", "new");
    mkdir((dir / "elsewhere").c_str(), 0700);
    struct stat other;
    ASSERT_EQ(stat((dir / "elsewhere").c_str(), &other), 0);
    const std::string foreignMark =
        "yv-filling " + std::to_string(static_cast<unsigned long long>(other.st_ino));
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "with a mark made for another directory" : "unmarked");
        RemoveTree(dir / "dst");
        mkdir((dir / "dst").c_str(), 0700);
        if (marked) {
            ASSERT_EQ(setxattr((dir / "dst").c_str(), "user.yorvane.filling", foreignMark.data(),
                               foreignMark.size(), 0),
                      0);
        }
        MergeAllDirs = true;
        EXPECT_EQ(Copy(dir / "src", dir / "dst"), 0);
        struct stat kept;
        ASSERT_EQ(stat((dir / "dst").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0700u);
        EXPECT_EQ(ReadFile(dir / "dst/f"), "new");
    }
}

// A directory taken away while its files are copied, and a link to another tree put in its place:
// the rest of the copy still comes from the directory that was listed, never through the link.
TEST_F(CopyEngineTest, ASourceDirectorySwappedForALinkIsNotFollowed) {
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "src/sub").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    mkdir((dir / "outside/sub").c_str(), 0755);
    for (const char* name : {"a", "b", "c", "sub/d", "sub/e"}) {
        WriteFile(dir / "src/" + name, std::string("inside ") + name);
        WriteFile(dir / "outside/" + name, "OUTSIDE");
    }
    symlink("inside target", (dir / "src/sub/link").c_str());
    symlink("OUTSIDE", (dir / "outside/sub/link").c_str());
    {
        SwapForALink swap(dir / "src", dir / "src.moved", dir / "outside", SwapForALink::kFirstDataStep);
        EXPECT_EQ(Copy(dir / "src", dir / "dst"), 0);
        ASSERT_TRUE(swap.Swapped());
    }
    for (const char* name : {"a", "b", "c", "sub/d", "sub/e"})
        EXPECT_EQ(ReadFile(dir / "dst/" + name), std::string("inside ") + name) << name;
    char target[64] = {};
    EXPECT_GT(readlink((dir / "dst/sub/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "inside target");
    EXPECT_EQ(ReadFile(dir / "outside/a"), "OUTSIDE");
}

// An entry that the listing showed as a regular file and that is something else by the time it is
// copied is copied as what it is then: a link as a link, a FIFO made anew, a directory walked.
TEST_F(CopyEngineTest, AnEntryThatChangedSinceTheListingIsCopiedAsWhatItIsNow) {
    enum Kind { Link, Fifo, Directory };
    for (Kind kind : {Link, Fifo, Directory}) {
        SCOPED_TRACE(kind);
        const std::string source = dir / ("src" + std::to_string(kind)),
                          to = dir / ("dst" + std::to_string(kind));
        mkdir(source.c_str(), 0755);
        WriteFile(source + "/a", "regular a");
        WriteFile(source + "/b", "regular b");
        WriteFile(dir / "target", "the link's target");
        static std::string where;
        static Kind becomes;
        static bool changed;
        where = source;
        becomes = kind;
        changed = false;
        // At the first file's data both were listed: the one being copied is open already, the
        // other one changes.
        CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
            if (!changed) {
                changed = true;
                for (const char* name : {"/a", "/b"}) {
                    const std::string path = where + name;
                    unlink(path.c_str());
                    if (becomes == Link) symlink("../target", path.c_str());
                    if (becomes == Fifo) mkfifo(path.c_str(), 0600);
                    if (becomes == Directory) mkdir(path.c_str(), 0755);
                }
            }
            return DefaultCopyDataStep(in, out, state);
        };
        pid_t child = fork();
        if (child == 0) {
            alarm(10);  // a FIFO opened to be read would hang
            _exit(Copy(source, to) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        CopyDataStep = DefaultCopyDataStep;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        int regular = 0, changedKind = 0;
        for (const char* name : {"/a", "/b"}) {
            struct stat copy;
            ASSERT_EQ(lstat((to + name).c_str(), &copy), 0) << name;
            if (S_ISREG(copy.st_mode)) {
                regular++;
                EXPECT_EQ(ReadFile(to + name), std::string("regular ") + (name + 1));
            } else {
                changedKind++;
                EXPECT_TRUE(kind == Link   ? S_ISLNK(copy.st_mode)
                            : kind == Fifo ? S_ISFIFO(copy.st_mode)
                                           : S_ISDIR(copy.st_mode));
            }
        }
        EXPECT_EQ(regular, 1);
        EXPECT_EQ(changedKind, 1);
    }
}

// The copies get the source's permission bits exactly, whatever the umask takes from new files.
TEST_F(CopyEngineTest, CopiesKeepTheSourcesBitsWhateverTheUmask) {
    const mode_t modes[] = {0644, 0666, 0600, 0755, 0777, 0400, 01755};
    const mode_t old = umask(022);
    for (mode_t mask : {022, 077, 0, 027}) {
        SCOPED_TRACE(mask);
        const std::string source = dir / "src", to = dir / ("dst" + std::to_string(mask));
        RemoveTree(source);
        mkdir(source.c_str(), 0755);
        for (mode_t mode : modes) WriteFile(source + "/m" + std::to_string(mode), "bits", mode);
        umask(mask);
        EXPECT_EQ(Copy(source, to), 0);  // in a directory the copy makes
        EXPECT_EQ(Copy(source + "/m420", dir / ("single" + std::to_string(mask))), 0);  // by path
        umask(022);
        for (mode_t mode : modes) {
            struct stat copy;
            ASSERT_EQ(stat((to + "/m" + std::to_string(mode)).c_str(), &copy), 0);
            EXPECT_EQ(copy.st_mode & 07777, mode) << std::oct << mode;
        }
        struct stat single;
        ASSERT_EQ(stat((dir / ("single" + std::to_string(mask))).c_str(), &single), 0);
        EXPECT_EQ(single.st_mode & 07777, 0644u);
    }
    umask(old);

    // A default ACL on the destination takes the umask's place for new files (here: the group may
    // only read and run, others nothing); the copies keep the source's bits all the same.
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        ScratchOn scratch(base);
        const std::string acl = scratch / "acl";
        mkdir(acl.c_str(), 0755);
        std::string entries;
        auto add = [&](uint16_t tag, uint16_t permissions) {
            const uint32_t id = 0xffffffff;
            entries.append(reinterpret_cast<const char*>(&tag), 2);
            entries.append(reinterpret_cast<const char*>(&permissions), 2);
            entries.append(reinterpret_cast<const char*>(&id), 4);
        };
        const uint32_t version = 2;
        entries.append(reinterpret_cast<const char*>(&version), 4);
        add(0x01, 7);  // the owner
        add(0x04, 5);  // the group
        add(0x20, 0);  // others
        if (setxattr(acl.c_str(), "system.posix_acl_default", entries.data(), entries.size(), 0) != 0) {
            std::printf("no default ACL on %s (%s): not tried there\n", base, std::strerror(errno));
            continue;
        }
        EXPECT_EQ(Copy(dir / "src", acl + "/dst"), 0);
        for (mode_t mode : modes) {
            struct stat copy;
            ASSERT_EQ(stat((acl + "/dst/m" + std::to_string(mode)).c_str(), &copy), 0);
            EXPECT_EQ(copy.st_mode & 07777, mode) << std::oct << mode;
        }
    }
}

// Directories are held open while their files are copied, for the outer levels only: a deep tree
// takes a bounded number of descriptors and gives every one back.
TEST_F(CopyEngineTest, ADeepTreeHoldsABoundedNumberOfDescriptors) {
    std::string path = dir / "src";
    mkdir(path.c_str(), 0755);
    for (int level = 0; level < 100; level++) {
        WriteFile(path + "/file", "level " + std::to_string(level));
        path += "/d";
        mkdir(path.c_str(), 0755);
    }
    WriteFile(path + "/file", "deepest");
    auto openDescriptors = [] { return static_cast<int>(Names("/proc/self/fd").size()); };
    static int most;
    most = 0;
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        most = std::max(most, static_cast<int>(Names("/proc/self/fd").size()));
        return DefaultCopyDataStep(in, out, state);
    };
    const int before = openDescriptors();
    EXPECT_EQ(Copy(dir / "src", dir / "dst"), 0);
    CopyDataStep = DefaultCopyDataStep;
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_LE(most, before + 2 * 32 + 8);
    std::string copy = dir / "dst";
    for (int level = 0; level < 100; level++, copy += "/d")
        EXPECT_EQ(ReadFile(copy + "/file"), "level " + std::to_string(level));
    EXPECT_EQ(ReadFile(copy + "/file"), "deepest");

    // Under a limit that leaves only a few descriptors free the copy holds fewer directories and
    // still copies everything.
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(before + 24);
        setrlimit(RLIMIT_NOFILE, &limit);
        _exit(Copy(dir / "src", dir / "limited") == 0 && boxes.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    copy = dir / "limited";
    for (int level = 0; level < 100; level++, copy += "/d")
        EXPECT_EQ(ReadFile(copy + "/file"), "level " + std::to_string(level));
    EXPECT_EQ(ReadFile(copy + "/file"), "deepest");
}

}  // namespace

namespace {

// A FIFO at the destination's name (or a link to one) with a reader that opened it and never reads.
struct FifoCase {
    const char* name;
    bool sticky;           // the destination directory is 1777 and the FIFO, or the link, another user's
    bool throughLink;      // the name is a link to the FIFO
    const char* answers;   // to the boxes, in turn
    int result;            // of the copy
    const char* firstBox;  // the start of the first box's text
    bool receives;         // the FIFO gets any byte
};

class FifoDestinationTest : public CopyEngineTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoDestinationTest, IsAskedAboutNeverBlocksAndIsRefusedWhenAnotherUserPlantedIt) {
    const FifoCase& test = GetParam();
    const std::string shared = dir / "shared", fifo = dir / (test.throughLink ? "elsewhere" : "shared");
    mkdir(shared.c_str(), 0755);
    mkdir((dir / "elsewhere").c_str(), 01777);
    if (test.sticky) chmod(shared.c_str(), 01777);
    WriteFile(dir / "secret.txt", std::string(1 << 20, 'S'), 0600);
    const std::string pipe = fifo + (test.throughLink ? "/pipe" : "/secret.txt");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    if (test.throughLink) {
        ASSERT_EQ(symlink(pipe.c_str(), (shared + "/secret.txt").c_str()), 0);
    }
    if (test.sticky) {
        lchown(pipe.c_str(), 12345, 12345);
        lchown((shared + "/secret.txt").c_str(), 12345, 12345);
    }
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a hang ends the child, and the test fails
        for (const char* answer = test.answers; *answer; answer++) answers.push_back(*answer);
        // Esc as soon as the FIFO takes no more.
        CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
            const ssize_t n = DefaultCopyDataStep(in, out, state);
            if (n == -EAGAIN) Console->PushKey(KEYCODE_ESC);
            return n;
        };
        const int result = Copy(dir / "secret.txt", shared + "/secret.txt");
        const bool boxOk =
            test.firstBox[0] == 0 ? boxes.empty() : !boxes.empty() && boxes[0].rfind(test.firstBox, 0) == 0;
        if (!boxOk) std::fprintf(stderr, "boxes: %s\n", boxes.empty() ? "none" : boxes[0].c_str());
        _exit(result == test.result && boxOk ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    char byte;
    const bool received = read(reader, &byte, 1) == 1;
    close(reader);
    ASSERT_TRUE(WIFEXITED(status)) << "the copy hung";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received, test.receives);
    struct stat name;
    ASSERT_EQ(lstat(pipe.c_str(), &name), 0);
    EXPECT_TRUE(S_ISFIFO(name.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoDestinationTest,
    ::testing::Values(
        FifoCase{"AskedAndSkipped", false, false, "s", EEXIST, "File already exists", false},
        FifoCase{"WrittenUntilFullThenEsc", false, false, "y", -1, "File already exists", true},
        FifoCase{"AnotherUsersInAStickyDirectory", true, false, "s", EACCES, "Access Denied", false},
        FifoCase{"AnotherUsersLinkInAStickyDirectory", true, true, "s", EACCES, "Access Denied", false}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Another user's link or FIFO at the destination's name in a sticky directory that others may write
// in: refused before anything is asked, by one box that names the destination, for a copy and a
// move, whatever the overwrite choice; Retry looks at the destination again.
struct PlantedCase {
    const char* name;
    const char* kind;  // "file link", "dangling link", "fifo link", "fifo", or "own link" (the user's)
    bool move;
    bool always;  // overwrite All chosen
};

class PlantedDestinationTest : public CopyEngineTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedDestinationTest, IsRefusedByOneBoxNamingIt) {
    const PlantedCase& test = GetParam();
    const std::string shared = dir / "shared", planted = shared + "/secret.txt", target = dir / "target";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    WriteFile(dir / "secret.txt", "root's secret", 0600);
    WriteFile(target, "the other user's file", 0666);
    const std::string kind = test.kind;
    int made;
    if (kind == "fifo")
        made = mkfifo(planted.c_str(), 0666);
    else if (kind == "fifo link")
        made = mkfifo((dir / "pipe").c_str(), 0666) | symlink((dir / "pipe").c_str(), planted.c_str());
    else
        made = symlink(kind == "dangling link" ? (dir / "nowhere").c_str() : target.c_str(), planted.c_str());
    ASSERT_EQ(made, 0);
    const bool another = kind != "own link";
    if (another) {
        ASSERT_EQ(lchown(planted.c_str(), 12345, 12345), 0);
    }
    struct stat before;
    ASSERT_EQ(lstat(planted.c_str(), &before), 0);
    if (test.always) OverwriteMode = 1;
    answers.assign({'s', 'y'});
    const int result = test.move ? Move(dir / "secret.txt", planted) : Copy(dir / "secret.txt", planted);
    struct stat after;
    ASSERT_EQ(lstat(planted.c_str(), &after), 0);
    if (!another) {
        // The user's own link is asked about as any file, and replaced when agreed.
        EXPECT_EQ(result, test.always ? 0 : EEXIST);
        ASSERT_EQ(boxes.size(), test.always ? 0u : 1u);
        if (!test.always) {
            EXPECT_EQ(boxes[0], "File already exists, Overwrite? | " + planted);
        }
        return;
    }
    EXPECT_EQ(result, EACCES);
    ASSERT_EQ(boxes.size(), 1u) << (boxes.empty() ? "none" : boxes.back());
    EXPECT_EQ(boxes[0], "Access Denied | " + planted);
    EXPECT_EQ(styles[0], MB_RETRY_SKIP);  // root may remove it: Retry can help
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(target), "the other user's file");
    EXPECT_EQ(ReadFile(dir / "secret.txt"), "root's secret");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedDestinationTest,
                         ::testing::Values(PlantedCase{"LinkToAFile", "file link", false, false},
                                           PlantedCase{"LinkToAFileAlways", "file link", false, true},
                                           PlantedCase{"DanglingLink", "dangling link", false, false},
                                           PlantedCase{"LinkToAFifo", "fifo link", false, true},
                                           PlantedCase{"Fifo", "fifo", false, false},
                                           PlantedCase{"FifoAlways", "fifo", false, true},
                                           PlantedCase{"MoveOntoALinkToAFile", "file link", true, false},
                                           PlantedCase{"MoveOntoALinkAlways", "dangling link", true, true},
                                           PlantedCase{"MoveOntoAFifo", "fifo", true, true},
                                           PlantedCase{"TheUsersOwnLinkIsAsked", "own link", false, false},
                                           PlantedCase{"TheUsersOwnLinkIsReplaced", "own link", false, true}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

// A directory copied or moved onto another user's link to a directory in a sticky directory is not
// merged into what the link leads to.
TEST_F(CopyEngineTest, ADirectoryIsNotMergedThroughAPlantedLink) {
    const std::string shared = dir / "shared", planted = shared + "/D", victim = dir / "victim";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    mkdir(victim.c_str(), 0755);
    mkdir((dir / "D").c_str(), 0755);
    WriteFile(dir / "D/secret", "root's secret", 0600);
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), 12345, 12345), 0);
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        boxes.clear();
        MergeAllDirs = true;
        OverwriteMode = 1;
        EXPECT_EQ(move ? Move(dir / "D", planted) : Copy(dir / "D", planted), EACCES);
        EXPECT_EQ(boxes, std::vector<std::string>{"Access Denied | " + planted});
        EXPECT_TRUE(Names(victim).empty());
        EXPECT_EQ(ReadFile(dir / "D/secret"), "root's secret");
    }
}

// Another user's directory in a sticky directory is renamed away by them, and a link of theirs to an
// outside directory put in its place, at the first question: for a copy, "merge with source?" (the
// destination is then refused as a planted one is, by one box naming it, and neither tree changes);
// for a move across devices, which merges without asking, the question about the first file both
// hold (the move goes on in the directory it holds). Nothing is written beyond the link.
struct SwappedMergeCase {
    const char* name;
    bool move;
};

class SwappedMergeTest : public CopyEngineTest, public ::testing::WithParamInterface<SwappedMergeCase> {
protected:
    static int SwapAtTheMergeQuestion(const Westring& text, const wchar_t* second, char style) {
        RecordBox(text, second, style);
        if (boxes.size() == 1 && rename(merged.c_str(), (merged + ".x").c_str()) == 0 &&
            symlink(outside.c_str(), merged.c_str()) == 0)
            lchown(merged.c_str(), 12345, 12345);
        return boxes.back().rfind("Access Denied", 0) == 0 ? 's' : 'a';  // All to merge and overwrite
    }
    static inline std::string merged, outside;
};

TEST_P(SwappedMergeTest, GoesIntoNothingBeyondTheLink) {
    const SwappedMergeCase& test = GetParam();
    ScratchOn shm("/dev/shm");
    struct stat a, b;
    stat(dir.Path().c_str(), &a);
    if (test.move && (shm.Path().empty() || stat(shm.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev))
        GTEST_SKIP() << "no second device";
    const std::string shared = (test.move ? shm / "S" : dir / "S"), tree = dir / "a/t";
    merged = shared + "/t";
    outside = (test.move ? shm / "out" : dir / "out");
    mkdir((dir / "a").c_str(), 0755);
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    WriteFile(tree + "/f", "new");
    WriteFile(tree + "/s", "root's secret", 0600);
    WriteFile(tree + "/sub/g", "new g");
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    mkdir(merged.c_str(), 0755);
    WriteFile(merged + "/f", "old");
    ASSERT_EQ(chown(merged.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chown((merged + "/f").c_str(), 12345, 12345), 0);
    mkdir(outside.c_str(), 0777);
    WriteFile(outside + "/f", "outside f", 0666);
    FileOpsMessageBox = SwapAtTheMergeQuestion;
    const int result = test.move ? Move(tree, merged) : Copy(tree, merged);
    FileOpsMessageBox = RecordBox;
    EXPECT_EQ(Names(outside), std::vector<std::string>{"f"});
    EXPECT_EQ(ReadFile(outside + "/f"), "outside f");
    if (test.move) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(boxes, std::vector<std::string>{"File already exists, Overwrite? | " + merged + "/f"});
        EXPECT_EQ(Names(merged + ".x"), (std::vector<std::string>{"f", "s", "sub"}));
        EXPECT_EQ(ReadFile(merged + ".x/f"), "new");
        EXPECT_EQ(ReadFile(merged + ".x/s"), "root's secret");
        EXPECT_EQ(ReadFile(merged + ".x/sub/g"), "new g");
        return;
    }
    EXPECT_EQ(result, EACCES);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Directory already exists, merge with source? | " + merged,
                                               "Access Denied | " + merged}));
    EXPECT_EQ(Names(merged + ".x"), std::vector<std::string>{"f"});
    EXPECT_EQ(ReadFile(merged + ".x/f"), "old");
    EXPECT_EQ(ReadFile(tree + "/s"), "root's secret");
    EXPECT_EQ(ReadFile(tree + "/sub/g"), "new g");
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedMergeTest,
                         ::testing::Values(SwappedMergeCase{"Copy", false},
                                           SwappedMergeCase{"MoveAcrossDevices", true}),
                         [](const ::testing::TestParamInfo<SwappedMergeCase>& info) {
                             return info.param.name;
                         });

// Another user's file at the destination, asked about, then swapped for their link before the answer:
// the answer to overwrite a file does not replace the link that took its place.
TEST_F(CopyEngineTest, ALinkSwappedInWhileTheOverwriteIsAskedIsRefused) {
    const std::string shared = dir / "shared";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    WriteFile(dir / "secret", "root's secret", 0600);
    static std::string planted;
    planted = shared + "/secret";
    WriteFile(planted, "theirs", 0644);
    ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
    FileOpsMessageBox = [](const Westring& text, const wchar_t* second, char style) {
        RecordBox(text, second, style);
        if (boxes.size() == 1 && unlink(planted.c_str()) == 0 && symlink("/etc/passwd", planted.c_str()) == 0)
            lchown(planted.c_str(), 12345, 12345);
        return static_cast<int>(boxes.size() == 1 ? 'y' : 's');
    };
    EXPECT_EQ(Copy(dir / "secret", planted), EACCES);
    FileOpsMessageBox = RecordBox;
    EXPECT_EQ(boxes, (std::vector<std::string>{"File already exists, Overwrite? | " + planted,
                                               "Access Denied | " + planted}));
    char link[64] = {};
    EXPECT_GT(readlink(planted.c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/etc/passwd");
}

// Retry looks at the destination again: once the planted link is gone, the copy goes ahead. A user
// who may not remove it (neither root nor the directory's owner) is offered no Retry.
TEST_F(CopyEngineTest, RetryAfterARefusedDestinationLooksAgain) {
    const std::string shared = dir / "shared", planted = shared + "/file";
    mkdir(shared.c_str(), 01777);
    chmod(shared.c_str(), 01777);
    WriteFile(dir / "file", "mine");
    ASSERT_EQ(symlink("/etc/passwd", planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), 12345, 12345), 0);
    static std::string removed;
    removed = planted;
    FileOpsMessageBox = [](const Westring& text, const wchar_t* second, char style) {
        RecordBox(text, second, style);
        unlink(removed.c_str());
        return static_cast<int>('r');
    };
    EXPECT_EQ(Copy(dir / "file", planted), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Access Denied | " + planted});
    EXPECT_EQ(ReadFile(planted), "mine");
    FileOpsMessageBox = RecordBox;
    boxes.clear();
    styles.clear();

    // Another user (65534) copies into a sticky directory of root's, where 12345 planted a link.
    ASSERT_EQ(unlink(planted.c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), 12345, 12345), 0);
    WriteFile(dir / "theirs", "nobody's", 0644);
    chmod(dir.Path().c_str(), 0755);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        OverwriteMode = 1;
        const int result = Copy(dir / "theirs", planted);
        const bool refused = result == EACCES && boxes.size() == 1 && styles[0] == MB_OK_CANCEL;
        if (!refused)
            std::fprintf(stderr, "result %d, boxes: %s\n", result, boxes.empty() ? "none" : boxes[0].c_str());
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char link[64] = {};
    EXPECT_GT(readlink(planted.c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/etc/passwd");
}

}  // namespace

TEST_F(CopyEngineTest, LinksSpecialFilesAndDescriptionsGoWhereTheHeldDestinationIs) {
    // Twenty small files go first, together; at the first data step the new destination directory is
    // renamed away and a link to another user's pick takes its name.
    const std::string source = dir / "T", shared = dir / "shared", copy = shared + "/T",
                      victim = dir / "victim", away = shared + "/T.away";
    mkdir(source.c_str(), 0755);
    mkdir(shared.c_str(), 0777);
    mkdir(victim.c_str(), 0755);
    std::string lines;
    for (int i = 0; i < 20; i++) {
        WriteFile(source + "/f" + std::to_string(i), "small " + std::to_string(i));
        lines += "f" + std::to_string(i) + " file " + std::to_string(i) + "\r\n";
    }
    WriteFile(source + "/descript.ion", lines);
    ASSERT_EQ(symlink("/etc/shadow", (source + "/link_shadow").c_str()), 0);
    ASSERT_EQ(symlink("../x", (source + "/relative").c_str()), 0);
    ASSERT_EQ(mkfifo((source + "/pipe").c_str(), 0644), 0);
    SwapForALink swap(copy, away, victim, SwapForALink::kFirstDataStep);
    answers.assign(8, 's');
    Copy(source, copy);
    ASSERT_TRUE(swap.Swapped());
    EXPECT_TRUE(Names(victim).empty()) << Names(victim).front();
    struct stat status;
    EXPECT_EQ(lstat((away + "/link_shadow").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(lstat((away + "/pipe").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    const std::string copied = ReadFile(away + "/descript.ion");
    for (const char* line : {"f0 file 0\r\n", "f19 file 19\r\n"})
        EXPECT_NE(copied.find(line), std::string::npos) << line;
}

TEST_F(CopyEngineTest, ADirectoryOnAFileSystemWithoutAttributesIsNeverLeftAtTheFillingMode) {
    const std::string ram = dir / "ram";
    mkdir(ram.c_str(), 0755);
    if (mount("none", ram.c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "no ramfs";
    const std::string source = dir / "D", destination = ram + "/D";
    mkdir(source.c_str(), 0775);
    chmod(source.c_str(), 0775);
    for (int i = 0; i < 30; i++) WriteFile(source + "/f" + std::to_string(i), "file " + std::to_string(i));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        CopyDataStep = [](int, int, CopyStepState&) -> ssize_t {
            raise(SIGKILL);
            return 0;
        };
        CopyOneItem(W(source).c_str(), W(destination).c_str(), 1, 1, nullptr, &noDescriptions);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    struct stat made;
    const bool exists = stat(destination.c_str(), &made) == 0;
    // Either nothing under the name yet, or the directory with its final mode (no mark can say that a
    // later copy may give it).
    if (exists) {
        EXPECT_EQ(made.st_mode & 07777, 0775u);
    }
    umount2(ram.c_str(), MNT_DETACH);
}

TEST_F(CopyEngineTest, ADirectoryAKilledCopyLeftBesideItsNameGoesWithTheNextCopyAndLookAlikesStay) {
    const std::string source = dir / "src/D", into = dir / "into";
    mkdir((dir / "src").c_str(), 0755);
    mkdir(source.c_str(), 0775);
    chmod(source.c_str(), 0775);
    WriteFile(source + "/f", "f");
    mkdir(into.c_str(), 0755);
    // As a copy killed before its rename leaves one: empty, marked with its own inode.
    auto make = [&](const std::string& name, bool marked, bool ownInode, bool empty) {
        const std::string path = into + "/" + name;
        mkdir(path.c_str(), 0700);
        struct stat status;
        stat(path.c_str(), &status);
        const std::string mark =
            "yv-filling " +
            std::to_string(static_cast<unsigned long long>(status.st_ino + (ownInode ? 0 : 1)));
        if (marked) setxattr(path.c_str(), "user.yorvane.filling", mark.data(), mark.size(), 0);
        if (!empty) WriteFile(path + "/kept", "the user's");
    };
    make(".D.yv-abcdefgh.tmp", true, true, true);
    make(".yv-ijklmnop.tmp", true, true, true);
    make(".E.yv-abcdefgh.tmp", false, true, true);
    make(".F.yv-abcdefgh.tmp", true, false, true);
    make(".G.yv-abcdefgh.tmp", true, true, false);
    EXPECT_EQ(Copy(source, into + "/D"), 0);
    EXPECT_EQ(ReadFile(into + "/D/f"), "f");
    const std::vector<std::string> left = Leftovers(into);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{".E.yv-abcdefgh.tmp", ".F.yv-abcdefgh.tmp", ".G.yv-abcdefgh.tmp"}));
}

namespace {

// The records a copy keeps of the directories it makes beside their names, in a directory of the
// test's own.
class RecordedLeftoversTest : public CopyEngineTest {
protected:
    void SetUp() override {
        CopyEngineTest::SetUp();
        recordsPath = dir / "records";
        panelHooks.copyRecordsDirectory = [] { return Westring(recordsPath.c_str()); };
    }
    void TearDown() override {
        panelHooks.copyRecordsDirectory = nullptr;
        CopyEngineTest::TearDown();
    }
    // A record as a copy writes it before its mkdir: for the directory `in`, a name's letters, the
    // process and the time.
    static void Record(const std::string& in, const std::string& letters, pid_t pid, unsigned long long start,
                       time_t when) {
        struct stat parent;
        ASSERT_EQ(stat(in.c_str(), &parent), 0);
        mkdir(recordsPath.c_str(), 0700);
        WriteFile(recordsPath + "/" + std::to_string(static_cast<unsigned long long>(parent.st_dev)) + "-" +
                      std::to_string(static_cast<unsigned long long>(parent.st_ino)) + "-" + letters,
                  std::to_string(pid) + " " + std::to_string(start) + " " + std::to_string(when) + " 0\n",
                  0600);
    }
    static unsigned long long StartOf(pid_t pid) {
        std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::string rest = text.substr(text.rfind(')') + 2);
        for (int field = 3; field < 22; field++) rest = rest.substr(rest.find(' ') + 1);
        return std::stoull(rest);
    }
    static std::string recordsPath;
};
std::string RecordedLeftoversTest::recordsPath;

// A copy killed at its first fsetxattr, the mark of a directory it made beside the name: the next
// copy there proves the directory its own by the record made before it, and it goes.
TEST_F(RecordedLeftoversTest, ADirectoryKilledBeforeItsMarkGoesWithTheNextCopy) {
    const std::string source = dir / "src/D", into = dir / "into";
    mkdir((dir / "src").c_str(), 0755);
    mkdir(source.c_str(), 0775);
    chmod(source.c_str(), 0775);  // not its mode while it is filled: made beside its name
    WriteFile(source + "/f", "f");
    mkdir(into.c_str(), 0755);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            _exit(3);
        CopyOneItem(W(source).c_str(), W(into + "/D").c_str(), 1, 1, nullptr, &noDescriptions);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not killed at its first fsetxattr";
    const std::vector<std::string> left = Leftovers(into);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".D.yv-", 0), 0u) << left[0];
    EXPECT_FALSE(Exists(into + "/D"));
    EXPECT_EQ(Names(recordsPath).size(), 1u);

    EXPECT_EQ(Copy(source, into + "/D"), 0);
    EXPECT_EQ(ReadFile(into + "/D/f"), "f");
    EXPECT_TRUE(Leftovers(into).empty()) << Leftovers(into).front();
    EXPECT_TRUE(Names(recordsPath).empty()) << Names(recordsPath).front();
}

// Only an empty directory of this user's, made after the record of a copy that no longer runs, goes
// by its record; each look-alike stays, and so does its record while its copy may be alive.
TEST_F(RecordedLeftoversTest, ARecordProvesOnlyWhatItsEndedCopyMadeAfterIt) {
    const std::string source = dir / "src/D", into = dir / "into", other = dir / "other";
    mkdir((dir / "src").c_str(), 0755);
    mkdir(source.c_str(), 0755);
    WriteFile(source + "/f", "f");
    mkdir(into.c_str(), 0755);
    mkdir(other.c_str(), 0755);
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const time_t now = time(nullptr);
    auto make = [&](const std::string& name) { return mkdir((into + "/" + name).c_str(), 0700) == 0; };
    Record(into, "proveddd", ended, 1, now - 10);
    ASSERT_TRUE(make(".D.yv-proveddd.tmp"));
    Record(into, "livecopy", live, StartOf(live), now - 10);
    ASSERT_TRUE(make(".D.yv-livecopy.tmp"));
    Record(into, "madeaftr", ended, 1, now + 100);  // the directory is older than the record
    ASSERT_TRUE(make(".D.yv-madeaftr.tmp"));
    Record(into, "notempty", ended, 1, now - 10);
    ASSERT_TRUE(make(".D.yv-notempty.tmp"));
    WriteFile(into + "/.D.yv-notempty.tmp/kept", "the user's");
    Record(into, "otheruse", ended, 1, now - 10);
    ASSERT_TRUE(make(".D.yv-otheruse.tmp"));
    ASSERT_EQ(chown((into + "/.D.yv-otheruse.tmp").c_str(), 12345, 12345), 0);
    Record(other, "elsewher", ended, 1, now - 10);  // a record of another directory
    ASSERT_TRUE(make(".D.yv-elsewher.tmp"));
    ASSERT_TRUE(make(".D.yv-norecord.tmp"));
    Record(into, "nodirect", ended, 1, now - 10);  // killed before its mkdir

    EXPECT_EQ(Copy(source, into + "/D"), 0);
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    const std::vector<std::string> left = Leftovers(into);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{".D.yv-livecopy.tmp", ".D.yv-madeaftr.tmp", ".D.yv-notempty.tmp",
                                     ".D.yv-otheruse.tmp", ".D.yv-elsewher.tmp", ".D.yv-norecord.tmp"}));
    // The records of the directories that went, and of the one never made, went too.
    std::vector<std::string> records = Names(recordsPath);
    for (std::string& name : records) name = name.substr(name.rfind('-') + 1);
    EXPECT_EQ(std::set<std::string>(records.begin(), records.end()),
              (std::set<std::string>{"livecopy", "madeaftr", "notempty", "otheruse", "elsewher"}));
}

// A copy killed just before it renames the link or FIFO it made beside the name it replaces leaves
// it there; the next copy that replaces a name in that directory proves it its own by the record
// made before it, and it goes. So does a hard link a copy made beside a name of an earlier copy
// (planted here as such a copy leaves it); look-alikes of the user's stay.
TEST_F(RecordedLeftoversTest, ALinkFifoOrHardLinkKilledBeforeItsRenameGoesWithTheNextCopy) {
    const std::string from = dir / "from", into = dir / "into";
    mkdir(from.c_str(), 0755);
    mkdir(into.c_str(), 0755);
    ASSERT_EQ(symlink("new target", (from + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((from + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("old target", (into + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((into + "/fifo").c_str(), 0600), 0);
    // The user's look-alikes: a link and a FIFO of the same form of name with no record, and a hard
    // link recorded by a copy that is still alive.
    ASSERT_EQ(symlink("mine", (into + "/.yv-abcdefgh.tmp").c_str()), 0);
    ASSERT_EQ(mkfifo((into + "/.link.yv-ijklmnop.tmp").c_str(), 0600), 0);
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    struct Ended {
        pid_t pid;
        ~Ended() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } liveEnds{live};
    WriteFile(dir / "kept", "the user's");
    Record(into, "livecopy", live, StartOf(live), time(nullptr) - 10);
    ASSERT_EQ(link((dir / "kept").c_str(), (into + "/.yv-livecopy.tmp").c_str()), 0);
    const std::set<std::string> lookAlikes = {".yv-abcdefgh.tmp", ".link.yv-ijklmnop.tmp",
                                              ".yv-livecopy.tmp"};
    auto ours = [&] {
        std::set<std::string> left;
        for (const std::string& name : Leftovers(into))
            if (!lookAlikes.count(name)) left.insert(name);
        return left;
    };
    for (const char* name : {"link", "fifo"}) {
        SCOPED_TRACE(name);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            struct sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 1, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                         filter};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
                _exit(3);
            OverwriteMode = 1;
            CopyOneItem(W(from + "/" + name).c_str(), W(into + "/" + name).c_str(), 1, 1, nullptr,
                        &noDescriptions);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not killed at its rename";
        // Its own (the one an earlier killed copy left went with this copy).
        ASSERT_EQ(ours().size(), 1u);
        EXPECT_EQ(Names(recordsPath).size(), 2u);  // its own and the live copy's
    }
    // The hard link a copy made beside a name of an earlier copy, recorded before it by a copy that
    // has ended.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    WriteFile(into + "/earlier", "an earlier copy");
    Record(into, "hardlink", ended, 1, time(nullptr) - 10);
    ASSERT_EQ(link((into + "/earlier").c_str(), (into + "/.yv-hardlink.tmp").c_str()), 0);
    ASSERT_EQ(ours().size(), 2u);

    ResetBatchAnswers();  // a new command
    OverwriteMode = 1;
    EXPECT_EQ(Copy(from + "/link", into + "/link"), 0);
    EXPECT_EQ(Copy(from + "/fifo", into + "/fifo"), 0);
    char target[64] = {};
    EXPECT_GT(readlink((into + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "new target");
    struct stat fifo;
    ASSERT_EQ(lstat((into + "/fifo").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_TRUE(ours().empty()) << *ours().begin();
    const std::vector<std::string> left = Leftovers(into);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), lookAlikes);
    EXPECT_EQ(ReadFile(into + "/earlier"), "an earlier copy");
    std::vector<std::string> records = Names(recordsPath);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].substr(records[0].rfind('-') + 1), "livecopy");
}

}  // namespace
