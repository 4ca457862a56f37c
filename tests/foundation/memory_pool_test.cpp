/*
 * Checks that a pool hands out aligned records from a chain of blocks, by comparing the returned
 * pointers with the block list seen through BlockCount and BlockAt. Small requests advance through
 * the newest block, and one that does not fit opens another block, so the tests predict block
 * sizes from the requests alone. Each test builds its own pool and shares no state with the
 * others. The exhaustion test is the exception in form: it starts this program again and judges
 * the second run by its exit status.
 */
#include "foundation/memory_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % kAlign == 0;
}

}  // namespace

// Rounding shows in the distances: with an alignment of 16, requests of 10, 10 and 1 bytes put the
// records at offsets 0, 16, 32 and 48.
TEST(MemoryPool, SmallAllocationsAreConsecutiveAndAligned) {
    MemoryPool pool;
    ASSERT_EQ(pool.BlockCount(), 1);
    char* first = static_cast<char*>(pool.Alloc(10));
    char* second = static_cast<char*>(pool.Alloc(10));
    char* third = static_cast<char*>(pool.Alloc(1));
    char* fourth = static_cast<char*>(pool.Alloc(32));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, pool.BlockAt(0)->base);
    // Each record starts at the next position aligned for any type.
    EXPECT_EQ(second - first, static_cast<ptrdiff_t>(kAlign));
    EXPECT_EQ(third - second, static_cast<ptrdiff_t>(kAlign));
    EXPECT_EQ(fourth - third, static_cast<ptrdiff_t>(kAlign));
    for (char* p : {first, second, third, fourth}) EXPECT_TRUE(Aligned(p));
    EXPECT_EQ(pool.BlockCount(), 1);

    // A long double and a 64-bit integer stored in pool memory (UBSan checks the alignment).
    auto* number = static_cast<long double*>(pool.Alloc(sizeof(long double)));
    *number = 1.5L;
    auto* count = static_cast<int64_t*>(pool.Alloc(sizeof(int64_t)));
    *count = -1;
    // Read back after the second store, so overlapping records would show as a changed value.
    EXPECT_EQ(*number, 1.5L);
}

// A zero-byte request gives no address of its own: the following request receives the same
// pointer, so the two must not be told apart by address.
TEST(MemoryPool, ZeroBytesAnswerTheFreePositionWithoutUsingIt) {
    MemoryPool pool;
    pool.Alloc(16);
    void* empty = pool.Alloc(0);
    void* next = pool.Alloc(16);
    EXPECT_EQ(empty, next);
}

// Sizes count after rounding up to the alignment. With an alignment of 16, 65530 becomes 65536 and
// fills the block, so 10 more bytes need another; 65000 becomes 65008 and leaves 528, too few for
// 1000.
TEST(MemoryPool, BlocksForLargeAndLeftoverRequests) {
    struct Case {
        const char* what;
        std::vector<size_t> requests;
        std::vector<size_t> want_block_sizes;
    } cases[] = {
        {"a block holds exactly 64 KB", {0x8000, 0x8000}, {0x10000}},
        {"one byte more starts a block", {0x8000, 0x8000, 1}, {0x10000, 0x10000}},
        {"large request gets its exact size", {70000}, {0x10000, 70000}},
        {"small request after a large one: new block", {70000, 10}, {0x10000, 70000, 0x10000}},
        {"leftover of a full block is given up", {65530, 10}, {0x10000, 0x10000}},
        {"leftover is not reused later", {65000, 1000, 100}, {0x10000, 0x10000}},
    };
    for (const Case& c : cases) {
        MemoryPool pool;
        for (size_t n : c.requests) {
            char* p = static_cast<char*>(pool.Alloc(n));
            ASSERT_NE(p, nullptr) << c.what;
            std::memset(p, 0xAB, n);  // ASan: the whole record is usable
            EXPECT_TRUE(Aligned(p)) << c.what;
        }
        std::vector<size_t> sizes;
        for (int i = 0; i < pool.BlockCount(); ++i) sizes.push_back(pool.BlockAt(i)->size);
        EXPECT_EQ(sizes, c.want_block_sizes) << c.what;
    }
}

TEST(MemoryPool, LargeRequestBeginsItsOwnBlock) {
    MemoryPool pool;
    pool.Alloc(10);
    char* big = static_cast<char*>(pool.Alloc(100000));
    ASSERT_EQ(pool.BlockCount(), 2);
    EXPECT_EQ(big, pool.BlockAt(1)->base);
    EXPECT_EQ(pool.BlockAt(1)->size, 100000u);
}

// The sanitizers abort on an impossible malloc unless told to answer null, and they read that option
// only at start-up: the case runs in a fresh copy of this test program.
TEST(MemoryPool, ExhaustedMemoryAnswersNullAndThePoolGoesOn) {
    // The variable marks the second run. Without it the fresh copy would fork and start itself
    // again without end.
    if (getenv("YV_POOL_EXHAUSTION_CHILD") == nullptr) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
                // Appending keeps the options already in the environment.
                std::string options = getenv(name) ? getenv(name) : "";
                options += ":allocator_may_return_null=1";
                setenv(name, options.c_str(), 1);
            }
            setenv("YV_POOL_EXHAUSTION_CHILD", "1", 1);
            execl("/proc/self/exe", "test_foundation",
                  "--gtest_filter=MemoryPool.ExhaustedMemoryAnswersNullAndThePoolGoesOn", nullptr);
            // Reached only when execl fails; the status 127 then fails the parent's check for 0.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    MemoryPool pool;
    void* small = pool.Alloc(10);
    ASSERT_NE(small, nullptr);
    // Beyond any address space: malloc must fail, whatever the sign of the size.
    EXPECT_EQ(pool.Alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(pool.Alloc(SIZE_MAX / 2 + 1), nullptr);
    void* after = pool.Alloc(10);
    EXPECT_NE(after, nullptr);
    std::memset(after, 0, 10);
}

TEST(MemoryPool, ResetLeavesOneEmptyBlock) {
    MemoryPool pool;
    // With an alignment of 16 each record takes 1008 bytes, so 65 fit in a block and 100 need two;
    // the large request adds a third.
    for (int i = 0; i < 100; ++i) pool.Alloc(1000);
    pool.Alloc(200000);
    ASSERT_GT(pool.BlockCount(), 2);
    pool.Reset();
    ASSERT_EQ(pool.BlockCount(), 1);
    // Fetched after Reset, since block pointers taken earlier may no longer be valid.
    const MemoryPoolBlock* block = pool.BlockAt(0);
    EXPECT_EQ(block->size, MemoryPool::kBlockSize);
    EXPECT_EQ(block->next, block->base);
    EXPECT_EQ(pool.Alloc(10), block->base);
}
