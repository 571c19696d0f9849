/*
 * Sorts RunGate traffic by pack type and turns it into player slots, notices to other servers or
 * forwarded client packets. A login takes a slot from the player manager, fills it and sends a
 * request to the login server. Later client packets name that slot by pool index: OnClientPack
 * compares session IDs, then DispatchPacket picks the destination from the first two payload
 * bytes. Packets that fit no slot or session are logged and dropped, while malformed or unroutable
 * ones reach OnError, which kicks the player. The class has no fields of its own; the state lives
 * in the players and the central service.
 */
#include "peers/RunGateService.h"

#include <string>

#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {

// Payload byte 0 of a client packet is its command and byte 1 its sub-command. The pair 1, 4 is
// the online return, which is handled in this service.
constexpr uint8_t kClientSystemCmd = 1;
constexpr uint8_t kOnlineReturnSub = 4;
constexpr uint8_t kToLoginServerSub = 5;  // command 1, sub-command 5 goes to the login server as it is
constexpr uint8_t kLineAnswerTag = 1;

// Tag and Number supply the two leading arguments of a Log4Vorn line; lines about no particular
// player pass 0, 0 instead.
int32_t Tag(const PlayerObj* player) { return static_cast<int32_t>(player->GetSessionID()); }
int32_t Number(const PlayerObj* player) { return static_cast<int32_t>(player->GetPlayerID()); }

}  // namespace

// Prepared from construction, because this service waits for no data from its peer.
// IsAllServiceReady would otherwise stay false and OnPlayerLogin would refuse every client.
RunGateService::RunGateService(MMORPGService* service) : BaseService(service) { SetPrepared(true); }

// The result can be null, so callers test it before use. A slot that exists may still be free,
// which OnClientPack tests separately.
PlayerObj* RunGateService::PlayerAt(int32_t poolIndex) const {
    return m_Service->GetPlayerManager().GetPlayerByIndex(poolIndex);
}

// ---- entry ----------------------------------------------------------------------

void RunGateService::OnGetPack(PacketPtr packet) {
    // The first four handlers borrow the packet, which is still owned here and released on return,
    // so they must not keep the pointer. The default case gives ownership away, because a client
    // packet may itself travel on to another server.
    switch (packet->GetType()) {
        case atInner: OnInner(packet.get()); break;
        case atDisconnect: OnRunGateDisconnect(packet.get()); break;
        case atPlayerLogin: OnPlayerLogin(packet.get()); break;
        case atKickOutPlayer: OnKickOutPlayer(packet.get()); break;
        default: OnClientPack(std::move(packet)); break;
    }
}

void RunGateService::OnInner(MMORPGPacket* packet) {
    // Without a first byte there is no subtype to read, so an empty inner packet is dropped
    // without a log line.
    if (packet->GetLength() < 1) return;
    const uint8_t subType = packet->GetData()[0];
    switch (subType) {
        case rgiAskLine: AnswerLineQuestion(packet); break;
        case rgiRefreshGateServerIP: OnRecvRefreshGateServerIP(packet); break;
        // Both subtypes go on with the whole payload, subtype byte included.
        case rgiToDataServerA:
        case rgiToDataServerB: SendToDataServer(packet, packet->GetData(), packet->GetLength(), atInner); break;
        default: GetLog()->Warn("Inner Pack Type=%d not processed!", subType); break;
    }
}

// The send path addresses RunGate packets by client index: the answer is
// addressed to the connection that asked, which the RunGate also finds in
// PlayerIndex.
void RunGateService::AnswerLineQuestion(const MMORPGPacket* packet) {
    const uint32_t runGate = packet->GetClientIndex();
    const uint8_t answer[] = {kLineAnswerTag, static_cast<uint8_t>(m_Service->GetLineIndex())};
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stLoginServer, BALANCESERVER_TO_RUNGATE,
                                                  static_cast<uint16_t>(runGate), 0, atInner, answer, sizeof answer, runGate,
                                                  packet->GetClientSerial()));
}

// The players of that RunGate stay: the login server ends their sessions.
// The listener has already taken the connection off its online list.
void RunGateService::OnRunGateDisconnect(MMORPGPacket* packet) {
    const uint32_t runGate = packet->GetClientIndex();
    GetLog()->Info("RunGate Index:%d disconnect!", runGate);
    tagRunGateDisconnect notice;
    notice.RunGate = static_cast<uint16_t>(runGate);
    const auto bytes = notice.GetBuffer();
    ForwardToLoginServer(packet, bytes.data(), static_cast<int>(bytes.size()), atDisconnect);

    // One subtype byte and a four-byte line index fill the array exactly, so pos is 5 when it
    // becomes the length. A longer notice needs a larger array. The data server is told the line,
    // not which RunGate went away.
    uint8_t toData[5] = {};
    size_t pos = 0;
    WriteByte(toData, pos, rgiRunGateDisconnect);
    WriteDWord(toData, pos, static_cast<uint32_t>(m_Service->GetLineIndex()));
    SendToDataServer(packet, toData, static_cast<int>(pos), atInner);
}

