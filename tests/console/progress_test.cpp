/*
 * Tests the progress boxes, which a background thread draws once a job has lasted a second and
 * refreshes every 250 ms. The thread's wait is replaced by FakeWait, so time passes only when a
 * test calls Advance. A test then calls WaitsBegun for the next wait, which proves that the
 * drawing before it is done, and reads the screen under the console lock. The last test puts the
 * real wait back and measures true time.
 */
#include "console/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "console/console_lock.h"
#include "console/dialog.h"
#include "tests/console/dialog_fixture.h"

namespace {

// A clock that only the test moves. The progress thread's waits end when the clock reaches their
// deadline or when the stop event is posted.
struct FakeClock {
    std::mutex mutex;
    std::condition_variable changed;
    long now = 0;
    int waits = 0;  // waits begun so far
};
// FakeWait is installed as a plain function without a context argument, so it finds the clock of
// the running test through this pointer.
FakeClock* fakeClock = nullptr;

int FakeWait(CEventSem* stop, int ms) {
    std::unique_lock<std::mutex> lock(fakeClock->mutex);
    long deadline = fakeClock->now + ms;
    // The deadline is fixed before the wait is counted, both under the mutex. Once WaitsBegun has
    // seen the count, an Advance is sure to be measured against this deadline.
    fakeClock->waits++;
    fakeClock->changed.notify_all();
    for (;;) {
        // The stop event is tested first, so a stop wins over a deadline reached at the same time.
        // The result is 0 for a stop and 110 for a timeout.
        if (stop->Wait(0) == 0) return 0;
        if (fakeClock->now >= deadline) return 110;
        // Posting the stop event does not signal this condition variable, so the wait wakes every
        // 5 ms to look at it again.
        fakeClock->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

class ProgressTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The pointer must be set before the wait function is installed, since FakeWait uses it
        // without a check. TearDown undoes the two in the opposite order.
        fakeClock = &clock;
        SetProgressWait(FakeWait);
        console->FillRect(0, 0, 80, 25, 0x07);
    }
    void TearDown() override {
        SetProgressWait(nullptr);
        fakeClock = nullptr;
    }

    // Waits until the thread has begun its n-th wait, so everything before it has been drawn.
    bool WaitsBegun(int n) {
        std::unique_lock<std::mutex> lock(clock.mutex);
        // The limit of ten real seconds turns a stuck thread into a failed assertion instead of a
        // hanging test.
        return clock.changed.wait_for(lock, std::chrono::seconds(10), [&] { return clock.waits >= n; });
    }
    void Advance(long ms) {
        std::lock_guard<std::mutex> lock(clock.mutex);
        clock.now += ms;
        clock.changed.notify_all();
    }
    std::wstring Row(int x, int y, int n) {
        // The progress thread may be drawing at the same moment, so the cells are read under the
        // lock.
        ConsoleLockGuard lock;
        return Screen(x, y, n);
    }
    bool ScreenUntouched() {
        ConsoleLockGuard lock;
        for (int y = 0; y < 25; y++)
            for (int x = 0; x < 80; x++)
                if (console->CellAt(x, y)->character != L' ' || console->CellAt(x, y)->colour != 0x07)
                    return false;
        return true;
    }

    // The clock is part of the fixture, which is built anew for each test, so time and the wait
    // count start at 0.
    FakeClock clock;
};

// The directory box: 35 x 6 at ((80 - 35) / 2, (25 - 6) / 3) = (22, 6); client from (23, 7).
TEST_F(ProgressTest, DirReadProgressIsSilentForASecondThenSpins) {
    std::atomic<int> counter{0};
    {
        DirReadProgress progress(&counter);
        ASSERT_TRUE(WaitsBegun(1));
        Advance(900);
        counter = 1234;
        // 900 + 99 = 999 ms, one short of the second, so nothing may be drawn yet. The next
        // millisecond ends the first wait.
        Advance(99);
        EXPECT_TRUE(ScreenUntouched());
        Advance(1);
        ASSERT_TRUE(WaitsBegun(2));
        EXPECT_EQ(Row(27, 8, 19), L"Reading directory: ");
        EXPECT_EQ(Row(46, 8, 1), L"-");
        EXPECT_EQ(Row(27, 9, 19), L"Files:        1,234");
        EXPECT_EQ(progress.Box()->LeftEdge(), 22);
        EXPECT_EQ(progress.Box()->TopEdge(), 6);
        const wchar_t* spinner = L"\\|/-";
        std::wstring previous = L"-";
        // Each frame takes exactly 250 ms: after 249 the old character must still stand. Round i
        // ends with wait 3 + i, because waits 1 and 2 came before the loop.
        for (int i = 0; i < 4; i++) {
            Advance(249);
            EXPECT_EQ(Row(46, 8, 1), previous) << i;  // not yet
            Advance(1);
            ASSERT_TRUE(WaitsBegun(3 + i));
            previous = std::wstring(1, spinner[i]);
            EXPECT_EQ(Row(46, 8, 1), previous) << i;
        }
        counter = 99;
        Advance(250);
        ASSERT_TRUE(WaitsBegun(7));
        // The number is padded to the same width as before, so no digit of "1,234" is left behind.
        EXPECT_EQ(Row(27, 9, 19), L"Files:           99");
    }
    // Destroying it stops the thread and restores the screen.
    EXPECT_TRUE(ScreenUntouched());
}

TEST_F(ProgressTest, AQuickJobShowsNothing) {
    std::atomic<int> counter{5};
    {
        DirReadProgress progress(&counter);
        ASSERT_TRUE(WaitsBegun(1));
        Advance(900);
    }
    EXPECT_TRUE(ScreenUntouched());
    // The thread was stopped during its first wait, so no second one began and the count can be
    // read without the mutex.
    EXPECT_EQ(clock.waits, 1);
}

// The file box: 40 x 5 at (20, 6); client from (21, 7); the bar at client (1, 2).
TEST_F(ProgressTest, FileReadProgressShowsTheCaptionAndTheBar) {
    // The counters are declared before the progress object because its thread reads them until it
    // is destroyed.
    std::atomic<int64_t> done{0}, total{0};
    FileReadProgress progress(&done, &total, Estring("Loading file"));
    ASSERT_TRUE(WaitsBegun(1));
    Advance(1000);
    ASSERT_TRUE(WaitsBegun(2));
    EXPECT_EQ(Row(21, 7, 38), L"             Loading file             ");
    EXPECT_EQ(Row(22, 9, 36), std::wstring(36, L'\u2591'));  // total 0: an empty bar
    total = 10000;
    done = 5000;
    Advance(250);
    ASSERT_TRUE(WaitsBegun(3));
    // Half of the total fills half of the 36 cells, which is 18. The counters are changed while
    // the thread waits, so it does not see one new value with one old.
    EXPECT_EQ(Row(22, 9, 36), std::wstring(18, L'\u2588') + std::wstring(18, L'\u2591'));
    // Counters past the total never overrun the bar; huge counters keep their precision.
    done = 20000;
    Advance(250);
    ASSERT_TRUE(WaitsBegun(4));
    EXPECT_EQ(Row(22, 9, 36), std::wstring(36, L'\u2588'));
    total = int64_t(1) << 40;
    done = total / 4;
    Advance(250);
    ASSERT_TRUE(WaitsBegun(5));
    // A quarter of 2 to the power of 40 fills 36 / 4 = 9 cells.
    EXPECT_EQ(Row(22, 9, 36), std::wstring(9, L'\u2588') + std::wstring(27, L'\u2591'));
}

TEST_F(ProgressTest, RealClockShowsTheBoxAfterASecond) {
    // This must come before the construction, so that the thread's first wait already uses the
    // real clock.
    SetProgressWait(nullptr);
    std::atomic<int> counter{7};
    DirReadProgress progress(&counter);
    auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        if (Row(27, 8, 18) == L"Reading directory:") {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(shown);
    // The start is read after the thread was created, so slightly less than a second may be
    // measured; 950 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

}  // namespace
