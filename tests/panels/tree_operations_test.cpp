#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "panels/file_ops/case_date.h"
#include "panels/panel_draw.h"
#include "panels/panel_navigate.h"
#include "panels/selection.h"
#include "panels/tree.h"
#include "tests/panels/panel_fixture.h"

namespace {

std::wstring Children(const TREENODE* node) {
    std::wstring names;
    for (const TREENODE* c = node ? node->child : nullptr; c != nullptr; c = c->next)
        names += (names.empty() ? L"" : L",") + std::wstring(c->name.Data());
    return names;
}

int IndexOf(const TPanel& panel, const wchar_t* name) {
    for (int i = 0; i < panel.count; ++i)
        if (wcscmp(panel.entries[i]->name, name) == 0) return i;
    return -1;
}

class TreeOperationsTest : public PanelTest {
protected:
    // The volume tree of the set, scanned from the fixture so that its root is the fixture.
    CTree& ScannedVolumeTree() {
        CTree* tree = GetTree(TreeSet(), L'/', 0);
        EXPECT_TRUE(RescanTreeFrom(*tree, dir.WidePath().c_str()));
        return *tree;
    }
    std::wstring Wide(const std::string& name) const {
        return dir.WidePath() + L"/" + Westring(name.c_str()).Data();
    }

