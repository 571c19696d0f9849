// The map servers' play (changes of map as source and destination, saves,
// crash data), the data server's and the clients' checks of it, and the game
// server's own messages: against fake route servers on loopback, or captured
// without sockets.
#include <gtest/gtest.h>

#include "records/CenterGateRecords.h"
#include "records/GameServerRecords.h"
#include "records/MapServerPlayerRecords.h"
#include "records/MapServerRecords.h"
#include "records/PlayerRecords.h"
#include "sim/FakeRouteServer.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimDataServer.h"
#include "sim/SimGameServer.h"
#include "sim/SimMapServer.h"
#include "sim/SimPlayerData.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {
namespace {

using namespace std::chrono_literals;

const std::vector<SimMapSpec> kLines = {{901, 900, 0}, {902, 900, 1}};

// The index is the receiver's own slot for the player or client. The zero defaults suit messages
// about the link as a whole, such as the answer to a registration.
tagPackHead FromRouteServer(uint8_t type, uint8_t dest, uint32_t session = 0, uint16_t index = 0) {
    return MakeHead(type, stBalanceServer, dest, session, index);
}

// Two command bytes, then the sequence number at offset 2. A map server expects a player's numbers
// to start at 1 and rise by one.
std::vector<uint8_t> MapPacket(uint32_t seq) { return BodyWriter().Byte(client::kMapCmd).Byte(client::kMapSub).DWord(seq).Take(); }

// The test for an empty body has to come before body[0], which is undefined on an empty vector.
bool IsInner(const SimPacket& p, uint8_t sub) { return p.head.Type == atInner && !p.body.empty() && p.body[0] == sub; }

// The n-th packet (1-based) the route server received that matches.
SimPacket Nth(FakeRouteServer& route, const SimPacketLog::Match& match, size_t n = 1) {
    // The wait only proves that n matches have arrived; the packet is then looked up in a snapshot
    // with the same match, which should therefore depend on the packet alone. After five seconds
    // the caller gets a default packet, and its own expectations have to catch that.
    if (!route.Received().WaitForCount(match, n, 5s)) return {};
    size_t seen = 0;
    for (const SimPacket& p : route.Received().Snapshot())
        if (match(p) && ++seen == n) return p;
    return {};
}

// Reads a packet's body as record R. A result of 0 from ReadFromBuffer means it could not be read.
// The macro is EXPECT because ASSERT cannot be used in a function that returns a value, so the
// test goes on with the record as it stands.
template <class R>
R Decode(const SimPacket& p) {
    R record;
    EXPECT_NE(record.ReadFromBuffer(p.body.data(), p.body.size(), p.body.size()), 0u) << R::kName;
    return record;
}

// Polls from the test's thread while the peers work on theirs, so the condition must read only
// what may be read across threads. It is tried before the first sleep, and false comes back after
// about five seconds.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A map server serving one line, registered with its fake route server.
struct MapUnderTest {
    // The actions are set before Connect so that they are in force when the link comes up. The
    // answer to the registration waits for the map server's two opening packets, as a real
    // exchange would.
    MapUnderTest(asio::io_context& io, const SimMapSpec& spec, const SimMapActions& actions) : map(io, "Map", {spec}) {
        map.SetActions(actions, kLines);
        map.Connect("127.0.0.1", route.Port());
        route.WaitFor(atInner, 2);
        route.Send(FromRouteServer(atInner, stMapServer), Encode(tagBMRegLineAnswer{}));
    }
    // Logs `session` in and into the world; returns its index in the map.
    uint16_t Enter(uint32_t session, uint32_t mapID) {
        tagMapServerPlayerLogin login;
        login.SessionID = session;
        login.PlayerIndex = session;  // a pool slot of its own, as the route server gives each open session
        login.MapID = mapID;
        route.Send(FromRouteServer(atPlayerLogin, stMapServer, session), Encode(login));
        // The confirmation's body starts with the index the map server gave the player. It is
        // narrowed to 16 bits because that is what the packet head takes.
        const auto index = static_cast<uint16_t>(ReadU32(route.WaitFor(atPlayerLogin).body, 0));
        // Nothing waits for this message to be handled. Packets sent later on the same link still
        // arrive after it, but a test that counts players in the world must wait for the count.
        route.Send(FromRouteServer(atWorldLogic, stMapServer, session, index), {1, client::kEnterWorld, 0});
        return index;
    }
    size_t Errors() const { return map.Counters().Get().errors; }

