// The map registration protocol over real links: map servers on the MapServer
// listener, the login, data and game servers behind a fake center gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "players/ServiceRig.h"
#include "peers/MapServerServiceFixture.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"
#include "runtime/LocalAddress.h"

namespace MMORPG::maptest {
namespace {

// Drives a real MapServerService with hand-built frames and compares what comes out with
// hand-counted bytes. A frame written by a peer crosses a real link, is taken by a service pass,
// and shows up in up to three places: the reply on the peer's own connection, the packets the fake
// center gate received, and the registry read through `maps`. Start has to come before connecting
// a peer, because it opens the links and waits for the center gate. GatePackets counts from the
// start of the test, so later calls ask for a larger total and look at the higher indices.
constexpr uint16_t kToConnection = 0xFFFF;

class MapServerServiceTest : public ServiceRig {
protected:
    // The slot is the connection's index on the map server core; the registry reports the same
    // number as MapIndex, which is how the tests tell which connection owns a map.
    struct MapPeer {
        TestPeer* peer;
        uint32_t slot;
    };

    void SetUp() override {
        ServiceRig::SetUp();
        auto owned = std::make_unique<MapServerService>(service.get());
        // The raw pointer is taken before the move, since the service owns the object afterwards
        // and `owned` is empty. It stays usable as long as the service keeps this peer service
        // installed.
        maps = owned.get();
        service->SetPeerService(EPeerService::MapServer, std::move(owned));
        mapServer = nullptr;  // the rig's recording stand-in is gone
        service->SetLineNO(3);
    }

    // `pool` is the number of player slots; one is enough unless a test allocates players. The
    // passes run inside the wait because the connect notice of the center gate is handled by a
    // pass, so sleeping alone would not bring the count to 1.
    void Start(int32_t pool = 1) {
        StartHere(pool);
        RunThreads();
        ASSERT_TRUE(EngineProbe::WaitUntil([&] {
            Passes(1);  // the center-gate link's connect notice
            return centerGate->count.load() == 1;
        }));
    }
    MapPeer ConnectMap() {
        auto [peer, slot] = ConnectQuietly(service->GetServerCore().GetMapServerCore());
        return {peer, slot};
    }
    // One frame from a map server, handled by the next pass.
    void Send(TestPeer& peer, uint8_t packType, const std::string& body) {
        // The target is fixed before the write, so it counts this frame however soon it is taken.
        // It counts notices of any kind: if another one is still outstanding, the wait can end on
        // that one instead of on this frame.
        const uint64_t due = Taken() + 1;
        ASSERT_TRUE(peer.Write(PacketFrame(MakeHead(packType, stMapServer, stBalanceServer), body)));
        PassUntilTaken(due);
    }
    // The frame a peer already wrote, handled.
    void HandleNext() { PassUntilTaken(Taken() + 1); }
    // A leading 1 in the inner body announces a map; the same record with a leading 2 reports that
    // its initialisation is complete.
    void Register(TestPeer& peer, const MapInit& m) { Send(peer, atInner, InitBody(1, m)); }

