#include "shell/settings_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "archives/archiver_commands.h"
#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/environment.h"
#include "foundation/file_beside.h"
#include "panels/associations.h"
#include "panels/panel.h"
#include "shell/program_files.h"
#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void ClearSections() {
    for (AssociationSet* set : {&Associations, &ViewerAssociations, &EditorAssociations, &ColourAssociations,
                                &DirectoryColourAssociations})
        set->FreeAll();
    ConfiguredEnvironment.FreeAll();
}

// The settings file named on the command line is a file of the scratch directory; no panels.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCaseTables();
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        for (auto& path : StoredPaths) path = Westring();
        for (auto& archiver : ArchiverCommandTable) archiver = ArchiverCommands();
        ClearSections();
        Panels = nullptr;
        IniLinesRead = 0;
        ini = scratch / "yv.ini";
        ExplicitIniPath = Westring(ini.c_str());
    }
    void TearDown() override {
        ExplicitIniPath = Westring();
        SetDefaultSettings();
        ClearSections();
    }
    void Load(const std::string& text) {
        scratch.Write("yv.ini", text);
        LoadSettings(false);
    }
    // Queued answers for message boxes that the code under test may show.
    void QueueEscapes(int n) {
        for (int i = 0; i < n; i++) console->PushKey(27);
    }

    ScratchDir scratch;
    std::string ini;
    ScopedHeadlessConsole console{80, 25};
};

std::string Fixture(const char* name) {
    return ReadFile(std::string(YV_SOURCE_DIR) + "/tests/shell/data/" + name);
}

// Every section and a value of every type, written as the saver writes them: loading and saving
// it gives the same bytes back.
TEST_F(SettingsFileTest, LoadThenSaveGivesTheFileBackByteForByte) {
    const std::string fixture = Fixture("settings_round_trip.ini");
    ASSERT_FALSE(fixture.empty());
    Load(fixture);
    EXPECT_EQ(ScreenColours[0], 0x17);
    EXPECT_EQ(CmdChar, '%');
    EXPECT_EQ(LeftSort, 8);
    EXPECT_EQ(RightSort, 4);  // "unsorted"
    EXPECT_EQ(RightStyle, 5);
    EXPECT_EQ(RightType, 1);
    EXPECT_EQ(TimeMode, 24);
    EXPECT_EQ(Clock, 1);
    EXPECT_EQ(Viewer, Westring("less -R \xc3\xa9"));
    EXPECT_EQ(StoredPaths[3], Westring("/tmp/caf\xc3\xa9"));
    EXPECT_EQ(ArchiverCommandTable[8].Field(0), "7z x");
    ASSERT_EQ(DirectoryColourAssociations.Count(), 1);
    ASSERT_EQ(ConfiguredEnvironment.Count(), 2);
    EXPECT_EQ(ConfiguredEnvironment.At(0)->name, "EDITOR");
    ASSERT_EQ(WriteSettingsFile(), 0);
    EXPECT_EQ(ReadFile(ini), fixture);
}

