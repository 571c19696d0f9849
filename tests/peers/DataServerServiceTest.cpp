// The data server service over real links: game data for the map servers and
// the game server, the save confirmation of a registered map, and database
// results delivered to players' map servers and clients or answered to their flows.
#include "peers/DataServerService.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/PlayerActions.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "records/DataServerRecords.h"
#include "peers/MapServerService.h"
#include "peers/PeerFixture.h"

namespace MMORPG {
namespace {

constexpr uint32_t kSession = 0x55;
// Expected texts contain this number as well: the ID one above it, 1002, appears in a packet dump
// as EA 03 00 00, low byte first.
constexpr uint32_t kPlayerID = 1001;
constexpr uint32_t kMapID = 7;

// Tests hand packets to the service with Deliver and then look at the result in two ways:
// SendQueueCount shows what was queued, and after RunThreads the packets can be read at the far
// end of a link.
class DataServerServiceTest : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        dataServer = UseReal<DataServerService>(EPeerService::DataServer);
        maps = UseReal<MapServerService>(EPeerService::MapServer);
    }
    // The playerIndex goes into the head and is the number that the service's warnings print as
    // gameServerIndex.
    void FromDataServer(uint32_t session, const std::string& body, uint8_t type = atInner, uint16_t playerIndex = 0) {
        Deliver(*dataServer, DATASERVER_TO_BALANCESERVER, 0, MakeHead(type, stDataServer, stBalanceServer, session, playerIndex),
                body);
    }
    // Registers kMapID over the map server connection `mapSlot`; the line answer
    // goes to the map server, the data server notice and the pass-on to the gate.
    void RegisterMap(uint32_t mapSlot) {
        // The map ID follows the leading byte. A map registered with this record starts out
        // waiting for its data save, which the test of the save confirmation relies on.
        const std::string init = Bytes({1}) + LE32(kMapID) + LE32(70) + std::string(12, '\0') + Bytes({0, 1});
        Deliver(*maps, MAPSERVER_TO_BALANCESERVER, mapSlot, MakeHead(atInner, stMapServer, stBalanceServer), init);
        ASSERT_NE(maps->GetMapRegInfo(kMapID), nullptr);
    }
    std::pair<TestPeer*, uint32_t> MapServerPeer() { return ConnectQuietly(service->GetServerCore().GetMapServerCore()); }
    std::pair<TestPeer*, uint32_t> RunGatePeer() { return ConnectQuietly(service->GetServerCore().GetRunGateCore()); }
    // A named player on map server connection `mapSlot` with index 3 there.
    PlayerObj* PlayingOn(uint32_t mapSlot, uint32_t session = kSession, uint32_t playerID = kPlayerID, int32_t runGate = 0) {
        // The player has index 5 on its RunGate and 3 on its map server, so a compared head shows
        // which of the two numbers the service used.
        PlayerObj* player = Named(session, playerID, runGate, 5);
        Playing(player, static_cast<int32_t>(mapSlot), 3);
        return player;
    }

    DataServerService* dataServer = nullptr;
    MapServerService* maps = nullptr;
};

// Only the merged player's data may come without a SessionID; it names its player by PlayerID.
TEST_F(DataServerServiceTest, WithoutASessionIDOnlyAMergedPlayersDataIsTakenAndReachesThePlayerNamedByItsPlayerID) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    PlayingOn(mapSlot);
    struct Case {
        std::string body;
        const char* warn;
    };
    // Each case breaks one condition. The first is one byte short of the two type bytes and four
    // ID bytes, the second has another type, the third has 115 instead of 116 as second byte, and
    // the fourth names player 1002, who does not exist.
    const Case refused[] = {
        {Bytes({114, 116}) + LE16(0) + Bytes({0}), "not dgDBToMapServer, SessionID =0, gameServerIndex = 4, type = 2, packType = 114"},
        {Bytes({6, 116}) + LE32(kPlayerID), "not dgDBToMapServer, SessionID =0, gameServerIndex = 4, type = 2, packType = 6"},
        {Bytes({114, 115}) + LE32(kPlayerID), "not gmMergePlayerData, SessionID =0, gameServerIndex = 4, type = 2, packType = 114"},
        {Bytes({114, 116}) + LE32(kPlayerID + 1),
         "DataServerService::ProcessPack, SessionID =0, curPlayer = NULL, gameServerIndex = 4, type = 2, packType = 114, pack = 72 74 EA 03 00 00  "},
    };
    for (const Case& c : refused) {
        FromDataServer(0, c.body, atInner, 4);
        EXPECT_TRUE(log.Contains(ELogLevel::Warn, c.warn)) << c.warn;
    }
    EXPECT_EQ(SendQueueCount(), 0);

    FromDataServer(0, Bytes({114, 116}) + LE32(kPlayerID) + Bytes({9}));
    RunThreads();
    const auto got = ReadPacket(*mapPeer);
    // The packet came in with session 0, but it leaves with the player's own session and map
    // server index, taken from the player found by its ID.
    EXPECT_TRUE(SameHead(got.head, MakeHead(atInner, stBalanceServer, stMapServer, kSession, 3)));
    // On this path 114 turns into 116, whereas a packet of type 114 that comes with a session
    // leaves as 33, as the next test shows.
    EXPECT_EQ(got.body, Bytes({116, 116}) + LE32(kPlayerID) + Bytes({9}));
}

