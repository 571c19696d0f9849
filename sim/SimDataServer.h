#pragma once
// The data server behind the simulated center gate: says it is prepared when
// the route server's link comes up and confirms the data save of every map
// that registers, so the maps can take players.
#include <atomic>
#include <cstdint>

#include "sim/SimPeer.h"

namespace MMORPG::sim {

class SimDataServer : public SimPeer {
public:
    explicit SimDataServer(SimSend send);

    void OnLinkUp();
    // A packet from the route server addressed to the data server.
    void OnPacket(const SimPacket& packet);

    uint64_t SavesConfirmed() const { return m_SavesConfirmed; }
    uint64_t LogRecords() const { return m_LogRecords; }

private:
    void Send(const std::vector<uint8_t>& body);

    SimSend m_Send;
    std::atomic<uint64_t> m_SavesConfirmed{0};
    std::atomic<uint64_t> m_LogRecords{0};
};

}  // namespace MMORPG::sim