    TempDir dir;
};

TEST_F(TreeOperationsTest, RescanListsHiddenDirectoriesSkipsLinksAndFilesAndEscLeavesNoRoot) {
    dir.Dir("a");
    dir.Dir("a/b");
    dir.Dir(".hidden");
    dir.File("file", 10);
    dir.Link("link", "a");
    CTree& tree = ScannedVolumeTree();
    SortTree(tree);
    EXPECT_EQ(std::wstring(tree.root->name.Data()), dir.WidePath());
    EXPECT_EQ(Children(tree.root), L".hidden,a");
    EXPECT_EQ(Children(FindTreeNode(tree, Wide("a").c_str(), false)), L"b");
    EXPECT_EQ(FindTreeNode(tree, Wide("a/b").c_str(), false)->depth, 2);
    EXPECT_TRUE(tree.valid);

    Console->PushKey(KEYCODE_ESC);
    EXPECT_FALSE(RescanTreeFrom(tree, dir.WidePath().c_str()));
    EXPECT_EQ(tree.root, nullptr);
    // Every reader copes with a tree without root.
    EXPECT_EQ(FindTreeNode(tree, Wide("a").c_str(), false), nullptr);
    Westring path;
    EXPECT_FALSE(FindTreePathByName(tree, L"a", path, false));
    SetOwnedTree(Left().tree, &tree);
    Read(Left(), dir.Path());
    EXPECT_EQ(Left().tree, &tree);
    FillTreePanel(Right(), Left());
    EXPECT_EQ(Right().count, 0);
    EXPECT_EQ(std::wstring(GetTreeEntryPath(Right(), 0).Data()), L"/");
}

TEST_F(TreeOperationsTest, ASyncKeepsNamesThatDifferOnlyInCaseAndFollowsTheListing) {
    dir.Dir("Foo");
    dir.Dir("foo");
    dir.Dir("gone");
    dir.Dir("gone/deep");
    CTree& tree = ScannedVolumeTree();
    dir.Remove("gone/deep");
    dir.Remove("gone");
    dir.Dir("new");
    Read(Left(), dir.Path());
    EXPECT_EQ(Left().tree, &tree);
    SortTree(tree);
    EXPECT_EQ(Children(tree.root), L"Foo,foo,new");

    // A read that lists nothing after an error leaves the nodes alone.
    Left().lastError = 5;
    ReadPanel(Left());
    EXPECT_EQ(Left().subdirectories.Count(), 0);
    SortTree(tree);
    EXPECT_EQ(Children(tree.root), L"Foo,foo,new");
}

TEST_F(TreeOperationsTest, MoveTreeNodeRenamesMovesIntoADirectoryAndRefusesItsOwnSubtree) {
    dir.Dir("a");
    dir.Dir("a/x");
    dir.Dir("b");
    CTree& tree = ScannedVolumeTree();
    Point(Left(), dir.Path());
    SetOwnedTree(Left().tree, &tree);

    MoveTreeNode(Wide("a").c_str(), L"c", 0);  // relative to the panel's directory
    TREENODE* c = FindTreeNode(tree, Wide("c").c_str(), false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(FindTreeNode(tree, Wide("a").c_str(), false), nullptr);
    EXPECT_EQ(Children(c), L"x");

    // The move commands name where the directory is now: b/c for c moved into b.
    MoveTreeNode(Wide("c").c_str(), Wide("b/c").c_str(), 0);
    EXPECT_EQ(FindTreeNode(tree, Wide("b/c").c_str(), false), c);
    EXPECT_EQ(c->depth, 2);
    EXPECT_EQ(FindTreeNode(tree, Wide("b/c/x").c_str(), false)->depth, 3);

    TREENODE* b = FindTreeNode(tree, Wide("b").c_str(), false);
    MoveTreeNode(Wide("b").c_str(), Wide("b/c/x").c_str(), 0);
    EXPECT_EQ(FindTreeNode(tree, Wide("b").c_str(), false), b);
    EXPECT_EQ(FindTreeNode(tree, Wide("b/c/x").c_str(), false)->depth, 3);
    EXPECT_TRUE(tree.changed);

    // A new directory is appended under its parent's node.
    TREENODE* added = AddTreeDirectory(&Left(), Wide("b").c_str(), L"z");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Children(b), L"c,z");
    EXPECT_EQ(added->depth, 2);
    EXPECT_EQ(AddTreeDirectory(&Left(), Wide("missing").c_str(), L"z"), nullptr);
}

TEST_F(TreeOperationsTest, ADirectoryMovedIntoAnotherKeepsItsSubtreeThere) {
    // Each case's tree knows b/b_in/b_deep and c; b moves into c under its own name, under a new
    // name, and onto a c/b that exists already (a merge). The move commands name where the
    // directory is now.
    struct Case {
        const char* target;
        const char* existing;     // what c holds before the move, or null
        const wchar_t* expected;  // the paths below c afterwards, sorted
    } cases[] = {
        {"c/b", nullptr, L"b,b/b_in,b/b_in/b_deep"},
        {"c/bb", nullptr, L"bb,bb/b_in,bb/b_in/b_deep"},
        {"c/b", "c/b/other", L"b,b/b_in,b/b_in/b_deep,b/other"},
        {"c/b", "c/b/b_in/keep", L"b,b/b_in,b/b_in/b_deep,b/b_in/keep"},
        // Into lnk, a link to c: the node goes under c, the directory the link leads to.
        {"lnk/b", nullptr, L"b,b/b_in,b/b_in/b_deep"},
    };
    const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < count; i++) {
        const std::string top = "case" + std::to_string(i) + "/";
        for (const char* d : {"", "b", "b/b_in", "b/b_in/b_deep", "c"}) dir.Dir(top + d);
        dir.Link(top + "lnk", "c");
        if (const char* existing = cases[i].existing) {
            const std::string path = existing;
            for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                dir.Dir(top + path.substr(0, slash));
            dir.Dir(top + path);
        }
    }
    CTree& tree = ScannedVolumeTree();
    Point(Left(), dir.Path());
    SetOwnedTree(Left().tree, &tree);
    for (int i = 0; i < count; i++) {
        const std::string top = "case" + std::to_string(i) + "/";
        SCOPED_TRACE(top + cases[i].target);
        tree.changed = false;
        MoveTreeNode(Wide(top + "b").c_str(), Wide(top + cases[i].target).c_str(), 0);
        EXPECT_EQ(FindTreeNode(tree, Wide(top + "b").c_str(), false), nullptr);
        TREENODE* c = FindTreeNode(tree, Wide(top + "c").c_str(), false);
        ASSERT_NE(c, nullptr);
        // Every node below c as its path from c, sorted: the order of siblings is the sort's.
        std::vector<std::wstring> paths;
        std::vector<std::pair<const TREENODE*, std::wstring>> stack;
        for (const TREENODE* n = c->child; n != nullptr; n = n->next) stack.push_back({n, n->name.Data()});
        while (!stack.empty()) {
            auto [n, path] = stack.back();
            stack.pop_back();
            paths.push_back(path);
            EXPECT_EQ(n->depth, n->parent->depth + 1) << path;
            for (const TREENODE* k = n->child; k != nullptr; k = k->next)
                stack.push_back({k, path + L"/" + k->name.Data()});
        }
        std::sort(paths.begin(), paths.end());
        std::wstring names;
        for (const std::wstring& path : paths) names += (names.empty() ? L"" : L",") + path;
        EXPECT_EQ(names, cases[i].expected);
        EXPECT_TRUE(tree.changed);
        EXPECT_EQ(FindTreeNode(tree, Wide(top + "lnk").c_str(), false), nullptr);
    }
}

