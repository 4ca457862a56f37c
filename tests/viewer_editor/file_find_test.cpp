#include "panels/find/file_find.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/text_file.h"
#include "panels/panel_hooks.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/viewer_editor/viewer_test_support.h"
#include "viewer_editor/search_text.h"

namespace {

int64_t ViewerSearch(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive,
                     bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) {
    return SearchText(file, start, pattern, false, caseSensitive, wholeWord, codePage, stop, stopContext);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Utf16(const std::u16string& text, bool bom = true) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// A file of head, a hole of holeBytes, then tail (a trailing hole when tail is empty and end is
// larger): what a sparse disk image looks like to the search.
std::string WriteSparse(const std::string& path, const std::string& head, int64_t holeBytes,
                        const std::string& tail, int64_t end = 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return path;
    if (write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) perror("write");
    const off_t at = static_cast<off_t>(head.size() + holeBytes);
    if (!tail.empty() && pwrite(fd, tail.data(), tail.size(), at) != static_cast<ssize_t>(tail.size()))
        perror("pwrite");
    if (ftruncate(fd, std::max<off_t>(at + static_cast<off_t>(tail.size()), end)) != 0) perror("ftruncate");
    close(fd);
    return path;
}

// Makes the file `size` bytes long with its space allocated (not written): a large file that has no
// holes for the search to skip, at no cost of writing it. False where the file system cannot.
bool Preallocate(const std::string& path, int64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    const bool done = fstat(fd, &status) == 0 && fallocate(fd, 0, status.st_size, size - status.st_size) == 0;
    close(fd);
    return done;
}

int64_t AllocatedBytes(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_blocks) * 512 : -1;
}

class FileFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        panelHooks.searchText = ViewerSearch;
        BreakFlag = 0;
        FFEntryStore.Clear();
    }
    void TearDown() override {
        StopFileFind(context);
        FFEntryStore.Clear();
        BreakFlag = 0;
    }
    std::vector<std::string> Search(const std::string& root, const char* pattern,
                                    const char* containing = "") {
        context.startDirs = {W(root)};
        context.namePattern = pattern;
        context.containing = containing;
        EXPECT_TRUE(StartFileFindWorker(context));
        JoinThread(context.worker);
        std::vector<std::string> names;
        for (int i = 0; i < FFEntryStore.Count(); ++i)
            names.push_back(Westring(FFEntryStore.PathAt(i)).ToUtf8().Data() + root.size() + 1);
        return names;
    }
    void Mkdir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

    TempDir dir;
    FileFindContext context;
};

// Directories come in name order ignoring case, an exact tie-break keeps "Foo" and "foo" apart, each
// directory's entries in the same order before its subdirectories; a link to a directory is listed but
// never entered, so a link back to the root ends.
TEST_F(FileFindTest, WalksDepthFirstInNameOrderAndNeverEntersLinks) {
    Mkdir(dir / "foo");
    Mkdir(dir / "Foo");
    Mkdir(dir / "foo/deep");
    dir.Write("b.txt", "x");
    dir.Write("A.txt", "x");
    dir.Write("foo/n.txt", "x");
    dir.Write("Foo/n.txt", "x");
    dir.Write("foo/deep/z.txt", "x");
    ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "loop").c_str()), 0);
    context.recurse = true;
    const std::vector<std::string> expected = {"A.txt",     "b.txt",    "Foo",       "foo",           "loop",
                                               "Foo/n.txt", "foo/deep", "foo/n.txt", "foo/deep/z.txt"};
    EXPECT_EQ(Search(dir.Path(), "*"), expected);
    EXPECT_FALSE(context.stopped);

    const std::vector<std::string> texts = {"A.txt", "b.txt", "Foo/n.txt", "foo/n.txt", "foo/deep/z.txt"};
    EXPECT_EQ(Search(dir.Path(), "*.txt"), texts);
    context.recurse = false;
    EXPECT_EQ(Search(dir.Path(), "*.txt"), (std::vector<std::string>{"A.txt", "b.txt"}));
}

// A chain deeper than a path can name (200 levels of 30-character names, over 6,000 bytes): every
// directory and file is listed with its own record, and every file's contents are searched, also
// where no open could take its path (each file is opened in its directory).
TEST_F(FileFindTest, WalksTreesDeeperThanAPathCanName) {
    const std::string level(30, 'd');
    int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int file = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "a needle", 8), 8);
        close(file);
        const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    context.recurse = true;
    EXPECT_EQ(Search(dir.Path(), "*").size(), 400u);
    int files = 0, deep = 0;
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        const entry* e = FFEntryStore.At(i);
        if (e->flags & ENTRY_DIRECTORY) continue;
        ++files;
        EXPECT_EQ(e->size, 8) << i;
    }
    EXPECT_EQ(files, 200);
    const std::vector<std::string> found = Search(dir.Path(), "*.txt", "needle");
    EXPECT_EQ(found.size(), 200u);
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        const entry* e = FFEntryStore.At(i);
        if (Westring(e->name).ToUtf8().Length() >= PATH_MAX) ++deep;
        EXPECT_EQ(e->matchCount, 2);
    }
    EXPECT_GT(deep, 50);
}

