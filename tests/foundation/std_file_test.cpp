/*
 * Tests StdFile, a buffered file over a POSIX descriptor, against real files in a scratch
 * directory. The random test drives it side by side with a plain string that plays the file, and
 * the others pin single rules in tables or short scenes: what the open flags do, how lines are
 * split, when the end of file and errors stick, and where writes land. Since writes are buffered,
 * content on disk is compared after Close. Some tests change the umask or descriptor 0 for the
 * whole process and put them back at the end.
 */
#include "foundation/std_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/scratch_dir.h"

namespace {

// Widens byte by byte, which is right for ASCII alone; UTF-8 text would come out as one character
// for each byte.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// Drives StdFile and a byte-string model with the same random operations and compares every answer.
void RunRandomSequence(unsigned seed) {
    ScratchDir dir;
    std::string path = dir.Write("random", "");
    // SF_APPEND starts at the end of the file, which is 0 for this empty one, so the model may
    // start at position 0 too.
    StdFile file(path.c_str(), SF_READ | SF_WRITE | SF_CREATE | SF_APPEND);
    ASSERT_EQ(file.Error(), 0);

    std::mt19937 random(seed);
    std::string model;
    int64_t position = 0;
    bool at_end = false;  // the end-of-file answer is sticky until a seek or a write
    std::string history;  // the last operations, shown when a check fails
    auto pick = [&](int limit) { return static_cast<int>(random() % static_cast<unsigned>(limit)); };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + history);
        if (history.size() > 400) history.erase(0, history.size() - 400);
        int action = pick(10);
        if (action < 4) {
            // One write in four can be up to 8999 bytes, the others stay under 300, so that both
            // many small writes into the buffer and writes larger than it occur.
            int n = pick(4) == 0 ? pick(9000) : pick(300);
            std::string bytes(n, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            history += " W" + std::to_string(n);
            ASSERT_EQ(file.Write(bytes.data(), n), 0);
            // A write of no bytes changes nothing, so it does not lift a sticky end of file
            // either.
            if (n > 0) {
                at_end = false;
                // A seek may have gone past the end. The gap then reads as zero bytes: with 10
                // bytes and position 15, the model first grows to 15.
                if (position > static_cast<int64_t>(model.size())) model.resize(position, '\0');
                // Overwrites what is there and appends the rest: with 10 bytes, position 8 and n
                // 5, two bytes are replaced and the size becomes 13.
                model.replace(position, std::min<size_t>(n, model.size() - position), bytes);
                position += n;
            }
        } else if (action < 7) {
            int n = pick(4) == 0 ? pick(9000) : pick(300);
            // One byte more than needed, so that the buffer is not empty when n is 0.
            std::vector<char> got(n + 1);
            int count = -5;
            history += " R" + std::to_string(n);
            int answer = file.Read(got.data(), n, &count);
            // The position can lie past the end after a seek or a truncation; that counts as
            // nothing available, not as a negative number.
            int64_t available = std::max<int64_t>(0, static_cast<int64_t>(model.size()) - position);
            int expected_count = at_end ? 0 : static_cast<int>(std::min<int64_t>(n, available));
            int expected_answer = at_end ? -1 : 0;
            // A short read still answers 0; the end is reported by the first read that gets
            // nothing. With 3 bytes left, a read of 10 answers 0 with count 3, and the next one -1
            // with count 0.
            if (!at_end && n > 0 && expected_count == 0) {
                expected_answer = -1;
                at_end = true;
            }
            ASSERT_EQ(answer, expected_answer);
            ASSERT_EQ(count, expected_count);
            // With a count of 0 the model is not asked, because substr throws when the position
            // lies past its end.
            ASSERT_EQ(std::string(got.data(), count), count ? model.substr(position, count) : "");
            position += count;
        } else if (action < 9) {
            // Reaches up to 199 bytes past the end, so that writes leaving a gap and reads beyond
            // the end both come up.
            int64_t target = pick(static_cast<int>(model.size()) + 200);
            history += " S" + std::to_string(target);
            if (pick(2) == 0) {
                ASSERT_EQ(file.Seek(target), 0);
            } else {
                // The distance is counted from the logical position, not from where the descriptor
                // stands after reading ahead.
                ASSERT_EQ(file.SeekRelative(static_cast<int>(target - position)), 0);
            }
            position = target;
            at_end = false;
        } else if (pick(3) == 0) {
            int64_t length = pick(static_cast<int>(model.size()) + 100);
            history += " T" + std::to_string(length);
            ASSERT_EQ(file.Truncate(length), 0);
            // Truncate can also lengthen the file, with zero bytes. The position is left alone,
            // even when it now lies past the end; the Tell check below relies on that.
            model.resize(length, '\0');
            at_end = false;
        } else {
            // The size must count bytes that are still in the write buffer.
            ASSERT_EQ(file.GetSize(), std::max<int64_t>(model.size(), 0));
        }
        ASSERT_EQ(file.Tell(), position);
    }
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), model);
}

}  // namespace

