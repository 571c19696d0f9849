// The center gate service: dispatch by source server type, the center gate's
// own packets, and the login server's session traffic as the player flows see it.
#include <gtest/gtest.h>

#include <cstring>

#include "peers/CenterGateFixture.h"
#include "peers/MapServerServiceFixture.h"
#include "peers/MapServerService.h"

namespace MMORPG {
namespace {

// The hex form matters: expected log texts in these tests spell this session as abc and 0xabc, so
// a new value means changing those strings too.
constexpr uint32_t kSession = 0xABC;
// This constant and the three after it differ from one another (4, 17, 3, 40), so a packet that
// carries the wrong connection or the wrong index fails its comparison instead of passing by
// chance.
constexpr int32_t kRunGate = 4;
constexpr int32_t kIndexInRunGate = 17;
constexpr int32_t kMapServer = 3;
constexpr int32_t kIndexInMapServer = 40;

// Builds a text record as the sub-type, a one-byte length and the characters without a terminating
// zero. Text(3, "AccOne") gives 3, 6 and the six letters. The length is cut to one byte, so the
// text must stay within 255 bytes.
std::string Text(uint8_t subType, const std::string& text) {
    return Bytes({subType, static_cast<uint8_t>(text.size())}) + text;
}

class CenterGateServiceTest : public CenterGateFixture {
protected:
    // Every flow waits for the end of its login; the service has connected.
    void StartWaitingForLogin(int32_t pool) {
        RecordAnswers(paPlayerLoginOK);
        StartHere(pool);
        Passes(1);
        // Throws away what the start has queued, so the next Sent() of a test returns just what
        // the test itself caused.
        Sent();
    }
    // A slot a RunGate has taken, as the RunGate service leaves it.
    PlayerObj* Taken() {
        // Slots are handed out from index 0 upwards, and the tests count on that order. No session
        // is set here: it stays 0 until the login server sends atPlayerLogin for the slot.
        PlayerObj* player = Players().AllocPlayer();
        player->SetRunGate(kRunGate, IServerObj::kFirstSerial);
        player->SetIndexInRunGate(kIndexInRunGate);
        return player;
    }
    // A map registered by map server connection `client`, so SetMapID finds it.
    void RegisterMap(uint32_t client, uint32_t mapID) {
        // The test must have put the real MapServerService in place with UseReal before this runs.
        // The cast does not check the type, and the null test after it would not notice a
        // different service.
        auto* maps = static_cast<MapServerService*>(service->GetPeerService(EPeerService::MapServer));
        // A failed ASSERT leaves this helper alone; the calling test runs on, so its later
        // failures may just follow from this one.
        ASSERT_NE(maps, nullptr);
        maptest::Feed(*maps, client, atInner, maptest::InitBody(1, {mapID, mapID, 0, 0, 0, 0}));
        ASSERT_GE(maps->GetMapIndexByMapID(mapID), 0);
    }
};

// Follows one login in the order the service needs. The session must be bound to a slot before the
// inner packets can find the player, and the map must be registered before the map login can be
// routed to its map server.
TEST_F(CenterGateServiceTest, TheLoginServerRegistersTheSessionNamesThePlayerAndEndsOnlyItsLoginWait) {
    UseReal<MapServerService>(EPeerService::MapServer);
    StartWaitingForLogin(3);
    RegisterMap(kMapServer, 1001);
    // Occupies pool index 0, so the player under test gets index 1 and a service that fell back to
    // slot 0 would be caught.
    Taken();
    PlayerObj* player = Taken();  // pool index 1
    // Drops what the map registration queued; otherwise the check for exactly one packet below
    // would count it as well.
    Sent();

    // The session travels in the head and the pool index in the body as four bytes, low byte
    // first, so this binds 0xABC to slot 1.
    FromLogin(kSession, atPlayerLogin, LE32(1));
    EXPECT_EQ(player->GetSessionID(), kSession);
    EXPECT_EQ(Players().GetPlayerBySessionID(kSession), player);
    EXPECT_EQ(player->GetStateText(), "SessionID Registered, Wait For Login OK");
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_RUNGATE);
    EXPECT_EQ(sent[0].client, static_cast<uint32_t>(kRunGate));
    // The head carries index 17, the player's number on its RunGate, while the pool index 1 goes
    // in the body. The two numberings are independent and must not be swapped.
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atPlayerLogin, stBalanceServer, stRunGate, kSession, kIndexInRunGate)));
    EXPECT_EQ(sent[0].body, LE32(1)) << "the RunGate learns the pool index";

    // Inner type 1 sets the player ID and types 2, 3 and 4 set the name, AccID and AccName. Each
    // one also makes the player findable under the new value, which the look-ups below confirm.
    FromLogin(kSession, atInner, Bytes({1}) + LE32(777));
    // The tab, the percent sign, the carriage return and the line feed are removed before the name
    // is stored, so these eight bytes become "Kate". The name index is filled with the cleaned
    // form too.
    FromLogin(kSession, atInner, Text(2, "Ka\tt%e\r\n"));
    FromLogin(kSession, atInner, Text(3, "AccOne"));
    FromLogin(kSession, atInner, Text(4, "NameOne"));
    EXPECT_EQ(Players().GetPlayerByPlayerID(777), player);
    EXPECT_EQ(player->GetName(), "Kate");
    EXPECT_EQ(Players().GetPlayerByName("Kate"), player);
    EXPECT_EQ(player->GetAccID(), "AccOne");
    // The account look-ups ignore case: the player keeps "AccOne" as it was sent but is found
    // under "accone". The AccName index behaves the same way.
    EXPECT_EQ(Players().GetPlayerByAccID("accone"), player);
    EXPECT_STREQ(player->GetAccount().AccName, "NameOne");
    EXPECT_EQ(Players().GetPlayerByAccName("NAMEONE"), player);

    // The address text is padded with eight zero bytes to 16, and the 2 before "pd" matches the
    // size of that text. The map ID comes last, at offset 4 + 4 + 16 + 4 + 2 + 2 = 32, so a change
    // of width in an earlier field would move it.
    const std::string mapLogin = LE32(1) + LE32(kSession) + std::string("10.0.0.9").append(8, '\0') + LE32(2) + "pd" +
                                 LE16(0) + LE32(1001);
    FromLogin(kSession, atMapServerPlayerLogin, mapLogin);
    EXPECT_EQ(player->GetMapID(), 1001u);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "atMapServerPlayerLogin SessionID=abc MapID=1001 Index:1"));
    // The packet goes to the connection that registered map 1001, which is why the map had to be
    // registered first. Its type changes from atMapServerPlayerLogin to atPlayerLogin while the
    // body stays as it was.
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_MAPSERVER);
    EXPECT_EQ(sent[0].client, static_cast<uint32_t>(kMapServer));
    EXPECT_EQ(sent[0].head.Type, atPlayerLogin);
    EXPECT_EQ(sent[0].body, mapLogin) << "forwarded unchanged";

    FromLogin(kSession, atInner, Bytes({5}));
    EXPECT_TRUE(log.Contains(ELogLevel::Debug, "PE_WAITFOR_PLAYER_LOGIN_OK sessionID = 0xabc !"));
    // The answer is not handed to the flow inside FromLogin; it waits for the answer tick, so the
    // answers may be checked only after this call.
    AnswerTick();
    ASSERT_EQ(answers.size(), 1u) << "only the named slot's flow wakes";
    EXPECT_EQ(answers[0].pool, 1);
    EXPECT_TRUE(answers[0].answered);
}