// A directory swapped for a link to another place after it was listed is not entered.
TEST_F(FileFindTest, ADirectorySwappedForALinkIsNotEntered) {
    Mkdir(dir / "victim");
    Mkdir(dir / "elsewhere");
    dir.Write("victim/own.txt", "x");
    dir.Write("elsewhere/secret.txt", "x");
    context.recurse = true;
    static std::string root;
    root = dir.Path();
    context.onDirectory = [](FileFindContext&, const Westring& directory) {
        if (Westring(directory).ToUtf8().Data() != root + "/victim") return;
        rename((root + "/victim").c_str(), (root + "/moved").c_str());
        if (symlink((root + "/elsewhere").c_str(), (root + "/victim").c_str()) != 0) perror("symlink");
    };
    const std::vector<std::string> names = Search(dir.Path(), "*.txt");
    context.onDirectory = nullptr;
    EXPECT_EQ(std::count(names.begin(), names.end(), "victim/secret.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "elsewhere/secret.txt"), 1);
}

// Files are opened in the directory the walk listed, never by their path again: a directory swapped
// for a link to another place while its names are searched keeps being read where it was, and a
// file swapped for a link is not followed (it is listed as failing to open).
TEST_F(FileFindTest, ContentSearchReadsFilesWhereTheWalkListedThem) {
    Mkdir(dir / "victim");
    Mkdir(dir / "elsewhere");
    dir.Write("victim/a.txt", "needle");
    dir.Write("victim/b.txt", "hay");
    dir.Write("victim/c.txt", "hay");
    dir.Write("elsewhere/b.txt", "needle OUTSIDE");
    dir.Write("elsewhere/c.txt", "needle OUTSIDE");
    static std::string root;
    root = dir.Path();
    // The first result (victim/a.txt) is reported before b.txt is opened: the swaps happen there.
    context.onResults = [](FileFindContext&, int count) {
        if (count != 1) return;
        ASSERT_EQ(rename((root + "/victim/c.txt").c_str(), (root + "/victim/c.moved").c_str()), 0);
        ASSERT_EQ(symlink((root + "/elsewhere/c.txt").c_str(), (root + "/victim/c.txt").c_str()), 0);
        ASSERT_EQ(rename((root + "/victim").c_str(), (root + "/moved").c_str()), 0);
        ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/victim").c_str()), 0);
    };
    context.recurse = false;
    context.startDirs = {W(dir / "victim")};
    context.namePattern = "*";
    context.containing = "needle";
    ASSERT_TRUE(StartFileFindWorker(context));
    JoinThread(context.worker);
    context.onResults = nullptr;
    std::vector<std::string> found;
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        const entry* e = FFEntryStore.At(i);
        found.push_back(Westring(e->name).ToUtf8().Data() + root.size() + 1 + std::string(":") +
                        std::to_string(e->matchCount));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"victim/a.txt:0", "victim/c.txt:-3"}));
}

