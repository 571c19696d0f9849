#pragma once
// What the route server does with the game server's packets, which reach it
// over the center gate link: the answer to the line registration, client
// packets for players, world logic for map servers, broadcasts to every player
// or every map server, name changes, kicks, and answers for waiting flows.
//
// Threads: the scheduler thread, except the flags the console reads.
#include <atomic>
#include <cstdint>

#include "players/BaseService.h"
#include "players/MMORPGService.h"

namespace MMORPG {

class PlayerObj;

class GameServerService final : public BaseService {
public:
    // Answers to the player flows.
    static constexpr int32_t kPlayerAnswerAction = 122;
    static constexpr int32_t kPlayerAnswerErrorInfo = 132;
    static constexpr int32_t kKickAction = 108;
    static constexpr int32_t kKickErrorInfo = 114;

    explicit GameServerService(MMORPGService* service);

    void ProcessPack(PacketPtr packet) override;

    // The game server has reported its connect state as prepared.
    bool IsConnectStatePrepared() const { return m_ConnectState.load(std::memory_order_relaxed); }

private:
    void ProcessNormalPack(PacketPtr packet);
    void ProcessInnerPack(const MMORPGPacket* packet);
    void ProcessKickPack(const MMORPGPacket* packet);
    void ProcessWorldLogicPack(const MMORPGPacket* packet);

    // Inner packets.
    void OnGameServerMessage(const MMORPGPacket* packet);
    void OnConnectStatePrepared();
    void OnRegisterLineNOResult(const MMORPGPacket* packet);
    void OnPlayerMessage(const MMORPGPacket* packet);
    void OnSynPlayerName(PlayerObj* player, const MMORPGPacket* packet);
    void ToDataServer(const MMORPGPacket* packet);
    void ToAllPlayers(const MMORPGPacket* packet);
    void ToAllMapServers(const MMORPGPacket* packet);

    void ToMapOfMapID(const MMORPGPacket* packet);
    // The player of the packet's SessionID, or null after the two warnings of a
    // normal packet (no such player, another SessionID).
    PlayerObj* FindSessionPlayer(const MMORPGPacket* packet);

    bool m_SecondCondition = false;         // set by no packet: the prepared flag stays down
    std::atomic<bool> m_ConnectState{false};  // never cleared
};

}  // namespace MMORPG
