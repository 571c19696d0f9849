// A map server's traffic besides the registration, handed to the real map
// server service of a central service that is never started: what it sends
// stays in the send queue, where the tests read it back. Packets and player
// data streams are built byte by byte, CRCs with zlib directly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/PlayerActions.h"
#include "net/WireFrames.h"
#include "packet/MMORPGPacketPool.h"
#include "peers/MapServerServiceFixture.h"
#include "players/PlayerManager.h"
#include "players/PlayerObj.h"

namespace MMORPG::maptest {
namespace {

constexpr uint32_t kSource = 4;       // the sending map server's connection
constexpr uint32_t kSession = 0x77;
constexpr uint32_t kPlayerID = 700;

// zlib's CRC-32 can be continued: seed is the CRC so far, and 0 starts a fresh one. The crash data
// test passes another start value.
uint32_t Crc(const std::string& bytes, uint32_t seed = 0) {
    return static_cast<uint32_t>(crc32_z(seed, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}
// A player data stream: CRC, flag 0, data.
std::string Stream(const std::string& data) { return U32(Crc(data)) + Bytes({0}) + data; }
// Flipping the lowest bit keeps the stream well formed and makes the CRC certainly wrong, so a
// check has nothing else to stumble over.
std::string BadStream(const std::string& data) { return U32(Crc(data) ^ 1) + Bytes({0}) + data; }

struct Sent {
    tagPackHead head;
    int dir;
    uint32_t client;
    std::string body;
};

// Players are put into the manager by hand and packets are fed straight into the map service, as
// if they came from connection kSource. What the service sends stays queued until Drain, so a test
// must drain away the packets of its preparation before it checks what one packet caused.
class MapServerPlayerPacketsTest : public MapRegistryTest {
protected:
    void SetUp() override {
        MapRegistryTest::SetUp();
        service->SetLineNO(3);
        Players().SetPoolSize(8);
    }
    void TearDown() override { Drain(); }

    PlayerManager& Players() { return service->GetPlayerManager(); }

    // A named player on `mapID`, its client at 30 + pool index of RunGate 3.
    PlayerObj& Player(uint32_t session = kSession, uint32_t playerID = kPlayerID, uint32_t mapID = 101) {
        PlayerObj* p = Players().AllocPlayer();
        EXPECT_NE(p, nullptr);
        p->SetRunGate(3, IServerObj::kFirstSerial);
        p->SetIndexInRunGate(30 + p->GetPoolIndex());
        p->SetSessionID(session);
        p->SetPlayerID(playerID);
        p->SetAccID("acc" + std::to_string(playerID));
        p->SetMapID(mapID);
        p->SetIndexInMapServer(50);
        // The two indexes take their keys from the player, so they are made after the IDs are set.
        // No account index is made here; a test that needs the player found by account adds it
        // itself.
        Players().MakePlayerSessionIDIndex(p);
        Players().AddPlayerIDIndex(p);
        return *p;
    }
    void FromPlayer(uint8_t packType, const std::string& body, uint32_t session = kSession) {
        Feed(*maps, kSource, packType, body, session);
    }

    // Pop hands the packet over to the caller, so its bytes are copied first and the packet is
    // freed right after. The loop ends when Pop returns null on an empty queue.
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        CThreadQueue<MMORPGPacket>& queue = service->GetServerCore().GetSendQueue();
        while (MMORPGPacket* packet = queue.Pop()) {
            out.push_back({packet->GetPackHead(), packet->GetPackDir(), packet->GetClientIndex(),
                           std::string(reinterpret_cast<const char*>(packet->GetData()), static_cast<size_t>(packet->GetLength()))});
            FreePacket(packet);
        }
        return out;
    }
    // The only packet sent since the last drain.
    Sent One() {
        // EXPECT lets the test go on after a wrong count, so an empty list has to be answered with
        // a default Sent instead of reading sent[0].
        const auto sent = Drain();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Sent{} : sent[0];
    }
};

// ---- server-level packets ---------------------------------------------------------

TEST_F(MapServerPlayerPacketsTest, ServerLevelSubTypesGoToTheirServerRenumbered) {
    struct Case {
        std::string body;
        uint8_t dest;  // 0: nothing is sent
        uint8_t type;
        std::string sent;
    };
    // A renumbered row changes its first byte: 20, 9 leaves as 35, 9. Sub-type 37 also gains the
    // number of the sending connection, 39 loses its sub-type and length so that the bare text
    // goes out as another packet type, and 41 is answered to the map server. An unknown sub-type
    // and an empty body send nothing.
    const std::vector<Case> cases = {
        {Bytes({83, 1, 2}), stDataServer, atInner, Bytes({11, 1, 2})},
        {Bytes({20, 9}), stDataServer, atInner, Bytes({35, 9})},
        {Bytes({80, 1, 2, 3}), stDataServer, atInner, Bytes({80, 1, 2, 3})},
        {Bytes({33, 7}), stDataServer, atInner, Bytes({50, 7})},
        {Bytes({35, 7}), stDataServer, atInner, Bytes({42, 7})},
        {Bytes({36, 7}), stDataServer, atInner, Bytes({59, 7})},
        {Bytes({38, 7}), stDataServer, atInner, Bytes({32, 7})},
        {Bytes({37}), stDataServer, atInner, Bytes({33}) + U32(kSource)},
        {Bytes({39}) + U16(3) + "abc", stGameServer, atWorldLogic, "abc"},
        {Bytes({41}), stMapServer, atInner, "2\n"},  // line 3 is line index 2
        {Bytes({99, 1}), 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        Feed(*maps, kSource, atInner, c.body);
        const auto sent = Drain();
        if (c.dest == 0) {
            EXPECT_TRUE(sent.empty()) << HexDump(c.body.data(), c.body.size());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << HexDump(c.body.data(), c.body.size());
        EXPECT_EQ(sent[0].head.DestServerType, c.dest);
        EXPECT_EQ(sent[0].head.SrcServerType, stBalanceServer);
        EXPECT_EQ(sent[0].head.Type, c.type);
        EXPECT_EQ(sent[0].head.SessionID, 0u);
        EXPECT_EQ(sent[0].body, c.sent);
        if (c.dest == stMapServer) {
            EXPECT_EQ(sent[0].client, kSource);
        }
    }
}

// No player exists for session 9, yet types 14 and 12 go on to the login server with their session
// and with the map server as source. Type 12 depends on its first byte: 113 passes, 114 is
// reported as not processed. atWorldLogic goes out with the balance server as source.
TEST_F(MapServerPlayerPacketsTest, PackTypesOfTheServerGoToTheLoginOrGameServerAsTheyCame) {
    struct Case {
        uint8_t type;
        uint32_t session;
        std::string body;
        uint8_t dest, src;  // dest 0: nothing is sent
    };
    const std::vector<Case> cases = {
        {14, 9, Bytes({5, 6}), stLoginServer, stMapServer},
        {atWorldLogic, 0, Bytes({1, 2}), stGameServer, stBalanceServer},
        {12, 9, Bytes({113, 1}), stLoginServer, stMapServer},
        {12, 9, Bytes({114, 1}), 0, 0},
        {atHeart, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        Feed(*maps, kSource, c.type, c.body, c.session);
        const auto sent = Drain();
        if (c.dest == 0) {
            EXPECT_TRUE(sent.empty()) << int{c.type};
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << int{c.type};
        EXPECT_TRUE(SameHead(sent[0].head, MakeHead(c.type, c.src, c.dest, c.session))) << int{c.type};
        EXPECT_EQ(sent[0].body, c.body);
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "SessionID = 9, packet->GetType()= 12 No Processed"));
}

TEST_F(MapServerPlayerPacketsTest, CrashDataTakesTheConnectionsMapAndIsCheckedWithTheContinuedCRC) {
    AddMap(kSource, {.mapID = 0x0102, .dataMapID = 9});
    Drain();
    // Two streams, the first of three bytes and the second of one, each behind its length. The CRC
    // covers this whole part, count and lengths included.
    const std::string streams = U16(2) + U32(3) + "abc" + U32(1) + "z";
    // The map ID sent is 0xAAAAAAAA; the expected body holds the connection's own map instead,
    // 0x0102 for kSource, with everything else in place.
    const auto crash = [&](uint32_t crc, const std::string& all) {
        return Bytes({81, 1, 2}) + U16(0x0304) + U32(0xAAAAAAAA) + U16(0x0506) + U32(crc) + Bytes({0}) + all;
    };
    const auto expected = [&](uint32_t mapID, uint32_t crc, uint8_t flag, const std::string& all) {
        return Bytes({81, 1, 2}) + U16(0x0304) + U32(mapID) + U16(0x0506) + U32(crc) + Bytes({flag}) + all;
    };
    // The check starts from 65416 instead of 0. The next line makes sure that the two give
    // different results for this data, as otherwise a service that ignored the start value would
    // pass.
    const uint32_t good = Crc(streams, 65416);
    ASSERT_NE(good, Crc(streams)) << "the seed matters";

    Feed(*maps, kSource, atInner, crash(good, streams));
    Sent sent = One();
    EXPECT_TRUE(SameHead(sent.head, MakeHead(atInner, stBalanceServer, stDataServer)));
    EXPECT_EQ(sent.body, expected(0x0102, good, 0, streams));
    EXPECT_FALSE(log.Contains(ELogLevel::Error, "mgSaveCrashData CRC Error!"));

    // A wrong CRC does not stop the data: it goes on to the data server with the CRC as it came,
    // the flag turned from 0 to 5 and an error in the log.
    Feed(*maps, kSource, atInner, crash(good ^ 0x10, streams));
    EXPECT_EQ(One().body, expected(0x0102, good ^ 0x10, 5, streams));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "mgSaveCrashData CRC Error!"));

    // No streams: nothing to check. A connection without a map gives MapID -1.
    Feed(*maps, kSource + 1, atInner, crash(0x12345678, U16(0)));
    EXPECT_EQ(One().body, expected(0xFFFFFFFF, 0x12345678, 0, U16(0)));
    EXPECT_EQ(log.Count(ELogLevel::Error, "mgSaveCrashData CRC Error!"), 1);
}

// ---- player packets ---------------------------------------------------------------

TEST_F(MapServerPlayerPacketsTest, PlayerPacketsGoToTheirServerRenumbered) {
    PlayerObj& p = Player();
    struct Case {
        uint8_t type;
        std::string body;
        uint8_t dest;  // 0: nothing is sent
        uint8_t src;
        std::string sent;
    };
    // Normal packets go to the player's client and world logic to the game server, both with the
    // body unchanged. Sub-type 42 needs data behind it: alone it sends nothing, with 9 and 1 it
    // leaves as 9, 9, 1.
    std::vector<Case> cases = {
        {atWorldLogic, Bytes({1, 2}), stGameServer, stBalanceServer, Bytes({1, 2})},
        {atNormal, Bytes({3, 4}), stRunGate, stBalanceServer, Bytes({3, 4})},
        {atInner, Bytes({42}), 0, 0, ""},
        {atInner, Bytes({42, 9, 1}), stDataServer, stBalanceServer, Bytes({9, 9, 1})},
        {atInner, Bytes({82, 1}), stDataServer, stBalanceServer, Bytes({82, 1})},
        {atInner, Bytes({200, 1}), 0, 0, ""},
        {9, Bytes({1}), 0, 0, ""},
    };
    for (uint8_t sub : {114, 3, 11, 21, 22, 26, 27, 29})
        cases.push_back({atInner, Bytes({sub, 5}), stLoginServer, stMapServer, Bytes({sub, 5})});
    const std::vector<std::pair<uint8_t, uint8_t>> renumbered = {
        {14, 6},  {15, 7},  {16, 8},  {17, 9},  {18, 12}, {23, 15},   {24, 16},
        {30, 20}, {31, 23}, {32, 24}, {34, 48}, {111, 101}, {112, 102}};
    for (auto [from, to] : renumbered) cases.push_back({atInner, Bytes({from, 5}), stDataServer, stBalanceServer, Bytes({to, 5})});

    for (const Case& c : cases) {
        FromPlayer(c.type, c.body);
        const auto sent = Drain();
        const std::string what = std::to_string(c.type) + "/" + HexDump(c.body.data(), c.body.size());
        if (c.dest == 0) {
            EXPECT_TRUE(sent.empty()) << what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << what;
        EXPECT_EQ(sent[0].head.DestServerType, c.dest) << what;
        EXPECT_EQ(sent[0].head.SrcServerType, c.src) << what;
        EXPECT_EQ(sent[0].head.Type, c.type) << what;
        EXPECT_EQ(sent[0].head.SessionID, kSession) << what;
        EXPECT_EQ(sent[0].body, c.sent) << what;
        if (c.dest == stRunGate) {
            // A packet for a client needs both numbers: the connection of its gate, 3, and the
            // client's place there, 30 for pool index 0.
            EXPECT_EQ(sent[0].head.PlayerIndex, p.GetIndexInRunGate());
            EXPECT_EQ(sent[0].client, 3u);
        }
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServer Query mgGetPlayerMailState  playerID = 700"));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "packet->GetType() No Processed : 9"));
}

TEST_F(MapServerPlayerPacketsTest, PacketsOfFreeSlotsAreDropped) {
    PlayerObj& p = Player();
    // The session still leads to the player, but a gate index of -1 marks the slot as free, so
    // even sub-type 82, which otherwise goes to the data server, is dropped.
    p.SetIndexInRunGate(-1);
    FromPlayer(atInner, Bytes({82, 1}));
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Player Not Exist, player Index = 0"));
}

TEST_F(MapServerPlayerPacketsTest, DatabaseLogsOfListedTypesAlsoReachTheLoginServer) {
    Player();
    const auto logRecord = [](uint8_t subType, uint16_t logType) {
        return Bytes({subType}) + U16(logType) + std::string(8, '\x11') + U16(101) + U32(kPlayerID) + U32(1) + U32(2) +
               U16(2) + "hi" + Bytes({0});
    };
    // 0x0128 has the low byte 40 and is expected to count like type 40, so its upper byte must not
    // keep it off the list. Types 28 and 63 go to the data server alone.
    struct Case {
        uint16_t logType;
        bool toLogin;
    } cases[] = {{40, true}, {28, false}, {0x0128, true}, {162, true}, {63, false}};
    for (const Case& c : cases) {
        FromPlayer(atInner, logRecord(20, c.logType));
        const auto sent = Drain();
        // A listed type makes two packets, and their order is checked: first the login server's
        // with sub-type 20 as received, then the data server's renumbered to 35.
        ASSERT_EQ(sent.size(), c.toLogin ? 2u : 1u) << c.logType;
        if (c.toLogin) {
            EXPECT_EQ(sent[0].head.DestServerType, stLoginServer);
            EXPECT_EQ(sent[0].body, logRecord(20, c.logType));
        }
        EXPECT_EQ(sent.back().head.DestServerType, stDataServer);
        EXPECT_EQ(sent.back().body, logRecord(35, c.logType));
    }
}

// Sub-types 25 and 115 end at the player and send nothing. The level in sub-type 28 is stored and
// passed on as well, which is why the queue is checked before that packet is fed.
TEST_F(MapServerPlayerPacketsTest, ValuesOfTheMapServerAreKeptOnThePlayer) {
    PlayerObj& p = Player();
    FromPlayer(atInner, Bytes({25}) + U32(4));
    FromPlayer(atInner, Bytes({115}) + U32(1));
    EXPECT_TRUE(Drain().empty());
    FromPlayer(atInner, Bytes({28}) + U32(60));
    EXPECT_EQ(One().body, Bytes({28}) + U32(60));
    EXPECT_EQ(p.GetChangeMapValue(cmvI), 4);
    EXPECT_EQ(p.GetBroadcastBlock(), 1u);
    EXPECT_EQ(p.GetPlayerLV(), 60u);
}

TEST_F(MapServerPlayerPacketsTest, PlayerDataStreamsWithAWrongCRCAreMarkedAndGoOn) {
    PlayerObj& p = Player();
    const std::string data = "player-data";

    FromPlayer(atPlayerLogin, U32(12) + "x");
    Sent sent = One();
    EXPECT_TRUE(SameHead(sent.head, MakeHead(atPlayerLogin, stMapServer, stLoginServer, kSession)));
    EXPECT_EQ(p.GetIndexInMapServer(), 12);

    // The stream follows four bytes; a 1 in the first of them says that there is no data to check.
    // In BadStream the flag lies at offset 4, behind the CRC, so replace(4, 1, ...) turns it into
    // 5. The two-byte body cannot even hold the four bytes, so it is logged as an error but sent
    // on unchanged.
    struct Case {
        std::string body;
        std::string sent;
        bool crcError;
    } cases[] = {
        {Bytes({0, 0, 0, 0}) + Stream(data), Bytes({0, 0, 0, 0}) + Stream(data), false},
        {Bytes({0, 0, 0, 0}) + BadStream(data),
         Bytes({0, 0, 0, 0}) + BadStream(data).replace(4, 1, Bytes({5})), true},
        {Bytes({1, 0, 0, 0}) + BadStream(data), Bytes({1, 0, 0, 0}) + BadStream(data), false},  // no data to check
        {Bytes({0, 0}), Bytes({0, 0}), true},  // too short to carry a stream: never read past it
    };
    for (const Case& c : cases) {
        // The log keeps the errors of earlier rows, so each row compares with the count taken just
        // before it.
        const int errors = log.Count(ELogLevel::Error, "atKickOutPlayer CRC Check Error!");
        FromPlayer(atKickOutPlayer, c.body);
        sent = One();
        EXPECT_EQ(sent.head.Type, atKickOutPlayer);
        EXPECT_EQ(sent.head.DestServerType, stLoginServer);
        EXPECT_EQ(sent.body, c.sent);
        EXPECT_EQ(log.Count(ELogLevel::Error, "atKickOutPlayer CRC Check Error!"), errors + (c.crcError ? 1 : 0));
    }
    FromPlayer(atKickOutPlayer, "");
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "  error"));

    // A new data block: its stream begins at offset 3, its flag lies at 7.
    const std::string block = Bytes({80, 2, 1}) + BadStream(data);
    FromPlayer(atInner, block);
    const std::string marked = Bytes({80, 2, 1}) + BadStream(data).replace(4, 1, Bytes({5}));
    // The player keeps the block with the mark, not as received, so the stored data still shows
    // the failed check.
    EXPECT_EQ(p.GetPlayerData(), marked);
    sent = One();
    EXPECT_EQ(sent.head.DestServerType, stDataServer);
    EXPECT_EQ(sent.body, marked);

    // The login server ended the session before the map server's data came back:
    // the data still reaches it, in that session's name, marked as any other.
    Players().DeletePlayer(&p, "ET_LOGINSERVER_KICK");
    FromPlayer(atKickOutPlayer, Bytes({0, 0, 0, 0}) + BadStream(data));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MapServerService::ProcessPack ,Player Not Created, sID = " + std::to_string(kSession)));
    sent = One();
    EXPECT_TRUE(SameHead(sent.head, MakeHead(atKickOutPlayer, stMapServer, stLoginServer, kSession)));
    EXPECT_EQ(sent.body, Bytes({0, 0, 0, 0}) + BadStream(data).replace(4, 1, Bytes({5})));
    FromPlayer(atNormal, Bytes({3, 3}));  // anything else of an ended session goes nowhere
    EXPECT_TRUE(Drain().empty());
}

TEST_F(MapServerPlayerPacketsTest, AMapBroadcastReachesThePlayersOfTheListedMapsThatDoNotBlockIt) {
    struct Who {
        uint32_t mapID;
        uint32_t block;
        bool reached;
    } who[] = {{5, 0, true}, {7, 0, true}, {5, 1, false}, {9, 0, false}, {5, 0, true}};
    std::vector<PlayerObj*> players;
    for (uint32_t i = 0; i < std::size(who); ++i) {
        players.push_back(&Player(0x200 + i, 800 + i, who[i].mapID));
        players.back()->SetBroadcastBlock(who[i].block);
    }
    // The body lists two map IDs, 5 and 7, then the length 3 and the text. The session is that of
    // the first player, who stands on map 5 and gets the message too. Players 2 and 3 miss it, one
    // for its block and the other for being on map 9.
    FromPlayer(atInner, Bytes({8, 2}) + U16(5) + U16(7) + U16(3) + "msg", 0x200);
    std::vector<int32_t> reached;
    for (const Sent& s : Drain()) {
        EXPECT_EQ(s.head.Type, atNormal);
        EXPECT_EQ(s.head.DestServerType, stRunGate);
        EXPECT_EQ(s.body, "msg");
        reached.push_back(s.head.PlayerIndex);
    }
    std::vector<int32_t> expected;
    for (size_t i = 0; i < players.size(); ++i)
        if (who[i].reached) expected.push_back(players[i]->GetIndexInRunGate());
    // Sorting takes the order of sending out of the comparison. expected needs no sorting, as
    // players created later have higher gate indexes: 30, 31 and 34 here.
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(reached, expected);
}

// ---- change of map ----------------------------------------------------------------

std::string Request(uint32_t dest) {
    // The fields have different values so that a swap would show. The 200 in front of the
    // destination ends up as cmvA, and those behind it as cmvB to cmvI in the order sent: 0xB,
    // 0xC, 0xD, 0xE, 0xF, 6, 8, 9.
    return Bytes({12}) + U32(200) + U32(dest) + U32(0xB) + U32(0xC) + Bytes({0xD, 0xE}) + U32(0xF) + Bytes({0x6}) +
           U32(0x8) + Bytes({0x9}) + U16(2) + "go";
}
// The answer names the player by ID, not by session, so tests feed it without one. The 2 is the
// length of "no".
std::string Answer(uint32_t playerID, uint8_t code) { return Bytes({13}) + U32(playerID) + Bytes({code, 2}) + "no"; }
// The refusal a map server gets for a request the flow does not take: from
// the request's own values, to the connection and player index that asked.
std::string Refusal(uint8_t result, uint32_t dest) {
    // 0xD and 0xE take one byte each in the request and two here, which is why a zero follows each
    // of them.
    return Bytes({6, result}) + U32(dest) + U32(0xB) + U32(0xC) + Bytes({0xD, 0, 0xE, 0});
}
// A remap with the data stream, no lists, line change flag and kind.
std::string Remap(uint32_t playerID, uint16_t dest, const std::string& stream) {
    // The destination has two bytes here against four in the request. The length in front of the
    // stream follows its real size, so a stream of another size needs no change here.
    return Bytes({4}) + U32(playerID) + U32(1) + U32(2) + U16(dest) + std::string(8, '\x03') + U32(4) +
           std::string(8, '\x05') + U32(static_cast<uint32_t>(stream.size())) + stream + U16(0) + Bytes({0, 0, 7, 7, 0}) +
           U32(6) + Bytes({1, 0}) + Bytes({0}) + U32(0);
}

// The steps go from cmsNone over cmsRequest and cmsCanChange to cmsChangeMap, moved by the
// request, the destination's answer and the remap. Each accepted one raises the answer count by
// one, and so does the final confirmation, which brings it to 4. A packet that comes out of turn
// must leave the step, the count and the map as they were.
TEST_F(MapServerPlayerPacketsTest, TheChangeMapStepsAdvanceOnlyInOrderAndWakeTheFlow) {
    AddMap(kSource, {.mapID = 101, .dataMapID = 100});
    AddMap(kSource + 1, {.mapID = 201, .dataMapID = 200});
    PlayerObj& p = Player();
    Players().IncMapCount(101);
    Drain();

    FromPlayer(atInner, Remap(kPlayerID, 201, Stream("d")));  // before the answer: dropped
    Feed(*maps, kSource + 1, atInner, Answer(kPlayerID, 3));      // before the request: dropped
    EXPECT_EQ(p.GetChaningMapStep(), cmsNone);
    EXPECT_EQ(p.GetAnswerCount(), 0);

    FromPlayer(atInner, Request(201));
    EXPECT_EQ(p.GetChaningMapStep(), cmsRequest);
    EXPECT_EQ(p.GetDestMapID(), 201u);
    const std::vector<std::pair<EChangeMapValue, int32_t>> values = {{cmvA, 200}, {cmvB, 0xB}, {cmvC, 0xC}, {cmvD, 0xD},
                                                                    {cmvE, 0xE},  {cmvF, 0xF}, {cmvG, 6},   {cmvH, 8},
                                                                    {cmvI, 9}};
    for (auto [which, value] : values) EXPECT_EQ(p.GetChangeMapValue(which), value) << which;
    EXPECT_EQ(p.GetChangeMapText(), "go");
    EXPECT_EQ(p.GetAnswerCount(), 1);
    FromPlayer(atInner, Request(301));  // a second request meanwhile is refused
    EXPECT_EQ(p.GetDestMapID(), 201u);
    EXPECT_EQ(One().body, Refusal(tagBMCanChangeMap::kRefused, 301));

    Feed(*maps, kSource + 1, atInner, Answer(kPlayerID, 5));
    EXPECT_EQ(p.GetChaningMapStep(), cmsCanChange);
    EXPECT_EQ(p.GetCanChangeResult(), 5);
    EXPECT_EQ(p.GetCanChangeText(), "no");
    EXPECT_EQ(p.GetAnswerCount(), 2);
    EXPECT_TRUE(Drain().empty());

    FromPlayer(atInner, Bytes({5}) + U32(77));  // the destination's confirmation comes only after the remap
    EXPECT_EQ(p.GetIndexInMapServer(), 50);

    const std::string stream = Stream("data");
    const std::string remap = Remap(kPlayerID, 201, stream);
    FromPlayer(atInner, remap);
    EXPECT_EQ(p.GetChaningMapStep(), cmsChangeMap);
    // The remap is kept byte for byte, with its sub-type 4 turned into 8.
    EXPECT_EQ(p.GetRemapPack(), Bytes({8}) + remap.substr(1));
    EXPECT_EQ(p.GetMapID(), 201u);
    EXPECT_EQ(p.GetMapServerIndex(), static_cast<int32_t>(kSource + 1));
    // The old index 50 belonged to the map server just left, so the player has none until the
    // confirmation brings the new one, 77 below.
    EXPECT_EQ(p.GetIndexInMapServer(), -1);
    EXPECT_EQ(p.GetPlayerData(), Bytes({80, 2, 1}) + stream);
    EXPECT_EQ(Players().GetMapCount(101)->Count, 0);
    EXPECT_EQ(Players().GetMapCount(201)->Count, 1);
    EXPECT_EQ(p.GetAnswerCount(), 3);
    Sent sent = One();
    EXPECT_TRUE(SameHead(sent.head, MakeHead(atInner, stBalanceServer, stLoginServer, kSession)));
    EXPECT_EQ(sent.body, Bytes({2, 0, 0, 0}) + U32(201));

    FromPlayer(atInner, Bytes({5}) + U32(77));
    EXPECT_EQ(p.GetIndexInMapServer(), 77);
    EXPECT_EQ(p.GetAnswerCount(), 4);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(MapServerPlayerPacketsTest, ARemapForAnotherDestinationLeavesThePlayerOnItsMap) {
    AddMap(kSource, {.mapID = 101, .dataMapID = 100});
    PlayerObj& p = Player();
    Drain();
    FromPlayer(atInner, Request(201));
    Feed(*maps, kSource + 1, atInner, Answer(kPlayerID, 3));
    // 202 differs from the requested 201. The step still moves to cmsChangeMap, but the map, the
    // remap pack and the answer count stay as they were, and the login server hears nothing.
    FromPlayer(atInner, Remap(kPlayerID, 202, Stream("d")));
    EXPECT_EQ(p.GetChaningMapStep(), cmsChangeMap);
    EXPECT_EQ(p.GetMapID(), 101u);
    EXPECT_TRUE(p.GetRemapPack().empty());
    EXPECT_EQ(p.GetAnswerCount(), 2) << "the flow is not woken";
    EXPECT_TRUE(Drain().empty());
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "reMap.DestMapID = 202,curPlayer->GetDestMapID =201"));
}

TEST_F(MapServerPlayerPacketsTest, ARequestWithoutDestinationIsRefusedAndDoesNotBlockTheNext) {
    PlayerObj& p = Player();
    Drain();
    // Map 0 counts as no destination. The request must leave no step behind, or the following one
    // for 201 would be refused as a second move.
    FromPlayer(atInner, Request(0));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "mgChangeMapRequest pack.MapID==0"));
    EXPECT_EQ(p.GetAnswerCount(), 0);
    const Sent refusal = One();
    EXPECT_EQ(refusal.body, Refusal(tagBMCanChangeMap::kNoSuchMap, 0));
    EXPECT_EQ(refusal.client, kSource);
    FromPlayer(atInner, Request(201));
    EXPECT_EQ(p.GetChaningMapStep(), cmsRequest);
    EXPECT_EQ(p.GetAnswerCount(), 1);
}

TEST_F(MapServerPlayerPacketsTest, ARequestDuringAMoveIsRefusedAtOnceToTheMapServerThatAsked) {
    PlayerObj& p = Player();
    FromPlayer(atInner, Request(201));
    Drain();
    Feed(*maps, kSource + 1, atInner, Request(202), kSession);  // asked over another connection
    EXPECT_EQ(p.GetDestMapID(), 201u) << "the move under way keeps its destination";
    EXPECT_EQ(p.GetAnswerCount(), 1) << "the flow is not woken again";
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "mgChangeMapRequest while changing map, step = 1, refused"));
    const Sent refusal = One();
    EXPECT_TRUE(SameHead(refusal.head, MakeHead(atInner, stBalanceServer, stMapServer, kSession)));
    EXPECT_EQ(refusal.dir, BALANCESERVER_TO_MAPSERVER);
    // The refusal goes to the connection that sent this request, kSource + 1, not to the one the
    // player's first request came over.
    EXPECT_EQ(refusal.client, kSource + 1);
    EXPECT_EQ(refusal.body, Refusal(tagBMCanChangeMap::kRefused, 202));
}