// Every node below the tree's root as its path from there, sorted.
std::string TreePaths(const CTree& tree) {
    std::vector<std::string> paths;
    std::vector<std::pair<const TREENODE*, std::string>> stack;
    for (const TREENODE* n = tree.root->child; n != nullptr; n = n->next)
        stack.push_back({n, Westring(n->name.Data()).ToUtf8().Data()});
    while (!stack.empty()) {
        auto [n, path] = stack.back();
        stack.pop_back();
        paths.push_back(path);
        EXPECT_EQ(n->depth, n->parent->depth + 1) << path;
        for (const TREENODE* k = n->child; k != nullptr; k = k->next)
            stack.push_back({k, path + "/" + Westring(k->name.Data()).ToUtf8().Data()});
    }
    std::sort(paths.begin(), paths.end());
    std::string joined;
    for (const std::string& path : paths) joined += (joined.empty() ? "" : " ") + path;
    return joined;
}

TEST_F(TreeOperationsTest, AfterAMoveOrCopyTheTreeHoldsOnlyDirectoriesThatAreThere) {
    // The tree knows t/x/y/z and c (with c/y/other in the merge case); then the disk changes as
    // the command changed it, and the tree is told. Where the new place has no node (another file
    // system, a directory made since the scan) a moved node goes; a copy gets nodes where its
    // parent has one, for what it holds.
    char shm[] = "/dev/shm/yv-tree-ops-XXXXXX";
    ASSERT_NE(mkdtemp(shm), nullptr);
    const std::string elsewhere = shm;
    struct Case {
        const char* name;
        bool move;
        const char* source;
        const char* target;  // below the fixture, or below the other file system with "@"
        const char* shell;   // run in the fixture after the scan, before the command
        const char* expected;
    } cases[] = {
        {"move to another file system", true, "t/x/y", "@/renamed", "true", "c t t/x"},
        {"move into a directory made since the scan", true, "t/x/y", "new/renamed", "mkdir new", "c t t/x"},
        {"move into a known directory", true, "t/x/y", "c/renamed", "true", "c c/renamed c/renamed/z t t/x"},
        {"rename in place", true, "t/x/y", "t/x/renamed", "true", "c t t/x t/x/renamed t/x/renamed/z"},
        {"copy into a known directory", false, "t/x/y", "c/yc", "true", "c c/yc c/yc/z t t/x t/x/y t/x/y/z"},
        {"copy into a directory made since the scan", false, "t/x/y", "new/yc", "mkdir new",
         "c t t/x t/x/y t/x/y/z"},
        {"copy to another file system", false, "t/x/y", "@/yc", "true", "c t t/x t/x/y t/x/y/z"},
        {"copy merged into a known directory", false, "t/x/y", "c/y", "true",
         "c c/y c/y/other c/y/z t t/x t/x/y t/x/y/z"},
        {"copy whose subdirectory was skipped", false, "t/x", "c/xc", "true",
         "c c/xc c/xc/y t t/x t/x/y t/x/y/z"},
        {"copy of a link to a directory", false, "lnk", "c/lnk", "true", "c t t/x t/x/y t/x/y/z"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(std::system(("rm -rf '" + dir.Path() + "'/* '" + elsewhere + "'/*").c_str()), 0);
        for (const char* d : {"t", "t/x", "t/x/y", "t/x/y/z", "c"}) dir.Dir(d);
        dir.Link("lnk", "t/x");
        const bool merge = std::string(test.target) == "c/y";
        if (merge) {
            dir.Dir("c/y");
            dir.Dir("c/y/other");
        }
        CTree& tree = ScannedVolumeTree();
        ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && " + test.shell).c_str()), 0);
        Point(Left(), dir.Path());
        SetOwnedTree(Left().tree, &tree);
        const std::string target = test.target[0] == '@' ? elsewhere + (test.target + 1) : dir / test.target;
        const std::string source = dir / test.source;
        const std::string disk = test.move ? "mv '" + source + "' '" + target + "'"
                                 : merge   ? "cp -a '" + source + "/.' '" + target + "'"
                                           : "cp -a '" + source + "' '" + target + "'";
        ASSERT_EQ(std::system(disk.c_str()), 0);
        if (std::string(test.name) == "copy whose subdirectory was skipped") {
            ASSERT_EQ(std::system(("rm -r '" + target + "/y/z'").c_str()), 0);
        }
        tree.changed = false;
        const std::wstring wideSource = Westring(source.c_str()).Data(),
                           wideTarget = Westring(target.c_str()).Data();
        if (test.move)
            MoveTreeNode(wideSource.c_str(), wideTarget.c_str(), 0);
        else
            AddCopiedTreeNode(wideSource.c_str(), wideTarget.c_str(), 0);
        EXPECT_EQ(TreePaths(tree), test.expected);
        SetOwnedTree(Left().tree, nullptr);
    }
    std::system(("rm -rf '" + elsewhere + "'").c_str());
}

TEST_F(TreeOperationsTest, AReadMakesNoNodeForALinkToADirectory) {
    dir.Dir("c");
    dir.Link("lnk", "c");
    dir.Link("outside", "/usr");
    CTree& tree = ScannedVolumeTree();
    Read(Left(), dir.Path());
    ASSERT_EQ(Left().tree, &tree);
    SortTree(tree);
    EXPECT_EQ(Children(tree.root), L"c");
}

TEST_F(TreeOperationsTest, ARecursiveCaseChangeKeepsTheSubtreesOfTheDirectoriesItRenames) {
    for (const char* d : {"CaseTop", "CaseTop/SUB", "CaseTop/SUB/DEEP", "CaseTop/SUB/DEEP/Deeper", "Other"})
        dir.Dir(d);
    CTree& tree = ScannedVolumeTree();
    Read(Left(), dir.Path());
    ASSERT_EQ(Left().tree, &tree);
    Left().cursorRow = IndexOf(Left(), L"CaseTop") - Left().topIndex;
    ASSERT_EQ(CurrentName(Left()), L"CaseTop");
    CaseMod = Estring("ll");
    CaseModRecurse = true;
    CaseModDirs = true;
    CaseModFiles = true;
    Console->PushKey(KEYCODE_ENTER);
    ChangeCaseCommand(&Left());
    ASSERT_EQ(access((dir / "casetop/sub/deep/deeper").c_str(), F_OK), 0);
    EXPECT_FALSE(tree.changed) << "the renamed nodes were not saved";
    // The panel reads its directory again; entering casetop reads that (the levels below it are
    // not read again, so their nodes are only what the rename kept).
    for (const char* level : {"", "casetop"}) Read(Left(), dir / level);
    for (const char* path :
         {"casetop", "casetop/sub", "casetop/sub/deep", "casetop/sub/deep/deeper", "Other"})
        EXPECT_NE(FindTreeNode(tree, Wide(path).c_str(), false), nullptr) << path;
    EXPECT_EQ(FindTreeNode(tree, Wide("CaseTop").c_str(), false), nullptr);
}

// Each directory the scan goes into, as the test's hook sees it.
std::vector<std::wstring> scanSteps;
std::string swapAt, swapOutside;

void SwapWhenReached(const Westring& path) {
    scanSteps.push_back(path.Data());
    if (swapAt.empty() || Estring(path.ToUtf8()).Data() != swapAt) return;
    // Between the listing of its parent and the scan going into it, a/b becomes a link outside.
    EXPECT_EQ(rename(swapAt.c_str(), (swapAt + ".away").c_str()), 0);
    EXPECT_EQ(symlink(swapOutside.c_str(), swapAt.c_str()), 0);
}

TEST_F(TreeOperationsTest, ADirectorySwappedForALinkDuringTheScanIsToldNeverFollowed) {
    TempDir outside;
    outside.Dir("secret");
    outside.Dir("secret/deeper");
    for (const char* d : {"a", "a/b", "a/b/inner", "a/c", "a/c/kept"}) dir.Dir(d);
    swapAt = dir / "a/b";
    swapOutside = outside.Path();
    SetTreeScanStepHook(SwapWhenReached);
    CTree tree;
    const bool done = RescanTreeFrom(tree, dir.WidePath().c_str());
    SetTreeScanStepHook(nullptr);
    swapAt.clear();
    ASSERT_TRUE(done);
    EXPECT_NE(FindTreeNode(tree, Wide("a/c/kept").c_str(), false), nullptr);
    TREENODE* b = FindTreeNode(tree, Wide("a/b").c_str(), false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->child, nullptr) << "the scan read the outside tree through the link";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"A directory could not be read: what is below it is not in the tree");
    EXPECT_EQ(errorSecondLines[0], Wide("a/b"));
}

