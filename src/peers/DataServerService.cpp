/*
 * Routes the data server's packets by payload byte 0, the sub-type. ProcessPack offers a packet to
 * OnServerPack, which handles what concerns whole servers; when that returns false, OnPlayerPack
 * looks up one player and acts for it. Results reach a player as a packet to its map server with
 * byte 0 renumbered, as raw bytes to its client, or as an action or notice queued for its flow.
 * The class holds no packet data between calls: effects land in the players, the map registry and
 * the prepared flag.
 */
#include "peers/DataServerService.h"

#include <memory>
#include <string>

#include "core/PlayerActions.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "records/DataServerRecords.h"
#include "players/IMapRegistry.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {

// Sub-types the data server sends for the route server, the map servers and the game server.
constexpr uint8_t kSendNumber = 110;
constexpr uint8_t kMapGameDataFirst = 96;
constexpr uint8_t kMapGameDataLast = 98;
constexpr uint8_t kToAllMapServers = 28;
constexpr uint8_t kToAllMapServersAs = 19;
constexpr uint8_t kPrepareOK = 29;
constexpr uint8_t kGameServerDataFirst = 99;
constexpr uint8_t kGameServerDataLast = 100;

// Player sub-types.
constexpr uint8_t kMergeInfoOffset = 2;
constexpr uint8_t kToClient = 105;
constexpr uint8_t kToClientOffset = 2;
constexpr uint8_t kQueryAnswer = 24;
constexpr size_t kMergeFormMinLength = 6;

// Answers to the flows.
constexpr int32_t kMergeInfoNotice = 146;
constexpr int32_t kNameIsExistAction = 120;
constexpr int32_t kQueryOKAction = 137;
constexpr int32_t kQueryFailNotice = 149;
constexpr int32_t kFamilyLeaderAction = 142;
constexpr int32_t kNotFamilyLeaderNotice = 156;
constexpr int32_t kFamilyQueryFailNotice = 155;

// Database data for a player's map server, renumbered for the map server protocol.
struct RenumberedSubType {
    uint8_t from, to;
};
// The first entry whose from value matches decides, so no from value may appear twice. Numbers
// that stay the same, such as 16 and 111, still need an entry, since it is the entry that sends
// the packet to the map server. A player packet of sub-type 6 arrives there as 9.
constexpr RenumberedSubType kToMapServer[] = {{6, 9},    {7, 10},   {10, 13},  {16, 16},
                                              {19, 17},  {20, 18},  {111, 111}, {112, 112}};
constexpr uint8_t kAccIDSendPrizeAs = 14;

// A 32-bit value of the payload; what lies beyond the payload reads as 0.
uint32_t DWordAt(const MMORPGPacket* packet, size_t offset) {
    // Starting from zeros gives ReadDWord four bytes whatever the packet holds. With a payload of
    // 7 bytes and offset 5, bytes 5 and 6 are copied and the last two stay 0.
    uint8_t bytes[4] = {};
    const auto length = static_cast<size_t>(packet->GetLength());
    for (size_t i = 0; i < 4 && offset + i < length; ++i) bytes[i] = packet->GetData()[offset + i];
    size_t pos = 0;
    return ReadDWord(bytes, pos);
}

// The payload from `offset` on, for a record read by copy: only the bytes there are.
template <class R>
void ReadTail(R& record, const MMORPGPacket* packet, size_t offset) {
    record.Reset();
    const auto length = static_cast<size_t>(packet->GetLength());
    // Compared before subtracting because size_t would wrap: for offset 2, length 1 gives 0 and
    // length 10 gives 8. With 0 left, the pointer below stays at the payload's start instead of
    // moving past its end.
    const size_t rest = length > offset ? length - offset : 0;
    record.ReadFromBuffer(packet->GetData() + (rest ? offset : 0), rest, rest);
}

// Works on a copy, as the packet is const. Just byte 0 changes: 28, 5, 7 with sub-type 19 becomes
// 19, 5, 7. An empty packet yields an empty string.
std::string Payload(const MMORPGPacket* packet, uint8_t subType) {
    std::string out(reinterpret_cast<const char*>(packet->GetData()), static_cast<size_t>(packet->GetLength()));
    if (!out.empty()) out[0] = static_cast<char>(subType);
    return out;
}

}  // namespace