// ---- a new client ---------------------------------------------------------------

void RunGateService::OnPlayerLogin(MMORPGPacket* packet) {
    // Either refusal is sent straight to the RunGate, addressed by the client's index there, since
    // no player slot exists to kick. ServiceRunGateKickPlayer sends nothing if that index is -1.
    tagRunGateToGameServerPlayerLoginReq req;
    req.Read(packet->GetData(), static_cast<size_t>(packet->GetLength()));
    const int32_t indexInRunGate = req.IndexInRunGate;  // a packed field: copied before it is passed on
    const uint32_t runGate = packet->GetClientIndex();
    const uint32_t sessionID = packet->SessionID();
    // Tested before a slot is allocated, so a refused client leaves nothing to give back.
    if (!m_Service->IsAllServiceReady()) {
        Log4Vorn::Instance().LogWarn(0, 0, "如果GameServer未准备好, 直接返回创建失败poolIndex = %d, packet->SessionID() = 0x%x",
                                     indexInRunGate, sessionID);
        m_Service->ServiceRunGateKickPlayer(runGate, packet->GetClientSerial(), indexInRunGate, sessionID, kReasonNotReady);
        return;
    }
    // A new client is expected to arrive with session ID 0. Another value is only logged, and the
    // login goes on.
    if (sessionID != 0) GetLog()->Error("poolIndex = %d,PlayerLogin  SessionID(%d)!=0", indexInRunGate, sessionID);
    PlayerObj* player = m_Service->GetPlayerManager().AllocPlayer();
    // A null player means that no slot could be had; the client is refused with reason 7, where a
    // line that is not ready gives reason 4.
    if (!player) {
        Log4Vorn::Instance().LogWarn(0, 0, "玩家已满, 不能创建, 返回断线通知, poolIndex = %d, packet->SessionID() = 0x%x",
                                     indexInRunGate, sessionID);
        m_Service->ServiceRunGateKickPlayer(runGate, packet->GetClientSerial(), indexInRunGate, sessionID, kReasonFull);
        return;
    }
    AcceptPlayer(player, packet, req);
}

// Fills the slot first and builds the login request afterwards, because the request reads the pool
// index and IP back from the player. Two indexes are in play: the index in the RunGate addresses
// the client there, the pool index names the slot here.
void RunGateService::AcceptPlayer(PlayerObj* player, const MMORPGPacket* packet,
                                  const tagRunGateToGameServerPlayerLoginReq& req) {
    const auto runGate = static_cast<int32_t>(packet->GetClientIndex());
    player->SetRunGate(runGate, packet->GetClientSerial());
    player->SetIndexInRunGate(req.IndexInRunGate);
    player->SetIP(req.IP);
    Log4Vorn::Instance().LogWarn(Tag(player), Number(player),
                                 "玩家登录 curPlayer, Index = %d, RunGateIndex = %d, PlayerPoolIndexInRunGate = %d, IP = %s",
                                 player->GetPoolIndex(), runGate, player->GetIndexInRunGate(), player->GetIP());
    player->SetStateText("Connected, Wait For SessionID");
    // ServiceTick stores the pass time before it routes packets, so this is the time of the
    // running pass, not a fresh clock reading.
    player->SetLastActive(m_Service->GetCurPassTime());

    tagBalancePlayerLoginReq login;
    // The player has no session ID yet, so the request names it by pool index, together with the
    // line and the RunGate.
    login.PoolIndex = player->GetPoolIndex();
    login.LineIndex = m_Service->GetLineIndex();
    login.RunGate = static_cast<uint16_t>(runGate);
    login.SetIP(player->GetIP());
    const auto bytes = login.GetBuffer();
    ForwardToLoginServer(packet, bytes.data(), static_cast<int>(bytes.size()), atPlayerLogin);
}

// ---- a client left ---------------------------------------------------------------

