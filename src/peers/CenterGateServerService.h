#pragma once
// The switchboard of the center-gate link. Every packet that arrives on it is
// handed on by its source server type: data, game, map server and RunGate
// traffic to the service of that peer, the link's own connect and disconnect
// notices and all login server traffic handled here. The login server owns the
// sessions: it names each slot's SessionID and identity, completes logins,
// forwards map server login data and kicks players.
//
// Threads: the scheduler thread only; the senders hand their packets to the
// link's thread-safe send queue.
#include <array>
#include <cstdint>

#include "players/BaseService.h"
#include "players/MMORPGService.h"
#include "packet/PacketTypes.h"

namespace MMORPG {

class PlayerObj;

class CenterGateServerService : public BaseService {
public:
    // Inner packets of the login server, by their first payload byte.
    enum ELoginInnerType : uint8_t {
        litSynPlayerID = 1,
        litSynPlayerName = 2,
        litSynAccID = 3,
        litSynAccName = 4,
        litPlayerLoginOK = 5,
        // 6 to 9 go on to the player's map server as 4, 5, 11 and 12.
        litToMapServerFirst = 6,
        litToMapServerLast = 9,
    };
    // Pack types the login server uses beyond the named action types.
    static constexpr uint8_t kClientPackType = 11;     // like atNormal: for the client
    static constexpr uint8_t kMapServerPackType = 14;  // for the map server, logged at Debug

    explicit CenterGateServerService(MMORPGService* service);

    // Every packet of direction CENTERGATESERVER_TO_RAZOZIDAZIZ.
    void ProcessPack(PacketPtr packet) override;
    // A login server packet; false when it was not processed.
    bool OnLoginServerPack(MMORPGPacket* packet);
    bool OnLoginServerInnerPack(MMORPGPacket* packet);
    // The center gate accepted the link: register this line again.
    void OnConnect(MMORPGPacket* packet);

    void SendGameServerInitPlayerPool(int32_t poolSize);
    void SendGameServerRegisterLineNO(int32_t lineNO);
    void SendLoginServerRegisterLineNO(int32_t lineNO);

private:
    using Handler = bool (CenterGateServerService::*)(MMORPGPacket*);
    struct SourceRoute {
        Handler handler = nullptr;
        EPeerService peer = EPeerService::Count;  // or the peer service the packet goes on to
    };
    // One entry per source server type 0 to stMax, made on first use.
    static const std::array<SourceRoute, stMax + 1>& Routes();

    void ToPeerService(EPeerService which, PacketPtr packet);
    bool OnOwnTypePack(MMORPGPacket*) { return false; }

    // The center gate's own packets.
    bool OnCenterGatePack(MMORPGPacket* packet);
    void OnCenterGateDisconnect();

    // Login server pack types.
    void OnClientPack(MMORPGPacket* packet);
    void OnKickOutPlayer(MMORPGPacket* packet);
    void OnPlayerLogin(MMORPGPacket* packet);
    void OnWorldLogic(MMORPGPacket* packet);
    void OnMapServerPlayerLogin(MMORPGPacket* packet);
    void OnMapServerSaveOut(MMORPGPacket* packet);
    void OnMapServerPack(MMORPGPacket* packet);

    // Login server inner sub-types.
    void OnSynPlayerID(PlayerObj* player, MMORPGPacket* packet);
    void OnSynPlayerInfo(PlayerObj* player, MMORPGPacket* packet);
    void ForwardInnerToMapServer(PlayerObj* player, MMORPGPacket* packet);

    PlayerObj* FindBySessionID(const MMORPGPacket* packet) const;
    // The slot of a pool index when a session holds it; free slots are not players.
    PlayerObj* FindInUseByIndex(uint32_t poolIndex) const;
    void SendToCenterGate(uint8_t destServerType, int dir, const void* data, int length);
};

}  // namespace MMORPG
