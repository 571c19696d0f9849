/*
 * Reads the host's uptime at start-up and logs a warning when it nears the signed 32-bit
 * millisecond limit. No outcome blocks the start: even an unreadable uptime only logs a warning
 * and returns true.
 */
#include "runtime/StartupChecks.h"

#include <cstdio>

#include "runtime/Log.h"

namespace MMORPG {
namespace {

constexpr uint32_t kSpareMs = 172800000;  // 48 hours
constexpr uint32_t kDayMs = 86400000;

}  // namespace

bool DEPCheck() {
    GetLog()->Info("DEPCheck()");
    return ServerRunTimeCheck();
}

std::optional<uint32_t> ReadHostUptimeMs() {
    std::FILE* f = std::fopen("/proc/uptime", "r");
    if (!f) return std::nullopt;
    double seconds = 0;
    const int read = std::fscanf(f, "%lf", &seconds);
    std::fclose(f);
    if (read != 1 || seconds < 0) return std::nullopt;
    // Going through 64 bits makes the wrap well defined, as converting an oversized double
    // straight to 32 bits is not: 4294968 s is 4294968000 ms and becomes 704.
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds * 1000.0));
}

bool ServerRunTimeCheck() {
    const auto uptime = ReadHostUptimeMs();
    if (!uptime) {
        GetLog()->Info("ServerRunTimeCheck()");
        GetLog()->Warn("ServerRunTimeCheck cannot read /proc/uptime");
        return true;
    }
    return ServerRunTimeCheck(*uptime);
}

bool ServerRunTimeCheck(uint32_t uptimeMs) {
    GetLog()->Info("ServerRunTimeCheck()");
    // The sum turns negative as a signed number from 1974683648 ms, about 22.9 days; the day count
    // below then gives 22 + 1 = 23.
    if (static_cast<int32_t>(uptimeMs + kSpareMs) > 0) return true;
    const uint32_t days = uptimeMs / kDayMs + 1;
    LogObject* log = GetLog();
    log->Warn("---Vorn Server Max RunTime = 24 Days---!");
    log->Warn("Server Already Run %d Days, Need To Restart Windows To Run Safely!", days);
    log->Warn("服务器已经运行了 %d 天, 需要重启Windows之后才可以正常运行!", days);
    log->Warn("服務器已經運行了 %d 天, 需要重啟Windows之后才可以正常運行!", days);
    return true;
}

}  // namespace MMORPG
