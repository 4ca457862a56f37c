#include "foundation/block_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/scratch_dir.h"

namespace {

constexpr int kBlock = CBlockFile::kBlockSize;

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::string PatternBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

void AppendTo(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Overwrites bytes in place, as another program writing the file would.
void OverwriteAt(const std::string& path, off_t at, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Polls the read-ahead thread until its spare buffer holds the block (or thirty seconds pass).
bool WaitForSpare(CBlockFile& file, int64_t block) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (file.GetReadAheadState().spare == block) return true;
        SleepMs(1);
    }
    return false;
}

class BlockFileTest : public ::testing::TestWithParam<bool> {};

// Every way of walking the file gives exactly the file's bytes, with and without the read-ahead
// thread: forwards, backwards, random positions, strides that jump between blocks, and -1 outside.
TEST_P(BlockFileTest, BytesMatchTheFileInEveryAccessOrder) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(5 * kBlock + 1234, 7);
    const std::string path = dir.Write("data", bytes);
    const int64_t size = static_cast<int64_t>(bytes.size());

    CBlockFile file;
    file.SetReadAhead(GetParam());
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    EXPECT_EQ(file.ReadAheadRunning(), GetParam());
    EXPECT_EQ(file.KnownSize(), size);

    for (int64_t p = 0; p < size; ++p) ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p])) << p;
    for (int64_t p = size - 1; p >= 0; --p) ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p])) << p;

    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        int64_t p = random() % size;
        ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p])) << p;
    }
    // Strides across six blocks: every access switches blocks and evicts one.
    for (int64_t p = 0; p < size; p += kBlock - 7)
        ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p])) << p;

    EXPECT_EQ(file.GetByte(size), -1);
    EXPECT_EQ(file.GetByte(size + 5 * kBlock), -1);
    EXPECT_EQ(file.GetByte(-1), -1);
    EXPECT_EQ(file.GetByte(INT64_MIN), -1);
    EXPECT_EQ(file.GetByte(INT64_MAX), -1);
    EXPECT_EQ(file.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, BlockFileTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithThread" : "WithoutThread";
                         });

TEST(BlockFile, ForwardReadOfAShortFileStopsPrefetchingAtTheShortBlock) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(40000, 3);
    const std::string path = dir.Write("data", bytes);
    CBlockFile file;
    file.SetReadAhead(false);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);

    std::vector<int64_t> requested;
    for (int64_t p = 0; p < 40000; ++p) {
        ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p]));
        auto state = file.GetReadAheadState();
        if (static_cast<int>(requested.size()) < state.requests) requested.push_back(state.prefetch);
    }
    // Blocks 0, 16384 and 32768 were loaded; the third holds 7,232 bytes and asks for nothing.
    EXPECT_EQ(requested, (std::vector<int64_t>{16384, 32768}));
    EXPECT_EQ(file.GetByte(40000), -1);
    EXPECT_EQ(file.KnownSize(), 40000);
}

TEST(BlockFile, BackwardReadPrefetchesEachPreviousBlockUntilBlockZero) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(5 * kBlock, 5);
    const std::string path = dir.Write("data", bytes);
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    ASSERT_TRUE(file.ReadAheadRunning());

    ASSERT_EQ(file.GetByte(5 * kBlock - 1), static_cast<uint8_t>(bytes[5 * kBlock - 1]));
    int hits = 0;
    for (int block = 3; block >= 0; --block) {
        // The step into this block was made after the one above had asked for this block.
        int64_t start = int64_t(block) * kBlock;
        if (block < 3) {
            ASSERT_EQ(file.GetReadAheadState().prefetch, start);
            ASSERT_TRUE(WaitForSpare(file, start)) << block;
        }
        for (int64_t p = start + kBlock - 1; p >= start; --p)
            ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p])) << p;
        if (block < 3) {
            EXPECT_EQ(file.GetReadAheadState().spareHits, ++hits);
        }
    }
    // At block 0 nothing lies before: no prefetch.
    EXPECT_EQ(file.GetReadAheadState().prefetch, -1);
}

TEST(BlockFile, ForwardReadTakesPrefetchedBlocksFromTheThread) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(4 * kBlock, 9);
    const std::string path = dir.Write("data", bytes);
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    for (int block = 0; block < 4; ++block) {
        if (block > 0) {
            ASSERT_TRUE(WaitForSpare(file, int64_t(block) * kBlock));
        }
        for (int64_t p = int64_t(block) * kBlock; p < int64_t(block + 1) * kBlock; ++p)
            ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p]));
        EXPECT_EQ(file.GetReadAheadState().spareHits, block);
    }
}