    MapServerService* maps = nullptr;
};

TEST_F(MapServerServiceTest, RegistrationAnswersWithTheLineAndTellsTheDataAndLoginServers) {
    Start();
    MapPeer a = ConnectMap();
    // Each byte of the IDs differs, so a swapped, shortened or misplaced field changes the
    // expected bytes. On the wire 0x01020304 becomes 4, 3, 2, 1.
    const MapInit m{.mapID = 0x01020304, .dataMapID = 0x0A0B0C0D, .lineID = 2, .needData = 1, .value16 = 0x1234};
    Register(*a.peer, m);

    const ReceivedPacket answer = ReadPacket(*a.peer);
    // The reply to a registration carries the connection's slot in the last head field, unlike the
    // general sends further down, which carry 0xFFFF there.
    EXPECT_TRUE(SameHead(answer.head, MakeHead(atInner, stBalanceServer, stMapServer, 0, static_cast<uint16_t>(a.slot))));
    EXPECT_EQ(answer.body, Bytes({1, 2, 0, 0, 0})) << "line number 3 is line index 2";

    const auto cluster = GatePackets(3);
    ASSERT_EQ(cluster.size(), 3u);
    EXPECT_TRUE(SameHead(cluster[0].head, MakeHead(atInner, stBalanceServer, stDataServer)));
    // 86 announces the map to the data server, followed by its ID in four little-endian bytes.
    EXPECT_EQ(cluster[0].body, Bytes({86, 4, 3, 2, 1}));
    EXPECT_TRUE(SameHead(cluster[1].head, MakeHead(atInner, stBalanceServer, stDataServer)));
    // The 85 packet is there because needData is 1; the next test registers with 0 and gets no
    // such packet.
    EXPECT_EQ(cluster[1].body, Bytes({85, 4, 3, 2, 1}));
    // The forwarded registration keeps stMapServer as its source, while the two packets before it
    // are sent in the balance server's own name.
    EXPECT_TRUE(SameHead(cluster[2].head, MakeHead(atInner, stMapServer, stLoginServer)));
    EXPECT_EQ(cluster[2].body, InitBody(1, m)) << "passed on unchanged";

    const tagMapRegInfo* reg = maps->GetMapRegInfo(0x01020304);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->MapIndex, static_cast<int32_t>(a.slot));
    EXPECT_EQ(reg->DataMapID, 0x0A0B0C0Du);
    EXPECT_EQ(reg->LineID, 2);
    EXPECT_EQ(reg->Value16, 0x1234);
    // Registering alone leaves InitOK at 0; it turns to 1 with the second message, which the init
    // test sends.
    EXPECT_EQ(reg->InitOK, 0);
    EXPECT_EQ(reg->IsWaitForDataSave, 1);
    EXPECT_EQ(reg->IP, GetLocalIP(0)) << "a loopback peer stands for this host";
    EXPECT_FALSE(maps->IsPrepared());
    // The log prints the ID in decimal: 0x01020304 = 16777216 + 131072 + 768 + 4 = 16909060.
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Map Server (MapID = 16909060, MapIndex = " + std::to_string(a.slot) +
                                                  ", needData = 1) Registered, start Init"));
}

// With needData 0 the 85 packet drops out, so the gate sees two packets instead of three: the 86
// announcement and the registration passed to the login server.
TEST_F(MapServerServiceTest, AMapThatNeedsNoDataIsOnlyAnnouncedToTheDataServer) {
    Start();
    MapPeer a = ConnectMap();
    Register(*a.peer, {.mapID = 7, .dataMapID = 70, .needData = 0});
    const auto cluster = GatePackets(2);
    ASSERT_EQ(cluster.size(), 2u);
    EXPECT_EQ(cluster[0].body, Bytes({86, 7, 0, 0, 0}));
    EXPECT_EQ(cluster[1].head.DestServerType, stLoginServer);
}

TEST_F(MapServerServiceTest, InitCompleteTellsTheGameServerWhereTheMapIsAndPassesThePacketOn) {
    Start();
    MapPeer a = ConnectMap();
    Register(*a.peer, {.mapID = 0x0201, .dataMapID = 0x0302, .value16 = 0x0504});
    // The attribute is set here but not in the registration above, so the 9 found in the registry
    // afterwards must have come from this second message.
    const MapInit init{.mapID = 0x0201, .dataMapID = 0x0302, .value16 = 0x0504, .attribute = 9};
    Send(*a.peer, atInner, InitBody(2, init));

    const std::string ip = GetLocalIP(0);
    const auto cluster = GatePackets(4);
    ASSERT_EQ(cluster.size(), 4u);
    // Indices 0 and 1 hold the two packets of the registration, so the init's own output starts at
    // 2.
    EXPECT_TRUE(SameHead(cluster[2].head, MakeHead(atInner, stBalanceServer, stGameServer)));
    // Byte by byte: 8, map ID 0x0201 as 1 2 0 0, data map ID 0x0302 as 2 3 0 0, value16 0x0504 as
    // 4 5, then one length byte and the address text without a terminator.
    EXPECT_EQ(cluster[2].body, Bytes({8, 1, 2, 0, 0, 2, 3, 0, 0, 4, 5, static_cast<uint8_t>(ip.size())}) + ip);
    EXPECT_TRUE(SameHead(cluster[3].head, MakeHead(atInner, stMapServer, stLoginServer)));
    EXPECT_EQ(cluster[3].body, InitBody(2, init));
    EXPECT_EQ(maps->GetMapRegInfo(0x0201)->InitOK, 1);
    EXPECT_EQ(maps->GetMapRegInfo(0x0201)->Attribute, 9);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Map Server (MapID = 513) Init OK!"));
}

