// The RunGate service over real links: new clients and their refusals, client
// packets checked against their slot and routed by the direction table, the
// RunGate's inner messages, departures of clients and RunGates.
#include "peers/RunGateService.h"

#include <gtest/gtest.h>

#include <string>

#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "peers/PeerFixture.h"

namespace MMORPG {
namespace {

// Hands packets to a real RunGateService as if a RunGate had sent them and checks the player slot,
// the log and the packets it queues. Most tests deliver straight to the service, so the network
// threads are not needed until the output is read from the peers or the fake center gate. Hence
// the usual order: deliver, compare SendQueueCount, then call RunThreads, since running threads
// drain that queue. Packets that should reach a RunGate or map server need the slot of a connected
// peer; the other tests use plain numbers.
constexpr uint32_t kSession = 0x55;
constexpr int32_t kLineNO = 3;  // the service keeps the line index 2
constexpr uint8_t kLineIndex = 2;

class RunGateServiceTest : public PeerFixture {
protected:
    // The base SetUp has to come first because it builds the service that the real RunGate service
    // is installed into. Setting line number 3 makes index 2 appear in the packets below.
    void SetUp() override {
        PeerFixture::SetUp();
        rungate = UseReal<RunGateService>(EPeerService::RunGate);
        service->SetLineNO(kLineNO);
    }
    // The argument switches the center gate alone while the map server stays prepared, so a
    // refusal after Ready(false) is due to the center gate.
    void Ready(bool ready) {
        centerGate->SetPrepared(ready);
        mapServer->SetPrepared(true);
    }
    // `client` is the RunGate's connection slot, not the player's. The player is named by the pool
    // index and SessionID in the head.
    void FromRunGate(uint32_t client, const tagPackHead& head, const std::string& body) {
        Deliver(*rungate, RUNGATE_TO_BALANCESERVER, client, head, body);
    }
    static tagPackHead Head(uint32_t session, uint16_t poolIndex, uint8_t type) {
        return MakeHead(type, stRunGate, stBalanceServer, session, poolIndex);
    }
    // The 21-byte announcement of a new client; `ip` is padded or cut to 16 bytes.
    static std::string LoginReq(int32_t indexInRunGate, std::string ip) {
        ip.resize(16, '\0');
        // One byte 0, four bytes of index and sixteen of address: 1 + 4 + 16 = 21.
        return Bytes({0}) + LE32(static_cast<uint32_t>(indexInRunGate)) + ip;
    }
    std::pair<TestPeer*, uint32_t> RunGatePeer() { return ConnectQuietly(service->GetServerCore().GetRunGateCore()); }
    std::pair<TestPeer*, uint32_t> MapServerPeer() { return ConnectQuietly(service->GetServerCore().GetMapServerCore()); }

    RunGateService* rungate = nullptr;
};

TEST_F(RunGateServiceTest, ANewClientTakesASlotAndItsLoginRequestGoesToTheLoginServerInTheRunGatesName) {
    StartHere(2);
    Passes(1);
    Ready(true);
    auto [peer, slot] = RunGatePeer();
    // 16 characters without a terminator: the slot keeps 15.
    FromRunGate(slot, Head(0, 0, atPlayerLogin), LoginReq(77, "192.168.100.200X"));

    // Slot 0 is the first one handed out of the fresh pool of two.
    PlayerObj* player = Players().GetPlayerByIndex(0);
    ASSERT_FALSE(player->IsFree());
    EXPECT_EQ(player->GetRunGate(), static_cast<int32_t>(slot));
    EXPECT_EQ(player->GetIndexInRunGate(), 77);
    // The address sent has 16 characters; the last one, X, gives way to the terminator.
    EXPECT_EQ(player->GetIP(), "192.168.100.200");
    EXPECT_EQ(player->GetStateText(), "Connected, Wait For SessionID");
    EXPECT_EQ(player->GetLastActive(), service->GetCurPassTime());
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "玩家登录 curPlayer, Index = 0, RunGateIndex = " + std::to_string(slot) +
                                                  ", PlayerPoolIndexInRunGate = 77, IP = 192.168.100.200"));

