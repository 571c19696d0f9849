/*
 * Keeps the registry of map servers and routes what arrives from their connections. ProcessPack
 * sorts each packet by pack type and session: some go straight on to the login or game server,
 * server-level and player packets go to their own handlers, and a disconnect removes what the
 * connection had registered. A map is usable in two steps, OnRegisterMap creating its entry and
 * OnMapInitOK marking it initialised, and CheckAllMapsReady then recomputes the prepared flag.
 * Each entry sits in two lists, m_MapRegs and the line list of its DataMapID, which must change
 * together under m_ViewMutex.
 */
#include "peers/MapServerService.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/PlayerActions.h"
#include "net/INetProcess.h"
#include "net/IServerObj.h"
#include "net/SourceText.h"
#include "packet/ByteIO.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/LocalAddress.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"

namespace MMORPG {
namespace {
constexpr uint16_t kToConnection = 0xFFFF;  // PlayerIndex -1: for the connection, not a player
constexpr uint16_t kNoPlayer = 0;
// Pack types a map server addresses to the login server through the route server.
constexpr uint8_t kLoginServerPackType = 14;
constexpr uint8_t kLoginQueryPackType = 12;  // only with sub-type 113
constexpr uint8_t kLoginQuerySubType = 113;

Log4Vorn& VornLog() { return Log4Vorn::Instance(); }

// The MapID every map registration packet carries at offset 1 (0 when short).
uint32_t MapIDAt1(const MMORPGPacket& packet) {
    // One sub-type byte and a four-byte MapID make five, so a shorter packet would be read past
    // its end.
    if (packet.GetLength() < 5) return 0;
    size_t pos = 1;
    return ReadDWord(packet.GetData(), pos);
}

// An empty packet gives 0, which cannot match kLoginQuerySubType.
uint8_t SubTypeOf(const MMORPGPacket& packet) { return packet.GetLength() > 0 ? packet.GetData()[0] : 0; }

bool IsPrivateOrLoopback(std::string_view ip) {
    const std::string_view first = ip.substr(0, ip.find('.'));
    return first == "127" || first == "192" || first == "172" || first == "10";
}
}  // namespace

MapServerService::MapServerService(MMORPGService* service) : BaseService(service) {}

// The line lists hold the registrations without owning them: they go first.
MapServerService::~MapServerService() {
    m_LinesByDataMapID.Clear();
    m_MapRegs.Clear();
}

// ---- dispatch -----------------------------------------------------------------

void MapServerService::ProcessPack(PacketPtr packet) {
    // Type and session are copied out first because the last branch gives the packet away. The
    // order of the tests matters: each branch returns, and whatever matches none of them is
    // treated as a player's packet.
    const uint8_t type = packet->GetType();
    const uint32_t sessionID = packet->SessionID();
    if (type == atHeart) return;
    if (type == kLoginServerPackType) {
        PassToLoginServer(*packet, type);
        return;
    }
    // The session decides who an inner packet is about: 0 means the server itself, while any other
    // value falls through to ProcessPlayerPack. The atWorldLogic test below splits in the same
    // way.
    if (type == atInner && sessionID == 0) {
        ProcessServerPack(*packet);
        return;
    }
    if (type == atDisconnect) {
        OnMapServerDisconnect(*packet);
        return;
    }
    if (type == atWorldLogic && sessionID == 0) {
        m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, kNoPlayer,
                                                      0, atWorldLogic, packet->GetData(), packet->GetLength()));
        return;
    }
    // This pack type ends here whatever its sub-type: 113 is passed on, the rest are logged and
    // dropped and do not reach the player handler.
    if (type == kLoginQueryPackType) {
        if (SubTypeOf(*packet) == kLoginQuerySubType) PassToLoginServer(*packet, type);
        else GetLog()->Error("SessionID = %u, packet->GetType()= %d No Processed", sessionID, type);
        return;
    }
    // Ownership moves to the handler, so `packet` must not be used after this call.
    ProcessPlayerPack(std::move(packet));
}

// ---- registration protocol ------------------------------------------------------

