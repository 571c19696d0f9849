#pragma once
// The figures of the "Watch" views that the service hands the console thread:
// counters (atomics) and copies of the listeners' connections, read through
// IServiceControl. Player figures come apart, copied on the scheduler thread
// (PlayerWatchCopy).
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MMORPG {

// One connection of a listener, by the pool index of its slot.
struct ConnectionRow {
    bool present = false;  // a slot without a connection object shows an empty row
    int32_t index = 0;
    std::string ip;
    int32_t sendQueue = 0;
    std::string recvText;
    std::string sendText;
    uint64_t remainSendBytes = 0;
    uint64_t commitSendBytes = 0;
    bool sendPending = false;
    bool waitClose = false;
    uint32_t recvIdleMs = 0;
    // Map server connections: the first map registration on the slot.
    int32_t mapID = -1;
    bool hasRegistration = false;
    uint8_t initOK = 0;
    uint8_t waitForDataSave = 0;
};

struct ListenerFigures {
    int32_t connections = 0;
    int32_t sendQueue = 0;
    uint32_t recvRate = 0;  // bytes per second
    uint32_t sendRate = 0;
    std::vector<ConnectionRow> rows;  // pool indexes 0 .. connections - 1
};

// The peer services whose readiness the tab captions show, in caption order.
enum class EWatchService : uint8_t { RunGate, MapServer, DataServer, GameServer, InterfaceServer, Manager, Count };

struct WatchFigures {
    bool centerGateConnected = false;
    ListenerFigures runGate;
    ListenerFigures mapServer;
    int32_t packTotal = 0;
    int32_t packMax = 0;
    int32_t overTimeKick = 0;
    uint32_t logicThreadID = 0;
    uint32_t beginUpdate = 0;
    uint32_t endUpdate = 0;
    int32_t recvPile = 0;
    std::string recvState;
    int32_t sendPile = 0;
    std::string sendState;
    std::array<bool, static_cast<size_t>(EWatchService::Count)> prepared{};
    std::vector<std::string> funcs;  // registered by interface servers
    int32_t interfaceRecvCount = 0;
    // The center-gate link, which carries the data, game and login servers' traffic.
    uint32_t linkRecvRate = 0;  // bytes per second
    uint32_t linkSendRate = 0;
    uint32_t linkRecvPackets = 0;  // packets per second
    uint32_t linkSendPackets = 0;
    // Totals since the process started, for the metrics: every packet the
    // core took from its receive queue or routed out, and player events.
    uint64_t recvPacketTotal = 0, sendPacketTotal = 0;
    uint64_t recvByteTotal = 0, sendByteTotal = 0;
    // The same for the center-gate link alone.
    uint64_t linkRecvPacketTotal = 0, linkSendPacketTotal = 0;
    uint64_t linkRecvByteTotal = 0, linkSendByteTotal = 0;
    uint64_t changeMapTotal = 0;
    std::vector<std::pair<uint8_t, uint64_t>> kickTotals;  // by reason, the reasons seen only
};

}  // namespace MMORPG
