// What copy and move decide before they touch anything: an item onto itself, read-only
// destinations, description files and the messages for destinations in the way.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

class CopyDecisionTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        DeleteOneFile(nullptr, 2, nullptr);
        FileOpsTest::TearDown();
    }
    int Run(bool move, const std::string& from, const std::string& to, StdFile* descriptions = nullptr) {
        if (!descriptions) descriptions = &noDescriptions;
        return move ? MoveOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, descriptions)
                    : CopyOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, descriptions);
    }
    static bool IsLink(const std::string& path) {
        struct stat status;
        return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    // A directory on another file system than the fixture's, or "" when there is none.
    std::string OtherDevice() {
        char pattern[] = "/dev/shm/yv-decide-XXXXXX";
        if (!mkdtemp(pattern)) return "";
        struct stat a, b;
        stat(dir.Path().c_str(), &a);
        stat(pattern, &b);
        if (a.st_dev == b.st_dev) {
            rmdir(pattern);
            return "";
        }
        other = pattern;
        return other;
    }
    ~CopyDecisionTest() override {
        if (!other.empty()) {
            std::string remove = "rm -rf '" + other + "'";
            if (system(remove.c_str()) != 0) {
            }
        }
    }
    TempDir dir;
    std::string other;
    CCopyProgress progress;
    StdFile noDescriptions;
};

// A link put onto the file it leads to, or onto itself, would replace the data by a link to itself.
TEST_F(CopyDecisionTest, LinkOntoTheFileItLeadsToIsRefusedInEveryMode) {
    mkdir((dir / "real").c_str(), 0755);
    mkdir((dir / "links").c_str(), 0755);
    struct Case {
        bool move;
        int mode;  // OverwriteMode; Ask answers OK to the overwrite question
        const char* target;
        const char* destination;
    };
    const Case cases[] = {
        {false, 0, "relative", "real/g"},   {false, 1, "absolute", "real/g"},
        {true, 0, "relative", "real/g"},    {true, 1, "absolute", "real/g"},
        {false, 1, "absolute", "links/gl"}, {true, 1, "absolute", "links/gl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.move ? "move " : "copy ") + c.target + " -> " + c.destination + " mode " +
                     std::to_string(c.mode));
        WriteFile(dir / "real/g", "data");
        unlink((dir / "links/gl").c_str());
        symlink(std::string(c.target) == "relative" ? "../real/g" : (dir / "real/g").c_str(),
                (dir / "links/gl").c_str());
        ResetBatchAnswers();
        OverwriteMode = c.mode;
        boxes.clear();
        answers = {'y', 'y'};
        EXPECT_NE(Run(c.move, dir / "links/gl", dir / c.destination), 0);
        ASSERT_FALSE(IsLink(dir / "real/g"));
        EXPECT_EQ(ReadFile(dir / "real/g"), "data");
        EXPECT_TRUE(IsLink(dir / "links/gl"));
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back(), "File cannot overwrite itself | " + dir / "links/gl");
    }
    // Several links with Always, each into the directory its target lies in.
    ResetBatchAnswers();
    OverwriteMode = 1;
    boxes.clear();
    for (const std::string name : {"one", "two"}) {
        const std::string real = dir / "real/" + name, link = dir / "links/" + name;
        WriteFile(real, name);
        unlink(link.c_str());
        symlink(real.c_str(), link.c_str());
        EXPECT_NE(Run(false, link, real), 0);
        EXPECT_EQ(ReadFile(real), name);
        EXPECT_FALSE(IsLink(real));
    }
    EXPECT_EQ(boxes.size(), 2u);
    // A link to something else is still replaced as asked.
    WriteFile(dir / "real/h", "other");
    EXPECT_EQ(Run(false, dir / "links/one", dir / "real/h"), 0);
    EXPECT_TRUE(IsLink(dir / "real/h"));
}