// A kick record is a reason byte followed by a four-byte pool index. The index counts only when
// the head's session is 0; with any other session the player is found by that session or not at
// all.
TEST_F(CenterGateServiceTest, AKickFindsThePlayerBySessionOrWithSessionZeroByThePoolIndexOfAnOccupiedSlot) {
    StartWaitingForLogin(3);
    Named(0x100, 10, kRunGate, 1);  // pool 0
    Named(0x200, 20, kRunGate, 2);  // pool 1; pool 2 stays free
    struct Case {
        uint32_t session;
        std::string record;
        int32_t kicked;  // pool index, -1: nobody
    };
    // In the first case session 0x200 belongs to slot 1 while the record names index 0, so kicking
    // slot 1 proves that the session decides. The later cases try a free slot, the first index
    // past a pool of three, and an index with all bits set.
    const std::vector<Case> cases = {
        {0x200, Bytes({7}) + LE32(0), 1},  // a session: the index is not used
        {0, Bytes({8}) + LE32(0), 0},
        {0x999, Bytes({9}) + LE32(0), -1},  // unknown session: the index is not tried either
        {0, Bytes({9}) + LE32(2), -1},      // a free slot holds no player to kick
        {0, Bytes({9}) + LE32(3), -1},      // outside the pool
        {0, Bytes({9}) + LE32(0xFFFFFFFF), -1},
    };
    for (const Case& c : cases) {
        answers.clear();
        // The log keeps the entries of earlier cases, so the check compares against the count
        // taken before this kick rather than against a fixed number.
        const int warned = log.Count(ELogLevel::Warn, "atKickOutPlayer player not found!");
        FromLogin(c.session, atKickOutPlayer, c.record);
        AnswerTick();
        if (c.kicked < 0) {
            EXPECT_TRUE(answers.empty()) << c.session;
            EXPECT_EQ(log.Count(ELogLevel::Warn, "atKickOutPlayer player not found!"), warned + 1);
            // A case that kicks nobody leaves the answers empty, so the checks below, which read
            // answers[0], must be skipped.
            continue;
        }
        ASSERT_EQ(answers.size(), 1u) << c.session;
        EXPECT_EQ(answers[0].pool, c.kicked);
        // To a flow that waits for its login to finish, a kick is not the awaited answer: the wait
        // ends unsuccessfully with the kick's error info, and the reason byte is kept in the
        // player.
        EXPECT_FALSE(answers[0].answered);
        EXPECT_EQ(answers[0].errorInfo, ET_LOGINSERVER_KICK);
        EXPECT_EQ(Players().GetPlayerByIndex(c.kicked)->GetKickReason(), static_cast<uint8_t>(c.record[0]));
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "LoginServer Kick acc20 20"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "CenterGateServerService::OnLoginServerPack atKickOutPlayer player not "
                                              "found!SessionID = 0x0, playerIndex = 2"));
}

