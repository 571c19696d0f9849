#pragma once
// The registry of the map servers of this line. Each map server connection
// registers the maps it serves; the service keeps them by MapID and, for maps
// that exist on several lines, the lines of each DataMapID, answers which
// connection serves a map and which line a player should go to, and keeps the
// default maps that say where a player goes when its map is not available.
// Every other map server packet (the players' traffic, the change-map steps,
// server-level packets for the cluster) is handled in MapServerPlayerPackets.cpp.
//
// Threads: the scheduler thread, except GetMapRegView (any thread: the console
// reads the registry while the scheduler changes it).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "players/BaseService.h"
#include "players/IMapRegistry.h"
#include "players/MMORPGService.h"
#include "packet/AIndexList.h"
#include "records/MapServerPlayerRecords.h"
#include "records/MapServerRecords.h"

namespace MMORPG {

class PlayerObj;

class MapServerService final : public BaseService, public IMapRegistry {
public:
    static constexpr uint8_t kMapServerReturnKickReason = 24;  // a map server came back: its players go
    static constexpr uint8_t kNoLoginMapKickReason = 20;       // a change-map login found no map to enter
    static constexpr uint8_t kMapServerLostKickReason = 24;    // a move through a lost map server cannot finish

    explicit MapServerService(MMORPGService* service);
    ~MapServerService() override;

    // Every packet of a map server connection.
    void ProcessPack(PacketPtr packet) override;
    IMapRegistry* GetMapRegistry() override { return this; }

    // ---- queries ----
    // The client index of the map's connection, or -1 (logged).
    int32_t GetMapIndexByMapID(uint32_t mapID) override;
    // The serial of the map's connection (IServerObj::GetSerial), 0 without one.
    uint32_t GetMapSerialByMapID(uint32_t mapID) const override;
    // The map's line, or -1 (logged).
    int32_t GetLineIDByMapID(uint32_t mapID) override;
    // The line of a map with this LineID (-1: the least loaded line), or null.
    tagMapRegInfo* GetMapByLineID(uint32_t dataMapID, int32_t lineID);
    std::optional<uint32_t> GetLineMapID(uint32_t dataMapID, int32_t lineID) override;
    // The line of a map that can take players and has the fewest, or null.
    tagMapRegInfo* GetMapOfMinLoad(uint32_t dataMapID);
    // The registration of a MapID, or null.
    tagMapRegInfo* GetMapRegInfo(uint32_t mapID) const { return m_MapRegs.Find(mapID); }
    bool IsMapRegistered(uint32_t mapID) const override { return GetMapRegInfo(mapID) != nullptr; }
    // The MapID of the first registration (in MapID order) made over this
    // connection, or -1.
    int32_t GetMapIDByMapIndex(int32_t mapIndex) const;
    // The registrations in MapID order.
    int GetMapRegCount() const { return m_MapRegs.GetCount(); }
    tagMapRegInfo* GetMapRegByIndex(int i) const { return m_MapRegs.GetByIndex(i); }
    // The default-map entry for a MapID, or null.
    tagDefaultMapInfo* GetDefaultMapInfo(uint32_t mapID) const { return m_DefaultMaps.Find(mapID); }
    int GetDefaultMapCount() const { return m_DefaultMaps.GetCount(); }

    // Console (any thread): a copy of the first registration made over this
    // connection; false when there is none.
    bool GetMapRegView(int32_t mapIndex, tagMapRegInfo& out) const;

    // ---- state ----
    // Prepared when at least one map is registered and every one can take players.
    void CheckAllMapsReady();
    // The data server saved the pending data of the map served over this connection.
    void SetMapDataSaved(int32_t mapIndex);
    // The data server's save confirmation names its map: a connection serving
    // several maps has each of them confirmed (by connection, only its first
    // registration would ever be, and the line would never be ready).
    void SetMapIDDataSaved(uint32_t mapID) override;
    // The center gate link is gone: every registration and line list goes; the
    // default maps and the prepared flag stay.
    void ClearAllMaps() override;

    // ---- sending ----
    // One packet per registration, to its connection; returns the number sent.
    int SendToAllMapServer(const void* data, int length, uint8_t packType) override;
    // The decimal text of `number` and a line feed, to one connection.
    bool SendNumberToMapServer(int32_t mapIndex, int32_t number) override;

    // The address the game server is told for a map server at `remoteIP`: a
    // private, loopback or own address stands for this host, whose first IPv4
    // address is given instead.
    static std::string MapServerIP(const std::string& remoteIP, const std::vector<std::string>& ownAddresses,
                                   const std::string& firstOwnAddress);

private:
    void ClearWaitForDataSave(tagMapRegInfo& reg);
    // Registration protocol, by sub-type.
    void OnRegisterMap(const MMORPGPacket& packet);
    void OnMapInitOK(const MMORPGPacket& packet);
    void OnRegDefaultMap(const MMORPGPacket& packet);
    void OnMapServerDisconnect(const MMORPGPacket& packet);
    void FailMovesThrough(int32_t mapIndex, uint32_t mapSerial, const std::vector<uint32_t>& lostMaps);

