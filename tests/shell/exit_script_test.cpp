/*
 * Checks the one-line cd script both as literal text and through a real sh that sources a written
 * copy and reports where it landed. The tests that write work in a ScratchDir. WriteExitScript is
 * held to its answer, 0 or an errno value, and to the content and mode it leaves.
 */
#include "shell/exit_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/foundation/scratch_dir.h"

namespace {

// A quote in the name closes the quoted part, is written as \' and opens a new part, so /a'b
// becomes '/a'\''b'.
TEST(ExitScript, QuotesEveryDirectoryName) {
    const struct {
        const char* directory;
        const char* text;
    } cases[] = {
        {"/tmp", "cd -- '/tmp'\n"},
        {"/a'b", "cd -- '/a'\\''b'\n"},
        {"/''", "cd -- '/'\\'''\\'''\n"},
        {"/$(x) `y` \"z\"\n", "cd -- '/$(x) `y` \"z\"\n'\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitScriptText(c.directory), c.text);
}

// What the script is for: a shell that sources it lands in the directory and runs nothing else,
// whatever the name holds.
TEST(ExitScript, SourcedByShLandsThereAndRunsNothing) {
    ScratchDir scratch;
    const std::string tricky = scratch / "a'b $(touch X)";
    ASSERT_EQ(mkdir(tricky.c_str(), 0755), 0);
    const std::string newline = scratch / "-n\nl; touch Y";
    ASSERT_EQ(mkdir(newline.c_str(), 0755), 0);
    for (const std::string& directory : {tricky, newline}) {
        const std::string script = scratch / "go.sh";
        // With a umask of 0 the mode 0600 has to come from WriteExitScript itself.
        const mode_t oldMask = umask(0);
        ASSERT_EQ(WriteExitScript(script, directory), 0);
        umask(oldMask);
        struct stat status;
        ASSERT_EQ(stat(script.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        const std::string out = scratch / "pwd.txt";
        // sh takes the argument after the command string as $0, so the output path needs no
        // quoting inside that string.
        const std::string command =
            "cd '" + scratch.Path() + "' && sh -c '. ./go.sh && pwd > \"$0\"' '" + out + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        EXPECT_EQ(ReadWholeFile(out), directory + "\n");
        struct stat ignored;
        EXPECT_NE(stat((scratch / "X").c_str(), &ignored), 0);
        // A substitution run after the cd would leave X here, one run before it in scratch.
        EXPECT_NE(stat((directory + "/X").c_str(), &ignored), 0);
        EXPECT_NE(stat((scratch / "Y").c_str(), &ignored), 0);
    }
}

TEST(ExitScript, ReplacesAnOldScriptAndReportsAnUnwritablePlace) {
    ScratchDir scratch;
    // Longer than the new text, so writing without truncating would leave a tail.
    const std::string script = scratch.Write("old.sh", "rm -rf /something/long/that/must/go\n");
    ASSERT_EQ(WriteExitScript(script, "/"), 0);
    EXPECT_EQ(ReadWholeFile(script), "cd -- '/'\n");
    EXPECT_EQ(WriteExitScript(scratch / "missing/dir/go.sh", "/"), ENOENT);
}

}  // namespace