// Replace in a result rewrites only the file the search read, reached the way the walk reached it:
// a file swapped for another (same name, new inode), for a link, or under a directory swapped for a
// link is refused and nothing is written anywhere; an unchanged result is rewritten.
TEST_F(FileFindTest, ReplaceInAResultWritesOnlyTheFileTheSearchRead) {
    Mkdir(dir / "tree");
    Mkdir(dir / "tree/sub");
    Mkdir(dir / "outside");
    dir.Write("tree/sub/a.txt", "foo");
    dir.Write("tree/b.txt", "foo");
    dir.Write("tree/c.txt", "foo");
    dir.Write("tree/d.txt", "foo");
    dir.Write("outside/a.txt", "foo OUTSIDE");
    dir.Write("outside/b.txt", "foo OUTSIDE");
    context.recurse = true;
    ASSERT_EQ(Search(dir / "tree", "*.txt", "foo"),
              (std::vector<std::string>{"b.txt", "c.txt", "d.txt", "sub/a.txt"}));
    std::vector<FoundFile> found(4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(FFEntryStore.FoundAt(i, found[static_cast<size_t>(i)]));
        EXPECT_TRUE(found[static_cast<size_t>(i)].regular);
    }
    ASSERT_EQ(rename((dir / "tree/sub").c_str(), (dir / "tree/sub.moved").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub").c_str()), 0);
    ASSERT_EQ(rename((dir / "tree/b.txt").c_str(), (dir / "tree/b.moved").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/b.txt").c_str(), (dir / "tree/b.txt").c_str()), 0);
    ASSERT_EQ(rename((dir / "tree/c.txt").c_str(), (dir / "tree/c.moved").c_str()), 0);
    dir.Write("tree/c.txt", "foo NEW FILE");
    const Westring text(L"foo"), replacement(L"BAR");
    int count = 0;
    for (int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_NE(ReplaceInFoundFile(FFEntryStore.PathAt(i), found[static_cast<size_t>(i)], text, replacement,
                                     false, false, 0, count, true),
                  0);
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(
        ReplaceInFoundFile(FFEntryStore.PathAt(2), found[2], text, replacement, false, false, 0, count, true),
        0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ReadAll(dir / "outside/a.txt"), "foo OUTSIDE");
    EXPECT_EQ(ReadAll(dir / "outside/b.txt"), "foo OUTSIDE");
    EXPECT_EQ(ReadAll(dir / "tree/c.txt"), "foo NEW FILE");
    EXPECT_EQ(ReadAll(dir / "tree/d.txt"), "BAR");
    EXPECT_EQ(ReadAll(dir / "tree/sub.moved/a.txt"), "foo");
    EXPECT_EQ(system(("test $(ls -A '" + dir.Path() + "/tree' | wc -l) -eq 7").c_str()), 0);
    EXPECT_EQ(system(("test $(ls -A '" + dir.Path() + "/outside' | wc -l) -eq 2").c_str()), 0);
}

// Five levels of 250 directories named "d", "d ", "d  " ... each holding s/f.txt, searched with few
// descriptors to spare: the walk keeps only the directories on its way down open and lists every
// file; a directory that cannot be read is listed as failing to open.
TEST_F(FileFindTest, WalkWithFewDescriptorsListsEveryFile) {
    std::string level = dir.Path();
    for (int depth = 0; depth < 5; ++depth) {
        for (int i = 0; i < 250; ++i) {
            const std::string name = "d" + std::string(static_cast<size_t>(i), ' ');
            Mkdir(level + "/" + name);
            Mkdir(level + "/" + name + "/s");
            std::ofstream(level + "/" + name + "/s/f.txt") << "x";
        }
        level += "/d";
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    few.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    context.recurse = true;
    const size_t names = Search(dir.Path(), "f.txt").size();
    const size_t withText = Search(dir.Path(), "f.txt", "x").size();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(names, 1250u);
    EXPECT_EQ(withText, 1250u);
    for (int i = 0; i < FFEntryStore.Count(); ++i) EXPECT_EQ(FFEntryStore.At(i)->matchCount, 0) << i;

    // 150 levels, each with a second directory still to be read when the walk goes down the first:
    // more open parents than descriptors, so parents are closed and opened again.
    Mkdir(dir / "chain");
    int fd = open((dir / "chain").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(mkdirat(fd, "a", 0755), 0);
        ASSERT_EQ(mkdirat(fd, "b", 0755), 0);
        const int file = openat(fd, "b/f.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(write(file, "x", 1), 1);
        close(file);
        const int next = openat(fd, "a", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const size_t chained = Search(dir / "chain", "f.txt", "x").size();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(chained, 150u);
    for (int i = 0; i < FFEntryStore.Count(); ++i) EXPECT_EQ(FFEntryStore.At(i)->matchCount, 0) << i;

    Mkdir(dir / "locked");
    dir.Write("locked/f.txt", "x");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_TRUE(RunAsNobody([&] {
        // Listed once as a name that matches, once as the directory that failed to open.
        const std::vector<std::string> listed = Search(dir.Path(), "locked*");
        return listed == std::vector<std::string>{"locked", "locked"} &&
               FFEntryStore.At(0)->matchCount == FIND_OUTCOME_NO_TEXT &&
               FFEntryStore.At(1)->matchCount == FIND_OUTCOME_OPEN_FAILED;
    }));
    chmod((dir / "locked").c_str(), 0755);
}

// A chain of 70 levels (more than the walk keeps open), each level holding z/f.txt with the text and
// d, the next level. While the walk is at the bottom, an ancestor closed by then is renamed away:
// back again before the walk returns to it, every file is found; for good, with a level below it
// moved elsewhere too, every file is found or a row names a directory above it that could not be
// read again. Nothing is left out unseen.
struct AncestorRenameCase {
    const char* what;
    bool back;  // renamed back while the walk reads the z directories on its way up
};

class FileFindAncestorRenameTest : public FileFindTest,
                                   public ::testing::WithParamInterface<AncestorRenameCase> {};

TEST_P(FileFindAncestorRenameTest, EveryFileIsFoundOrItsDirectoryIsARow) {
    constexpr int kLevels = 70;
    std::vector<std::string> expected;
    std::string level = dir.Path();
    for (int i = 0; i <= kLevels; ++i) {
        Mkdir(level + "/z");
        std::ofstream(level + "/z/f.txt") << "foo";
        expected.push_back(level + "/z/f.txt");
        if (i < kLevels) Mkdir(level += "/d");
    }
    static std::string root, deepest;
    static bool back, renamed, returned;
    root = dir.Path();
    deepest = level;
    back = GetParam().back;
    renamed = returned = false;
    context.onDirectory = [](FileFindContext&, const Westring& directory) {
        const std::string path = Westring(directory).ToUtf8().Data();
        const std::string ancestor = root + "/d/d/d", away = root + "/away";
        if (path == deepest && !renamed) {
            renamed = rename(ancestor.c_str(), away.c_str()) == 0;
            // Level 10, whose ".." is then another directory than the one it was listed in.
            if (!back) rename((away + "/d/d/d/d/d/d/d").c_str(), (root + "/elsewhere").c_str());
        } else if (back && renamed && !returned && path.size() < root.size() + 2 * 20 &&
                   path.compare(path.size() - 2, 2, "/z") == 0) {
            returned = rename(away.c_str(), ancestor.c_str()) == 0;
        }
    };
    context.recurse = true;
    context.startDirs = {W(dir.Path())};
    context.namePattern = "*";
    context.containing = "foo";
    ASSERT_TRUE(StartFileFindWorker(context));
    JoinThread(context.worker);
    context.onDirectory = nullptr;
    ASSERT_TRUE(renamed);
    EXPECT_EQ(returned, back);
    std::vector<std::string> found, rows;
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        const std::string path = Westring(FFEntryStore.PathAt(i)).ToUtf8().Data();
        (FFEntryStore.At(i)->matchCount == FIND_OUTCOME_OPEN_FAILED ? rows : found).push_back(path);
    }
    EXPECT_FALSE(context.stopped);
    if (back) {
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_TRUE(found == expected);
        EXPECT_TRUE(rows.empty()) << rows.size() << " rows, first " << rows.front();
        return;
    }
    EXPECT_FALSE(rows.empty());
    for (const std::string& file : expected) {
        const bool listed = std::count(found.begin(), found.end(), file) == 1;
        const bool named = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            return file.compare(0, row.size() + 1, row + "/") == 0;
        });
        EXPECT_TRUE(listed || named) << file.substr(root.size());
    }
    for (const std::string& row : rows) EXPECT_EQ(std::count(found.begin(), found.end(), row + "/f.txt"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileFindAncestorRenameTest,
                         ::testing::Values(AncestorRenameCase{"RenamedAwayAndBack", true},
                                           AncestorRenameCase{"RenamedAwayWithALevelBelowMoved", false}),
                         [](const ::testing::TestParamInfo<AncestorRenameCase>& info) {
                             return std::string(info.param.what);
                         });

// A directory of more names than are examined in one batch: every record is the file's own (its
// size), the order is the name order, with a name-only filter and with one that reads the records.
TEST_F(FileFindTest, LargeDirectoryKeepsOrderAndRecords) {
    Mkdir(dir / "many");
    std::vector<std::string> txt, big;
    for (int i = 0; i < 700; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%04d.%s", i % 3 ? "f" : "F", i, i % 2 ? "txt" : "dat");
        dir.Write(std::string("many/") + name,
                  std::string(static_cast<size_t>(i % 7 == 0 ? 2000 : i % 50), 'x'));
        if (i % 2) txt.push_back(std::string("many/") + name);
        if (i % 7 == 0) big.push_back(std::string("many/") + name);
    }
    context.recurse = true;
    EXPECT_EQ(Search(dir.Path(), "*.txt"), txt);
    for (int i = 0; i < FFEntryStore.Count(); ++i) {
        const entry& e = *FFEntryStore.At(i);
        struct stat status;
        ASSERT_EQ(stat(Westring(e.name).ToUtf8().Data(), &status), 0);
        EXPECT_EQ(e.size, status.st_size) << Westring(e.name).ToUtf8().Data();
        EXPECT_EQ(e.time.seconds, status.st_mtim.tv_sec);
    }
    EXPECT_EQ(Search(dir.Path(), "%size>1000"), big);
}

// A name search's results carry the status the walk read of each name: a link's target, the hidden
// flag of the bare name, the mode. A name gone after the walk keeps what it was when found.
TEST_F(FileFindTest, NameSearchResultsKeepTheStatusTheWalkRead) {
    Mkdir(dir / "sub");
    dir.Write("sub/.hidden", "12345");
    dir.Write("big", std::string(3000, 'x'));
    dir.Write("small", "x");
    dir.Write("gone", "xyz");
    ASSERT_EQ(chmod((dir / "small").c_str(), 0444), 0);
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "tosub").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "broken").c_str()), 0);
    context.recurse = true;
    context.hidden = true;
    ASSERT_EQ(Search(dir.Path(), "*"),
              (std::vector<std::string>{"big", "broken", "gone", "small", "sub", "tosub", "sub/.hidden"}));
    ASSERT_EQ(unlink((dir / "gone").c_str()), 0);
    const int expectedFlags[] = {0,
                                 ENTRY_LINK | ENTRY_BROKEN_LINK,
                                 0,
                                 ENTRY_NOT_WRITABLE,
                                 ENTRY_DIRECTORY,
                                 ENTRY_LINK | ENTRY_DIRECTORY,
                                 ENTRY_HIDDEN};
    const int64_t expectedSizes[] = {3000, -1, 3, 1, 0, 0, 5};
    for (int i = 0; i < 7; ++i) {
        const entry& e = *FFEntryStore.At(i);
        SCOPED_TRACE(Westring(e.name).ToUtf8().Data());
        EXPECT_EQ(e.flags & ~ENTRY_NOT_WRITABLE, expectedFlags[i] & ~ENTRY_NOT_WRITABLE);
        if (getuid() != 0 && i == 3) {
            EXPECT_TRUE(e.flags & ENTRY_NOT_WRITABLE);
        }
        if (expectedSizes[i] >= 0) {
            EXPECT_EQ(e.size, expectedSizes[i]);
        }
        EXPECT_EQ(e.matchCount, FIND_OUTCOME_NO_TEXT);
    }
    EXPECT_EQ(FFEntryStore.At(2)->mode & S_IFMT, S_IFREG);  // "gone": as it was found
    EXPECT_EQ(FFEntryStore.At(2)->size, 3);
    EXPECT_NE(FFEntryStore.At(2)->time.seconds, 0);
    EXPECT_EQ(FFEntryStore.At(3)->mode & 0777, 0444);
    EXPECT_EQ(FFEntryStore.At(5)->mode & S_IFMT, S_IFDIR);  // the target's

    // Sorted by size (order 3) from a fresh search whose statuses were never asked for.
    dir.Write("sub/mid", std::string(200, 'y'));
    ASSERT_EQ(Search(dir.Path(), "*i*").size(), 3u);  // big, sub/.hidden, sub/mid
    FFEntryStore.Sort(3);
    std::vector<int64_t> sizes;
    for (int i = 0; i < FFEntryStore.Count(); ++i) sizes.push_back(FFEntryStore.At(i)->size);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()) || std::is_sorted(sizes.rbegin(), sizes.rend()));
}

// Sizes, times and the summary's bytes are what the walk found in the directories it held: after the
// search, a level renamed away, or swapped for a link to an outside tree of other sizes, changes
// none of them. Name searches (records alone) and content searches alike.
TEST_F(FileFindTest, ResultStatusIsTheWalksNotThePathsLater) {
    Mkdir(dir / "tree");
    Mkdir(dir / "tree/level");
    Mkdir(dir / "outside");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(100 + i);
        dir.Write("tree/level/" + name, "needle 8");  // 8 bytes each
        dir.Write("outside/" + name, std::string(1000, 'n'));
    }
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "tree/level/f100").c_str(), old, 0), 0);
    struct Case {
        const char* what;
        const char* pattern;
        const char* containing;
        bool link;  // swapped for a link to outside/, else only renamed away
    } const cases[] = {
        {"name search, renamed away", "f1*", "", false},
        {"name search, swapped for a link", "f1*", "", true},
        {"content search, swapped for a link", "f1*", "needle", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Search(dir / "tree", c.pattern, c.containing).size(), 20u);
        ASSERT_EQ(rename((dir / "tree/level").c_str(), (dir / "tree/away").c_str()), 0);
        if (c.link) {
            ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/level").c_str()), 0);
        }
        const FileFindTotals totals = CountFileFindResults();
        EXPECT_EQ(totals.matches, 20);
        EXPECT_EQ(totals.bytes, 160);
        for (int i = 0; i < FFEntryStore.Count(); ++i) EXPECT_EQ(FFEntryStore.At(i)->size, 8) << i;
        EXPECT_EQ(FFEntryStore.At(0)->time.seconds, 1000000000);
        if (c.link) {
            ASSERT_EQ(unlink((dir / "tree/level").c_str()), 0);
        }
        ASSERT_EQ(rename((dir / "tree/away").c_str(), (dir / "tree/level").c_str()), 0);
    }
}

