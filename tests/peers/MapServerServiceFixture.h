#pragma once
// Map server packets built byte by byte (so the tests check the wire format
// independently of the records under test), and a central service with the
// real map server service installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "players/MMORPGService.h"
#include "packet/MMORPGPacket.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/MapServerService.h"
#include "runtime/ThreadManager.h"
#include "support/LogCapture.h"

namespace MMORPG::maptest {

inline std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string U16(uint16_t v) { return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }

inline std::string U32(uint32_t v) {
    return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)});
}

struct MapInit {
    uint32_t mapID = 0;
    uint32_t dataMapID = 0;
    uint8_t lineID = 0;
    uint8_t needData = 0;
    uint16_t value16 = 0;
    uint8_t attribute = 0;
};

// tagMGInitMapServer with sub-type 1 (register) or 2 (initialised); the bytes
// the route server does not use carry filler that must not leak anywhere.
inline std::string InitBody(uint8_t subType, const MapInit& m) {
    return Bytes({subType}) + U32(m.mapID) + U32(m.dataMapID) + Bytes({0x5A, m.attribute}) + std::string(8, '\xEE') +
           U16(m.value16) + Bytes({m.needData, m.lineID});
}

struct DefaultMap {
    uint32_t value0, mapID, value8, replaceMapID;
    uint8_t noReplace;
    uint32_t x, y;
};

inline std::string DefaultMapsBody(std::initializer_list<DefaultMap> maps) {
    std::string body = Bytes({84}) + U16(static_cast<uint16_t>(maps.size()));
    for (const DefaultMap& m : maps)
        body += U32(m.value0) + U32(m.mapID) + U32(m.value8) + U32(m.replaceMapID) + Bytes({m.noReplace}) + U32(m.x) +
                U32(m.y);
    return body;
}

// A received map server packet (the work copy the central service hands over).
inline void Feed(MapServerService& maps, uint32_t clientIndex, uint8_t packType, const std::string& body,
                 uint32_t sessionID = 0) {
    PacketPtr packet(AllocPacket());
    packet->SetPackDir(MAPSERVER_TO_BALANCESERVER);
    packet->SetClientIndex(clientIndex);
    packet->SetClientSerial(IServerObj::kFirstSerial);  // as over the slot's first connection
    packet->SetSessionID(sessionID);
    packet->SetPlayerIndex(0);
    packet->SetType(packType);
    packet->SetSrcServerType(stMapServer);
    packet->SetDestServerType(stBalanceServer);
    packet->ReadData(body.data(), static_cast<int>(body.size()));
    maps.ProcessPack(std::move(packet));
}

// The registry alone: a central service that is never started, so what the
// service sends stays in the server core's queue and goes back to the pool
// with it.
class MapRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<MapServerService>(service.get());
        maps = owned.get();
        service->SetPeerService(EPeerService::MapServer, std::move(owned));
    }

    // Registered, initialised and (when `saved`) confirmed by the data server.
    void AddMap(uint32_t clientIndex, const MapInit& m, bool saved = true) {
        Feed(*maps, clientIndex, atInner, InitBody(1, m));
        Feed(*maps, clientIndex, atInner, InitBody(2, m));
        if (saved) maps->SetMapDataSaved(static_cast<int32_t>(clientIndex));
    }
    void SetPlayers(uint32_t mapID, int count) {
        for (int i = 0; i < count; ++i) service->GetPlayerManager().IncMapCount(mapID);
    }
    uint32_t MinLoad(uint32_t dataMapID) {
        const tagMapRegInfo* reg = maps->GetMapOfMinLoad(dataMapID);
        return reg ? reg->MapID : 0;
    }

    LogCapture log;
    ThreadManager threads;
    std::unique_ptr<MMORPGService> service = std::make_unique<MMORPGService>(threads);
    MapServerService* maps = nullptr;
};

}  // namespace MMORPG::maptest
