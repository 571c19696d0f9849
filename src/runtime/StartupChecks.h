#pragma once
// The host checks made once at start-up, before any service object is used.
#include <cstdint>
#include <optional>

namespace MMORPG {

// The data-execution-prevention check: this platform has no such switch to
// refuse, so it goes on with the uptime check. False would mean the console
// must terminate the application.
bool DEPCheck();

// Warns (in the log) once the host's millisecond uptime plus 48 hours no
// longer fits a signed 32-bit number; always true.
bool ServerRunTimeCheck();
bool ServerRunTimeCheck(uint32_t uptimeMs);

// The host uptime in milliseconds, wrapped to 32 bits like the platform's
// tick; nothing when /proc/uptime cannot be read.
std::optional<uint32_t> ReadHostUptimeMs();

}  // namespace MMORPG