TEST(StdFile, RandomOperationsMatchModel) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) RunRandomSequence(seed);
}

TEST(StdFile, OpenFlagTable) {
    ScratchDir dir;
    // A fixed mask makes the modes 0644 and 0755 in the table independent of the environment that
    // the tests run in.
    mode_t old_mask = umask(022);
    struct Case {
        const char* name;
        unsigned flags;
        bool exists;
        int open_answer;
        const char* content_after;  // after writing "XY" (null: no write)
        mode_t mode;                // of a new file, 0 when not checked
    };
    // Writing without SF_APPEND truncates, even when reading is asked for as well. SF_EXCLUSIVE
    // creates the file without SF_CREATE, gives it mode 0600 and fails with EEXIST when the name
    // is taken.
    const Case cases[] = {
        {"write truncates", SF_WRITE | SF_CREATE, true, 0, "XY", 0},
        {"read-write truncates too", SF_READ | SF_WRITE, true, 0, "XY", 0},
        {"append keeps and writes at end", SF_WRITE | SF_CREATE | SF_APPEND, true, 0, "helloXY", 0},
        {"read-write append", SF_READ | SF_WRITE | SF_APPEND, true, 0, "helloXY", 0},
        {"read keeps", SF_READ, true, 0, nullptr, 0},
        {"read missing", SF_READ, false, ENOENT, nullptr, 0},
        {"write missing without create", SF_WRITE, false, ENOENT, nullptr, 0},
        {"create new", SF_WRITE | SF_CREATE, false, 0, "XY", 0644},
        {"create executable", SF_WRITE | SF_CREATE | SF_EXECUTABLE, false, 0, "XY", 0755},
        {"exclusive new", SF_WRITE | SF_EXCLUSIVE, false, 0, "XY", 0600},
        {"exclusive existing", SF_WRITE | SF_EXCLUSIVE, true, EEXIST, nullptr, 0},
        {"exclusive ignores executable", SF_WRITE | SF_EXCLUSIVE | SF_EXECUTABLE, false, 0, "XY", 0600},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / ("f" + std::to_string(serial++));
        // Write puts the directory in front of the name itself, so the directory and its slash are
        // cut off the path here.
        if (c.exists) dir.Write(path.substr(dir.Path().size() + 1), "hello");
        StdFile file(Wide(path).c_str(), c.flags);
        ASSERT_EQ(file.Error(), c.open_answer);
        EXPECT_EQ(file.IsOpen(), c.open_answer == 0);
        if (c.open_answer != 0) {
            EXPECT_EQ(file.Descriptor(), -1);
            continue;
        }
        if (c.content_after) {
            ASSERT_EQ(file.Write("XY", 2), 0);
        }
        ASSERT_EQ(file.Close(), 0);
        EXPECT_EQ(ReadWholeFile(path), c.content_after ? c.content_after : "hello");
        if (c.mode) {
            struct stat status;
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            // Keeps the permission bits and drops the file type that st_mode also carries.
            EXPECT_EQ(status.st_mode & 07777, c.mode);
        }
    }
    umask(old_mask);
}