// A move needs both its map servers: losing either ends the move at once (the
// flow is woken with the loss) and asks the login server to end the session;
// a move through other connections goes on.
TEST_F(MapServerPlayerPacketsTest, ALostMapServerEndsTheMovesThroughItAndAsksForTheirKick) {
    AddMap(kSource, {.mapID = 101, .dataMapID = 100});
    AddMap(kSource + 1, {.mapID = 201, .dataMapID = 200});
    AddMap(kSource + 2, {.mapID = 301, .dataMapID = 300});
    PlayerObj& leaving = Player(kSession, kPlayerID, 101);       // handed over by the lost connection
    PlayerObj& arriving = Player(0x300, 900, 301);               // on its way to a map of it
    PlayerObj& elsewhere = Player(0x301, 901, 301);              // moving between other maps
    for (PlayerObj* p : {&leaving, &arriving, &elsewhere}) Players().AddAccIDIndex(p);  // named by the login server
    // The three moves run from 101 to 201, from 301 to 101 and from 301 to 201. The connection
    // lost later carries map 101, so it is the source of the first and the destination of the
    // second, and has no part in the third.
    FromPlayer(atInner, Request(201));
    Feed(*maps, kSource + 2, atInner, Request(101), 0x300);
    Feed(*maps, kSource + 2, atInner, Request(201), 0x301);
    // An answer comes from the server of the destination map: player 900 goes to 101 on kSource,
    // the other two to 201 on kSource + 1.
    for (uint32_t id : {kPlayerID, 900u, 901u}) Feed(*maps, id == 900 ? kSource : kSource + 1, atInner, Answer(id, 3));
    for (PlayerObj* p : {&leaving, &arriving, &elsewhere}) ASSERT_EQ(p->GetChaningMapStep(), cmsCanChange);
    Drain();

    Feed(*maps, kSource, atDisconnect, "");
    EXPECT_EQ(leaving.GetAnswerCount(), 3);
    EXPECT_EQ(arriving.GetAnswerCount(), 3);
    EXPECT_EQ(elsewhere.GetAnswerCount(), 2);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "change of map to 101 failed: MapServer(poolIndex = " + std::to_string(kSource)), 1);
    std::vector<uint32_t> kicked;
    for (const Sent& sent : Drain())
        if (sent.head.Type == atKickOutPlayer && sent.head.DestServerType == stLoginServer) kicked.push_back(sent.head.SessionID);
    EXPECT_EQ(kicked.size(), 2u);
}

