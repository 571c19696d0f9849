// Hands the map server, game server and interface server services a sequence
// of packets built from the input, on a central service that is never started
// (no threads, no sockets): what the services send stays in the server core's
// send queue. Each input gets a fresh world: two map server connections with
// registered maps and default maps, and a pool of 8 player slots in typical
// states (playing, blocking broadcasts, at each step of a change of map, on an
// unregistered map, indexed but without a client, still unnamed, free).
//
// Input: packets, each an 8-byte header followed by its payload:
//   service (0 map server, 1 game server, 2 interface server; modulo 3),
//   pack type, session (0-7: the SessionID of that pool slot, 8-15: 0,
//   otherwise the byte repeated), PlayerIndex (2), client index (1),
//   payload length (2, cut to what is left), payload.
//
// After each input every packet the services pushed must be addressed to a
// server its direction reaches, and once they are freed the pool must be
// back where it started. FUZZ_LOG=1 echoes the log lines (to read a reproducer).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "players/MMORPGService.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/GameServerService.h"
#include "peers/InterfaceServerService.h"
#include "peers/MapServerService.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/ThreadManager.h"

namespace {

using namespace MMORPG;

constexpr int kPoolSize = 8;
constexpr int kMaxPackets = 16;
constexpr size_t kHeaderBytes = 8;

void Require(bool ok) {
    if (!ok) std::abort();
}

std::string U16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// tagMGInitMapServer with sub-type 1 (register) or 2 (initialised).
std::string InitBody(uint8_t subType, uint32_t mapID, uint32_t dataMapID, uint8_t lineID) {
    return std::string(1, static_cast<char>(subType)) + U32(mapID) + U32(dataMapID) + std::string(10, '\0') + U16(7) +
           std::string(1, '\0') + std::string(1, static_cast<char>(lineID));
}

std::string DefaultMapBody() {
    struct Entry {
        uint32_t mapID, replaceMapID;
        uint8_t noReplace;
    };
    const Entry entries[] = {{300, 101, 0}, {301, 102, 1}, {302, 103, 0}};
    std::string body = std::string(1, static_cast<char>(mgRegDefaultMap)) + U16(3);
    for (const Entry& e : entries)
        body += U32(0) + U32(e.mapID) + U32(0) + U32(e.replaceMapID) + std::string(1, static_cast<char>(e.noReplace)) +
                U32(5) + U32(6);
    return body;
}

void Deliver(BaseService& to, int dir, uint8_t src, uint8_t type, uint32_t sessionID, uint16_t playerIndex,
             uint32_t client, const void* payload, size_t length) {
    PacketPtr packet(AllocPacket());
    packet->SetPackDir(dir);
    packet->SetSrcServerType(src);
    packet->SetDestServerType(stBalanceServer);
    packet->SetType(type);
    packet->SetSessionID(sessionID);
    packet->SetPlayerIndex(playerIndex);
    packet->SetClientIndex(client);
    packet->ReadData(payload, static_cast<int>(length));
    to.ProcessPack(std::move(packet));
}

// The server a packet of this direction reaches, or 0 for a direction the
// route server never sends on.
int DestOfDir(int dir) {
    switch (dir) {
        case BALANCESERVER_TO_RUNGATE: return stRunGate;
        case BALANCESERVER_TO_MAPSERVER: return stMapServer;
        case BALANCESERVER_TO_DATASERVER: return stDataServer;
        case BALANCESERVER_TO_GAMESERVER: return stGameServer;
        case BALANCESERVER_TO_LOGINSERVER:
        case BALANCESERVER_TO_INTERFACESERVER:
        case LOGINSERVER_TO_INTERFACESERVER: return stLoginServer;  // interface answers: see InterfaceServerService
        default: return 0;
    }
}

// Frees every packet pushed so far, checking its address on the way.
void DrainSendQueue(MMORPGService& service) {
    CThreadQueue<MMORPGPacket>& queue = service.GetServerCore().GetSendQueue();
    while (MMORPGPacket* packet = queue.Pop()) {
        Require(packet->GetSrcServerType() == stBalanceServer || packet->GetSrcServerType() == stMapServer);
        Require(DestOfDir(packet->GetPackDir()) == packet->GetDestServerType());
        FreePacket(packet);
    }
}

// The central service, made once: its network engines are large to set up.
MMORPGService& SharedService() {
    static ThreadManager threads;
    static MMORPGService* const service = [] {
        auto* s = new MMORPGService(threads);
        s->SetLineNO(2);
        return s;
    }();
    return *service;
}

// One input's world: the three services under test and the player slots,
// made afresh so that no input depends on an earlier one, and taken down
// again at its end.
class World {
public:
    World() {
        service.SetPlayerManager(std::make_unique<PlayerManager>(&service));
        maps = Install<MapServerService>(EPeerService::MapServer);
        game = Install<GameServerService>(EPeerService::GameServer);
        face = Install<InterfaceServerService>(EPeerService::InterfaceServer);
        RegisterMaps();
        service.GetPlayerManager().SetPoolSize(kPoolSize);
        MakePlayers();
        DrainSendQueue(service);
    }
    ~World() {
        for (EPeerService which : {EPeerService::MapServer, EPeerService::GameServer, EPeerService::InterfaceServer})
            service.SetPeerService(which, nullptr);
        service.SetPlayerManager(std::make_unique<PlayerManager>(&service));
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    BaseService& ServiceOf(uint8_t which) {
        switch (which % 3) {
            case 0: return *maps;
            case 1: return *game;
            default: return *face;
        }
    }
    static int DirOf(uint8_t which) {
        switch (which % 3) {
            case 0: return MAPSERVER_TO_BALANCESERVER;
            case 1: return GAMESERVER_TO_BALANCESERVER;
            default: return INTERFACESERVER_TO_LOGINSERVER;
        }
    }
    static uint8_t SrcOf(uint8_t which) {
        switch (which % 3) {
            case 0: return stMapServer;
            case 1: return stGameServer;
            default: return stLoginServer;
        }
    }
    uint32_t SessionOf(uint8_t choice) const {
        if (choice < kPoolSize) return m_Sessions[choice];
        if (choice < 2 * kPoolSize) return 0;
        return 0x01010101u * choice;
    }

    MMORPGService& Service() { return service; }

private:
    template <class S>
    S* Install(EPeerService which) {
        auto owned = std::make_unique<S>(&service);
        S* raw = owned.get();
        service.SetPeerService(which, std::move(owned));
        return raw;
    }

    void FromMap(uint32_t client, const std::string& body) {
        Deliver(*maps, MAPSERVER_TO_BALANCESERVER, stMapServer, atInner, 0, 0, client, body.data(), body.size());
    }

    // Connection 1 serves MapID 101, connection 2 serves 102 and 103 (the
    // latter not initialised); maps 101 and 102 are lines of DataMapID 11.
    void RegisterMaps() {
        FromMap(1, InitBody(mgRegisterMap, 101, 11, 0));
        FromMap(1, InitBody(mgMapInitOK, 101, 11, 0));
        FromMap(2, InitBody(mgRegisterMap, 102, 11, 1));
        FromMap(2, InitBody(mgMapInitOK, 102, 11, 1));
        FromMap(2, InitBody(mgRegisterMap, 103, 12, 0));
        FromMap(1, DefaultMapBody());
        maps->SetMapDataSaved(1);
        maps->SetMapDataSaved(2);
    }

    PlayerObj& Named(int slot, uint32_t mapID) {
        PlayerManager& players = service.GetPlayerManager();
        PlayerObj* p = players.AllocPlayer();
        Require(p != nullptr);
        const uint32_t id = 1001 + static_cast<uint32_t>(slot);
        p->SetRunGate(1, IServerObj::kFirstSerial);
        p->SetIndexInRunGate(20 + slot);
        p->SetSessionID(0x5000 + id);
        p->SetPlayerID(id);
        p->SetAccID("acc" + std::to_string(id));
        p->SetName("name" + std::to_string(id));
        p->SetMapID(mapID);
        p->SetIndexInMapServer(40 + slot);
        p->SetLoginOK(true);
        p->SetPlayerData(std::string("\x50\x02\x01", 3) + std::string(16, '\x11'));
        players.IncMapCount(mapID);
        players.MakePlayerSessionIDIndex(p);
        players.AddPlayerIDIndex(p);
        players.AddNameIndex(p);
        players.AddAccIDIndex(p);
        m_Sessions[slot] = p->GetSessionID();
        return *p;
    }

    void MakePlayers() {
        Named(0, 101);
        Named(1, 102).SetBroadcastBlock(1);
        PlayerObj& asked = Named(2, 101);
        asked.SetChangeMapStep(cmsRequest);
        asked.SetDestMapID(102);
        PlayerObj& answered = Named(3, 101);
        answered.SetChangeMapStep(cmsCanChange);
        answered.SetDestMapID(102);
        PlayerObj& moving = Named(4, 102);
        moving.SetChangeMapStep(cmsChangeMap);
        moving.SetDestMapID(101);
        Named(5, 500);                      // a map no connection serves
        Named(6, 101).SetIndexInRunGate(-1);  // still indexed, its client gone
        PlayerObj* unnamed = service.GetPlayerManager().AllocPlayer();  // connected, no session yet
        Require(unnamed != nullptr);
        unnamed->SetRunGate(1, IServerObj::kFirstSerial);
        unnamed->SetIndexInRunGate(27);
        m_Sessions[7] = 0x9999;  // nobody's
    }

    MMORPGService& service = SharedService();
    MapServerService* maps = nullptr;
    GameServerService* game = nullptr;
    InterfaceServerService* face = nullptr;
    uint32_t m_Sessions[kPoolSize] = {};
};

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScopedManualClock clock{50000};
    static const bool echo = [] {
        if (std::getenv("FUZZ_LOG")) GetLog()->SetConsoleEcho(0);
        return true;
    }();
    (void)echo;
    const int32_t poolBefore = MMORPGPacket::GetInUseCount();
    {
        World world;
        size_t at = 0;
        for (int n = 0; n < kMaxPackets && size - at >= kHeaderBytes; ++n) {
            const uint8_t* h = data + at;
            at += kHeaderBytes;
            const size_t length = std::min<size_t>(ReadU16(h + 6), size - at);
            Deliver(world.ServiceOf(h[0]), World::DirOf(h[0]), World::SrcOf(h[0]), h[1], world.SessionOf(h[2]),
                    ReadU16(h + 3), h[5], data + at, length);
            at += length;
        }
        DrainSendQueue(world.Service());
        Require(MMORPGPacket::GetInUseCount() == poolBefore);
    }
    Require(MMORPGPacket::GetInUseCount() == poolBefore);
    return 0;
}