// Only regular files are opened for the text (a FIFO would block the walk), in every encoding; a file
// that holds the text twice is listed once with the first position.
TEST_F(FileFindTest, ContentSearchListsOnlyFilesHoldingTheText) {
    Mkdir(dir / "needle dir");
    dir.Write("plain.txt", "hay hay needle hay needle");
    dir.Write("upper.txt", "NEEDLE");
    dir.Write("none.txt", "hay only");
    dir.Write("utf16.txt", Utf16(u"w\u00f6rld and Needle"));
    dir.Write("utf8.txt", "gr\xc3\xbc\xc3\x9f needle");
    dir.Write("empty.txt", "");
    ASSERT_EQ(mkfifo((dir / "needle.fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "needle.fifo").c_str(), (dir / "fifo.link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "plain.txt").c_str(), (dir / "plain.link").c_str()), 0);
    context.recurse = true;
    EXPECT_EQ(Search(dir.Path(), "*", "needle"),
              (std::vector<std::string>{"plain.link", "plain.txt", "upper.txt", "utf16.txt", "utf8.txt"}));
    EXPECT_EQ(FFEntryStore.At(1)->matchCount, 8);
    EXPECT_EQ(FFEntryStore.At(1)->size, 25);
    EXPECT_EQ(FFEntryStore.At(0)->size, 25);                // the target's
    EXPECT_EQ(FFEntryStore.At(3)->matchCount, 2 + 2 * 10);  // after the byte-order mark
    // A filter on the status takes the same files.
    EXPECT_EQ(Search(dir.Path(), "%size>6", "needle"),
              (std::vector<std::string>{"plain.link", "plain.txt", "utf16.txt", "utf8.txt"}));

    context.caseSensitive = true;
    EXPECT_EQ(Search(dir.Path(), "*", "needle"),
              (std::vector<std::string>{"plain.link", "plain.txt", "utf8.txt"}));
    context.caseSensitive = false;
    EXPECT_EQ(Search(dir.Path(), "*", "W\u00d6RLD"), (std::vector<std::string>{"utf16.txt"}));
    context.wholeWord = true;
    EXPECT_EQ(Search(dir.Path(), "*", "hay on"), (std::vector<std::string>{}));
}