void MapServerService::OnRegisterMap(const MMORPGPacket& packet) {
    // For a packet from a map server the client index and serial name its connection. Both are
    // stored in the registration, since an index alone may later belong to a different connection.
    const auto mapIndex = static_cast<int32_t>(packet.GetClientIndex());
    const uint32_t announced = MapIDAt1(packet);
    // The earlier entry must be gone before AddMapReg runs, so that a MapID has one registration
    // in both lists.
    ReplaceMapReg(announced, mapIndex);
    tagMGInitMapServer init;
    init.ReadFromBuffer(packet.GetData(), static_cast<size_t>(packet.GetLength()));
    // A record of the wrong length reads as all zero: it registers MapID 0,
    // which then replaces an earlier MapID 0 like any other MapID.
    if (init.MapID != announced) ReplaceMapReg(init.MapID, mapIndex);
    // The record is filled completely before AddMapReg publishes it, so the console cannot see it
    // half written.
    auto* reg = new tagMapRegInfo;
    reg->MapID = init.MapID;
    reg->DataMapID = init.DataMapID;
    reg->Value16 = init.Value16;
    reg->LineID = init.LineID;
    reg->MapIndex = mapIndex;
    reg->MapSerial = packet.GetClientSerial();
    reg->IP = MapServerIP(RemoteIPOf(mapIndex), ListLocalIPv4(), GetLocalIP(0));
    // From here m_MapRegs owns the record. `reg` stays usable below because nothing later in this
    // method removes it.
    AddMapReg(reg);
    // A new map can turn the prepared flag off again: with two ready maps and a third just added
    // that cannot take players yet, the result is false until that one is ready too.
    CheckAllMapsReady();
    VornLog().LogInfo(0, 0, "Map Server (MapID = %d, MapIndex = %d, needData = %d) Registered, start Init", reg->MapID,
                      mapIndex, uint8_t{init.NeedData});
    SendLineAnswer(*reg);
    SendDataServerNotice(bdMapRegistered, reg->MapID);
    if (init.NeedData != 0) SendDataServerNotice(bdMapNeedData, reg->MapID);
    KickPlayersOfMap(reg->MapID);
    // The login server gets the registration payload as it was received, not the record built from
    // it.
    PassToLoginServer(packet, atInner);
}

// A second registration of a MapID wins over the first.
void MapServerService::ReplaceMapReg(uint32_t mapID, int32_t newMapIndex) {
    // `old` points into m_MapRegs and dies in RemoveMapReg, so the kick, which reads its index and
    // serial, comes first. When the closed connection later reports its disconnect, its serial no
    // longer matches the entry that took over, and that entry stays.
    const tagMapRegInfo* old = GetMapRegInfo(mapID);
    if (!old) return;
    VornLog().LogInfo(0, 0, "MapID = %d Already Registered!", mapID);
    KickOldMapServer(*old, newMapIndex);
    RemoveMapReg(mapID);
}

// The same MapID from another connection: the older connection is stale.
// A map server that repeats its registration over the same connection keeps it.
void MapServerService::KickOldMapServer(const tagMapRegInfo& old, int32_t newMapIndex) {
    if (old.MapIndex == newMapIndex || old.MapIndex < 0) return;
    IServerObj* object = m_Service->GetServerCore().GetMapServerCore().FindObject(static_cast<uint32_t>(old.MapIndex));
    // The old connection may be gone already, and its slot carry another map server.
    if (!object || object->GetSerial() != old.MapSerial) return;
    VornLog().LogInfo(0, 0, "Kick MapServer : MapID(%d), IP(%s)!", old.MapID, object->GetIP());
    object->CloseClient();
}

// Players on the map, or on their way to it, lost their map server's state.
void MapServerService::KickPlayersOfMap(uint32_t mapID) {
    // Players are gathered first and kicked afterwards, so the loop by index does not depend on
    // what Kick does to the player list.
    PlayerManager& players = m_Service->GetPlayerManager();
    std::vector<PlayerObj*> kicked;
    for (int i = 0; i < players.GetPlayerCount(); ++i)
        if (PlayerObj* player = players.GetPlayer(i); player && IsOnMap(*player, mapID)) kicked.push_back(player);
    for (PlayerObj* player : kicked) player->Kick(kMapServerReturnKickReason);
}

// During a change of map a player can count for two maps. With map 5 current and 9 as destination,
// both match once the step has reached cmsCanChange; before that only 5 does.
bool MapServerService::IsOnMap(const PlayerObj& player, uint32_t mapID) {
    if (player.GetMapID() == mapID) return true;
    return player.GetChaningMapStep() >= cmsCanChange && player.GetDestMapID() == mapID;
}