DataServerService::DataServerService(MMORPGService* service) : BaseService(service) {}

void DataServerService::ProcessPack(PacketPtr owned) {
    // owned keeps the packet alive until this method returns; the handlers get the bare pointer
    // and must not store it.
    MMORPGPacket* packet = owned.get();
    // Tested before the length, since a disconnect is told by its type alone and need not carry a
    // payload.
    if (packet->GetType() == atDisconnect) {
        OnDataServerDisconnect();
        return;
    }
    if (packet->GetLength() < 1) {
        GetLog()->Warn("DataServerService::ProcessPack, empty pack, SessionID =%d, type = %d", packet->SessionID(),
                       packet->GetType());
        return;
    }
    const uint8_t subType = packet->GetData()[0];
    if (!OnServerPack(packet, subType)) OnPlayerPack(packet, subType);
}

// Saves the data server was asked for will not be confirmed any more.
void DataServerService::OnDataServerDisconnect() {
    PlayerManager& players = m_Service->GetPlayerManager();
    for (int32_t i = 0; i < players.GetPlayerCount(); ++i)
        if (PlayerObj* player = players.GetPlayer(i)) player->SetWaitDataSave(false);
}

// ---- packets for the servers ------------------------------------------------------

bool DataServerService::OnServerPack(MMORPGPacket* packet, uint8_t subType) {
    IMapRegistry* maps = m_Service->GetMapRegistry();
    if (subType == kSendNumber) {
        OnSendNumber(packet);
    } else if (subType >= kMapGameDataFirst && subType <= kMapGameDataLast) {
        OnMapGameData(packet, subType);
    } else if (subType == kToAllMapServers) {
        // Sub-type 28 goes out as 19 in the map server's numbering. The 19 in kToMapServer is a
        // data server number instead, and goes out as 17.
        const std::string payload = Payload(packet, kToAllMapServersAs);
        if (maps) maps->SendToAllMapServer(payload.data(), static_cast<int>(payload.size()), atInner);
    } else if (subType == kPrepareOK) {
        GetLog()->Info("DataServerPrepareOK!");
        SetPrepared(true);
    } else if (subType >= kGameServerDataFirst && subType <= kGameServerDataLast) {
        OnGameServerGameData(packet, subType);
    } else if (subType == dgDBUpdateReturn) {
        OnUpdateReturn(packet);
    } else {
        return false;
    }
    // True means the sub-type was one of the above, even if its handler dropped the packet, so a
    // malformed server packet does not go on to the player lookup.
    return true;
}

void DataServerService::OnSendNumber(const MMORPGPacket* packet) {
    // One sub-type byte and two 4-byte numbers at offsets 1 and 5. Without this check DWordAt
    // would fill missing bytes with 0 and a wrong number would be sent on.
    constexpr int kLength = 9;
    if (packet->GetLength() < kLength) {
        GetLog()->Warn("DataServerService::ProcessPack, Type = %d, len = %d too short", kSendNumber, packet->GetLength());
        return;
    }
    if (IMapRegistry* maps = m_Service->GetMapRegistry())
        maps->SendNumberToMapServer(static_cast<int32_t>(DWordAt(packet, 1)), static_cast<int32_t>(DWordAt(packet, 5)));
}

// Sent even for a MapID that is not registered: the send path then logs and drops it.
void DataServerService::OnMapGameData(const MMORPGPacket* packet, uint8_t subType) {
    // Flag also gives 0 when byte 1 is missing, so a packet of one byte takes the error path too.
    if (Flag(packet) == 0) {
        Log4Vorn::Instance().LogError(0, 0, "DataServerService::ProcessPack, GameData Type = %d, Error!", subType);
        return;
    }
    const uint32_t mapID = DWordAt(packet, 2);
    IMapRegistry* maps = m_Service->GetMapRegistry();
    const int32_t mapIndex = maps ? maps->GetMapIndexByMapID(mapID) : -1;
    Log4Vorn::Instance().LogInfo(0, 0, "Returning GameData to MapServer(ID = %d, Index = %d) Type = %d, len = %d", mapID,
                                 mapIndex, subType, packet->GetLength());
    // The payload goes on whole, with its sub-type, flag and MapID. Without a registry the index
    // is -1 and the serial 0; the cast turns -1 into 0xFFFFFFFF.
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER,
                                                  packet->GetPlayerIndex(), packet->SessionID(), packet->GetType(),
                                                  packet->GetData(), packet->GetLength(), static_cast<uint32_t>(mapIndex),
                                                  maps ? maps->GetMapSerialByMapID(mapID) : 0));
}