TEST_F(MapServerPlayerPacketsTest, ARequestWhileTheSessionIsEndingIsRefusedAndWakesNobody) {
    PlayerObj& p = Player();
    p.SetLoggingOut(true);
    Drain();
    // The request gets the same refusal as a second move would, although the step is still
    // cmsNone: the logging-out mark alone is enough.
    FromPlayer(atInner, Request(201));
    EXPECT_EQ(p.GetAnswerCount(), 0);
    EXPECT_EQ(p.GetChaningMapStep(), cmsNone);
    EXPECT_EQ(One().body, Refusal(tagBMCanChangeMap::kRefused, 201));
}

// ---- change-map login -------------------------------------------------------------

// A player record with recognisable bytes everywhere, MapID 301 at 232.
std::string PlayerRecord() {
    // The record is first filled with capital letters, so a zero or number that the service writes
    // stands out. The four bytes at 260 then get a 1, which a redirect reads as the broadcast
    // block.
    std::string record(834, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('A' + i % 26);
    std::memcpy(record.data() + 232, U32(301).data(), 4);
    std::memcpy(record.data() + 260, U32(1).data(), 4);
    return record;
}

class ChangeMapLoginTest : public MapServerPlayerPacketsTest {
protected:
    void SetUp() override {
        MapServerPlayerPacketsTest::SetUp();
        // Map 301 is open. Maps 401 and 501 are added with saved = false and so count as closed:
        // 401 serves as a replacement that cannot be used, 501 as the map that is asked for.
        AddMap(7, {.mapID = 301, .dataMapID = 300});
        AddMap(8, {.mapID = 401, .dataMapID = 400}, /*saved=*/false);
        AddMap(9, {.mapID = 501, .dataMapID = 500}, /*saved=*/false);
        Drain();
    }
    std::string Login(uint32_t mapID, const std::string& stream) {
        const std::string account = "account" + std::string(316, '\0');
        return Bytes({19}) + U32(mapID) + U32(static_cast<uint32_t>(stream.size())) + stream + U32(323) + account;
    }
    // The map login's player data: tagMapServerPlayerLogin after index, session and IP.
    static std::string LoginData(const Sent& sent) {
        // The length of the player data lies at offset 24 and the data begins at 28, so the body
        // must have at least 28 bytes.
        uint32_t length = 0;
        std::memcpy(&length, sent.body.data() + 24, 4);
        return sent.body.substr(28, length);
    }
};

TEST_F(ChangeMapLoginTest, AnOpenMapTakesThePlayerAsSent) {
    PlayerObj& p = Player();
    const std::string stream = Stream(PlayerRecord() + "rest");
    FromPlayer(atInner, Login(301, stream));
    const Sent sent = One();
    EXPECT_EQ(sent.head.Type, atPlayerLogin);
    EXPECT_EQ(sent.client, 7u);
    EXPECT_EQ(LoginData(sent), stream);
    EXPECT_EQ(p.GetMapID(), 301u);
    EXPECT_EQ(p.GetPlayerData(), stream);
    EXPECT_EQ(p.GetAccount().GetAccName(), "account");
    EXPECT_EQ(p.GetBroadcastBlock(), 0u) << "the record is only read on a redirect";
}

TEST_F(ChangeMapLoginTest, AClosedMapSendsThePlayerToItsDefaultMapWithANewCRC) {
    // The entry sends players for the closed map 501 to map 301 and gives two numbers, of which
    // the record takes the low 16 bits: 0x10022 becomes 0x0022 and 0x20033 becomes 0x0033.
    Feed(*maps, 7, atInner, DefaultMapsBody({{0, 501, 0, 301, 0, 0x10022, 0x20033}}));
    Drain();
    PlayerObj& p = Player();
    const std::string record = PlayerRecord();
    const std::string stream = Stream(record + "rest");
    FromPlayer(atInner, Login(501, stream));
    const Sent sent = One();
    EXPECT_EQ(sent.head.Type, atPlayerLogin);
    EXPECT_EQ(sent.client, 7u);

    std::string moved = record;
    moved.replace(232, 4, U32(301));
    moved.replace(236, 4, U32(300));
    moved.replace(244, 2, U16(0x0022));
    moved.replace(246, 2, U16(0x0033));
    // These offsets must hold a zero after the redirect; a letter left there by PlayerRecord would
    // change both the data and its CRC.
    for (size_t end : {68, 101, 175, 419, 446, 506, 531, 561, 716, 766, 793}) moved[end] = 0;
    const std::string expected = Stream(moved + "rest");
    EXPECT_EQ(LoginData(sent), expected);
    EXPECT_EQ(p.GetPlayerData(), expected);
    EXPECT_EQ(p.GetMapID(), 301u);
    EXPECT_EQ(p.GetMapServerIndex(), 7);
    EXPECT_EQ(p.GetBroadcastBlock(), 1u);
}

TEST_F(ChangeMapLoginTest, WithoutAUsableDefaultMapThePlayerIsKicked) {
    // 401 is initialised but still waits for its data save.
    Feed(*maps, 7, atInner,
         DefaultMapsBody({{0, 602, 0, 301, 1, 0, 0}, {0, 603, 0, 0, 0, 0, 0}, {0, 604, 0, 401, 0, 0, 0}}));
    Drain();
    // Map 601 is not listed at all. 602 names the open map 301 but has a 1 in the fifth place,
    // which forbids the move. 603 has 0 as its replacement, and 604 names 401, which is not open.
    struct Case {
        uint32_t closedMapID;
        const char* what;
    } cases[] = {{601, "no entry"}, {602, "replacement forbidden"}, {603, "no replacement"}, {604, "replacement not open"}};
    uint32_t n = 0;
    for (const Case& c : cases) {
        PlayerObj& p = Player(0x300 + n, 900 + n);
        ++n;
        FromPlayer(atInner, Login(c.closedMapID, Stream(PlayerRecord())), p.GetSessionID());
        const Sent sent = One();
        EXPECT_EQ(sent.head.Type, atKickOutPlayer) << c.what;
        EXPECT_EQ(sent.head.DestServerType, stLoginServer) << c.what;
        EXPECT_EQ(sent.body.substr(0, 1), Bytes({20})) << c.what;
        // A failed redirect must not leave half a move behind: the player stays on 101 with no
        // data stored.
        EXPECT_EQ(p.GetMapID(), 101u) << c.what;
        EXPECT_TRUE(p.GetPlayerData().empty()) << c.what;
    }
    EXPECT_EQ(log.Count(ELogLevel::Warn, "mgPlayerChangeMapLogin, curPlayer->GetMapID() Error ID 101"), 4);
}

TEST_F(ChangeMapLoginTest, AStreamTooShortForThePlayerRecordIsNotRedirected) {
    // The entry and the open map 301 would allow the move, but the five data bytes fall short of
    // the 834-byte record that the redirect has to rewrite, so the player is kicked.
    Feed(*maps, 7, atInner, DefaultMapsBody({{0, 501, 0, 301, 0, 1, 1}}));
    Drain();
    Player();
    FromPlayer(atInner, Login(501, Stream("short")));
    EXPECT_EQ(One().head.Type, atKickOutPlayer);
}

}  // namespace
}  // namespace MMORPG::maptest