    // The request has been waiting in the send queue; it reaches the gate once the threads run.
    RunThreads();
    const auto sent = GatePackets(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atPlayerLogin, stRunGate, stLoginServer)));
    // 4 + 4 + 2 + 16 = 26 bytes. The line index and the RunGate's slot are added here, and the
    // address comes padded to 16 bytes again.
    const std::string expected = LE32(0) + LE32(kLineIndex) + LE16(static_cast<uint16_t>(slot)) + "192.168.100.200" + Bytes({0});
    ASSERT_EQ(expected.size(), 26u);
    EXPECT_EQ(sent[0].body, expected);
}

// Neither refusal takes a slot; the RunGate is told to drop the client.
TEST_F(RunGateServiceTest, ANewClientIsRefusedWith4WhileNotReadyAnd7WhenFullWithoutTakingASlot) {
    // A single slot, so one allocation later on is enough to fill the pool.
    StartHere(1);
    auto [peer, slot] = RunGatePeer();
    Ready(false);
    // The center gate is not prepared, so the login is refused although the slot is free.
    FromRunGate(slot, Head(0x31, 0, atPlayerLogin), LoginReq(11, "1.2.3.4"));
    EXPECT_EQ(Players().GetInUseCount(), 0);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "如果GameServer未准备好, 直接返回创建失败poolIndex = 11, packet->SessionID() = 0x31"));

    Ready(true);
    // Takes the last slot directly, which leaves the next login to fail for lack of room and not
    // for readiness.
    ASSERT_NE(Players().AllocPlayer(), nullptr);
    FromRunGate(slot, Head(0x32, 0, atPlayerLogin), LoginReq(12, "1.2.3.4"));
    EXPECT_EQ(Players().GetInUseCount(), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "玩家已满, 不能创建, 返回断线通知, poolIndex = 12, packet->SessionID() = 0x32"));
    EXPECT_EQ(SendQueueCount(), 2) << "the two refusals and nothing for the login server";

    RunThreads();
    const auto notReady = ReadPacket(*peer);
    // No player exists to look up, so the refusal is addressed with what the request itself
    // carried: its SessionID and the client's index 11 at the RunGate.
    EXPECT_TRUE(SameHead(notReady.head, MakeHead(atKickOutPlayer, stBalanceServer, stRunGate, 0x31, 11)));
    // The last byte tells the refusals apart: 4 for not ready here, 7 for a full pool below.
    EXPECT_EQ(notReady.body, Bytes({1, 4, 4}));
    const auto full = ReadPacket(*peer);
    EXPECT_TRUE(SameHead(full.head, MakeHead(atKickOutPlayer, stBalanceServer, stRunGate, 0x32, 12)));
    EXPECT_EQ(full.body, Bytes({1, 4, 7}));
}

