// What a move leaves where its source was: a descript.ion that holds more than the descriptions of
// the entries that went, and a source that could not be removed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "tests/foundation/kill_while_writing.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

class MoveLeftoversTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        FileOpsTest::TearDown();
    }
    int Move(const std::string& from, const std::string& to) {
        return MoveOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions);
    }
    static bool OnTwoDevices(const std::string& a, const std::string& b) {
        struct stat first, second;
        return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev != second.st_dev;
    }
    CCopyProgress progress;
    StdFile noDescriptions;
};

// A moved directory's descript.ion goes only once every line it held went with its entry: notes of
// the user's, or a line for a name the directory does not hold, keep it and the directory, and the
// move says so in a box that names the directory.
TEST_F(MoveLeftoversTest, ADescriptionFileThatHoldsMoreThanTheMovedEntriesStays) {
    struct Case {
        const char* name;
        bool acrossDevices;
        bool merge;                 // into an existing directory of the name
        const char* descriptions;   // the source directory's descript.ion
        const char* leftInSource;   // what it holds afterwards, or null when the source is gone
        const char* atDestination;  // the destination's descript.ion afterwards, or null for none
    } cases[] = {
        {"notes, across devices", true, false, "hello, this is my own notes file\r\n",
         "hello, this is my own notes file\r\n", nullptr},
        {"a line for no entry, merged", false, true, "a the a file\r\nghost a line for no entry\r\n",
         "ghost a line for no entry\r\n", "a the a file\r\n"},
        {"a line for no entry, across devices", true, false, "a the a file\r\nghost a line for no entry\r\n",
         "ghost a line for no entry\r\n", "a the a file\r\n"},
        {"every line went, across devices", true, false, "a the a file\r\n", nullptr, "a the a file\r\n"},
        {"every line went, merged", false, true, "a the a file\r\n", nullptr, "a the a file\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchOn from("/tmp"), to(c.acrossDevices ? "/dev/shm" : "/tmp");
        if (c.acrossDevices && !OnTwoDevices(from.Path(), to.Path())) GTEST_SKIP() << "one device";
        mkdir((from / "dd").c_str(), 0755);
        WriteFile(from / "dd/a", "the a");
        WriteFile(from / "dd/descript.ion", c.descriptions);
        if (c.merge) mkdir((to / "dd").c_str(), 0755);
        const int result = Move(from / "dd", to / "dd");
        EXPECT_EQ(ReadFile(to / "dd/a"), "the a");
        EXPECT_FALSE(Exists(from / "dd/a"));
        EXPECT_EQ(ReadFile(to / "dd/descript.ion"), c.atDestination ? c.atDestination : "<missing>");
        if (c.leftInSource) {
            EXPECT_EQ(result, kCopyPartlyMoved);
            EXPECT_EQ(ReadFile(from / "dd/descript.ion"), c.leftInSource);
            // Said, naming the directory that stays.
            EXPECT_EQ(boxes,
                      std::vector<std::string>{
                          "Directory kept: its descript.ion describes files not in it | " + from / "dd"});
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(Exists(from / "dd"));
            EXPECT_TRUE(boxes.empty()) << boxes.front();
        }
        boxes.clear();
    }
}

// A move across devices whose source may be read but not removed (another user's entry in a sticky
// directory), answered Skip: the source stays, and so does its copy, and the item is not moved. A
// regular file, a symbolic link and a FIFO alike.
TEST_F(MoveLeftoversTest, ASourceThatCannotBeRemovedIsNotMoved) {
    ScratchOn from("/tmp"), to("/dev/shm");
    if (!OnTwoDevices(from.Path(), to.Path())) GTEST_SKIP() << "one device";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's entries";
    chmod(from.Path().c_str(), 01777);
    chown(to.Path().c_str(), 65534, 65534);
    WriteFile(from / "file", "their bytes");  // root's entries in a sticky directory
    ASSERT_EQ(symlink("file", (from / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((from / "fifo").c_str(), 0644), 0);
    for (const char* name : {"file", "link", "fifo"}) {
        SCOPED_TRACE(name);
        const std::string source = from / name, target = to / name;
        const int verdict = RunAsNobody([&] {
            answers.clear();  // Skip the refused delete
            boxes.clear();
            const int result = Move(source, target);
            return result != 0 && result != -1 && boxes.size() == 1 ? 0 : 1;
        });
        EXPECT_EQ(verdict, 0);
        EXPECT_TRUE(Exists(source));
        EXPECT_TRUE(Exists(target));
    }
    EXPECT_EQ(ReadFile(from / "file"), "their bytes");
    EXPECT_EQ(ReadFile(to / "file"), "their bytes");
}

}  // namespace

namespace {

std::string Shape(const std::string& tree) {
    std::string text;
    FILE* pipe =
        popen(("cd '" + tree + "' 2>/dev/null && find . -printf '%P %y %m\\n' | LC_ALL=C sort").c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

// A directory that its owner may read but not search (mode 0400), or neither (0200, 0000), inside a
// copied or moved tree: what arrives and what stays is what cp -a and mv leave, as the owner. An
// empty one is copied, and a move takes it; one that holds anything keeps it.
TEST_F(MoveLeftoversTest, DirectoriesThatMayNotBeSearchedGoAsWithCpAndMv) {
    ScratchOn from("/tmp"), to("/dev/shm");
    if (!OnTwoDevices(from.Path(), to.Path())) GTEST_SKIP() << "one device";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's entries";
    chown(from.Path().c_str(), 65534, 65534);
    chown(to.Path().c_str(), 65534, 65534);
    struct Case {
        const char* name;
        mode_t mode;
        bool holding;  // the locked directory holds a file
        bool move;
    } cases[] = {
        {"copy, empty 0400", 0400, false, false},  {"move, empty 0400", 0400, false, true},
        {"copy, holding 0400", 0400, true, false}, {"move, holding 0400", 0400, true, true},
        {"move, empty 0200", 0200, false, true},   {"move, empty 0000", 0000, false, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(number++);
        for (const std::string side : {"ours", "peer"}) {
            const std::string top = from / (side + tag);
            mkdir(top.c_str(), 0755);
            mkdir((top + "/e").c_str(), 0755);
            WriteFile(top + "/f", "f");
            if (c.holding) WriteFile(top + "/e/x", "x");
            ASSERT_EQ(system(("chown -R 65534:65534 '" + top + "'").c_str()), 0);
            chmod((top + "/e").c_str(), c.mode);
        }
        const std::string ours = from / ("ours" + tag), peer = from / ("peer" + tag);
        const std::string oursTo = to / ("ours" + tag), peerTo = to / ("peer" + tag);
        const int verdict = RunAsNobody([&] {
            answers.clear();  // Skip at every box
            ResetBatchAnswers();
            const int result =
                c.move ? Move(ours, oursTo)
                       : CopyOneItem(W(ours).c_str(), W(oursTo).c_str(), 1, 1, &progress, &noDescriptions);
            const std::string tool = c.move ? "mv" : "cp -a";
            if (system((tool + " '" + peer + "' '" + peerTo + "' 2>/dev/null").c_str()) == -1) return 9;
            // An empty one that may be read asks nothing; in one that holds anything, its entry is
            // refused; one that may not be read is.
            const std::vector<std::string> expected =
                (c.mode & 0400) == 0 ? std::vector<std::string>{"Access Denied | " + ours + "/e"}
                : c.holding          ? std::vector<std::string>{"Access Denied | " + ours + "/e/x"}
                                     : std::vector<std::string>{};
            if (boxes != expected) return 2;
            return result >= 0 ? 0 : 1;
        });
        EXPECT_EQ(verdict, 0);
        // Read as root, with the modes they have.
        EXPECT_EQ(Shape(oursTo), Shape(peerTo));
        // Where mv fails it leaves its source whole; a move here takes each entry it can (the
        // rest stays, and the directories that hold it).
        if (!c.move || (!c.holding && (c.mode & 0400))) {
            EXPECT_EQ(Shape(ours), Shape(peer));
            EXPECT_EQ(Exists(ours), Exists(peer));
        } else {
            EXPECT_TRUE(Exists(ours + "/e"));
        }
    }
}

}  // namespace
