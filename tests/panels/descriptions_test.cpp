#include "panels/file_ops/descriptions.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "console/settings.h"
#include "foundation/break_flag.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/selection.h"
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

// A description goes over byte for byte, however the source file is laid out: names with blanks and
// quotes, a multi-line value kept on its line (its escapes and end mark untouched), blanks in front
// of it, a first line that counts over a later one, lines longer than any buffer (a long description
// of an entry, a long line for no entry, a quote that closes only far along), CR LF and LF, a last
// line without an end. The file is read once for all the entries; a change to it is seen.
TEST_F(DescriptionsTest, EachEntryTakesExactlyItsFirstLineWhateverTheLinesAround) {
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "dst").c_str(), 0755);
    const std::string longText(70000, 'L');
    const std::string multiLine = "first\\nsecond\\nthird\x04\xc2";
    const std::string file = std::string("plain the plain one\r\n") + "\"a b\" blank name\r\n" +
                             "   \"q\"uote\"  \t  quoted start\n" +                  // the name is q
                             "\"x" + std::string(9000, ' ') + "y\" far quote\r\n" +  // a name of 9 KB: nobody
                             "\"x lonely quote\r\n" +  // a name that begins with a quote
                             "noentry " + std::string(200000, 'n') + "\r\n" + "multi " + multiLine + "\r\n" +
                             "plain a later line, which does not count\r\n" + "long " + longText + "\r\n" +
                             "\"x\" the x\n" + "'single' quotes stay\r\n" +
                             // Names after more blanks than a line's kept start: the whole name counts.
                             std::string(5000, ' ') + "f2 after 5000 blanks\n" + std::string(4095, ' ') +
                             "g4 desc of g4\n" + "last no line end";
    WriteFile(dir / "src/descript.ion", file);
    struct Case {
        std::string name, text;
    };
    const Case cases[] = {
        {"plain", "the plain one"},
        {"a b", "blank name"},
        {"q", "uote\"  \t  quoted start"},
        {"multi", multiLine},
        {"long", longText},
        {"x", "the x"},
        {"'single'", "quotes stay"},
        {"\"x", "lonely quote"},
        {"last", "no line end"},
        {"f2", "after 5000 blanks"},
        {"g4", "desc of g4"},
        {"g", ""},
        {"none", ""},
    };
    StdFile source;
    ASSERT_EQ(OpenDescriptionFile(W(dir / "src/plain").c_str(), nullptr, &source, false, false), 0);
    std::string expected;
    for (const Case& c : cases) {
        CopyDescription(W(dir / ("src/" + c.name)).c_str(), W(dir / ("dst/" + c.name)).c_str(), &source);
        if (c.text.empty()) continue;
        const bool quote = c.name.find(' ') != std::string::npos;
        expected += (quote ? "\"" + c.name + "\"" : c.name) + " " + c.text + "\r\n";
    }
    EXPECT_EQ(ReadFile(dir / "dst/descript.ion"), expected);
    EXPECT_EQ(ReadFile(dir / "src/descript.ion"), file) << "the source file is only read";

    // Rewritten in place under the open file, with the same size: the new line counts.
    std::string changed = file;
    changed.replace(changed.find("the plain one"), 13, "THE PLAIN ONE");
    WriteFile(dir / "src/descript.ion", changed);
    CopyDescription(W(dir / "src/plain").c_str(), W(dir / "dst/plain").c_str(), &source);
    const std::string now = ReadFile(dir / "dst/descript.ion");
    EXPECT_NE(now.find("plain THE PLAIN ONE\r\n"), std::string::npos);
    EXPECT_EQ(now.find("the plain one"), std::string::npos);
    ForgetDescriptionIndexes();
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

// How many times each watched directory's descript.ion was put in place (made, renamed over it or
// deleted), from the directory's inotify events.
class DescriptionWrites {
public:
    explicit DescriptionWrites(const std::vector<std::string>& directories) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const std::string& directory : directories)
            watches_[inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE)] =
                directory;
    }
    ~DescriptionWrites() { close(fd_); }
    std::map<std::string, int> Counts() {
        std::map<std::string, int> counts;
        alignas(struct inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(at);
                if (event->len > 0 && std::string(event->name) == "descript.ion")
                    counts[watches_[event->wd]]++;
                at += sizeof(struct inotify_event) + event->len;
            }
        }
        return counts;
    }

