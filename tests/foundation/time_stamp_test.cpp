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

namespace {

// The zone named in TZ for the scope, the tests' UTC again afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) { setenv("TZ", zone, 1); }
    ~ZoneScope() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

std::tm Wall(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

bool SameWall(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

// The conversion that sets the zone up once agrees with the C library's mktime, in zones with
// daylight saving on either hemisphere, half-hour and 45-minute offsets and a POSIX rule string,
// wherever a wall-clock time names one instant; where it names two (clocks going back) it answers
// one of them, and where it names none (clocks going forward) the instant after the change.
TEST(TimeStamp, LocalTimeAgreesWithTheLibraryInEveryZone) {
    const char* zones[] = {"Europe/Berlin",    "America/New_York", "Australia/Lord_Howe",    "Asia/Kolkata",
                           "America/St_Johns", "Pacific/Chatham",  "EST5EDT,M3.2.0,M11.1.0", "UTC",
                           "Antarctica/Troll"};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        ZoneScope scope(zone);
        tzset();
        int checked = 0;
        // Every 7 hours 13 minutes 17 seconds from 1975 to 2045: all hours, days and seasons.
        for (int64_t wall = 157766400; wall < 2366841600; wall += 7 * 3600 + 13 * 60 + 17) {
            std::tm asUtc{};
            const time_t t = static_cast<time_t>(wall);
            gmtime_r(&t, &asUtc);
            std::tm request = asUtc;
            const int64_t ours = LocalTimeToSeconds(request);
            std::tm back{};
            ASSERT_TRUE(SecondsToLocalTime(ours, back));
            std::tm forLibrary = asUtc;
            forLibrary.tm_isdst = -1;
            const int64_t theirs = static_cast<int64_t>(std::mktime(&forLibrary));
            std::tm theirsBack{};
            const time_t theirsT = static_cast<time_t>(theirs);
            localtime_r(&theirsT, &theirsBack);
            if (!SameWall(theirsBack, asUtc)) {
                // No such wall-clock time: the offset from before the change moves it forward.
                EXPECT_FALSE(SameWall(back, asUtc)) << wall;
                EXPECT_GT(ours, theirs - 86400) << wall;
                continue;
            }
            EXPECT_TRUE(SameWall(back, asUtc)) << wall;
            if (ours != theirs) {
                // Two instants show this wall-clock time; both are the answer.
                std::tm other{};
                const time_t oursT = static_cast<time_t>(ours);
                localtime_r(&oursT, &other);
                EXPECT_TRUE(SameWall(other, asUtc)) << wall;
                continue;
            }
            ++checked;
        }
        EXPECT_GT(checked, 80000);
    }
}

// Fields out of range carry over as mktime's do; a gap's time comes out after the change.
TEST(TimeStamp, LocalTimeCarriesOverAndCrossesGaps) {
    ZoneScope scope("Europe/Berlin");
    struct Case {
        std::tm wall;
        int64_t expected;
    };
    const Case cases[] = {
        {Wall(2021, 13, 1, 0, 0, 0), 1640991600},         // month 13: January of the next year
        {Wall(2021, 3, 0, 12, 0, 0), 1614510000},         // day 0: the last day of February
        {Wall(2021, 1, 1, -1, 0, 0), 1609455600 - 3600},  // hour -1: the evening before
        {Wall(2021, 1, 1, 0, 0, 86400), 1609455600 + 86400},
        {Wall(2021, 3, 28, 2, 30, 0), 1616895000},  // 02:30 does not exist: 03:30 CEST
        {Wall(2021, 3, 28, 3, 30, 0), 1616895000},
        {Wall(2021, 7, 1, 12, 0, 0), 1625133600},  // summer time
    };
    for (const Case& c : cases) EXPECT_EQ(LocalTimeToSeconds(c.wall), c.expected) << c.wall.tm_mon;
}

// A changed TZ is noticed without anyone calling tzset; DOS words follow the zone in force.
TEST(TimeStamp, ZoneFollowsTheVariable) {
    const unsigned short date = 0x3A64, time = 9 << 11;  // 2009-03-04 09:00:00
    const int64_t utc = TimeStamp(date, time).seconds;
    {
        ZoneScope scope("Asia/Tokyo");
        EXPECT_EQ(TimeStamp(date, time).seconds, utc - 9 * 3600);
        setenv("TZ", "America/New_York", 1);
        EXPECT_EQ(TimeStamp(date, time).seconds, utc + 5 * 3600);
        TDateTime shown;
        TimeStamp(utc, 0).ToDateTime(shown);
        EXPECT_EQ(shown.hour, 4);
    }
    EXPECT_EQ(TimeStamp(date, time).seconds, utc);
}
