// The archive object: the member order, directories served by FindFirst/FindNext, display paths,
// totals, the directory tree and directory sizes.

#include <gtest/gtest.h>

#include <algorithm>

#include "console/console.h"
#include "console/key_codes.h"
#include "foundation/break_flag.h"
#include "panels/tree.h"
#include "tests/archives/archive_test_support.h"

using namespace archive_test;

namespace {

// Builds small archives in a scratch directory, some composed byte by byte as tar images and some
// made by zip, bzip2 and 7z, and checks what an Archive reports about them. ListDirectory turns
// the FindFirst/FindNext sequence into a vector and Names reduces that to "D " and "F " strings,
// so one comparison covers a directory's contents and their order. The archive object itself holds
// the position and the current directory, so FindFirst must precede FindNext, and the test frees
// each entry it receives. Some tests need no archive file: they feed the comparison and the name
// and number decoders directly.
struct Listed {
    std::string name;
    bool directory;
    int64_t size;
    int64_t time;
};

// The directory as the panel would read it, ".." first.
std::vector<Listed> ListDirectory(Archive& archive, const char* directory, int* code = nullptr) {
    std::vector<Listed> out;
    entry* e = nullptr;
    int first = archive.FindFirst(Westring(directory), &e);
    // Stored before the early return: for a directory that is not there the caller reads the -1
    // here and gets an empty vector.
    if (code != nullptr) *code = first;
    if (first != 0) return out;
    // FindFirst has already delivered an entry, so the body must run before the first FindNext or
    // that entry would be lost.
    do {
        out.push_back(
            {Westring(e->name).ToUtf8().Data(), (e->flags & ENTRY_DIRECTORY) != 0, e->size, e->time.seconds});
        EXPECT_EQ(e->matchCount, -1);
        FreeEntry(e);
        e = nullptr;
    } while (archive.FindNext(&e) == 0);
    return out;
}

// Size and time are dropped so that expected listings can be written as literals: a directory b
// becomes "D b", a file e.txt "F e.txt".
std::vector<std::string> Names(const std::vector<Listed>& listed) {
    std::vector<std::string> names;
    for (const Listed& l : listed) names.push_back((l.directory ? "D " : "F ") + l.name);
    return names;
}

class ArchiveBrowse : public ::testing::Test {
protected:
    // Fixed to UTC so that no conversion through local time can shift the expected seconds; tzset
    // makes the C library take up the new value.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    std::string Tar(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& members) {
        WriteFileBytes(scratch / name, TarArchive(members));
        return scratch / name;
    }
    ScratchDir scratch;
};

TEST_F(ArchiveBrowse, DirectoriesKnownOnlyFromDeeperPathsAreListedOnce) {
    // None of these members is a directory: a and a/b exist only as parts of paths. Two members
    // lie in a/b, yet listing a must give b once.
    Archive archive(
        Westring(Tar("t.tar", {{"a/b/c.txt", "abc"}, {"a/b/d.txt", "d"}, {"a/e.txt", "ee"}, {"a b", "x"}})
                     .c_str()),
        nullptr);
    ASSERT_EQ(archive.error, 0);
    EXPECT_EQ(Names(ListDirectory(archive, "")), (std::vector<std::string>{"D ..", "F a b", "D a"}));
    EXPECT_EQ(Names(ListDirectory(archive, "a")), (std::vector<std::string>{"D ..", "F e.txt", "D b"}));
    EXPECT_EQ(Names(ListDirectory(archive, "a/b")), (std::vector<std::string>{"D ..", "F c.txt", "F d.txt"}));
    int code = 0;
    // Real members share the parent a, so -1 here shows that an existing parent is not enough.
    ListDirectory(archive, "a/x", &code);
    EXPECT_EQ(code, -1);
    ListDirectory(archive, "zzz", &code);  // every member sorts before it
    EXPECT_EQ(code, -1);
    ListDirectory(archive, "A", &code);  // exact case
    EXPECT_EQ(code, -1);
}

