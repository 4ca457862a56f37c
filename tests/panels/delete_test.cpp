/*
 * Runs file and tree deletion, directory making and destination masks against real entries in a
 * temporary directory. A deletion or directory-making test builds its entries, queues the keys or
 * answers its questions will take, calls the operation, and then compares the return value, the
 * recorded message boxes and what is left on disk. Input has to be queued first, because the calls
 * read it before they return. Permission cases run their deletions as uid 65534, since root is not
 * held back by mode bits. The mask table only compares result strings.
 */
#include "panels/file_ops/delete.h"

#include "console/settings.h"
#include "foundation/break_flag.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

class DeleteTest : public FileOpsTest {
protected:
    // The call passes no path, so it names no file to delete. It comes before the base class takes
    // its own state down.
    void TearDown() override {
        DeleteOneFile(nullptr, 2, nullptr);
        FileOpsTest::TearDown();
    }
    // Pushes one key per byte, so the text has to be ASCII: a multibyte character would arrive as
    // several keys. Enter is not added, and callers push it themselves.
    void Type(const char* text) {
        for (const char* p = text; *p; p++) Console->PushKey(static_cast<unsigned char>(*p));
    }
    TempDir dir;
};

// One link lies in the root of the tree and one in a subdirectory, so both levels of the walk meet
// one. Following either would delete outside/keep.
TEST_F(DeleteTest, TreeWithALinkToAnOutsideDirectoryRemovesOnlyTheLink) {
    mkdir((dir / "outside").c_str(), 0755);
    WriteFile(dir / "outside/keep", "keep");
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    WriteFile(dir / "tree/sub/file", "x");
    // A description file is an ordinary entry of the tree too: if it stayed behind, the directory
    // holding it could not be removed.
    WriteFile(dir / "tree/descript.ion", "sub a directory\r\n");
    symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str());
    symlink((dir / "outside").c_str(), (dir / "tree/link2").c_str());
    Type("yes");
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(DeleteDirectory(W(dir / "tree").c_str(), nullptr, nullptr), 1);
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "outside/keep"), "keep");
    EXPECT_TRUE(boxes.empty());
}

// A refusal returns -1 and leaves the tree whole, which is why the second half can delete the same
// tree again.
TEST_F(DeleteTest, NonEmptyDirectoryNeedsYes) {
    mkdir((dir / "tree").c_str(), 0755);
    WriteFile(dir / "tree/file", "x");
    Type("no");
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(DeleteDirectory(W(dir / "tree").c_str(), nullptr, nullptr), -1);
    EXPECT_TRUE(Exists(dir / "tree/file"));

    // With push buttons instead, All answers for the next directories too.
    Confirmations |= 16;
    mkdir((dir / "second").c_str(), 0755);
    WriteFile(dir / "second/file", "x");
    // One key serves two deletions. The first takes it and sets DeleteTreeAll; the second finds no
    // key queued and has to go ahead on that flag alone.
    Console->PushKey('a');
    EXPECT_EQ(DeleteDirectory(W(dir / "tree").c_str(), nullptr, nullptr), 1);
    EXPECT_TRUE(DeleteTreeAll);
    EXPECT_EQ(DeleteDirectory(W(dir / "second").c_str(), nullptr, nullptr), 1);
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_FALSE(Exists(dir / "second"));
}

// Both .bak files go, one at each level. The directory sub stays because keep.txt still holds it,
// and the call still returns 0.
TEST_F(DeleteTest, PatternLeavesWhatDoesNotMatch) {
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    WriteFile(dir / "tree/a.bak", "x");
    WriteFile(dir / "tree/sub/b.bak", "x");
    WriteFile(dir / "tree/sub/keep.txt", "x");
    DeleteTreeDepth++;  // as inside "Delete tree?": what stays is left without a question
    EXPECT_EQ(DeleteTreeContents(W(dir / "tree").c_str(), L"*.bak"), 0);
    DeleteTreeDepth--;
    EXPECT_EQ(Names(dir / "tree"), std::vector<std::string>{"sub"});
    EXPECT_EQ(Names(dir / "tree/sub"), std::vector<std::string>{"keep.txt"});
}

