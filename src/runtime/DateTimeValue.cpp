#include "runtime/DateTimeValue.h"

#include <time.h>

#include <cstdint>

namespace MMORPG {
namespace {

// Days from 1 January 1970 to a proleptic Gregorian date (valid far beyond
// the years a server sees; months and days outside their range carry over).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr double kMsPerDay = 86400000.0;

}  // namespace

double DateTimeValue(int year, int month, int day, int hour, int minute, int second, int ms) {
    const int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30);
    const int64_t msOfDay = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + ms;
    return static_cast<double>(days) + static_cast<double>(msOfDay) / kMsPerDay;
}

double DateTimeValue(const std::tm& tm, int ms) {
    return DateTimeValue(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

double LocalDateTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    // A leap second (tm_sec 60) counts as the last millisecond of its minute.
    if (tm.tm_sec > 59) return DateTimeValue(tm, 0) - 1.0 / kMsPerDay;
    return DateTimeValue(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace MMORPG