// Database data for the map server is renumbered for its protocol; sub-type
// 105 is for the client, without its two leading bytes.
TEST_F(DataServerServiceTest, PlayerDataReachesTheMapServerRenumberedAndTheClientWithoutItsTwoLeadingBytes) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    auto [clientPeer, runGateSlot] = RunGatePeer();
    PlayingOn(mapSlot, kSession, kPlayerID, static_cast<int32_t>(runGateSlot));
    // The pairs are the type from the data server and the type for the map server; 16, 111 and 112
    // stay as they are. The other bytes are not touched, so 6, 33, 1 arrives as 9, 33, 1.
    const std::pair<uint8_t, uint8_t> renumbered[] = {{6, 9},   {7, 10},  {10, 13},   {16, 16},   {19, 17},
                                                      {20, 18}, {11, 14}, {111, 111}, {112, 112}, {114, 33}};
    for (const auto& [from, to] : renumbered) FromDataServer(kSession, Bytes({from, 33, 1}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Type == dgAccIDSendPrize playerid = 1001"));
    FromDataServer(kSession, Bytes({200, 1, 2}));      // not for anybody
    FromDataServer(kSession + 1, Bytes({6, 1, 2}));    // no such player
    FromDataServer(kSession, Bytes({105, 1, 0xAB, 0xCD}), atNormal);
    // Ten renumbered packets and one for the client make 11. The type 200 and the unknown session
    // must add nothing.
    EXPECT_EQ(SendQueueCount(), 11);

    RunThreads();
    // The packets to one map server arrive in the order in which they were queued, so they can be
    // read with a second walk through the same table.
    for (const auto& [from, to] : renumbered) {
        const auto got = ReadPacket(*mapPeer);
        EXPECT_TRUE(SameHead(got.head, MakeHead(atInner, stBalanceServer, stMapServer, kSession, 3))) << int(from);
        EXPECT_EQ(got.body, Bytes({to, 33, 1})) << int(from);
    }
    const auto toClient = ReadPacket(*clientPeer);
    EXPECT_TRUE(SameHead(toClient.head, MakeHead(atNormal, stBalanceServer, stRunGate, kSession, 5)));
    EXPECT_EQ(toClient.body, Bytes({0xAB, 0xCD}));
}

// Each result ends the flow's wait: with success for the awaited action, or
// with its error info. Every case has its own player, whose flow waits for the
// case's action.
TEST_F(DataServerServiceTest, QueryResultsAnswerThePlayersFlow) {
    struct Case {
        const char* name;
        std::string body;
        int32_t waitFor;
        bool answered;
        int32_t errorInfo;
    };
    // In a family answer the second byte says whether the query worked and the second number
    // whether there is a leader. In the cut record a single byte 1 is left of that number; read as
    // its low byte it gives 1, so a leader is still found.
    const std::vector<Case> cases = {
        {"family leader", Bytes({26, 1}) + LE32(0) + LE32(1), 142, true, 0},
        {"no family leader", Bytes({26, 1}) + LE32(0) + LE32(0), 142, false, 156},
        {"family query failed: no record read", Bytes({26, 0}) + LE32(0) + LE32(1), 142, false, 155},
        {"family record cut short: the bytes there are read", Bytes({26, 1}) + LE32(9) + Bytes({1}), 142, true, 0},
        {"query ok", Bytes({24, 1}), 137, true, 0},
        {"query failed", Bytes({24, 0}), 137, false, 149},
        {"name check", Bytes({4, 1, 3, 'a', 'b', 'c'}) + LE32(9), 120, true, 0},
        {"name check, other wait", Bytes({4, 1, 3, 'a', 'b', 'c'}) + LE32(9), 119, false, ET_ANSWER_MISMATCH},
    };
    // The pool index selects the case and so the action its flow waits for. The lambda refers to
    // the table instead of copying it, so the table must live until the last flow has asked.
    RecordAnswers([&](int32_t pool) { return cases[static_cast<size_t>(pool)].waitFor; });
    StartHere(static_cast<int32_t>(cases.size()));
    // Brings the flows to their waits before the first result comes in.
    Passes(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        PlayerObj* player = Named(kSession + static_cast<uint32_t>(i), kPlayerID + static_cast<uint32_t>(i), 0, 5);
        // The whole table rests on player i sitting in slot i; if this fails, the answers would be
        // compared with the wrong cases.
        ASSERT_EQ(player->GetPoolIndex(), static_cast<int32_t>(i));
        FromDataServer(player->GetSessionID(), cases[i].body);
    }
    DeliverAnswers(cases.size());
    ASSERT_EQ(answers.size(), cases.size());
    for (const Answer& a : answers) {
        // The case is looked up by the answer's pool index, so the order in which the flows wake
        // does not matter.
        const Case& c = cases[static_cast<size_t>(a.pool)];
        EXPECT_EQ(a.answered, c.answered) << c.name;
        EXPECT_EQ(a.errorInfo, c.errorInfo) << c.name;
    }
    // Index 6 is the position of the "name check" case. A case inserted before it means changing
    // this number too.
    PlayerObj* named = Players().GetPlayerByIndex(6);
    EXPECT_EQ(named->GetNameCheckName(), "abc");
    EXPECT_EQ(named->GetNameCheckResult(), 1);
    EXPECT_EQ(SendQueueCount(), 0);
}

// The merge data of several packets adds up in the player's slot.
TEST_F(DataServerServiceTest, MergeInfoIsKeptInThePlayerAndEndsTheFlowsWaitWith146) {
    RecordAnswers(paPlayerLoginOK);
    StartHere(1);
    Passes(1);
    PlayerObj* player = Named(kSession, kPlayerID, 0, 5);
    // One entry of the merge data is 89 bytes long, filled with 'n' and without a single zero, so
    // a zero found later must have been written by the receiver.
    std::string merged(89, 'n');
    auto mergeInfo = [&](uint16_t count) {
        std::string body = Bytes({23, 0, 1, 34}) + LE16(count);
        for (uint16_t i = 0; i < count; ++i) body += merged;
        return body;
    };
    FromDataServer(kSession, mergeInfo(1));
    FromDataServer(kSession, mergeInfo(2));
    // Two answers are expected because each merge packet ends a wait of its own; the flow waits
    // again after the first.
    DeliverAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    for (const Answer& a : answers) {
        EXPECT_FALSE(a.answered);
        EXPECT_EQ(a.errorInfo, 146);
    }
    const tagServerMergeInfo* info = player->GetMergeInfo();
    ASSERT_NE(info, nullptr);
    // One entry from the first packet and two from the second give three: a later packet adds to
    // the list and does not replace it.
    ASSERT_EQ(info->Players.size(), 3u);
    for (const auto& p : info->Players) {
        EXPECT_EQ(p.Data[35], 'n');
        EXPECT_EQ(p.Data[36], 0) << "the text field ends";
        EXPECT_EQ(p.Data[37], 'n');
    }
}

// A confirmation for a map this line does not serve is not even passed on.
TEST_F(DataServerServiceTest, TheSaveConfirmationOfARegisteredMapLetsItTakePlayersAndGoesOnToTheLoginServer) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    RegisterMap(mapSlot);
    // The registration has already queued packets, so the checks below compare with this count.
    const int afterRegistration = SendQueueCount();
    const std::string unregistered = Bytes({81, 0, 0}) + LE32(kMapID + 1) + std::string(8, '\0');
    FromDataServer(0, unregistered, atInner, 2);
    FromDataServer(0, Bytes({81, 0, 0}), atInner, 2);  // cut short before the MapID, which reads as 0
    EXPECT_EQ(SendQueueCount(), afterRegistration);
    // Neither refused packet may end the waiting of the map that is registered.
    EXPECT_EQ(maps->GetMapRegInfo(kMapID)->IsWaitForDataSave, 1);

    const std::string saved = Bytes({81, 0, 0}) + LE32(kMapID) + std::string(8, '\0');
    // A confirmation is 3 + 4 + 8 = 15 bytes and this one has 16. The extra byte is logged, yet
    // the map ID is still read, and the packet goes on with its full length.
    FromDataServer(0, saved + "x", atInner, 2);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagDBUpdateReturn : 51 00 00 07 "));
    EXPECT_EQ(maps->GetMapRegInfo(kMapID)->IsWaitForDataSave, 0);
    EXPECT_EQ(SendQueueCount(), afterRegistration + 1);

    RunThreads();
    // The first two gate packets come from the registration, the notice for the data server and
    // the pass-on; the confirmation is the third.
    const auto sent = GatePackets(3);
    ASSERT_EQ(sent.size(), 3u);
    // The data server stays the source in this head, and the index 2 is kept as well.
    EXPECT_TRUE(SameHead(sent[2].head, MakeHead(atInner, stDataServer, stLoginServer, 0, 2)));
    EXPECT_EQ(sent[2].body, saved + "x");
}