// The same place under its own or another spelling is refused before anything is touched: no
// rename, no description moved or dropped.
TEST_F(CopyDecisionTest, MoveOntoItselfTouchesNothing) {
    WriteFile(dir / "file1", "one");
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / "dd").c_str(), 0755);
    WriteFile(dir / "dd/inner", "inner");
    const std::string describedDirectory = "inner the inner file\r\n";
    WriteFile(dir / "dd/descript.ion", describedDirectory);
    const std::string described = "file1 the first file\r\ndd a directory\r\n";
    struct Case {
        const char* source;
        const char* destination;
        int mode;
        const char* box;
    };
    const Case cases[] = {
        {"file1", "file1", 0, "File cannot overwrite itself"},
        {"file1", "file1", 1, "File cannot overwrite itself"},
        {"file1", "sub/../file1", 1, "File cannot overwrite itself"},
        {"dd", "dd", 0, "Directory cannot be copied into itself"},
        {"dd", "dd", 1, "Directory cannot be copied into itself"},
        {"dd", "sub/../dd", 1, "Directory cannot be copied into itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination + " mode " + std::to_string(c.mode));
        WriteFile(dir / "descript.ion", described);
        StdFile descriptions;
        ASSERT_EQ(descriptions.Open(W(dir / "descript.ion").c_str(), SF_READ), 0);
        ResetBatchAnswers();
        OverwriteMode = c.mode;
        boxes.clear();
        answers = {'y', 'y', 'y'};
        EXPECT_NE(Run(true, dir / c.source, dir / c.destination, &descriptions), 0);
        descriptions.Close();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes[0].substr(0, boxes[0].find(" | ")), c.box);
        EXPECT_EQ(ReadFile(dir / "descript.ion"), described);
        EXPECT_EQ(ReadFile(dir / "file1"), "one");
        EXPECT_EQ(ReadFile(dir / "dd/inner"), "inner");
        EXPECT_EQ(ReadFile(dir / "dd/descript.ion"), describedDirectory);
    }
    // A hard link of the file is the file as well.
    link((dir / "file1").c_str(), (dir / "hard").c_str());
    OverwriteMode = 1;
    boxes.clear();
    EXPECT_NE(Run(true, dir / "file1", dir / "hard"), 0);
    EXPECT_TRUE(Exists(dir / "file1"));
    EXPECT_EQ(boxes.size(), 1u);
}

// Only the exact name is the description file; other spellings are ordinary files that travel.
TEST_F(CopyDecisionTest, OtherSpellingsOfTheDescriptionFileAreOrdinaryFiles) {
    mkdir((dir / "tree").c_str(), 0755);
    WriteFile(dir / "tree/DESCRIPT.ION", "upper");
    WriteFile(dir / "tree/Descript.Ion", "mixed");
    WriteFile(dir / "tree/file", "file");
    WriteFile(dir / "tree/descript.ion", "file a file\r\n");
    EXPECT_EQ(Run(false, dir / "tree", dir / "copy"), 0);
    EXPECT_EQ(ReadFile(dir / "copy/DESCRIPT.ION"), "upper");
    EXPECT_EQ(ReadFile(dir / "copy/Descript.Ion"), "mixed");
    EXPECT_EQ(ReadFile(dir / "copy/descript.ion"), "file a file\r\n");
    EXPECT_TRUE(boxes.empty());

    std::string elsewhere = OtherDevice();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system";
    EXPECT_EQ(Run(true, dir / "tree", elsewhere + "/tree"), 0);
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(ReadFile(elsewhere + "/tree/DESCRIPT.ION"), "upper");
    EXPECT_EQ(ReadFile(elsewhere + "/tree/Descript.Ion"), "mixed");
    EXPECT_EQ(ReadFile(elsewhere + "/tree/file"), "file");
    EXPECT_TRUE(boxes.empty());
}