void DataServerService::OnGameServerGameData(const MMORPGPacket* packet, uint8_t subType) {
    if (Flag(packet) == 0) {
        Log4Vorn::Instance().LogError(0, 0, "DataServerService::ProcessPack, GameServer, GameData Type = %d, Error!", subType);
        return;
    }
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, 0,
                                                  packet->SessionID(), packet->GetType(), packet->GetData(),
                                                  packet->GetLength()));
}

// The confirmation is passed on only for a map this line serves.
void DataServerService::OnUpdateReturn(const MMORPGPacket* packet) {
    tagDBUpdateReturn record;
    ReadTail(record, packet, 0);
    IMapRegistry* maps = m_Service->GetMapRegistry();
    if (!maps || !maps->IsMapRegistered(record.MapID)) return;
    maps->SetMapIDDataSaved(record.MapID);
    // The received bytes are passed on as they came, not rebuilt from the record, which serves
    // here just to get the MapID.
    m_Service->PushSend(MMORPGService::MakePacket(stDataServer, stLoginServer, BALANCESERVER_TO_LOGINSERVER,
                                                  packet->GetPlayerIndex(), 0, packet->GetType(), packet->GetData(),
                                                  packet->GetLength()));
}

// ---- packets for players ------------------------------------------------------------

void DataServerService::OnPlayerPack(MMORPGPacket* packet, uint8_t subType) {
    PlayerObj* player = FindPlayer(packet, subType);
    if (!player) return;
    HandlePlayerPack(player, packet, subType);
}

// By SessionID; a packet without one is accepted only as a merged player's
// data, which names the player by PlayerID.
PlayerObj* DataServerService::FindPlayer(const MMORPGPacket* packet, uint8_t subType) {
    PlayerManager& players = m_Service->GetPlayerManager();
    const uint32_t sessionID = packet->SessionID();
    PlayerObj* player = nullptr;
    // The branches are ordered so that byte 1 and the PlayerID at bytes 2 to 5 are read only once
    // the length is known to be at least 6: sub-type, form byte and four PlayerID bytes. A short
    // packet and a wrong sub-type share the first warning.
    if (sessionID != 0) {
        player = players.GetPlayerBySessionID(sessionID);
    } else if (subType != dgDBToMapServer || static_cast<size_t>(packet->GetLength()) < kMergeFormMinLength) {
        GetLog()->Warn("not dgDBToMapServer, SessionID =%d, gameServerIndex = %d, type = %d, packType = %d", sessionID,
                       packet->GetPlayerIndex(), packet->GetType(), subType);
        return nullptr;
    } else if (packet->GetData()[1] != gmMergePlayerData) {
        GetLog()->Warn("not gmMergePlayerData, SessionID =%d, gameServerIndex = %d, type = %d, packType = %d", sessionID,
                       packet->GetPlayerIndex(), packet->GetType(), subType);
        return nullptr;
    } else {
        player = players.GetPlayerByPlayerID(DWordAt(packet, 2));
    }
    if (!player) {
        GetLog()->Warn(
            "DataServerService::ProcessPack, SessionID =%d, curPlayer = NULL, gameServerIndex = %d, type = %d, packType = %d, pack = %s ",
            sessionID, packet->GetPlayerIndex(), packet->GetType(), subType,
            packet->GetDataHex());
        return nullptr;
    }
    // Data for one session must not reach a player who carries another SessionID; such a packet is
    // dropped without a log line. A player found by PlayerID has no SessionID to compare with,
    // hence the first condition.
    if (sessionID != 0 && player->GetSessionID() != sessionID) return nullptr;
    return player;
}