    // Declared before the map server, so it is destroyed after it and the link's other end
    // outlives the peer.
    FakeRouteServer route;
    SimMapServer map;
};

// The weights share out the outcomes a source asks for. The tests give one of them 1 and the rest
// 0, which fixes the outcome: Moving(0, 1, 0, 0) asks for a refusal. The interval of 5 ms brings
// the first request almost at once.
SimMapActions Moving(int accept, int refuse, int silent, int noMap) {
    SimMapActions a;
    a.answerClients = true;
    a.changeMapEveryMs = 5;
    a.acceptWeight = accept;
    a.refuseWeight = refuse;
    a.silentWeight = silent;
    a.noMapWeight = noMap;
    return a;
}

// The whole move between two lines, the route server's part played by the
// test: the source asks, the destination answers each ask as its text says,
// the source hands over with the player's data and sequence, the destination
// greets the player, confirms its new index and goes on with the sequence.
TEST(SimMapPlay, MovesAPlayerBetweenLinesWithItsData) {
    PeerThread peers;
    // Only the source is given an interval for changes of map; the destination just answers its
    // clients and what the route server sends.
    MapUnderTest source(peers.Io(), kLines[0], Moving(1, 0, 0, 0));
    MapUnderTest dest(peers.Io(), kLines[1], SimMapActions{.answerClients = true});
    const uint32_t session = 0x10001;
    const uint16_t index = source.Enter(session, 901);
    // These go out before the route server's answer on the same link, so the source has counted
    // both by the hand-over, and the sequence it passes on is 3.
    for (uint32_t seq : {1u, 2u}) source.route.Send(FromRouteServer(atNormal, stMapServer, session, index), MapPacket(seq));

    // From 901 the other line is 902. The text carries the wanted outcome, which the test passes
    // on to the destination unchanged.
    const auto request = Decode<tagMBChangeMapRequest>(Nth(source.route, [](const SimPacket& p) { return IsInner(p, mgChangeMapRequest); }));
    EXPECT_EQ(+request.DestMapID, 902u);
    EXPECT_EQ(+request.DataMapID, 900u);
    EXPECT_EQ(request.Text, "sim:accept");

    // The order matters: the silent ask gets no answer, so the first answer belongs to player 2
    // and the second to the session that really moves. c_str() gives the third pair the same type
    // as the others; request outlives the loop.
    for (const auto& [playerID, text] : {std::pair{1u, "sim:silent"}, {2u, "sim:refuse"}, {session, request.Text.c_str()}}) {
        tagBMChangeMapAsk ask;
        ask.PlayerID = playerID;
        ask.DestMapID = 902;
        ask.Text = text;
        // The head has session 0 and index 0xFFFF because the destination does not have the player
        // yet; the body's PlayerID names it.
        dest.route.Send(FromRouteServer(atInner, stMapServer, 0, 0xFFFF), Encode(ask));
    }
    const auto isAnswer = [](const SimPacket& p) { return IsInner(p, mgChangeMapAskAnswer) && p.head.SessionID == 0; };
    EXPECT_EQ(Decode<tagMGPlayerChangeMapAskAnswer>(Nth(dest.route, isAnswer, 1)).Answer, 5) << "the refusal; the silent ask has none";
    const auto accepted = Decode<tagMGPlayerChangeMapAskAnswer>(Nth(dest.route, isAnswer, 2));
    EXPECT_EQ(+accepted.PlayerID, session);
    EXPECT_EQ(accepted.Answer, tagBMCanChangeMap::kAccepted);

    tagBMCanChangeMap canChange;
    canChange.Result = tagBMCanChangeMap::kAccepted;
    canChange.DestMapID = 902;
    // This answer sets off the hand-over: the source tells the client that it is moving and sends
    // the player's data to the route server.
    source.route.Send(FromRouteServer(atInner, stMapServer, session, index), Encode(canChange));
    const SimPacket moving = Nth(source.route, [](const SimPacket& p) { return p.head.Type == atNormal && p.body.at(1) == client::kMovingSub; });
    EXPECT_EQ(ReadU32(moving.body, 2), 902u);
    // Kept as a whole packet, not just decoded, because its body is later passed on to the
    // destination.
    SimPacket remapPacket = Nth(source.route, [](const SimPacket& p) { return IsInner(p, mgPlayerRemap); });
    const auto remap = Decode<tagMGPlayerRemap>(remapPacket);
    EXPECT_EQ(+remap.PlayerID, session);
    EXPECT_EQ(+remap.DestMapID, 902u);
    EXPECT_EQ(remap.LineChangeFlag, 1) << "from one line of 900 to another";
    // The data still names map 901, where it was saved; the destination stands in the remap record
    // around it. A next sequence of 3 follows from packets 1 and 2.
    const auto data = ReadPlayerStream(remap.PlayerData);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->crcOK);
    EXPECT_EQ(data->state.nextSeq, 3u);
    EXPECT_EQ(data->state.mapID, 901u);

