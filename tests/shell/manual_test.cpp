// The manual made from the help source, and what the data install puts where the program looks:
// the help file, the manual under both its names and the two window icons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/foundation/scratch_dir.h"

namespace {

// A path that cannot be opened gives an empty string and no error, so callers have to test the
// result before relying on it. Binary mode keeps the bytes as they are on disk.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Manual, EveryHelpTopicIsASectionOfTheContents) {
    const std::string page = ReadText(std::string(YV_BINARY_DIR) + "/share/doc/yorvane/manual/index.html");
    ASSERT_FALSE(page.empty());
    const std::string source = ReadText(std::string(YV_SOURCE_DIR) + "/help/yv.help");
    // A set, so a topic number that occurs twice in the source is checked once.
    std::set<std::string> topics;
    std::istringstream lines(source);
    std::string line;
    // "@topic " is seven characters long, so substr(7) is the whole rest of the line. Anything
    // after the number, even a blank, would become part of the anchor searched for below.
    while (std::getline(lines, line))
        if (line.rfind("@topic ", 0) == 0 && line.substr(7) != "30000") topics.insert(line.substr(7));
    // Guards the loop below: if the help source were missing or its topic lines had another form,
    // the set would be empty and the loop would pass without checking anything.
    ASSERT_GT(topics.size(), 5u);
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        EXPECT_NE(page.find("<a href=\"#topic-" + topic + "\">"), std::string::npos);
        EXPECT_NE(page.find("<section id=\"topic-" + topic + "\">"), std::string::npos);
    }
    EXPECT_EQ(page.find("topic-30000"), std::string::npos) << "the text for unknown topics is no section";
    EXPECT_NE(page.find("<h2>MAIN SCREEN: two file panels, the command line and the key bar</h2>"), std::string::npos);
    EXPECT_NE(page.find("Ctrl-PgUp           parent directory"), std::string::npos);
    // Text is escaped: no tag of the page comes from the help text.
    EXPECT_EQ(page.find("<Enter>"), std::string::npos);
}

TEST(Manual, TheDataInstallPutsEveryFileWhereTheProgramLooks) {
    ScratchDir root;
    // DESTDIR is put in front of every install path, so the files land in the scratch directory
    // and the system stays untouched. The paths below therefore hold only for a build configured
    // with the prefix /usr.
    const std::string command = "DESTDIR='" + root.Path() + "' cmake --install '" + YV_BINARY_DIR +
                                "' --component data >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
    for (const char* path : {"/usr/share/yorvane/yv.yvh", "/usr/share/doc/yorvane/manual/index.html",
                             "/usr/share/doc/yorvane/manual/yv.html", "/usr/share/icons/hicolor/16x16/apps/yorvane.png",
                             "/usr/share/icons/hicolor/scalable/apps/yorvane.svg"}) {
        struct stat status;
        EXPECT_EQ(stat((root.Path() + path).c_str(), &status), 0) << path;
        EXPECT_GT(status.st_size, 0) << path;
    }
}

}  // namespace
