#pragma once
// The console's figures for a metrics scraper, in the plain text exposition
// format (0.0.4). Made on the console thread with the watch views, from the
// same figures, so a scrape reads nothing that another thread is changing.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/WatchFigures.h"
#include "players/PlayerWatch.h"
#include "runtime/LogLevel.h"

namespace MMORPG {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4";

struct MetricLabel {
    std::string_view name;
    std::string value;
};

// Writes families of samples: HELP and TYPE once per family, then its samples.
class MetricsWriter {
public:
    MetricsWriter() = default;
    MetricsWriter(const MetricsWriter&) = delete;
    MetricsWriter& operator=(const MetricsWriter&) = delete;

    // `type` is "gauge" or "counter".
    void Family(std::string_view name, std::string_view help, std::string_view type);
    void Sample(std::string_view name, std::initializer_list<MetricLabel> labels, uint64_t value);
    void Sample(std::string_view name, std::initializer_list<MetricLabel> labels, int64_t value);
    const std::string& Text() const { return m_Text; }

private:
    void Labels(std::initializer_list<MetricLabel> labels);
    std::string m_Text;
};

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// A HELP text with backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);

struct ConsoleMetrics {
    int32_t runGateConnections = 0;
    int32_t mapServerConnections = 0;
    int32_t playersOnline = 0;
    int32_t playerPoolSize = 0;
    int32_t playerPoolFree = 0;
    int32_t loginQueue = 0;
    uint64_t recvPackets = 0, sendPackets = 0;
    uint64_t recvBytes = 0, sendBytes = 0;
    int32_t recvQueue = 0, sendQueue = 0;
    int32_t runGateSendQueue = 0, mapServerSendQueue = 0;
    uint32_t runGateRecvRate = 0, runGateSendRate = 0;  // bytes per second
    uint32_t mapServerRecvRate = 0, mapServerSendRate = 0;
    uint64_t linkRecvPackets = 0, linkSendPackets = 0;
    uint64_t linkRecvBytes = 0, linkSendBytes = 0;
    int32_t packetPoolInUse = 0, packetPoolPeak = 0;
    std::array<uint64_t, kLogLevelCount> logLines{};  // by ELogLevel
    uint64_t changeMaps = 0;
    std::vector<std::pair<uint8_t, uint64_t>> kicks;  // by reason
};

// `players` is null before the scheduler made its first copy: its figures are 0 then.
ConsoleMetrics MakeConsoleMetrics(const WatchFigures& figures, const PlayerWatchCopy* players,
                                  const std::array<uint64_t, kLogLevelCount>& logLines);
// The process log's line counts per level.
std::array<uint64_t, kLogLevelCount> LogLineCounts();
std::string MetricsText(const ConsoleMetrics& metrics);

}  // namespace MMORPG