TEST_F(SettingsFileTest, GeneralOptionLines) {
    struct Case {
        const char* line;
        std::function<bool()> holds;
    } cases[] = {
        {"Hidden=on", [] { return Hidden; }},
        {"HIDDEN = ON", [] { return Hidden; }},
        {"Hidden=yes", [] { return !Hidden; }},
        {"TimeMode=24", [] { return TimeMode == 24; }},
        {"TimeMode=24h", [] { return TimeMode == 12; }},
        {"LeftStyle=tree", [] { return LeftStyle == 5; }},
        {"LeftStyle=list", [] { return LeftStyle == 1; }},
        {"LeftSort=RSIZE", [] { return LeftSort == 8; }},
        {"RightType=INFO", [] { return RightType == 1; }},
        {"Colours=27 48",
         [] { return ScreenColours[0] == 27 && ScreenColours[1] == 48 && ScreenColours[2] == 0x1E; }},
        {"d7=/tmp", [] { return StoredPaths[7] == Westring("/tmp"); }},
        {"D3=/usr", [] { return StoredPaths[3] == Westring("/usr"); }},
        {"Editor=vim -c :q", [] { return Editor == Westring("vim -c :q") && Associations.Count() == 0; }},
        {"*.c: gcc -c !",
         [] {
             return Associations.Count() == 1 && Associations.At(0)->pattern == Westring("*.c") &&
                    Associations.At(0)->text == Westring("gcc -c !");
         }},
        {"Manual=/somewhere", [] { return true; }},
        {"CmdChar=", [] { return CmdChar == 0; }},
        {"; a comment", [] { return true; }},
        {"TabWidth=12", [] { return TabWidth == 8; }},
        {"MouSpeed=0", [] { return MouSpeed == 8; }},
        {"ScrollDelay=99999999", [] { return ScrollDelay == 1000; }},
        {"FontSize=-3", [] { return FontSize >= 4; }},
        // Numbers beyond the field's range are brought to its nearest end, never cut to 32 bits.
        {"MaxHist=99999999999", [] { return MaxHist == INT_MAX; }},
        {"MaxHist=4294967296", [] { return MaxHist == INT_MAX; }},
        {"MaxHist=-4294967296", [] { return MaxHist == INT_MIN; }},
        {"CMPTime=2147483648", [] { return CMPTime == INT_MAX; }},
        {"Confirmations=2147483647", [] { return Confirmations == INT_MAX; }},
        // A value is what stands after the separator: its trailing blanks are part of it.
        {"Viewer=less -R  ", [] { return Viewer == Westring("less -R  "); }},
        {"FFDriveList=/a /b ", [] { return FFDriveList == "/a /b "; }},
        {"d2=/tmp/trail ", [] { return StoredPaths[2] == Westring("/tmp/trail "); }},
        {"Hidden = on  ", [] { return Hidden; }},
        {"MaxHist = 7 ", [] { return MaxHist == 7; }},
    };
    ScreenCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetDefaultSettings();
        ClearSections();
        Load(std::string(c.line) + "\n");
        EXPECT_TRUE(c.holds());
    }
    EXPECT_TRUE(ScreenCapture::Screens().empty()) << "no line above is a bad directive";
}

// Values that end in blanks (the built-in list-file switch of zip, "-@ < ", among them) keep them
// through a load, a save and the next load: every save gives the bytes of the one before.
TEST_F(SettingsFileTest, TrailingBlanksOfValuesSurviveSaves) {
    Load(
        "[Archiver:ZIP]\r\nCompressListfileSwitch=-@ < \r\nExtract=unzip -o \r\n"
        "[Environment]\nSPACED=a b  \n[Associations]\r\n*.c  : cc -c ! \r\n");
    EXPECT_STREQ(ArchiverCommandTable[0].Field(3).Data(), "-@ < ");
    EXPECT_STREQ(ArchiverCommandTable[0].Field(0).Data(), "unzip -o ");
    ASSERT_NE(ConfiguredEnvironment.Find("SPACED"), nullptr);
    EXPECT_STREQ(ConfiguredEnvironment.Find("SPACED"), "a b  ");
    ASSERT_EQ(Associations.Count(), 1);
    EXPECT_EQ(Associations.At(0)->pattern, Westring("*.c"));
    EXPECT_STREQ(Associations.At(0)->text.ToUtf8().Data(), "cc -c ! ");
    ASSERT_EQ(WriteSettingsFile(), 0);
    const std::string first = ReadFile(ini);
    EXPECT_NE(first.find("CompressListfileSwitch=-@ < \r\n"), std::string::npos);
    ASSERT_EQ(WriteSettingsFile(), 0);
    EXPECT_EQ(ReadFile(ini), first);
    ClearSections();
    LoadSettings(false);
    EXPECT_STREQ(ArchiverCommandTable[0].Field(3).Data(), "-@ < ");
    ASSERT_EQ(WriteSettingsFile(), 0);
    EXPECT_EQ(ReadFile(ini), first);
}

TEST_F(SettingsFileTest, HeadersMatchOnlyExactly) {
    Load("[Associations]\r\n*.txt: view\r\n[general options]\r\nHidden=on\r\n*.c: cc\r\n");
    EXPECT_FALSE(Hidden) << "the line after the wrong-case header is still in [Associations]";
    ASSERT_EQ(Associations.Count(), 2);
    EXPECT_EQ(Associations.At(1)->text, Westring("cc"));
}

