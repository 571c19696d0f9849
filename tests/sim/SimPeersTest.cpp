// The simulated map server and RunGate against a fake route server on
// loopback: what they send, and that their checks catch a broken stream.
#include <gtest/gtest.h>

#include <atomic>

#include "records/MapServerRecords.h"
#include "records/RunGateRecords.h"
#include "records/PlayerRecords.h"
#include "sim/FakeRouteServer.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimMapServer.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {
namespace {

using namespace std::chrono_literals;

// Runs one simulated map server or run gate at a time on PeerThread's io context, while the test
// plays the route server by hand through FakeRouteServer. Each test first brings its peer through
// the connection and, where needed, the registration or login, then sends good and bad messages
// and waits until a packet or counter shows that they were handled. The run gate tests also go
// back over the received packets to check session, pool index and sequence. The peer's count of
// failed checks is compared after StopWith, so a missed fault and a false alarm both fail the
// test.
tagPackHead FromRouteServer(uint8_t type, uint8_t dest, uint32_t session = 0, uint16_t index = 0) {
    return MakeHead(type, stBalanceServer, dest, session, index);
}

// Tries the condition every 5 ms for about five seconds. It runs on the test's thread, beside the
// peer's own.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(SimMapServer, RegistersTakesAPlayerInAndChecksItsPacketOrder) {
    FakeRouteServer route;
    PeerThread peers;
    SimMapServer map(peers.Io(), "MapServer1", {SimMapSpec{901, 900, 1}});
    map.Connect("127.0.0.1", route.Port());

    SimPacket reg = route.WaitFor(atInner);
    tagMGInitMapServer init;
    // The result is the number of bytes read, so comparing it with sizeof also proves that the
    // record was read in full.
    ASSERT_EQ(init.ReadFromBuffer(reg.body.data(), reg.body.size(), reg.body.size()), sizeof init);
    EXPECT_EQ(init.SubType, mgRegisterMap);
    EXPECT_EQ(+init.MapID, 901u);
    EXPECT_EQ(+init.DataMapID, 900u);
    EXPECT_EQ(init.LineID, 1);
    EXPECT_EQ(reg.head.SrcServerType, stMapServer);
    // The map server sends its second registration packet without waiting for an answer to the
    // first.
    EXPECT_EQ(route.WaitFor(atInner, 2).body.at(0), mgRegDefaultMap);

    // The answer as constructed accepts the registration. Only then does the map server send its
    // third inner packet, mgMapInitOK, and count as registered.
    tagBMRegLineAnswer answer;
    route.Send(FromRouteServer(atInner, stMapServer), Encode(answer));
    SimPacket done = route.WaitFor(atInner, 3);
    ASSERT_FALSE(done.body.empty());
    EXPECT_EQ(done.body[0], mgMapInitOK);
    EXPECT_TRUE(WaitUntil([&] { return map.IsRegistered(); }));

    tagMapServerPlayerLogin login;
    login.SessionID = 0x10001;
    // The player's slot in the route server's pool. It is separate from the index the map server
    // hands out, which comes back in the confirmation below.
    login.PlayerIndex = 5;
    login.MapID = 901;
    route.Send(FromRouteServer(atPlayerLogin, stMapServer, 0x10001), Encode(login));
    SimPacket inMap = route.WaitFor(atPlayerLogin);
    EXPECT_EQ(inMap.head.SessionID, 0x10001u);
    ASSERT_EQ(inMap.body.size(), 4u);
    const uint16_t indexInMap = static_cast<uint16_t>(ReadU32(inMap.body, 0));

    // Entering the world is what draws the welcome; the confirmation of the login alone does not
    // let the player play.
    route.Send(FromRouteServer(atWorldLogic, stMapServer, 0x10001, indexInMap), {1, client::kEnterWorld, 0});
    SimPacket welcome = route.WaitFor(atNormal);
    EXPECT_EQ(welcome.body, BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kWelcomeSub).DWord(901).Byte(1).Take())
        << "the MapID and its line";

    // 1 and 2 are in order, and 4 skips one number.
    for (uint32_t seq : {1u, 2u, 4u})
        route.Send(FromRouteServer(atNormal, stMapServer, 0x10001, indexInMap),
                   BodyWriter().Byte(client::kMapCmd).Byte(client::kMapSub).DWord(seq).Take());
    // A packet that fails its check is still counted, so 3 means that all have been handled.
    EXPECT_TRUE(WaitUntil([&] { return map.ClientPackets() == 3; }));
    peers.StopWith([&] { map.Stop(); });
    EXPECT_EQ(map.Counters().Get().errors, 1u) << "the gap from 2 to 4 is the one failed check";
    // The failed check does not remove the player.
    EXPECT_EQ(map.PlayersInWorld(), 1u);
}

