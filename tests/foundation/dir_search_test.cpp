/*
 * Runs directory searches over real files in scratch directories and checks which entries a mask
 * and a pattern deliver, and with what flags, sizes and owners. A search object holds the base
 * directory; FindFirst starts a pass over it, FindNext continues until a non-zero code, and
 * Error() keeps that code. The fixture builds one tree of plain, hidden, linked and oddly named
 * entries, while the later tests make their own directory because they need special modes, owners
 * or emptiness.
 */
#include "foundation/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <map>
#include <set>
#include <string>

#include "foundation/std_file.h"
#include "tests/foundation/scratch_dir.h"

namespace {

class DirSearchTest : public ::testing::Test {
protected:
    // The contents matter: "a" holds three bytes and the Latin-1 name five, and later tests check
    // these sizes. The link "dangling" has no target at all, while the other two links point into
    // the tree.
    void SetUp() override {
        dir_.Write("a", "abc");
        dir_.Write(".hid", "");
        dir_.Write("a.txt", "");
        dir_.Write("abc", "");
        dir_.Write(kLatin1Name, "latin");
        mkdir((dir_ / "sub").c_str(), 0755);
        symlink("a", (dir_ / "link_file").c_str());
        symlink("sub", (dir_ / "link_dir").c_str());
        symlink("nowhere/at/all", (dir_ / "dangling").c_str());
    }

    // Name (as bytes) to flags of every entry a search delivers.
    std::map<std::string, int> List(const char* pattern, int mask) {
        CDirSearch search(Westring(dir_.Path().c_str()).Data());
        std::map<std::string, int> found;
        entry* item = nullptr;
        // Name and flags are copied into the map before FindNext runs, so nothing here depends on
        // an entry outliving the next step.
        for (int code = FindFirst(search, Westring(pattern).Data(), mask, &item); code == 0;
             code = FindNext(search, &item)) {
            found[Westring(item->name).ToUtf8().Data()] = item->flags;
        }
        // The loop ends on any non-zero code, so this tells a finished listing from a failed one.
        EXPECT_EQ(search.Error(), FIND_NO_MORE_FILES);
        return found;
    }

    static std::set<std::string> Names(const std::map<std::string, int>& listing) {
        std::set<std::string> names;
        for (const auto& [name, flags] : listing) names.insert(name);
        return names;
    }

    // 0xE9 opens a three-byte UTF-8 sequence, but the name ends there.
    static constexpr const char* kLatin1Name = "caf\xE9";  // not UTF-8
    ScratchDir dir_;
};

}  // namespace

