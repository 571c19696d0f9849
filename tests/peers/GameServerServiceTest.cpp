// The game server service in the central service: client packets to players,
// world logic to one map or one player's map server, broadcasts, data server
// pass-on, name changes, kicks and flow answers, and the line registration
// answer that may stop the whole service.
#include "peers/GameServerService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/CenterGateServerService.h"
#include "peers/MapServerService.h"
#include "peers/PeerFixture.h"

namespace MMORPG {
namespace {

// The warnings print sessions in decimal: 0x77 is 119, so the offsets 1, 2, 5 and 9 used below
// appear as 120, 121, 124 and 128.
constexpr uint32_t kSession = 0x77;
constexpr uint32_t kPlayerID = 2001;
constexpr uint32_t kMapID = 9;

class GameServerServiceTest : public PeerFixture {
protected:
    void SetUp() override {
        PeerFixture::SetUp();
        gameServer = UseReal<GameServerService>(EPeerService::GameServer);
        maps = UseReal<MapServerService>(EPeerService::MapServer);
    }
    void FromGameServer(uint32_t session, uint8_t type, const std::string& body, uint16_t playerIndex = 0) {
        // Game server packets come in over the center gate's link, so their direction is the
        // center gate's and just the source type in the head names the game server.
        Deliver(*gameServer, CENTERGATESERVER_TO_RAZOZIDAZIZ, 0, MakeHead(type, stGameServer, stBalanceServer, session, playerIndex),
                body);
    }
    // Registers `mapID` over map server connection `mapSlot` and forgets what the registration sent.
    void RegisterMap(uint32_t mapSlot, uint32_t mapID = kMapID) {
        const std::string init = Bytes({1}) + LE32(mapID) + LE32(70) + std::string(12, '\0') + Bytes({0, 1});
        Deliver(*maps, MAPSERVER_TO_BALANCESERVER, mapSlot, MakeHead(atInner, stMapServer, stBalanceServer), init);
        ASSERT_NE(maps->GetMapRegInfo(mapID), nullptr);
        Sent();
    }
    // Empties the send queue and returns what was in it. Packets taken this way no longer reach a
    // peer, so a test that wants to read them from a link uses RunThreads and ReadPacket instead.
    std::vector<ReceivedPacket> Sent() { return TakeAll(service->GetServerCore().GetSendQueue()); }
    std::pair<TestPeer*, uint32_t> MapServerPeer() { return ConnectQuietly(service->GetServerCore().GetMapServerCore()); }
    std::pair<TestPeer*, uint32_t> RunGatePeer() { return ConnectQuietly(service->GetServerCore().GetRunGateCore()); }

    GameServerService* gameServer = nullptr;
    MapServerService* maps = nullptr;
};

// A game server message (inner type 7) with its sub-type and body.
std::string Message(uint8_t subType, const std::string& body = {}) { return Bytes({7, subType}) + body; }
// The line registration answer: a tagGBPackHead around a one-byte result.
std::string LineResult(const std::string& result) {
    // The size is a four-byte number in front of the result. For an accepted line the bytes are 7,
    // 10, 1, 0, 0, 0, 1.
    return Bytes({7, 10}) + LE32(static_cast<uint32_t>(result.size())) + result;
}
// A name change: tagBDStringTypeSend (sub-type 13) around tagGRSynPlayerName.
std::string NameChange(const std::string& name) {
    // Two lengths are nested: the inner byte counts the letters and the outer two bytes count the
    // inner record with its length byte. The name "abc" gives 7, 13, 4, 0, 3 and the three
    // letters.
    const std::string record = Bytes({static_cast<uint8_t>(name.size())}) + name;
    return Bytes({7, 13}) + LE16(static_cast<uint16_t>(record.size())) + record;
}

TEST_F(GameServerServiceTest, NormalPacketsReachThePlayersClientOnlyUnderItsOwnSessionID) {
    StartHere(2);
    auto [clientPeer, runGateSlot] = RunGatePeer();
    PlayerObj* player = Named(kSession, kPlayerID, static_cast<int32_t>(runGateSlot), 5);
    PlayerObj* moved = Named(kSession + 1, kPlayerID + 1, static_cast<int32_t>(runGateSlot), 6);
    // Changes the session in the player but not in the index, so the look-up for the old session
    // succeeds and the comparison has to stop the packet.
    moved->SetSessionID(kSession + 9);  // indexed under a SessionID it no longer carries

    FromGameServer(kSession, atNormal, Bytes({3, 4, 0xAA}));
    FromGameServer(kSession + 2, atNormal, Bytes({3, 4}), 12);
    FromGameServer(kSession + 1, atNormal, Bytes({3, 4}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "GameServerService::ProcessNormalPack, Player Not Created, sID = 121, pIndex = 12"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "GameServerService::ProcessNormalPack, curPlayer->GetSessionID()(128) != packet->SessionID()(120)"));
    // Of the three packets one is queued: the unknown session and the session that no longer
    // matches are both dropped with a warning.
    EXPECT_EQ(SendQueueCount(), 1);

    RunThreads();
    const auto got = ReadPacket(*clientPeer);
    EXPECT_TRUE(SameHead(got.head, MakeHead(atNormal, stBalanceServer, stRunGate, kSession, 5)));
    EXPECT_EQ(got.body, Bytes({3, 4, 0xAA}));
    EXPECT_EQ(player->GetPoolIndex(), 0);
}

// World logic 12 without a SessionID names its map by the body's first four
// bytes; for a player it goes to the player's map server; other kinds for a
// player are dropped without a message.
TEST_F(GameServerServiceTest, WorldLogicGoesToTheMapOfItsMapIDOrToThePlayersMapServer) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    RegisterMap(mapSlot);
    PlayerObj* player = Named(kSession, kPlayerID, 0, 5);
    Playing(player, static_cast<int32_t>(mapSlot), 3);