void RunGateService::OnKickOutPlayer(MMORPGPacket* packet) {
    const uint32_t sessionID = packet->SessionID();
    // Session ID 0 is not looked up: such a notice ends in the log line below and touches no
    // player.
    PlayerObj* player = sessionID != 0 ? m_Service->GetPlayerManager().GetPlayerBySessionID(sessionID) : nullptr;
    if (player) {
        Log4Vorn::Instance().LogWarn(Tag(player), Number(player), "rungate kick Player Index = %d", player->GetPoolIndex());
        player->SetClientLeft();
        player->SendRunGateKickToLoginServer();
        return;
    }
    const auto frame = packet->GetSendData();
    Log4Vorn::Instance().LogWarn(
        0, 0, "CRunGate::OnGetPack, atKickOutPlayer, Player Not Created, poolIndex = %d, sessionID = 0x%x, type = %d, pack = %s",
        packet->GetPlayerIndex(), sessionID, packet->GetType(), HexDump(frame.data(), frame.size()));
}

// ---- client packets ----------------------------------------------------------------

// A free slot has no client: its packets are dropped like those of a slot that
// does not exist.
void RunGateService::OnClientPack(PacketPtr packet) {
    PlayerObj* player = PlayerAt(packet->GetPlayerIndex());
    if (!player || player->IsFree()) {
        const auto frame = packet->GetSendData();
        GetLog()->Warn("CRunGate::OnGetPack, Player Not Created,SessionID = %d, poolIndex = %d, type = %d, pack = %s",
                       packet->SessionID(), packet->GetPlayerIndex(), packet->GetType(), HexDump(frame.data(), frame.size()));
        return;
    }
    // A slot can pass to another client while packets of the former one are still under way. With
    // 0x20 in the slot and 0x1f in the packet, the packet is dropped. It must not lead to OnError,
    // which would kick whoever holds the slot now.
    if (player->GetSessionID() != packet->SessionID()) {
        GetLog()->Warn("SessionID Error:Player SessionID = 0x%x, Pack PoolIndex = %d SessionID = 0x%x", player->GetSessionID(),
                       packet->GetPlayerIndex(), packet->SessionID());
        return;
    }
    DispatchPacket(std::move(packet));
}

void RunGateService::DispatchPacket(PacketPtr packet) {
    const int32_t poolIndex = packet->GetPlayerIndex();
    // Routing reads two bytes, so a payload of length 0 or 1 cannot be routed and gets the player
    // kicked.
    if (packet->GetLength() < 2) {
        Log4Vorn::Instance().LogWarn(0, 0, "RunGateService::DispatchPacket,pack->GetLength()(%d) < 2)", packet->GetLength());
        OnError(poolIndex);
        return;
    }
    const uint8_t cmd = packet->GetData()[0];
    const uint8_t sub = packet->GetData()[1];
    // Tested before the direction table, so whatever the table holds for 1, 5 has no effect.
    if (cmd == kClientSystemCmd && sub == kToLoginServerSub) {
        PlayerObj* player = m_Service->GetPlayerManager().GetPlayerBySessionID(packet->SessionID());
        if (player) player->SendToLoginServer(stRunGate, packet->GetData(), packet->GetLength(), atNormal);
        else GetLog()->Error("RunGateService::OnError,SessionID =%d, playerIndex = %d", packet->SessionID(), poolIndex);
        return;
    }
    // The local case lends the packet and it is released when this method returns. The two server
    // cases move it away, so nothing after them may touch it.
    const int dir = GetPackDir(cmd, sub);
    switch (dir) {
        case cpdLocal: DispatchLocal(packet.get(), cmd, sub); break;
        case cpdMapServer: SendToMapServer(std::move(packet)); break;
        case cpdGameServer: SendToGameServer(std::move(packet)); break;
        default:
            Log4Vorn::Instance().LogWarn(0, 0, "RunGateService::DispatchPacket, GetPackDir(%d, %d) = %d", cmd, sub, dir);
            OnError(poolIndex);
            break;
    }
}

// Despite the name, just the pair 1, 4 is handled here. Every other packet of this direction goes
// to the login server with its payload and pack type unchanged.
void RunGateService::DispatchLocal(MMORPGPacket* packet, uint8_t cmd, uint8_t sub) {
    if (cmd != kClientSystemCmd || sub != kOnlineReturnSub) {
        ForwardToLoginServer(packet, packet->GetData(), packet->GetLength(), packet->GetType());
        return;
    }
    const int32_t poolIndex = packet->GetPlayerIndex();
    tagCOnlineReturn record;
    // A result of 0 means that the record could not be read, and the player is kicked. The parsed
    // content is not used further: reading it serves to check the packet's form.
    if (record.ReadFromBuffer(packet->GetData(), static_cast<size_t>(packet->GetLength()),
                              static_cast<size_t>(packet->GetLength())) != 0)
        OnCOnlineReturn(poolIndex, record);
    else OnError(poolIndex);
}

