/*
 * Breaks a time into local calendar fields with localtime_r, which fills the caller's own struct,
 * so threads can format times at once.
 */
#include "runtime/TimeText.h"

namespace MMORPG {

std::string DateTimeText(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string TimeOfDayText(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace MMORPG