TEST(BlockFile, FiveBlocksLeaveTheFourMostRecentCached) {
    ScratchDir dir;
    const std::string bytes(5 * kBlock, 'a');
    const std::string path = dir.Write("data", bytes);
    CBlockFile file;
    file.SetReadAhead(false);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    for (int block = 0; block < 5; ++block) ASSERT_EQ(file.GetByte(int64_t(block) * kBlock + 10), 'a');

    // Changed behind the cache's back: cached blocks still show 'a', a block read again shows 'b'.
    for (int block = 0; block < 5; ++block) OverwriteAt(dir / "data", off_t(block) * kBlock + 10, "b");
    for (int block = 4; block >= 1; --block) EXPECT_EQ(file.GetByte(int64_t(block) * kBlock + 10), 'a');
    EXPECT_EQ(file.GetByte(10), 'b');
}

TEST(BlockFile, FollowModeSeesAppendedBytesAndTheSizeGrows) {
    ScratchDir dir;
    const std::string path = dir.Write("log", PatternBytes(40000, 1));
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    EXPECT_FALSE(file.Follow());
    ASSERT_GE(file.GetByte(39999), 0);
    EXPECT_EQ(file.GetByte(40000), -1);

    AppendTo(path, "xy");
    // Without follow the end stays where it was known.
    EXPECT_EQ(file.GetByte(40000), -1);
    file.SetFollow(true);
    EXPECT_EQ(file.GetByte(40000), 'x');
    EXPECT_EQ(file.GetByte(40001), 'y');
    EXPECT_EQ(file.GetByte(40002), -1);
    EXPECT_EQ(file.KnownSize(), 40002);

    // Growth into blocks that did not exist at open.
    AppendTo(path, std::string(3 * kBlock, 'z'));
    EXPECT_EQ(file.GetByte(40002 + 3 * kBlock - 1), 'z');
    EXPECT_EQ(file.KnownSize(), 40002 + 3 * kBlock);

    // Every open clears follow.
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    EXPECT_FALSE(file.Follow());
}

// A file cut short while it is read answers -1 where its bytes are gone, never 0xFF or bytes that
// a recycled buffer held before; once it grows again the new bytes are read.
TEST(BlockFile, FileShrinkingAndGrowingWhileOpenInFollowMode) {
    ScratchDir dir;
    const std::string before = PatternBytes(3 * kBlock, 21);
    const std::string path = dir.Write("log", before);
    CBlockFile file;
    file.SetReadAhead(false);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    file.SetFollow(true);
    ASSERT_EQ(file.GetByte(100), static_cast<uint8_t>(before[100]));

    ASSERT_EQ(truncate(path.c_str(), kBlock + 100), 0);
    EXPECT_EQ(file.GetByte(kBlock + 99), static_cast<uint8_t>(before[kBlock + 99]));
    EXPECT_EQ(file.GetByte(kBlock + 100), -1);    // beyond the short block now at 16384
    EXPECT_EQ(file.GetByte(2 * kBlock + 5), -1);  // a block that is gone entirely
    EXPECT_EQ(file.GetByte(2 * kBlock + 5), -1);  // and again: no stale buffer was left behind
    EXPECT_EQ(file.KnownSize(), 3 * kBlock);      // shrinking is not followed

    const std::string after = PatternBytes(4 * kBlock, 22);
    OverwriteAt(path, 0, after);
    EXPECT_EQ(file.GetByte(kBlock + 100), static_cast<uint8_t>(after[kBlock + 100]));
    EXPECT_EQ(file.GetByte(2 * kBlock + 5), static_cast<uint8_t>(after[2 * kBlock + 5]));
    EXPECT_EQ(file.GetByte(4 * kBlock - 1), static_cast<uint8_t>(after[4 * kBlock - 1]));
    EXPECT_EQ(file.KnownSize(), 4 * kBlock);
    // Block 0 stayed cached from before the change.
    EXPECT_EQ(file.GetByte(100), static_cast<uint8_t>(before[100]));
}

TEST(BlockFile, TruncatedFileWithoutFollowAnswersMinusOneInsideTheKnownSize) {
    ScratchDir dir;
    const std::string path = dir.Write("data", std::string(3 * kBlock, 'q'));
    CBlockFile file;
    file.SetReadAhead(false);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    ASSERT_EQ(truncate(path.c_str(), 10), 0);
    for (int64_t p : {int64_t(10), int64_t(kBlock), int64_t(2 * kBlock + 1)}) {
        EXPECT_EQ(file.GetByte(p), -1) << p;
        EXPECT_EQ(file.GetByte(p), -1) << p;
    }
    EXPECT_EQ(file.GetByte(9), 'q');
}