// No map is registered first, so the single packet at the gate comes from the default map list
// alone. The row is found again under 11, its second value.
TEST_F(MapServerServiceTest, DefaultMapsArePassedToTheLoginServerAsReceived) {
    Start();
    MapPeer a = ConnectMap();
    const std::string body = DefaultMapsBody({{1, 11, 2, 12, 0, 30, 40}});
    Send(*a.peer, atInner, body);
    const auto cluster = GatePackets(1);
    ASSERT_EQ(cluster.size(), 1u);
    EXPECT_TRUE(SameHead(cluster[0].head, MakeHead(atInner, stMapServer, stLoginServer)));
    EXPECT_EQ(cluster[0].body, body);
    EXPECT_NE(maps->GetDefaultMapInfo(11), nullptr);
}

TEST_F(MapServerServiceTest, AMapRegisteringAgainFromANewConnectionClosesTheOldOne) {
    Start();
    MapPeer a = ConnectMap();
    MapPeer b = ConnectMap();
    Register(*a.peer, {.mapID = 101, .dataMapID = 100});
    ASSERT_EQ(ReadPacket(*a.peer).body.size(), 5u);
    // Saved before the second registration is written, so that the target of two notices further
    // down covers both that frame and the loss of the old connection.
    const uint64_t takenBefore = Taken();
    Register(*b.peer, {.mapID = 101, .dataMapID = 100, .lineID = 1});
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "MapID = 101 Already Registered!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Kick MapServer : MapID(101), IP(127.0.0.1)!"));
    EXPECT_EQ(maps->GetMapIndexByMapID(101), static_cast<int32_t>(b.slot));
    EXPECT_EQ(maps->GetMapByLineID(100, 0), nullptr) << "the old line is gone from its map's lines";
    EXPECT_EQ(maps->GetMapByLineID(100, 1)->MapID, 101u);

    EXPECT_TRUE(a.peer->ReadUntilEnd()) << "the old connection is closed";
    // Its loss may be dispatched by the same pass as the registration or by a later
    // one; the line is logged before the notice is queued, so wait for the notice
    // itself to be taken (the registration and the loss).
    const std::string loss = "MapServer(poolIndex = " + std::to_string(a.slot) + ") Disconnect!";
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return log.Contains(ELogLevel::Info, loss); }));
    PassUntilTaken(takenBefore + 2);
    // The loss of the old connection is handled when map 101 already belongs to the new one.
    // Removal therefore has to go by the connection's slot; going by map ID would delete the fresh
    // registration.
    EXPECT_EQ(maps->GetMapIndexByMapID(101), static_cast<int32_t>(b.slot)) << "the new registration stays";
    // login server: 86 and the registration for each, no disconnect notice for the old connection
    const auto cluster = GatePackets(4);
    // Two packets for each of the two registrations, as needData is left at its default.
    ASSERT_EQ(cluster.size(), 4u);
    for (const auto& p : cluster) EXPECT_NE(p.head.Type, atDisconnect);

    // Now the connection that owns the map goes away, so this time the entry is removed and the
    // login server gets its notice.
    b.peer->Close();
    HandleNext();
    EXPECT_EQ(maps->GetMapRegInfo(101), nullptr);
    const auto after = GatePackets(5);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_TRUE(SameHead(after[4].head, MakeHead(atDisconnect, stMapServer, stLoginServer)));
    // The notice is eight bytes: map ID 101 in the first four, zeros in the rest.
    EXPECT_EQ(after[4].body, Bytes({101, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MapServerServiceTest, ARegistrationRepeatedOverTheSameConnectionKeepsTheConnection) {
    Start();
    MapPeer a = ConnectMap();
    Register(*a.peer, {.mapID = 101, .dataMapID = 100});
    Register(*a.peer, {.mapID = 101, .dataMapID = 100});
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "MapID = 101 Already Registered!"));
    // The repeat is recognised as already registered, but the old and new slot are the same.
    // Closing the old connection here would cut off the very map server that is registering.
    EXPECT_FALSE(log.Contains(ELogLevel::Info, "Kick MapServer"));
    EXPECT_EQ(ReadPacket(*a.peer).body, Bytes({1, 2, 0, 0, 0}));
    EXPECT_EQ(ReadPacket(*a.peer).body, Bytes({1, 2, 0, 0, 0})) << "answered twice, still connected";
    EXPECT_EQ(maps->GetMapIndexByMapID(101), static_cast<int32_t>(a.slot));
}

