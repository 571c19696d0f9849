/*
 * Sorts the game server's packets by type and, for inner and world logic packets, further by their
 * leading payload bytes. Packets for one player are matched by SessionID, then go to its run gate
 * or map server or become a queued answer for its flow. Others are relayed to the data server or
 * map servers, or broadcast to players, without their leading kind byte. Inner messages also
 * report on the link itself: that it is prepared, and the verdict on the line number, which can
 * stop the service.
 */
#include "peers/GameServerService.h"

#include <string>

#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "records/GameServerRecords.h"
#include "players/IMapRegistry.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/CleanText.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {

constexpr uint16_t kToConnection = 0xFFFF;  // PlayerIndex -1: the packet is for the map server itself

// The payload after its leading kind byte.
const uint8_t* Body(const MMORPGPacket* packet) { return packet->GetData() + 1; }
// Clamped so that an empty packet does not give -1; a packet of 10 bytes has a body of 9.
int BodyLength(const MMORPGPacket* packet) { return packet->GetLength() > 0 ? packet->GetLength() - 1 : 0; }

// Decodes a record from the front of `length` bytes; a record the bytes cannot
// hold writes the record error line and is not used.
template <class R>
bool ReadFront(R& record, const uint8_t* bytes, size_t length) {
    // ReadFromBuffer reports failure as 0. The error line is written here, so callers just return
    // on false and must not use the record.
    if (record.ReadFromBuffer(bytes, 0, length) != 0) return true;
    record::LogRecordError(R::kName, bytes, length);
    return false;
}

}  // namespace

GameServerService::GameServerService(MMORPGService* service) : BaseService(service) {}

// Only the atNormal branch gives the packet away; the others lend a bare pointer that is valid
// until this method returns. A disconnect changes nothing here, so the connect state outlasts the
// link.
void GameServerService::ProcessPack(PacketPtr packet) {
    switch (packet->GetType()) {
        case atNormal: ProcessNormalPack(std::move(packet)); break;
        case atInner: ProcessInnerPack(packet.get()); break;
        case atKickOutPlayer: ProcessKickPack(packet.get()); break;
        case atDisconnect:
        case atHeart: break;
        case atWorldLogic: ProcessWorldLogicPack(packet.get()); break;
        default:
            Log4Vorn::Instance().LogError(0, 0, "GameServerService::ProcessPack Pack Unprocessed : %s", packet->GetDataHex());
            break;
    }
}

// Normal and world logic packets share this lookup and therefore its two warnings. The second test
// keeps a packet from a player whose SessionID is no longer the one it was found by.
PlayerObj* GameServerService::FindSessionPlayer(const MMORPGPacket* packet) {
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerBySessionID(packet->SessionID());
    if (!player) {
        Log4Vorn::Instance().LogWarn(0, 0, "GameServerService::ProcessNormalPack, Player Not Created, sID = %d, pIndex = %d",
                                     packet->SessionID(), packet->GetPlayerIndex());
        return nullptr;
    }
    if (player->GetSessionID() != packet->SessionID()) {
        Log4Vorn::Instance().LogWarn(0, 0, "GameServerService::ProcessNormalPack, curPlayer->GetSessionID()(%d) != packet->SessionID()(%d)",
                                     player->GetSessionID(), packet->SessionID());
        return nullptr;
    }
    return player;
}

void GameServerService::ProcessNormalPack(PacketPtr packet) {
    // The lookup borrows the packet before the move hands it to the player. Without a player, the
    // packet is freed once this method is done.
    if (PlayerObj* player = FindSessionPlayer(packet.get())) player->ForwardToRunGate(std::move(packet), atNormal);
}

// ---- inner packets ----------------------------------------------------------------

void GameServerService::ProcessInnerPack(const MMORPGPacket* packet) {
    if (packet->GetLength() < 1) return;  // no type: nothing to act on
    switch (packet->GetData()[0]) {
        case gitGameServerMessage: OnGameServerMessage(packet); break;
        case gitToDataServer: ToDataServer(packet); break;
        case gitToAllPlayer: ToAllPlayers(packet); break;
        case gitToAllMapServer: ToAllMapServers(packet); break;
        default: break;
    }
}

