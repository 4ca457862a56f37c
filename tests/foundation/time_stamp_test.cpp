#include "foundation/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Local-time conversions are checked in UTC, whatever the machine is set to.
const bool kUtc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

}  // namespace

TEST(TimeStamp, DosWordsToTime) {
    struct Case {
        unsigned short date, time;
        TDateTime expected;
    };
    const Case cases[] = {
        {0x3A64, (9 << 11) | (7 << 5) | 2, {2009, 3, 4, 9, 7, 4, 0}},
        {0x3A64, 29, {2009, 3, 4, 0, 0, 58, 0}},
        {(0 << 9) | (1 << 5) | 1, 0, {1980, 1, 1, 0, 0, 0, 0}},
        {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, {2107, 12, 31, 23, 59, 58, 0}},
    };
    for (const Case& c : cases) {
        TDateTime got;
        TimeStamp(c.date, c.time).ToDateTime(got);
        EXPECT_EQ(got.year, c.expected.year);
        EXPECT_EQ(got.month, c.expected.month);
        EXPECT_EQ(got.day, c.expected.day);
        EXPECT_EQ(got.hour, c.expected.hour);
        EXPECT_EQ(got.minute, c.expected.minute);
        EXPECT_EQ(got.second, c.expected.second);
        EXPECT_EQ(TimeStamp(c.date, c.time).nanoseconds, 0);
    }
}

TEST(TimeStamp, TimeToDosWords) {
    struct Case {
        TDateTime time;
        unsigned short date, dos_time;
    };
    const Case cases[] = {
        {{2009, 3, 4, 9, 7, 59, 0}, 0x3A64, (9 << 11) | (7 << 5) | 29},  // odd seconds round down
        {{2009, 3, 4, 0, 0, 0, 0}, 0x3A64, 0},
        {{2108, 1, 1, 0, 0, 0, 0}, (0 << 9) | (1 << 5) | 1, 0},  // the year field keeps 7 bits
        {{1979, 12, 31, 0, 0, 0, 0}, (127 << 9) | (12 << 5) | 31, 0},
    };
    for (const Case& c : cases) {
        unsigned short date = 0, time = 0;
        TimeStamp(c.time).ToDosDateTime(date, time);
        EXPECT_EQ(date, c.date) << c.time.year;
        EXPECT_EQ(time, c.dos_time) << c.time.year;
    }
}

TEST(TimeStamp, SecondsAfter2038AndBefore1970) {
    TDateTime broken{2100, 6, 1, 12, 30, 15, 42};
    TimeStamp stamp(broken);
    EXPECT_EQ(stamp.seconds, int64_t{4115536215});
    EXPECT_EQ(stamp.nanoseconds, 42);
    TDateTime back;
    stamp.ToDateTime(back);
    EXPECT_EQ(back.year, 2100);
    EXPECT_EQ(back.second, 15);
    EXPECT_EQ(back.nanoseconds, 42);

    TimeStamp(int64_t{-86400}, 0).ToDateTime(back);
    EXPECT_EQ(back.year, 1969);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.day, 31);
}

TEST(TimeStamp, NowAndSecondsNowAgree) {
    TimeStamp now = TimeStamp::Now();
    long double seconds = SecondsNow();
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(now.seconds), 5.0);
    EXPECT_TRUE(TimeStamp(1, 5) < TimeStamp(2, 0));
    EXPECT_TRUE(TimeStamp(1, 5) < TimeStamp(1, 6));
    EXPECT_FALSE(TimeStamp(1, 5) < TimeStamp(1, 5));
}

TEST(TimeStamp, Format) {
    struct Case {
        TDateTime time;
        const char* text;
    };
    const Case cases[] = {
        {{2009, 3, 4, 9, 7, 5, 500000000}, "2009-03-04  9:07:05.5"},
        {{2009, 3, 4, 9, 7, 5, 0}, "2009-03-04  9:07:05"},
        {{2009, 3, 4, 19, 7, 5, 1}, "2009-03-04 19:07:05.000000001"},
        {{2100, 12, 31, 23, 59, 59, 120}, "2100-12-31 23:59:59.00000012"},
    };
    for (const Case& c : cases) EXPECT_STREQ(TimeStamp(c.time).Format().Data(), c.text);
}
