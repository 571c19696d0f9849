// The simulated login server's answers, captured without sockets.
#include <gtest/gtest.h>

#include <set>

#include "records/CenterGateRecords.h"
#include "records/DataServerRecords.h"
#include "records/MapServerRecords.h"
#include "records/RunGateRecords.h"
#include "records/PlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimGameServer.h"
#include "sim/SimLoginServer.h"
#include "sim/SimScenario.h"

namespace MMORPG::sim {
namespace {

// Drives the login server by direct calls: Receive hands it a packet, and what it sends back
// during that call lands in m_Sent. Tests clear m_Sent before a step whose answers they count.
class LoginServerTest : public ::testing::Test {
protected:
    // The span is copied into m_Sent because it only views the sender's bytes. m_Sent is
    // constructed after m_Login, so the callback may run only once the fixture is complete.
    SimLoginServer m_Login{[this](const tagPackHead& h, std::span<const uint8_t> b) {
                               m_Sent.push_back({h, {b.begin(), b.end()}});
                           },
                           ScenarioMaps(3, 2)};
    std::vector<SimPacket> m_Sent;

    void Receive(uint8_t type, uint8_t src, uint32_t session, std::vector<uint8_t> body) {
        m_Login.OnPacket({MakeHead(type, src, stLoginServer, session), std::move(body)});
    }
    // The route server forwards a RunGate's new client for pool slot `pool`.
    uint32_t Request(int32_t pool, uint16_t runGate = 3) {
        // Gives the session number found in the first answer, or 0 when nothing was sent. Clearing
        // m_Sent first keeps an earlier answer from being taken for this one. The request itself
        // carries session 0, as none exists yet.
        tagBalancePlayerLoginReq req;
        req.PoolIndex = pool;
        req.RunGate = runGate;
        req.SetIP("10.1.0.1");
        m_Sent.clear();
        Receive(atPlayerLogin, stRunGate, 0, Encode(req));
        return m_Sent.empty() ? 0 : m_Sent.front().head.SessionID;
    }
    // Reports a map ready from both sides: the map server's init result, then the data server's
    // reply for the same map. Neither belongs to a player, so both carry session 0.
    void MapReady(uint32_t mapID) {
        tagMGInitMapServer init;
        init.SubType = mgMapInitOK;
        init.MapID = mapID;
        Receive(atInner, stMapServer, 0, Encode(init));
        tagDBUpdateReturn saved;
        saved.MapID = mapID;
        Receive(atInner, stDataServer, 0, Encode(saved));
    }
};

TEST_F(LoginServerTest, LoginRequestGetsSessionIdentityAndMapLoginInOrder) {
    // ScenarioMaps(3, 2) gives maps 101, 901 and 902. Making just the last one ready shows that
    // the login picks by readiness and not by position.
    MapReady(902);
    const uint32_t session = Request(42);
    ASSERT_NE(session, 0u);
    ASSERT_EQ(m_Sent.size(), 6u);
    for (const SimPacket& p : m_Sent) {
        EXPECT_EQ(p.head.SessionID, session);
        EXPECT_EQ(p.head.SrcServerType, stLoginServer);
        EXPECT_EQ(p.head.DestServerType, stBalanceServer);
    }
    EXPECT_EQ(m_Sent[0].head.Type, atPlayerLogin);
    // The first four bytes give back the pool slot of the request, which ties the new session to
    // it.
    EXPECT_EQ(ReadU32(m_Sent[0].body, 0), 42u);
    std::vector<uint8_t> subTypes;
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(m_Sent[i].head.Type, atInner);
        // at(0) throws on an empty body, so the test fails there instead of reading past the end.
        subTypes.push_back(m_Sent[i].body.at(0));
    }
    EXPECT_EQ(subTypes, (std::vector<uint8_t>{1, 2, 3, 4}));
    tagMapServerPlayerLogin login;
    ASSERT_EQ(m_Sent[5].head.Type, atMapServerPlayerLogin);
    ASSERT_NE(login.Read(m_Sent[5].body.data(), m_Sent[5].body.size()), 0u);
    EXPECT_EQ(login.PlayerIndex, 42u);
    EXPECT_EQ(login.SessionID, session);
    EXPECT_EQ(login.MapID, 902u) << "the only map known to be ready";
    EXPECT_EQ(login.Account.size(), tagDSAccount::kSize);