// The UTF-8 files are read in chunks: a text across the border of two chunks is found, with and
// without case, as is one that only differs in case beside non-ASCII text.
TEST_F(FileFindTest, ContentSearchFindsTextAcrossReadChunks) {
    std::string big(0x10000 - 3, 'a');
    dir.Write("across.txt", big + "needle" + std::string(100, 'b'));
    dir.Write("late.txt", std::string(0x9000, 'c') + "\xc3\xa9 NEEDLE");
    dir.Write("none.txt", big + "needl" + std::string(100, 'b'));
    for (bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive);
        context.caseSensitive = caseSensitive;
        const std::vector<std::string> expected = caseSensitive
                                                      ? std::vector<std::string>{"across.txt"}
                                                      : std::vector<std::string>{"across.txt", "late.txt"};
        EXPECT_EQ(Search(dir.Path(), "*", "needle"), expected);
        EXPECT_EQ(FFEntryStore.At(0)->matchCount, 0x10000 - 3);
    }
}

// The text at every place of a short file, around the sixteen-byte steps of the byte filter, in
// mixed case, is found at its place; a text whose first and last bytes fit but not the middle is not;
// a byte outside ASCII anywhere leaves the answer to the full search.
// Files that lack the text's bytes are ruled out by their bytes alone, read in large pieces; none
// of that hides a match: the walk lists a file exactly when the full search of it (a text-file
// reader, MatchFileContents) finds the text there: the text across two such reads, a wide encoding
// (NUL bytes, with or without a byte order mark), characters that fold to ASCII letters, a last piece.
TEST_F(FileFindTest, ContentSearchByBytesHidesNoMatch) {
    std::string utf16;
    for (char c : std::string("hay NEEDLE hay")) utf16 += std::string(1, c) + std::string(1, '\0');
    struct Case {
        const char* name;
        const char* text;
        std::string bytes;
        bool caseSensitive;
        int found;  // -1: as the full search says
    } const cases[] = {
        {"across two reads", "needle", std::string((1 << 17) - 3, 'a') + "needle", true, 1},
        {"across two reads, no case", "needle", std::string((1 << 17) - 2, 'a') + "NEEDLE", false, 1},
        {"at the very end of a large file", "needle", std::string(300000, 'b') + "needle", true, 1},
        {"not there", "needle", std::string(300000, 'b') + "needl", false, 0},
        {"UTF-16 with its mark", "needle", "\xFF\xFE" + utf16, false, 1},
        {"UTF-16 without a mark", "needle", utf16, false, -1},
        {"the Kelvin sign, no case", "k", "a \xE2\x84\xAA b", false, -1},
        {"a long s, no case", "s", "a \xC5\xBF b", false, -1},
        {"a text after non-ASCII bytes, no case", "needle", "\xC3\xA9t\xC3\xA9 NeEdLe", false, 1},
        {"an 8-bit file, no case", "needle", "caf\xE9 NEEDLE", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir / ("case" + std::to_string(&c - cases));
        Mkdir(sub);
        std::ofstream(sub + "/file", std::ios::binary) << c.bytes;
        const bool full =
            MatchFileContents(W(sub + "/file").Data(), W(c.text), c.caseSensitive, false, 0) >= 0;
        if (c.found >= 0) {
            EXPECT_EQ(full, c.found == 1);
        }
        context.caseSensitive = c.caseSensitive;
        EXPECT_EQ(Search(sub, "*", c.text).size(), full ? 1u : 0u);
    }
}

// Text converted to a code page by iconv's own name for it, as `iconv -t NAME` makes a file.
std::string Iconv(const char* to, const std::string& utf8) {
    const iconv_t converter = iconv_open(to, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* into = &out[0];
    const size_t done = iconv(converter, &in, &inLeft, &into, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) return std::string();
    out.resize(out.size() - outLeft);
    return out;
}

// Files in an EBCDIC code page, where no ASCII letter is its own byte, searched in that page for an
// ASCII text: with and without case, each file holding the text is found, none other. The ASCII
// file beside them reads as UTF-8, not in the page, and holds the text too.
TEST_F(FileFindTest, ContentSearchInAnEbcdicCodePage) {
    for (const auto& page : {std::make_pair(500, "IBM500"), std::make_pair(37, "IBM037")}) {
        const std::string sub = dir / ("cp" + std::to_string(page.first));
        Mkdir(sub);
        const std::string one = Iconv(page.second, "hello world\n");
        const std::string two = Iconv(page.second, "a second world, Hello WORLD\n");
        const std::string none = Iconv(page.second, "nothing to see here\n");
        ASSERT_FALSE(one.empty() || two.empty() || none.empty()) << page.second;
        std::ofstream(sub + "/one.txt", std::ios::binary) << one;
        std::ofstream(sub + "/two.txt", std::ios::binary) << two;
        std::ofstream(sub + "/none.txt", std::ios::binary) << none;
        std::ofstream(sub + "/ascii.txt", std::ios::binary) << "hello world\n";
        context.codePage = page.first;
        for (bool caseSensitive : {true, false}) {
            SCOPED_TRACE(std::string(page.second) + (caseSensitive ? " with case" : " without case"));
            context.caseSensitive = caseSensitive;
            const std::vector<std::string> all{"ascii.txt", "one.txt", "two.txt"}, upper{"two.txt"};
            EXPECT_EQ(Search(sub, "*", "world"), all);
            EXPECT_EQ(Search(sub, "*", "WORLD"), caseSensitive ? upper : all);
        }
    }
    context.codePage = 0;
}

TEST_F(FileFindTest, ContentSearchFindsTheTextAtEveryPlace) {
    struct Case {
        const char* text;    // searched
        const char* stored;  // in the files
        bool caseSensitive;
        bool found;
    } cases[] = {
        {"n", "N", false, true},           {"ab", "aB", false, true},
        {"needle", "NeeDLe", false, true}, {"needle", "needle", true, true},
        {"needle", "Needle", true, false}, {"needle", "neXdle", false, false},
        {"a-b_c", "A-B_C", false, true},   {"seventeen bytes!!", "SEVENTEEN bytes!!", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.stored);
        const std::string sub = dir / ("case" + std::to_string(&c - cases));
        Mkdir(sub);
        std::vector<std::string> expected;
        for (int at = 0; at < 40; ++at) {
            const std::string name = "at" + std::to_string(100 + at);
            const std::string tail = at % 3 == 0 ? "" : at % 3 == 1 ? "zz" : "z\xc3\xa9";
            std::ofstream(sub + "/" + name, std::ios::binary)
                << std::string(static_cast<size_t>(at), '.') << c.stored << tail;
            if (c.found) expected.push_back(name);
        }
        context.caseSensitive = c.caseSensitive;
        ASSERT_EQ(Search(sub, "*", c.text), expected);
        for (int i = 0; i < FFEntryStore.Count(); ++i) EXPECT_EQ(FFEntryStore.At(i)->matchCount, i);
    }
}

// A file with holes is read only where it has data: a hole reads as NULs, which no text of other
// characters matches. The text is found at its place in each encoding, also right beside a hole, and
// the 64 MB holes are never loaded.
TEST_F(FileFindTest, ContentSearchReadsOnlyWhereAFileHasData) {
    constexpr int64_t kHole = 64 << 20;
    const std::string utf16Head = Utf16(u"x");
    struct Case {
        const char* name;
        std::string head, tail;
        const char* text;
        int64_t at;  // the first match
    } cases[] = {
        {"at the end.txt", "hay\n", "a needle\n", "needle", 4 + kHole + 2},
        {"before the hole.txt", "the needle", "hay\n", "NEEDLE", 4},
        {"both sides.txt", "hay ne", "edle", "needle", -2},
        {"utf16.txt", utf16Head, Utf16(u"a needle", false), "needle", 4 + kHole + 4},
        {"none.txt", "hay", "hay", "needle", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteSparse(dir / c.name, c.head, kHole, c.tail);
        ASSERT_LT(AllocatedBytes(path), kHole / 4) << "the file system keeps no holes";
        const std::vector<std::string> found = Search(dir.Path(), c.name, c.text);
        ASSERT_EQ(found.size(), c.at >= 0 ? 1u : 0u);
        if (c.at >= 0) {
            EXPECT_EQ(FFEntryStore.At(0)->matchCount, c.at);
        }

        CTextFile file;
        file.SetReadAhead(false);
        ASSERT_EQ(file.Open(W(path).Data(), SF_READ | SF_REGULAR_DATA), 0);
        const Westring text = W(c.text);
        const int64_t answer = SearchWhereDataIs(file, text, -1, [&](int64_t from) {
            Westring pattern = text;
            return file.Find(pattern, from, false, false, false);
        });
        EXPECT_EQ(answer, c.at >= 0 ? c.at : FIND_OUTCOME_NO_TEXT);
        EXPECT_LT(file.GetReadAheadState().loads, 16) << "blocks of the hole were read";
        unlink(path.c_str());
    }
}

// The blinker shows and clears the label in turn while the worker runs and is joined before the
// summary.
TEST_F(FileFindTest, BlinkerAlternatesUntilTheSummary) {
    static std::vector<std::string> events;
    events.clear();
    context.onBlink = [](FileFindContext&, bool shown) { events.push_back(shown ? "shown" : "cleared"); };
    context.onFinished = [](FileFindContext&) { events.push_back("finished"); };
    const std::string file = dir.Write("big", std::string("\0\0", 2));
    if (!Preallocate(file, int64_t(8) << 30)) GTEST_SKIP() << "no space can be allocated for a large file";
    context.startDirs = {W(dir.Path())};
    context.namePattern = "*";
    context.containing = "needle";
    ASSERT_TRUE(StartFileFindWorker(context));
    SleepMs(1200);
    StopFileFind(context);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "shown");
    EXPECT_EQ(events[1], "cleared");
    EXPECT_EQ(events.back(), "finished");
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), 1);
}