// Removing a name needs write permission on its directory, not on the file. So open/ro (0444 in a
// 0777 directory) can go once the question is answered, while closed/f (0666 in root's 0755
// directory) is denied whatever its own mode. The verdict numbers 1 to 4 tell which step failed.
TEST_F(DeleteTest, ReadOnlyQuestionsAsAnUnprivilegedUser) {
    mkdir((dir / "open").c_str(), 0777);
    // mkdir's mode is cut by the umask: with 022, 0777 becomes 0755 and the unprivileged user
    // could not delete here. chmod sets the full mode.
    chmod((dir / "open").c_str(), 0777);
    mkdir((dir / "closed").c_str(), 0755);
    WriteFile(dir / "open/ro", "x", 0444);
    WriteFile(dir / "closed/f", "x", 0666);
    chown((dir / "open/ro").c_str(), 65534, 65534);
    int verdict = RunAsNobody([&] {
        // One answer for each of the two boxes. A skipped file returns 0, a deleted one 1.
        answers = {'s', 's'};
        int skipped = DeleteOneFile(W(dir / "open/ro").c_str(), 0, nullptr);
        int denied = DeleteOneFile(W(dir / "closed/f").c_str(), 0, nullptr);
        if (skipped != 0 || denied != 0 || boxes.size() != 2) return 1;
        if (boxes[0].rfind("File is Read Only, Delete anyway?", 0) != 0) return 2;
        if (boxes[1].rfind("Access Denied", 0) != 0) return 3;
        answers = {'y'};
        return DeleteOneFile(W(dir / "open/ro").c_str(), 0, nullptr) == 1 ? 0 : 4;
    });
    EXPECT_EQ(verdict, 0);
    EXPECT_FALSE(Exists(dir / "open/ro"));
    EXPECT_TRUE(Exists(dir / "closed/f"));
    // A missing file in the engine's mode 4 is silent.
    boxes.clear();
    EXPECT_EQ(DeleteOneFile(W(dir / "missing").c_str(), 4, nullptr), 0);
    EXPECT_TRUE(boxes.empty());
}

// A directory that its owner may not read or search (mode 000, 0200, 0400) is removed when it is
// empty, as rm -r removes it; one that holds anything stays with what holds it, reported, as with
// rm -r. Each shape is deleted by F8's worker and by rm -rf, both as the unprivileged owner, and
// the two results agree.
TEST_F(DeleteTest, UnreadableDirectoriesGoAsWithRmWhenEmpty) {
    // Directories are made one by one in the listed order, so a parent has to come before its
    // children. Where a box is expected, its text is checked against locked[0].
    struct Shape {
        const char* name;
        std::vector<std::string> directories, files, locked;  // locked: given mode, made last
        std::vector<std::string> left;                        // what stays, below the shape's root
        size_t boxes;
        mode_t mode = 0;
    };
    // Removing an empty directory needs write and search permission on its parent only, so its own
    // mode does not matter. Emptying one needs write and search on the directory itself, which
    // modes 0, 0400 and 0200 each lack.
    const Shape shapes[] = {
        {"empty", {"unreadable"}, {}, {"unreadable"}, {}, 0},
        {"holding", {"locked"}, {"locked/f", "beside"}, {"locked"}, {"locked"}, 1},
        {"nested", {"x", "x/y", "x/y/empty", "x/z"}, {"x/file", "x/y/file"}, {"x/y/empty", "x/z"}, {}, 0},
        // Read without search: listed, but not entered, nor its entries removed.
        {"empty 0400", {"e"}, {}, {"e"}, {}, 0, 0400},
        {"nested empty 0400", {"x", "x/y", "x/y/e"}, {"x/y/file"}, {"x/y/e"}, {}, 0, 0400},
        {"holding 0400", {"e"}, {"e/f"}, {"e"}, {"e"}, 1, 0400},
        {"empty 0200", {"e"}, {}, {"e"}, {}, 0, 0200},
        {"holding 0200", {"e"}, {"e/f"}, {"e"}, {"e"}, 1, 0200},
        {"empty 0100", {"e"}, {}, {"e"}, {}, 0, 0100},
    };
    const std::string home = dir / "home";  // the user's own directory, which holds the shapes
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    // Each shape's root is removed from home, so the unprivileged user has to be able to write
    // there.
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    const int confirmations = Confirmations;
    Confirmations |= 4;  // no "Delete tree?" question
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        for (const char* side : {"ours", "rm"}) {
            const std::string root = home + "/" + side + "-" + shape.name;
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            for (const std::string& d : shape.directories)
                ASSERT_EQ(mkdir((root + "/" + d).c_str(), 0755), 0);
            for (const std::string& f : shape.files) WriteFile(root + "/" + f, "x");
            // The quotes are needed because some shape names hold a space, such as "empty 0400".
            ASSERT_EQ(system(("chown -R 65534:65534 '" + root + "'").c_str()), 0);
            for (const std::string& d : shape.locked)
                ASSERT_EQ(chmod((root + "/" + d).c_str(), shape.mode), 0);
        }
        const std::string ours = home + "/ours-" + shape.name;
        const std::string peer = home + "/rm-" + shape.name;
        boxes.clear();
        const int verdict = RunAsNobody([&] {
            answers = {'s'};
            const int deleted = DeleteDirectory(W(ours).c_str(), nullptr, nullptr);
            // Only a failure to start the command counts. rm exits with an error for the shapes
            // that keep something, and that is expected.
            if (system(("rm -rf '" + peer + "' 2>/dev/null").c_str()) == -1) return 9;
            if (boxes.size() != shape.boxes) return 2;
            if (shape.boxes > 0 && boxes[0] != "Access Denied | " + ours + "/" + shape.locked[0]) return 3;
            return deleted == 1 ? 0 : 4;  // the walk ran to its end (what stays was skipped)
        });
        EXPECT_EQ(verdict, 0) << (boxes.empty() ? "" : boxes[0]);
        EXPECT_EQ(Exists(ours), !shape.left.empty());
        EXPECT_EQ(Exists(peer), Exists(ours)) << "rm -rf removed what we kept, or the other way round";
        for (const std::string& left : shape.left) {
            EXPECT_TRUE(Exists(ours + "/" + left)) << left;
            EXPECT_TRUE(Exists(peer + "/" + left)) << left;
        }
        if (!shape.left.empty()) {
            // Compares the whole listing, so an entry that only one side removed, such as
            // "beside", shows up as well.
            EXPECT_EQ(Names(ours), Names(peer));
        }
    }
    Confirmations = confirmations;
}