void MapServerService::OnMapInitOK(const MMORPGPacket& packet) {
    // Initialisation can only complete a registration that exists. For an unknown MapID nothing is
    // stored or passed on.
    tagMapRegInfo* reg = GetMapRegInfo(MapIDAt1(packet));
    if (!reg) {
        VornLog().LogError(0, 0, "%s, MapID UnRegistered", SourceText());
        return;
    }
    tagMGInitMapServer init;
    init.ReadFromBuffer(packet.GetData(), static_cast<size_t>(packet.GetLength()));
    {
        // The lock covers just the two writes, so that GetMapRegView copies either both old or
        // both new values. Logging and sending happen after it is released.
        std::lock_guard lock(m_ViewMutex);
        reg->InitOK = 1;
        reg->Attribute = init.Attribute;
    }
    VornLog().LogInfo(0, 0, "Map Server (MapID = %d) Init OK!", reg->MapID);
    CheckAllMapsReady();
    // The game server is told about the map here and not at registration, so it learns of a map
    // only after its initialisation.
    SendMapServerInfo(*reg);
    PassToLoginServer(packet, atInner);
}

// Entries are not tied to the connection that sent them: they stay when it disconnects, and a
// later packet can add MapIDs but not change existing ones.
void MapServerService::OnRegDefaultMap(const MMORPGPacket& packet) {
    tagMGRegDefaultMap maps;
    maps.ReadFromBuffer(packet.GetData(), static_cast<size_t>(packet.GetLength()));
    for (const tagDefaultMap& map : maps.Maps) {
        const uint32_t mapID = map.MapID;  // a packed field: copied before it is passed by reference
        if (m_DefaultMaps.Find(mapID)) continue;  // the first entry for a MapID stays
        m_DefaultMaps.AddEx(mapID, new tagDefaultMapInfo{map.Value0, map.MapID, map.Value8, map.ReplaceMapID,
                                                             map.NoReplace, map.PosX, map.PosY});
    }
    PassToLoginServer(packet, packet.GetType());
}

void MapServerService::OnMapServerDisconnect(const MMORPGPacket& packet) {
    const auto mapIndex = static_cast<int32_t>(packet.GetClientIndex());
    // The MapIDs are collected before anything is removed, because RemoveMapReg shrinks the list
    // this loop walks by index. One connection can serve several maps, and the serial keeps out
    // entries of a newer connection on the same index.
    std::vector<uint32_t> lost;
    for (int i = 0; i < m_MapRegs.GetCount(); ++i) {
        const tagMapRegInfo* reg = m_MapRegs.GetByIndex(i);
        if (reg->MapIndex == mapIndex && reg->MapSerial == packet.GetClientSerial()) lost.push_back(reg->MapID);
    }
    // Moves are failed even when `lost` is empty, since a player may still be recorded on this
    // connection after its registrations were replaced.
    FailMovesThrough(mapIndex, packet.GetClientSerial(), lost);
    for (uint32_t mapID : lost) {
        // The login server gets one notice per map: a connection that served maps 3 and 7 causes
        // two.
        tagMapServerDisconnect notice;
        notice.MapID = mapID;
        m_Service->SendToLoginServer(stMapServer, &notice, sizeof notice, atDisconnect, 0);
        RemoveMapReg(mapID);
    }
}

// A player handed over by the lost connection, or to one of its maps, would
// wait up to ten minutes for a step that can no longer come, its slot and its
// client's RunGate index taken all the while.
void MapServerService::FailMovesThrough(int32_t mapIndex, uint32_t mapSerial, const std::vector<uint32_t>& lostMaps) {
    PlayerManager& players = m_Service->GetPlayerManager();
    for (int i = 0; i < players.GetPlayerCount(); ++i) {
        PlayerObj* player = players.GetPlayer(i);
        // Players below cmsCanChange are left alone here, even those on a lost map: this method
        // only ends moves already under way.
        if (!player || player->GetChaningMapStep() < cmsCanChange) continue;
        // Either end of the move is enough. The source is matched by connection index and serial,
        // the destination by MapID, as the player may be heading to a map of this connection from
        // a quite different one.
        const bool fromLost = player->GetMapServerIndex() == mapIndex && player->GetMapServerSerial() == mapSerial;
        const bool toLost = std::find(lostMaps.begin(), lostMaps.end(), player->GetDestMapID()) != lostMaps.end();
        if (!fromLost && !toLost) continue;
        VornLog().LogWarn(0, 0, "%d MapServerService change of map to %d failed: MapServer(poolIndex = %d) Disconnect!",
                          player->GetPlayerID(), player->GetDestMapID(), mapIndex);
        m_Service->ServiceDoResponseActionInQueue(player, paErrorNotice, ET_MAPSERVER_DISCONNECT);
        // The flow ends the session; the login server's kick then ends its logout wait.
        player->Kick(kMapServerLostKickReason);
    }
}

