#include "foundation/time_stamp.h"

#include <sys/time.h>

#include <ctime>

namespace {

TimeStamp FromLocal(std::tm& local, int32_t nanoseconds) {
    local.tm_isdst = -1;  // let the library decide about daylight saving time
    return TimeStamp(static_cast<int64_t>(std::mktime(&local)), nanoseconds);
}

std::tm ToLocal(int64_t seconds) {
    std::tm local{};
    time_t t = static_cast<time_t>(seconds);
    localtime_r(&t, &local);
    return local;
}

}  // namespace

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