TEST_F(SettingsFileTest, ExtraColourNumbersAreIgnored) {
    std::string line = "Colours=";
    for (int i = 0; i < 19; i++) line += std::to_string(i + 1) + " ";
    const int confirmations = Confirmations;
    Load(line + "\n");
    for (int i = 0; i < SCREEN_COLOUR_COUNT; i++) EXPECT_EQ(ScreenColours[i], i + 1);
    EXPECT_EQ(Confirmations, confirmations);
}

// The problems of one reading are reported in one box: the first few with their lines, then a
// count; a long key is shown by its start.
TEST_F(SettingsFileTest, BadDirectivesAreReportedTogetherWithTheirLines) {
    ScreenCapture capture;
    QueueEscapes(1);
    const std::string longKey(3000, 'k');
    Load("Hidden=on\n\nNoSuchKey=1\nd10=/tmp\n" + longKey + "=x\nA=1\nB=2\n");
    EXPECT_TRUE(Hidden);
    EXPECT_TRUE(capture.Saw(L"Bad directive (NoSuchKey) in yv.ini,"));
    EXPECT_TRUE(capture.Saw(L"line 3;"));
    EXPECT_TRUE(capture.Saw(L"Bad directive (d10) in"));
    EXPECT_TRUE(capture.Saw(L"yv.ini, line 4;"));
    EXPECT_TRUE(capture.Saw(L"(kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...)"));
    EXPECT_TRUE(capture.Saw(L"line 5; and 2"));
    EXPECT_FALSE(console->EventsPending()) << "one box for the whole file";
}

// A damaged file (random bytes, a line of megabytes) gives one box at start-up, none on the saves
// that reload it unchanged, and nothing of its damaged lines is written back.
TEST_F(SettingsFileTest, ADamagedFileIsReportedOnceAndItsJunkNotSaved) {
    std::string junk = "Hidden=on\n[Associations]\n*.c: good\n";
    unsigned state = 12345;
    for (int i = 0; i < 64 * 1024; i++) {
        state = state * 1103515245u + 12345u;
        junk += static_cast<char>(state >> 16);
    }
    junk += "\n[Associations]\n";
    junk += "%size>: ";  // a pattern that does not parse, on a line of about a megabyte
    for (int i = 0; i < 100000; i++) junk += "k=v;*.x:y;";
    junk += "\n*.d: also good\n";
    {
        ScreenCapture capture;
        QueueEscapes(1);
        Load(junk);
        EXPECT_FALSE(console->EventsPending()) << "one box at the start";
        EXPECT_TRUE(Hidden);
    }
    for (int save = 0; save < 2; save++) {
        ScreenCapture capture;
        QueueEscapes(1);
        ASSERT_EQ(WriteSettingsFile(), 0);
        EXPECT_TRUE(console->EventsPending()) << "a save of the file reported already shows no box";
        console->ReadKey(nullptr, 0);
    }
    ASSERT_EQ(Associations.Count(), 2);
    EXPECT_EQ(Associations.At(0)->pattern, Westring("*.c"));
    EXPECT_EQ(Associations.At(1)->pattern, Westring("*.d"));
    const std::string saved = ReadFile(ini);
    EXPECT_EQ(saved.find("k=v"), std::string::npos);
    for (unsigned char c : saved) ASSERT_TRUE(c >= 0x20 || c == '\r' || c == '\n' || c == '\t') << int(c);
}

// A line of any length is one line: no piece of it is read as a line of its own, its value is
// kept whole through a save, and the lines after it keep their numbers.
TEST_F(SettingsFileTest, LinesOfAnyLengthAreReadWhole) {
    const std::string value(6000, 'v');
    const std::string command(5000, 'c');
    ScreenCapture capture;
    QueueEscapes(1);
    Load("[Environment]\nLONG=" + value + "\n[Associations]\n*.long: " + command +
         "\n[General Options]\nNoSuchKey=1\n");
    EXPECT_TRUE(capture.Saw(L"Bad directive (NoSuchKey) in yv.ini, line 6"));
    ASSERT_NE(ConfiguredEnvironment.Find("LONG"), nullptr);
    EXPECT_EQ(strlen(ConfiguredEnvironment.Find("LONG")), value.size());
    ASSERT_EQ(Associations.Count(), 1);
    EXPECT_EQ(Associations.At(0)->text.Length(), static_cast<int>(command.size()));
    ASSERT_EQ(WriteSettingsFile(), 0);
    const std::string saved = ReadFile(ini);
    EXPECT_NE(saved.find("LONG=" + value + "\n"), std::string::npos);
    EXPECT_NE(saved.find("*.long: " + command + "\r\n"), std::string::npos);
}