// ---- the registry ---------------------------------------------------------------

void MapServerService::AddMapReg(tagMapRegInfo* reg) {
    // One lock spans both insertions, so no reader holding it sees the record in one list and not
    // in the other.
    std::lock_guard lock(m_ViewMutex);
    AIndexList<tagMapRegInfo>* lines = LinesOf(reg->DataMapID);
    if (!lines) {
        // Built with false, the line list does not own its entries; m_MapRegs does. Owning them
        // twice would delete each record twice.
        lines = new AIndexList<tagMapRegInfo>(false);
        m_LinesByDataMapID.AddEx(reg->DataMapID, lines);
    }
    lines->AddEx(reg->MapID, reg);
    m_MapRegs.AddEx(reg->MapID, reg);
}

void MapServerService::RemoveMapReg(uint32_t mapID) {
    std::lock_guard lock(m_ViewMutex);
    const tagMapRegInfo* reg = m_MapRegs.Find(mapID);
    if (!reg) return;
    // The line list lets go first, because the deletion from m_MapRegs destroys `reg`, whose
    // DataMapID is needed here. The line list itself stays even when it becomes empty, so LinesOf
    // can return a list with no entries.
    if (AIndexList<tagMapRegInfo>* lines = LinesOf(reg->DataMapID)) lines->DeleteByKey(mapID);
    m_MapRegs.DeleteByKey(mapID);
}

void MapServerService::ClearAllMaps() {
    std::lock_guard lock(m_ViewMutex);
    // Same order as in the destructor: the lists that only point at the records go before their
    // owner.
    m_LinesByDataMapID.Clear();
    m_MapRegs.Clear();
}

// Gives an empty string when the connection is already gone. MapServerIP then normally returns it
// unchanged, as it is neither private nor an own address.
std::string MapServerService::RemoteIPOf(int32_t mapIndex) const {
    IServerObj* object = m_Service->GetServerCore().GetMapServerCore().FindObject(static_cast<uint32_t>(mapIndex));
    return object ? object->GetIP() : std::string();
}

std::string MapServerService::MapServerIP(const std::string& remoteIP, const std::vector<std::string>& ownAddresses,
                                          const std::string& firstOwnAddress) {
    const bool own = std::find(ownAddresses.begin(), ownAddresses.end(), remoteIP) != ownAddresses.end();
    return own || IsPrivateOrLoopback(remoteIP) ? firstOwnAddress : remoteIP;
}

void MapServerService::CheckAllMapsReady() {
    // With no registrations the loop below would find nothing unready and report true, so the
    // empty registry is handled on its own.
    if (m_MapRegs.GetCount() == 0) {
        SetPrepared(false);
        return;
    }
    for (int i = 0; i < m_MapRegs.GetCount(); ++i) {
        if (!m_MapRegs.GetByIndex(i)->IsCanLogin()) {
            SetPrepared(false);
            return;
        }
    }
    SetPrepared(true);
    VornLog().LogInfo(0, 0, "Map Server Reg OK...!(MapServer Count = %d)", m_MapRegs.GetCount());
}

void MapServerService::SetMapDataSaved(int32_t mapIndex) {
    tagMapRegInfo* reg = nullptr;
    // The `!reg` condition stops at the first match, so one call clears one registration.
    for (int i = 0; i < m_MapRegs.GetCount() && !reg; ++i)
        if (m_MapRegs.GetByIndex(i)->MapIndex == mapIndex) reg = m_MapRegs.GetByIndex(i);
    if (reg) ClearWaitForDataSave(*reg);
}

void MapServerService::SetMapIDDataSaved(uint32_t mapID) {
    if (tagMapRegInfo* reg = m_MapRegs.Find(mapID)) ClearWaitForDataSave(*reg);
}