// A listed directory that is gone when the scan reaches it (a process's directory under /proc) is
// left out quietly; one that is there and refuses to be read is still told.
std::vector<std::string> removeWhenReached;
void RemoveWhenReached(const Westring& path) {
    const std::string reached = Estring(path.ToUtf8()).Data();
    for (const std::string& gone : removeWhenReached) {
        if (reached == gone) {
            EXPECT_EQ(rmdir(gone.c_str()), 0);
        }
    }
}

TEST_F(TreeOperationsTest, ADirectoryGoneWhenTheScanReachesItIsLeftOutQuietly) {
    for (const char* d : {"a", "a/gone1", "a/gone2", "a/kept", "a/kept/inner", "b", "c", "c/x"}) dir.Dir(d);
    removeWhenReached = {dir / "a/gone1", dir / "a/gone2", dir / "b"};
    SetTreeScanStepHook(RemoveWhenReached);
    CTree tree;
    const bool done = RescanTreeFrom(tree, dir.WidePath().c_str());
    SetTreeScanStepHook(nullptr);
    removeWhenReached.clear();
    ASSERT_TRUE(done);
    EXPECT_TRUE(errors.empty()) << Westring(errors.empty() ? L"" : errors[0].c_str()).ToUtf8().Data();
    EXPECT_EQ(FindTreeNode(tree, Wide("a/gone1").c_str(), false), nullptr);
    EXPECT_EQ(FindTreeNode(tree, Wide("b").c_str(), false), nullptr);
    EXPECT_NE(FindTreeNode(tree, Wide("a/kept/inner").c_str(), false), nullptr);
    EXPECT_NE(FindTreeNode(tree, Wide("c/x").c_str(), false), nullptr);
    EXPECT_EQ(Children(FindTreeNode(tree, Wide("a").c_str(), false)), L"kept");
}