private:
    int fd_;
    std::map<int, std::string> watches_;
};

// F5, F6 and F8 of selected entries write each directory's descript.ion once for the whole command,
// and the lines follow exactly what was done: the description of every file that arrived, none of
// one that was skipped (its destination kept), failed (gone before its turn) or not reached (Break
// before its turn); a moved or deleted file's line leaves the source, the others' stay.
// Changes that give back the bytes the file held leave it alone (its inode and times, as a copy
// gave them); any other change writes it.
TEST_F(DescriptionsTest, ChangesThatGiveBackTheSameBytesWriteNothing) {
    const std::string kLines = "a first\r\nb second\r\n";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> changes;  // name, text (null: removed)
        std::string after;
    };
    const Case cases[] = {
        {"last line again", {{"b", "second"}}, kLines},
        {"both lines again, in order", {{"a", nullptr}, {"a", "first"}, {"b", "second"}}, kLines},
        {"first line to the end", {{"a", "first"}}, "b second\r\na first\r\n"},
        {"new text", {{"b", "other"}}, "a first\r\nb other\r\n"},
        {"removed", {{"a", nullptr}}, "b second\r\n"},
    };
    const struct timespec dated[2] = {{978307200, 123456789}, {978310800, 987654321}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ion = dir / "descript.ion";
        WriteFile(ion, kLines);
        ASSERT_EQ(utimensat(AT_FDCWD, ion.c_str(), dated, 0), 0);
        struct stat before, after;
        ASSERT_EQ(stat(ion.c_str(), &before), 0);
        {
            DescriptionBatch batch;
            for (const auto& change : c.changes) {
                const std::wstring path = W(dir / change.first);
                if (change.second)
                    SetDescription(path.c_str(), Westring(change.second));
                else
                    RemoveDescription(path.c_str(), nullptr);
            }
        }
        EXPECT_EQ(Ion(), c.after);
        ASSERT_EQ(stat(ion.c_str(), &after), 0);
        const bool untouched = after.st_ino == before.st_ino && after.st_mtim.tv_sec == dated[1].tv_sec &&
                               after.st_mtim.tv_nsec == dated[1].tv_nsec;
        EXPECT_EQ(untouched, c.after == kLines);
    }
}