    // The relay changes the subtype byte and nothing else, so the destination reads the very data
    // the source wrote.
    remapPacket.body[0] = kRemapToDestinationSubType;
    dest.route.Send(FromRouteServer(atInner, stMapServer, session, 0xFFFF), remapPacket.body);
    const SimPacket welcome = dest.route.WaitFor(atNormal);
    // The welcome names the new map and its line, 902 and 1, as given in kLines.
    EXPECT_EQ(welcome.body, BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kWelcomeSub).DWord(902).Byte(1).Take());
    const auto ok = Decode<tagMGPlayerRemapOK>(Nth(dest.route, [](const SimPacket& p) { return IsInner(p, mgPlayerRemapOKChangeMap); }));
    // From here on the head carries the index the destination gave in its confirmation, not the
    // source's. Number 3 is in order only if the destination took over the sequence; had it
    // started again at 1, its error count below would not be 0.
    dest.route.Send(FromRouteServer(atNormal, stMapServer, session, static_cast<uint16_t>(ok.IndexInMapServer)), MapPacket(3));
    const SimPacket answer = dest.route.WaitFor(atNormal, 2);
    EXPECT_EQ(answer.body, BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kMapAnswerSub).DWord(3).DWord(session).Take());

    // The source has given the player away, so this late packet must fail one check there. The
    // wait is needed because Send does not wait for the map server to handle it.
    source.route.Send(FromRouteServer(atNormal, stMapServer, session, index), MapPacket(3));
    ASSERT_TRUE(WaitUntil([&] { return source.Errors() == 1; }));
    peers.StopWith([&] {
        source.map.Stop();
        dest.map.Stop();
    });
    EXPECT_EQ(source.Errors(), 1u) << "only the packet that reached the source after the hand-over";
    EXPECT_EQ(dest.Errors(), 0u);
    EXPECT_EQ(source.map.ChangeMaps().handedOver, 1u);
    EXPECT_EQ(dest.map.ChangeMaps().arrived, 1u);
    // The one ignored ask is player 1's, with the text sim:silent.
    EXPECT_EQ(dest.map.ChangeMaps().asksIgnored, 1u);
}

// The source holds the route server's answer against the outcome it asked
// for: refusal 5, 1 after silence, 0 for a map nobody serves, or 1 at once
// without text when the route server cannot take the request now; anything
// else fails a check.
TEST(SimMapPlay, TheSourceChecksTheResultAgainstTheOutcomeItAskedFor) {
    // The actions fix what the source asks for and result is what the test answers, so a row fails
    // when the two do not fit together.
    struct Case {
        const char* what;
        SimMapActions actions;
        uint8_t result;
        bool fails;
        std::string text = "";
    };
    // The last three rows make the same request. kRefused alone passes as a busy route server, but
    // with the text "full" it fails, and so does kNoSuchMap.
    const Case cases[] = {{"refused", Moving(0, 1, 0, 0), 5, false},
                          {"left unanswered", Moving(0, 0, 1, 0), tagBMCanChangeMap::kRefused, false},
                          {"no such map", Moving(0, 0, 0, 1), tagBMCanChangeMap::kNoSuchMap, false},
                          {"accepted, but the route server was busy", Moving(1, 0, 0, 0), tagBMCanChangeMap::kRefused, false},
                          {"accepted, but refused with the destination's text", Moving(1, 0, 0, 0), tagBMCanChangeMap::kRefused,
                           true, "full"},
                          {"accepted, but the map does not exist", Moving(1, 0, 0, 0), tagBMCanChangeMap::kNoSuchMap, true}};
    for (const Case& c : cases) {
        // A fresh pair of peers for each row starts the counters at zero, so that the expected
        // values hold row by row.
        PeerThread peers;
        MapUnderTest source(peers.Io(), kLines[0], c.actions);
        const uint16_t index = source.Enter(7, 901);
        const auto request = Decode<tagMBChangeMapRequest>(Nth(source.route, [](const SimPacket& p) { return IsInner(p, mgChangeMapRequest); }));
        tagBMCanChangeMap answer;
        answer.Result = c.result;
        // Taken from the request, whatever map the source chose, so that the result and its text
        // alone decide whether the check fails.
        answer.DestMapID = request.DestMapID;
        answer.Text = c.text;
        source.route.Send(FromRouteServer(atInner, stMapServer, 7, index), Encode(answer));
        // The player stays and may be asked to move again.
        Nth(source.route, [](const SimPacket& p) { return IsInner(p, mgChangeMapRequest); }, 2);
        // The wait for a second request comes before the stop, so the source has dealt with the
        // answer by the time its counters are read.
        peers.StopWith([&] { source.map.Stop(); });
        const SimChangeMapCounters& n = source.map.ChangeMaps();
        EXPECT_EQ(source.Errors(), c.fails ? 1u : 0u) << c.what;
        // An answer that fits lands in exactly one of the four counters; one that fails a check
        // lands in none.
        EXPECT_EQ(n.refused + n.timedOut + n.noMap + n.busy, c.fails ? 0u : 1u) << c.what;
        EXPECT_EQ(n.handedOver, 0u) << c.what;
    }
}