// A session that ended before the map server's confirmation reached the login
// server gets no save-out: the next map login into its pool slot lets it go,
// or a long run would keep every such player (here: in the crash data).
TEST(SimMapServer, MapLoginIntoAPoolSlotForgetsTheSlotsEarlierPlayer) {
    FakeRouteServer route;
    PeerThread peers;
    SimMapServer map(peers.Io(), "MapServer1", {SimMapSpec{901, 900, 1}});
    map.Connect("127.0.0.1", route.Port());
    route.WaitFor(atInner, 2);
    route.Send(FromRouteServer(atInner, stMapServer), Encode(tagBMRegLineAnswer{}));
    ASSERT_TRUE(WaitUntil([&] { return map.IsRegistered(); }));

    // The second login takes slot 5 from 0x10001 without a save-out in between; the third has a
    // slot of its own and must leave slot 5 alone.
    const std::pair<uint32_t, uint32_t> logins[] = {{0x10001, 5}, {0x10002, 5}, {0x10003, 6}};  // session, pool slot
    for (const auto& [session, pool] : logins) {
        tagMapServerPlayerLogin login;
        login.SessionID = session;
        login.PlayerIndex = pool;
        login.MapID = 901;
        route.Send(FromRouteServer(atPlayerLogin, stMapServer, session), Encode(login));
    }
    // This counts logins, not the players still held, so it reaches 3 although one has been
    // replaced.
    ASSERT_TRUE(WaitUntil([&] { return map.PlayersLoggedIn() == 3; }));
    // Runs on the io context with the map server's other handlers. The crash data is used here to
    // see which players are still held.
    asio::post(peers.Io(), [&] { map.Crash(); });
    ASSERT_TRUE(WaitUntil([&] { return map.Crashes() == 1; }));
    peers.StopWith([&] { map.Stop(); });
    EXPECT_EQ(map.PlayersSavedInCrashes(), 2u) << "slot 5's later player and slot 6's";
    // Replacing the earlier player is part of normal play and fails no check.
    EXPECT_EQ(map.Counters().Get().errors, 0u);
}

TEST(SimMapServer, ClientPacketBeforeEnterWorldFailsACheck) {
    FakeRouteServer route;
    PeerThread peers;
    SimMapServer map(peers.Io(), "MapServer1", {SimMapSpec{101, 100, 0}});
    map.Connect("127.0.0.1", route.Port());
    route.WaitFor(atInner);
    // Session 7 has neither logged in nor entered the world. The packet's number is 1, so its
    // order cannot be what fails.
    route.Send(FromRouteServer(atNormal, stMapServer, 7), BodyWriter().Byte(client::kMapCmd).Byte(client::kMapSub).DWord(1).Take());
    EXPECT_TRUE(WaitUntil([&] { return map.ClientPackets() == 1; }));
    peers.StopWith([&] { map.Stop(); });
    EXPECT_EQ(map.Counters().Get().errors, 1u);
}