// A line longer than any setting can be (more than the longest variable a child can be given) is
// read past and reported as damaged, never held whole; the lines after it keep their numbers and a
// save drops it.
TEST_F(SettingsFileTest, ALineBeyondTheBoundIsReadPastAsDamaged) {
    const std::string value(2 * 1024 * 1024, 'v');
    ScreenCapture capture;
    QueueEscapes(1);
    Load("[Environment]\nLONG=" + value + "\nSHORT=1\n[General Options]\nNoSuchKey=1\n");
    EXPECT_FALSE(console->EventsPending()) << "one box";
    EXPECT_TRUE(capture.Saw(L"Damaged line in yv.ini, line 2"));
    EXPECT_TRUE(capture.Saw(L"line 5"));
    EXPECT_EQ(ConfiguredEnvironment.Find("LONG"), nullptr);
    ASSERT_NE(ConfiguredEnvironment.Find("SHORT"), nullptr);
    ASSERT_EQ(WriteSettingsFile(), 0);
    const std::string saved = ReadFile(ini);
    EXPECT_EQ(saved.find("LONG="), std::string::npos);
    EXPECT_NE(saved.find("SHORT=1"), std::string::npos);
}

// Lines at the bound, with either line end, in each kind of section: loaded, saved and loaded again
// without a word and without losing the setting (the CR of a CR LF counts against no bound, and the
// saver writes no line that the loader would refuse).
TEST_F(SettingsFileTest, LinesAtTheBoundSurviveASaveWithEitherLineEnd) {
    constexpr size_t kBound = 128 * 1024;
    const struct {
        const char* kind;
        const char* header;
        const char* prefix;  // the line before its value
    } kinds[] = {
        {"association", "[Associations]", "*.w:"},
        {"environment", "[Environment]", "W="},
        {"archiver", "[Archiver:ZIP]", "Extract="},
    };
    auto value = [](const char* kind) -> std::string {
        if (strcmp(kind, "association") == 0)
            return Associations.Count() == 1 ? Associations.At(0)->text.ToUtf8().Data() : "";
        if (strcmp(kind, "environment") == 0)
            return ConfiguredEnvironment.Find("W") ? ConfiguredEnvironment.Find("W") : "";
        return ArchiverCommandTable[0].Field(0).Data();
    };
    for (const size_t length : {kBound - 1, kBound}) {
        for (const char* end : {"\n", "\r\n"}) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(std::string(kind.kind) + " of " + std::to_string(length) + " bytes, " +
                             (end[0] == '\r' ? "CR LF" : "LF"));
                SetUp();
                const std::string expected(length - strlen(kind.prefix), 'w');
                ScreenCapture capture;
                QueueEscapes(4);
                Load(std::string(kind.header) + end + kind.prefix + expected + end);
                EXPECT_EQ(value(kind.kind), expected) << "first load";
                ASSERT_EQ(WriteSettingsFile(), 0);
                ClearSections();
                for (auto& archiver : ArchiverCommandTable) archiver = ArchiverCommands();
                LoadSettings(false);
                EXPECT_EQ(value(kind.kind), expected) << "after the save";
                EXPECT_FALSE(capture.Saw(L"yv.ini, line")) << "a line was reported";
                int boxes = 4;
                while (console->EventsPending()) {
                    console->ReadKey(nullptr, 0);
                    boxes--;
                }
                EXPECT_EQ(boxes, 0) << "a box was shown";
            }
        }
    }
}