// A crash sends every player's data with the CRC the route server checks,
// then the link closes.
TEST(SimMapPlay, ACrashSendsEveryPlayersDataThenCloses) {
    PeerThread peers;
    MapUnderTest map(peers.Io(), kLines[1], SimMapActions{});
    map.Enter(11, 902);
    map.Enter(12, 902);
    // Enter returns before the map server has handled the enter-world message, so the crash has to
    // wait for both players.
    ASSERT_TRUE(WaitUntil([&] { return map.map.PlayersInWorld() == 2; }));
    // Posted to the io context so that the crash runs there with the map server's other work, not
    // beside it on the test's thread.
    asio::post(peers.Io(), [&] { map.map.Crash(); });
    const auto crash = Decode<tagMDSaveMapServerCrashData>(Nth(map.route, [](const SimPacket& p) { return IsInner(p, mgSaveCrashData); }));
    EXPECT_TRUE(WaitUntil([&] { return !map.map.IsConnected(); }));
    peers.StopWith([&] { map.map.Stop(); });
    ASSERT_EQ(crash.Streams.size(), 2u);
    // Calculated again from the decoded streams, so this covers their way through the record as
    // well as the sender's sum.
    EXPECT_EQ(crash.CRC, crash.CalcStreamsCRC());
    for (const auto& stream : crash.Streams) EXPECT_EQ(ReadPlayerStream(stream.Data)->state.mapID, 902u);
    EXPECT_EQ(map.map.Crashes(), 1u);
}

// The data server holds the route server to its CRC marks: a save carries
// the flag 5 exactly when its CRC was wrong, crash data names its players' map.
TEST(SimDataServerChecks, SaveFlagsAndCrashDataMap) {
    // The send callback drops what the data server sends; its counters are all this test looks at.
    SimDataServer data([](const tagPackHead&, std::span<const uint8_t>) {});
    // Builds a save for session 5, writes the flag byte over the finished stream and returns how
    // many checks this one packet failed. The difference is needed because the counter runs on
    // over all saves. The session parameter goes into the head only, so 6 no longer fits the data.
    const auto save = [&](bool corrupt, uint8_t flag, uint32_t session = 5) {
        std::string stream = MakePlayerStream({.sessionID = 5, .mapID = 101}, corrupt);
        stream[PlayerDataStream::kFlagOffset] = static_cast<char>(flag);
        const auto before = data.Counters().Get().errors;
        data.OnPacket({MakeHead(atInner, stBalanceServer, stDataServer, session),
                       BodyWriter().Byte(kPlayerDataBlockSubType).Byte(2).Byte(1).Text(stream).Take()});
        return data.Counters().Get().errors - before;
    };
    EXPECT_EQ(save(false, 0), 0u);
    EXPECT_EQ(save(true, PlayerDataStream::kCRCErrorFlag), 0u);
    EXPECT_EQ(save(true, 0), 1u) << "a wrong CRC the route server did not mark";
    EXPECT_EQ(save(false, PlayerDataStream::kCRCErrorFlag), 1u) << "a right CRC marked wrong";
    EXPECT_EQ(save(false, 0, 6), 1u) << "another session's data";
    // Both saves with the flag are counted, the one marked rightly and the one marked wrongly.
    EXPECT_EQ(data.PlayerSavesMarked(), 2u);

    tagMDSaveMapServerCrashData crash;
    tagMapServerPlayerSaveStream s;
    s.Data = MakePlayerStream({.sessionID = 5, .mapID = 101});
    crash.Streams = {s};
    // Summed once the streams are in place. Both rounds below send the same streams and sum, and
    // only the MapID changes, so 201 fails for its map alone.
    crash.CRC = crash.CalcStreamsCRC();
    for (uint32_t mapID : {101u, 201u}) {
        crash.MapID = mapID;
        data.OnPacket({MakeHead(atInner, stBalanceServer, stDataServer, 0), Encode(crash)});
    }
    // The total so far: three from the saves above and one here. The players of both messages
    // count, so the faulty one adds to CrashPlayers too.
    EXPECT_EQ(data.Counters().Get().errors, 4u) << "the crash data naming map 201";
    EXPECT_EQ(data.CrashPlayers(), 2u);
}