// A destination the user may not write is replaced only after "File is Read Only, Delete anyway?",
// and a move that already replaced its destination never leaves that name empty.
TEST_F(CopyDecisionTest, ReadOnlyDestinationAsAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    chmod(dir.Path().c_str(), 0777);
    struct Case {
        bool move;
        int mode;
        std::deque<int> answers;  // to the overwrite question (Ask only), then the read-only one
        bool replaced;
    };
    const Case cases[] = {
        {false, 0, {'y', 's'}, false}, {false, 1, {'s'}, false},     {false, 1, {27}, false},
        {false, 1, {'y'}, true},       {true, 0, {'y', 's'}, false}, {true, 1, {'e'}, false},
        {true, 1, {'y'}, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        WriteFile(dir / "new", "new");
        WriteFile(dir / "ro", "old", 0444);
        chown((dir / "new").c_str(), 65534, 65534);
        chown((dir / "ro").c_str(), 65534, 65534);
        int verdict = RunAsNobody([&] {
            ResetBatchAnswers();
            OverwriteMode = c.mode;
            answers = c.answers;
            int result = Run(c.move, dir / "new", dir / "ro");
            if (c.replaced != (result == 0)) return 1;
            if (boxes.empty() || boxes.back() != "File is Read Only, Delete anyway? | " + dir / "ro")
                return 2;
            return 0;
        });
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(ReadFile(dir / "ro"), c.replaced ? "new" : "old");
        EXPECT_EQ(Exists(dir / "new"), !(c.move && c.replaced));
    }

    // Across devices: the copy replaced the destination, then deleting the read-only source is
    // cancelled. The copy stays (the old destination is gone already), and so does the source.
    std::string elsewhere = OtherDevice();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system";
    chown(elsewhere.c_str(), 65534, 65534);
    WriteFile(dir / "source", "moved bytes", 0444);
    WriteFile(elsewhere + "/target", "old target");
    chown((dir / "source").c_str(), 65534, 65534);
    chown((elsewhere + "/target").c_str(), 65534, 65534);
    int verdict = RunAsNobody([&] {
        ResetBatchAnswers();
        OverwriteMode = 1;
        answers = {27};
        return Run(true, dir / "source", elsewhere + "/target") == -1 ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(ReadFile(elsewhere + "/target"), "moved bytes");
    EXPECT_EQ(ReadFile(dir / "source"), "moved bytes");
    // To a new name the copy goes again, as the source stays.
    verdict = RunAsNobody([&] {
        ResetBatchAnswers();
        answers = {27};
        return Run(true, dir / "source", elsewhere + "/fresh") == -1 ? 0 : 1;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_FALSE(Exists(elsewhere + "/fresh"));
    EXPECT_EQ(ReadFile(dir / "source"), "moved bytes");
}

TEST_F(CopyDecisionTest, DestinationsInTheWayAreNamedPlainly) {
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "a/b").c_str(), 0755);
    symlink((dir / "a").c_str(), (dir / "alias").c_str());
    WriteFile(dir / "work", "work");
    mkdir((dir / "there").c_str(), 0755);
    mkdir((dir / "there/work").c_str(), 0755);
    symlink("work", (dir / "link").c_str());
    mkfifo((dir / "fifo").c_str(), 0644);
    for (const char* name : {"link", "fifo"}) mkdir((dir / "there/" + name).c_str(), 0755);
    const std::string ontoDirectory = "Cannot overwrite a directory with a non-directory | ";
    struct Case {
        bool move;
        std::string source, destination, box;
        bool full = false;    // the destination's disk takes no more bytes
        bool always = false;  // Overwrite: Always
    };
    const Case cases[] = {
        // The directory in the way is named, not the file, which is there, and why.
        {false, dir / "work", dir / "there/work", ontoDirectory + dir / "there/work"},
        {true, dir / "work", dir / "there/work", ontoDirectory + dir / "there/work"},
        {false, dir / "link", dir / "there/link", ontoDirectory + dir / "there/link"},
        {true, dir / "link", dir / "there/link", ontoDirectory + dir / "there/link"},
        {false, dir / "fifo", dir / "there/fifo", ontoDirectory + dir / "there/fifo"},
        {false, dir / "work", dir / "there/work", ontoDirectory + dir / "there/work", false, true},
        {false, dir / "link", dir / "there/link", ontoDirectory + dir / "there/link", false, true},
        {true, dir / "link", dir / "there/link", ontoDirectory + dir / "there/link", false, true},
        {false, dir / "fifo", dir / "there/fifo", ontoDirectory + dir / "there/fifo", false, true},
        {true, dir / "a", dir / "a/b/c", "Directory cannot be copied into itself | " + dir / "a"},
        {true, dir / "a", dir / "alias/b/c", "Directory cannot be copied into itself | " + dir / "a"},
        {true, dir / "a", dir / "alias/c", "Directory cannot be copied into itself | " + dir / "a"},
        // A full disk is the destination's: it is named, not the source that was read.
        {false, dir / "work", dir / "there/copy", "No room for | " + dir / "there/copy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        boxes.clear();
        if (c.full) CopyDataStep = [](int, int, CopyStepState&) -> ssize_t { return -ENOSPC; };
        OverwriteMode = c.always ? 1 : 0;
        EXPECT_NE(Run(c.move, c.source, c.destination), 0);
        CopyDataStep = DefaultCopyDataStep;
        OverwriteMode = 0;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.box);
    }
    EXPECT_FALSE(Exists(dir / "there/copy"));
    for (const char* name : {"work", "link", "fifo"})
        EXPECT_TRUE(Names(dir / "there/" + name).empty()) << name;
    EXPECT_EQ(ReadFile(dir / "work"), "work");
    EXPECT_TRUE(Exists(dir / "a/b"));
    EXPECT_FALSE(Exists(dir / "a/b/c"));
    EXPECT_FALSE(Exists(dir / "a/c"));
}

}  // namespace