// Packets for no player or with a wrong SessionID are dropped without a kick;
// packets that cannot be routed kick the player with 91 through the login server.
TEST_F(RunGateServiceTest, ClientPacketsThatCannotBeDeliveredAreDroppedOrKickThePlayer) {
    // Two slots with one player: slot 1 is inside the pool but free, and index 9 lies outside it.
    // Both must end in the same drop.
    StartHere(2);
    auto [mapPeer, mapSlot] = MapServerPeer();
    PlayerObj* player = Named(kSession, 1001, 0, 5);
    ASSERT_EQ(player->GetPoolIndex(), 0);
    // These two checks pin the table entries the cases rely on. If the table changed, the test
    // would stop here instead of failing in a misleading place.
    ASSERT_EQ(GetPackDir(2, 1), cpdMapServer);
    ASSERT_EQ(GetPackDir(255, 0), 0);
    // `kicked` separates a kick with reason 91 from a silent drop, and a null `warn` means that no
    // log text is checked for the case.
    struct Case {
        const char* name;
        bool loginOK;
        uint32_t session;
        uint16_t poolIndex;
        std::string body;
        bool kicked;
        const char* warn;
    };
    // The log texts print SessionID 0x55 partly in hex and partly as decimal 85. The online return
    // is kicked here for its four bytes; a later test sends the same command with three and gets
    // an answer.
    const Case cases[] = {
        {"wrong SessionID", true, kSession + 1, 0, Bytes({2, 1}), false,
         "SessionID Error:Player SessionID = 0x55, Pack PoolIndex = 0 SessionID = 0x56"},
        {"free slot", true, 0, 1, Bytes({2, 1}), false, "CRunGate::OnGetPack, Player Not Created,SessionID = 0, poolIndex = 1"},
        {"outside the pool", true, kSession, 9, Bytes({2, 1}), false,
         "CRunGate::OnGetPack, Player Not Created,SessionID = 85, poolIndex = 9"},
        {"before the login completed", false, kSession, 0, Bytes({2, 1, 7}), false,
         "RunGateService::SendToMapServer  SessionID = 85, PlayerID = 1001, PlayerIndex = 0 Ignore pack:02 01 07 "},
        {"one byte", true, kSession, 0, Bytes({2}), true, "RunGateService::DispatchPacket,pack->GetLength()(1) < 2)"},
        {"online return of 4 bytes", true, kSession, 0, Bytes({1, 4, 0, 0}), true, nullptr},
        {"no direction", true, kSession, 0, Bytes({255, 0}), true, "RunGateService::DispatchPacket, GetPackDir(255, 0) = 0"},
    };
    // Kicks pile up in the send queue because no thread empties it yet, so the queue is compared
    // with a running total: 0 after the four drops, then 1, 2 and 3.
    int kicks = 0;
    for (const Case& c : cases) {
        log.Clear();
        // Playing also sets the login flag back to true, which undoes the case that cleared it.
        if (c.loginOK) Playing(player, static_cast<int32_t>(mapSlot), 3);
        else player->SetLoginOK(false);
        // Reset for each case, otherwise the 91 of an earlier kick would still be there.
        player->SetKickReason(0);
        FromRunGate(0, Head(c.session, c.poolIndex, atNormal), c.body);
        kicks += c.kicked;
        EXPECT_EQ(SendQueueCount(), kicks) << c.name;
        EXPECT_EQ(player->GetKickReason(), c.kicked ? 91 : 0) << c.name;
        if (c.warn) {
            EXPECT_TRUE(log.Contains(ELogLevel::Warn, c.warn)) << c.name;
        }
    }
    RunThreads();
    const auto sent = GatePackets(3);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& kick : sent) {
        EXPECT_TRUE(SameHead(kick.head, MakeHead(atKickOutPlayer, stBalanceServer, stLoginServer, kSession)));
        // Reason 91 as four bytes, then 0 as four more.
        EXPECT_EQ(kick.body, Bytes({91, 0, 0, 0}) + LE32(0));
    }
}