// What a client holds the servers to, one fault per message.
TEST(SimRunGateChecks, AnswersBroadcastsNoticesAndSessions) {
    FakeRouteServer route;
    PeerThread peers;
    SimRunGateOptions options;
    options.clients = 2;
    options.tick = 5ms;
    options.mapPlay = true;
    options.gameEvery = 0;
    options.loginEvery = 0;
    SimRunGate gate(peers.Io(), "RunGate1", options);
    gate.Connect("127.0.0.1", route.Port());
    route.WaitFor(atPlayerLogin, 2);
    const uint32_t a = 0x100, b = 0x200;
    uint64_t expectedErrors = 0;
    // Sends one message to a client's slot and adds the faults it should cause, which keeps the
    // expected total next to each message.
    const auto to = [&](uint16_t client, uint32_t session, std::vector<uint8_t> body, int faults) {
        route.Send(FromRouteServer(atNormal, stRunGate, session, client), std::move(body));
        expectedErrors += static_cast<uint64_t>(faults);
    };
    const auto map = [](uint8_t sub) { return BodyWriter().Byte(client::kWelcomeCmd).Byte(sub); };
    for (auto [client, session] : {std::pair<uint16_t, uint32_t>{0, a}, {1, b}}) {
        route.Send(FromRouteServer(atPlayerLogin, stRunGate, session, client), BodyWriter().DWord(client).Take());
        to(client, session, map(client::kWelcomeSub).DWord(901).Byte(0).Take(), 0);
    }
    // Both clients must be through their login before the messages below, which are judged by the
    // map and line of the welcome.
    ASSERT_TRUE(WaitUntil([&] { return gate.LoginsCompleted() == 2; }));

    to(0, a, map(client::kMapAnswerSub).DWord(1).DWord(a).Take(), 0);
    // Each bad message costs one fault: 3 after 1 is one, and the next, numbered 4, is one for its
    // session, without a second for the lost 2.
    to(0, a, map(client::kMapAnswerSub).DWord(3).DWord(a).Take(), 1);   // 2 lost
    to(0, a, map(client::kMapAnswerSub).DWord(4).DWord(b).Take(), 1);   // b's answer
    to(0, b, map(client::kMapAnswerSub).DWord(1).DWord(b).Take(), 1);   // b's session at a
    to(0, a, map(client::kMapBroadcastSub).DWord(1).DWord(901).Take(), 0);
    to(0, a, map(client::kMapBroadcastSub).DWord(2).DWord(101).Take(), 1);  // another map
    // The announced move lets broadcasts of 902 through before the welcome there has come, and
    // makes that welcome a proper arrival.
    to(0, a, map(client::kMovingSub).DWord(902).Take(), 0);
    to(0, a, map(client::kMapBroadcastSub).DWord(3).DWord(902).Take(), 0);  // where it goes
    to(0, a, map(client::kWelcomeSub).DWord(902).Byte(1).Take(), 0);
    tagNotifyCode notice;
    notice.Key = "LineChange_lhs_0";
    notice.Params.resize(1);
    notice.Params[0].Value = 1;
    to(0, a, Encode(notice), 0);
    notice.Params[0].Value = 0;
    to(0, a, Encode(notice), 1);  // the line it left
    to(1, b, map(client::kWelcomeSub).DWord(902).Byte(1).Take(), 1);  // no move was announced
    // The first number may be above 1; after 5, a 4 goes backwards and fails.
    to(1, b, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameBroadcastSub).DWord(5).Take(), 0);
    to(1, b, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameBroadcastSub).DWord(4).Take(), 1);  // back in time
    to(1, b, map(client::kBroadcastsOffSub).Take(), 0);
    to(1, b, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameBroadcastSub).DWord(6).Take(), 1);  // after "off"
    // Broadcasts that fail a check are counted as well. The third is the last message sent, and
    // the link keeps the order, so everything before it has been handled too.
    ASSERT_TRUE(WaitUntil([&] { return gate.GameBroadcasts() == 3; }));
    peers.StopWith([&] { gate.Stop(); });
    EXPECT_EQ(gate.Counters().Get().errors, expectedErrors);
    // Client 0's move; client 1's unannounced welcome is not counted as an arrival.
    EXPECT_EQ(gate.MapArrivals(), 1u);
    EXPECT_EQ(gate.LineNotices(), 2u);
}