TEST_F(ArchiveBrowse, DirectoryMemberGivesItsTimeAndDotSlashPathsShareTheRoot) {
    // Composed by hand to control type and time: '5' is a directory, '0' a regular file. Each body
    // is padded to a 512-byte block (1 + 511, 2 + 510), and two zero blocks end the archive.
    std::string tar = TarHeader("a/", 0, '5', 1000000000) + TarHeader("a/x", 1, '0', 2000000000) + "x" +
                      std::string(511, '\0') + TarHeader("./y", 1, '0') + "y" + std::string(511, '\0') +
                      TarHeader("y", 2, '0') + "yy" + std::string(510, '\0') + std::string(1024, '\0');
    WriteFileBytes(scratch / "d.tar", tar);
    Archive archive(Westring((scratch / "d.tar").c_str()), nullptr);
    ASSERT_EQ(archive.error, 0);
    std::vector<Listed> root = ListDirectory(archive, "");
    // Both y members stay in the listing, since a tar may hold one name twice; nothing merges ./y
    // with y.
    ASSERT_EQ(Names(root), (std::vector<std::string>{"D ..", "F y", "F y", "D a"}));
    EXPECT_EQ(root[3].time, 1000000000);
    // The first y was stored as ./y: the find marks it.
    entry* e = nullptr;
    ASSERT_EQ(archive.FindFirst(Westring(""), &e), 0);
    FreeEntry(e);
    ASSERT_EQ(archive.FindNext(&e), 0);
    // The size tells the two apart: 1 byte is the member stored as ./y, 2 bytes the plain one.
    // dotSlash describes the latest find only, so it is read before the next FindNext changes it.
    EXPECT_EQ(e->size, 1);
    EXPECT_EQ(archive.dotSlash, 1);
    FreeEntry(e);
    ASSERT_EQ(archive.FindNext(&e), 0);
    EXPECT_EQ(archive.dotSlash, 0);
    FreeEntry(e);
}

