// Players in the world against the real routeserver: client packets for the
// map server and the map server's packets for the client, for many players at
// once; broadcasts of the map servers and the game server.
#include <gtest/gtest.h>

#include <map>

#include "e2e/MapPlayFixture.h"

namespace MMORPG {
namespace {

constexpr uint8_t kMapCmd = 1, kMapSub = 2;  // a client command the direction table sends to the map server

std::vector<uint8_t> ToMap(const MapPlayer& p, uint32_t seq) {
    return sim::BodyWriter().Byte(kMapCmd).Byte(kMapSub).DWord(seq).DWord(p.Session()).Take();
}
std::vector<uint8_t> ToClient(const MapPlayer& p, uint32_t seq) {
    return sim::BodyWriter().Byte(3).Byte(2).DWord(seq).DWord(p.Session()).Take();
}

TEST_F(MapPlayCluster, ClientAndMapServerPacketsReachTheirPeerUnchangedAndInOrderForEveryPlayer) {
    constexpr int kPlayers = 6;
    constexpr uint32_t kPackets = 25;
    StartMapPlay(2, 1, kPlayers);
    std::vector<MapPlayer> players;
    for (uint16_t i = 1; i <= kPlayers; ++i) players.push_back(Enter(i));
    std::map<size_t, size_t> perMap;
    for (const MapPlayer& p : players) ++perMap[p.map];
    EXPECT_EQ(perMap.size(), 2u) << "the login server spreads the players over both maps";

    // Interleaved: every client sends its n-th packet before any sends its n+1-th.
    for (uint32_t seq = 1; seq <= kPackets; ++seq)
        for (const MapPlayer& p : players) SendFromClient(p, ToMap(p, seq));
    for (const MapPlayer& p : players) {
        ScriptedMap& map = MapOf(p);
        ASSERT_TRUE(map.peer->WaitFor(
            [&](const sim::SimPacket& pk) { return pk.head.Type == atNormal && pk.body == ToMap(p, kPackets); }, 0, kWait))
            << "session " << p.Session() << "\n" << InfoLog();
        const auto got = map.Of(p.Session(), atNormal);
        ASSERT_EQ(got.size(), kPackets);
        for (uint32_t seq = 1; seq <= kPackets; ++seq) {
            const sim::SimPacket& pk = got[seq - 1];
            EXPECT_EQ(pk.body, ToMap(p, seq)) << "session " << p.Session() << " packet " << seq;
            EXPECT_EQ(pk.head.PlayerIndex, p.indexInMap) << "the player's index on its map server";
            EXPECT_EQ(pk.head.SrcServerType, stBalanceServer);
            EXPECT_EQ(pk.head.DestServerType, stMapServer);
        }
        for (const ScriptedMap& other : m_Maps) {
            if (&other == &map) continue;
            EXPECT_TRUE(other.Of(p.Session(), atNormal).empty()) << "only its own map server";
        }
    }

    // The map servers answer, interleaved over both connections.
    for (uint32_t seq = 1; seq <= kPackets; ++seq)
        for (const MapPlayer& p : players) MapOf(p).peer->Send(atNormal, p.Session(), p.indexInMap, ToClient(p, seq));
    for (const MapPlayer& p : players) {
        ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& pk) { return pk.body == ToClient(p, kPackets); }, 0, kWait));
        const auto got = m_Gate.Received([&](const sim::SimPacket& pk) {
            return pk.head.SessionID == p.Session() && pk.head.Type == atNormal && pk.body.size() == 10 && pk.body[0] == 3;
        });
        ASSERT_EQ(got.size(), kPackets);
        for (uint32_t seq = 1; seq <= kPackets; ++seq) {
            EXPECT_EQ(got[seq - 1].body, ToClient(p, seq)) << "session " << p.Session() << " packet " << seq;
            EXPECT_EQ(got[seq - 1].head.PlayerIndex, p.login.index) << "the client's index in its RunGate";
            EXPECT_EQ(got[seq - 1].head.SrcServerType, stBalanceServer);
            EXPECT_EQ(got[seq - 1].head.DestServerType, stRunGate);
        }
    }

    for (const MapPlayer& p : players) Leave(p);
    ExpectEverySlotFree(100);
}