// Without an index on a map server a client packet is dropped, unless the
// player is moving: then it waits for the destination with the others.
TEST_F(RunGateServiceTest, APlayerWithoutMapIndexKeepsItsPacketsOnlyWhileMoving) {
    StartHere(1);
    auto [mapPeer, mapSlot] = MapServerPeer();
    PlayerObj* player = Named(kSession, 1001, 0, 5);
    // -1 stands for no index on the map server, although the login is complete and the map server
    // connection is known.
    Playing(player, static_cast<int32_t>(mapSlot), -1);
    const char* dropped = "RunGateService::SendToMapServer,SessionID = 85, PlayerID = 1001, playerIndex = 0, mapServerIndex = -1";
    for (int32_t step : {cmsNone, cmsRequest, cmsCanChange, cmsChangeMap}) {
        log.Clear();
        player->SetChangeMapStep(step);
        // Held packets stay with the player from one round to the next, so the growth is measured
        // and not the total: the count goes 0, 0, 1, 2 over the four steps.
        const int held = player->GetChangeMapBuffQueueCount();
        FromRunGate(0, Head(kSession, 0, atNormal), Bytes({2, 1, static_cast<uint8_t>(step)}));
        // Moving starts at cmsCanChange. At cmsRequest the destination has not answered, and the
        // packet is dropped as it is without any move.
        const bool moving = step >= cmsCanChange;
        EXPECT_EQ(log.Contains(ELogLevel::Warn, dropped), !moving) << "step " << step;
        EXPECT_EQ(player->GetChangeMapBuffQueueCount(), held + (moving ? 1 : 0)) << "step " << step;
    }
    EXPECT_EQ(SendQueueCount(), 0);
}

// Each client command reaches the server the direction table names.
TEST_F(RunGateServiceTest, ClientPacketsOfAPlayingPlayerGoWhereTheDirectionTableSays) {
    StartHere(1);
    auto [clientPeer, runGateSlot] = RunGatePeer();
    auto [mapPeer, mapSlot] = MapServerPeer();
    // The real RunGate slot is needed here because the answer to the online return must arrive at
    // that peer.
    PlayerObj* player = Named(kSession, 1001, static_cast<int32_t>(runGateSlot), 5);
    Playing(player, static_cast<int32_t>(mapSlot), 3);
    ASSERT_EQ(GetPackDir(25, 1), cpdGameServer);
    ASSERT_EQ(GetPackDir(1, 1), cpdLocal);

    // A type other than atNormal shows whether the service keeps the pack type or replaces it:
    // command 1, 1 arrives with 11, command 1, 5 with atNormal.
    constexpr uint8_t kOwnType = 11;
    FromRunGate(runGateSlot, Head(kSession, 0, atNormal), Bytes({2, 1, 9}));   // map server
    FromRunGate(runGateSlot, Head(kSession, 0, atNormal), Bytes({25, 1, 8}));  // game server
    FromRunGate(runGateSlot, Head(kSession, 0, kOwnType), Bytes({1, 1, 7}));   // login server, own pack type
    FromRunGate(runGateSlot, Head(kSession, 0, kOwnType), Bytes({1, 5, 6}));   // login server as the RunGate, atNormal
    FromRunGate(runGateSlot, Head(kSession, 0, atNormal), Bytes({1, 4, 0}));   // online return
    EXPECT_EQ(player->GetOnlineReturnCount(), 1);
    EXPECT_EQ(player->GetKickReason(), 0);

    RunThreads();
    const auto toMap = ReadPacket(*mapPeer);
    // The head's pool index changes on the way. The client sent slot 0; the map server receives 3,
    // the player's index there.
    EXPECT_TRUE(SameHead(toMap.head, MakeHead(atNormal, stBalanceServer, stMapServer, kSession, 3)));
    EXPECT_EQ(toMap.body, Bytes({2, 1, 9}));
    const auto reply = ReadPacket(*clientPeer);
    // Likewise the answer to the client carries 5, its index at the RunGate.
    EXPECT_TRUE(SameHead(reply.head, MakeHead(atNormal, stBalanceServer, stRunGate, kSession, 5)));
    EXPECT_EQ(reply.body, Bytes({1, 17, 0}));
    const auto cluster = GatePackets(3);
    ASSERT_EQ(cluster.size(), 3u);
    // The game server sees the balance server as the source, while the two packets for the login
    // server keep stRunGate.
    EXPECT_TRUE(SameHead(cluster[0].head, MakeHead(atNormal, stBalanceServer, stGameServer, kSession)));
    EXPECT_EQ(cluster[0].body, Bytes({25, 1, 8}));
    EXPECT_TRUE(SameHead(cluster[1].head, MakeHead(kOwnType, stRunGate, stLoginServer, kSession)));
    EXPECT_EQ(cluster[1].body, Bytes({1, 1, 7}));
    EXPECT_TRUE(SameHead(cluster[2].head, MakeHead(atNormal, stRunGate, stLoginServer, kSession)));
    EXPECT_EQ(cluster[2].body, Bytes({1, 5, 6}));
}

