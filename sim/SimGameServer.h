#pragma once
// The game server behind the simulated center gate: accepts the route
// server's line registration and checks that every player's client packets
// for the game server arrive complete and in order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/SimPeer.h"

namespace MMORPG::sim {

class SimGameServer : public SimPeer {
public:
    explicit SimGameServer(SimSend send);

    // A packet from the route server addressed to the game server.
    void OnPacket(const SimPacket& packet);
    void OnLinkLost() { m_NextSeq.clear(); }

    uint64_t LineRegistrations() const { return m_LineRegistrations; }
    uint64_t ClientPackets() const { return m_ClientPackets; }
    uint32_t PoolSize() const { return m_PoolSize; }

    // Checks only the sessions `isOpen` accepts (on the cluster's thread): the
    // packets of a session that ended, or that a lost link cut off, are only
    // counted. Without it every session is checked.
    void CheckOnlySessions(std::function<bool(uint32_t sessionID)> isOpen) { m_IsOpen = std::move(isOpen); }
    // At least one packet of this session arrived in order (cluster's thread).
    bool HasPacketsOf(uint32_t sessionID) const;

private:
    void OnInner(const SimPacket& packet);
    void OnClientPacket(const SimPacket& packet);
    void PruneEnded();

    SimSend m_Send;
    std::function<bool(uint32_t)> m_IsOpen;
    static constexpr size_t kPruneAt = 4096;
    size_t m_PruneAt = kPruneAt;
    std::map<uint32_t, uint32_t> m_NextSeq;  // by SessionID
    std::atomic<uint64_t> m_LineRegistrations{0};
    std::atomic<uint64_t> m_ClientPackets{0};
    std::atomic<uint32_t> m_PoolSize{0};
};

}  // namespace MMORPG::sim