void DataServerService::HandlePlayerPack(PlayerObj* player, const MMORPGPacket* packet, uint8_t subType) {
    // The table is searched before the switch: a sub-type listed there is forwarded and done, so a
    // case for it below would not be reached.
    for (const RenumberedSubType& r : kToMapServer) {
        if (r.from == subType) {
            ToMapServerAs(player, packet, r.to);
            return;
        }
    }
    const uint8_t flag = Flag(packet);
    switch (subType) {
        case dgDBToMapServer:
            // Here the packet itself brings the map server's number in byte 1. It replaces byte 0
            // and also stays in place, so the bytes n, 33, x go out as 33, 33, x.
            if (packet->GetLength() > 1) ToMapServerAs(player, packet, packet->GetData()[1]);
            break;
        case dgServerMergeInfo: OnMergeInfo(player, packet); break;
        case dgPlayerNameIsExist: OnNameIsExist(player, packet); break;
        case dgAccIDSendPrize:
            Log4Vorn::Instance().LogWarn(static_cast<int32_t>(player->GetSessionID()), static_cast<int32_t>(player->GetPlayerID()),
                                         "Type == dgAccIDSendPrize playerid = %d", player->GetPlayerID());
            ToMapServerAs(player, packet, kAccIDSendPrizeAs);
            break;
        case kToClient:
            // The client gets what follows the first two bytes. A packet of exactly 2 bytes passes
            // the test with an empty payload; a shorter one would give a negative length.
            if (packet->GetLength() >= kToClientOffset)
                player->SendRunGatePack(packet->GetData() + kToClientOffset, packet->GetLength() - kToClientOffset, atNormal, 0);
            break;
        case kQueryAnswer:
            m_Service->ServiceDoResponseActionInQueue(player, flag != 0 ? kQueryOKAction : paErrorNotice, kQueryFailNotice);
            break;
        case dgQueryIsFamilyLeader: OnQueryIsFamilyLeader(player, packet); break;
        default: break;
    }
}

// A record the data server sent short merges what it holds; the flow is answered either way.
void DataServerService::OnMergeInfo(PlayerObj* player, const MMORPGPacket* packet) {
    tagServerMergeInfo info;
    const auto length = static_cast<size_t>(packet->GetLength());
    const size_t rest = length > kMergeInfoOffset ? length - kMergeInfoOffset : 0;
    info.Read(packet->GetData() + (rest ? kMergeInfoOffset : 0), rest);
    // The player's merge info is created by the first packet and reused by later ones, so that
    // Merge can gather several packets in one record.
    if (!player->GetMergeInfo()) player->SetMergeInfo(std::make_unique<tagServerMergeInfo>());
    player->GetMergeInfo()->Merge(info);
    m_Service->ServiceDoResponseActionInQueue(player, paErrorNotice, kMergeInfoNotice);
}

void DataServerService::OnNameIsExist(PlayerObj* player, const MMORPGPacket* packet) {
    tagDBPlayerNameIsExist record;
    const auto length = static_cast<size_t>(packet->GetLength());
    record.ReadFromBuffer(packet->GetData(), 0, length);
    // Name and result are stored before the answer is queued, so that the flow finds them on the
    // player when it acts on kNameIsExistAction.
    player->SetNameCheck(record.Name, record.Result);
    m_Service->ServiceDoResponseActionInQueue(player, kNameIsExistAction, ET_ANSWER_MISMATCH);
}

void DataServerService::OnQueryIsFamilyLeader(PlayerObj* player, const MMORPGPacket* packet) {
    // Two kinds of refusal are kept apart: flag 0 means the query failed (155), while a set flag
    // with IsLeader 0 means it succeeded and the player is no leader (156). The record begins
    // after sub-type and flag, hence offset 2 below.
    if (Flag(packet) == 0) {
        m_Service->ServiceDoResponseActionInQueue(player, paErrorNotice, kFamilyQueryFailNotice);
        return;
    }
    tagPlayerFamily_QueryIsFamilyLeader record;
    ReadTail(record, packet, 2);
    if (record.IsLeader != 0) m_Service->ServiceDoResponseActionInQueue(player, kFamilyLeaderAction, ET_ANSWER_MISMATCH);
    else m_Service->ServiceDoResponseActionInQueue(player, paErrorNotice, kNotFamilyLeaderNotice);
}

void DataServerService::ToMapServerAs(PlayerObj* player, const MMORPGPacket* packet, uint8_t subType) {
    const std::string payload = Payload(packet, subType);
    player->SendMapServerPack(payload.data(), static_cast<int>(payload.size()), atInner);
}

}  // namespace MMORPG