TEST(BlockFile, UnreadableFileAnswersMinusOneEveryTime) {
    ScratchDir dir;
    CBlockFile file;
    // A directory opens but every read fails (EISDIR); its size is not 0.
    ASSERT_EQ(file.Open(Wide(dir.Path()).c_str(), SF_READ), 0);
    ASSERT_GT(file.KnownSize(), 0);
    EXPECT_EQ(file.GetByte(0), -1);
    EXPECT_EQ(file.GetByte(1), -1);
}

// With SF_REGULAR_DATA only a regular file with bytes stays open; an empty file, a directory and a
// kernel file whose status gives size 0 are closed unread with ENODATA.
TEST(BlockFile, RegularDataOpensOnlyRegularFilesWithBytes) {
    ScratchDir dir;
    const std::string full = dir.Write("full", "abc");
    const std::string empty = dir.Write("empty", "");
    const struct {
        std::string path;
        int answer;
    } cases[] = {{full, 0}, {empty, ENODATA}, {dir.Path(), ENODATA}, {"/proc/self/status", ENODATA}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CBlockFile file;
        EXPECT_EQ(file.Open(Wide(c.path).c_str(), SF_READ | SF_REGULAR_DATA), c.answer);
        EXPECT_EQ(file.IsOpen(), c.answer == 0);
        EXPECT_EQ(file.GetByte(0), c.answer == 0 ? 'a' : -1);
    }
    // Without the flag the kernel file is read although its status gives size 0.
    CBlockFile file;
    ASSERT_EQ(file.Open(L"/proc/self/status", SF_READ), 0);
    EXPECT_EQ(file.GetByte(0), 'N');
}

TEST(BlockFile, CloseAndReopen) {
    ScratchDir dir;
    const std::string first = dir.Write("first", std::string(kBlock, '1'));
    const std::string second = dir.Write("second", std::string(kBlock / 2, '2'));
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(first).c_str(), SF_READ), 0);
    ASSERT_EQ(file.GetByte(5), '1');

    // Reopening without Close keeps the thread and forgets the old file's blocks.
    ASSERT_EQ(file.Open(Wide(second).c_str(), SF_READ), 0);
    EXPECT_TRUE(file.ReadAheadRunning());
    EXPECT_EQ(file.GetByte(5), '2');
    EXPECT_EQ(file.GetByte(kBlock / 2), -1);
    EXPECT_EQ(file.KnownSize(), kBlock / 2);

    // A closed file answers -1 even where the last block was.
    EXPECT_EQ(file.Close(), 0);
    EXPECT_FALSE(file.ReadAheadRunning());
    EXPECT_EQ(file.GetByte(5), -1);

    EXPECT_EQ(file.Open(Wide(dir / "missing").c_str(), SF_READ), ENOENT);
    EXPECT_EQ(file.OpenError(), ENOENT);
    EXPECT_EQ(file.GetByte(0), -1);
    EXPECT_FALSE(file.ReadAheadRunning());

    CBlockFile constructed(Wide(first).c_str());
    EXPECT_EQ(constructed.OpenError(), 0);
    EXPECT_EQ(constructed.GetByte(kBlock - 1), '1');
}

// Opening, reading a little and closing over and over: Close must wait for a read the thread has
// in hand and for the thread's end (the ThreadSanitizer build watches this one).
TEST(BlockFile, RepeatedOpenReadCloseWithTheThreadBusy) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(8 * kBlock, 4);
    const std::string path = dir.Write("data", bytes);
    std::mt19937 random(2);
    for (int round = 0; round < 60; ++round) {
        CBlockFile file;
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
        int64_t p = int64_t(random() % 8) * kBlock;
        ASSERT_EQ(file.GetByte(p), static_cast<uint8_t>(bytes[p]));
        // Ranges read under the same lock as the thread's reads.
        char range[100];
        unsigned n = sizeof range;
        ASSERT_EQ(file.ReadAt(p + 3, range, n), 0);
        ASSERT_EQ(std::string(range, n), bytes.substr(p + 3, sizeof range));
        if (round % 2) {
            ASSERT_EQ(file.Close(), 0);
        }
    }
}

