/*
 * Checks the directory tree in memory and the file that keeps it between runs. Trees are built by
 * hand with Node, saved with SaveTree, read back with LoadTree and compared by the names of their
 * children. The file starts with a four-byte serial, followed by one record per node: a depth
 * character counted up from '0', the name and a line feed, with parents before children. Many
 * tests write such a file themselves with a damaged record, because loading must keep the nodes
 * before it and never invent new ones. Other tests cover searching, sorting, freeing, and saves
 * that fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "console/settings.h"
#include "foundation/std_file.h"
#include "panels/tree.h"
#include "tests/panels/panel_fixture.h"

namespace {

// A file that can't be opened gives an empty string, so a missing file fails the comparison with
// expected bytes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// AddTreeChild puts the new node in front of its siblings, so children end up in the reverse of
// the order in which they are made. The node then belongs to the tree and is freed with it.
TREENODE* Node(TREENODE* parent, const wchar_t* name) {
    TREENODE* node = new TREENODE;
    node->name = Westring(name);
    AddTreeChild(parent, node);
    return node;
}

// The example tree: / with usr (holding lib) and etc, made unsorted.
void MakeExample(CTree& tree) {
    tree.drive = L'/';
    tree.root = new TREENODE;
    tree.root->name = Westring(L"/");
    Node(tree.root, L"etc");
    TREENODE* usr = Node(tree.root, L"usr");  // the first child: the list is out of order
    Node(usr, L"lib");
    tree.valid = true;
    // A tree owned by a panel is never written, so this must be false for the save tests.
    tree.ownedByPanel = false;
}

// Names of a node's children in list order.
std::wstring Children(const TREENODE* node) {
    std::wstring names;
    // A null node gives an empty string, so the result of a failed search can be passed in
    // directly.
    for (const TREENODE* c = node ? node->child : nullptr; c != nullptr; c = c->next)
        names += (names.empty() ? L"" : L",") + std::wstring(c->name.Data());
    return names;
}

class TreeModelTest : public PanelTest {
protected:
    // The path is worked out again on each call, so it follows a change to TreeDir.
    std::string TreeFile() const { return std::string(GetTreeFilePath().ToUtf8().Data()); }
};

// The length 4 is needed because a string made from the literal alone would end at the first zero
// byte.
const std::string kExampleFile = std::string("\0\0\0\0", 4) + "0/\n1etc\n1usr\n2lib\n";

TEST_F(TreeModelTest, ExampleTreeIsSavedByteForByteAndReadBackToTheSameShape) {
    CTree tree;
    MakeExample(tree);
    ASSERT_TRUE(SaveTree(tree));
    // In memory usr comes before etc, yet the file has etc first: saving writes siblings in sorted
    // order.
    EXPECT_EQ(ReadFile(TreeFile()), kExampleFile);
    EXPECT_FALSE(tree.changed);

    CTree loaded;
    loaded.drive = L'/';
    LoadTree(loaded);
    ASSERT_NE(loaded.root, nullptr);
    EXPECT_TRUE(loaded.valid);
    EXPECT_EQ(std::wstring(loaded.root->name.Data()), L"/");
    EXPECT_EQ(Children(loaded.root), L"etc,usr");
    TREENODE* lib = FindTreeNode(loaded, L"/usr/lib", false);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->depth, 2);
    EXPECT_EQ(lib->parent, FindTreeNode(loaded, L"/usr", false));
    // The file holds no sizes, so a node that has been read starts with -1.
    EXPECT_EQ(lib->size, -1);
}

TEST_F(TreeModelTest, AFileOfAnotherSerialIsIgnored) {
    WriteFile(TreeFile(), kExampleFile);
    CTree fresh;
    fresh.drive = L'/';
    // The file's serial is zero, so it doesn't belong to this tree. The tree gets a bare "/" that
    // is not valid, which tells that it still has to be filled.
    fresh.serial = 7;
    LoadTree(fresh);
    ASSERT_NE(fresh.root, nullptr);
    EXPECT_EQ(std::wstring(fresh.root->name.Data()), L"/");
    EXPECT_EQ(fresh.root->child, nullptr);
    EXPECT_FALSE(fresh.valid);

    // A tree that has a root keeps it.
    CTree kept;
    MakeExample(kept);
    kept.serial = 7;
    TREENODE* before = kept.root;
    // The nodes already present stay as they are, even in their unsorted order; a file that
    // doesn't fit must not cost a tree its content.
    LoadTree(kept);
    EXPECT_EQ(kept.root, before);
    EXPECT_EQ(Children(kept.root), L"usr,etc");
}

TEST_F(TreeModelTest, ARecordByteBelowZeroEndsTheTreeKeepingWhatWasRead) {
    // The space before "junk" is lower than '0' and can't be a depth, so reading stops there and
    // the well-formed "1c" after it is not used.
    WriteFile(TreeFile(), std::string("\0\0\0\0", 4) + "0/\n1a\n2b\n" + " junk\n1c\n");
    CTree tree;
    tree.drive = L'/';
    LoadTree(tree);
    EXPECT_EQ(Children(tree.root), L"a");
    EXPECT_EQ(Children(FindTreeNode(tree, L"/a", false)), L"b");
    EXPECT_EQ(FindTreeNode(tree, L"/c", false), nullptr);
}

TEST_F(TreeModelTest, NamesHoldingLineEndsAreNotWrittenNorTheirSubtrees) {
    CTree tree;
    MakeExample(tree);
    Node(Node(tree.root, L"a\nb"), L"inner");
    // Written as it is, this name would put "1name" on a line of its own and come back as a second
    // node called name.
    Node(tree.root, L"x\n1name");
    // A carriage return is refused like a line feed, and the child goes too, since without its
    // parent it would be read back under another node.
    Node(Node(tree.root, L"c\rd"), L"below");
    ASSERT_TRUE(SaveTree(tree));
    EXPECT_EQ(ReadFile(TreeFile()), kExampleFile);
    CTree loaded;
    loaded.drive = L'/';
    LoadTree(loaded);
    EXPECT_EQ(Children(loaded.root), L"etc,usr");
    EXPECT_EQ(FindTreeNode(loaded, L"/name", false), nullptr);
}

TEST_F(TreeModelTest, ARecordIsNeverSplitIntoTwoNodes) {
    const std::string head = std::string("\0\0\0\0", 4) + "0/\n1a\n";
    // In the NUL case the literal is split because "\01" would be read as one octal escape, and
    // the length is given so that the string keeps the bytes behind the zero.
    struct {
        const char* what;
        std::string records;
    } cases[] = {
        // A name as long as a record may hold, then a digit: the digit is not a record of its own.
        {"over-long", "1" + std::string(300, 'x') + "1evil\n1b\n"},
        {"NUL inside", std::string("1p\0"
                                   "1evil\n1b\n",
                                   11)},
        {"no line feed at the end", "1evil"},
    };
    for (auto& c : cases) {
        WriteFile(TreeFile(), head + c.records);
        CTree tree;
        tree.drive = L'/';
        LoadTree(tree);
        // Only the node from the head is left: the bad record ends the reading, so neither evil
        // nor b appears.
        EXPECT_EQ(Children(tree.root), L"a") << c.what;
    }
    // A name of 300 bytes is a record still.
    WriteFile(TreeFile(), head + "1" + std::string(300, 'y') + "\n1b\n");
    CTree tree;
    tree.drive = L'/';
    LoadTree(tree);
    // Names of 300 bytes are read whole, while the 305 bytes of the over-long case end the
    // records.
    EXPECT_EQ(Children(tree.root), L"a," + std::wstring(300, L'y') + L",b");
}

// A node's path is its parent's path and one component: a record whose name is no single component
// (which no scan writes) ends the records, keeping what came before; a root other than "/" gives
// the fresh root. Such names are not written either.
TEST_F(TreeModelTest, ARecordThatIsNoSingleComponentEndsTheTree) {
    const std::string head = std::string("\0\0\0\0", 4) + "0/\n1a\n";
    const char* names[] = {"../../victim", "..", ".", "", "x/y", "/abs", "x/", "c\rd"};
    for (const char* name : names) {
        // The bad name sits below a and is followed by records at depths 3, 2 and 1. None of them
        // may appear, or under and b would hang from the wrong parent.
        WriteFile(TreeFile(), head + "2" + name + "\n3under\n2b\n1c\n");
        CTree tree;
        tree.drive = L'/';
        LoadTree(tree);
        EXPECT_EQ(Children(tree.root), L"a") << name;
        EXPECT_EQ(Children(FindTreeNode(tree, L"/a", false)), L"") << name;
        // Follows the first children down from the root to make sure the refused name was not
        // stored on the way.
        for (TREENODE* n = tree.root; n != nullptr; n = n->child)
            EXPECT_NE(std::wstring(n->name.Data()), std::wstring(Westring(name).Data())) << name;
    }
    // Names that only look like those are names.
    WriteFile(TreeFile(), head + "2...\n2..x\n2 ..\n2.hidden\n1c\n");
    CTree lookAlikes;
    lookAlikes.drive = L'/';
    LoadTree(lookAlikes);
    EXPECT_EQ(Children(lookAlikes.root), L"a,c");
    // Loading keeps the order of the file; it doesn't sort.
    EXPECT_EQ(Children(FindTreeNode(lookAlikes, L"/a", false)), L"...,..x, ..,.hidden");

    const char* roots[] = {"/tmp", "..", "", "x"};
    for (const char* root : roots) {
        WriteFile(TreeFile(), std::string("\0\0\0\0", 4) + "0" + root + "\n1a\n");
        CTree tree;
        tree.drive = L'/';
        LoadTree(tree);
        ASSERT_NE(tree.root, nullptr) << root;
        EXPECT_STREQ(tree.root->name.Data(), L"/") << root;
        // The record after a bad root is dropped with it, since its parent would not be the
        // directory it was written for.
        EXPECT_EQ(Children(tree.root), L"") << root;
        EXPECT_FALSE(tree.valid) << root;
    }

    CTree written;
    MakeExample(written);
    // Each bad name gets a child, so the comparison also shows that whole subtrees are left out.
    for (const wchar_t* name : {L"..", L".", L"", L"x/y"}) Node(Node(written.root, name), L"inner");
    ASSERT_TRUE(SaveTree(written));
    EXPECT_EQ(ReadFile(TreeFile()), kExampleFile);
}

TEST_F(TreeModelTest, AFileThatCannotBeWrittenIsToldOnceARun) {
    TempDir dir;
    dir.File("plain");
    const Westring saved = TreeDir;
    TreeDir = Westring((dir / "plain").c_str());  // a directory below a file: every save fails
    CTree tree;
    MakeExample(tree);
    EXPECT_FALSE(SaveTree(tree));
    const size_t shown = errors.size();
    // At most one and not exactly one: an earlier failure in the same process may already have
    // used up the message.
    EXPECT_LE(shown, 1u);
    EXPECT_FALSE(SaveTree(tree));
    EXPECT_FALSE(SaveTree(tree));
    EXPECT_EQ(errors.size(), shown) << "a second failure shows no box";
    // TreeDir is global. The checks above are EXPECTs, which don't leave the test, so this line is
    // always reached.
    TreeDir = saved;
}

TEST_F(TreeModelTest, AVeryDeepTreeIsFreedWithoutRecursion) {
    // An archive's tree takes every level of its paths.
    CTree tree;
    tree.root = new TREENODE;
    TREENODE* node = tree.root;
    // With one call per level, 300000 levels would overflow the stack. A sibling at every
    // thousandth level makes sure the loop that frees the nodes handles branches as well as a
    // single chain.
    for (int i = 0; i < 300000; ++i) {
        node = Node(node, L"d");
        if (i % 1000 == 0) Node(node->parent, L"side");
    }
    tree.FreeNodes();
    EXPECT_EQ(tree.root, nullptr);
}

TEST_F(TreeModelTest, FindTreeNodeTakesATrailingSlashAndIgnoresCaseOnlyWhenAsked) {
    CTree tree;
    MakeExample(tree);
    TREENODE* lib = FindTreeNode(tree, L"/usr/lib", false);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(FindTreeNode(tree, L"/usr/lib/", false), lib);
    EXPECT_EQ(FindTreeNode(tree, L"/usr/LIB", false), nullptr);
    EXPECT_EQ(FindTreeNode(tree, L"/usr/LIB", true), lib);
    EXPECT_EQ(FindTreeNode(tree, L"/", false), tree.root);
    // "us" is only the start of usr; whole components must match.
    EXPECT_EQ(FindTreeNode(tree, L"/us", false), nullptr);

    // An archive tree's root names several components, matched at a boundary.
    CTree archive;
    archive.root = new TREENODE;
    archive.root->name = Westring(L"/home/u/a.zip");
    TREENODE* docs = Node(archive.root, L"docs");
    EXPECT_EQ(FindTreeNode(archive, L"/home/u/a.zip/docs", false), docs);
    EXPECT_EQ(FindTreeNode(archive, L"/home/u/a.zip", false), archive.root);
    // The text begins with the root's name, but the next character is 'x' and not a slash, so the
    // path lies outside the archive.
    EXPECT_EQ(FindTreeNode(archive, L"/home/u/a.zipx/docs", false), nullptr);

    Westring path;
    // The wanted name is compared with the end of a node's path, so one component or several will
    // do, and path receives the full path of the node found.
    EXPECT_TRUE(FindTreePathByName(tree, L"lib", path, false));
    EXPECT_EQ(std::wstring(path.Data()), L"/usr/lib");
    EXPECT_TRUE(FindTreePathByName(tree, L"usr/lib", path, false));
    EXPECT_FALSE(FindTreePathByName(tree, L"LIB", path, false));
}

TEST_F(TreeModelTest, FindNextNodeByPrefixWrapsToTheStart) {
    CTree tree;
    tree.root = new TREENODE;
    tree.root->name = Westring(L"/");
    // Preorder: / alpha beta gamma alpine
    TREENODE* gamma = Node(tree.root, L"gamma");
    // Because new nodes go in front, making gamma, beta and alpha gives the order alpha, beta,
    // gamma.
    TREENODE* alpine = Node(gamma, L"alpine");
    TREENODE* beta = Node(tree.root, L"beta");
    TREENODE* alpha = Node(tree.root, L"alpha");
    EXPECT_EQ(FindNextNodeByPrefix(tree.root, beta, L"AL"), alpine);
    // The search begins with the start node itself; if it began with the next one, it would wrap
    // and find alpha.
    EXPECT_EQ(FindNextNodeByPrefix(tree.root, alpine, L"al"), alpine);
    // No node from alpine onward fits "alph", so the search goes on from the root.
    EXPECT_EQ(FindNextNodeByPrefix(tree.root, alpine, L"alph"), alpha);
    EXPECT_EQ(FindNextNodeByPrefix(tree.root, alpha, L"zz"), nullptr);
}

TEST_F(TreeModelTest, TheHomeDirectoryFolderIsCreatedPrivateBeforeTheFirstWrite) {
    TempDir home;
    const char* old = getenv("HOME");
    // The text is copied because setenv may overwrite or move what getenv pointed to.
    const std::string saved = old ? old : "";
    setenv("HOME", home.Path().c_str(), 1);
    TreeDir = Westring();
    CTree tree;
    MakeExample(tree);
    const bool written = SaveTree(tree);
    struct stat status;
    const int found = stat((home / ".yvl").c_str(), &status);
    const std::string bytes = ReadFile(home / ".yvl/yvtree.dat");
    // HOME is put back before the assertions, because a failed ASSERT leaves the test at once and
    // later tests would use a deleted directory.
    if (old) setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(written);
    ASSERT_EQ(found, 0);
    // The mask keeps the permission bits and drops the file type; 0700 leaves access to the owner
    // alone.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(bytes, kExampleFile);
}

TEST_F(TreeModelTest, AnArchiveTreeIsNeverWritten) {
    CTree tree;
    MakeExample(tree);
    tree.ownedByPanel = true;
    // The answer is true although nothing is written: leaving out such a tree doesn't count as a
    // failed save.
    EXPECT_TRUE(SaveTree(tree));
    EXPECT_NE(access(TreeFile().c_str(), F_OK), 0);
}

TEST_F(TreeModelTest, AFailedSaveLeavesTheOldFileWhole) {
    WriteFile(TreeFile(), kExampleFile);
    // The size limit applies to a whole process, and without privileges a lowered hard limit can't
    // be raised again, so it is set in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes beyond 100 bytes fail (EFBIG) in this process: the save breaks off midway.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        CTree tree;
        MakeExample(tree);
        for (int i = 0; i < 2000; ++i) Node(tree.root, (L"directory" + std::to_wstring(i)).c_str());
        // The status is reversed on purpose: 0 means the save failed as expected. _exit keeps the
        // child from running the rest of the tests.
        _exit(SaveTree(tree) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Catches a child killed by a signal, which would have no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
    // The 22 bytes from before are all there, so a broken-off save never touches the existing
    // file.
    EXPECT_EQ(ReadFile(TreeFile()), kExampleFile);
}

TEST_F(TreeModelTest, SortAndSubtreeExpansion) {
    CTree tree;
    MakeExample(tree);
    EXPECT_EQ(Children(tree.root), L"usr,etc");
    SortTree(tree);
    EXPECT_EQ(Children(tree.root), L"etc,usr");
    SetSubtreeExpanded(tree.root, false);
    EXPECT_TRUE(tree.root->expanded);  // the root always stays open
    EXPECT_FALSE(FindTreeNode(tree, L"/usr", false)->expanded);
    // Opening a node reaches everything below it, here lib, but not its sibling etc.
    SetSubtreeExpanded(FindTreeNode(tree, L"/usr", false), true);
    EXPECT_TRUE(FindTreeNode(tree, L"/usr/lib", false)->expanded);
    EXPECT_FALSE(FindTreeNode(tree, L"/etc", false)->expanded);
}

}  // namespace
