#include "foundation/time_stamp.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

int64_t FloorDivide(int64_t value, int64_t by) {
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar), month 1-12.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDivide(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The zone as the process has it: set up on first use and again only when TZ changes (a test, or
// a user command that sets it). Every conversion goes through here, under one lock, so that the
// cache of day offsets below always belongs to the zone in force.
class LocalZone {
public:
    static LocalZone& Instance() {
        static LocalZone zone;
        return zone;
    }

    int64_t ToSeconds(const std::tm& local) {
        std::lock_guard<std::mutex> hold(lock_);
        Refresh();
        const int64_t months = static_cast<int64_t>(local.tm_mon);
        const int64_t year = static_cast<int64_t>(local.tm_year) + 1900 + FloorDivide(months, 12);
        const int64_t month = months - FloorDivide(months, 12) * 12 + 1;
        int64_t day = DaysFromCivil(year, month, 1) + local.tm_mday - 1;
        int64_t secondsOfDay = static_cast<int64_t>(local.tm_hour) * 3600 +
                               static_cast<int64_t>(local.tm_min) * 60 + local.tm_sec;
        day += FloorDivide(secondsOfDay, 86400);
        secondsOfDay -= FloorDivide(secondsOfDay, 86400) * 86400;
        const int64_t wall = day * 86400 + secondsOfDay;  // the wall-clock reading taken as UTC

        long offset = 0;
        if (UniformDay(day, offset)) return wall - offset;
        // A day with a change: the offset that agrees with the instant it gives.
        const long first = OffsetAt(wall - OffsetAt(wall));
        const long second = OffsetAt(wall - first);
        if (second == first) return wall - first;
        if (OffsetAt(wall - second) == second) return wall - second;
        // The reading does not exist (clocks went forward over it): the offset from before.
        return wall - (first < second ? first : second);
    }

    bool ToLocal(int64_t seconds, std::tm& local) {
        std::lock_guard<std::mutex> hold(lock_);
        Refresh();
        const time_t t = static_cast<time_t>(seconds);
        return localtime_r(&t, &local) != nullptr;
    }

private:
    LocalZone() { Refresh(); }

    // localtime_r sets the zone up once and never looks at TZ again; tzset is called here only when
    // the variable is not what it was, so an unset TZ costs one reading of /etc/localtime.
    void Refresh() {
        const char* now = std::getenv("TZ");
        const bool set = now != nullptr;
        if (initialised_ && set == tzSet_ && (!set || tz_ == now)) return;
        tzSet_ = set;
        tz_ = set ? now : "";
        tzset();
        initialised_ = true;
        for (CachedDay& entry : days_) entry.valid = false;
    }

    static long OffsetAt(int64_t seconds) {
        const time_t t = static_cast<time_t>(seconds);
        std::tm local{};
        if (localtime_r(&t, &local) == nullptr) return 0;
        return local.tm_gmtoff;
    }

    // True, with the offset, when the local day has one offset from before its start to after its
    // end (the widest offsets are -12 and +14 hours).
    bool UniformDay(int64_t day, long& offset) {
        CachedDay& entry = days_[static_cast<size_t>(day) & (kCachedDays - 1)];
        if (!entry.valid || entry.day != day) {
            const long before = OffsetAt(day * 86400 - 15 * 3600);
            const long after = OffsetAt(day * 86400 + 86400 + 13 * 3600);
            entry.day = day;
            entry.uniform = before == after;
            entry.offset = before;
            entry.valid = true;
        }
        offset = entry.offset;
        return entry.uniform;
    }

    struct CachedDay {
        int64_t day = 0;
        long offset = 0;
        bool uniform = false;
        bool valid = false;
    };
    static constexpr size_t kCachedDays = 1024;

    std::mutex lock_;
    bool initialised_ = false;
    bool tzSet_ = false;
    std::string tz_;
    CachedDay days_[kCachedDays];
};

TimeStamp FromLocal(std::tm& local, int32_t nanoseconds) {
    return TimeStamp(LocalTimeToSeconds(local), nanoseconds);
}

std::tm ToLocal(int64_t seconds) {
    std::tm local{};
    SecondsToLocalTime(seconds, local);
    return local;
}

}  // namespace

int64_t LocalTimeToSeconds(const std::tm& local) {
    return LocalZone::Instance().ToSeconds(local);
}

bool SecondsToLocalTime(int64_t seconds, std::tm& local) {
    return LocalZone::Instance().ToLocal(seconds, local);
}

TimeStamp::TimeStamp(unsigned short dos_date, unsigned short dos_time) {
    std::tm local{};
    local.tm_sec = 2 * (dos_time & 0x1F);
    local.tm_min = (dos_time >> 5) & 0x3F;
    local.tm_hour = (dos_time >> 11) & 0x1F;
    local.tm_mday = dos_date & 0x1F;
    local.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    local.tm_year = 1980 + ((dos_date >> 9) & 0x7F) - 1900;
    *this = FromLocal(local, 0);
}

TimeStamp::TimeStamp(const TDateTime& time) {
    std::tm local{};
    local.tm_sec = time.second;
    local.tm_min = time.minute;
    local.tm_hour = time.hour;
    local.tm_mday = time.day;
    local.tm_mon = time.month - 1;
    local.tm_year = time.year - 1900;
    *this = FromLocal(local, time.nanoseconds);
}

void TimeStamp::ToDosDateTime(unsigned short& dos_date, unsigned short& dos_time) const {
    std::tm local = ToLocal(seconds);
    int year_field = (local.tm_year + 1900 - 1980) & 0x7F;
    dos_date = static_cast<unsigned short>((year_field << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    dos_time = static_cast<unsigned short>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

void TimeStamp::ToDateTime(TDateTime& time) const {
    std::tm local = ToLocal(seconds);
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    time.nanoseconds = nanoseconds;
}

Estring TimeStamp::Format() const {
    TDateTime local;
    ToDateTime(local);
    Estring text = Estring::Format("%04d-%02d-%02d %2d:%02d:%02d", local.year, local.month, local.day,
                                   local.hour, local.minute, local.second);
    if (nanoseconds != 0) {
        Estring fraction = Estring::Format(".%09d", nanoseconds);
        int length = fraction.Length();
        while (length > 1 && fraction[length - 1] == '0') --length;
        text += fraction.Left(length);
    }
    return text;
}

TimeStamp TimeStamp::Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return TimeStamp(static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec * 1000));
}

long double SecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_nsec) / 1e9L;
}