TEST(BlockFile, ReadAtAndReadNext) {
    ScratchDir dir;
    const std::string path = dir.Write("twelve", "0123456789AB");
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);

    char buffer[16] = {};
    unsigned count = 99;
    file.SetSequentialPosition(5);
    EXPECT_EQ(file.ReadNext(buffer, 10, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(buffer, 7), "56789AB");
    EXPECT_EQ(file.SequentialPosition(), 12);
    EXPECT_EQ(file.ReadNext(buffer, 10, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.SequentialPosition(), 12);

    unsigned n = 4;
    EXPECT_EQ(file.ReadAt(2, buffer, n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    n = 4;
    EXPECT_EQ(file.ReadAt(12, buffer, n), -1);
    // GetByte and the range reads share the file without disturbing each other.
    EXPECT_EQ(file.GetByte(11), 'B');
    n = 2;
    EXPECT_EQ(file.ReadAt(0, buffer, n), 0);
    EXPECT_EQ(std::string(buffer, 2), "01");
}

// Ranges read in pieces of every size, forwards, backwards and by jumps, give the file's bytes up to
// its end, while another part of the program moves the descriptor's offset between the reads (the
// hole scans do).
TEST(BlockFile, ReadAtInPiecesOfEverySizeGivesTheFilesBytes) {
    ScratchDir dir;
    const std::string bytes = PatternBytes(3 * CBlockFile::kRangeSize + 1017, 11);
    const std::string path = dir.Write("data", bytes);
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    const int64_t size = static_cast<int64_t>(bytes.size());
    std::mt19937 random(5);
    for (unsigned piece : {1u, 3u, 46u, 512u, 4096u, 65535u, 65536u, 65537u, 100000u}) {
        SCOPED_TRACE(piece);
        std::vector<char> buffer(piece);
        std::vector<int64_t> starts;
        for (int64_t at = 0; at < size; at += piece) starts.push_back(at);
        std::vector<int64_t> order = starts;
        order.insert(order.end(), starts.rbegin(), starts.rend());
        for (int i = 0; i < 50; ++i) order.push_back(static_cast<int64_t>(random() % (size + 10)));
        for (int64_t at : order) {
            lseek(file.Descriptor(), static_cast<off_t>(random() % size), SEEK_SET);
            unsigned n = piece;
            const int result = file.ReadAt(at, buffer.data(), n);
            if (at >= size) {
                EXPECT_EQ(result, -1) << at;
                continue;
            }
            ASSERT_EQ(result, 0) << at;
            ASSERT_EQ(std::string(buffer.data(), n), bytes.substr(static_cast<size_t>(at), piece)) << at;
        }
    }
}

// What the range reads keep is never served after the bytes changed: a write through the same
// object (waiting in its buffer, or flushed by a seek), a cut, and another program's write that
// Changed() has seen.
TEST(BlockFile, ReadAtNeverServesBytesOlderThanAWriteOrAChange) {
    ScratchDir dir;
    std::string bytes = PatternBytes(100000, 3);
    const std::string path = dir.Write("data", bytes);
    auto readAt = [](CBlockFile& file, int64_t at, unsigned count) {
        std::string out(count, '\0');
        unsigned n = count;
        if (file.ReadAt(at, &out[0], n) != 0) return std::string("(none)");
        out.resize(n);
        return out;
    };
    {
        CBlockFile file;
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ | SF_WRITE | SF_APPEND), 0);
        EXPECT_EQ(readAt(file, 10, 8), bytes.substr(10, 8));
        ASSERT_EQ(file.Seek(12), 0);
        ASSERT_EQ(file.Write("XYZ", 3), 0);  // still in the buffer
        bytes.replace(12, 3, "XYZ");
        EXPECT_EQ(readAt(file, 10, 8), bytes.substr(10, 8));
        ASSERT_EQ(file.Seek(30), 0);
        ASSERT_EQ(file.Write("QQ", 2), 0);
        ASSERT_EQ(file.Seek(0), 0);  // written by the switch back to reading
        bytes.replace(30, 2, "QQ");
        EXPECT_EQ(readAt(file, 28, 6), bytes.substr(28, 6));
        ASSERT_EQ(file.Truncate(40), 0);
        EXPECT_EQ(readAt(file, 28, 100), bytes.substr(28, 12));
        ASSERT_EQ(file.Close(), 0);
    }
    bytes.resize(40);
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    EXPECT_EQ(readAt(file, 20, 10), bytes.substr(20, 10));
    OverwriteAt(path, 20, "changed!!!");
    // Another second, so that the change shows in the times whatever the clock's grain.
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(file.Changed());
    EXPECT_EQ(readAt(file, 20, 10), "changed!!!");
}

TEST(BlockFile, ReadLineFollowsTheBufferedFileRules) {
    ScratchDir dir;
    const std::string path = dir.Write("lines", std::string("ab\r\n\nlong line\0z\r\r\nabcdef", 25));
    CBlockFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    char buffer[64];
    struct Expected {
        int size;
        int result;
        const char* text;
    };
    const Expected table[] = {
        {64, 0, "ab"}, {64, 0, ""},    {64, 0, "long line"}, {64, 0, "z"},
        {4, 0, "abc"}, {64, 0, "def"}, {64, -1, ""},         {64, -1, ""},
    };
    for (const auto& e : table) {
        EXPECT_EQ(file.ReadLine(buffer, e.size), e.result) << e.text;
        EXPECT_STREQ(buffer, e.text);
    }
}

}  // namespace
