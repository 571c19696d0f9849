#pragma once
// What the route server does with the data server's packets, which reach it
// over the center gate link: game data for the map servers and the game
// server, the save confirmation that lets a newly registered map take players,
// and database results for players, delivered to their map servers or clients
// or answered to their flows.
//
// Threads: the scheduler thread only.
#include <cstdint>

#include "players/BaseService.h"
#include "players/MMORPGService.h"

namespace MMORPG {

class PlayerObj;

class DataServerService final : public BaseService {
public:
    explicit DataServerService(MMORPGService* service);

    void ProcessPack(PacketPtr owned) override;

private:
    void OnDataServerDisconnect();
    // Sub-types for the route server, the map servers and the game server;
    // false when the packet is for a player.
    bool OnServerPack(MMORPGPacket* packet, uint8_t subType);
    void OnSendNumber(const MMORPGPacket* packet);
    void OnMapGameData(const MMORPGPacket* packet, uint8_t subType);
    void OnGameServerGameData(const MMORPGPacket* packet, uint8_t subType);
    void OnUpdateReturn(const MMORPGPacket* packet);

    // Player packets.
    void OnPlayerPack(MMORPGPacket* packet, uint8_t subType);
    PlayerObj* FindPlayer(const MMORPGPacket* packet, uint8_t subType);
    void HandlePlayerPack(PlayerObj* player, const MMORPGPacket* packet, uint8_t subType);
    void OnMergeInfo(PlayerObj* player, const MMORPGPacket* packet);
    void OnNameIsExist(PlayerObj* player, const MMORPGPacket* packet);
    void OnQueryIsFamilyLeader(PlayerObj* player, const MMORPGPacket* packet);
    // The payload with byte 0 replaced, to the player's map server.
    static void ToMapServerAs(PlayerObj* player, const MMORPGPacket* packet, uint8_t subType);

    uint8_t Flag(const MMORPGPacket* packet) const { return packet->GetLength() > 1 ? packet->GetData()[1] : 0; }
};

}  // namespace MMORPG
