#pragma once
// Local wall-clock time as the logs and the console write it.
#include <ctime>
#include <string>

namespace MMORPG {

// "yyyy-mm-dd HH:MM:SS" of `t` in local time (default: now).
std::string DateTimeText(std::time_t t = std::time(nullptr));
// "HH:MM:SS" of `t` in local time (default: now).
std::string TimeOfDayText(std::time_t t = std::time(nullptr));

}  // namespace MMORPG
