#pragma once
// Players in the world on map servers the test speaks for byte by byte: the
// cluster's own map servers stay away, one scripted map server per map of the
// scenario registers and initialises its map, and every login the sim's login
// server places on a map is taken in by that map's scripted server. The test
// then plays the clients, the map servers and (through the center gate) the
// game server, and reads what the route server sends each of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/ClusterFixture.h"
#include "records/MapServerRecords.h"

namespace MMORPG {

// CRC-32 (IEEE 802.3, reflected 0xEDB88320), bit by bit: the test's own
// reckoning, continued from `seed` (0 starts afresh).
inline uint32_t TestCRC32(const uint8_t* bytes, size_t length, uint32_t seed = 0) {
    uint32_t crc = ~seed;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
inline uint32_t TestCRC32(const std::vector<uint8_t>& bytes, size_t from = 0, uint32_t seed = 0) {
    return from <= bytes.size() ? TestCRC32(bytes.data() + from, bytes.size() - from, seed) : 0;
}

constexpr uint16_t kNoPlayerIndex = 0xFFFF;  // PlayerIndex -1: a packet for the connection, not for a player on it

// A map server the test speaks for, serving one map.
struct ScriptedMap {
    sim::SimMapSpec spec;
    std::unique_ptr<ScriptedPeer> peer;

    // Packets of one session received at or after `from` with pack type `type`.
    std::vector<sim::SimPacket> Of(uint32_t sessionID, uint8_t type, size_t from = 0) const {
        return peer->Received([&](const sim::SimPacket& p) { return p.head.SessionID == sessionID && p.head.Type == type; },
                              from);
    }
};

// A player in the world as the test knows it.
struct MapPlayer {
    ClientLogin login;
    size_t map = 0;           // which scripted map it logged in on
    uint16_t indexInMap = 0;  // the index that map server gave it

    uint32_t Session() const { return login.sessionID; }
    uint32_t PlayerID() const { return login.sessionID; }  // the sim's login server names players after their session
    uint16_t Pool() const { return static_cast<uint16_t>(login.poolIndex); }
};

class MapPlayCluster : public RouteServerCluster {
protected:
    // The cluster with the maps of ScenarioMaps(maps, lines), each served by a
    // scripted map server; `defaults` go with the first registration.
    void StartMapPlay(int maps, int lines, int poolSize, const std::vector<tagDefaultMap>& defaults = {}) {
        StartCluster({.maps = maps,
                      .lines = lines,
                      .loginWaitsForMapServer = true,
                      .poolSize = poolSize,
                      .simMapServers = false});
        for (const sim::SimMapSpec& spec : sim::ScenarioMaps(maps, lines)) {
            m_Maps.push_back({spec, ConnectMapServer()});
            RegisterMap(*m_Maps.back().peer, spec, m_Maps.size() == 1 ? defaults : std::vector<tagDefaultMap>{});
            InitMap(*m_Maps.back().peer, spec);
        }
        WaitMapsReady();
    }

    std::unique_ptr<ScriptedPeer> ConnectMapServer() {
        auto peer = std::make_unique<ScriptedPeer>(stMapServer);
        EXPECT_TRUE(peer->Connect(m_MapPort, kStartMs));
        return peer;
    }
    static std::vector<uint8_t> MapRecord(uint8_t subType, const sim::SimMapSpec& spec) {
        tagMGInitMapServer r;
        r.SubType = subType;
        r.MapID = spec.mapID;
        r.DataMapID = spec.dataMapID;
        r.LineID = spec.lineID;
        return sim::Encode(r);
    }
    static void RegisterMap(ScriptedPeer& peer, const sim::SimMapSpec& spec, const std::vector<tagDefaultMap>& defaults = {}) {
        peer.Send(atInner, 0, 0, MapRecord(mgRegisterMap, spec));
        if (defaults.empty()) return;
        tagMGRegDefaultMap table;
        table.Maps = defaults;
        peer.Send(atInner, 0, 0, sim::Encode(table));
    }
    static void InitMap(ScriptedPeer& peer, const sim::SimMapSpec& spec) { peer.Send(atInner, 0, 0, MapRecord(mgMapInitOK, spec)); }

    size_t MapIndexOf(uint32_t mapID) const {
        for (size_t i = 0; i < m_Maps.size(); ++i)
            if (m_Maps[i].spec.mapID == mapID) return i;
        ADD_FAILURE() << "no scripted map " << mapID;
        return 0;
    }
    ScriptedMap& MapOf(const MapPlayer& p) { return m_Maps[p.map]; }

    // A client logs in; the map server the login server chose takes it in with
    // index 100 + its RunGate index, and the login completes.
    MapPlayer Enter(uint16_t runGateIndex) {
        MapPlayer p;
        p.login = LogIn(m_Gate, runGateIndex);
        EXPECT_TRUE(p.login.accepted) << "refused with " << int{p.login.refusal};
        const uint32_t session = p.login.sessionID;
        const bool placed = WaitUntil(
            [&] {
                for (size_t i = 0; i < m_Maps.size(); ++i)
                    if (!m_Maps[i].Of(session, atPlayerLogin).empty()) {
                        p.map = i;
                        return true;
                    }
                return false;
            },
            kStartMs);
        EXPECT_TRUE(placed) << "no map login for session " << session << "\n" << InfoLog();
        p.indexInMap = static_cast<uint16_t>(100 + runGateIndex);
        MapOf(p).peer->Send(atPlayerLogin, session, p.Pool(), sim::BodyWriter().DWord(p.indexInMap).Take());
        EXPECT_TRUE(WaitLoginDone(session)) << InfoLog();
        // The map server hears that the player entered the world.
        EXPECT_TRUE(MapOf(p).peer->WaitFor(
            [&](const sim::SimPacket& pk) { return pk.head.SessionID == session && pk.head.Type == atWorldLogic; }, 0, kWait));
        return p;
    }

    void SendFromClient(const MapPlayer& p, const std::vector<uint8_t>& body) { m_Gate.Send(atNormal, p.Session(), p.Pool(), body); }

    // The client's packets of `session` at the RunGate from `from` whose first byte is `cmd`.
    std::vector<std::vector<uint8_t>> ClientGot(uint32_t session, uint8_t cmd, size_t from = 0) const {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::SimPacket& p : m_Gate.Received(
                 [&](const sim::SimPacket& pk) { return pk.head.SessionID == session && pk.head.Type == atNormal; }, from))
            if (!p.body.empty() && p.body[0] == cmd) out.push_back(p.body);
        return out;
    }

    // A barrier over the center gate link: a game server packet for the client
    // of `p` has reached the RunGate, so everything injected before it was handled.
    void GameServerBarrier(const MapPlayer& p) {
        const uint32_t tag = ++m_BarrierSeq;
        const std::vector<uint8_t> marker = sim::BodyWriter().Byte(9).Byte(99).DWord(tag).Take();
        Center().Inject(MakeHead(atNormal, stGameServer, stBalanceServer, p.Session()), marker);
        ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& pk) { return pk.head.SessionID == p.Session() && pk.body == marker; }, 0,
                                   kWait))
            << "game server barrier";
    }

    // The client leaves; its session ends with `info`.
    void Leave(const MapPlayer& p, const std::string& info = "ET_LOGINSERVER_KICK") {
        m_Gate.Send(atKickOutPlayer, p.Session(), p.Pool(), {});
        EXPECT_TRUE(WaitInfoLog(DeleteLine(p.Session(), info))) << InfoLog();
    }

    std::vector<ScriptedMap> m_Maps;
    uint32_t m_BarrierSeq = 0;
};

}  // namespace MMORPG