    // The kind byte and the four map ID bytes are taken off, which leaves 0x51, 0x52 for the map.
    FromGameServer(0, atWorldLogic, Bytes({12}) + LE32(kMapID) + Bytes({0x51, 0x52}));
    // With a session there is no map ID in the body, so just the kind byte is taken off and 0x61
    // is left.
    FromGameServer(kSession, atWorldLogic, Bytes({12, 0x61}));
    // Forgets earlier entries so that the zero count below speaks for the next packet alone.
    log.Clear();
    FromGameServer(kSession, atWorldLogic, Bytes({5, 0x71}));
    EXPECT_EQ(log.Count(ELogLevel::Warn) + log.Count(ELogLevel::Error), 0) << "another kind for a player is dropped silently";
    EXPECT_EQ(SendQueueCount(), 2);

    RunThreads();
    const auto toMap = ReadPacket(*mapPeer);
    EXPECT_TRUE(SameHead(toMap.head, MakeHead(atWorldLogic, stBalanceServer, stMapServer, 0, 0xFFFF)));
    EXPECT_EQ(toMap.body, Bytes({0x51, 0x52}));
    const auto toPlayer = ReadPacket(*mapPeer);
    EXPECT_TRUE(SameHead(toPlayer.head, MakeHead(atWorldLogic, stBalanceServer, stMapServer, kSession, 3)));
    EXPECT_EQ(toPlayer.body, Bytes({0x61}));
}

TEST_F(GameServerServiceTest, WorldLogicForAnUnregisteredMapIsStillSentToConnectionMinusOneAndAShortOneIsRefused) {
    StartHere(1);
    FromGameServer(0, atWorldLogic, Bytes({12}) + LE32(404) + Bytes({0x51}));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_MAPSERVER);
    // No map 404 is registered, so its connection is -1, which reads as 0xFFFFFFFF in the unsigned
    // field. The packet is still queued.
    EXPECT_EQ(sent[0].client, 0xFFFFFFFFu);
    EXPECT_EQ(sent[0].body, Bytes({0x51}));

    // The first body has three of the four map ID bytes and the second has not even a kind byte.
    for (const std::string& bad : {Bytes({12, 9, 0, 0}), std::string()}) {
        log.Clear();
        FromGameServer(0, atWorldLogic, bad);
        EXPECT_EQ(log.Count(ELogLevel::Error, "GameServerService::ProcessWorldLogicPack packet error!PacketBinData="), 1);
    }
    EXPECT_EQ(SendQueueCount(), 0);
}

