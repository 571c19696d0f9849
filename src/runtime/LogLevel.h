#pragma once
// The nine log levels, their display names and the colours of their lights.
#include <cstdint>
#include <string_view>

namespace MMORPG {

enum class ELogLevel : int32_t {
    Nomal = 0,
    Info = 1,
    Debug = 2,
    PyWarn = 3,
    Warn = 4,
    Design = 5,
    PyErr = 6,
    Error = 7,
    Fatal = 8,
};

constexpr int kLogLevelCount = 9;

struct RGB {
    uint8_t r, g, b;
    bool operator==(const RGB&) const = default;
};

// Display name as the lights show it (two names carry a leading blank).
std::string_view LogLevelName(int level);
inline std::string_view LogLevelName(ELogLevel level) { return LogLevelName(static_cast<int>(level)); }
// Colour of the level's light; out-of-range levels give the unlit grey.
RGB LogLevelColour(int level);
inline RGB LogLevelColour(ELogLevel level) { return LogLevelColour(static_cast<int>(level)); }

inline bool IsValidLogLevel(int level) { return level >= 0 && level < kLogLevelCount; }

}  // namespace MMORPG