    // Server-level packets (SessionID 0), by sub-type (MapServerPlayerPackets.cpp).
    void ProcessServerPack(const MMORPGPacket& packet);
    void OnStringToGameServer(const MMORPGPacket& packet);
    void OnChangeMapAskAnswer(const MMORPGPacket& packet);
    void OnSaveCrashData(const MMORPGPacket& packet);
    void OnLineIndexQuery(const MMORPGPacket& packet);
    // Player packets, by pack type and inner sub-type.
    void ProcessPlayerPack(PacketPtr owned);
    void OnPlayerLogin(PlayerObj& player, const MMORPGPacket& packet);
    void OnPlayerKickOut(const MMORPGPacket& packet);
    void PassOnLateKickOut(const MMORPGPacket& packet);
    void ProcessPlayerInner(PlayerObj& player, const MMORPGPacket& packet);
    void OnCopyDataBySubType(PlayerObj& player, const MMORPGPacket& packet);
    void OnPlayerDataSave(PlayerObj& player, const MMORPGPacket& packet);
    void OnMapBroadcast(const MMORPGPacket& packet);
    void OnChangeMapRequest(PlayerObj& player, const MMORPGPacket& packet);
    void RefuseChangeMapRequest(const MMORPGPacket& packet, const tagMBChangeMapRequest& request, uint8_t result);
    void OnPlayerRemap(PlayerObj& player, const MMORPGPacket& packet);
    void OnPlayerRemapOK(PlayerObj& player, const MMORPGPacket& packet);
    void OnMailQuery(PlayerObj& player, const MMORPGPacket& packet);
    void OnDBServerLog(PlayerObj& player, const MMORPGPacket& packet);
    void OnPlayerValue(PlayerObj& player, const MMORPGPacket& packet);
    void OnChangeMapLogin(PlayerObj& player, const MMORPGPacket& packet);
    // The registration a change-map login goes to, redirecting the record to
    // its default map when its own cannot take players; null: the player is kicked.
    const tagMapRegInfo* ChooseChangeMapLoginMap(PlayerObj& player, tagMGPlayerChangeMapLogin& login);
    bool RedirectToDefaultMap(PlayerObj& player, tagMGPlayerChangeMapLogin& login, const tagDefaultMapInfo& entry);
    const tagMapRegInfo* LoginRegOf(uint32_t mapID) const;

    // The registry.
    void AddMapReg(tagMapRegInfo* reg);
    void ReplaceMapReg(uint32_t mapID, int32_t newMapIndex);
    void RemoveMapReg(uint32_t mapID);
    void KickOldMapServer(const tagMapRegInfo& old, int32_t newMapIndex);
    void KickPlayersOfMap(uint32_t mapID);
    static bool IsOnMap(const PlayerObj& player, uint32_t mapID);
    std::string RemoteIPOf(int32_t mapIndex) const;
    AIndexList<tagMapRegInfo>* LinesOf(uint32_t dataMapID) const { return m_LinesByDataMapID.Find(dataMapID); }

    // Packets this service originates.
    // To one connection, named by its client index and serial.
    bool SendToMapServer(int32_t mapIndex, uint32_t mapSerial, uint16_t playerIndex, const void* data, int length,
                         uint8_t packType);
    void SendLineAnswer(const tagMapRegInfo& reg);
    bool SendNumber(int32_t mapIndex, uint32_t mapSerial, int32_t number);
    void SendDataServerNotice(uint8_t subType, uint32_t mapID);
    void SendMapServerInfo(const tagMapRegInfo& reg);
    void PassToLoginServer(const MMORPGPacket& packet, uint8_t packType);
    // For the server: SessionID as received (0 for server-level packets).
    void SendServerToDataServer(const void* data, int length, uint32_t sessionID);
    // The payload with its first byte replaced, for the data server.
    void RenumberToDataServer(const MMORPGPacket& packet, uint8_t subType);
    void RenumberToDataServer(PlayerObj& player, const MMORPGPacket& packet, uint8_t subType);

    AIndexList<tagMapRegInfo> m_MapRegs{true};                         // by MapID, owning
    AIndexList<AIndexList<tagMapRegInfo>> m_LinesByDataMapID{true};    // by DataMapID, then MapID
    AIndexList<tagDefaultMapInfo> m_DefaultMaps{true};                 // by MapID, owning
    mutable std::mutex m_ViewMutex;  // held by the scheduler while it changes the registry, and by the console
};

}  // namespace MMORPG