TEST_F(DeleteTest, MakeDirectoryMakesSeveralLevelsAndReportsExisting) {
    // The typed names are relative, so the panel has to show the temporary directory first.
    Read(Left(), dir.Path());
    Type("a/b/c");
    Console->PushKey(KEYCODE_ENTER);
    MakeDirectory(0);
    EXPECT_TRUE(Exists(dir / "a/b/c"));
    // The cursor lands on the first level made, the only part of a/b/c that is an entry of this
    // panel.
    EXPECT_EQ(CurrentName(Left()), L"a");
    Type("a/b");
    Console->PushKey(KEYCODE_ENTER);
    MakeDirectory(0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Directory already exists | a/b");
    // A file where a parent was to be made is named, not the number of the failure.
    WriteFile(dir / "file", "x");
    // The box names the component that blocks the way: for file/sub/deeper that is "file", two
    // levels above the last name.
    for (const char* typed : {"file/sub", "file/sub/deeper", "file"}) {
        SCOPED_TRACE(typed);
        boxes.clear();
        Type(typed);
        Console->PushKey(KEYCODE_ENTER);
        MakeDirectory(0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "File already exists named | file");
    }
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

// The sources need not exist, but the destination is looked up on disk: "other" is a directory and
// gets the source name appended, while "new.txt" does not exist and is taken as it stands.
TEST(DestinationMask, Table) {
    TempDir dir;
    mkdir((dir / "work").c_str(), 0755);
    mkdir((dir / "other").c_str(), 0755);
    struct Case {
        std::string source, destination, result;
    };
    // In the last row each ? takes one character ("na"), the dash is inserted without using one
    // up, and * takes the rest ("me"), giving na-me. For a.tar.gz the mask "*." gives "a.", so *
    // stops at the first dot there. The backslash only keeps the compiler from reading a trigraph.
    const Case cases[] = {
        {"/x/report.txt", "/y/*.bak", "/y/report.bak"},
        {"/x/report.txt", "/y/", "/y/report.txt"},
        {"/x/report.txt", dir / "new.txt", dir / "new.txt"},
        {"/x/report.txt", dir / "other", dir / "other/report.txt"},
        {"/x/work", dir / "work", dir / "work"},  // merges into the directory of the same name
        {"/x/a.tar.gz", "/y/*.", "/y/a."},
        {"/x/name", "/y/?\?-*", "/y/na-me"},
    };
    for (const Case& c : cases) {
        Westring result;
        ApplyDestinationMask(Westring(c.source.c_str()).Data(), Westring(c.destination.c_str()).Data(),
                             result);
        EXPECT_EQ(std::string(result.ToUtf8().Data()), c.result) << c.source << " -> " << c.destination;
    }
}

}  // namespace