TEST(SimRunGate, LogsAClientInThroughTheMapPlaysAndAnswersKeepAlives) {
    FakeRouteServer route;
    PeerThread peers;
    SimRunGateOptions options;
    options.clients = 1;
    options.tick = 5ms;
    options.gameEvery = 2;
    options.mapPlay = true;
    SimRunGate gate(peers.Io(), "RunGate1", options);
    gate.Connect("127.0.0.1", route.Port());

    // The client announces itself with session 0, as it has none yet. The IndexInRunGate in the
    // body lets the answer find its slot.
    SimPacket announce = route.WaitFor(atPlayerLogin);
    EXPECT_EQ(announce.head.SessionID, 0u);
    EXPECT_EQ(announce.head.SrcServerType, stRunGate);
    tagRunGateToGameServerPlayerLoginReq req;
    req.Read(announce.body.data(), announce.body.size());
    EXPECT_EQ(+req.IndexInRunGate, 0);
    EXPECT_STREQ(req.IP, "10.1.0.1");

    // From the login answer on, the client's packets must carry this session and, as index, the
    // pool slot 17 instead of its own slot 0.
    const uint32_t session = 0x20002, pool = 17;
    route.Send(FromRouteServer(atPlayerLogin, stRunGate, session, 0), BodyWriter().DWord(pool).Take());
    // This welcome ends after the MapID, without a line byte, and the client takes it without a
    // failed check.
    route.Send(FromRouteServer(atNormal, stRunGate, session, 0),
               BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kWelcomeSub).DWord(901).Take());
    ASSERT_TRUE(WaitUntil([&] { return gate.LoginsCompleted() == 1; }));
    route.Send(FromRouteServer(atNormal, stRunGate, session, 0), {client::kSystemCmd, client::kKeepAlive, 0});

    const auto isMap = [](const SimPacket& p) { return p.head.Type == atNormal && p.body.at(0) == client::kMapCmd; };
    const auto isGame = [](const SimPacket& p) { return p.head.Type == atNormal && p.body.at(0) == client::kGameCmd; };
    const auto isOnline = [](const SimPacket& p) { return p.body == std::vector<uint8_t>{1, client::kOnlineReturn, 0}; };
    // These counts are lower bounds, since the client goes on sending at each tick. The loop below
    // checks the order of whatever arrived.
    ASSERT_TRUE(route.Received().WaitForCount(isMap, 4, 5s));
    ASSERT_TRUE(route.Received().WaitForCount(isGame, 2, 5s));
    ASSERT_TRUE(route.Received().WaitForCount(isOnline, 1, 5s));
    gate.LeaveAll();
    ASSERT_TRUE(route.Received().WaitForCount([](const SimPacket& p) { return p.head.Type == atKickOutPlayer; }, 1, 5s));
    peers.StopWith([&] { gate.Stop(); });

    uint32_t mapSeq = 0, gameSeq = 0;
    for (const SimPacket& p : route.Received().Snapshot()) {
        // The announcement is left out because it was sent before the client had a session.
        // Everything else is checked, the keep-alive answer and the leave included.
        if (p.head.Type == atPlayerLogin) continue;
        EXPECT_EQ(p.head.SessionID, session);
        EXPECT_EQ(p.head.PlayerIndex, pool);
        if (isMap(p)) {
            // The expected number starts at 1 and goes up only with packets of this kind, so map
            // and game packets are each in order on their own.
            EXPECT_EQ(ReadU32(p.body, 2), ++mapSeq);
        }
        if (isGame(p)) {
            EXPECT_EQ(ReadU32(p.body, 2), ++gameSeq);
        }
    }
    EXPECT_EQ(gate.Logouts(), 1u);
    EXPECT_EQ(gate.Counters().Get().errors, 0u);
}

// Without the map server: the client plays once the login server has the
// login-done notice, sends nothing to the map server, and its login counts
// once the game server saw its packets.
TEST(SimRunGate, WithoutTheMapPlaysAfterTheLoginDoneNoticeAndCountsWhatReachedTheGameServer) {
    FakeRouteServer route;
    PeerThread peers;
    // Atomic because the gate calls the callbacks on its own thread while the test changes the
    // flags. They are declared before the gate, which keeps references to them through the
    // callbacks.
    std::atomic<bool> loginDone{false}, reached{false};
    std::atomic<int> loginDoneAsks{0};  // ticks the client spent with its pool index, waiting for the notice
    SimRunGateOptions options;
    options.clients = 1;
    options.tick = 5ms;
    options.gameEvery = 2;
    options.loginEvery = 3;
    // With churn, a client leaves after sessionTicks ticks and logs in again, which gives this
    // test a complete session to count.
    options.churn = true;
    options.sessionTicks = 12;
    // Asks about another session return at once and are not counted, so the counter covers this
    // client's waiting only.
    options.loginDoneSeen = [&](uint32_t s) {
        if (s != 0x30003) return false;
        ++loginDoneAsks;
        return loginDone.load();
    };
    options.gameServerReached = [&](uint32_t s) { return s == 0x30003 && reached.load(); };
    SimRunGate gate(peers.Io(), "RunGate1", options);
    gate.Connect("127.0.0.1", route.Port());

    route.WaitFor(atPlayerLogin);
    route.Send(FromRouteServer(atPlayerLogin, stRunGate, 0x30003, 0), BodyWriter().DWord(9).Take());
    // Ten ticks with the pool index but no login-done notice. The gate counts
    // a packet when it sends it, on the thread that asks: whatever the client
    // sent before the tenth ask is counted by then.
    ASSERT_TRUE(WaitUntil([&] { return loginDoneAsks.load() >= 10; }));
    EXPECT_EQ(gate.Counters().Get().packetsSent, 1u) << "the announce only: no client packet before the login is done";

    loginDone = true;
    const auto isGame = [](const SimPacket& p) { return p.head.Type == atNormal && p.body.at(0) == client::kGameCmd; };
    // Game packets flow as soon as the notice is seen, though the login does not count yet:
    // playing and being counted depend on separate callbacks.
    ASSERT_TRUE(route.Received().WaitForCount(isGame, 2, 5s));
    EXPECT_EQ(gate.LoginsCompleted(), 0u) << "nothing has reached the game server yet";
    reached = true;
    ASSERT_TRUE(WaitUntil([&] { return gate.LoginsCompleted() == 1; }));
    // The session ends after its ticks: the client leaves, then announces again.
    ASSERT_TRUE(route.Received().WaitForCount([](const SimPacket& p) { return p.head.Type == atKickOutPlayer; }, 1, 5s));
    // The second announcement gets no answer, so the client stays without a session and adds
    // nothing to the counts below.
    route.WaitFor(atPlayerLogin, 2);
    peers.StopWith([&] { gate.Stop(); });

    uint32_t gameSeq = 0, loginSeq = 0;
    for (const SimPacket& p : route.Received().Snapshot()) {
        if (p.head.Type != atNormal) continue;
        EXPECT_EQ(p.head.SessionID, 0x30003u);
        EXPECT_EQ(p.head.PlayerIndex, 9u);
        // Two command bytes and a four-byte number; a shorter body must stop the test before
        // ReadU32 reads at offset 2.
        ASSERT_GE(p.body.size(), 6u);
        if (p.body[0] == client::kGameCmd) {
            EXPECT_EQ(p.body[1], client::kGameSub);
            EXPECT_EQ(ReadU32(p.body, 2), ++gameSeq);
        } else {
            EXPECT_EQ(p.body[0], client::kLoginCmd) << "only game and login server packets without the map";
            EXPECT_EQ(p.body[1], client::kLoginSub);
            EXPECT_EQ(ReadU32(p.body, 2), ++loginSeq);
        }
    }
    // The session's ticks start with the login-done notice: the ten or more spent waiting for it
    // do not use up any of the 12. As the client has already left, the count is exact.
    EXPECT_EQ(gameSeq, 6u) << "12 ticks, one every 2";
    EXPECT_EQ(loginSeq, 4u) << "12 ticks, one every 3";
    EXPECT_EQ(gate.LoginsCompleted(), 1u) << "the next login has no login-done notice";
    EXPECT_EQ(gate.Logouts(), 1u);
    EXPECT_EQ(gate.Counters().Get().errors, 0u);
}

