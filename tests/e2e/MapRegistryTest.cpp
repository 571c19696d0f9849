// Map servers the test speaks for against the real routeserver: what a
// registration and an init complete send to the map server and the cluster,
// how readiness gates logins, and which connection owns which registration.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "e2e/ClusterFixture.h"
#include "records/DataServerRecords.h"

namespace MMORPG {
namespace {

tagMGInitMapServer MapRecord(uint8_t subType, uint32_t mapID, uint16_t value16 = 0, uint8_t needData = 0) {
    tagMGInitMapServer r;
    r.SubType = subType;
    r.MapID = mapID;
    r.DataMapID = mapID / 10 * 10;
    r.Unused9 = 0x11;
    r.Attribute = 0x22;
    for (uint8_t i = 0; i < sizeof r.Unused11; ++i) r.Unused11[i] = static_cast<uint8_t>(0xA0 + i);
    r.Value16 = value16;
    r.NeedData = needData;
    r.LineID = 3;
    return r;
}

class MapRegistry : public RouteServerCluster {
protected:
    // The cluster without map servers of its own.
    void SetUp() override { StartCluster({.maps = 0, .poolSize = 1}); }

    std::unique_ptr<ScriptedPeer> ConnectMapServer() {
        auto map = std::make_unique<ScriptedPeer>(stMapServer);
        EXPECT_TRUE(map->Connect(m_MapPort, kStartMs));
        return map;
    }
    // Registers `mapID` and waits until the route server passed the registration on.
    void Register(ScriptedPeer& map, uint32_t mapID) {
        const auto registration = sim::Encode(MapRecord(mgRegisterMap, mapID));
        const size_t before = Login().Log().Count([&](const sim::SimPacket& p) { return p.body == registration; });
        map.Send(atInner, 0, 0, registration);
        ASSERT_TRUE(
            Login().Log().WaitForCount([&](const sim::SimPacket& p) { return p.body == registration; }, before + 1, kWait));
    }
    // The MapIDs of the login server's map server disconnect notices.
    std::vector<uint32_t> DisconnectNotices() {
        std::vector<uint32_t> ids;
        for (const sim::SimPacket& p : Login().Log().Snapshot())
            if (p.head.Type == atDisconnect && p.head.SrcServerType == stMapServer) {
                EXPECT_EQ(p.body.size(), 8u);
                ids.push_back(sim::ReadU32(p.body, 0));
            }
        return ids;
    }
};

// Before any map and while the only map is not initialised, logins are refused
// with 4 and take no slot; once it is initialised and its data saved, the one
// slot takes a client and the next is refused with 7.
TEST_F(MapRegistry, RegistrationAndInitReadyTheLineWithTheirRecordsPassedOn) {
    EXPECT_EQ(LogIn(m_Gate, 1).refusal, kNotReady);

    auto map = ConnectMapServer();
    const auto registration = sim::Encode(MapRecord(mgRegisterMap, 555, 0x1234, 1));
    tagMGRegDefaultMap defaults;
    tagDefaultMap entry;
    entry.MapID = 555;
    entry.ReplaceMapID = 101;
    defaults.Maps.push_back(entry);
    const auto defaultMaps = sim::Encode(defaults);
    map->Send(atInner, 0, 0, registration);
    map->Send(atInner, 0, 0, defaultMaps);

    const auto answer = map->WaitFor([](const sim::SimPacket& p) { return p.head.Type == atInner; }, 0, kWait);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, Bytes({1, 4, 0, 0, 0})) << "the line answer: LineNO = line number less one";
    EXPECT_EQ(answer->head.SrcServerType, stBalanceServer);
    EXPECT_EQ(answer->head.SessionID, 0u);

    const auto fromMap = [](const sim::SimPacket& p) { return p.head.SrcServerType == stMapServer; };
    ASSERT_TRUE(Login().Log().WaitForCount(fromMap, 2, kWait));
    const auto saved = [](const sim::SimPacket& p) { return p.head.SrcServerType == stDataServer && IsInner(p, 81); };
    ASSERT_TRUE(Login().Log().WaitForCount(saved, 1, kWait)) << "the data server's save confirmation";
    tagDBUpdateReturn confirmation;
    confirmation.MapID = 555;
    const auto atLogin = Login().Log().Snapshot();
    EXPECT_EQ(std::find_if(atLogin.begin(), atLogin.end(), saved)->body, sim::Encode(confirmation)) << "passed on unchanged";
    std::vector<std::vector<uint8_t>> passedOn;
    for (const sim::SimPacket& p : Login().Log().Snapshot())
        if (fromMap(p)) passedOn.push_back(p.body);
    EXPECT_EQ(passedOn, (std::vector{registration, defaultMaps})) << "passed on to the login server unchanged";