// A value that its references make longer than a line of the file can hold is refused when it is
// read, with its line, rather than lost at the next save.
TEST_F(SettingsFileTest, AnEnvironmentValueTooLongToSaveIsRefusedWithItsLine) {
    const std::string value(100 * 1024, 'a');
    CommandEnvironment.Set("YV_LONG_VALUE", value.c_str());
    ScreenCapture capture;
    QueueEscapes(1);
    Load("[Environment]\nA=$YV_LONG_VALUE\nB=$YV_LONG_VALUE/$YV_LONG_VALUE\nC=1\n");
    CommandEnvironment.Set("YV_LONG_VALUE", nullptr);
    EXPECT_TRUE(capture.Saw(L"Setting too long to be saved in yv.ini, line 3"));
    EXPECT_EQ(ConfiguredEnvironment.Find("B"), nullptr);
    ASSERT_NE(ConfiguredEnvironment.Find("A"), nullptr);
    ASSERT_NE(ConfiguredEnvironment.Find("C"), nullptr);
    EXPECT_FALSE(console->EventsPending());
}

// A settings file that is there but cannot be read is never replaced: not by the defaults of a run
// that could not read it, nor with another mode.
TEST_F(SettingsFileTest, AnUnreadableFileIsNeverOverwritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    const std::string old = "Hidden=on\n[Associations]\n*.x: keep me\n";
    scratch.Write("yv.ini", old, 0000);
    chmod(scratch.Path().c_str(), 0777);
    const bool held = RunAsNobody([&] {
        ScreenCapture capture;
        QueueEscapes(2);
        LoadSettings(false);
        if (Hidden) return false;
        if (!capture.Saw(L"Permission denied (13)")) return false;
        if (WriteSettingsFile() != EACCES) return false;
        return capture.Saw(L"Settings not saved");
    });
    EXPECT_TRUE(held);
    struct stat status;
    ASSERT_EQ(stat(ini.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0u);
    EXPECT_EQ(status.st_uid, 0u);
    chmod(ini.c_str(), 0600);
    EXPECT_EQ(ReadFile(ini), old);
}

TEST_F(SettingsFileTest, BadAssociationPatternIsReportedAndDropped) {
    ScreenCapture capture;
    QueueEscapes(1);
    Load("[Associations]\n%size>: bad\n*.c: good\n*.h)|*.o: text left over\n");
    EXPECT_TRUE(capture.Saw(L"Syntax error in association"));
    ASSERT_EQ(Associations.Count(), 1);
    EXPECT_EQ(Associations.At(0)->pattern, Westring("*.c"));
}

TEST_F(SettingsFileTest, ReloadTakesOnlyAssociationsEnvironmentAndArchivers) {
    Load("Clock=on\nHidden=on\n[Associations]\n*.a: one\n");
    scratch.Write("yv.ini",
                  "Clock=off\nHidden=off\n[Associations]\n*.b: two\n[Archiver:ZIP]\nExtract=unzip\n"
                  "[Environment]\nFOO=bar\n");
    LoadSettings(true);
    EXPECT_EQ(Clock, 1);
    EXPECT_TRUE(Hidden);
    ASSERT_EQ(Associations.Count(), 1);
    EXPECT_EQ(Associations.At(0)->text, Westring("two"));
    EXPECT_EQ(ArchiverCommandTable[0].Field(0), "unzip");
    ASSERT_NE(ConfiguredEnvironment.Find("FOO"), nullptr);
    EXPECT_STREQ(ConfiguredEnvironment.Find("FOO"), "bar");
}

TEST_F(SettingsFileTest, EnvironmentValuesKeepTheirUtf8) {
    Load("[Environment]\nNAME=caf\xc3\xa9 \xe2\x82\xac\nOTHER=$NAME and \xf0\x9f\x98\x80\n");
    ASSERT_NE(ConfiguredEnvironment.Find("NAME"), nullptr);
    EXPECT_STREQ(ConfiguredEnvironment.Find("NAME"), "caf\xc3\xa9 \xe2\x82\xac");
    ASSERT_NE(ConfiguredEnvironment.Find("OTHER"), nullptr);
    EXPECT_STREQ(ConfiguredEnvironment.Find("OTHER"), "caf\xc3\xa9 \xe2\x82\xac and \xf0\x9f\x98\x80")
        << "an earlier line's variable is expanded, and no byte is cut to 8 bits";
}

TEST_F(SettingsFileTest, LinesSizesTheConsole) {
    Load("Lines=60\n");
    EXPECT_EQ(ScreenRows, 60);
    EXPECT_EQ(console->Rows(), 60);
    // What the panels, the command line and the key bar cannot live in gives the least they need.
    const struct {
        const char* text;
        int rows, columns;
    } cases[] = {{"Lines=300\n", 25, 80},  {"Lines=1\n", 25, 80},    {"Lines=24\n", 25, 80},
                 {"Lines=250\n", 250, 80}, {"Columns=10\n", 25, 80}, {"Columns=132\n", 25, 132}};
    for (const auto& c : cases) {
        SetScreenGeometry(80, 25);
        Load(c.text);
        EXPECT_EQ(ScreenRows, c.rows) << c.text;
        EXPECT_EQ(ScreenColumns, c.columns) << c.text;
    }
}

TEST_F(SettingsFileTest, SavedFileStartsWithAssociationsAndEnvironmentLinesEndInLf) {
    Load("[Environment]\nA=1\n");
    ASSERT_EQ(WriteSettingsFile(), 0);
    const std::string saved = ReadFile(ini);
    EXPECT_EQ(saved.rfind("[Associations]\r\n\r\n[Viewer Associations]\r\n", 0), 0u);
    EXPECT_NE(saved.find("\r\n[Environment]\nA=1\n\n[Archiver:ZIP]\r\n"), std::string::npos);
    EXPECT_NE(saved.find("Colours=27 48 30 62 26 32 7 112 79 48 3 63 48 15 14 7 27 48 \r\n"),
              std::string::npos);
}

TEST_F(SettingsFileTest, SaveThroughALinkReplacesItsTargetAndKeepsTheLinkAndMode) {
    mkdir((scratch / "real").c_str(), 0700);
    const std::string target = scratch.Write("real/settings.ini", "Hidden=on\n", 0640);
    ASSERT_EQ(symlink(target.c_str(), ini.c_str()), 0);
    LoadSettings(false);
    EXPECT_TRUE(Hidden);
    ASSERT_EQ(WriteSettingsFile(), 0);
    struct stat status;
    ASSERT_EQ(lstat(ini.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_NE(ReadFile(target).find("Hidden=on\r\n"), std::string::npos);
}

// What a writer killed part-way left beside the settings file goes with the next write (made named,
// as where the file system has no unnamed files); the user's files of names alike stay.
TEST_F(SettingsFileTest, StaleReplacementFileOfACrashIsRemoved) {
    scratch.Write("yv.ini", "Hidden=on\n");
    scratch.Write("yv.ini.Ab3dEf!!!", "the user's");
    scratch.Write("yv.ini.yv-Ab3dEf!!!", "the user's");
    scratch.Write("yv.ini.keep", "other");
    pid_t writer = fork();
    if (writer == 0) {
        AllowUnnamedFiles(false);
        FileBeside half;
        if (half.Create((scratch / "yv.ini").c_str(), 0600, "!!!") == 0)
            _exit(write(half.Descriptor(), "half", 4) == 4 ? 0 : 1);
        _exit(2);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    AllowUnnamedFiles(false);
    const int written = WriteSettingsFile();
    AllowUnnamedFiles(true);
    ASSERT_EQ(written, 0);
    EXPECT_EQ(DirectoryNames(scratch.Path()),
              (std::vector<std::string>{"yv.ini", "yv.ini.Ab3dEf!!!", "yv.ini.keep", "yv.ini.yv-Ab3dEf!!!"}))
        << "only the killed writer's file went";
}

TEST_F(SettingsFileTest, FailedWriteLeavesTheOldFileWholeAndIsReported) {
    const std::string old = "Hidden=on\n[Associations]\n*.x: keep me\n";
    scratch.Write("yv.ini", old);
    LoadSettings(false);
    ScreenCapture capture;
    QueueEscapes(1);
    // The settings file outgrows a file-size limit of 512 bytes: the write fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
    const int error = WriteSettingsFile();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(capture.Saw(L"File too large"));
    EXPECT_EQ(ReadFile(ini), old);
    DIR* dir = opendir(scratch.Path().c_str());
    int files = 0;
    while (dirent* item = readdir(dir)) files += item->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(files, 1) << "no replacement file is left behind";
}

TEST_F(SettingsFileTest, PerUserDirectoryIsMadePrivateBeforeTheFirstSave) {
    ExplicitIniPath = Westring();
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", scratch.Path().c_str(), 1);
    ProgramPath = Westring("/usr/bin/yv");
    const int error = WriteSettingsFile();
    setenv("HOME", savedHome.c_str(), 1);
    ASSERT_EQ(error, 0);
    struct stat status;
    ASSERT_EQ(stat((scratch / ".yvl").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(access((scratch / ".yvl/yv.ini").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// Settings as an earlier program left them, with line ends of its own: a save writes other bytes.
std::string OldSettings() {
    std::string text = "Hidden=on\n[Associations]\n";
    for (int i = 0; i < 8000; i++)
        text += "*.e" + std::to_string(i) + ": command number " + std::to_string(i) + "\n";
    return text;
}

// A save killed at any moment leaves the old settings or the whole new ones, and nothing beside.
TEST_F(SettingsFileTest, KilledSaveLeavesTheOldFileOrTheWholeNewOne) {
    const std::string old = OldSettings();
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        ScratchOn scratch(base);
        const std::string path = scratch / "yv.ini";
        ExplicitIniPath = Westring(path.c_str());
        std::string whole;
        KillCount count = KillWhileWriting(
            20, [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << old; }, nullptr,
            [] { WriteSettingsFile(); },
            [&](int run) {
                const std::string now = ReadFile(path);
                if (run < 0) {
                    whole = now;
                    ASSERT_NE(whole, old);
                    ASSERT_NE(whole.find("*.e7999: command number 7999\r\n"), std::string::npos);
                }
                EXPECT_TRUE(now == old || now == whole) << "run " << run << ": " << now.size() << " bytes";
                // The new file is named only for the moment between its link and the rename, once it
                // is whole; the next save's sweep takes what a kill in that moment left.
                for (const std::string& name : DirectoryNames(scratch.Path())) {
                    if (name == "yv.ini") continue;
                    EXPECT_TRUE(ReadFile(scratch / name) == whole)
                        << "run " << run << ": a part named " << name;
                }
                EXPECT_LE(RemoveStaleFilesBeside(scratch.Path().c_str()), 1) << "run " << run;
                EXPECT_EQ(DirectoryNames(scratch.Path()), std::vector<std::string>{"yv.ini"})
                    << "run " << run;
            });
        EXPECT_GT(count.killed, 0);
    }
}

// Two programs saving at once: each save succeeds, and the file is always one of them whole.
TEST_F(SettingsFileTest, TwoProgramsSavingAtOnceBothSucceedAndTheFileIsAlwaysWhole) {
    scratch.Write("yv.ini", "Hidden=on\n");
    std::string contents[2];
    for (int program = 0; program < 2; program++) {
        LoadSettings(false);
        TabWidth = 3 + program;  // each program has settings of its own
        ASSERT_EQ(WriteSettingsFile(), 0);
        contents[program] = ReadFile(ini);
    }
    ASSERT_NE(contents[0], contents[1]);
    pid_t children[2];
    for (int program = 0; program < 2; program++) {
        fflush(nullptr);
        children[program] = fork();
        if (children[program] == 0) {
            QueueEscapes(40);  // a box that reports a failure must not wait for a key
            int failed = 0;
            for (int save = 0; save < 20; save++) {
                TabWidth = 3 + program;
                failed += WriteSettingsFile() != 0;
            }
            _exit(failed);
        }
    }
    int torn = 0, reads = 0, running = 2, statuses[2] = {0, 0};
    bool ended[2] = {false, false};
    for (; running > 0; reads++) {
        for (int program = 0; program < 2; program++) {
            int status = 0;
            if (!ended[program] && waitpid(children[program], &status, WNOHANG) == children[program]) {
                ended[program] = true;
                statuses[program] = status;
                running--;
            }
        }
        const std::string now = ReadFile(ini);
        torn += now != contents[0] && now != contents[1];
    }
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "saves that failed: " << WEXITSTATUS(status);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(DirectoryNames(scratch.Path()), std::vector<std::string>{"yv.ini"});
}

}  // namespace
