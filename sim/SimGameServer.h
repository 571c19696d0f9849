#pragma once
// The game server behind the simulated center gate: accepts the route
// server's line registration and checks that every player's client packets
// for the game server arrive complete and in order. With SimGameActions it
// also answers them, broadcasts to every player and to the map servers, sends
// world logic for one map and renames players (Tick, on the cluster's thread).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>

#include "sim/SimOptions.h"
#include "sim/SimPeer.h"
#include "sim/SimScenario.h"

namespace MMORPG::sim {

class SimGameServer : public SimPeer {
public:
    explicit SimGameServer(SimSend send);

    // A packet from the route server addressed to the game server.
    void OnPacket(const SimPacket& packet);
    void OnLinkLost() { m_NextSeq.clear(); }
    // What to send on its own, and the maps world logic may go to.
    void SetActions(const SimGameActions& actions, std::vector<SimMapSpec> maps);
    // Sends what is due (cluster's thread, while the link is up).
    void Tick();

    uint64_t LineRegistrations() const { return m_LineRegistrations; }
    uint64_t ClientPackets() const { return m_ClientPackets; }
    uint32_t PoolSize() const { return m_PoolSize; }
    uint64_t ClientAnswers() const { return m_ClientAnswers; }
    uint64_t Broadcasts() const { return m_Broadcasts; }
    uint64_t MapMessages() const { return m_MapMessages; }
    uint64_t Renames() const { return m_Renames; }

    // Checks only the sessions `isOpen` accepts (on the cluster's thread): the
    // packets of a session that ended, or that a lost link cut off, are only
    // counted. Without it every session is checked.
    void CheckOnlySessions(std::function<bool(uint32_t sessionID)> isOpen) { m_IsOpen = std::move(isOpen); }
    // At least one packet of this session arrived in order (cluster's thread).
    bool HasPacketsOf(uint32_t sessionID) const;

private:
    using Clock = std::chrono::steady_clock;
    void OnInner(const SimPacket& packet);
    void OnClientPacket(const SimPacket& packet);
    void PruneEnded();
    void Send(uint8_t type, uint32_t sessionID, const std::vector<uint8_t>& body);
    bool Due(Clock::time_point& next, int everyMs, Clock::time_point now);
    void Broadcast();
    void TellMaps();
    void RenameOne();

    SimSend m_Send;
    std::function<bool(uint32_t)> m_IsOpen;
    SimGameActions m_Actions;
    std::vector<SimMapSpec> m_Maps;
    Clock::time_point m_NextBroadcast{}, m_NextMaps{}, m_NextRename{};
    uint32_t m_BroadcastSeq = 0;
    std::minstd_rand m_Random{7};
    static constexpr size_t kPruneAt = 4096;
    size_t m_PruneAt = kPruneAt;
    std::map<uint32_t, uint32_t> m_NextSeq;  // by SessionID
    std::atomic<uint64_t> m_LineRegistrations{0};
    std::atomic<uint64_t> m_ClientPackets{0};
    std::atomic<uint32_t> m_PoolSize{0};
    std::atomic<uint64_t> m_ClientAnswers{0};
    std::atomic<uint64_t> m_Broadcasts{0};
    std::atomic<uint64_t> m_MapMessages{0};
    std::atomic<uint64_t> m_Renames{0};
};

}  // namespace MMORPG::sim