    std::vector<std::vector<uint8_t>> notices;
    for (const sim::SimPacket& p : Data().Log().Snapshot())
        if (p.head.SrcServerType == stBalanceServer && (IsInner(p, 86) || IsInner(p, 85))) notices.push_back(p.body);
    EXPECT_EQ(notices, (std::vector{Bytes({86, 0x2B, 0x02, 0, 0}), Bytes({85, 0x2B, 0x02, 0, 0})}));

    EXPECT_EQ(LogIn(m_Gate, 2).refusal, kNotReady) << "registered and saved, but not initialised";

    // The init record carries another value16: the game server learns the registration's.
    const auto init = sim::Encode(MapRecord(mgMapInitOK, 555, 0x5678));
    map->Send(atInner, 0, 0, init);
    ASSERT_TRUE(Login().Log().WaitForCount(fromMap, 3, kWait));
    EXPECT_EQ(Login().Log().Snapshot().back().body, init) << "passed on unchanged";
    const auto info = [](const sim::SimPacket& p) { return IsInner(p, bgMapServerInfo); };
    ASSERT_TRUE(Game().Log().WaitForCount(info, 1, kWait));
    const sim::SimPacket where = Game().Log().Snapshot().back();
    ASSERT_GE(where.body.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(where.body.begin(), where.body.begin() + 11),
              Bytes({8, 0x2B, 0x02, 0, 0, 0x26, 0x02, 0, 0, 0x34, 0x12}));
    EXPECT_EQ(where.body.size(), 12u + where.body[11]);
    const std::string ip(where.body.begin() + 12, where.body.end());
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << "the map server's address: " << ip;

    const ClientLogin login = LogIn(m_Gate, 3);
    EXPECT_TRUE(login.accepted) << "refused with " << int{login.refusal};
    EXPECT_EQ(LogIn(m_Gate, 4).refusal, kPoolFull);
}

// The same MapID from a second connection closes the first; the first
// connection's loss then removes nothing.
TEST_F(MapRegistry, ASecondRegistrationOfAMapIDClosesTheOlderConnection) {
    auto older = ConnectMapServer();
    Register(*older, 555);
    auto newer = ConnectMapServer();
    Register(*newer, 555);
    EXPECT_TRUE(older->WaitPeerClosed(kStartMs)) << InfoLog();
    EXPECT_EQ(InfoLogCount("MapID = 555 Already Registered!"), 1u);
    EXPECT_EQ(InfoLogCount("Kick MapServer : MapID(555), IP(127.0.0.1)!"), 1u);

    // The newer connection still owns 555: a third registration closes it.
    auto third = ConnectMapServer();
    Register(*third, 555);
    EXPECT_TRUE(newer->WaitPeerClosed(kStartMs));
    EXPECT_EQ(InfoLogCount("MapID = 555 Already Registered!"), 2u);
    EXPECT_TRUE(DisconnectNotices().empty()) << "the closed connections owned no registration any more";
}

// A lost connection takes its own maps with it, and only those.
TEST_F(MapRegistry, ALostConnectionRemovesOnlyItsRegistrations) {
    auto lost = ConnectMapServer();
    Register(*lost, 555);
    Register(*lost, 556);
    auto kept = ConnectMapServer();
    Register(*kept, 557);
    lost->Close();
    ASSERT_TRUE(Login().Log().WaitForCount(
        [](const sim::SimPacket& p) { return p.head.Type == atDisconnect && p.head.SrcServerType == stMapServer; }, 2,
        kWait));
    EXPECT_EQ(DisconnectNotices(), (std::vector<uint32_t>{555, 556}));

    auto next = ConnectMapServer();
    Register(*next, 555);
    EXPECT_EQ(InfoLogCount("MapID = 555 Already Registered!"), 0u) << "555 left with its connection";
    Register(*next, 557);
    EXPECT_TRUE(kept->WaitPeerClosed(kStartMs)) << "557 stayed with its connection";
    EXPECT_EQ(InfoLogCount("MapID = 557 Already Registered!"), 1u);
}

}  // namespace
}  // namespace MMORPG
