/*
 * Checks path handling that works on the text of a path, together with a few helpers that ask the
 * file system or the environment. Canonicalisation is the centre: it rewrites its argument in
 * place, answers 0 or -1, and leaves the text alone on failure. Tests that change the current
 * directory declare the scratch directory first and the guard second, so the guard moves back out
 * before the scratch directory object is destroyed.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/file_system.h"
#include "tests/foundation/scratch_dir.h"

namespace {

// Restores the current directory when a test has changed it.
class CurrentDirGuard {
public:
    // Must be constructed before the directory changes, because it saves whatever is current at
    // that moment.
    CurrentDirGuard() : saved_(GetCurrentDir()) {}
    ~CurrentDirGuard() { SetCurrentDir(saved_.Data()); }

private:
    Westring saved_;
};

}  // namespace

// A relative path is joined to the base, then ".." removes one name at a time. Climbing above the
// root is an error, not a stop at "/": from /h, "x/../.." ends at "/", while one more ".." fails.
TEST(CanonicalisePath, Table) {
    struct Case {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* result;  // null: fails
    };
    const Case cases[] = {
        {L"a/./b/../c", L"/x", L"/x/a/c"},
        {L"//u//v/", nullptr, L"/u/v"},
        {L"/usr/", nullptr, L"/usr"},
        {L"/", nullptr, L"/"},
        {L"", L"/h", L"/h"},
        {L"/a/...", nullptr, L"/a/..."},  // "..." is a name like any other
        {L"...", L"/h", L"/h/..."},
        {L"a\\b", L"/h", L"/h/a\\b"},  // so is a name holding a backslash
        {L"C:\\dir", L"/h", L"/h/C:\\dir"},
        {L"x/../..", L"/h", L"/"},
        {L"/a/b/../../c/.", nullptr, L"/c"},
        {L"/..", nullptr, nullptr},
        {L"/../x", nullptr, nullptr},
        {L"x/../../..", L"/h", nullptr},
        {L"..", L"/", nullptr},
        {L"b", L"/a/../x/", L"/x/b"},  // the base is made canonical too
    };
    for (const Case& c : cases) {
        Westring path(c.path);
        int answer = CanonicalisePath(path, c.base);
        if (c.result) {
            EXPECT_EQ(answer, 0) << path.ToUtf8().Data();
            EXPECT_STREQ(path.ToUtf8().Data(), Westring(c.result).ToUtf8().Data());
        } else {
            EXPECT_EQ(answer, -1) << Westring(c.path).ToUtf8().Data();
            EXPECT_STREQ(path.ToUtf8().Data(), Westring(c.path).ToUtf8().Data()) << "unchanged on failure";
        }
    }
}

// A null base means the current directory, and a relative base is itself resolved against the
// current directory.
TEST(CanonicalisePath, RelativeToCurrentDirectory) {
    ScratchDir dir;
    CurrentDirGuard guard;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    Westring path(L"a/../b");
    ASSERT_EQ(CanonicalisePath(path, nullptr), 0);
    EXPECT_EQ(std::string(path.ToUtf8().Data()), dir / "b");
    Westring relative_base(L"c");
    ASSERT_EQ(CanonicalisePath(relative_base, L"sub"), 0);
    EXPECT_EQ(std::string(relative_base.ToUtf8().Data()), dir / "sub/c");
}

// The size counts the terminator. "/h/a/b" needs 7 of the 8 places, while "/home/user/a/b" needs
// 15 and is refused with the buffer untouched.
TEST(CanonicalisePath, BufferFormNeedsRoom) {
    wchar_t buffer[8] = L"a/b";
    EXPECT_EQ(CanonicalisePathBuf(buffer, 8, L"/home/user"), -1);
    EXPECT_STREQ(buffer, L"a/b");
    EXPECT_EQ(CanonicalisePathBuf(buffer, 8, L"/h"), 0);
    EXPECT_STREQ(buffer, L"/h/a/b");
}

// A prefix has to end at a name boundary, so /home does not match /homes. Letter case is ignored,
// and an empty prefix matches.
TEST(Paths, PrefixAndRootTests) {
    struct Case {
        const wchar_t* prefix;
        const wchar_t* path;
        bool is_prefix;
    };
    const Case cases[] = {
        {L"/Home", L"/home/u", true}, {L"/home", L"/homes", false},  {L"", L"anything", true},
        {L"/home", L"/home", true},   {L"/home/u", L"/home", false}, {L"/", L"/usr", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathPrefix(c.prefix, c.path), c.is_prefix) << c.prefix << " " << c.path;
    EXPECT_TRUE(IsRootPath(L"/"));
    EXPECT_FALSE(IsRootPath(L"//"));
    EXPECT_TRUE(IsUncPath(L"//server/share"));
    EXPECT_FALSE(IsUncPath(L"/server"));

    Westring path(L"/a/./b");
    // The prefix is empty for this path, but the call also makes its argument canonical, as the
    // next check shows.
    EXPECT_EQ(GetVolumePrefix(path).Length(), 0);
    EXPECT_STREQ(path.ToUtf8().Data(), "/a/b");
}

// Both helpers edit the caller's array. StripTrailingSlash tells whether it removed something;
// AppendSlash tells whether the text now ends in a slash, with a capacity that includes the
// terminator: "ab" needs 4 places.
TEST(Paths, SlashHelpers) {
    wchar_t text[8] = L"/usr/";
    EXPECT_TRUE(StripTrailingSlash(text));
    EXPECT_STREQ(text, L"/usr");
    wchar_t backslash[8] = L"a\\";
    EXPECT_FALSE(StripTrailingSlash(backslash)) << "a backslash belongs to the name";
    wchar_t empty[4] = L"";
    EXPECT_FALSE(StripTrailingSlash(empty));

    wchar_t wide[4] = L"ab";
    EXPECT_TRUE(AppendSlash(wide, 4));
    EXPECT_STREQ(wide, L"ab/");
    EXPECT_TRUE(AppendSlash(wide, 4)) << "already ends in '/'";
    wchar_t full[3] = L"ab";
    EXPECT_FALSE(AppendSlash(full, 3));
    EXPECT_STREQ(full, L"ab");
    char narrow[2] = "";
    EXPECT_TRUE(AppendSlash(narrow, 2));
    EXPECT_STREQ(narrow, "/");
}

TEST(Paths, IsDirectoryPath) {
    ScratchDir dir;
    // Other users may pass through the scratch directory, so a refusal further down comes from the
    // 0700 directory itself.
    chmod(dir.Path().c_str(), 0755);
    dir.Write("file", "");
    mkdir((dir / "locked").c_str(), 0700);
    Westring base(dir.Path().c_str());
    EXPECT_TRUE(IsDirectoryPath(base.Data()));
    EXPECT_TRUE(IsDirectoryPath((base + L"/missing").Data())) << "a missing path counts as a directory";
    EXPECT_FALSE(IsDirectoryPath((base + L"/file").Data()));
    Westring locked = base + L"/locked";
    EXPECT_TRUE(RunAsNobody([&] { return !IsDirectoryPath(locked.Data()); }));
}

TEST(Paths, TempBaseAndPathExists) {
    const char* saved_tmp = getenv("TMP");
    // Copied because setenv may invalidate the pointer from getenv. The pointer is still compared
    // with null later, to tell an unset variable from an empty one.
    std::string saved = saved_tmp ? saved_tmp : "";
    setenv("TMP", "/var/tmp", 1);
    EXPECT_STREQ(GetTempBaseDir().Data(), "/var/tmp");
    // With TMP gone TEMP supplies the directory, and with both gone the answer is /tmp.
    unsetenv("TMP");
    setenv("TEMP", "/srv", 1);
    EXPECT_STREQ(GetTempBaseDir().Data(), "/srv");
    unsetenv("TEMP");
    EXPECT_STREQ(GetTempBaseDir().Data(), "/tmp");
    if (saved_tmp) setenv("TMP", saved.c_str(), 1);

    ScratchDir dir;
    dir.Write("here", "");
    CurrentDirGuard guard;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_TRUE(PathExists(L"here"));
    // The kernel would refuse this path, since "here" is a file and cannot be followed by "..". It
    // is found because the dots are resolved in the text first.
    EXPECT_TRUE(PathExists(L"./here/../here"));
    EXPECT_FALSE(PathExists(L"gone"));
    // On disk "/.." is the root, but it has no canonical form here and so counts as absent.
    EXPECT_FALSE(PathExists(L"/.."));
}
