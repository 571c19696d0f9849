#pragma once
// Date and time as the cluster's records carry them: a 64-bit floating point
// number of whole days since 30 December 1899, the fraction being the time of
// day (so noon of 1 January 1900 is 2.5).
#include <ctime>

namespace MMORPG {

// The value of a civil date and time; `ms` adds milliseconds to the second.
double DateTimeValue(int year, int month, int day, int hour, int minute, int second, int ms = 0);
// The value of a broken-down time (as localtime_r fills it).
double DateTimeValue(const std::tm& tm, int ms = 0);
// The local date and time now.
double LocalDateTimeNow();

}  // namespace MMORPG
