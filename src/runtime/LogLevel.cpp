/*
 * Looks up a level's display name and colour in two tables indexed by the level number, checking
 * the range before each access.
 */
#include "runtime/LogLevel.h"

namespace MMORPG {
namespace {
// Entries follow the order of ELogLevel, so a new level needs a row in both tables.
constexpr std::string_view kNames[kLogLevelCount] = {"Nomal", " Info", "Debug", "PyWarn", " Warn", "Design", "PyErr", "Error", "Fatal"};
constexpr RGB kColours[kLogLevelCount] = {
    {170, 170, 170}, {135, 206, 235}, {128, 0, 128}, {0, 0, 255}, {0, 255, 255},
    {0, 128, 0},     {255, 215, 0},   {255, 69, 0},  {255, 0, 0},
};
}  // namespace

std::string_view LogLevelName(int level) { return IsValidLogLevel(level) ? kNames[level] : std::string_view{}; }

RGB LogLevelColour(int level) { return IsValidLogLevel(level) ? kColours[level] : kColours[0]; }

}  // namespace MMORPG
