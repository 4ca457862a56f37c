#include "shell/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/input_history_hook.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "tests/foundation/bounded_child.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"

namespace {

std::vector<std::string> Entries(const WestringStore& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); i++) texts.push_back(list.At(i)->ToUtf8().Data());
    return texts;
}

// Points the history file into a scratch directory (it sits beside the settings file) and starts
// every list empty.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedIni = ExplicitIniPath;
        savedMaxHist = MaxHist;
        ExplicitIniPath = Westring((dir / "yv.ini").c_str());
        MaxHist = 500;
        ClearLists();
    }
    void TearDown() override {
        ClearLists();
        SetInputHistoryFileWriter(nullptr);
        ExplicitIniPath = savedIni;
        MaxHist = savedMaxHist;
    }
    static void ClearLists() {
        CommandHistory.FreeAll();
        for (WestringStore& list : InputHistories) list.FreeAll();
    }
    std::string HistoryPath() const { return dir / "yv.hst"; }
    std::string FileBytes() const { return ReadWholeFile(HistoryPath()); }

    ScratchDir dir;
    Westring savedIni;
    int savedMaxHist = 0;
};

TEST_F(HistoryTest, LoadReadsCommandsAndInputListsFromFixtureBytes) {
    dir.Write("yv.hst",
              "ls -l\r\n"
              "7\x19*.txt\r\n"
              "make\r\n"
              "ls -l\r\n"
              "12\x19skipped\r\n"
              "4\x19*.c\r\n"
              "4\x19*.C\r\n"
              "x\x19 not a list id\r\n"
              "echo a\x19 b\r\n"
              "caf\xc3\xa9\r\n"
              "\r\n"
              "10\x19/tmp/dest\n");
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory),
              (std::vector<std::string>{"make", "ls -l", "echo a\x19 b", "caf\xc3\xa9"}));
    EXPECT_EQ(Entries(InputHistories[7]), (std::vector<std::string>{"*.txt"}));
    EXPECT_EQ(Entries(InputHistories[4]), (std::vector<std::string>{"*.C"}));
    EXPECT_EQ(Entries(InputHistories[10]), (std::vector<std::string>{"/tmp/dest"}));
    for (int id : {0, 1, 2, 3, 5, 6, 8, 9, 11}) EXPECT_EQ(InputHistories[id].Count(), 0) << id;
}

TEST_F(HistoryTest, AppendsRoundTripThroughTheFile) {
    LoadHistory();  // no file yet: nothing read, the field writer installed
    AddCommandHistory(L"  ls", false);
    AddCommandHistory(L"ls", false);
    AddCommandHistory(L"LS", false);
    AddCommandHistory(L"caf\u00e9 \U0001F600", false);
    AddInputHistory(L"Foo", 3, false);
    AddInputHistory(L"foo", 3, false);
    EXPECT_EQ(FileBytes(),
              "ls\r\nls\r\nLS\r\ncaf\xc3\xa9 \xf0\x9f\x98\x80\r\n3\x19"
              "Foo\r\n3\x19"
              "foo\r\n");
    EXPECT_EQ(Entries(CommandHistory),
              (std::vector<std::string>{"ls", "LS", "caf\xc3\xa9 \xf0\x9f\x98\x80"}));
    EXPECT_EQ(Entries(InputHistories[3]), (std::vector<std::string>{"foo"}));

    struct stat status;
    ASSERT_EQ(stat(HistoryPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ClearLists();
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory),
              (std::vector<std::string>{"ls", "LS", "caf\xc3\xa9 \xf0\x9f\x98\x80"}));
    EXPECT_EQ(Entries(InputHistories[3]), (std::vector<std::string>{"foo"}));
}

// Only the ASCII blanks typed before a command go: a name at its start may begin with a wide blank.
TEST_F(HistoryTest, AWideBlankAtTheStartOfACommandIsKept) {
    const std::string savedLocale = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8");  // where iswspace answers true for U+3000, as in the program
    LoadHistory();
    AddCommandHistory(L" \t\u3000name", false);
    EXPECT_EQ(FileBytes(), "\xe3\x80\x80name\r\n");
    ClearLists();
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"\xe3\x80\x80name"}));
    setlocale(LC_CTYPE, savedLocale.c_str());
}