// A stop reaches a content search inside one large file: the worker ends long before a search of
// the 8 GiB would (the bound allows for a loaded machine and the sanitizers). The file's space is
// allocated: one with holes is searched only where it has data.
TEST_F(FileFindTest, StopEndsContentSearchOfLargeFilePromptly) {
    struct Case {
        const char* name;
        std::string head;
    } cases[] = {{"bytes", std::string("\0\0", 2)}, {"utf16", Utf16(u"x")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFEntryStore.Clear();
        const std::string sub = dir / c.name;
        Mkdir(sub);
        const std::string file = sub + "/big";
        {
            std::ofstream out(file, std::ios::binary);
            out << c.head;
        }
        if (!Preallocate(file, int64_t(8) << 30))
            GTEST_SKIP() << "no space can be allocated for a large file";
        context.startDirs = {W(sub)};
        context.namePattern = "*";
        context.containing = "needle";
        ASSERT_TRUE(StartFileFindWorker(context));
        SleepMs(300);
        ASSERT_FALSE(context.workerDone.load()) << "the search ended before the stop";
        const auto start = std::chrono::steady_clock::now();
        StopFileFind(context);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0);
        EXPECT_TRUE(context.stopped);
        EXPECT_EQ(BreakFlag.load(), 0);  // the worker leaves the break flag alone
    }
}

