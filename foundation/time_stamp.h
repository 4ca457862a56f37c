#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/estring.h"

// A broken-down local time; the fields are plain so that dialogs can edit them one by one.
struct TDateTime {
    int year = 0;   // four digits
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;   // 0-23
    int minute = 0;
    int second = 0;
    int nanoseconds = 0;
};

// A point in time. Seconds are 64-bit so that dates after 2038 survive a round trip.
class TimeStamp {
public:
    int32_t nanoseconds = 0;
    int64_t seconds = 0;  // since 1970-01-01 00:00 UTC

    TimeStamp() = default;
    TimeStamp(int64_t seconds_since_1970, int32_t nanoseconds_part)
        : nanoseconds(nanoseconds_part), seconds(seconds_since_1970) {}
    // Local time from the DOS date and time words of archives and the date commands.
    TimeStamp(unsigned short dos_date, unsigned short dos_time);
    explicit TimeStamp(const TDateTime& local_time);

    void ToDosDateTime(unsigned short& dos_date, unsigned short& dos_time) const;
    void ToDateTime(TDateTime& local_time) const;

    // "%04d-%02d-%02d %2d:%02d:%02d" in local time, then ".%09d" of the nanoseconds with its
    // trailing zeros removed when there are any.
    Estring Format() const;

    static TimeStamp Now();

    bool operator==(const TimeStamp& other) const {
        return seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
    bool operator!=(const TimeStamp& other) const { return !(*this == other); }
    bool operator<(const TimeStamp& other) const {
        return seconds != other.seconds ? seconds < other.seconds : nanoseconds < other.nanoseconds;
    }
};

// Local time conversions with the zone set up once per process. glibc's mktime (and localtime)
// look the zone up again on every call, which with TZ unset means re-reading /etc/localtime; these
// read it once, and again only when the TZ variable itself changes.
// The seconds of a broken-down local time, fields out of range carried over as mktime does; the
// daylight-saving field is ignored (the zone decides). A time that falls into a gap of a forward
// change is taken with the offset before the change.
int64_t LocalTimeToSeconds(const std::tm& local);
// The broken-down local time of the seconds (localtime_r's answer).
bool SecondsToLocalTime(int64_t seconds, std::tm& local);

// The real-time clock with a fraction, for elapsed times and rates.
long double SecondsNow();