// A record reads back byte for byte or is not stored: an entry holding CR or LF (a name with a line
// break, typed with Ctrl-Q) stays in the lists for the run but never goes into the file, neither as
// a second record nor turned into another text (a blank in its place names another file).
TEST_F(HistoryTest, LineBreaksInsideAnEntryNeverMakeASecondRecord) {
    LoadHistory();
    AddInputHistory(L"zz\necho INJECTED", 4, false);
    AddCommandHistory(L"ls\r\nrm -rf x\r", false);
    AddCommandHistory(L"cat t'\n' > out", false);  // Ctrl-Enter on the name "t" LF
    AddCommandHistory(L"cat t\\  > out", false);   // ... and on its look-alike "t "
    AddInputHistory(L"a\rb", 7, false);
    EXPECT_EQ(FileBytes(), "cat t\\  > out\r\n");
    // The lists keep the texts as typed.
    EXPECT_EQ(Entries(InputHistories[4]), (std::vector<std::string>{"zz\necho INJECTED"}));
    EXPECT_EQ(Entries(CommandHistory),
              (std::vector<std::string>{"ls\r\nrm -rf x\r", "cat t'\n' > out", "cat t\\  > out"}));

    ClearLists();
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"cat t\\  > out"}));
    EXPECT_TRUE(Entries(InputHistories[4]).empty());
    EXPECT_TRUE(Entries(InputHistories[7]).empty());

    // A compaction writes the lists: such an entry is left out there too.
    AddInputHistory(L"kept", 7, false);
    AddCommandHistory(L"one", false);
    AddCommandHistory(L"two", false);
    ClearLists();
    AddInputHistory(L"c\nd", 7, false);  // held when the file is read, so written by the compaction
    MaxHist = 1;                         // the file's three commands are more: the load compacts
    LoadHistory();
    EXPECT_EQ(FileBytes(), "two\r\n7\x19kept\r\n");
}

TEST_F(HistoryTest, NoPartOfALongOrDamagedLineLoadsAsACommand) {
    const std::string longest(4095, 'k');  // the longest record the file holds
    dir.Write("yv.hst", "first\r\n" + longest + "\r\n" + "4\x19" + std::string(5000, 'a') +
                            "echo INJECTED\r\n" + std::string(9000, 'b') + "\n" +
                            std::string("2\x19x\0echo NUL\r\n", 14) + "last");
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"first", longest, "last"}));
    EXPECT_EQ(Entries(InputHistories[2]), (std::vector<std::string>{"x"}));
    EXPECT_EQ(InputHistories[4].Count(), 0);
}

TEST_F(HistoryTest, CompactionKeepsTheNewestCommandsAndTwentyOfEachList) {
    std::string bytes = "a\r\nb\r\na\r\nc\r\nb\r\n";  // five command lines, two duplicates
    for (int i = 0; i < 25; i++) bytes += "5\x19s" + std::to_string(i) + "\r\n";
    dir.Write("yv.hst", bytes, 0640);
    MaxHist = 2;
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"c", "b"}));
    // A list keeps the newest MaxHist entries, and at least the twenty that a compaction writes.
    EXPECT_EQ(Entries(InputHistories[5]).front(), "s5");
    EXPECT_EQ(InputHistories[5].Count(), 20);
    std::string expected = "c\r\nb\r\n";
    for (int i = 5; i < 25; i++) expected += "5\x19s" + std::to_string(i) + "\r\n";
    EXPECT_EQ(FileBytes(), expected);
    struct stat status;
    ASSERT_EQ(stat(HistoryPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);  // the rewrite keeps the file's mode

    // At or under the limit the file is left alone.
    ClearLists();
    LoadHistory();
    EXPECT_EQ(FileBytes(), expected);
}

// The newest MaxHist distinct commands, whatever came between: one that fell out of the newest comes
// back when it is met again, a run of one command is one entry, and what the list held before the
// load is older than the file.
TEST_F(HistoryTest, TheNewestDistinctCommandsAreKeptInTheOrderOfTheirLastUse) {
    const struct {
        const char* file;
        std::vector<std::string> before;
        std::vector<std::string> expected;
    } cases[] = {
        {"a\r\nb\r\nc\r\na\r\n", {}, {"c", "a"}}, {"a\r\na\r\na\r\nb\r\nb\r\n", {}, {"a", "b"}},
        {"  b\r\nc\r\n", {"x", "b"}, {"b", "c"}}, {"c\r\n", {"x", "b"}, {"b", "c"}},
        {"", {"x", "b", "z"}, {"b", "z"}},
    };
    MaxHist = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ClearLists();
        for (const std::string& text : c.before) CommandHistory.Push(new Westring(text.c_str()));
        dir.Write("yv.hst", c.file);
        LoadHistory();
        EXPECT_EQ(Entries(CommandHistory), c.expected);
    }
}

// Whether another thread of this process waits for a flock on the file (the inode): /proc/locks
// lists a waiter with "->".
bool SomeoneWaitsForALockOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string needle = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
    return false;
}