TEST_F(GameServerServiceTest, InnerPacketsGoToTheDataServerToEveryUnblockedPlayerAndToEveryMapServer) {
    StartHere(3);
    auto [mapPeer, mapSlot] = MapServerPeer();
    RegisterMap(mapSlot);
    Named(kSession, kPlayerID, 2, 5);
    // This is the second of three players, so the broadcast must step over the slot and still
    // reach the player behind it.
    Named(kSession + 1, kPlayerID + 1, 2, 6)->SetBroadcastBlock(1);
    Named(kSession + 2, kPlayerID + 2, 2, 7);

    FromGameServer(kSession, atInner, Bytes({11, 0x21, 0x22}), 4);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_DATASERVER);
    // The session is kept for the data server, but the index 4 that came in is not. The inner type
    // 11 served to choose the way and is taken off the body.
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atInner, stBalanceServer, stDataServer, kSession)));
    EXPECT_EQ(sent[0].body, Bytes({0x21, 0x22}));

    FromGameServer(0, atInner, Bytes({14, 0x31}));
    sent = Sent();
    // Three players minus the one who blocks broadcasts gives two packets. They leave as atNormal,
    // the type used for clients, although the message came in as atInner.
    ASSERT_EQ(sent.size(), 2u) << "the player who blocks broadcasts is left out";
    for (const auto& p : sent) {
        EXPECT_EQ(p.dir, BALANCESERVER_TO_RUNGATE);
        EXPECT_EQ(p.head.Type, atNormal);
        EXPECT_EQ(p.body, Bytes({0x31}));
        EXPECT_NE(p.head.SessionID, kSession + 1);
    }

    FromGameServer(0, atInner, Bytes({15, 0x41, 0x42}));
    FromGameServer(0, atInner, Bytes({99, 1}));  // unknown inner type
    FromGameServer(0, atInner, std::string());   // nothing at all
    sent = Sent();
    // The unknown type and the empty packet send nothing, so the single packet is the one of type
    // 15. It is sent as atWorldLogic to the connection that registered the map.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_MAPSERVER);
    EXPECT_EQ(sent[0].client, mapSlot);
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atWorldLogic, stBalanceServer, stMapServer, 0, 0xFFFF)));
    EXPECT_EQ(sent[0].body, Bytes({0x41, 0x42}));
}

// The name index follows the name the player carries, so that the entry
// leaves with the player; a record the packet cannot hold changes nothing.
TEST_F(GameServerServiceTest, ANameChangeRenamesThePlayerAndItsNameIndexEntry) {
    StartHere(1);
    PlayerObj* player = Named(kSession, kPlayerID, 0, 5);
    player->SetName("old");
    // The old name must be in the index first; otherwise the check that the change removes it
    // would prove nothing.
    Players().AddNameIndex(player);

    FromGameServer(kSession, atInner, NameChange("ne%w\tname"));
    // The percent sign and the tab are removed before the name is stored, and the index and the
    // log line use the cleaned name as well.
    EXPECT_EQ(player->GetName(), "newname");
    EXPECT_EQ(Players().GetPlayerByName("newname"), player);
    EXPECT_EQ(Players().GetPlayerByName("old"), nullptr);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "gbSynPlayerName playerID = 2001, newName = newname"));

    Players().DeletePlayer(player, "test");
    EXPECT_EQ(Players().GetPlayerByName("newname"), nullptr) << "no entry outlives the player";

    PlayerObj* next = Named(kSession, kPlayerID, 0, 5);
    next->SetName("keep");
    Players().AddNameIndex(next);
    const std::string cut = NameChange("abcdef");
    // The outer length still says 7, but two letters were cut off and 5 bytes are left. The outer
    // record fails, so the inner one is not looked at.
    FromGameServer(kSession, atInner, cut.substr(0, cut.size() - 2));
    EXPECT_EQ(next->GetName(), "keep");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagBDStringTypeSend"));
    // Here the outer length 3 is right, but the inner byte announces nine letters and two follow.
    // The inner record is the one that fails.
    FromGameServer(kSession, atInner, Bytes({7, 13}) + LE16(3) + Bytes({9, 'a', 'b'}));
    EXPECT_EQ(next->GetName(), "keep");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagGRSynPlayerName"));
}