// The answer is addressed to the connection that asked, over the real send path.
TEST_F(RunGateServiceTest, TheLineQuestionIsAnsweredToTheRunGateThatAsked) {
    // Two RunGates are connected and the second one asks, so an answer sent to the first
    // connection by default would not pass.
    StartHere(1);
    auto [first, firstSlot] = RunGatePeer();
    auto [asker, askerSlot] = RunGatePeer();
    ASSERT_NE(firstSlot, askerSlot);
    // The question is written to the real connection instead of being delivered by hand, so the
    // slot to answer comes from the link itself.
    ASSERT_TRUE(asker->Write(PacketFrame(Head(0, 0, atInner), Bytes({0}))));
    // The packet-process thread's step and the scheduler's pass, taken here
    // until the answer is queued.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] {
        // No threads run yet, so the test takes both steps itself: the first turns received bytes
        // into packets for the service, the second lets the service handle them. The bytes may
        // arrive late, hence the repetition.
        service->GetServerCore().ProcessNetMessages();
        Passes(1);
        return SendQueueCount() > 0;
    }));
    ASSERT_EQ(SendQueueCount(), 1);
    RunThreads();
    const auto answer = ReadPacket(*asker);
    // The last head field holds the asker's slot, the connection the answer must come out of.
    EXPECT_TRUE(SameHead(answer.head, MakeHead(atInner, stBalanceServer, stLoginServer, 0, static_cast<uint16_t>(askerSlot))));
    EXPECT_EQ(answer.body, Bytes({1, kLineIndex}));
}

TEST_F(RunGateServiceTest, ARunGateThatWentAwayIsReportedToTheLoginAndDataServers) {
    StartHere(1);
    // Connection 3 was never opened; the notice needs just the number, as the reports go to the
    // cluster and not back to the RunGate.
    FromRunGate(3, MakeHead(atDisconnect, 0, 0, 0, 0xFFFF), "");
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "RunGate Index:3 disconnect!"));
    RunThreads();
    const auto sent = GatePackets(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atDisconnect, stRunGate, stLoginServer)));
    // The login server gets the RunGate's slot in two bytes and four zero bytes after it.
    EXPECT_EQ(sent[0].body, LE16(3) + Bytes({0, 0, 0, 0}));
    EXPECT_TRUE(SameHead(sent[1].head, MakeHead(atInner, stBalanceServer, stDataServer)));
    // The data server is told the line index, not which RunGate left.
    EXPECT_EQ(sent[1].body, Bytes({38}) + LE32(kLineIndex));
}

TEST_F(RunGateServiceTest, AClientThatLeftIsReportedToTheLoginServerOnlyWhenItHasAPlayer) {
    StartHere(2);
    PlayerObj* player = Named(kSession, 1001, 0, 5);
    // Slot 0 is in use, but neither SessionID 0x77 nor 0 matches its player. Both notices are
    // logged and dropped, so a late notice for an earlier client cannot take the present player
    // out.
    FromRunGate(0, Head(0x77, 0, atKickOutPlayer), "");
    FromRunGate(0, Head(0, 0, atKickOutPlayer), "");
    EXPECT_EQ(log.Count(ELogLevel::Warn, "CRunGate::OnGetPack, atKickOutPlayer, Player Not Created, poolIndex = 0"), 2);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "sessionID = 0x77, type = 3, pack = FF CC "));
    EXPECT_EQ(SendQueueCount(), 0);

    // Checked beforehand so that the change to false below is known to come from the matching
    // notice.
    EXPECT_TRUE(player->TakesBroadcasts());
    FromRunGate(0, Head(kSession, 0, atKickOutPlayer), "");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "rungate kick Player Index = 0"));
    EXPECT_FALSE(player->TakesBroadcasts()) << "its index at the RunGate may already be the next client's";
    RunThreads();
    const auto sent = GatePackets(1);
    ASSERT_EQ(sent.size(), 1u);
    // The notice goes on with the player's SessionID and with stRunGate as its source.
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atKickOutPlayer, stRunGate, stLoginServer, kSession)));
    EXPECT_EQ(sent[0].body, LE32(0) + LE32(0));
}