// Between the open and the write another program appends to the file, or cuts it shorter: a write
// of an append that only started at the end lands where the end was; one with SF_APPEND_WRITES
// lands at the end as it is then.
TEST(StdFile, AppendWritesLandAtTheEndAsItIsAtTheWrite) {
    ScratchDir dir;
    const struct Case {
        const char* name;
        unsigned flags;
        const char* other;  // what the file holds when the write comes
        // A string rather than a pointer, because one result holds NUL bytes. When hello is cut to
        // he, the write still lands at offset 5: two letters, three zero bytes, then XY make 7
        // bytes.
        std::string after;
    } cases[] = {
        {"another appended", SF_WRITE | SF_APPEND, "hello, more", "helloXYmore"},
        {"another cut it", SF_WRITE | SF_APPEND, "he", std::string("he\0\0\0XY", 7)},
        {"append writes, another appended", SF_WRITE | SF_APPEND | SF_APPEND_WRITES, "hello, more",
         "hello, moreXY"},
        {"append writes, another cut it", SF_WRITE | SF_APPEND | SF_APPEND_WRITES, "he", "heXY"},
        {"exclusive append writes", SF_WRITE | SF_EXCLUSIVE | SF_APPEND_WRITES, "he", "heXY"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "f" + std::to_string(serial++);
        const std::string path = dir / name;
        // An exclusive open needs the name to be free, so in that case the file first gets its
        // content from the other writer.
        if (!(c.flags & SF_EXCLUSIVE)) dir.Write(name, "hello");
        StdFile file(Wide(path).c_str(), c.flags);
        ASSERT_EQ(file.Error(), 0);
        // Rewrites the same file in place, so the descriptor that is already open sees the change;
        // a new file under the same name would not reach it.
        dir.Write(name, c.other);
        ASSERT_EQ(file.Write("XY", 2), 0);
        ASSERT_EQ(file.Close(), 0);
        EXPECT_EQ(ReadWholeFile(path), c.after);
    }
}

TEST(StdFile, CloseOnExecUnlessKeptOpen) {
    ScratchDir dir;
    std::string path = dir.Write("f", "x");
    // The flag decides whether a program started later inherits the descriptor; without
    // SF_KEEP_OPEN it is closed on exec.
    for (unsigned extra : {0u, static_cast<unsigned>(SF_KEEP_OPEN)}) {
        StdFile file(path.c_str(), SF_READ | extra);
        ASSERT_EQ(file.Error(), 0);
        int descriptor_flags = fcntl(file.Descriptor(), F_GETFD);
        EXPECT_EQ((descriptor_flags & FD_CLOEXEC) != 0, extra == 0);
    }
}

TEST(StdFile, ExclusiveCreateRefusesSymbolicLinks) {
    ScratchDir dir;
    std::string target = dir / "target";
    std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);  // dangling
    // An exclusive create fails on a symbolic link even when its target is missing. Following the
    // link would create a file at a place chosen by whoever made it.
    StdFile file(link.c_str(), SF_WRITE | SF_EXCLUSIVE);
    EXPECT_EQ(file.Error(), EEXIST);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target must not be created";
}