TEST_F(GameServerServiceTest, PlayerMessagesNeedTheirPlayerAndAOneBytePayloadStopsAfterTheLookUp) {
    StartHere(1);
    FromGameServer(kSession, atInner, Message(13, LE16(2) + Bytes({1, 'x'})), 6);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "GameServerService::ProcessInnerPack, Player Not Created, sID = 119, pIndex = 6, SessionID = 119"));
    // The player is looked up before the length is checked, so even a lone type byte gives the
    // warning for a missing player.
    FromGameServer(kSession, atInner, Bytes({7}), 6);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "ProcessInnerPack, Player Not Created"), 2);

    PlayerObj* player = Named(kSession, kPlayerID, 0, 5);
    player->SetName("same");
    log.Clear();
    // Now the player exists, so the packet without a sub-type ends quietly after the look-up. The
    // unknown sub-type 77 is dropped without a message too.
    FromGameServer(kSession, atInner, Bytes({7}));
    FromGameServer(kSession, atInner, Message(77, Bytes({1, 2})));
    EXPECT_EQ(log.Count(ELogLevel::Warn) + log.Count(ELogLevel::Error), 0);
    EXPECT_EQ(player->GetName(), "same");
    EXPECT_EQ(SendQueueCount(), 0);
}

// Sub-type 2 answers the flow under the player's own SessionID only; a kick
// stores its reason when it carries one.
TEST_F(GameServerServiceTest, AnswersAndKicksReachThePlayersFlow) {
    // Slot 0 waits for the answer and the other two for a kick. The players below take the slots
    // in this order, so the first one named must be the one that is answered.
    RecordAnswers([](int32_t pool) { return pool == 0 ? GameServerService::kPlayerAnswerAction : GameServerService::kKickAction; });
    StartHere(3);
    Passes(1);
    PlayerObj* answered = Named(kSession, kPlayerID, 0, 5);
    PlayerObj* kicked = Named(kSession + 1, kPlayerID + 1, 0, 6);
    PlayerObj* kickedBare = Named(kSession + 2, kPlayerID + 2, 0, 7);
    // Sets a reason in advance so that a kick without one can be seen to leave it alone.
    kickedBare->SetKickReason(33);

    FromGameServer(kSession, atInner, Message(2));
    // The reason is the second byte of the body, so 44 is stored; a body of one byte has none.
    FromGameServer(kSession + 1, atKickOutPlayer, Bytes({0, 44}));
    FromGameServer(kSession + 2, atKickOutPlayer, Bytes({0}));
    DeliverAnswers(3);
    ASSERT_EQ(answers.size(), 3u);
    // These flows were waiting for just these actions, so even a kick counts as a successful
    // answer here.
    for (const Answer& a : answers) EXPECT_TRUE(a.answered) << a.pool;
    EXPECT_EQ(kicked->GetKickReason(), 44);
    EXPECT_EQ(kickedBare->GetKickReason(), 33) << "a one-byte kick keeps the previous reason";
    EXPECT_EQ(answered->GetPoolIndex(), 0);
}

TEST_F(GameServerServiceTest, KicksAndAnswersForAbsentPlayersAreWarnedAndNotDelivered) {
    RecordAnswers(GameServerService::kKickAction);
    StartHere(2);
    Passes(1);
    PlayerObj* other = Named(kSession, kPlayerID, 0, 5);
    other->SetSessionID(kSession + 7);  // the index still names it under kSession
    PlayerObj* released = Named(kSession + 1, kPlayerID + 1, 0, 6);
    // The index still finds this player, but its slot is no longer in use. That gives a different
    // warning from a session the index does not know.
    released->SetInUse(false);

    FromGameServer(kSession, atInner, Message(2));             // another SessionID: no answer
    FromGameServer(kSession + 1, atKickOutPlayer, Bytes({0, 9}), 6);
    FromGameServer(kSession + 5, atKickOutPlayer, Bytes({0, 9}), 8);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "GameServerService::ProcessPack, Player Not Exist, player Index = 6"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "GameServerService::ProcessPack, Player Not Created, sID = 124, pIndex = 8"));
    EXPECT_EQ(released->GetKickReason(), 0);
    // Gives an answer the chance to arrive before the emptiness is checked. A mismatched answer
    // would be recorded as well, so an empty list means that none was sent.
    DeliverAnswers(1);
    EXPECT_TRUE(answers.empty());
}