TEST_F(TreeOperationsTest, SizesOfThreeSelectedDirectoriesAddToTheSelectionAndLinksAreNotFollowed) {
    dir.Dir("d1");
    dir.File("d1/f", 100);
    dir.Dir("d1/sub");
    dir.File("d1/sub/g", 50);
    dir.Dir("d2");
    dir.File("d2/h", 7);
    dir.Dir("d3");
    dir.File("d3/i", 3);
    dir.Link("d3/to_d1", "../d1");
    dir.Link("top_link", "d1");
    dir.File("plain", 1000);
    ScannedVolumeTree();
    Read(Left(), dir.Path());
    ShowBoth();
    for (const wchar_t* name : {L"d1", L"d2", L"d3", L"plain"}) SelectEntry(Left(), IndexOf(Left(), name), 1);
    ASSERT_EQ(Left().selectedBytes, 1000u);

    EXPECT_TRUE(CountDirectorySizes(Left(), true));
    const TPanel& panel = Left();
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d1")]->size, 150);
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d2")]->size, 7);
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d3")]->size, 3);
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d1")]->sizeSource, 1);
    EXPECT_EQ(panel.selectedBytes, 1160u);
    EXPECT_EQ(SizeCountBytes.load(), 160);

    // The sizes live on in the tree (and d1/sub got its node), so a re-read can show them.
    ASSERT_NE(FindTreeNode(*panel.tree, Wide("d1/sub").c_str(), false), nullptr);
    EXPECT_EQ(FindTreeNode(*panel.tree, Wide("d1/sub").c_str(), false)->size, 50);
    EXPECT_EQ(FindTreeNode(*panel.tree, Wide("d1").c_str(), false)->size, 150);
    RetainCount = true;
    Read(Left(), dir.Path());
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d2")]->size, 7);
    EXPECT_EQ(panel.entries[IndexOf(panel, L"d2")]->sizeSource, 1);

    // Esc cancels.
    Left().topIndex = 0;
    Left().cursorRow = IndexOf(panel, L"d1");
    for (int i = 0; i < panel.count; ++i) Left().entries[i]->selected = 0;
    Left().selectedCount = 0;
    Left().selectedBytes = 0;
    Console->PushKey(KEYCODE_ESC);
    EXPECT_FALSE(CountDirectorySizes(Left(), true));
}