TEST_F(ArchiveBrowse, EmptyArchiveShowsOnlyDotDot) {
    // The smallest valid ZIP: only the 22-byte end record, a 4-byte signature and 18 zero bytes,
    // which give zero members and no comment.
    WriteFileBytes(scratch / "e.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    Archive archive(Westring((scratch / "e.zip").c_str()), nullptr);
    ASSERT_EQ(archive.error, 0);
    EXPECT_EQ(Names(ListDirectory(archive, "")), (std::vector<std::string>{"D .."}));
}

TEST_F(ArchiveBrowse, FileThatIsNoArchiveOrMissingSetsError) {
    WriteFileBytes(scratch / "plain.txt", "just some text\n");
    Archive text(Westring((scratch / "plain.txt").c_str()), nullptr);
    EXPECT_EQ(text.error, -1);
    EXPECT_EQ(text.entries.Count(), 0);
    Archive missing(Westring((scratch / "missing.zip").c_str()), nullptr);
    EXPECT_EQ(missing.error, -1);
    entry* e = nullptr;
    // A level that failed to open can still be asked for a directory and answers -1. The break
    // flag stays 0, which tells this failure from a listing stopped by Esc.
    EXPECT_EQ(missing.FindFirst(Westring(""), &e), -1);
    EXPECT_EQ(BreakFlag.load(), 0);
}

TEST(ArchiveOrder, CompareArchiveEntriesIsAStrictWeakOrdering) {
    // The character \x01 sorts below '/', '-' and the space, so a plain string comparison would
    // put a\x01 between a and a/b. Ten directories with four names give 40 entries, and the loops
    // below try every triple of them.
    const wchar_t* dirs[] = {L"",        L"a",      L"a/b", L"a-c", L"a\x01",
                             L"a\x01/b", L"a/\x01", L"b",   L"a b", L"\x01"};
    const wchar_t* names[] = {L"", L"x", L"\x01", L"y"};
    std::vector<ArchiveEntry> all;
    for (const wchar_t* d : dirs)
        for (const wchar_t* n : names) {
            ArchiveEntry e{};
            e.dir = d;
            e.name = n;
            all.push_back(e);
        }
    auto less = [](const ArchiveEntry& x, const ArchiveEntry& y) { return CompareArchiveEntries(x, y) < 0; };
    for (const ArchiveEntry& x : all) {
        EXPECT_FALSE(less(x, x));
        for (const ArchiveEntry& y : all) {
            // Exact negation is required, not just the opposite sign; equal entries must therefore
            // give 0 both ways.
            EXPECT_EQ(CompareArchiveEntries(x, y), -CompareArchiveEntries(y, x));
            for (const ArchiveEntry& z : all)
                if (less(x, y) && less(y, z)) {
                    EXPECT_TRUE(less(x, z));
                }
        }
    }
    // A directory's members come before those of its subdirectories, which come before a-c.
    auto make = [](const wchar_t* d, const wchar_t* n) {
        ArchiveEntry e{};
        e.dir = d;
        e.name = n;
        return e;
    };
    // As text a-c comes before a/b, because '-' (0x2D) is below '/' (0x2F). The name z against an
    // empty one also shows that the directory decides before the name does.
    ArchiveEntry a = make(L"a", L"z"), ab = make(L"a/b", L""), ac = make(L"a-c", L"");
    EXPECT_TRUE(less(a, ab));
    EXPECT_TRUE(less(ab, ac));
}

TEST_F(ArchiveBrowse, NestedDisplayPathJoinsTheLevelsDirectories) {
    const std::string outer = Tar("a.tar", {{"docs/inner.tar", "x"}});
    Archive parent(Westring(outer.c_str()), nullptr);
    ASSERT_EQ(parent.error, 0);
    entry* e = nullptr;
    // The find makes docs the current directory of the parent, and the child's display path is
    // built from that.
    ASSERT_EQ(parent.FindFirst(Westring("docs"), &e), 0);
    FreeEntry(e);
    // Copies of a.tar serve as the inner archives, so each level has a docs directory to enter.
    // The display path takes just the file name of the copy, not the tmp directory it lies in.
    RunIn(scratch.Path(), "mkdir -p tmp && cp a.tar tmp/inner.tar && cp a.tar tmp/deep.tar");
    Archive child(Westring((scratch / "tmp/inner.tar").c_str()), &parent);
    ASSERT_EQ(child.error, 0);
    EXPECT_EQ(std::string(child.GetDisplayPath().ToUtf8().Data()), outer + "/docs/inner.tar");
    ASSERT_EQ(child.FindFirst(Westring("docs"), &e), 0);
    FreeEntry(e);
    Archive grandchild(Westring((scratch / "tmp/deep.tar").c_str()), &child);
    EXPECT_EQ(std::string(grandchild.GetDisplayPath().ToUtf8().Data()),
              outer + "/docs/inner.tar/docs/deep.tar");
}

TEST_F(ArchiveBrowse, TotalsSumTheFilesOrComeFromTheLister) {
    MakeSourceTree(scratch);
    // The option -mhc=off leaves the 7z header uncompressed. The same members with and without a
    // compressed header must give the same packed total, which is compared further down.
    RunIn(scratch / "src",
          "zip -qrX ../t.zip top.txt a && bzip2 -c top.txt > ../t.bz2 && "
          "7z a -bd -y ../t.7z top.txt a && 7z a -bd -y -mhc=off ../plain.7z top.txt a && "
          "touch e1 && 7z a -bd -y ../e.7z e1");
    uint64_t size = 0, packed = 0;
    Archive zip(Westring((scratch / "t.zip").c_str()), nullptr);
    zip.GetTotals(size, packed);
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(packed, 18u);  // stored: too small to deflate
    Archive bzip2(Westring((scratch / "t.bz2").c_str()), nullptr);
    bzip2.GetTotals(size, packed);
    // The bzip2 format records no unpacked size, so the total is the unknown marker and not 0.
    EXPECT_EQ(size, kUnknownSize);
    uint64_t size7, packed7, sizePlain, packedPlain;
    Archive seven(Westring((scratch / "t.7z").c_str()), nullptr);
    seven.GetTotals(size7, packed7);
    Archive plain(Westring((scratch / "plain.7z").c_str()), nullptr);
    plain.GetTotals(sizePlain, packedPlain);
    EXPECT_EQ(size7, 18u);
    EXPECT_EQ(sizePlain, 18u);
    EXPECT_GT(packed7, 0u);
    EXPECT_EQ(packed7, packedPlain);  // the compressed header's stream starts where the members' end
    // Its one member is empty, so there is no packed data at all; the totals must be 0 and not
    // unknown.
    Archive empty(Westring((scratch / "e.7z").c_str()), nullptr);
    ASSERT_EQ(empty.error, 0);
    empty.GetTotals(size, packed);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(packed, 0u);
}

// Paths as deep as a name can be long (5,000 levels): sizes are counted and the tree is built and
// freed without recursion.
TEST_F(ArchiveBrowse, DeepPathsAreCountedAndTreedWithoutRecursion) {
    constexpr int kLevels = 5000;
    std::string path;
    for (int i = 0; i < kLevels; i++) path += "d/";
    // The long name goes in a GNU long-name record before the member's header.
    const std::string name = path + "f";
    // The name has 5000 * 2 + 1 = 10001 characters, and the record's size counts a closing NUL as
    // well. The padding below supplies that NUL: 10001 % 512 is 273, so 239 zero bytes follow and
    // the data fills 20 blocks.
    std::string bytes = TarHeader("././@LongLink", name.size() + 1, 'L') + name;
    bytes.append(512 - name.size() % 512, '\0');
    bytes += TarHeader(name.substr(0, 100), 10) + "0123456789";
    bytes.append(502, '\0');
    bytes += TarArchive({{"top.txt", "x"}});
    const std::string file = scratch / "deep.tar";
    WriteFileBytes(file, bytes);
    Archive archive(Westring(file.c_str()), nullptr);
    ASSERT_EQ(archive.error, 0);
    DirectorySizeCounters counters;
    EXPECT_EQ(archive.CountDirectorySize(Westring("d"), nullptr, nullptr, &counters), 10);
    EXPECT_EQ(counters.files.load(), 1);
    // The counted directory itself is left out: 4999 directories lie below the first d.
    EXPECT_EQ(counters.directories.load(), kLevels - 1);
    CTree* tree = archive.BuildDirectoryTree();
    ASSERT_NE(tree, nullptr);
    int depth = 0;
    for (const TREENODE* node = tree->root->child; node != nullptr; node = node->child) depth++;
    EXPECT_EQ(depth, kLevels);
    DeleteArchiveTree(tree);
}

TEST_F(ArchiveBrowse, DirectoryTreeAndSizes) {
    const std::string longName = std::string(300, 'L');
    const std::string file = Tar("t.tar", {{"top.txt", "0123456789"},
                                           {"a/x.txt", "hello"},
                                           {"a/b/c.txt", "abc"},
                                           {"a/b/" + longName, "12"},
                                           {"A/other", "o"}});
    Archive archive(Westring(file.c_str()), nullptr);
    ASSERT_EQ(archive.error, 0);
    DirectorySizeCounters counters;
    // 5 + 3 + 2 bytes from the three files below a. A/other is not among them, since sizes are
    // counted by exact case, unlike the tree further down.
    EXPECT_EQ(archive.CountDirectorySize(Westring("a"), nullptr, nullptr, &counters), 10);
    EXPECT_EQ(counters.files.load(), 3);
    EXPECT_EQ(counters.directories.load(), 1);
    EXPECT_EQ(archive.allocateEntries, 1);
    ASSERT_EQ(archive.FindFirst(Westring("a")), 0);
    // The name is resolved from the current directory, here a, so b means a/b with 3 + 2 bytes.
    // Counting must leave that current directory as it was, or the panel's next find would start
    // elsewhere.
    EXPECT_EQ(archive.CountDirectorySize(Westring("b"), nullptr, nullptr), 5);
    EXPECT_EQ(std::string(archive.currentDir.ToUtf8().Data()), "a");

    CTree* tree = archive.BuildDirectoryTree();
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(std::string(tree->root->name.ToUtf8().Data()), file);
    // "A" and "a" are one node (names compared without case); b lies below it.
    ASSERT_NE(tree->root->child, nullptr);
    EXPECT_EQ(tree->root->child->next, nullptr);
    ASSERT_NE(tree->root->child->child, nullptr);
    EXPECT_EQ(std::string(tree->root->child->child->name.ToUtf8().Data()), "b");
    DeleteArchiveTree(tree);
}

TEST(RarNames, UnicodeFieldDecodesWithinItsBounds) {
    const unsigned char utf8[] = {'a', 0xD0, 0xB6};
    EXPECT_EQ(std::string(DecodeRarUnicodeName(utf8, 3).ToUtf8().Data()), "a\xD0\xB6");
    // 8-bit "abcd", NUL, high byte 0x04, flags: kind 3 (copy) with a correction byte.
    const unsigned char copy[] = {'a', 'b', 'c', 'd', 0, 0x04, 0xC0, 0x82, 0x01};
    Westring decoded = DecodeRarUnicodeName(copy, sizeof copy);
    ASSERT_EQ(decoded.Length(), 4);
    EXPECT_EQ(decoded[0], static_cast<wchar_t>(0x0462));
    EXPECT_EQ(decoded[3], static_cast<wchar_t>(0x0465));
    // Cut inside a two-byte code or after the high byte: what was decoded so far, no overrun.
    const unsigned char cut[] = {'a', 'b', 0, 0x04, 0x80, 0x36};
    EXPECT_LE(DecodeRarUnicodeName(cut, sizeof cut).Length(), 2);
    const unsigned char onlyHigh[] = {'a', 0, 0x04};
    EXPECT_LE(DecodeRarUnicodeName(onlyHigh, sizeof onlyHigh).Length(), 1);
}

TEST(TarNumbers, ParseOctalTrimsBlanks) {
    EXPECT_EQ(ParseOctal(Estring(" 0000644 ")), 0644u);
    // Eleven sevens are 8^11 - 1, more than 32 bits can hold, so the result type must be wider.
    EXPECT_EQ(ParseOctal(Estring("77777777777")), 8589934591u);
    EXPECT_EQ(ParseOctal(Estring("")), 0u);
}

}  // namespace

namespace {

// Esc waiting in the console's queue stops a long listing (the listing keeps the logic thread from
// reading keys); without it every member is listed. Either way the break flag is 0 afterwards.
TEST_F(ArchiveBrowse, EscStopsALongListing) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 3000; ++i) members.push_back({"f" + std::to_string(i), ""});
    const std::string tar = Tar("long.tar", members);
    for (const bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "no key");
        // Made anew in each round, so that no key or state passes from one round to the next.
        ScopedHeadlessConsole console;
        if (esc) console->PushKey(KEYCODE_ESC);
        Archive archive(Westring(tar.c_str()), nullptr);
        // A stopped listing counts as a failed open: the error is -1 and the members read so far
        // are dropped, not shown as if complete.
        EXPECT_EQ(archive.error, esc ? -1 : 0);
        EXPECT_EQ(archive.entries.Count(), esc ? 0 : 3000);
        EXPECT_EQ(BreakFlag.load(), 0);
    }
}

}  // namespace