TEST_F(DataServerServiceTest, GameDataGoesToItsMapServerOrTheGameServerOnlyWhenItsFlagIsSet) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    RegisterMap(mapSlot);
    const int afterRegistration = SendQueueCount();
    // The second byte is the flag. With 0 the packet is logged as an error and goes nowhere, even
    // though map 7 is registered.
    FromDataServer(0x10, Bytes({96, 0}) + LE32(kMapID));
    FromDataServer(0x10, Bytes({99, 0, 5}));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "DataServerService::ProcessPack, GameData Type = 96, Error!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "DataServerService::ProcessPack, GameServer, GameData Type = 99, Error!"));
    EXPECT_EQ(SendQueueCount(), afterRegistration);

    // After the flag come the map ID, which selects the connection, and one byte of data: 2 + 4 +
    // 1 gives the length 7 in the log line.
    FromDataServer(0x10, Bytes({97, 1}) + LE32(kMapID) + Bytes({4}), atInner, 8);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Returning GameData to MapServer(ID = 7, Index = " + std::to_string(mapSlot) +
                                                  ") Type = 97, len = 7"));
    FromDataServer(0x11, Bytes({100, 1, 5}), atInner, 8);
    RunThreads();
    ReadPacket(*mapPeer);  // the line answer of the registration
    const auto gameData = ReadPacket(*mapPeer);
    EXPECT_TRUE(SameHead(gameData.head, MakeHead(atInner, stBalanceServer, stMapServer, 0x10, 8)));
    EXPECT_EQ(gameData.body, Bytes({97, 1}) + LE32(kMapID) + Bytes({4}));
    const auto sent = GatePackets(3);
    ASSERT_EQ(sent.size(), 3u);
    // The index 8 that came with the packet is passed on to the map server above but left out of
    // the head for the game server.
    EXPECT_TRUE(SameHead(sent[2].head, MakeHead(atInner, stBalanceServer, stGameServer, 0x11)));
    EXPECT_EQ(sent[2].body, Bytes({100, 1, 5}));
}