// The count before a copy or move reads every directory it sums, and leaves their access times as
// they were (a copy then keeps the times it finds, as cp -a and mv keep the source's).
TEST_F(TreeOperationsTest, SizesLeaveTheAccessTimesOfTheDirectoriesTheyRead) {
    dir.Dir("d1");
    dir.File("d1/f", 100);
    dir.Dir("d1/sub");
    dir.File("d1/sub/g", 50);
    const struct timespec dated[2] = {{978307200, 123456789}, {978310800, 987654321}};
    for (const char* name : {"d1/sub/g", "d1/sub", "d1/f", "d1"})
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), dated, AT_SYMLINK_NOFOLLOW), 0);
    Read(Left(), dir.Path());
    ShowBoth();
    Left().cursorRow = IndexOf(Left(), L"d1");
    ASSERT_GE(Left().cursorRow, 0);

    EXPECT_TRUE(CountDirectorySizes(Left(), true));
    EXPECT_EQ(Left().entries[IndexOf(Left(), L"d1")]->size, 150);
    for (const char* name : {"d1", "d1/sub", "d1/f", "d1/sub/g"}) {
        struct stat status;
        ASSERT_EQ(lstat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_atim.tv_sec, dated[0].tv_sec) << name;
        EXPECT_EQ(status.st_atim.tv_nsec, dated[0].tv_nsec) << name;
        EXPECT_EQ(status.st_mtim.tv_sec, dated[1].tv_sec) << name;
    }
}

