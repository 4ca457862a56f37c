/*
 * Feeds argument lists to the command-line parser and compares the exit code, the output text and
 * each option it fills in. The parser receives its test for settings files as a function, so the
 * table uses a fake based on names and needs no real files. The real test is checked separately
 * against the file system, and the usage text against a literal copy.
 */
#include "shell/program_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A bare argument is a settings file when its name starts with "file" (the file-system test is
// the start-up's; the parser only asks).
bool FakeNamesFile(const char* path) {
    return strncmp(path, "file", 4) == 0;
}

// One command line without the program name, and all that must come out of it. In the table, -1
// goes with no output and 1 with a message.
struct OptionCase {
    std::vector<const char*> arguments;
    int exitCode;
    const char* output;
    const char* view;
    const char* edit;
    const char* left;
    const char* right;
    const char* exitScript;
    const char* ini;
};

TEST(ProgramOptions, Table) {
    const std::string usage = UsageText;
    // A later option replaces an earlier one: "-l /x -r /y -l /z" leaves "/z" on the left. A final
    // "-r" without a value empties the right directory, while "-e" or "-v" without one is an
    // error. Options read before an error stay set, as "/a" does ahead of "-z".
    const OptionCase cases[] = {
        {{}, -1, "", "", "", "", "", "", ""},
        {{"-e"}, 1, "No file specified\n", "", "", "", "", "", ""},
        {{"-v"}, 1, "No file specified\n", "", "", "", "", "", ""},
        {{"-l"}, -1, "", "", "", "", "", "", ""},
        {{"-r", "/b", "-r"}, -1, "", "", "", "", "", "", ""},
        {{"-x"}, -1, "", "", "", "", "", "", ""},
        {{"-q"}, 1, usage.c_str(), "", "", "", "", "", ""},
        {{"-"}, 1, usage.c_str(), "", "", "", "", "", ""},
        {{"-V", "a.txt"}, -1, "", "a.txt", "", "", "", "", ""},
        {{"\\v", "a"}, -1, "", "a", "", "", "", "", ""},
        {{"-view", "a"}, -1, "", "a", "", "", "", "", ""},
        {{"-v", "a", "-e", "b"}, -1, "", "a", "b", "", "", "", ""},
        {{"-l", "/x", "-r", "/y", "-l", "/z"}, -1, "", "", "", "/z", "/y", "", ""},
        {{"-L", "-dir"}, -1, "", "", "", "-dir", "", "", ""},
        {{"-x", "/tmp/s", "-X", "/tmp/t"}, -1, "", "", "", "", "", "/tmp/t", ""},
        {{"file.conf"}, -1, "", "", "", "", "", "", "file.conf"},
        {{"somedir"}, -1, "", "", "", "", "", "", ""},
        {{"file1", "other", "file2"}, -1, "", "", "", "", "", "", "file2"},
        {{"-l", "/a", "-z", "-v"}, 1, usage.c_str(), "", "", "/a", "", "", ""},
        {{"-v", "a", "-e"}, 1, "No file specified\n", "a", "", "", "", "", ""},
        {{"-l", "tä"}, -1, "", "", "", "tä", "", "", ""},
    };
    for (const OptionCase& c : cases) {
        std::vector<const char*> argv = {"yv"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace = "yv";
        for (const char* a : c.arguments) trace += std::string(" ") + a;
        SCOPED_TRACE(trace);
        ProgramOptions options;
        // Starts with leftover text to prove that the parser clears the output even when it has
        // nothing to say.
        std::string output = "stale";
        const int code =
            ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), FakeNamesFile, options, output);
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(options.viewFile.ToUtf8(), c.view);
        EXPECT_EQ(options.editFile.ToUtf8(), c.edit);
        EXPECT_EQ(options.leftDir.ToUtf8(), c.left);
        EXPECT_EQ(options.rightDir.ToUtf8(), c.right);
        EXPECT_EQ(options.exitScript.ToUtf8(), c.exitScript);
        EXPECT_EQ(options.iniFile.ToUtf8(), c.ini);
    }
}

TEST(ProgramOptions, UsageTextIsExact) {
    // The table compares against UsageText itself and would not notice a change of wording; this
    // literal does.
    EXPECT_STREQ(
        UsageText,
        "Usage:\tyv [ini_file] [-v|-e file_name] [-l|-r directory]\n\t-v: invoke internal viewer\n\t-e: "
        "invoke internal editor\n\t-l: specify left panel's directory\n\t-r: specify right panel's "
        "directory\n");
}

TEST(ProgramOptions, SettingsFileTestLooksAtTheFileSystem) {
    // Relies on /etc/passwd being a file and /tmp a directory on the machine running the tests.
    EXPECT_TRUE(NamesExistingNonDirectory("/etc/passwd"));
    EXPECT_FALSE(NamesExistingNonDirectory("/tmp"));
    EXPECT_FALSE(NamesExistingNonDirectory("/nonexistent/yv.conf"));
}

}  // namespace