TEST_F(DescriptionsTest, ACommandWritesEachDescriptionFileOnceForWhatItDid) {
    const char* const kNames[] = {"a", "b", "c", "d e", "f"};
    const std::string kLines =
        "a the a\r\nb the b\r\nc the c\r\n\"d e\" the d e\r\nghost describes no file\r\n"
        "f the f\r\n";
    auto lineOf = [&kLines](const std::string& name) {
        const size_t at =
            kLines.find((name.find(' ') != std::string::npos ? "\"" + name + "\"" : name) + " the");
        return kLines.substr(at, kLines.find("\r\n", at) + 2 - at);
    };
    enum Command { kCopy, kMove, kDelete };
    struct Case {
        const char* name;
        Command command;
        const char* skipped;   // already at the destination, kept (Overwrite: Never)
        const char* vanished;  // removed from the source before the command
        const char* stopAt;    // Break as its turn comes
    };
    const Case cases[] = {
        {"copy", kCopy, nullptr, nullptr, nullptr},
        {"move", kMove, nullptr, nullptr, nullptr},
        {"delete", kDelete, nullptr, nullptr, nullptr},
        {"copy, one kept", kCopy, "b", nullptr, nullptr},
        {"move, one kept", kMove, "b", nullptr, nullptr},
        {"copy, one gone", kCopy, nullptr, "c", nullptr},
        {"move, one gone", kMove, nullptr, "c", nullptr},
        {"delete, one gone", kDelete, nullptr, "c", nullptr},
        {"copy, stopped", kCopy, nullptr, nullptr, "d e"},
        {"move, stopped", kMove, nullptr, nullptr, "d e"},
    };
    static std::string stopAt;
    SetCopyItemCheckedHook([](const Westring& path) {
        if (!stopAt.empty() && std::string(path.ToUtf8().Data()).size() >= stopAt.size() &&
            std::string(path.ToUtf8().Data())
                    .compare(std::string(path.ToUtf8().Data()).size() - stopAt.size(), stopAt.size(),
                             stopAt) == 0)
            BreakFlag = 2;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string src = root / "src", dst = root / "dst";
        mkdir(src.c_str(), 0755);
        mkdir(dst.c_str(), 0755);
        for (const char* name : kNames) WriteFile(src + "/" + name, name);
        WriteFile(src + "/descript.ion", kLines);
        if (c.skipped) WriteFile(dst + "/" + c.skipped, "kept");
        Read(Left(), src);
        Read(Right(), dst);
        for (const char* name : kNames)
            for (int i = 0; i < Left().count; i++)
                if (std::string(Westring(Left().entries[i]->name).ToUtf8().Data()) == name)
                    SelectEntry(Left(), i, 1);
        if (c.vanished) unlink((src + "/" + c.vanished).c_str());
        stopAt = c.stopAt ? std::string("/") + c.stopAt : std::string();
        DescriptionWrites writes({src, dst});
        if (c.command == kDelete) {
            DeleteSelectedEntries(&Left());
        } else {
            OverwriteMode = 2;
            CopyMoveFiles(&Left(), &Right(), c.command == kMove ? 1 : 0, W(dst + "/").c_str());
        }
        BreakFlag = 0;
        // What each file's place says happened to it, and the lines that follow from it.
        std::string sourceLines, destinationLines;
        for (const char* name : kNames) {
            const bool arrived = ReadFile(dst + "/" + name) == name;
            const bool left = !Exists(src + "/" + name);
            if (!left || (c.vanished && std::string(name) == c.vanished)) sourceLines += lineOf(name);
            if (arrived) destinationLines += lineOf(name);
            if (std::string(name) == "d e") sourceLines += "ghost describes no file\r\n";
        }
        const int done = static_cast<int>(std::count(destinationLines.begin(), destinationLines.end(), '\n'));
        EXPECT_EQ(ReadFile(src + "/descript.ion"), c.command == kCopy ? kLines : sourceLines);
        EXPECT_EQ(ReadFile(dst + "/descript.ion"), destinationLines.empty() ? "<missing>" : destinationLines);
        if (c.command != kDelete) {
            const int expected = 5 - (c.skipped ? 1 : 0) - (c.vanished ? 1 : 0) - (c.stopAt ? 2 : 0);
            EXPECT_EQ(done, expected) << "what the case leaves undone is not what it meant";
        }
        // Once per changed directory, whatever the number of entries.
        std::map<std::string, int> expectedWrites;
        if (c.command != kDelete && done > 0) expectedWrites[dst] = 1;
        if (c.command != kCopy) expectedWrites[src] = 1;
        EXPECT_EQ(writes.Counts(), expectedWrites);
    }
    SetCopyItemCheckedHook(nullptr);
    stopAt.clear();
}

// A move's lines leave the source only once they are written where the files went: a destination
// whose descript.ion cannot be written (a FIFO in its place, a file system with no inode left for
// it) keeps the source's file as it was, by rename and across devices, and says so in one box
// naming that descript.ion.
TEST_F(DescriptionsTest, AMoveWhoseDestinationCannotBeWrittenKeepsTheSourcesLines) {
    enum Destination { kFifo, kFull };
    struct Case {
        const char* name;
        Destination destination;
        bool otherDevice;  // the source on /dev/shm
    };
    const Case cases[] = {
        {"FIFO, renamed", kFifo, false},
        {"FIFO, across devices", kFifo, true},
        {"full, across devices", kFull, false},
    };
    const std::string kLines = "a the a\r\nb the b\r\nc the c\r\nghost describes no file\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::string base = root.Path();
        if (c.otherDevice) {
            char pattern[] = "/dev/shm/yv-desc-XXXXXX";
            if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
            base = pattern;
        }
        const std::string src = base + "/src", dst = root / "dst";
        mkdir(src.c_str(), 0755);
        mkdir(dst.c_str(), 0755);
        bool mounted = false;
        if (c.destination == kFull) {
            // Room for the root and the three files, none for a descript.ion.
            if (geteuid() != 0 ||
                std::system(("mount -t tmpfs -o nr_inodes=4 tmpfs '" + dst + "' 2>/dev/null").c_str()) != 0) {
                std::fprintf(stderr, "%s: skipped, mounting a small tmpfs needs root\n", c.name);
                continue;
            }
            mounted = true;
        } else {
            mkfifo((dst + "/descript.ion").c_str(), 0644);
        }
        for (const char* name : {"a", "b", "c"}) WriteFile(src + "/" + name, name);
        WriteFile(src + "/descript.ion", kLines);
        Read(Left(), src);
        Read(Right(), dst);
        for (int i = 0; i < Left().count; i++)
            if (std::string(Westring(Left().entries[i]->name).ToUtf8().Data()) != "descript.ion")
                SelectEntry(Left(), i, 1);
        boxes.clear();
        CopyMoveFiles(&Left(), &Right(), 1, W(dst + "/").c_str());
        for (const char* name : {"a", "b", "c"}) EXPECT_EQ(ReadFile(dst + "/" + name), name);
        EXPECT_EQ(ReadFile(src + "/descript.ion"), kLines);
        struct stat status;
        if (c.destination == kFifo)
            EXPECT_TRUE(lstat((dst + "/descript.ion").c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
        else
            EXPECT_FALSE(Exists(dst + "/descript.ion"));
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty()) {
            EXPECT_NE(boxes[0].find(dst + "/descript.ion"), std::string::npos) << boxes[0];
        }
        if (mounted && std::system(("umount '" + dst + "'").c_str()) != 0) std::perror("umount");
        if (c.otherDevice && std::system(("rm -rf '" + base + "'").c_str()) != 0) std::perror("rm");
    }
}

// A move takes out of the source only a line it copied: with the source's descript.ion not open
// (its look by path lost a race), the line stays where it is, by rename and across devices.
TEST_F(DescriptionsTest, AMoveThatCouldNotReadTheSourcesLineLeavesIt) {
    for (const bool otherDevice : {false, true}) {
        SCOPED_TRACE(otherDevice ? "across devices" : "renamed");
        TempDir root;
        std::string base = root.Path();
        if (otherDevice) {
            char pattern[] = "/dev/shm/yv-desc-XXXXXX";
            if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
            base = pattern;
        }
        mkdir((base + "/src").c_str(), 0755);
        mkdir((root / "dst").c_str(), 0755);
        WriteFile(base + "/src/f", "f");
        WriteFile(base + "/src/g", "g");
        WriteFile(base + "/src/descript.ion", "f the file\r\ng the other\r\n");
        StdFile unread;
        {
            DescriptionBatch batch;
            EXPECT_EQ(
                MoveOneItem(W(base + "/src/f").c_str(), W(root / "dst/f").c_str(), 1, 1, &progress, &unread),
                0);
        }
        EXPECT_EQ(ReadFile(root / "dst/f"), "f");
        EXPECT_EQ(ReadFile(base + "/src/descript.ion"), "f the file\r\ng the other\r\n");
        if (otherDevice && std::system(("rm -rf '" + base + "'").c_str()) != 0) std::perror("rm");
    }
}

// The lines of what a command did wait no longer than a moment, whatever comes after them: while a
// long file is copied, the lines of the files copied before it are written.
TEST_F(DescriptionsTest, ALongCopyDoesNotHoldTheLinesBeforeIt) {
    const std::string src = dir / "src", dst = dir / "dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    WriteFile(src + "/a", "a");
    WriteFile(src + "/big", std::string(4096, 'b'));
    WriteFile(src + "/descript.ion", "a the a\r\n");
    static std::string destinationLines;
    static bool seenDuringCopy;
    destinationLines = dst + "/descript.ion";
    seenDuringCopy = false;
    // The long file moves a byte at a time until the line of the file before it is written (or a
    // deadline far beyond a moment passes).
    CopyDataStep = [](int in, int out, CopyStepState& state) -> ssize_t {
        struct stat status;
        if (fstat(in, &status) != 0 || status.st_size != 4096) return DefaultCopyDataStep(in, out, state);
        static auto deadline = std::chrono::steady_clock::now();
        if (!seenDuringCopy && lseek(in, 0, SEEK_CUR) == 0)
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (!seenDuringCopy && Exists(destinationLines)) seenDuringCopy = true;
        if (seenDuringCopy || std::chrono::steady_clock::now() > deadline)
            return DefaultCopyDataStep(in, out, state);
        usleep(10000);
        char byte;
        const ssize_t n = read(in, &byte, 1);
        if (n <= 0) return n < 0 ? -errno : 0;
        return write(out, &byte, 1) == 1 ? 1 : -errno;
    };
    Read(Left(), src);
    Read(Right(), dst);
    for (int i = 0; i < Left().count; i++)
        if (std::string(Westring(Left().entries[i]->name).ToUtf8().Data()) != "descript.ion")
            SelectEntry(Left(), i, 1);
    CopyMoveFiles(&Left(), &Right(), 0, W(dst + "/").c_str());
    EXPECT_TRUE(seenDuringCopy);
    EXPECT_EQ(ReadFile(dst + "/big"), std::string(4096, 'b'));
    EXPECT_EQ(ReadFile(dst + "/descript.ion"), "a the a\r\n");
}

// A directory's descript.ion lines come out in the source file's order, whatever order the file
// system lists the entries in (tmpfs lists the newest first), with few files or enough for the
// parallel phase, by F5, by F6 on one device and across devices, into a new directory or merged.
struct OrderCase {
    const char* name;
    bool move;
    bool otherDevice;  // the source on tmpfs, the destination beside the test's directory
    bool merge;        // into an existing, empty directory
    int files;
};

class DescriptionOrderTest : public DescriptionsTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    void TearDown() override {
        if (!shm.empty() && std::system(("rm -rf '" + shm + "'").c_str()) != 0) std::perror("rm");
        DescriptionsTest::TearDown();
    }
    std::string shm;
};

