/*
 * Checks where the program looks for its own files and how it creates the per-user directory. The
 * paths depend on three pieces of process-wide state: HOME, ProgramPath and ExplicitIniPath. Each
 * test sets what it needs through scope guards that restore the old values on leaving, so the
 * tests do not affect one another. Paths are compared as UTF-8 text, and the directory test works
 * on real scratch directories.
 */
#include "shell/program_files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/settings.h"
#include "tests/foundation/scratch_dir.h"

namespace {

// Sets HOME (or unsets it for null) for one test and puts it back.
class ScopedHome {
public:
    explicit ScopedHome(const char* value) {
        const char* old = getenv("HOME");
        // Remembers unset separately from empty, so that the destructor restores exactly the state
        // it found.
        hadOld = old != nullptr;
        if (old) oldValue = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    ~ScopedHome() {
        if (hadOld)
            setenv("HOME", oldValue.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    bool hadOld;
    std::string oldValue;
};

// Swaps both globals for the life of the object. The old values are saved before the new ones are
// assigned, and the destructor puts them back.
struct ProgramState {
    ProgramState(const wchar_t* program, const wchar_t* ini) {
        savedProgram = ProgramPath;
        savedIni = ExplicitIniPath;
        ProgramPath = program;
        ExplicitIniPath = ini;
    }
    ~ProgramState() {
        ProgramPath = savedProgram;
        ExplicitIniPath = savedIni;
    }
    Westring savedProgram, savedIni;
};

// Returns a std::string so that the text is copied before the temporary UTF-8 buffer goes away.
std::string PathOf(ProgramFileKind kind, int shared = 0) {
    return GetProgramFilePath(kind, shared).ToUtf8().Data();
}

TEST(ProgramFiles, NamesFromTheProgramAndHome) {
    ScopedHome home("/home/u");
    ProgramState state(L"/opt/bin/yv", L"");
    EXPECT_EQ(PathOf(HelpFile), "/usr/share/yorvane/yv.yvh");
    EXPECT_EQ(PathOf(ManualFile), "/usr/share/doc/yorvane/manual/yv.html");
    EXPECT_EQ(PathOf(UserMenuFile), "/home/u/.yvl/yv.mnu");
    EXPECT_EQ(PathOf(IniFile), "/home/u/.yvl/yv.ini");
    EXPECT_EQ(PathOf(HistoryFile), "/home/u/.yvl/yv.hst");
    EXPECT_EQ(PathOf(LogFile), "/home/u/.yvl/yv.log");
    EXPECT_EQ(PathOf(SyntaxFile, 0), "/home/u/.yvl/yvsyntax.ini");
    EXPECT_EQ(PathOf(SyntaxFile, 1), "/usr/share/yorvane/yvsyntax.ini");
}

TEST(ProgramFiles, BaseNameRules) {
    // The trailing slash is deliberate: the expected paths contain "/h/.yvl" with no doubled
    // slash.
    ScopedHome home("/h/");
    // Only the last suffix is dropped, so "a.b.c" gives "a.b.ini". A leading dot does not start a
    // suffix, so ".yv" gives ".yv.ini".
    const struct {
        const wchar_t* program;
        const char* ini;
    } cases[] = {
        {L"/bin/yv", "/h/.yvl/yv.ini"},
        {L"/bin/yv.bin", "/h/.yvl/yv.ini"},
        {L"/bin/a.b.c", "/h/.yvl/a.b.ini"},
        {L"/bin/.yv", "/h/.yvl/.yv.ini"},
    };
    for (const auto& c : cases) {
        ProgramState state(c.program, L"");
        EXPECT_EQ(PathOf(IniFile), c.ini) << Westring(c.program).ToUtf8().Data();
    }
}

// A settings file named on the command line names and places the per-user files only: the shared
// files are the installed program's and keep its name (else help would be gone).
TEST(ProgramFiles, ExplicitSettingsFileNamesThePerUserFilesOnly) {
    ScopedHome home("/home/u");
    ProgramState state(L"/bin/yv", L"/tmp/my.conf");
    EXPECT_EQ(PathOf(HistoryFile), "/tmp/my.hst");
    EXPECT_EQ(PathOf(UserMenuFile), "/tmp/my.mnu");
    // The base name "my" is joined straight to "syntax.ini", without a dot.
    EXPECT_EQ(PathOf(SyntaxFile, 0), "/tmp/mysyntax.ini");
    EXPECT_EQ(PathOf(SyntaxFile, 1), "/usr/share/yorvane/yvsyntax.ini");
    EXPECT_EQ(PathOf(HelpFile), "/usr/share/yorvane/yv.yvh");
    EXPECT_EQ(PathOf(ManualFile), "/usr/share/doc/yorvane/manual/yv.html");
}

TEST(ProgramFiles, HomeFromThePasswordDatabaseWhenUnset) {
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Adds a slash only when the home directory lacks one: "/root" gives "/root/.yvl/yv.ini", and
    // "/" gives "/.yvl/yv.ini".
    const std::string expected =
        std::string(entry->pw_dir) + (std::string(entry->pw_dir).back() == '/' ? "" : "/") + ".yvl/yv.ini";
    ProgramState state(L"/bin/yv", L"");
    {
        ScopedHome home(nullptr);
        EXPECT_EQ(PathOf(IniFile), expected);
    }
    {
        // An empty HOME must count as unset.
        ScopedHome home("");
        EXPECT_EQ(PathOf(IniFile), expected);
    }
}

TEST(ProgramFiles, UserDirectoryIsCreatedPrivate) {
    ScratchDir scratch;
    ScopedHome home(scratch.Path().c_str());
    // With the mask cleared, the mode checked below is the one the function asked for. A mask such
    // as 077 would make even a 0777 request look private.
    const mode_t oldMask = umask(0);
    EXPECT_EQ(EnsureUserDirectory(), 0);
    umask(oldMask);
    struct stat status;
    ASSERT_EQ(stat((scratch.Path() + "/.yvl").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(EnsureUserDirectory(), 0);  // already there

    // A file in the way is an error, not a directory.
    ScratchDir other;
    ScopedHome home2(other.Path().c_str());
    FILE* f = fopen((other.Path() + "/.yvl").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(EnsureUserDirectory(), EEXIST);
}

}  // namespace