// One connection may carry several maps. Closing it must remove all of its registrations in one
// notice and leave alone a map of another connection, even one that shares the same data map.
TEST_F(MapServerServiceTest, ALostConnectionRemovesOnlyItsOwnMaps) {
    Start();
    MapPeer a = ConnectMap();
    MapPeer b = ConnectMap();
    Register(*a.peer, {.mapID = 101, .dataMapID = 100, .lineID = 0});
    Register(*a.peer, {.mapID = 102, .dataMapID = 200, .lineID = 0});
    Register(*b.peer, {.mapID = 103, .dataMapID = 100, .lineID = 1});
    // Three registrations at two packets each make six, so the disconnect notices are expected at
    // indices 6 and 7.
    ASSERT_EQ(GatePackets(6).size(), 6u);

    a.peer->Close();
    HandleNext();
    EXPECT_EQ(maps->GetMapRegCount(), 1);
    EXPECT_EQ(maps->GetMapIndexByMapID(103), static_cast<int32_t>(b.slot));
    EXPECT_EQ(maps->GetMapByLineID(100, 0), nullptr);
    EXPECT_EQ(maps->GetMapByLineID(100, 1)->MapID, 103u);
    const auto cluster = GatePackets(8);
    ASSERT_EQ(cluster.size(), 8u);
    for (size_t i : {6u, 7u}) {
        EXPECT_TRUE(SameHead(cluster[i].head, MakeHead(atDisconnect, stMapServer, stLoginServer))) << i;
    }
    EXPECT_EQ(cluster[6].body, Bytes({101, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cluster[7].body, Bytes({102, 0, 0, 0, 0, 0, 0, 0}));
}

// Sending to all goes by registration and not by connection: the first peer holds two maps and
// reads two copies, the second reads one, which gives the return value 3.
TEST_F(MapServerServiceTest, SendsToEveryRegistrationAndNumbersToOneConnection) {
    Start();
    MapPeer a = ConnectMap();
    MapPeer b = ConnectMap();
    Register(*a.peer, {.mapID = 101});
    Register(*a.peer, {.mapID = 102});
    Register(*b.peer, {.mapID = 103});
    // Reads away the three registration answers first, so the reads below start at the sent
    // packets.
    for (TestPeer* p : {a.peer, a.peer, b.peer}) ASSERT_EQ(ReadPacket(*p).body.size(), 5u);

    // The length is passed explicitly because the payload contains zero bytes, where a C string
    // would end.
    EXPECT_EQ(maps->SendToAllMapServer("\x0F\x01\x00\x00\x00", 5, atInner), 3);
    EXPECT_TRUE(maps->SendNumberToMapServer(static_cast<int32_t>(b.slot), -42));
    for (TestPeer* p : {a.peer, a.peer, b.peer}) {
        const ReceivedPacket got = ReadPacket(*p);
        EXPECT_TRUE(SameHead(got.head, MakeHead(atInner, stBalanceServer, stMapServer, 0, kToConnection)));
        EXPECT_EQ(got.body, Bytes({15, 1, 0, 0, 0})) << "one copy per registered map";
    }
    const ReceivedPacket number = ReadPacket(*b.peer);
    EXPECT_TRUE(SameHead(number.head, MakeHead(atInner, stBalanceServer, stMapServer, 0, kToConnection)));
    // The number travels as decimal text with a line feed, not as binary.
    EXPECT_EQ(number.body, "-42\n");
}

TEST_F(MapServerServiceTest, TheVersionAnnouncementReachesEveryRegisteredMap) {
    Start();
    MapPeer a = ConnectMap();
    Register(*a.peer, {.mapID = 101});
    ASSERT_EQ(ReadPacket(*a.peer).body.size(), 5u);
    service->SetAllServerVersion(2);
    Passes(1);
    // The version follows the 15 as four little-endian bytes, the layout sent by hand in the test
    // before.
    EXPECT_EQ(ReadPacket(*a.peer).body, Bytes({15, 2, 0, 0, 0}));
}

// The kicks depend on where a player is and how far its map change has come. This is the first
// registration of map 101 in the test, so they do not need an earlier one. From cmsCanChange on,
// the destination map counts as well as the current one; at cmsRequest it does not yet.
TEST_F(MapServerServiceTest, AMapRegisteringAgainKicksThePlayersOnItOrMovingToIt) {
    // Six slots: five players from the table and one without an account name.
    Start(6);
    PlayerManager& manager = service->GetPlayerManager();
    struct Named {
        const char* accID;
        uint32_t mapID;
        int32_t step;
        uint32_t destMapID;
        bool kicked;
    } named[] = {
        {"on", 101, cmsNone, 0, true},
        {"asked", 5, cmsRequest, 101, false},  // not yet answered by the destination
        {"answered", 5, cmsCanChange, 101, true},
        {"moving", 5, cmsChangeMap, 101, true},
        {"elsewhere", 5, cmsChangeMap, 6, false},
    };
    std::vector<PlayerObj*> players;
    for (const Named& n : named) {
        PlayerObj* player = manager.AllocPlayer();
        ASSERT_NE(player, nullptr);
        player->SetAccID(n.accID);
        player->SetMapID(n.mapID);
        player->SetChangeMapStep(n.step);
        player->SetDestMapID(n.destMapID);
        // The account index is what separates these players from the unnamed one below, which
        // stands on map 101 too but is not kicked.
        manager.AddAccIDIndex(player);
        players.push_back(player);
    }
    PlayerObj* unnamed = manager.AllocPlayer();  // the login server has not named it: not asked
    ASSERT_NE(unnamed, nullptr);
    unnamed->SetMapID(101);

    MapPeer a = ConnectMap();
    Register(*a.peer, {.mapID = 101});
    const auto cluster = GatePackets(5);
    ASSERT_EQ(cluster.size(), 5u) << "86, three kicks, the registration";
    std::vector<int32_t> kickedSlots;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(cluster[i].head.Type, atKickOutPlayer) << i;
        EXPECT_EQ(cluster[i].head.DestServerType, stLoginServer) << i;
        EXPECT_EQ(cluster[i].head.SrcServerType, stBalanceServer) << i;
        ASSERT_EQ(cluster[i].body.size(), 8u);
        // A kick is eight bytes: 24 as a little-endian number, then the player's slot.
        EXPECT_EQ(cluster[i].body.substr(0, 4), Bytes({24, 0, 0, 0}));
        int32_t slot = 0;
        std::memcpy(&slot, cluster[i].body.data() + 4, 4);
        kickedSlots.push_back(slot);
    }
    std::vector<int32_t> expected;
    for (size_t i = 0; i < players.size(); ++i)
        if (named[i].kicked) expected.push_back(players[i]->GetPoolIndex());
    // Both lists are sorted because the test checks which players are kicked and not in what
    // order.
    std::sort(kickedSlots.begin(), kickedSlots.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kickedSlots, expected);
    EXPECT_EQ(cluster[4].head.DestServerType, stLoginServer);
    EXPECT_EQ(cluster[4].head.Type, atInner);
}

}  // namespace
}  // namespace MMORPG::maptest