TEST_F(CenterGateServiceTest, ASessionForAFreeOrUnknownSlotChangesNoPlayer) {
    StartWaitingForLogin(3);
    PlayerObj* taken = Taken();  // pool 0
    // With a pool of three, index 2 is a free slot and index 3 lies outside. The last body has two
    // of the four index bytes, so it cannot be read as an index.
    for (const std::string& body : {LE32(2), LE32(3), Bytes({0, 0})}) {
        FromLogin(0x55, atPlayerLogin, body);
        EXPECT_EQ(Players().GetPlayerBySessionID(0x55), nullptr);
        EXPECT_EQ(taken->GetSessionID(), 0u) << "a short record names no slot, not slot 0";
        EXPECT_TRUE(Sent().empty());
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "CenterGateServerService::OnLoginServerPack atPlayerLogin index = 2 Player not found!"));
    EXPECT_EQ(log.Count(ELogLevel::Warn, "atPlayerLogin index = "), 3);
    // A refused session must not mark a free slot as used either, or the pool would lose that slot
    // without having a player in it.
    for (int i = 1; i < 3; ++i) EXPECT_FALSE(Players().GetPlayerByIndex(i)->IsInUse());

    // A longer record is logged and its first four bytes are used.
    FromLogin(0x55, atPlayerLogin, LE32(0) + Bytes({9}));
    EXPECT_EQ(taken->GetSessionID(), 0x55u);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagGameServerPlayerLogin : "));
}