TEST_F(DirSearchTest, MaskSelectsNames) {
    // Links count as files here, even link_dir and dangling, so mask 0 delivers them.
    const std::set<std::string> files = {"a",         "a.txt",    "abc",     kLatin1Name,
                                         "link_file", "link_dir", "dangling"};
    struct Case {
        int mask;
        std::set<std::string> extra;
        bool files;
    };
    // Bit 1 adds directories. Bit 8 together with 1 adds the dot entries and .hid. Bit 0x20000
    // leaves only directories, so with 0x20009 the file .hid drops out again while "." and ".."
    // stay.
    const Case cases[] = {
        {0, {}, true},
        {1, {"sub"}, true},
        {2, {}, true},  // bit 2 means nothing
        {9, {"sub", ".", "..", ".hid"}, true},
        {11, {"sub", ".", "..", ".hid"}, true},
        {0x20001, {"sub"}, false},
        {0x20009, {"sub", ".", ".."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        std::set<std::string> expected = c.extra;
        if (c.files) expected.insert(files.begin(), files.end());
        EXPECT_EQ(Names(List("*", c.mask)), expected);
    }
}

TEST_F(DirSearchTest, FlagsOfLinksAndHiddenNames) {
    std::map<std::string, int> all = List("*", 11);
    EXPECT_EQ(all["a"], 0);
    EXPECT_EQ(all["sub"], ENTRY_DIRECTORY);
    EXPECT_EQ(all["link_file"], ENTRY_LINK);
    EXPECT_EQ(all["link_dir"], ENTRY_LINK | ENTRY_DIRECTORY)
        << "a link to a directory is delivered as a file";
    EXPECT_EQ(all["dangling"], ENTRY_LINK | ENTRY_BROKEN_LINK);
    EXPECT_EQ(all[".hid"], ENTRY_HIDDEN);
    EXPECT_EQ(all["."], ENTRY_HIDDEN | ENTRY_DIRECTORY);
    EXPECT_EQ(all[".."], ENTRY_DIRECTORY);

    // Links carry their target's data; a dangling link its own.
    CDirSearch search(Westring(dir_.Path().c_str()).Data());
    entry* item = nullptr;
    ASSERT_EQ(FindFirst(search, L"link_file", 0, &item), 0);
    EXPECT_EQ(item->size, 3);
    EXPECT_TRUE(S_ISREG(item->mode));
    EXPECT_EQ(item->matchCount, -1);
    ASSERT_EQ(FindFirst(search, L"dangling", 0, &item), 0);
    // The size of a dangling link is the length of its target text, here 14.
    EXPECT_EQ(item->size, static_cast<int64_t>(std::string("nowhere/at/all").size()));
    EXPECT_TRUE(S_ISLNK(item->mode));
    ASSERT_EQ(FindFirst(search, L"sub", 1, &item), 0);
    // A directory reports size 0, whatever the file system says about it.
    EXPECT_EQ(item->size, 0);
    // Although link_dir carries ENTRY_DIRECTORY, a search for directories alone does not deliver
    // it.
    EXPECT_EQ(FindFirst(search, L"link_dir", 0x20001, &item), FIND_NO_MORE_FILES);
}

TEST_F(DirSearchTest, NameThatIsNotUtf8OpensByItsListedName) {
    CDirSearch search(Westring(dir_.Path().c_str()).Data());
    entry* item = nullptr;
    ASSERT_EQ(FindFirst(search, L"caf*", 0, &item), 0);
    // The stray byte 0xE9 becomes its sign-extended value. That lies outside Unicode, so it cannot
    // be confused with a real U+00E9 and can be turned back into the same single byte.
    EXPECT_EQ(item->name[3], static_cast<wchar_t>(0xFFFFFFE9));
    EXPECT_EQ(item->size, 5);
    // Opening by the listed name works only if the conversion back to bytes restores 0xE9 exactly;
    // a UTF-8 encoded é would name another file.
    Westring path = Westring(dir_.Path().c_str()) + L"/" + Westring(item->name);
    StdFile file(path.Data(), SF_READ);
    ASSERT_EQ(file.Error(), 0);
    char line[16];
    EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "latin");
}

TEST_F(DirSearchTest, PatternsAreCaseSensitive) {
    EXPECT_EQ(Names(List("*.TXT", 0)), std::set<std::string>{});
    EXPECT_EQ(Names(List("*.txt", 0)), std::set<std::string>{"a.txt"});
    EXPECT_EQ(Names(List("a?c", 0)), std::set<std::string>{"abc"});
    // The pattern may carry a directory part. "sub" is empty, so only its dot entries are left.
    EXPECT_EQ(Names(List("sub/*", 9)), (std::set<std::string>{".", ".."}));
}

TEST(MatchFindPattern, Table) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool match;
    };
    // A star takes any run of characters, even an empty one, and a question mark exactly one.
    // Backslash and brackets have no special meaning: "[ab]" does not match "a".
    const Case cases[] = {
        {L"", L"", true},           {L"", L"a", false},          {L"*", L"", true},
        {L"*", L"anything", true},  {L"a?c", L"abc", true},      {L"a?c", L"ac", false},
        {L"?", L"", false},         {L"*.TXT", L"a.txt", false}, {L"*.txt", L"a.txt", true},
        {L"a*b*c", L"aXbYc", true}, {L"a*b*c", L"aXbY", false},  {L"*a", L"aaa", true},
        {L"a\\b", L"a\\b", true},   {L"[ab]", L"a", false},      {L"**x", L"yx", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFindPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;

    // Retrying every split of nine stars over 10000 characters would practically never end, so the
    // matcher must not backtrack through all of them.
    std::wstring many(10000, L'a');
    EXPECT_FALSE(MatchFindPattern(L"*a*a*a*a*a*a*a*a*b", many.c_str())) << "must end quickly";
}

TEST(DirSearch, DirectoryOfTheSearch) {
    struct Case {
        const wchar_t* base;
        const wchar_t* pattern;
        const char* directory;
    };
    const Case cases[] = {
        {L"", L"/etc/pass*", "/etc"}, {L"", L"/x*", "/"},          {L"", L"x*", "."},
        {L"/", L"x*", "/"},           {L"/etc", L"pass*", "/etc"}, {L"/", L"etc/pass*", "/etc"},
    };
    for (const Case& c : cases) {
        CDirSearch search(c.base);
        // The result is ignored on purpose: some patterns may match nothing, yet the directory
        // must be worked out all the same.
        FindFirstClose(search, c.pattern, 0);
        EXPECT_STREQ(search.Directory().ToUtf8().Data(), c.directory) << c.pattern;
    }
    CDirSearch search(L"");
    entry* item = nullptr;
    // The delivered name is without its directory. The question mark takes exactly one character,
    // so a longer name such as "passwd-" cannot match.
    ASSERT_EQ(FindFirst(search, L"/etc/passw?", 0, &item), 0);
    EXPECT_STREQ(Westring(item->name).ToUtf8().Data(), "passwd");
}

TEST(DirSearch, MissingAndEmptyDirectories) {
    ScratchDir dir;
    CDirSearch search(Westring(dir.Path().c_str()).Data());
    // A missing directory reports the system's error, whereas an existing one without matches
    // reports FIND_NO_MORE_FILES.
    EXPECT_EQ(FindFirstClose(search, L"nothing/*", 11), ENOENT);
    EXPECT_EQ(search.Error(), ENOENT);
    EXPECT_EQ(FindFirstClose(search, L"*", 1), FIND_NO_MORE_FILES);
    // Even an empty directory has "." and "..", which mask 9 lets through.
    EXPECT_EQ(FindFirstClose(search, L"*", 9), 0);
    dir.Write("file", "");
    EXPECT_EQ(FindFirstClose(search, L"file/*", 1), ENOTDIR);
}

TEST(DirSearch, AllocatedEntriesStayValid) {
    ScratchDir dir;
    // Each file holds its own name as contents, so its size must equal the length of its name.
    for (const char* name : {"one", "two", "three"}) dir.Write(name, name);
    CDirSearch search(Westring(dir.Path().c_str()).Data());
    std::vector<entry*> items;
    entry* item = nullptr;
    // With FIND_ALLOCATE the entries belong to the caller: all three are kept past the end of the
    // search, read afterwards and released one by one with FreeEntry.
    for (int code = FindFirst(search, L"*", FIND_ALLOCATE, &item); code == 0; code = FindNext(search, &item))
        items.push_back(item);
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> names;
    for (entry* each : items) {
        names.insert(Westring(each->name).ToUtf8().Data());
        EXPECT_EQ(each->size, static_cast<int64_t>(std::wcslen(each->name)));
        FreeEntry(each);
    }
    EXPECT_EQ(names, (std::set<std::string>{"one", "two", "three"}));
}

TEST(DirSearch, NotWritableFollowsPermissionBitsAndRealIds) {
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0755);
    dir.Write("mine", "", 0644);
    dir.Write("readonly", "", 0444);
    dir.Write("shared", "", 0666);
    // The umask may take write bits away when the file is created, for example 0666 to 0644 under
    // 022, so the mode is set again.
    chmod((dir / "shared").c_str(), 0666);
    auto flags_of = [&](const wchar_t* name) {
        CDirSearch search(Westring(dir.Path().c_str()).Data());
        entry* item = nullptr;
        // A name that is not found gives -1, which cannot be mistaken for an entry without flags.
        return FindFirst(search, name, 0, &item) == 0 ? item->flags : -1;
    };
    EXPECT_EQ(flags_of(L"mine"), 0);
    EXPECT_EQ(flags_of(L"readonly"), ENTRY_NOT_WRITABLE) << "judged from the bits, even for root";
    EXPECT_TRUE(RunAsNobody([&] {
        // For a user other than the owner the 0644 file is not writable, while the 0666 one still
        // is.
        return flags_of(L"mine") == ENTRY_NOT_WRITABLE && flags_of(L"shared") == 0 &&
               flags_of(L"readonly") == ENTRY_NOT_WRITABLE;
    }));
}

TEST(DirSearch, FullOwnerIds) {
    ScratchDir dir;
    std::string path = dir.Write("big_ids", "");
    // Both ids exceed 65535, so a 16-bit field would show: 100000 would come back as 34464. Giving
    // a file away needs privileges, and without them the test stops here.
    ASSERT_EQ(chown(path.c_str(), 100000, 200000), 0);
    CDirSearch search(Westring(dir.Path().c_str()).Data());
    entry* item = nullptr;
    ASSERT_EQ(FindFirst(search, L"big_ids", 0, &item), 0);
    EXPECT_EQ(item->uid, 100000u);
    EXPECT_EQ(item->gid, 200000u);
}