TEST(StdFile, ReadLineTable) {
    struct Case {
        const char* name;
        std::string content;
        int size;
        std::vector<std::pair<int, std::string>> lines;  // answer, text; the last is the end
    };
    const std::string longest(10000, 'x');
    // The size counts the closing NUL, so size 4 gives abc and then def, and 10000 letters with
    // size 5000 come as 4999, 4999 and 2. Each piece answers 0 like a whole line. A line end at
    // the very end of the file does not start another, empty line.
    const Case cases[] = {
        {"CR LF", "ab\r\ncd\r\n", 100, {{0, "ab"}, {0, "cd"}, {-1, ""}}},
        {"LF and last line without end", "ab\ncd", 100, {{0, "ab"}, {0, "cd"}, {-1, ""}}},
        {"empty lines", "\n\r\n", 100, {{0, ""}, {0, ""}, {-1, ""}}},
        {"NUL ends a line", std::string("a\0b\n", 4), 100, {{0, "a"}, {0, "b"}, {-1, ""}}},
        {"short buffer splits", "abcdef", 4, {{0, "abc"}, {0, "def"}, {-1, ""}}},
        {"line longer than the file buffer",
         longest + "\nz\n",
         5000,
         {{0, std::string(4999, 'x')}, {0, std::string(4999, 'x')}, {0, "xx"}, {0, "z"}, {-1, ""}}},
        {"empty file", "", 100, {{-1, ""}, {-1, ""}}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write("lines", c.content);
        StdFile file(path.c_str(), SF_READ);
        // Filled with question marks, so that a call which forgets to end the text, also at the
        // end of the file, is noticed.
        std::vector<char> buffer(c.size, '?');
        for (const auto& [answer, text] : c.lines) {
            ASSERT_EQ(file.ReadLine(buffer.data(), c.size), answer);
            ASSERT_EQ(std::string(buffer.data()), text);
        }
    }
}

TEST(StdFile, EndOfFileIsStickyForReadsButNotWrites) {
    ScratchDir dir;
    std::string path = dir.Write("f", "abcd");
    StdFile file(path.c_str(), SF_READ | SF_WRITE | SF_APPEND);
    // SF_APPEND starts at the end of the file, so reading from the start needs this seek.
    ASSERT_EQ(file.Seek(0), 0);
    char buffer[10];
    int count = -1;
    EXPECT_EQ(file.Read(buffer, 10, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(file.Read(buffer, 10, &count), -1);
    EXPECT_EQ(count, 0);
    // Asking for less does not help: the end sticks whatever the size of the read.
    EXPECT_EQ(file.Read(buffer, 1, &count), -1);
    EXPECT_EQ(file.Write("ef", 2), 0);
    // The seek lifts the sticky end. The read that follows must also give ef, which was written
    // just before and has had no explicit flush.
    ASSERT_EQ(file.Seek(2), 0);
    EXPECT_EQ(file.Read(buffer, 10, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "cdef");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), "abcdef");
}

TEST(StdFile, WriteAfterReadContinuesAtLogicalPosition) {
    ScratchDir dir;
    std::string path = dir.Write("f", std::string(10000, 'a'));
    StdFile file(path.c_str(), SF_READ | SF_WRITE | SF_APPEND);
    ASSERT_EQ(file.Seek(0), 0);
    char buffer[3];
    ASSERT_EQ(file.Read(buffer, 3, nullptr), 0);  // the descriptor is 4096 bytes further on
    // Before this write the descriptor has to go back to offset 3, or XY would land behind the
    // bytes read ahead.
    ASSERT_EQ(file.Write("XY", 2), 0);
    EXPECT_EQ(file.Tell(), 5);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), "aaaXY" + std::string(9995, 'a'));
}

TEST(StdFile, TextModeTranslatesOnlyWriteString) {
    ScratchDir dir;
    std::string path = dir / "t";
    StdFile file(path.c_str(), SF_WRITE | SF_CREATE | SF_TEXT);
    // The line feed inside the string becomes CR LF, while the one that WriteLine adds stays a
    // plain LF, even in text mode.
    ASSERT_EQ(file.WriteString("a\nb"), 0);
    ASSERT_EQ(file.WriteLine("c"), 0);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), "a\r\nbc\n");
}