TEST_F(CenterGateServiceTest, WorldLogicReachesTheMapServerOnlyWhileThePlayerHoldsThatSession) {
    StartWaitingForLogin(2);
    PlayerObj* player = Taken();
    Playing(player, kMapServer, kIndexInMapServer);
    FromLogin(0x10, atPlayerLogin, LE32(0));
    // Removes the notice that told the RunGate about the new session, so only the world logic
    // packet is left to count.
    Sent();

    FromLogin(0x10, atWorldLogic, Bytes({1, 21, 0}));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dir, BALANCESERVER_TO_MAPSERVER);
    EXPECT_EQ(sent[0].client, static_cast<uint32_t>(kMapServer));
    // The player index in the head is 40, the player's number on the map server, not its index on
    // the RunGate.
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atWorldLogic, stBalanceServer, stMapServer, 0x10, kIndexInMapServer)));
    EXPECT_EQ(sent[0].body, Bytes({1, 21, 0}));

    // The slot got a new session; the old one still leads to it in the index.
    FromLogin(0x20, atPlayerLogin, LE32(0));
    Sent();
    // Makes sure the old session still leads to the player. Without that, the next packet would be
    // dropped by a failed look-up and the comparison of the two sessions would go untested.
    ASSERT_EQ(Players().GetPlayerBySessionID(0x10), player);
    FromLogin(0x10, atWorldLogic, Bytes({1}));
    // This session was given to nobody, so the look-up itself fails. Both warnings print sessions
    // in decimal: 0x20 is 32, 0x10 is 16 and 0x30 is 48.
    FromLogin(0x30, atWorldLogic, Bytes({1}));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "curPlayer->GetSessionID()(32) != packet->SessionID()(16)"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Player Not Created, sID = 48, pIndex = 0"));
}

TEST_F(CenterGateServiceTest, InnerTypesSixToNineReachTheMapServerRenumberedWithTheRestUnchanged) {
    StartWaitingForLogin(1);
    Playing(Named(kSession, 1, kRunGate, kIndexInRunGate), kMapServer, kIndexInMapServer);
    // Each pair is the type that arrives and the type the map server gets. Just the first byte is
    // replaced: 6, 6, 0xAA, 0 becomes 4, 6, 0xAA, 0, so a later byte with the same value stays and
    // the final zero is not cut off.
    const std::vector<std::pair<uint8_t, uint8_t>> renumbered = {{6, 4}, {7, 5}, {8, 11}, {9, 12}};
    for (const auto& [from, to] : renumbered) {
        FromLogin(kSession, atInner, Bytes({from, 6, 0xAA, 0}));
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << int(from);
        EXPECT_EQ(sent[0].head.Type, atInner);
        EXPECT_EQ(sent[0].client, static_cast<uint32_t>(kMapServer));
        EXPECT_EQ(sent[0].body, Bytes({to, 6, 0xAA, 0})) << int(from);
    }
}

TEST_F(CenterGateServiceTest, UnknownInnerTypesAndEmptyInnerPacketsAreNotProcessed) {
    StartWaitingForLogin(1);
    // The player exists, so the packets for this session are turned away for their type or their
    // missing body and not for want of a player.
    Named(kSession, 1, kRunGate, kIndexInRunGate);
    FromLogin(kSession, atInner, Bytes({10, 1}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "CenterGateServerService::OnLoginServerInnerPack PackType=10 not processed!"));
    FromLogin(kSession, atInner, "");
    EXPECT_EQ(log.Count(ELogLevel::Warn, "Pack of SrcServerType:4 Type:2 not processed!"), 2);
    // For a session nobody holds the packet is dropped, not refused.
    FromLogin(0x77, atInner, Bytes({1}) + LE32(5));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "CenterGateServerService::OnLoginServerInnerPack PackType = 1, Player sessionID = 0x77 not found!"));
    // The three entries are the PackType=10 line and two lines of the dispatcher, one for type 10
    // and one for the empty packet. The unknown session adds none, because a dropped packet counts
    // as handled.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "not processed!"), 3);
    EXPECT_EQ(Players().GetPlayerByPlayerID(5), nullptr);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(CenterGateServiceTest, PayloadsForTheClientAndTheMapServerGoOnWithTheirPackTypes) {
    StartWaitingForLogin(1);
    Playing(Named(kSession, 9, kRunGate, kIndexInRunGate), kMapServer, kIndexInMapServer);
    struct Case {
        uint8_t packType;
        int dir;
        uint8_t sentType;
        const char* notFound;
    };
    // Each case gives the type that arrives, where it goes, the type it leaves with and the
    // warning for an unknown session. Of the four, atMapServerSaveOut alone changes its type, to
    // atKickOutPlayer. The messages write the same session as 0x00000bad, 0xbad or 0xBAD, so they
    // cannot share one text.
    const std::vector<Case> cases = {
        {atNormal, BALANCESERVER_TO_RUNGATE, atNormal, "OnLoginServerPack Player not found:SessionID = 0x00000bad PackData:"},
        {11, BALANCESERVER_TO_RUNGATE, 11, "OnLoginServerPack Player not found:SessionID = 0x00000bad PackData:"},
        {atMapServerSaveOut, BALANCESERVER_TO_MAPSERVER, atKickOutPlayer,
         "CenterGateServerService::OnLoginServerPack atMapServerSaveOut SessionID = 0xbad"},
        {14, BALANCESERVER_TO_MAPSERVER, 14, "CenterGateServerService::OnLoginServerPack type = 14 player not found!sessionID = 0xBAD"},
    };
    for (const Case& c : cases) {
        FromLogin(kSession, c.packType, Bytes({3, 1, 4}));
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << int(c.packType);
        EXPECT_EQ(sent[0].dir, c.dir);
        EXPECT_EQ(sent[0].head.Type, c.sentType);
        EXPECT_EQ(sent[0].body, Bytes({3, 1, 4}));

        FromLogin(0xBAD, c.packType, Bytes({3, 1, 4}));
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(log.Contains(ELogLevel::Warn, c.notFound)) << int(c.packType);
    }
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "atMapServerSaveOut SessionID = 0xabc, PlayerID = 9"));
    EXPECT_TRUE(log.Contains(ELogLevel::Debug, "CenterGateServerService::OnLoginServerPack type = 14 pack = "));
    // Covers both halves of the loop: a missing player is reported by its own warning and must not
    // fall through to the dispatcher's refusal.
    EXPECT_EQ(log.Count(ELogLevel::Warn, "not processed"), 0);
}