TEST_F(TreeOperationsTest, TreeModeShowsTheOtherPanelsTreeWithSiblingMasksAndKeys) {
    dir.Dir("a");
    dir.Dir("a/a1");
    dir.Dir("a/a2");
    dir.Dir("b");
    CTree& tree = ScannedVolumeTree();
    SortTree(tree);
    ExpandedTrees = false;
    Read(Left(), dir.Path() + "/a");
    ShowBoth();
    SetPanelDisplayMode(Right(), kModeTree, 1);
    // The node of the other panel's directory is shown, its ancestors opened.
    ASSERT_EQ(Right().count, 5);
    const wchar_t* names[] = {nullptr, L"a", L"a1", L"a2", L"b"};
    for (int i = 1; i < 5; ++i) EXPECT_STREQ(Right().entries[i]->name, names[i]);
    EXPECT_EQ(Right().CurrentIndex(), 1);
    EXPECT_EQ(Right().entries[1]->selected, 1);
    // Bit k: the line's level-k ancestor (or the line itself at k = depth) has a next sibling.
    EXPECT_EQ(Right().entries[1]->size, 0b10);   // a, followed by b
    EXPECT_EQ(Right().entries[2]->size, 0b110);  // a1: a goes on, a1 is followed by a2
    EXPECT_EQ(Right().entries[3]->size, 0b10);   // a2: last of its list
    EXPECT_EQ(std::wstring(GetTreeEntryPath(Right(), 2).Data()), Wide("a/a1"));

    MoveToTreeSibling(Right(), 1);
    EXPECT_EQ(Right().CurrentIndex(), 4);  // from a over its children to b
    MoveToTreeSibling(Right(), 1);
    EXPECT_EQ(Right().CurrentIndex(), 4);

    Right().cursorRow = 1;
    SetTreeNodeExpanded(Right(), false, false);
    ReadPanel(Right());
    EXPECT_EQ(Right().count, 3);
    SetTreeNodeExpanded(Right(), true, true);
    ReadPanel(Right());
    EXPECT_EQ(Right().count, 5);
}

TEST_F(TreeOperationsTest, TheDialogJumpsByTypedLettersCyclesWithCtrlEnterAndAnswersThePath) {
    dir.Dir("alpha");
    dir.Dir("beta");
    dir.Dir("beta/bend");
    dir.Dir("gamma");
    CTree& tree = ScannedVolumeTree();
    SortTree(tree);
    ExpandedTrees = true;
    SetSubtreeExpanded(tree.root, true);
    Read(Left(), dir.Path());
    ShowBoth();
    Westring result;
    for (KeyCode key : {KeyCode('b'), KeyCode('e'), KeyCode('n'), KeyCode(KEYCODE_ENTER)})
        Console->PushKey(key);
    ASSERT_TRUE(ShowDirectoryTree(Left(), result, 70));
    EXPECT_EQ(std::wstring(result.Data()), Wide("beta/bend"));

    // "be" matches beta then bend; Ctrl-Enter goes on to the next and wraps.
    for (KeyCode key : {KeyCode('b'), KeyCode('e'), KeyCode(KEYCODE_CTRL_ENTER), KeyCode(KEYCODE_CTRL_ENTER),
                        KeyCode(KEYCODE_ENTER)})
        Console->PushKey(key);
    ASSERT_TRUE(ShowDirectoryTree(Left(), result, 70));
    EXPECT_EQ(std::wstring(result.Data()), Wide("beta"));

    // A letter that matches nothing is taken back; Esc cancels.
    for (KeyCode key : {KeyCode('g'), KeyCode('x'), KeyCode(KEYCODE_ENTER)}) Console->PushKey(key);
    ASSERT_TRUE(ShowDirectoryTree(Left(), result, 70));
    EXPECT_EQ(std::wstring(result.Data()), Wide("gamma"));
    Console->PushKey(KEYCODE_ESC);
    EXPECT_FALSE(ShowDirectoryTree(Left(), result, 70));
}

}  // namespace
