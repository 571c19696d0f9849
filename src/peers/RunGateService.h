#pragma once
// What the route server does with the traffic of the RunGates, which hold the
// players' client sockets: a new client gets a player slot and its login
// request goes on to the login server in the RunGate's name; a client that
// left or a RunGate that went away is reported to the login server; the
// RunGate's own inner messages are answered or passed to the data server; and
// every other packet is a client packet, checked against its slot's SessionID
// and forwarded by the client packet direction table.
//
// Threads: the scheduler thread only.
#include <cstdint>

#include "players/BaseService.h"
#include "players/MMORPGService.h"
#include "records/RunGateRecords.h"

namespace MMORPG {

class PlayerObj;

class RunGateService final : public BaseService {
public:
    // Kick reasons the RunGate service gives.
    static constexpr uint8_t kReasonNotReady = 4;
    static constexpr uint8_t kReasonFull = 7;
    static constexpr uint8_t kReasonBadPacket = 91;

    explicit RunGateService(MMORPGService* service);

    void ProcessPack(PacketPtr packet) override { OnGetPack(std::move(packet)); }
    // Every RunGate packet, sorted by pack type.
    void OnGetPack(PacketPtr packet);

    // A client packet whose SessionID matched its slot's.
    void DispatchPacket(PacketPtr packet);
    // The client's packet itself goes on, re-addressed.
    void SendToMapServer(PacketPtr packet);
    void SendToGameServer(PacketPtr packet);
    void OnCOnlineReturn(int32_t poolIndex, const tagCOnlineReturn& record);
    // The client sent something that cannot be routed: its player is kicked.
    void OnError(int32_t poolIndex);
    void OnRecvRefreshGateServerIP(MMORPGPacket* packet);

    // One packet to every connected RunGate; returns how many were sent.
    int SendToAllRunGates(const void* data, int length);
    // A packet to the login server in the RunGate's name, keeping the received SessionID.
    void ForwardToLoginServer(const MMORPGPacket* received, const void* data, int length, uint8_t packType);
    // A packet to the data server; with a received packet, its SessionID is kept.
    void SendToDataServer(const MMORPGPacket* received, const void* data, int length, uint8_t packType);

private:
    void OnInner(MMORPGPacket* packet);
    void AnswerLineQuestion(const MMORPGPacket* packet);
    void OnRunGateDisconnect(MMORPGPacket* packet);
    void OnPlayerLogin(MMORPGPacket* packet);
    void AcceptPlayer(PlayerObj* player, const MMORPGPacket* packet, const tagRunGateToGameServerPlayerLoginReq& req);
    void OnKickOutPlayer(MMORPGPacket* packet);
    void OnClientPack(PacketPtr packet);
    void DispatchLocal(MMORPGPacket* packet, uint8_t cmd, uint8_t sub);
    PlayerObj* PlayerAt(int32_t poolIndex) const;
};

}  // namespace MMORPG