    m_Sent.clear();
    // The server held back step 5 until this answer; the four steps before it went out with the
    // request.
    Receive(atPlayerLogin, stMapServer, session, {0, 0, 0, 0});  // the map server took the player in
    ASSERT_EQ(m_Sent.size(), 1u);
    EXPECT_EQ(m_Sent[0].body, std::vector<uint8_t>{5});
    Receive(atInner, stBalanceServer, session, {1, 0});
    EXPECT_EQ(m_Login.LoginsCompleted(), 1u);
    EXPECT_EQ(m_Login.Counters().Get().errors, 0u);
}

TEST_F(LoginServerTest, KicksEndTheSessionWithSaveOutThenKick) {
    // Sessions a and b come in through gate 3, the default, and c through gate 9, so that the loss
    // of gate 9 at the end concerns c alone.
    const uint32_t a = Request(1), b = Request(2), c = Request(3, 9);
    // Only a is confirmed by the map server, so only its kick has to start with a save-out.
    Receive(atPlayerLogin, stMapServer, a, {0, 0, 0, 0});

    struct Case {
        const char* what;
        uint8_t src;
        std::vector<uint8_t> body;
        uint32_t session;
        uint8_t reason;
        std::vector<uint8_t> types;  // what the login server sends, in order
    };
    tagRunGateKickOutPlayer left;
    left.PlayerIndex = 1;
    tagKickOutPlayer kicked;
    kicked.PlayerIndex = 2;
    kicked.Reason = 22;
    const Case cases[] = {
        {"client left (on the map)", stRunGate, Encode(left), a, 0, {atMapServerSaveOut, atKickOutPlayer}},
        {"route server kick: the client is told first", stBalanceServer, Encode(kicked), b, 22, {atNormal, atKickOutPlayer}}};
    for (const Case& k : cases) {
        m_Sent.clear();
        Receive(atKickOutPlayer, k.src, k.session, k.body);
        std::vector<uint8_t> types;
        for (const SimPacket& p : m_Sent) {
            types.push_back(p.head.Type);
            EXPECT_EQ(p.head.SessionID, k.session) << k.what;
        }
        // Must hold before front() and back() are used below, which need at least one packet.
        ASSERT_EQ(types, k.types) << k.what;
        if (k.types.front() == atNormal) {
            // The third byte is the kick's reason, so the client of session b is sent {1, 4, 22}.
            EXPECT_EQ(m_Sent.front().body, (std::vector<uint8_t>{1, 4, k.reason})) << k.what;
        }
        tagLoginServerKick kick;
        // The kick is the last packet in both cases, and reading it must use exactly 5 bytes.
        ASSERT_EQ(kick.ReadFromBuffer(m_Sent.back().body.data(), m_Sent.back().body.size(), m_Sent.back().body.size()), 5u);
        EXPECT_EQ(kick.Reason, k.reason) << k.what;
    }
    m_Sent.clear();
    Receive(atKickOutPlayer, stRunGate, a, Encode(left));
    EXPECT_TRUE(m_Sent.empty()) << "a second kick of an ended session is not answered";
    // Slot 1 is taken again, so `left` now fits two sessions by its PlayerIndex. The session in
    // the packet head has to decide which one is meant.
    const uint32_t d = Request(1);
    m_Sent.clear();
    Receive(atKickOutPlayer, stRunGate, a, Encode(left));
    EXPECT_TRUE(m_Sent.empty()) << "a kick naming the slot's older session leaves its new one open";
    Receive(atKickOutPlayer, stRunGate, d, Encode(left));
    // One packet, not two: the map server never confirmed d, so there is no save-out before the
    // kick.
    ASSERT_EQ(m_Sent.size(), 1u);
    EXPECT_EQ(m_Sent[0].head.SessionID, d);
    m_Sent.clear();

    tagRunGateDisconnect gone;
    gone.RunGate = 9;
    // Session 0 in the head, because the notice is about the whole gate. The server has to find
    // the gate's sessions itself.
    Receive(atDisconnect, stRunGate, 0, Encode(gone));
    ASSERT_EQ(m_Sent.size(), 1u);
    EXPECT_EQ(m_Sent[0].head.SessionID, c);
    EXPECT_EQ(m_Login.OpenSessions(), 0u);
    // The repeated and outdated kicks above were ignored without being counted as errors.
    EXPECT_EQ(m_Login.Counters().Get().errors, 0u);
}

// Without the map server's confirmation: the login completes right after the
// map login; the login-done notice and the clients' own packets are checked.
TEST(SimLoginServerWithoutMap, CompletesAtOnceAndChecksNoticesAndClientPackets) {
    std::vector<SimPacket> sent;
    // The last argument, false, turns off the wait for the map server's confirmation.
    SimLoginServer login([&](const tagPackHead& h, std::span<const uint8_t> b) { sent.push_back({h, {b.begin(), b.end()}}); },
                         ScenarioMaps(1, 1), false);
    const auto receive = [&](uint8_t type, uint8_t src, uint32_t session, std::vector<uint8_t> body) {
        login.OnPacket({MakeHead(type, src, stLoginServer, session), std::move(body)});
    };
    const auto request = [&](int32_t pool) {
        tagBalancePlayerLoginReq req;
        req.PoolIndex = pool;
        sent.clear();
        receive(atPlayerLogin, stRunGate, 0, Encode(req));
        return sent.empty() ? 0u : sent.front().head.SessionID;
    };
    const uint32_t a = request(1);
    // The six packets of a normal login plus step 5, which otherwise waits for the map server.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[5].head.Type, atMapServerPlayerLogin);
    EXPECT_EQ(sent[6].head.Type, atInner);
    EXPECT_EQ(sent[6].body, std::vector<uint8_t>{5}) << "complete right after the map login";

    EXPECT_FALSE(login.LoginDoneSeen(a));
    receive(atInner, stBalanceServer, a, {1, 0});
    EXPECT_TRUE(login.LoginDoneSeen(a));
    EXPECT_EQ(login.Counters().Get().errors, 0u);

    // The body is two command bytes followed by the client's running number, which the server
    // checks for gaps.
    const auto clientPacket = [&](uint32_t session, uint32_t seq) {
        receive(atNormal, stRunGate, session, BodyWriter().Byte(client::kLoginCmd).Byte(client::kLoginSub).DWord(seq).Take());
    };
    // One error and not two: after the jump to 4 the check goes on from 4, so 5 is in order again.
    // The packet after the gap still counts among the four.
    for (uint32_t seq : {1u, 2u, 4u, 5u}) clientPacket(a, seq);
    EXPECT_EQ(login.Counters().Get().errors, 1u) << "the gap from 2 to 4";
    EXPECT_EQ(login.ClientPackets(), 4u);

    // A kick ends the session: its late notice and packets are news, not faults.
    tagRunGateKickOutPlayer left;
    left.PlayerIndex = 1;
    receive(atKickOutPlayer, stRunGate, a, Encode(left));
    EXPECT_FALSE(login.IsOpen(a));
    receive(atInner, stBalanceServer, a, {1, 0});
    // On an open session 9 after 5 would be a gap; here the error count stays at 1.
    clientPacket(a, 9);
    EXPECT_EQ(login.LateLoginDoneNotices(), 1u);
    EXPECT_EQ(login.Counters().Get().errors, 1u);

    // No session had this number, so unlike the late notice for a it is an error.
    receive(atInner, stBalanceServer, a + 100, {1, 0});
    EXPECT_EQ(login.Counters().Get().errors, 2u) << "a notice for a session never opened";
    const uint32_t b = request(1);
    EXPECT_NE(b, a) << "the slot is free again: a new session, and no check fails";
    receive(atInner, stBalanceServer, b, {1, 0});
    receive(atInner, stBalanceServer, b, {1, 0});
    EXPECT_EQ(login.Counters().Get().errors, 3u) << "a second notice for one session";
    // Sessions a and b; the doubled notice does not count as another login.
    EXPECT_EQ(login.LoginsCompleted(), 2u);
}

// The game server checks the order only of the sessions the login server has
// open; a link loss forgets them.
TEST(SimGameServer, ChecksOrderOfOpenSessionsOnly) {
    SimGameServer game([](const tagPackHead&, std::span<const uint8_t>) {});
    std::set<uint32_t> open{7, 8};
    // The lambda reads `open` by reference at each check, so assigning a new set later changes
    // which sessions count as open.
    game.CheckOnlySessions([&](uint32_t s) { return open.count(s) != 0; });
    const auto packet = [&](uint32_t session, uint32_t seq) {
        game.OnPacket({MakeHead(atNormal, stBalanceServer, stGameServer, session),
                       BodyWriter().Byte(client::kGameCmd).Byte(client::kGameSub).DWord(seq).Take()});
    };
    EXPECT_FALSE(game.HasPacketsOf(7));
    packet(7, 1);
    packet(7, 2);
    EXPECT_TRUE(game.HasPacketsOf(7));
    // Number 5 would be wrong as a first packet, but session 9 is not open, so it is neither
    // checked nor remembered.
    packet(9, 5);  // a session that ended before its packet arrived
    EXPECT_FALSE(game.HasPacketsOf(9));
    EXPECT_EQ(game.Counters().Get().errors, 0u);

    packet(8, 2);
    EXPECT_EQ(game.Counters().Get().errors, 1u) << "the first packet of a session is 1";
    game.OnLinkLost();
    // Session 7 is no longer open, so its packet 3 goes unchecked, while the new session 10 starts
    // properly at 1.
    open = {10};
    packet(7, 3);
    packet(10, 1);
    EXPECT_EQ(game.Counters().Get().errors, 1u) << "the lost link's sessions are not checked";
    EXPECT_TRUE(game.HasPacketsOf(10));
    // Packets of sessions that are not open are counted too: three from 7 and one each from 8, 9
    // and 10.
    EXPECT_EQ(game.ClientPackets(), 6u);
}

TEST(SimScenario, MapsAndLines) {
    struct Case {
        int maps, lines;
        std::vector<uint32_t> mapIDs, dataMapIDs;
    };
    // The first number is the total of entries, the second how many of them share data map 900.
    // With 3 and 2 that is 101, then 901 and 902. The line count is held between 1 and the total:
    // 5 lines of 1 map give one entry, and 0 lines of 2 maps still give 901.
    for (const Case& c : {Case{3, 2, {101, 901, 902}, {100, 900, 900}}, Case{1, 5, {901}, {900}},
                          Case{2, 0, {101, 901}, {100, 900}}, Case{0, 1, {}, {}}}) {
        std::vector<uint32_t> mapIDs, dataMapIDs;
        for (const SimMapSpec& m : ScenarioMaps(c.maps, c.lines)) {
            mapIDs.push_back(m.mapID);
            dataMapIDs.push_back(m.dataMapID);
        }
        EXPECT_EQ(mapIDs, c.mapIDs) << c.maps << " maps, " << c.lines << " lines";
        EXPECT_EQ(dataMapIDs, c.dataMapIDs) << c.maps << " maps, " << c.lines << " lines";
    }
}

}  // namespace
}  // namespace MMORPG::sim
