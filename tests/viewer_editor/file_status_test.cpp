/*
 * Stores viewing positions under the names of temporary files, changes those files on disk and
 * checks whether a later read still accepts the record. StoreViewerStatus puts its record in the
 * global FileStatusStore, ReadViewerStatus answers from there, and StoredForThisFile gives the
 * same verdict on a record directly. A status must be stored after the file is written and before
 * it is changed, because the record is judged against the file as it was when stored. The first
 * test uses a store of its own.
 */
#include "viewer_editor/file_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/viewer_editor/viewer_test_support.h"

namespace {

TEST(FileStatusStore, NamesAreExactAndRecordsAreFoundAgain) {
    CFileStatusStore store;
    HISTREC* lower = store.Obtain(W("/tmp/a.txt"));
    HISTREC* upper = store.Obtain(W("/tmp/A.txt"));
    EXPECT_NE(lower, upper);
    EXPECT_EQ(store.Count(), 2);
    // The same pointer comes back although another record was added in between, so callers may
    // keep it across a later Obtain.
    EXPECT_EQ(store.Obtain(W("/tmp/a.txt")), lower);
    EXPECT_EQ(store.Lookup(W("/tmp/b.txt")), nullptr);
    // A new record holds -1 here, the value with which a read answers with a line instead of a
    // byte position.
    EXPECT_EQ(lower->viewerPosition, -1);
    for (const auto& mark : lower->bookmarks) EXPECT_EQ(mark.index, -1);
}

TEST(FileStatusStore, ViewerPositionSurvivesWhileItFitsTheFile) {
    TempDir dir;
    const std::string file = dir.Write("log", std::string(1000, 'x'));
    const Westring name = W(file);
    StoreViewerStatus(name, 600, TE_CODEPAGE, 866);
    int64_t start = 0;
    int line = 0, encoding = 0, codePage = 0;
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, 600);
    // A viewer's record answers with a byte position, so the line stays -1; an editor's record
    // does the reverse.
    EXPECT_EQ(line, -1);
    EXPECT_EQ(encoding, TE_CODEPAGE);
    EXPECT_EQ(codePage, 866);

    dir.Write("log", std::string(2000, 'x'));  // grown: the place is still there
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, 600);

    // Shrunk: rewritten, the record is of another text (its place and its encoding).
    StoreViewerStatus(name, 600, TE_UTF8, 0);
    // 700 bytes still hold position 600, yet the record is refused: having shrunk from 2000 is
    // enough.
    dir.Write("log", std::string(700, 'x'));
    EXPECT_FALSE(ReadViewerStatus(name, start, line, encoding, codePage));
    StoreViewerStatus(name, 650, TE_UTF8, 0);
    dir.Write("log", std::string(10, 'x'));
    EXPECT_FALSE(ReadViewerStatus(name, start, line, encoding, codePage));
}

// What the viewer stored under a name applies to the file it was stored for, unchanged or only
// grown, and to no other file put under the name: not one renamed over it (a new inode), not one
// written over it in place (the same inode, other bytes), bigger or not, with the times kept or not.
TEST(FileStatusStore, ARecordAppliesOnlyToTheFileItWasStoredFor) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + " of the first text\n";
    const std::string file = dir / "a.txt";
    const Westring name = W(file);
    const struct {
        const char* what;
        // Returns void because gtest's ASSERT_ macros need that; a failed one leaves only this
        // function, and the case still runs its checks.
        std::function<void()> change;
        bool applies;
    } cases[] = {
        {"unchanged", [] {}, true},
        {"appended to",
         [&] {
             const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_EQ(write(fd, "more\n", 5), 5);
             close(fd);
         },
         true},
        {"touched", [&] { ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0); }, true},
        {"another file renamed over it, bigger",
         [&] {
             dir.Write("new", text + "tail\n");
             ASSERT_EQ(rename((dir / "new").c_str(), file.c_str()), 0);
         },
         false},
        {"a copy of itself renamed over it",
         [&] {
             // Bytes and size are equal here and only the inode differs, so equal content does not
             // make the record apply.
             dir.Write("new", text);
             ASSERT_EQ(rename((dir / "new").c_str(), file.c_str()), 0);
         },
         false},
        {"rewritten in place, bigger", [&] { dir.Write("a.txt", "other\n" + text); }, false},
        {"rewritten in place, its end other", [&] { dir.Write("a.txt", text.substr(0, 4000) + "x"); }, false},
        {"rewritten in place, the same size, times put back",
         [&] {
             struct stat before;
             ASSERT_EQ(stat(file.c_str(), &before), 0);
             std::string other = text;
             // The text is 5290 bytes long, so this changes one byte just past the stored position
             // 4096 and keeps the size.
             other[4100] = '#';
             dir.Write("a.txt", other);
             // With size, inode and both of these times equal, a check of those alone would take
             // the file for unchanged.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one name, so a record left by the case before must go first; the file is
        // then written anew, since that case may have replaced it.
        FileStatusStore.FreeAll();
        dir.Write("a.txt", text);
        StoreViewerStatus(name, 4096, TE_UTF16LE, 0);
        c.change();
        int64_t start = 0;
        int line = 0, encoding = 0, codePage = 0;
        EXPECT_EQ(ReadViewerStatus(name, start, line, encoding, codePage), c.applies);
        if (c.applies) {
            EXPECT_EQ(start, 4096);
            EXPECT_EQ(encoding, TE_UTF16LE);
        }
        // A refused read leaves the record in the store, so it is still found and can be judged on
        // its own.
        HISTREC* record = FileStatusStore.Lookup(name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(StoredForThisFile(*record), c.applies);
    }
}

TEST(FileStatusStore, EditorRecordGivesTheEditorsTopLine) {
    TempDir dir;
    const Westring name = W(dir.Write("edited", "a\nb\nc\n"));
    HISTREC* record = FileStatusStore.Obtain(name);
    record->viewerPosition = -1;
    record->top = 2;
    record->stamp = FileStamp::OfName(name);  // as the editor leaves it: the file it loaded
    int64_t start = 0;
    int line = 0, encoding = 0, codePage = 0;
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, -1);
    EXPECT_EQ(line, 2);
}

}  // namespace