struct ReplaceCase {
    const char* before;
    const char* text;
    const char* replacement;
    bool caseSensitive;
    bool wholeWord;
    const char* after;
    int count;
};

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {
protected:
    void SetUp() override { panelHooks.searchText = ViewerSearch; }
};

TEST_P(ReplaceTest, ReplacesEveryOccurrence) {
    const ReplaceCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f.txt", c.before);
    int count = 0;
    EXPECT_EQ(ReplaceInFile(W(file).Data(), W(c.text), W(c.replacement), c.caseSensitive, c.wholeWord, 0,
                            count, true),
              0);
    EXPECT_EQ(ReadAll(file), c.after);
    EXPECT_EQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    ::testing::Values(ReplaceCase{"cat concat cat", "cat", "cats", false, true, "cats concat cats", 2},
                      ReplaceCase{"cat concat cat", "cat", "cats", false, false, "cats concats cats", 3},
                      ReplaceCase{"Cat cAT cat", "cat", "dog", true, false, "Cat cAT dog", 1},
                      ReplaceCase{"Cat cAT cat", "CAT", "", false, false, "  ", 3},
                      ReplaceCase{"aaaa", "aa", "aaa", false, false, "aaaaaa", 2}));

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override { panelHooks.searchText = ViewerSearch; }
    void Mkdir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
    int Replace(const std::string& path, const char* text, const char* replacement, int& count) {
        return ReplaceInFile(W(path).Data(), W(text), W(replacement), false, false, 0, count, true);
    }
    TempDir dir;
};

// The holes of a sparse file stay holes after a replace, as after a copy: only its data is written.
TEST_F(ReplaceFileTest, KeepsTheHolesOfASparseFile) {
    constexpr int64_t kHole = 16 << 20;
    const std::string path =
        WriteSparse(dir / "sparse.img", "foo at the start", kHole, "foo in the middle", 3 * kHole);
    ASSERT_LT(AllocatedBytes(path), kHole / 4) << "the file system keeps no holes";
    int count = 0;
    ASSERT_EQ(Replace(path, "foo", "barbaz", count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_LT(AllocatedBytes(path), kHole / 4);
    const std::string after = ReadAll(path);
    const std::string middle = "barbaz in the middle";
    ASSERT_EQ(after.size(), static_cast<size_t>(3 * kHole + 6));
    EXPECT_EQ(after.substr(0, 19), "barbaz at the start");
    EXPECT_EQ(after.substr(static_cast<size_t>(kHole) + 19, middle.size()), middle);
    EXPECT_EQ(after.find_first_not_of('\0', 19), static_cast<size_t>(kHole) + 19);
    EXPECT_EQ(after.find_first_not_of('\0', static_cast<size_t>(kHole) + 19 + middle.size()),
              std::string::npos);
}

// The stretches of a file that hold data (SEEK_DATA to SEEK_HOLE), as "start-end" pairs.
std::string DataMap(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open";
    struct stat status;
    fstat(fd, &status);
    std::string map;
    for (off_t at = 0; at < status.st_size;) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = status.st_size;
        map += std::to_string(data) + "-" + std::to_string(hole) + " ";
        at = hole;
    }
    close(fd);
    return map;
}

// A sparse file's text survives a replace as `sed -i` changes it, byte for byte, with its holes kept
// (the same data map, for a replacement of the same length), whether the new content is written
// beside the file or over it in place (a file with a second hard link). The searches and the copy
// both move the source's offset to find the holes; the bytes copied are still the ones at each place.
TEST_F(ReplaceFileTest, SparseShapesComeOutAsSedMakesThem) {
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += "2026-12-16 host foo request " + std::to_string(i) + " ok\n";
    struct Piece {
        int64_t at;
        std::string bytes;
    };
    std::vector<Piece> scattered;  // one-byte and three-byte pieces of data, a hole between each two
    for (int i = 0; i < 40; ++i) scattered.push_back({int64_t(i) * 12288, i % 2 ? "x" : "foo"});
    struct Shape {
        const char* name;
        std::vector<Piece> pieces;
        int64_t size;
    } const shapes[] = {
        {"text then a hole", {{0, lines}}, 1 << 20},
        {"a hole then text", {{1 << 20, lines}}, 0},
        {"a hole in the middle", {{0, lines}, {(1 << 20) + 5, lines}}, 0},
        {"one-byte pieces between holes", scattered, 0},
        {"tiny text in a large file", {{0, std::string(45, 'a') + " foo " + std::string(50, 'b')}}, 100000},
        {"text, then data at 1 MB", {{0, std::string(4000, 'y') + "foo\n"}, {1 << 20, "foo end\n"}}, 0},
    };
    struct Way {
        const char* name;
        bool inPlace;
        const char* replacement;
    } const ways[] = {{"beside", false, "BAR"},
                      {"in place", true, "BAR"},
                      {"beside, longer", false, "BARBAZ"},
                      {"in place, longer", true, "BARBAZ"}};
    for (const Shape& shape : shapes) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(shape.name) + ", " + way.name);
            const std::string path = dir / "shape.log", expected = dir / "expected.log",
                              other = dir / "other";
            unlink(path.c_str());
            unlink(other.c_str());
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            int64_t end = shape.size;
            for (const Piece& piece : shape.pieces) {
                ASSERT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.at),
                          static_cast<ssize_t>(piece.bytes.size()));
                end = std::max<int64_t>(end, piece.at + static_cast<int64_t>(piece.bytes.size()));
            }
            ASSERT_EQ(ftruncate(fd, end), 0);
            close(fd);
            const std::string mapBefore = DataMap(path);
            const int64_t allocatedBefore = AllocatedBytes(path);
            ASSERT_LT(allocatedBefore, end) << "the file system keeps no holes";
            ASSERT_EQ(system(("cp --sparse=always '" + path + "' '" + expected + "' && sed -i 's/foo/" +
                              way.replacement + "/g' '" + expected + "'")
                                 .c_str()),
                      0);
            if (way.inPlace) {
                ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
            }
            struct stat before;
            ASSERT_EQ(stat(path.c_str(), &before), 0);

            int count = 0;
            ASSERT_EQ(Replace(path, "foo", way.replacement, count), 0);
            const std::string after = ReadAll(path), sed = ReadAll(expected);
            ASSERT_EQ(after.size(), sed.size());
            EXPECT_TRUE(after == sed)
                << "differs from sed first at byte "
                << std::mismatch(after.begin(), after.end(), sed.begin()).first - after.begin();
            EXPECT_GT(count, 0);
            struct stat now;
            ASSERT_EQ(stat(path.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino == before.st_ino, way.inPlace);
            if (way.inPlace) {
                EXPECT_TRUE(ReadAll(other) == after);
            }
            if (std::string(way.replacement).size() == 3) {
                EXPECT_EQ(DataMap(path), mapBefore);
            } else {
                // Each stretch of data moves on by what was added before it: it may come to straddle
                // a block more, but no hole is written out.
                EXPECT_LE(AllocatedBytes(path), 2 * allocatedBefore + 8192);
            }
            unlink(expected.c_str());
        }
    }
}