void GameServerService::OnGameServerMessage(const MMORPGPacket* packet) {
    // These three sub-types need no player, so they are tried before any lookup. Other messages,
    // even one of just the kind byte, go to OnPlayerMessage, which logs an unknown SessionID
    // before it checks for a sub-type.
    if (packet->GetLength() > 1) {
        switch (packet->GetData()[1]) {
            case gbRegisterSelf: Log4Vorn::Instance().LogInfo(0, 0, "GameServer Register Self.."); return;
            case gbConnectStatePrepared: OnConnectStatePrepared(); return;
            case gbRegisterLineNOResult: OnRegisterLineNOResult(packet); return;
            default: break;
        }
    }
    OnPlayerMessage(packet);
}

void GameServerService::OnConnectStatePrepared() {
    // Set whatever m_SecondCondition says; that condition guards the prepared flag alone. Relaxed
    // order is enough as long as readers take nothing but this flag from it.
    m_ConnectState.store(true, std::memory_order_relaxed);
    if (m_SecondCondition) {
        SetPrepared(true);
        GetLog()->Info("GameServer Prepare OK!");
    }
    Log4Vorn::Instance().LogInfo(0, 0, "GameServer ConnectState Prepared...OK!");
}

// A refused line number leaves this line unusable: the whole service stops
// until the operator corrects the setting. An answer that cannot be read is
// no refusal and stops nothing.
void GameServerService::OnRegisterLineNOResult(const MMORPGPacket* packet) {
    const auto* bytes = packet->GetData();
    const auto length = static_cast<size_t>(packet->GetLength());
    // Two layers: the head is read from byte 0, kind and sub-type included, and its Body holds the
    // result record. A failure in either layer returns before the Result test, so it cannot lead
    // to Stop.
    tagGBPackHead head;
    if (!ReadFront(head, bytes, length)) return;
    tagGBRegisterLineNOResult result;
    if (!ReadFront(result, reinterpret_cast<const uint8_t*>(head.Body.data()), head.Body.size())) return;
    if (result.Result != 0) {
        GetLog()->Info("gbRegisterLineNOResult OK");
        return;
    }
    GetLog()->Fatal("gbRegisterLineNOResult failed!");
    m_Service->Stop();
    GetLog()->Info("Check [Line NO] Option on setting page and restart plz!");
}

void GameServerService::OnPlayerMessage(const MMORPGPacket* packet) {
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerBySessionID(packet->SessionID());
    if (!player) {
        GetLog()->Warn("GameServerService::ProcessInnerPack, Player Not Created, sID = %d, pIndex = %d, SessionID = %u",
                       packet->SessionID(), packet->GetPlayerIndex(), packet->SessionID());
        return;
    }
    if (packet->GetLength() < 2) return;  // no sub-type
    switch (packet->GetData()[1]) {
        case gbSynPlayerName: OnSynPlayerName(player, packet); break;
        case gbPlayerAnswer:
            if (player->GetSessionID() == packet->SessionID())
                m_Service->ServiceDoResponseActionInQueue(player, kPlayerAnswerAction, kPlayerAnswerErrorInfo);
            break;
        default: break;
    }
}

// The name index is keyed by the name the player carries, so that the entry
// leaves the index with the player.
void GameServerService::OnSynPlayerName(PlayerObj* player, const MMORPGPacket* packet) {
    // The carrier starts after the kind byte, unlike the head in OnRegisterLineNOResult, and its
    // Data holds the actual record.
    tagBDStringTypeSend carrier;
    if (!ReadFront(carrier, Body(packet), static_cast<size_t>(BodyLength(packet)))) return;
    tagGRSynPlayerName record;
    if (!ReadFront(record, reinterpret_cast<const uint8_t*>(carrier.Data.data()), carrier.Data.size())) return;
    // Copied before SetName, because RenamePlayer needs the old name as well as the new one. The
    // new one is read back from the player, since CleanText may have altered the received text.
    const std::string oldName = player->GetName();
    player->SetName(CleanText(record.Name));
    m_Service->GetPlayerManager().RenamePlayer(oldName, player->GetName());
    GetLog()->Info("gbSynPlayerName playerID = %d, newName = %s", player->GetPlayerID(), player->GetName());
}

// The SessionID stays; the rest of the header is the route server's own.
void GameServerService::ToDataServer(const MMORPGPacket* packet) {
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0,
                                                  packet->SessionID(), atInner, Body(packet), BodyLength(packet)));
}