TEST_F(GameServerServiceTest, ConnectStateAndRegistrationReportsAreLoggedAndThePreparedFlagStaysDown) {
    StartHere(1);
    FromGameServer(0, atInner, Message(3));
    FromGameServer(0, atInner, Message(1));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "GameServer Register Self.."));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "GameServer ConnectState Prepared...OK!"));
    EXPECT_FALSE(log.Contains(ELogLevel::Info, "GameServer Prepare OK!"));
    // The connect state and the prepared state are two separate flags; these reports raise the
    // first and must leave the second down.
    EXPECT_TRUE(gameServer->IsConnectStatePrepared());
    EXPECT_FALSE(gameServer->IsPrepared());

    FromGameServer(0, atDisconnect, Bytes({1}));
    FromGameServer(0, atHeart, std::string());
    FromGameServer(0, atConnectResult, Bytes({0xAB, 0xCD}));
    // The disconnect and the heartbeat pass without an error. The one entry belongs to
    // atConnectResult, whose bytes are printed in hex.
    EXPECT_EQ(log.Count(ELogLevel::Error), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "GameServerService::ProcessPack Pack Unprocessed : AB CD"));
}

TEST_F(GameServerServiceTest, AnAcceptedLineKeepsTheServiceRunningAndAnUnreadableAnswerStopsNothing) {
    StartHere(1);
    FromGameServer(0, atInner, LineResult(Bytes({1})));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "gbRegisterLineNOResult OK"));
    // The outer record is readable but holds no result byte. The packet after it has two of the
    // four length bytes, so there the outer record fails; together they give the two warnings.
    FromGameServer(0, atInner, LineResult(std::string()));
    FromGameServer(0, atInner, Bytes({7, 10, 5, 0}));
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Error in tagGB"), 2);
    EXPECT_FALSE(log.Contains(ELogLevel::Fatal, "gbRegisterLineNOResult failed!"));
    // An answer that cannot be read is not taken as a refusal, so the service must go on running.
    EXPECT_TRUE(service->IsStarted());
}

TEST_F(GameServerServiceTest, ARefusedLineStopsTheServiceAfterTheFatalLine) {
    StartHere(1);
    FromGameServer(0, atInner, LineResult(Bytes({0})));
    // The stop is complete when the call returns, so no pass is needed before this check.
    EXPECT_FALSE(service->IsStarted());
    const auto entries = log.Entries();
    // Collects the three lines in the order they were logged. The fatal line must come before the
    // stop, and the hint to check the setting after it.
    std::vector<std::string> order;
    for (const auto& e : entries)
        if (e.text.find("gbRegisterLineNOResult failed!") != std::string::npos ||
            e.text.find("Stoping RunGate Service...OK!") != std::string::npos ||
            e.text.find("Check [Line NO] Option on setting page and restart plz!") != std::string::npos)
            order.push_back(e.text);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_NE(order[0].find("failed!"), std::string::npos);
    EXPECT_NE(order[1].find("Stoping RunGate"), std::string::npos);
    EXPECT_NE(order[2].find("Check [Line NO]"), std::string::npos);
    EXPECT_TRUE(log.Contains(ELogLevel::Fatal, "gbRegisterLineNOResult failed!"));
}

// The answer arrives over the center gate link and is dispatched inside a
// scheduling pass, while every flow waits: the service still comes to a stop.
TEST_F(GameServerServiceTest, ARefusedLineArrivingOverTheLinkStopsTheServiceFromInsideAPass) {
    // The real center gate service is needed here because the answer comes as bytes over its link,
    // and it hands the packet on to the game server service.
    UseReal<CenterGateServerService>(EPeerService::CenterGateServer);
    RecordAnswers(GameServerService::kKickAction);
    StartHere(2);
    RunThreads();
    Passes(1);
    const std::string frame = PacketFrame(MakeHead(atInner, stGameServer, stBalanceServer), LineResult(Bytes({0})));
    ASSERT_TRUE(gate.Write(frame.data(), frame.size()));
    // The link is read by its own thread, so it is not known which pass will find the packet.
    // Passes are run until one has handled it and the service is down.
    EXPECT_TRUE(EngineProbe::WaitUntil([&] {
        Passes(1);
        return !service->IsStarted();
    }));
    EXPECT_TRUE(log.Contains(ELogLevel::Fatal, "gbRegisterLineNOResult failed!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "Check [Line NO] Option on setting page and restart plz!"));
    // Passes after the stop must still return, although there is nothing left to check.
    Passes(2);
}

}  // namespace
}  // namespace MMORPG