// The game server's own messages decode as the route server reads them.
TEST(SimGameServerActions, RegistrationAnswerBroadcastAndRename) {
    std::vector<SimPacket> sent;
    // The callback copies the body because the span only refers to the sender's bytes. The list is
    // declared before the game server, so it outlives the callback that fills it.
    SimGameServer game([&](const tagPackHead& h, std::span<const uint8_t> b) { sent.push_back({h, {b.begin(), b.end()}}); });
    // With every interval at 1 ms, a single Tick sends one message of each kind.
    game.SetActions({.answerClients = true, .broadcastEveryMs = 1, .mapsEveryMs = 1, .renameEveryMs = 1}, kLines);
    game.OnPacket({MakeHead(atInner, stBalanceServer, stGameServer), Encode(tagGameServerRegisterLineNO{})});
    // Besides drawing an answer, this packet makes session 9 known to the game server, which the
    // rename below then names.
    game.OnPacket({MakeHead(atNormal, stBalanceServer, stGameServer, 9), BodyWriter().Byte(client::kGameCmd).Byte(client::kGameSub).DWord(1).Take()});
    game.Tick();
    ASSERT_EQ(sent.size(), 6u) << "answer, game answer, broadcast, to all maps, to one map, rename";

    tagGBPackHead head;
    ASSERT_NE(head.ReadFromBuffer(sent[0].body.data(), sent[0].body.size(), sent[0].body.size()), 0u);
    EXPECT_EQ(head.SubType, gbRegisterLineNOResult);
    EXPECT_EQ(head.Body, std::string(1, '\1'));
    EXPECT_EQ(sent[1].body, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameAnswerSub).DWord(1).Take());
    EXPECT_EQ(sent[1].head.SessionID, 9u);
    // The first byte tells the route server whom to send to; the rest is the client's message,
    // with the broadcast number 1.
    EXPECT_EQ(sent[2].body, BodyWriter().Byte(gitToAllPlayer).Byte(client::kGameCmd).Byte(client::kGameBroadcastSub).DWord(1).Take());
    EXPECT_EQ(sent[3].body.at(0), gitToAllMapServer);
    EXPECT_EQ(sent[4].head.Type, atWorldLogic);
    EXPECT_EQ(sent[4].body.at(0), gwlToMapServer);
    // Offset 1 holds the map the message is addressed to, offset 8 the MapID within the message
    // itself.
    EXPECT_EQ(ReadU32(sent[4].body, 1), ReadU32(sent[4].body, 8)) << "the map checks the MapID it is sent to";

    const SimPacket& rename = sent[5];
    EXPECT_EQ(rename.head.SessionID, 9u);
    ASSERT_EQ(rename.body.at(0), gitGameServerMessage);
    // The rename is wrapped twice: the type byte, then this carrier from byte 1 on, whose Data
    // holds the name record. Each size passed is what remains at that layer.
    tagBDStringTypeSend carrier;
    ASSERT_NE(carrier.ReadFromBuffer(rename.body.data() + 1, rename.body.size() - 1, rename.body.size() - 1), 0u);
    EXPECT_EQ(carrier.SubType, gbSynPlayerName);
    tagGRSynPlayerName name;
    ASSERT_NE(name.ReadFromBuffer(carrier.Data.data(), carrier.Data.size(), carrier.Data.size()), 0u);
    EXPECT_EQ(name.Name, "Renamed9_1");
}

}  // namespace
}  // namespace MMORPG::sim
