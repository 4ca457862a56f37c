#include "viewer_editor/file_status.h"

#include <gtest/gtest.h>

#include "tests/viewer_editor/viewer_test_support.h"

namespace {

TEST(FileStatusStore, NamesAreExactAndRecordsAreFoundAgain) {
    CFileStatusStore store;
    HISTREC* lower = store.Obtain(W("/tmp/a.txt"));
    HISTREC* upper = store.Obtain(W("/tmp/A.txt"));
    EXPECT_NE(lower, upper);
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Obtain(W("/tmp/a.txt")), lower);
    EXPECT_EQ(store.Lookup(W("/tmp/b.txt")), nullptr);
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
    EXPECT_EQ(line, -1);
    EXPECT_EQ(encoding, TE_CODEPAGE);
    EXPECT_EQ(codePage, 866);

    dir.Write("log", std::string(2000, 'x'));  // grown: the place is still there
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, 600);

    StoreViewerStatus(name, 600, TE_UTF8, 0);
    dir.Write("log", std::string(700, 'x'));  // shrunk: rewritten, the place is gone
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, -1);

    StoreViewerStatus(name, 650, TE_UTF8, 0);
    dir.Write("log", std::string(10, 'x'));
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, -1);
}

TEST(FileStatusStore, EditorRecordGivesTheEditorsTopLine) {
    TempDir dir;
    const Westring name = W(dir.Write("edited", "a\nb\nc\n"));
    HISTREC* record = FileStatusStore.Obtain(name);
    record->viewerPosition = -1;
    record->top = 2;
    int64_t start = 0;
    int line = 0, encoding = 0, codePage = 0;
    ASSERT_TRUE(ReadViewerStatus(name, start, line, encoding, codePage));
    EXPECT_EQ(start, -1);
    EXPECT_EQ(line, 2);
}

}  // namespace