// The RunGate's address report: its line and connection are filled in before
// it goes to the data server; a report that does not fit is not passed on.
TEST_F(RunGateServiceTest, TheRunGatesInnerMessagesAreAnsweredPassedOnOrLogged) {
    StartHere(1);
    // The eight bytes of the double 1.5, lowest first: 0x3FF8000000000000.
    const std::string refreshTime = Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});  // 1.5
    auto report = [&](int32_t lineNO, uint8_t gate) {
        return Bytes({37}) + refreshTime + Bytes({7}) + LE32(static_cast<uint32_t>(lineNO)) + Bytes({gate}) + LE16(8) +
               "10.0.0.1" + LE16(7000) + LE32(10) + LE32(100) + Bytes({2});
    };
    const std::string fits = report(99, 9);
    // One byte short and, on the next line, one too many: the length must match exactly. An empty
    // body and the type 50 follow, and none of the four may queue a packet.
    FromRunGate(4, Head(0x12, 0, atInner), fits.substr(0, fits.size() - 1));  // short
    FromRunGate(4, Head(0x12, 0, atInner), fits + "x");                        // a byte left over
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Error in tagRefreshGateServerIP : 25 "));
    FromRunGate(4, Head(0x12, 0, atInner), "");
    FromRunGate(4, Head(0x12, 0, atInner), Bytes({50, 1}));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Inner Pack Type=50 not processed!"));
    EXPECT_EQ(SendQueueCount(), 0);

    FromRunGate(4, Head(0x12, 0, atInner), fits);
    EXPECT_TRUE(log.Contains(ELogLevel::Info,
                             "RunGateService::OnRecvRefreshGateServerIP://刷新GateServer外网IP#tagRefreshGateServerIP:Type: 37,"
                             "RefreshTime: 1.500000,RazozIdazizIndex: 7,LineNO: 2,GateServerIndex: 4,Len: 8,IP: 10.0.0.1,"
                             "Port: 7000,CurPlayerCnt: 10,MaxPlayerCnt: 100,LineType: 2,"));
    // Types 39 and 63 go to the data server with their bodies unchanged. The different SessionIDs
    // show that each packet keeps its own.
    FromRunGate(4, Head(0x13, 0, atInner), Bytes({39, 1, 2}));
    FromRunGate(4, Head(0x14, 0, atInner), Bytes({63}));
    RunThreads();
    const auto sent = GatePackets(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(SameHead(sent[0].head, MakeHead(atInner, stBalanceServer, stDataServer, 0x12)));
    // Apart from the line and the gate the report must equal the one received, so it is built by
    // the same helper.
    EXPECT_EQ(sent[0].body, report(kLineIndex, 4));
    EXPECT_TRUE(SameHead(sent[1].head, MakeHead(atInner, stBalanceServer, stDataServer, 0x13)));
    EXPECT_EQ(sent[1].body, Bytes({39, 1, 2}));
    EXPECT_TRUE(SameHead(sent[2].head, MakeHead(atInner, stBalanceServer, stDataServer, 0x14)));
    EXPECT_EQ(sent[2].body, Bytes({63}));
}

}  // namespace
}  // namespace MMORPG
