#pragma once
// What the console drives of the central service: start and stop, the values
// the Apply buttons hand over while it runs, and the two listeners' engines.
// The console knows the service only through this, so its handlers can be
// exercised without sockets or fibers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/WatchFigures.h"
#include "players/PlayerWatch.h"

namespace MMORPG {

class BaseInfoReply;

// The two network engines behind the listeners.
enum class EEngine : uint8_t { RunGate, MapServer };

class IServiceControl {
public:
    virtual ~IServiceControl() = default;

    // Connects the center gate, opens both listeners and creates one
    // micro-process per player slot. False when any of it failed; the console
    // then tries again.
    virtual bool Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort,
                       int32_t mapThreads, const std::string& centerIP, int32_t centerPort) = 0;
    // The link and packet threads; after a successful Start only.
    virtual void StartPackProcessThread() = 0;
    virtual void Stop() = 0;
    virtual bool IsStarted() const = 0;
    // Players the player manager holds.
    virtual int32_t PlayerCount() const = 0;

    virtual void SetLoginQueueCount(int32_t count) = 0;
    virtual void SetRefreshPlayerQueueInterval(uint32_t ms) = 0;
    virtual void SetServerSupportTime(uint32_t ms) = 0;
    virtual void SetServerNO(int32_t number) = 0;
    // The configured line number; the service keeps it less one.
    virtual void SetLineNO(int32_t lineNO) = 0;
    // Packet statistics on or off.
    virtual void SetGrading(bool on) = 0;

    virtual void SetEngineOption(EEngine engine, int32_t id, int64_t value) = 0;
    // Statistic `id` of the engine; 0 while it does not exist.
    virtual uint64_t GetEngineStatistic(EEngine engine, int32_t id) const = 0;

    // Queues a packet of `packType` for the data server through the center-gate link.
    virtual bool SendToDataServer(const void* data, int length, uint8_t packType) = 0;
    // The status report's figures of both listeners, their peers and the
    // center-gate link, in the report's order. Called from the status
    // link's worker: reads only what other threads publish for display.
    virtual void AddLinkFigures(BaseInfoReply& reply) = 0;

    // ---- the "Watch" views (console thread) ----
    // Counters and copies of the listeners' connections.
    virtual WatchFigures GetWatchFigures() = 0;
    // Asks the scheduler thread for a new copy of the players, with the rows of
    // both windows; LatestPlayerWatch has it once that thread has run. False
    // while the service is not started.
    virtual bool RequestPlayerWatch(PlayerWindow pool, PlayerWindow online) = 0;
    // The last copy made, null before the first.
    virtual std::shared_ptr<const PlayerWatchCopy> LatestPlayerWatch() const = 0;

    // ---- operator actions; false when the service cannot take them now ----
    // Looks the account id up on the scheduler thread and answers there with
    // the player's pool index, or -1.
    virtual bool FindPlayer(const std::string& accID, std::function<void(int32_t poolIndex)> answer) = 0;
    // Kicks the players of these pool slots that are in use.
    virtual bool KickPlayers(const std::vector<int32_t>& poolIndexes, uint8_t reason) = 0;
    // Clears every player's watch flag, then sets the one of this slot.
    virtual bool WatchPlayer(int32_t poolIndex) = 0;
    // Closes the RunGate connection of this slot; false when there is none.
    virtual bool KickRunGate(int32_t poolIndex) = 0;
    // The players' per-map peaks back to the current counts.
    virtual bool ResetMapPlayers() = 0;
    // The interface service's received-packet count to 0.
    virtual void ClearGrade() = 0;
    // The client text version (1 GB, 2 BIG5) for every server.
    virtual void SetAllServerVersion(int32_t version) = 0;
    // Asks the game server, through the first named player, to delete the family.
    virtual bool DeleteFamily(uint32_t family) = 0;
};

}  // namespace MMORPG