// Another yv appends to the history file while this one compacts it. The appender and the
// compaction share a lock on the file: what the other wrote is never lost, whichever comes first.
TEST_F(HistoryTest, RecordsAppendedByAnotherWriterDuringACompactionAreKept) {
    const struct {
        const char* what;
        bool compactionWaits;  // else the appender waits for the compaction
    } cases[] = {{"a record appended while the compaction waits to read", true},
                 {"an append that waits while a compaction renames the file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLists();
        std::string bytes;
        for (int i = 0; i < MaxHist + 100; i++) bytes += "command" + std::to_string(i) + "\r\n";
        dir.Write("yv.hst", bytes);
        const int held = open(HistoryPath().c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);  // as the other writer holds it
        struct stat status;
        ASSERT_EQ(fstat(held, &status), 0);
        std::atomic<bool> done{false};
        std::thread other([&] {
            if (c.compactionWaits)
                LoadHistory();
            else
                AppendHistoryLine(L"appended by this one");
            done = true;
        });
        while (!done && !SomeoneWaitsForALockOn(status.st_ino)) std::this_thread::yield();
        if (c.compactionWaits) {
            const std::string record = "appended by the other\r\n";
            EXPECT_EQ(write(held, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        } else {
            // The other one's compaction: a new file renamed over the old one, under the lock.
            dir.Write("yv.hst.new", "kept\r\n");
            ASSERT_EQ(rename((dir / "yv.hst.new").c_str(), HistoryPath().c_str()), 0);
        }
        flock(held, LOCK_UN);
        close(held);
        other.join();
        const std::string after = FileBytes();
        EXPECT_NE(
            after.find(c.compactionWaits ? "appended by the other\r\n" : "kept\r\nappended by this one\r\n"),
            std::string::npos)
            << "the record was lost";
    }
}

// This one appends while another program holds the lock and changes the file: it appends a record
// of its own, or compacts the file in place (a yv.hst with a second hard link cannot be renamed
// over). The append that waited lands after whatever the file holds when the lock is let go.
TEST_F(HistoryTest, AnAppendThatWaitedForTheLockLandsAtTheEndOfTheFileAsItIsThen) {
    const std::string before = "first\r\nsecond\r\n";
    const struct {
        const char* what;
        std::string after;  // what the other program leaves in the file
        bool inPlace;       // else it appends
    } cases[] = {
        {"another program appends", before + "OTHER-WRITER-RECORD-1234567890\r\n", false},
        {"another program compacts in place", "second\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = before;
        if (c.inPlace)
            for (int i = 0; i < 500; i++) bytes += "old command " + std::to_string(i) + "\r\n";
        dir.Write("yv.hst", bytes, 0600);
        unlink((dir / "link.hst").c_str());
        if (c.inPlace) {
            ASSERT_EQ(link(HistoryPath().c_str(), (dir / "link.hst").c_str()), 0);
        }
        const int held = open(HistoryPath().c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        struct stat status;
        ASSERT_EQ(fstat(held, &status), 0);
        std::atomic<bool> done{false};
        std::thread appender([&] {
            AppendHistoryLine(L"echo mine");
            done = true;
        });
        while (!done && !SomeoneWaitsForALockOn(status.st_ino)) std::this_thread::yield();
        if (c.inPlace) {
            ASSERT_EQ(pwrite(held, c.after.data(), c.after.size(), 0), static_cast<ssize_t>(c.after.size()));
            ASSERT_EQ(ftruncate(held, static_cast<off_t>(c.after.size())), 0);
        } else {
            const std::string record = c.after.substr(before.size());
            ASSERT_EQ(pwrite(held, record.data(), record.size(), static_cast<off_t>(before.size())),
                      static_cast<ssize_t>(record.size()));
        }
        flock(held, LOCK_UN);
        close(held);
        appender.join();
        const std::string file = FileBytes();
        const auto nuls = std::count(file.begin(), file.end(), '\0');
        EXPECT_EQ(nuls, 0) << "a hole of NUL bytes";
        if (nuls == 0) {
            EXPECT_EQ(file, c.after + "echo mine\r\n");
        }
    }
}

// Another program holds the lock and never lets it go (a second yv stopped in its load, a `flock
// yv.hst sleep 60`): the load reads without it and leaves the file as it is, appends go on without
// it, a removal is left undone; the first two are said once, the removal each time.
TEST_F(HistoryTest, ALockHeldForGoodIsWaitedForABoundedTime) {
    std::string bytes;
    for (int i = 0; i < MaxHist + 10; i++) bytes += "command" + std::to_string(i) + "\r\n";
    dir.Write("yv.hst", bytes, 0600);
    const int held = open(HistoryPath().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);  // the child inherits it: its own opens wait for it
    // In a child, so that a wait for the holder shows as a failure. The bound is generous (the
    // sanitizer build is slow): what counts is that each call returns while the lock is held.
    const int answer = AnswerWithin(60000, [&] {
        ScopedHeadlessConsole console;
        constexpr int kKeys = 5;
        for (int i = 0; i < kKeys; i++) console->PushKey(KEYCODE_ENTER);
        ScreenCapture capture;
        LoadHistory();
        if (CommandHistory.Count() != MaxHist) return 1;
        if (FileBytes() != bytes) return 2;  // no compaction without the lock
        AppendHistoryLine(L"typed while it is held");
        AddInputHistory(L"*.c", 4, false);
        const std::string appended = bytes + "typed while it is held\r\n4\x19*.c\r\n";
        if (FileBytes() != appended) return 3;
        RemoveCommandFromHistoryFile(L"command20");
        if (FileBytes() != appended) return 4;
        int left = 0;
        while (console->EventsPending()) {
            console->ReadKey(nullptr, 0);
            left++;
        }
        if (left != kKeys - 2) return 5;  // one box for the hold, one for the removal left undone
        if (!capture.Saw(L"History file locked by another program")) return 6;
        return 0;
    });
    flock(held, LOCK_UN);
    close(held);
    EXPECT_EQ(answer, 0) << (answer == kNoAnswer ? "still waiting for the lock" : "");
}

// A file that only ever grew (distinct records of an input list, never compacted by the commands)
// loads as much as the limit asks for, and is compacted so that the next start reads little.
TEST_F(HistoryTest, AnInputListOfManyDistinctRecordsIsBoundedAndCompacted) {
    std::string bytes = "one\r\n";
    for (int i = 0; i < 5000; i++) bytes += "3\x19/dir" + std::to_string(i) + "\r\n";
    dir.Write("yv.hst", bytes);
    LoadHistory();
    EXPECT_EQ(Entries(CommandHistory), (std::vector<std::string>{"one"}));
    ASSERT_EQ(InputHistories[3].Count(), 500);
    EXPECT_EQ(Entries(InputHistories[3]).front(), "/dir4500");
    EXPECT_EQ(Entries(InputHistories[3]).back(), "/dir4999");
    std::string expected = "one\r\n";
    for (int i = 4980; i < 5000; i++) expected += "3\x19/dir" + std::to_string(i) + "\r\n";
    EXPECT_EQ(FileBytes(), expected);
}

TEST_F(HistoryTest, MaxHistIsClamped) {
    const struct {
        int maxHist, effective;
    } cases[] = {{-5, 0}, {0, 0}, {3, 3}, {500, 500}, {0x7fffffff, 100000}};
    for (const auto& c : cases) {
        MaxHist = c.maxHist;
        EXPECT_EQ(EffectiveMaxHist(), c.effective) << c.maxHist;
    }
    dir.Write("yv.hst", "a\r\nb\r\n");
    MaxHist = -1;
    LoadHistory();
    EXPECT_EQ(CommandHistory.Count(), 0);
    EXPECT_EQ(FileBytes(), "");
}

TEST_F(HistoryTest, RemovingACommandDropsEveryCopyAndKeepsTheRest) {
    dir.Write("yv.hst", "make\r\nls\r\n3\x19ls\r\nLS\r\nls\r\n1\x19*.c\r\nls\r\nls -l\r\n", 0600);
    RemoveCommandFromHistoryFile(L"ls");
    EXPECT_EQ(FileBytes(), "make\r\n3\x19ls\r\nLS\r\n1\x19*.c\r\nls -l\r\n");
    RemoveCommandFromHistoryFile(L"missing");
    EXPECT_EQ(FileBytes(), "make\r\n3\x19ls\r\nLS\r\n1\x19*.c\r\nls -l\r\n");
}

// Runs fn in a child whose file-size limit is 8 bytes, so that the rewrite fails on its first flush;
// answers the child's exit code.
template <class Fn>
int RunWithTinyFileLimit(Fn fn) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HistoryTest, AFailedRewriteLeavesTheOldFileIntact) {
    const std::string original = "one\r\ntwo\r\none\r\nthree\r\n4\x19*.c\r\n";
    dir.Write("yv.hst", original, 0600);
    EXPECT_EQ(RunWithTinyFileLimit([] { RemoveCommandFromHistoryFile(L"one"); }), 0);
    EXPECT_EQ(FileBytes(), original);
    EXPECT_EQ(RunWithTinyFileLimit([] {
                  MaxHist = 1;
                  LoadHistory();
              }),
              0);
    EXPECT_EQ(FileBytes(), original);
    // No temporary file is left beside it.
    DIR* listing = opendir(dir.Path().c_str());
    int names = 0;
    while (struct dirent* entry = readdir(listing)) names += entry->d_name[0] != '.';
    closedir(listing);
    EXPECT_EQ(names, 1);
}

}  // namespace