// Every way the route server drops a client sends it back to logging in; only
// a refusal for a reason the route server never gives fails a check.
TEST(SimRunGate, DroppedClientsLogInAgainAndAnUnexpectedRefusalFailsACheck) {
    FakeRouteServer route;
    PeerThread peers;
    SimRunGateOptions options;
    options.clients = 1;
    options.tick = 5ms;
    // Keeps the pause before each new login short, as the test goes through five of them.
    options.reloginDelayMax = 1ms;
    SimRunGate gate(peers.Io(), "RunGate1", options);
    gate.Connect("127.0.0.1", route.Port());

    struct Drop {
        const char* what;
        uint8_t type;
        // Decides two things: whether a login answer is sent before the drop, and whether the drop
        // carries a session or 0.
        bool registered;  // the client has its session when it is dropped
        uint8_t reason;
    };
    // The two refusals are reasons 4 and 91. Reason 103 counts as a kick although the client has
    // no session, which makes three with 95 and 24.
    const Drop drops[] = {{"refused: not ready", atKickOutPlayer, false, 4},
                          {"refused for an unknown reason", atKickOutPlayer, false, 91},
                          {"links gone before the session was known", atKickOutPlayer, false, 103},
                          {"kick of the session", atKickOutPlayer, true, 95},
                          {"kick notice from the login server, no kick follows", atNormal, true, 24}};
    size_t announces = 1;
    for (const Drop& d : drops) {
        route.WaitFor(atPlayerLogin, announces);
        // The number of the announcement makes each session different: the fourth row uses 0x40004
        // and the fifth 0x40005.
        const uint32_t session = d.registered ? 0x40000 + static_cast<uint32_t>(announces) : 0;
        if (d.registered) route.Send(FromRouteServer(atPlayerLogin, stRunGate, session, 0), BodyWriter().DWord(3).Take());
        // The body has the same form for every row; the type in the head and the session tell a
        // refusal, a kick and a mere notice apart.
        route.Send(FromRouteServer(d.type, stRunGate, session, 0), {1, client::kKickNotice, d.reason});
        // Each drop must bring one more announcement. The counter goes up here, so the next row
        // starts from the login this one caused.
        ASSERT_TRUE(route.Received().WaitForCount([](const SimPacket& p) { return p.head.Type == atPlayerLogin; }, ++announces, 5s))
            << d.what;
    }
    peers.StopWith([&] { gate.Stop(); });
    EXPECT_EQ(gate.Refusals(), 2u);
    EXPECT_EQ(gate.Kicks(), 3u);
    EXPECT_EQ(gate.Counters().Get().errors, 1u) << "only reason 91";
}

}  // namespace
}  // namespace MMORPG::sim