// The file behind a link is rewritten; the link, the mode and the owner stay; no temporary file is left.
TEST_F(ReplaceFileTest, KeepsModeOwnerAndLink) {
    const std::string file = dir.Write("real.txt", "one two one");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("real.txt", (dir / "link.txt").c_str()), 0);
    int count = 0;
    ASSERT_EQ(Replace(dir / "link.txt", "one", "three", count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ReadAll(file), "three two three");
    struct stat link, real;
    ASSERT_EQ(lstat((dir / "link.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat(file.c_str(), &real), 0);
    EXPECT_EQ(real.st_mode & 07777, 0640u);
    EXPECT_EQ(real.st_uid, 65534u);
    EXPECT_EQ(real.st_gid, 65534u);
    EXPECT_EQ(system(("test $(ls -A '" + dir.Path() + "' | wc -l) -eq 2").c_str()), 0);
}

// What makes the file that file stays: its other names see the new text, and an ordinary user's
// replace in a group-writable file of root leaves it root's (written in place, nothing beside it).
TEST_F(ReplaceFileTest, KeepsOtherNamesAndAnOwnerTheUserCannotGive) {
    chmod(dir.Path().c_str(), 0777);
    const std::string linked = dir.Write("linked.txt", "one two"), other = dir / "other-name.txt";
    ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
    const std::string shared = dir.Write("shared.txt", "one two");
    ASSERT_EQ(chown(shared.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0664), 0);
    struct Case {
        const char* what;
        std::string path, alsoSeen;
        bool asNobody;
    } const cases[] = {
        {"second hard link", linked, other, false},
        {"group-writable file of root", shared, shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && geteuid() != 0) continue;
        struct stat before, after;
        ASSERT_EQ(stat(c.path.c_str(), &before), 0);
        auto replace = [&] {
            int count = 0;
            return Replace(c.path, "one", "three", count) == 0 && count == 1;
        };
        EXPECT_TRUE(c.asNobody ? RunAsNobody(replace) : replace());
        EXPECT_EQ(ReadAll(c.alsoSeen), "three two");
        ASSERT_EQ(stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
    EXPECT_EQ(system(("test $(ls -A '" + dir.Path() + "' | wc -l) -eq 3").c_str()), 0);
}

// A file its user may not write is left as it is, with nothing made beside it, and the replace
// fails, though the user could replace it in the directory.
TEST_F(ReplaceFileTest, AFileTheUserMayNotWriteIsLeftAsItIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
    const std::string locked = dir.Write("locked.txt", "old text");
    ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    EXPECT_TRUE(RunAsNobody([&] {
        int count = 0;
        return Replace(locked, "old", "new", count) == EACCES && count == 0;
    }));
    EXPECT_EQ(ReadAll(locked), "old text");
    EXPECT_EQ(system(("test $(ls -A '" + dir.Path() + "' | wc -l) -eq 1").c_str()), 0) << "a file was left";
}

// A link planted at the temporary name is neither followed nor removed.
TEST_F(ReplaceFileTest, PlantedLinkAtTemporaryNameIsNotFollowed) {
    const std::string victim = dir.Write("victim", "keep me");
    const std::string file = dir.Write("f.txt", "old text");
    ASSERT_EQ(symlink(victim.c_str(), (file + ".yv@@@.tmp").c_str()), 0);
    int count = 0;
    ASSERT_EQ(Replace(file, "old", "new", count), 0);
    EXPECT_EQ(ReadAll(file), "new text");
    EXPECT_EQ(ReadAll(victim), "keep me");
    struct stat planted;
    ASSERT_EQ(lstat((file + ".yv@@@.tmp").c_str(), &planted), 0);
    EXPECT_TRUE(S_ISLNK(planted.st_mode));
}

// A file without the text is not rewritten: its time and inode stay.
TEST_F(ReplaceFileTest, FileWithoutTheTextIsUntouched) {
    const std::string file = dir.Write("f.txt", "nothing here");
    const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(file.c_str(), old), 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    int count = 0;
    EXPECT_EQ(Replace(file, "absent", "x", count), 0);
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(after.st_mtime, 1000000000);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A UTF-16 file is searched and rewritten in UTF-16, its byte-order mark kept.
TEST_F(ReplaceFileTest, Utf16StaysUtf16) {
    const std::string file = dir.Write("u.txt", Utf16(u"One two one\r\n"));
    int count = 0;
    ASSERT_EQ(Replace(file, "one", "\u0442\u0440\u0438", count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ReadAll(file), Utf16(u"\u0442\u0440\u0438 two \u0442\u0440\u0438\r\n"));
}

// A full file system fails the rewrite: the original keeps its contents and nothing is left beside it.
TEST_F(ReplaceFileTest, FullFileSystemLeavesTheOriginal) {
    const std::string mountPoint = dir / "small";
    Mkdir(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount";
    const std::string original(40000, 'a');
    const std::string file = mountPoint + "/f.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << original;
    }
    int count = 0;
    const int error = Replace(file, "a", "bb", count);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadAll(file) == original, true);
    EXPECT_EQ(system(("test $(ls -A '" + mountPoint + "' | wc -l) -eq 1").c_str()), 0);
    umount(mountPoint.c_str());
}

}  // namespace