void MapServerService::ClearWaitForDataSave(tagMapRegInfo& reg) {
    {
        // The lock ends before the log call and CheckAllMapsReady, which only read the registry on
        // the thread that changes it.
        std::lock_guard lock(m_ViewMutex);
        reg.IsWaitForDataSave = 0;
    }
    VornLog().LogInfo(0, 0, "Map Index = %d mapID = %d regInfo->IsWaitForDataSave = false, regInfo->IsCanLogin() = %d",
                      reg.MapIndex, reg.MapID, reg.IsCanLogin() ? 1 : 0);
    CheckAllMapsReady();
}

// ---- queries --------------------------------------------------------------------

int32_t MapServerService::GetMapIndexByMapID(uint32_t mapID) {
    if (const tagMapRegInfo* reg = GetMapRegInfo(mapID)) return reg->MapIndex;
    VornLog().LogWarn(0, 0, "MapServerService::GetMapIndexByMapID, mapID Error = %d", mapID);
    return -1;
}

int32_t MapServerService::GetLineIDByMapID(uint32_t mapID) {
    if (const tagMapRegInfo* reg = GetMapRegInfo(mapID)) return reg->LineID;
    VornLog().LogWarn(0, 0, "MapServerService::GetLineIDByMapID, mapID Error = %d", mapID);
    return -1;
}

uint32_t MapServerService::GetMapSerialByMapID(uint32_t mapID) const {
    const tagMapRegInfo* reg = GetMapRegInfo(mapID);
    return reg ? reg->MapSerial : 0;
}

int32_t MapServerService::GetMapIDByMapIndex(int32_t mapIndex) const {
    // A linear search, as the registry is keyed by MapID and has no index by connection.
    for (int i = 0; i < m_MapRegs.GetCount(); ++i)
        if (m_MapRegs.GetByIndex(i)->MapIndex == mapIndex) return static_cast<int32_t>(m_MapRegs.GetByIndex(i)->MapID);
    return -1;
}

bool MapServerService::GetMapRegView(int32_t mapIndex, tagMapRegInfo& out) const {
    // Held while the whole record is copied, so the caller keeps a consistent copy even if the
    // scheduler deletes the registration right afterwards.
    std::lock_guard lock(m_ViewMutex);
    for (int i = 0; i < m_MapRegs.GetCount(); ++i) {
        if (m_MapRegs.GetByIndex(i)->MapIndex != mapIndex) continue;
        out = *m_MapRegs.GetByIndex(i);
        return true;
    }
    return false;
}

tagMapRegInfo* MapServerService::GetMapOfMinLoad(uint32_t dataMapID) {
    // Null means the DataMapID has had no registration since the lists were last cleared. A list
    // whose lines have all gone passes this test and ends in the warning at the bottom.
    const AIndexList<tagMapRegInfo>* lines = LinesOf(dataMapID);
    if (!lines) {
        VornLog().LogWarn(0, 0,
                          "MapServerService::GetMapOfMinLoad, curMapRegByDataIDList = NULL, DataMapID Error = DataMapID[%d]",
                          dataMapID);
        return nullptr;
    }
    const PlayerManager& manager = m_Service->GetPlayerManager();
    tagMapRegInfo* chosen = nullptr;
    uint32_t chosenCount = 0;
    for (int i = 0; i < lines->GetCount(); ++i) {
        tagMapRegInfo* line = lines->GetByIndex(i);
        // A line that cannot take players is skipped however empty it is. With 30, 12 and 12
        // players on three usable lines, the second is chosen: 12 beats 30, and the third is not
        // smaller.
        if (!line->IsCanLogin()) continue;
        const tagPlayerCntByMapID* count = manager.GetMapCount(line->MapID);
        if (!count) {  // never had a player: nothing is emptier
            chosen = line;
            break;
        }
        const auto players = static_cast<uint32_t>(count->Count);
        if (!chosen || players < chosenCount) {  // equal counts keep the lower MapID
            chosen = line;
            chosenCount = players;
        }
    }
    // MapID 0 is not accepted as a result, and is reported like having no usable line.
    if (chosen && chosen->MapID > 0) return chosen;
    VornLog().LogWarn(0, 0, "MapServerService::GetMapOfMinLoad, nMapCount = %d, DataMapID Error = DataMapID[%d]",
                      lines->GetCount(), dataMapID);
    return nullptr;
}