// A map broadcast reaches the players of the listed maps, a game server
// broadcast every player, both except a player whose map server keeps
// broadcasts from it (sub-type 115); the game server's packets for the map
// servers reach all of them, or the one map named.
TEST_F(MapPlayCluster, BroadcastsReachExactlyThePlayersAndMapServersTheyName) {
    constexpr int kPlayers = 6;
    StartMapPlay(3, 2, kPlayers);  // 101; 901 and 902, the two lines of map 900
    std::vector<MapPlayer> players;
    for (uint16_t i = 1; i <= kPlayers; ++i) players.push_back(Enter(i));

    // The first player's map server keeps broadcasts from it; a packet for its
    // client over the same connection shows the value was taken.
    const MapPlayer& blocked = players[0];
    MapOf(blocked).peer->Send(atInner, blocked.Session(), blocked.indexInMap, sim::BodyWriter().Byte(115).DWord(1).Take());
    const std::vector<uint8_t> taken = sim::BodyWriter().Byte(3).Byte(5).Take();
    MapOf(blocked).peer->Send(atNormal, blocked.Session(), blocked.indexInMap, taken);
    ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& pk) { return pk.body == taken; }, 0, kWait));

    // A map broadcast from the map server of 101 to the maps 101 and 902 (a
    // player packet: it names a player of the sender).
    const std::vector<uint8_t> news = sim::BodyWriter().Byte(3).Byte(3).DWord(77).Take();
    ScriptedMap& sender = m_Maps[MapIndexOf(101)];
    const auto onSender = std::find_if(players.begin(), players.end(), [&](const MapPlayer& p) { return &MapOf(p) == &sender; });
    ASSERT_NE(onSender, players.end());
    sender.peer->Send(atInner, onSender->Session(), onSender->indexInMap,
                      sim::BodyWriter().Byte(8).Byte(2).Word(101).Word(902).Word(static_cast<uint16_t>(news.size())).Bytes(news).Take());
    // A game server broadcast to every player.
    const std::vector<uint8_t> world = sim::BodyWriter().Byte(9).Byte(2).DWord(88).Take();
    Center().Inject(MakeHead(atInner, stGameServer, stBalanceServer), sim::BodyWriter().Byte(14).Bytes(world).Take());

    // Barriers on both roads: whatever the broadcasts produced came before them.
    const std::vector<uint8_t> mapBarrier = sim::BodyWriter().Byte(3).Byte(9).Take();
    for (const MapPlayer& p : players) {
        sender.peer->Send(atNormal, p.Session(), 0, mapBarrier);
        GameServerBarrier(p);
    }
    for (const MapPlayer& p : players)
        ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& pk) { return pk.head.SessionID == p.Session() && pk.body == mapBarrier; },
                                   0, kWait));

    size_t mapReceivers = 0;
    for (const MapPlayer& p : players) {
        const uint32_t mapID = MapOf(p).spec.mapID;
        const bool listed = mapID == 101 || mapID == 902;
        const bool open = &p != &blocked;
        mapReceivers += listed && open;
        const auto count = [&](const std::vector<uint8_t>& body) {
            return m_Gate.Received([&](const sim::SimPacket& pk) {
                       return pk.head.SessionID == p.Session() && pk.head.Type == atNormal && pk.body == body &&
                              pk.head.PlayerIndex == p.login.index;
                   }).size();
        };
        EXPECT_EQ(count(news), listed && open ? 1u : 0u) << "map broadcast, player on " << mapID << (open ? "" : " (blocked)");
        EXPECT_EQ(count(world), open ? 1u : 0u) << "game broadcast, player on " << mapID << (open ? "" : " (blocked)");
    }
    EXPECT_GT(mapReceivers, 0u) << "the scenario put no open player on a listed map";

    // The game server to every map server (15), and to the one map 902 (world logic 12).
    const std::vector<uint8_t> all = sim::BodyWriter().Byte(5).Byte(6).Byte(7).Take();
    Center().Inject(MakeHead(atInner, stGameServer, stBalanceServer), sim::BodyWriter().Byte(15).Bytes(all).Take());
    Center().Inject(MakeHead(atWorldLogic, stGameServer, stBalanceServer),
                    sim::BodyWriter().Byte(12).DWord(902).Byte(0xAB).Byte(0xCD).Take());
    const auto worldLogic = [](const sim::SimPacket& pk) { return pk.head.Type == atWorldLogic && pk.head.SessionID == 0; };
    for (ScriptedMap& map : m_Maps) {
        const bool named = map.spec.mapID == 902;
        ASSERT_TRUE(map.peer->WaitFor([&](const sim::SimPacket& pk) { return worldLogic(pk) && pk.body == all; }, 0, kWait));
        if (named) {
            ASSERT_TRUE(map.peer->WaitFor([&](const sim::SimPacket& pk) { return worldLogic(pk) && pk.body.size() == 2; }, 0, kWait));
        }
    }
    GameServerBarrier(players[0]);
    for (ScriptedMap& map : m_Maps) {
        const auto got = map.peer->Received(worldLogic);
        std::vector<std::vector<uint8_t>> bodies;
        for (const sim::SimPacket& pk : got) {
            bodies.push_back(pk.body);
            EXPECT_EQ(pk.head.SrcServerType, stBalanceServer);
            EXPECT_EQ(pk.head.PlayerIndex, kNoPlayerIndex);
        }
        using Bodies = std::vector<std::vector<uint8_t>>;
        const Bodies expected = map.spec.mapID == 902 ? Bodies{all, Bytes({0xAB, 0xCD})} : Bodies{all};
        EXPECT_EQ(bodies, expected) << map.spec.mapID;
    }

    for (const MapPlayer& p : players) Leave(p);
    ExpectEverySlotFree(100);
}

}  // namespace
}  // namespace MMORPG