// Every named player who does not block broadcasts.
void GameServerService::ToAllPlayers(const MMORPGPacket* packet) {
    PlayerManager& players = m_Service->GetPlayerManager();
    // Walks the whole pool, where a slot may be empty or hold a player the PlayerID index does not
    // know. The lookup must lead back to the same object, which also means that of two slots with
    // one PlayerID at most one is served.
    for (int32_t i = 0; i < players.GetPoolSize(); ++i) {
        PlayerObj* player = players.GetPlayerByIndex(i);
        if (!player || players.GetPlayerByPlayerID(player->GetPlayerID()) != player) continue;
        if (player->TakesBroadcasts()) player->SendRunGatePack(Body(packet), BodyLength(packet), atNormal, 0);
    }
}

void GameServerService::ToAllMapServers(const MMORPGPacket* packet) {
    if (IMapRegistry* maps = m_Service->GetMapRegistry())
        maps->SendToAllMapServer(Body(packet), BodyLength(packet), atWorldLogic);
}

// ---- kicks and world logic ----------------------------------------------------------

void GameServerService::ProcessKickPack(const MMORPGPacket* packet) {
    PlayerObj* player = m_Service->GetPlayerManager().GetPlayerBySessionID(packet->SessionID());
    if (!player) {
        Log4Vorn::Instance().LogWarn(0, 0, "GameServerService::ProcessPack, Player Not Created, sID = %d, pIndex = %d",
                                     packet->SessionID(), packet->GetPlayerIndex());
        return;
    }
    if (!player->IsInUse()) {
        Log4Vorn::Instance().LogWarn(0, 0, "GameServerService::ProcessPack, Player Not Exist, player Index = %d",
                                     packet->GetPlayerIndex());
        return;
    }
    // The reason is optional: without byte 1 the earlier reason stands. It is set before the
    // answer is queued, so that the flow finds it when it acts on kKickAction.
    if (packet->GetLength() > 1) player->SetKickReason(packet->GetData()[1]);
    m_Service->ServiceDoResponseActionInQueue(player, kKickAction, kKickErrorInfo);
}

void GameServerService::ProcessWorldLogicPack(const MMORPGPacket* packet) {
    if (packet->GetLength() < 1) {
        GetLog()->Error("GameServerService::ProcessWorldLogicPack packet error!PacketBinData=%s", packet->GetDataHex());
        return;
    }
    const uint8_t kind = packet->GetData()[0];
    // SessionID 0 marks world logic addressed to a map, named by the first four body bytes. With a
    // SessionID, the player's own map server is the target and the body goes on whole. Other kinds
    // have no effect beyond a possible warning from the lookup.
    if (kind == gwlToMapServer && packet->SessionID() == 0) {
        ToMapOfMapID(packet);
        return;
    }
    PlayerObj* player = FindSessionPlayer(packet);
    if (player && kind == gwlToMapServer) player->SendMapServerPack(Body(packet), BodyLength(packet), atWorldLogic);
}

// Sent even when no map server has registered the MapID: the send path then
// refuses the connection index -1 with its own line.
void GameServerService::ToMapOfMapID(const MMORPGPacket* packet) {
    constexpr int kMapIDLength = 4;
    // A body of 3 bytes is refused; one of 4 holds just the MapID and sends an empty payload.
    if (BodyLength(packet) <= kMapIDLength - 1) {
        GetLog()->Error("GameServerService::ProcessWorldLogicPack packet error!PacketBinData=%s", packet->GetDataHex());
        return;
    }
    size_t pos = 0;
    const uint32_t mapID = ReadDWord(Body(packet), pos);
    IMapRegistry* maps = m_Service->GetMapRegistry();
    const int32_t mapIndex = maps ? maps->GetMapIndexByMapID(mapID) : -1;
    // The MapID is cut off, since index and serial now address the map server: a packet of 12
    // bytes has a body of 11, of which 7 go on.
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER, kToConnection, 0,
                                                  atWorldLogic, Body(packet) + kMapIDLength, BodyLength(packet) - kMapIDLength,
                                                  static_cast<uint32_t>(mapIndex),
                                                  maps ? maps->GetMapSerialByMapID(mapID) : 0));
}

}  // namespace MMORPG