tagMapRegInfo* MapServerService::GetMapByLineID(uint32_t dataMapID, int32_t lineID) {
    const AIndexList<tagMapRegInfo>* lines = LinesOf(dataMapID);
    if (!lines) {
        VornLog().LogWarn(0, 0, "MapServerService::GetMapByLineID, LineID Error = DataMapID[%d], LineID[%d]", dataMapID,
                          lineID);
        return nullptr;
    }
    // A line asked for by number is returned without checking IsCanLogin. If no line has that
    // number, the search falls back to the least loaded one, so the caller may get a different
    // LineID than it asked for.
    if (lineID != -1) {
        for (int i = 0; i < lines->GetCount(); ++i)
            if (lines->GetByIndex(i)->LineID == lineID) return lines->GetByIndex(i);
    }
    return GetMapOfMinLoad(dataMapID);
}

std::optional<uint32_t> MapServerService::GetLineMapID(uint32_t dataMapID, int32_t lineID) {
    const tagMapRegInfo* line = GetMapByLineID(dataMapID, lineID);
    if (!line) return std::nullopt;
    // The MapID is copied out, so the caller holds no pointer into the registry.
    return line->MapID;
}

// ---- sending --------------------------------------------------------------------

bool MapServerService::SendToMapServer(int32_t mapIndex, uint32_t mapSerial, uint16_t playerIndex, const void* data,
                                       int length, uint8_t packType) {
    // Index and serial travel together as the target, which ties the packet to one particular
    // connection and not to whichever holds the index later.
    return m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stMapServer, BALANCESERVER_TO_MAPSERVER,
                                                         playerIndex, 0, packType, data, length,
                                                         static_cast<uint32_t>(mapIndex), mapSerial));
}

int MapServerService::SendToAllMapServer(const void* data, int length, uint8_t packType) {
    int sent = 0;
    for (int i = 0; i < m_MapRegs.GetCount(); ++i) {
        // A connection that serves several maps gets the packet once for each: three maps on two
        // connections make three sends.
        const tagMapRegInfo* reg = m_MapRegs.GetByIndex(i);
        if (SendToMapServer(reg->MapIndex, reg->MapSerial, kToConnection, data, length, packType)) ++sent;
    }
    return sent;
}

// The data server names a connection by its index alone: whoever is on it now.
bool MapServerService::SendNumberToMapServer(int32_t mapIndex, int32_t number) {
    return SendNumber(mapIndex, IServerObj::kAnyConnection, number);
}

bool MapServerService::SendNumber(int32_t mapIndex, uint32_t mapSerial, int32_t number) {
    // The length comes from the text, without a terminating zero: 42 is sent as the three bytes
    // "42\n".
    const std::string text = std::to_string(number) + "\n";
    return SendToMapServer(mapIndex, mapSerial, kToConnection, text.data(), static_cast<int>(text.size()), atInner);
}

void MapServerService::SendLineAnswer(const tagMapRegInfo& reg) {
    tagBMRegLineAnswer answer;
    answer.LineNO = static_cast<uint32_t>(m_Service->GetLineIndex());
    // The player index field carries the low 16 bits of the connection's own index here, unlike
    // the other sends to a connection, which use kToConnection.
    SendToMapServer(reg.MapIndex, reg.MapSerial, static_cast<uint16_t>(reg.MapIndex), &answer, sizeof answer, atInner);
}

void MapServerService::SendDataServerNotice(uint8_t subType, uint32_t mapID) {
    tagBDMapNotice notice;
    notice.SubType = subType;
    notice.MapID = mapID;
    m_Service->SendToDataServer(&notice, sizeof notice, atInner);
}

void MapServerService::SendMapServerInfo(const tagMapRegInfo& reg) {
    tagBGMapServerInfo info;
    info.MapID = reg.MapID;
    info.DataMapID = reg.DataMapID;
    info.Value16 = reg.Value16;
    info.IP = reg.IP;
    // The record is serialised by GetBuffer and its byte count taken from the result, where the
    // other records here are sent as raw memory with sizeof.
    const auto bytes = info.GetBuffer();
    m_Service->PushSend(MMORPGService::MakePacket(stBalanceServer, stGameServer, BALANCESERVER_TO_GAMESERVER, kNoPlayer,
                                                  0, atInner, bytes.data(), static_cast<int>(bytes.size())));
}

// Payload and session stay as received, but the pack type is the caller's choice and may differ
// from the packet's own.
void MapServerService::PassToLoginServer(const MMORPGPacket& packet, uint8_t packType) {
    m_Service->SendToLoginServer(stMapServer, packet.GetData(), packet.GetLength(), packType, packet.SessionID());
}

}  // namespace MMORPG