TEST_F(DataServerServiceTest, MessagesForTheMapServersAndTheServiceItself) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    RegisterMap(mapSlot);
    FromDataServer(0, Bytes({28, 1, 2}));
    FromDataServer(0, Bytes({110}) + LE32(mapSlot) + LE32(42));
    // Type 110 needs 1 + 4 + 4 = 9 bytes, a connection and a number. This one has 7 and is refused
    // as a whole.
    FromDataServer(0, Bytes({110}) + LE32(mapSlot) + LE16(42));  // too short: nothing is read past the payload
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "DataServerService::ProcessPack, Type = 110, len = 7 too short"));
    EXPECT_FALSE(dataServer->IsPrepared());
    FromDataServer(0, Bytes({29}));
    EXPECT_TRUE(dataServer->IsPrepared());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "DataServerPrepareOK!"));

    RunThreads();
    ReadPacket(*mapPeer);  // the line answer of the registration
    const auto toAll = ReadPacket(*mapPeer);
    // The message for the map servers belongs to no player, which the head shows with session 0
    // and index 0xFFFF. Its type 28 has become 19.
    EXPECT_TRUE(SameHead(toAll.head, MakeHead(atInner, stBalanceServer, stMapServer, 0, 0xFFFF)));
    EXPECT_EQ(toAll.body, Bytes({19, 1, 2}));
    const auto number = ReadPacket(*mapPeer);
    // The number is sent as decimal text with a line feed, not as four bytes.
    EXPECT_EQ(number.body, "42\n");
}

// The saves the data server was asked for will never be confirmed.
TEST_F(DataServerServiceTest, WhenTheDataServerGoesAwayNoPlayerWaitsForItsSaveAnyMore) {
    // Two of the three slots get a player, so the walk over the players also has to cope with a
    // slot that is free.
    StartHere(3);
    PlayerObj* first = Named(kSession, kPlayerID, 0, 5);
    PlayerObj* second = Named(kSession + 1, kPlayerID + 1, 0, 6);
    first->SetWaitDataSave(true);
    second->SetWaitDataSave(true);
    FromDataServer(0, "", atDisconnect);
    EXPECT_FALSE(first->GetWaitDataSave());
    EXPECT_FALSE(second->GetWaitDataSave());
    EXPECT_EQ(SendQueueCount(), 0);
}

}  // namespace
}  // namespace MMORPG
