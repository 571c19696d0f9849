#pragma once
// The data server behind the simulated center gate: says it is prepared when
// the route server's link comes up and confirms the data save of every map
// that registers, so the maps can take players. It checks the player data the
// map servers save through the route server: a save (80) carries the flag 5
// exactly when the map server sent a wrong CRC, and a map server's crash data
// (81) names the map of its players with the CRC found right.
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
    uint64_t PlayerSaves() const { return m_PlayerSaves; }
    uint64_t PlayerSavesMarked() const { return m_PlayerSavesMarked; }  // flag 5: the CRC was wrong
    uint64_t CrashRecords() const { return m_CrashRecords; }
    uint64_t CrashPlayers() const { return m_CrashPlayers; }

private:
    void Send(const std::vector<uint8_t>& body);
    void OnPlayerSave(const SimPacket& packet);
    void OnCrashData(const SimPacket& packet);

    SimSend m_Send;
    std::atomic<uint64_t> m_SavesConfirmed{0};
    std::atomic<uint64_t> m_LogRecords{0};
    std::atomic<uint64_t> m_PlayerSaves{0};
    std::atomic<uint64_t> m_PlayerSavesMarked{0};
    std::atomic<uint64_t> m_CrashRecords{0};
    std::atomic<uint64_t> m_CrashPlayers{0};
};

}  // namespace MMORPG::sim