// A save-out is passed on at once while a login OK waits for the answer tick:
// the flow must learn that the map let the player go, until a new map login.
TEST_F(CenterGateServiceTest, ASaveOutMarksThePlayerLetGoUntilItsNextMapLogin) {
    StartWaitingForLogin(1);
    PlayerObj* player = Named(kSession, 9, kRunGate, kIndexInRunGate);
    EXPECT_FALSE(player->IsSavedOut());
    FromLogin(kSession, atMapServerSaveOut, LE32(kSession));
    EXPECT_TRUE(player->IsSavedOut());
    // The leading 1 does not select the player here: the pool has one slot, index 0, and the mark
    // is still cleared for the player of kSession.
    const std::string mapLogin = LE32(1) + LE32(kSession) + std::string("10.0.0.9").append(8, '\0') + LE32(2) + "pd" +
                                 LE16(0) + LE32(1001);
    FromLogin(kSession, atMapServerPlayerLogin, mapLogin);
    EXPECT_FALSE(player->IsSavedOut());
}

TEST_F(CenterGateServiceTest, LoginServerLossEndsEverySessionWith164AndCenterGateLossWith165AndForgetsTheMaps) {
    auto* maps = UseReal<MapServerService>(EPeerService::MapServer);
    StartWaitingForLogin(3);
    Named(0x1, 1, kRunGate, 1);
    Named(0x2, 2, kRunGate, 2);
    RegisterMap(kMapServer, 1001);
    ASSERT_TRUE(gateService->IsPrepared());

    FromLogin(0, atDisconnect, "");
    AnswerTick();
    ASSERT_EQ(answers.size(), 2u) << "the free slot has no session to end";
    for (const Answer& a : answers) EXPECT_EQ(a.errorInfo, ET_LOGINSERVER_DISCONNECT);
    // Losing the login server ends the sessions but leaves the center gate link prepared and the
    // map registered, since both belong to other links.
    EXPECT_TRUE(gateService->IsPrepared());
    EXPECT_EQ(maps->GetMapRegCount(), 1);

    // The same two players are still in their slots and their flows wait again, so the second loss
    // must produce two fresh answers of its own.
    answers.clear();
    From(stCenterGateServer, 0, atDisconnect, "");
    AnswerTick();
    ASSERT_EQ(answers.size(), 2u);
    for (const Answer& a : answers) EXPECT_EQ(a.errorInfo, ET_CENTER_GATE_SERVER_DISCONNECT);
    EXPECT_FALSE(gateService->IsPrepared());
    EXPECT_EQ(maps->GetMapRegCount(), 0);
    EXPECT_EQ(log.Count(ELogLevel::Info, "DisconnectAll 2 Player Logout"), 2);
}