TEST_P(DescriptionOrderTest, LinesKeepTheSourcesOrder) {
    const OrderCase& test = GetParam();
    std::string base = dir.Path();
    if (test.otherDevice) {
        char pattern[] = "/dev/shm/yv-order-XXXXXX";
        if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
        shm = base = pattern;
    }
    const std::string source = base + "/D", copy = dir / "copy";
    mkdir(source.c_str(), 0755);
    std::string lines;
    // Made in one order, described in another (every third one, then the rest), one not described.
    for (int i = 0; i < test.files; i++) WriteFile(source + "/n" + std::to_string(i), "file");
    for (int start : {2, 0, 1})
        for (int i = start; i < test.files - 1; i += 3)
            lines += "n" + std::to_string(i) + " number " + std::to_string(i) + "\r\n";
    WriteFile(source + "/descript.ion", lines);
    if (test.merge) mkdir(copy.c_str(), 0755);
    answers.assign({'y'});  // merge
    StdFile none;
    const int result = test.move ? MoveOneItem(W(source).c_str(), W(copy).c_str(), 1, 1, &progress, &none)
                                 : CopyOneItem(W(source).c_str(), W(copy).c_str(), 1, 1, &progress, &none);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(copy + "/descript.ion"), lines);
    EXPECT_EQ(Exists(source), !test.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionOrderTest,
                         ::testing::Values(OrderCase{"Copy", false, false, false, 10},
                                           OrderCase{"CopyTogether", false, false, false, 40},
                                           OrderCase{"CopyFromTmpfs", false, true, false, 40},
                                           OrderCase{"CopyMerged", false, false, true, 10},
                                           OrderCase{"Move", true, false, false, 10},
                                           OrderCase{"MoveMerged", true, false, true, 10},
                                           OrderCase{"MoveAcrossDevices", true, true, false, 10},
                                           OrderCase{"MoveAcrossDevicesMerged", true, true, true, 40}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