TEST(StdFile, DescriptorZeroIsAValidDescriptor) {
    ScratchDir dir;
    std::string path = dir.Write("f", "zero\n");
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    // open takes the lowest free descriptor, so with 0 closed the file gets 0. A class that took 0
    // for not open would fail here.
    close(0);
    {
        StdFile file(path.c_str(), SF_READ);
        EXPECT_EQ(file.Descriptor(), 0);
        EXPECT_TRUE(file.IsOpen());
        char line[10];
        EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
        EXPECT_STREQ(line, "zero");
        EXPECT_EQ(file.Close(), 0);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 must have been closed by Close";
    // Gives the test process its standard input back for the tests that follow.
    dup2(saved_stdin, 0);
    close(saved_stdin);
}

TEST(StdFile, FailedCloseForgetsDescriptor) {
    ScratchDir dir;
    std::string path = dir / "f";
    StdFile file(path.c_str(), SF_WRITE | SF_CREATE);
    ASSERT_EQ(file.Write("abc", 3), 0);
    close(file.Descriptor());  // pulled away underneath: flush and close must fail
    EXPECT_EQ(file.Close(), EBADF);
    EXPECT_FALSE(file.IsOpen());
    // The failed Close has already let go of the descriptor, so a second one finds nothing to do.
    // Closing the old number again could hit a file opened since.
    EXPECT_EQ(file.Close(), 0);
}

TEST(StdFile, WriteErrorsAreReported) {
    // Opening /dev/full works, but each write to it fails with ENOSPC, as on a full disk.
    StdFile full("/dev/full", SF_WRITE);
    ASSERT_EQ(full.Error(), 0);
    // A whole buffer forces a real write at once, so the error comes from Write itself and not
    // first from Close.
    std::string block(StdFile::kBufferSize, 'x');
    EXPECT_EQ(full.Write(block.data(), static_cast<int>(block.size())), ENOSPC);
    EXPECT_EQ(full.Write("y", 1), ENOSPC) << "write errors stay until a seek or flush";
    EXPECT_EQ(full.Close(), ENOSPC);

    ScratchDir dir;
    std::string path = dir.Write("f", "abc");
    StdFile read_only(path.c_str(), SF_READ);
    EXPECT_EQ(read_only.Write("x", 1), 0);  // buffered
    // The descriptor was opened for reading, so the byte is refused when the buffer is flushed. A
    // caller who ignores the answer of Close would miss the loss.
    EXPECT_EQ(read_only.Close(), EBADF);
}

TEST(StdFile, TimeAfter2038RoundTrips) {
    ScratchDir dir;
    std::string path = dir / "t";
    StdFile file(path.c_str(), SF_WRITE | SF_CREATE);
    // Lies well above 2147483647, the last second that a signed 32-bit time can hold.
    const TimeStamp future(int64_t{4102444800} + 86400 * 365, 123456789);  // in 2101
    ASSERT_EQ(file.Write("x", 1), 0);
    // The byte before this is still in the buffer. If it were written after the stamp, the write
    // would set the modification time to now.
    ASSERT_EQ(file.SetTime(future), 0);
    TimeStamp got;
    ASSERT_EQ(file.GetTime(got), 0);
    EXPECT_EQ(got, future);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), "x") << "SetTime flushes before it stamps";
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, future.seconds);

    StdFile again(path.c_str(), SF_READ);
    // Setting the time works on a file opened for reading. The time packs hour 9, minute 7 and 2
    // units of two seconds, so 09:07:04; an odd second could not be stored.
    ASSERT_EQ(again.SetDosTime(0x3A64, (9 << 11) | (7 << 5) | 2), 0);
    unsigned short date = 0, time = 0;
    ASSERT_EQ(again.GetDosTime(date, time), 0);
    EXPECT_EQ(date, 0x3A64);
    EXPECT_EQ(time, (9 << 11) | (7 << 5) | 2);
}

TEST(StdFile, OpenUtf8KeepsBytesOfNamesThatAreNotUtf8) {
    ScratchDir dir;
    std::string raw = dir.Write("caf\xE9\xFF.txt", "latin");
    StdFile file(raw.c_str(), SF_READ);
    ASSERT_EQ(file.Error(), 0);
    char line[16];
    EXPECT_EQ(file.ReadLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "latin");
    std::wstring name = file.Name();
    // The last nine characters are caf, the two undecodable bytes and .txt. Each such byte becomes
    // a value far above the Unicode range, E9 turning into FFFFFFE9, so it cannot be confused with
    // a real é.
    EXPECT_EQ(name.substr(name.size() - 9),
              std::wstring(L"caf") + wchar_t(0xFFFFFFE9) + wchar_t(0xFFFFFFFF) + L".txt");
}