TEST_F(CenterGateServiceTest, TheCenterGateIsAnsweredOnlyForConnectsHeartbeatsAndDisconnects) {
    StartWaitingForLogin(2);
    // The connection made at the start has already queued packets, so the checks below count from
    // here.
    const int queued = CenterGateQueueCount();
    From(stCenterGateServer, 0, atHeart, "");
    From(stCenterGateServer, 0, atNormal, Bytes({1}));
    EXPECT_EQ(log.Count(ELogLevel::Warn, "pack type:"), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "pack type:1 not processed!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Pack of SrcServerType:2 Type:1 not processed!"));

    // A reconnect registers the two lines again; only a first connection
    // announces the pool as well.
    From(stCenterGateServer, 0, atConnectResult, Bytes({0}));
    EXPECT_EQ(CenterGateQueueCount(), queued + 2);
    From(stCenterGateServer, 0, atConnectResult, Bytes({1}));
    // The reconnect with 0 added two packets and the first connection with 1 adds three, the two
    // lines and the pool, which makes 2 + 3 = 5.
    EXPECT_EQ(CenterGateQueueCount(), queued + 5);
    // One of the two announcements comes from the start of the test and the other from the result
    // 1 above; the reconnect made none.
    EXPECT_EQ(log.Count(ELogLevel::Info, "CenterGateServerService::SendGameServerInitPlayerPool:PoolSize = 2"), 2);
}

TEST_F(CenterGateServiceTest, PacketsGoToTheServiceOfTheirSourceServerType) {
    auto* dataServer = Install<RecordingService>(EPeerService::DataServer);
    // Must be sent before the game server recorder is installed, because it checks what happens to
    // a known source type that has no service yet.
    From(stGameServer, 5, atNormal, Bytes({1}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Handler of SrcServerType:3 not registered!")) << "no game server service";
    auto* gameServer = Install<RecordingService>(EPeerService::GameServer);

    struct Case {
        uint8_t src;
        RecordingService* to;
    };
    const std::vector<Case> routed = {
        {stDataServer, dataServer}, {stGameServer, gameServer}, {stMapServer, mapServer}, {stRunGate, runGate}};
    for (const Case& c : routed) {
        From(c.src, 0x42, atInner, Bytes({c.src, 2}), 7);
        ASSERT_EQ(c.to->received.size(), 1u) << int(c.src);
        // The direction is the center gate's for all four sources, so the receiving service can be
        // chosen only by the source type in the head.
        EXPECT_EQ(c.to->received[0].dir, CENTERGATESERVER_TO_RAZOZIDAZIZ);
        EXPECT_TRUE(SameHead(c.to->received[0].head, MakeHead(atInner, c.src, stBalanceServer, 0x42, 7)));
        EXPECT_EQ(c.to->received[0].body, Bytes({c.src, 2}));
    }

    From(stBalanceServer, 0, atNormal, Bytes({1}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Pack of SrcServerType:5 Type:1 not processed!"));
    // These types lie inside the handler table but have no service, which gives a warning. Type 14
    // is the last one inside; 15 is the first one outside and leaves no trace in the log.
    for (uint8_t src : {0, 8, 13, 14}) {
        From(src, 0, atNormal, Bytes({1}));
        EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Handler of SrcServerType:" + std::to_string(src) + " not registered!"));
    }
    const int warnings = log.Count(ELogLevel::Warn);
    From(15, 0, atNormal, Bytes({1}));
    From(255, 0, atNormal, Bytes({1}));
    EXPECT_EQ(log.Count(ELogLevel::Warn), warnings) << "types outside the table are dropped silently";
    // The count is still one for each recorder, so no stray packet reached them, and the game
    // server packet refused at the start was not delivered later.
    for (const Case& c : routed) EXPECT_EQ(c.to->received.size(), 1u);
}

}  // namespace
}  // namespace MMORPG
