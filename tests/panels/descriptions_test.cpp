#include "panels/file_ops/descriptions.h"

#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

class DescriptionsTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        FileOpsTest::TearDown();
    }
    std::string Ion() { return ReadFile(dir / "descript.ion"); }
    TempDir dir;
    CCopyProgress progress;
};

TEST(DescriptionName, QuotedAndPlainNames) {
    struct Case {
        const char* line;
        const char* name;
        int after;
    };
    const Case cases[] = {
        {"report.txt The annual report", "report.txt", 11},
        {"  \"my file.txt\" with blanks", "my file.txt", 15},
        {"\"unclosed quote rest", "\"unclosed", 10},
        {"alone", "alone", 5},
        {"caf\xc3\xa9 menu", "caf\xc3\xa9", 6},
    };
    for (const Case& c : cases) {
        Westring name;
        int after = ParseDescriptionName(c.line, static_cast<int>(std::strlen(c.line)), name);
        EXPECT_EQ(std::string(name.ToUtf8().Data()), c.name) << c.line;
        EXPECT_EQ(after, c.after) << c.line;
    }
}

TEST_F(DescriptionsTest, RemovalKeepsOtherLinesByteForByte) {
    const std::string longLine = "long " + std::string(10000, 'L');
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {
        {"crlf", "a first\r\nb second\r\n" + longLine + "\r\nc third\r\n",
         "a first\r\n" + longLine + "\r\nc third\r\n"},
        {"lf", "a first\nb second\n" + longLine + "\nc third", "a first\n" + longLine + "\nc third"},
        {"case differs", "B upper\r\n", "B upper\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "descript.ion", c.before);
        EXPECT_EQ(RemoveDescription(W(dir / "b").c_str(), nullptr), 0);
        EXPECT_EQ(Ion(), c.after);
    }
    WriteFile(dir / "descript.ion", "only one\r\n");
    EXPECT_EQ(RemoveDescription(W(dir / "only").c_str(), nullptr), 1);
    EXPECT_FALSE(Exists(dir / "descript.ion"));
}

TEST_F(DescriptionsTest, LinkedDescriptionFileIsNeverUsed) {
    WriteFile(dir / "elsewhere", "x gone\r\n");
    symlink("elsewhere", (dir / "descript.ion").c_str());
    SetDescription(W(dir / "x").c_str(), Westring("new"));
    EXPECT_EQ(RemoveDescription(W(dir / "x").c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "x gone\r\n");
    StdFile file;
    EXPECT_NE(OpenDescriptionFile(W(dir / "x").c_str(), nullptr, &file, false, false), 0);
}

TEST_F(DescriptionsTest, DescriptionsTravelWithCopiesAndRenames) {
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "dst").c_str(), 0755);
    WriteFile(dir / "src/a b", "1");
    WriteFile(dir / "src/plain", "2");
    const std::string lines =
        "\"a b\" blank name\nplain  the plain one\nother " + std::string(5000, 'o') + "\n";
    WriteFile(dir / "src/descript.ion", lines);
    StdFile source;
    ASSERT_EQ(OpenDescriptionFile(W(dir / "src/a b").c_str(), nullptr, &source, false, false), 0);
    EXPECT_EQ(CopyOneItem(W(dir / "src/a b").c_str(), W(dir / "dst/a b").c_str(), 1, 1, &progress, &source),
              0);
    // A new file, with CR LF lines.
    EXPECT_EQ(ReadFile(dir / "dst/descript.ion"), "\"a b\" blank name\r\n");

    // A rename in place: one line under the new name, at the end, the file's own LF endings.
    EXPECT_EQ(
        MoveOneItem(W(dir / "src/plain").c_str(), W(dir / "src/renamed").c_str(), 1, 1, &progress, &source),
        0);
    EXPECT_EQ(ReadFile(dir / "src/descript.ion"),
              "\"a b\" blank name\nother " + std::string(5000, 'o') + "\nrenamed the plain one\n");

    // A copied directory takes its descript.ion lines along with the entries, not as a file.
    source.Close();
    EXPECT_EQ(CopyOneItem(W(dir / "src").c_str(), W(dir / "copy").c_str(), 1, 1, &progress, &source), 0);
    EXPECT_EQ(ReadFile(dir / "copy/descript.ion"), "\"a b\" blank name\r\nrenamed the plain one\r\n");
}

TEST_F(DescriptionsTest, MovingTheOnlyDescribedFileDeletesTheFile) {
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "dst").c_str(), 0755);
    WriteFile(dir / "src/f", "f");
    WriteFile(dir / "src/descript.ion", "f the file\r\n");
    StdFile source;
    OpenDescriptionFile(W(dir / "src/f").c_str(), nullptr, &source, false, false);
    EXPECT_EQ(MoveOneItem(W(dir / "src/f").c_str(), W(dir / "dst/f").c_str(), 1, 1, &progress, &source), 0);
    EXPECT_FALSE(Exists(dir / "src/descript.ion"));
    EXPECT_EQ(ReadFile(dir / "dst/descript.ion"), "f the file\r\n");
}

}  // namespace