// A packet that fails one of the three tests is logged and dropped, without a kick.
void RunGateService::SendToMapServer(PacketPtr packet) {
    const int32_t poolIndex = packet->GetPlayerIndex();
    PlayerObj* player = PlayerAt(poolIndex);
    if (!player) {
        GetLog()->Warn("RunGateService::SendToMapServer, playerIndex = %d", poolIndex);
        return;
    }
    // Map traffic has to wait for the login to be complete; earlier packets are lost, not queued.
    if (!player->GetLoginOK()) {
        GetLog()->Warn("RunGateService::SendToMapServer  SessionID = %d, PlayerID = %d, PlayerIndex = %d Ignore pack:%s",
                       player->GetSessionID(), player->GetPlayerID(), poolIndex,
                       HexDump(packet->GetData(), static_cast<size_t>(packet->GetLength())));
        return;
    }
    // A moving player has no index until the destination confirms it, but its
    // packets are held back for the destination then, not lost.
    if (player->GetIndexInMapServer() == -1 && player->GetChaningMapStep() < cmsCanChange) {
        GetLog()->Warn("RunGateService::SendToMapServer,SessionID = %d, PlayerID = %d, playerIndex = %d, mapServerIndex = -1",
                       player->GetSessionID(), player->GetPlayerID(), poolIndex);
        return;
    }
    player->ForwardToMapServer(std::move(packet), atNormal);
}

// Needs just an existing slot: the login and map index tests of SendToMapServer are not made on
// this path.
void RunGateService::SendToGameServer(PacketPtr packet) {
    const int32_t poolIndex = packet->GetPlayerIndex();
    PlayerObj* player = PlayerAt(poolIndex);
    if (!player) {
        GetLog()->Warn("RunGateService::SendToGameServer, playerIndex = %d", poolIndex);
        return;
    }
    player->ForwardToGameServer(std::move(packet), atNormal);
}

void RunGateService::OnCOnlineReturn(int32_t poolIndex, const tagCOnlineReturn&) {
    PlayerObj* player = PlayerAt(poolIndex);
    if (!player) {
        GetLog()->Error("RunGateService::OnCOnlineReturn, playerIndex = %d", poolIndex);
        return;
    }
    player->OnOnlineReturn();
}

// Takes a pool index, so the caller must already have matched the packet to the slot's session, as
// OnClientPack does before DispatchPacket. The reason is stored on the player before the kick
// begins.
void RunGateService::OnError(int32_t poolIndex) {
    PlayerObj* player = PlayerAt(poolIndex);
    if (!player) {
        GetLog()->Error("RunGateService::OnError, playerIndex = %d", poolIndex);
        return;
    }
    player->SetKickReason(kReasonBadPacket);
    player->Kick(kReasonBadPacket);
}

// ---- the RunGate's address report ------------------------------------------------

// The RunGate does not know its line or its connection here: both are filled in.
void RunGateService::OnRecvRefreshGateServerIP(MMORPGPacket* packet) {
    tagRefreshGateServerIP record;
    const auto length = static_cast<size_t>(packet->GetLength());
    // A record that cannot be read is dropped and logged; no player is involved, so there is
    // nobody to kick.
    if (record.ReadFromBuffer(packet->GetData(), length, length) == 0) {
        GetLog()->Warn("RunGateService::OnRecvRefreshGateServerIP, bad record:%s", packet->GetDataHex());
        return;
    }
    // Must come after the read, which would overwrite both fields, and before GetBuffer, which
    // serialises them for the data server.
    record.LineNO = m_Service->GetLineIndex();
    record.GateServerIndex = static_cast<uint8_t>(packet->GetClientIndex());
    const auto bytes = record.GetBuffer();
    SendToDataServer(packet, bytes.data(), static_cast<int>(bytes.size()), atInner);
    GetLog()->Info("RunGateService::OnRecvRefreshGateServerIP:%s", record.ToText());
}

// ---- sending ----------------------------------------------------------------------

int RunGateService::SendToAllRunGates(const void* data, int length) { return m_Service->SendToAllRunGates(data, length, 0); }

// Without a received packet the session ID is 0. PushSend takes over the new packet and copes with
// a null one; its result is ignored, so a failed send is not retried.
void RunGateService::ForwardToLoginServer(const MMORPGPacket* received, const void* data, int length, uint8_t packType) {
    m_Service->PushSend(MMORPGService::MakePacket(stRunGate, stLoginServer, BALANCESERVER_TO_LOGINSERVER, 0,
                                                  received ? received->SessionID() : 0, packType, data, length));
}

// Differs from ForwardToLoginServer in the sender as well as the destination: here the packet goes
// out in this server's own name, not the RunGate's.
void RunGateService::SendToDataServer(const MMORPGPacket* received, const void* data, int length, uint8_t packType) {
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0,
                                                  received ? received->SessionID() : 0, packType, data, length));
}

}  // namespace MMORPG
