// The service tick after every scheduling pass: received packets to the peer
// service of their direction, the login queue, the per-second work, the
// heartbeats and the server support report, timed with the manual clock.
//
// Where a test asks "was anything sent?", the server core's threads are not
// running yet: the send queue and the center gate link's queue then hold
// exactly what the tick produced. Starting the threads afterwards puts it on
// the wire, where its bytes are checked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/DateTimeValue.h"
#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "players/ServiceRig.h"
#include "records/tagDBServerLogRec.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"

namespace MMORPG {
namespace {

// Built from the byte range, so zero bytes count towards the length; a string made from a literal
// would end at the first one.
std::string Body(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class ServiceTickTest : public ServiceRig {};

TEST_F(ServiceTickTest, ReceivedPacketsGoToTheServiceOfTheirDirectionAndTheQueueIsDrainedInOneTick) {
    StartHere(1);
    // From here the packet-process thread frames what the peers write, so the receive queue fills
    // while no pass runs.
    RunThreads();
    TestPeer& runGatePeer = ConnectRunGate();
    TestPeer& mapPeer = ConnectMapServer();
    ASSERT_TRUE(runGatePeer.Write(PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 5, 3), Body({1, 2}))));
    ASSERT_TRUE(mapPeer.Write(PacketFrame(MakeHead(atInner, stMapServer, stBalanceServer), Body({9}))));
    const std::string gateFrame = PacketFrame(MakeHead(atInner, stLoginServer, stBalanceServer, 7), Body({4, 4}));
    ASSERT_TRUE(gate.Write(gateFrame.data(), gateFrame.size()));
    // The link's own connect notice is in the queue as well.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return service->GetServerCore().GetRecvQueueCount() == 4; }));

    // Four packets are queued before this single pass: one from the RunGate, one from the map
    // server, and the notice and one frame from the center gate. An empty queue afterwards
    // therefore shows that one pass takes them all.
    Passes(1);
    EXPECT_EQ(service->GetServerCore().GetRecvQueueCount(), 0);
    // The received lists are filled inside RunOnce, which runs on this thread, so they can be read
    // between passes without a lock.
    ASSERT_EQ(runGate->received.size(), 1u);
    EXPECT_EQ(runGate->received[0].dir, RUNGATE_TO_BALANCESERVER);
    EXPECT_EQ(runGate->received[0].body, Body({1, 2}));
    ASSERT_EQ(mapServer->received.size(), 1u);
    EXPECT_EQ(mapServer->received[0].dir, MAPSERVER_TO_BALANCESERVER);
    EXPECT_EQ(mapServer->received[0].body, Body({9}));
    ASSERT_EQ(centerGate->received.size(), 2u);
    for (const auto& p : centerGate->received) EXPECT_EQ(p.dir, CENTERGATESERVER_TO_RAZOZIDAZIZ);
    // Index 0 is the connect notice, queued before the gate wrote its frame; index 1 is that
    // frame, with session 7.
    EXPECT_EQ(centerGate->received[1].head.SessionID, 7u);
    EXPECT_EQ(centerGate->received[1].body, Body({4, 4}));
}

// A pass frames what the engines read itself: a RunGate's packets and its
// close reach the service, in order, with no packet-process thread running.
TEST_F(ServiceTickTest, APassFramesWhatTheEnginesReadWithoutThePacketProcessThread) {
    StartHere(1);
    TestPeer& runGatePeer = ConnectRunGate();
    // Both frames go out in one write, so the framing has to split them, and the close comes right
    // behind. The order of the received list shows that neither packet is lost to the close or
    // overtaken by it.
    ASSERT_TRUE(runGatePeer.Write(PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 5, 3), Body({1, 2})) +
                                  PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 6, 3), Body({3}))));
    runGatePeer.Close();
    // Bytes and close may reach the engine at different moments, so passes repeat until three
    // packets were recorded: the two frames and the disconnect notice.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] {
        Passes(1);
        return runGate->count.load() == 3;
    }));
    EXPECT_EQ(runGate->received[0].body, Body({1, 2}));
    EXPECT_EQ(runGate->received[1].head.SessionID, 6u);
    EXPECT_EQ(runGate->received[2].head.Type, atDisconnect);
}

// A flood refills the queue while a pass drains it; the pass takes what it
// found, so what it routed goes out and the flows run before the rest.
TEST_F(ServiceTickTest, PacketsArrivingDuringAPassWaitForTheNextPass) {
    StartHere(1);
    // Puts a packet straight into the receive queue as if a RunGate had sent it. No link takes
    // part, so the test decides exactly when the queue grows.
    auto push = [&] {
        MMORPGPacket* packet = AllocPacket();
        packet->SetPackDir(RUNGATE_TO_BALANCESERVER);
        service->GetServerCore().GetRecvQueue().Push(packet);
    };
    for (int i = 0; i < 3; ++i) push();
    // Each of the first three brings one more while the pass runs.
    runGate->onPack = [&](MMORPGPacket&) {
        // The service records a packet before it calls this, so the size is 1, 2 and 3 for the
        // first three packets and each pushes one more. Packets four to six see 4 to 6 and push
        // nothing, which ends the refill.
        if (runGate->received.size() <= 3) push();
    };
    // Three are taken and three new ones stay behind. A pass that ran until the queue was empty
    // would show 6 received and 0 waiting here.
    Passes(1);
    EXPECT_EQ(runGate->received.size(), 3u);
    EXPECT_EQ(service->GetServerCore().GetRecvQueueCount(), 3);
    Passes(1);
    EXPECT_EQ(runGate->received.size(), 6u);
    EXPECT_EQ(service->GetServerCore().GetRecvQueueCount(), 0);
}

TEST_F(ServiceTickTest, APacketOfAnotherDirectionIsLoggedAndDropped) {
    StartHere(1);
    // None of these directions leads to one of the three recording services: some are outbound,
    // others have no receiver here. The unary plus turns the constants into int, so the braced
    // list has a single element type.
    for (int dir : {0, +BALANCESERVER_TO_RUNGATE, +BALANCESERVER_TO_MAPSERVER, +DATASERVER_TO_BALANCESERVER, 27}) {
        // Ownership moves into DispatchPack, so a dropped packet has to be released there;
        // TearDown compares the pool's count and would notice one that was kept.
        PacketPtr packet(AllocPacket());
        packet->SetPackDir(dir);
        service->DispatchPack(std::move(packet));
        EXPECT_TRUE(log.Contains(ELogLevel::Error, "MMORPGService::ThreadWorkThread, Error Pack Dir = " + std::to_string(dir)));
    }
    EXPECT_EQ(runGate->count + mapServer->count + centerGate->count, 0);
}

TEST_F(ServiceTickTest, HeartbeatsGoToEveryConnectionAndTheClusterServersEvery30Seconds) {
    StartHere(1);
    TestPeer* runGatePeer = ConnectQuietly(service->GetServerCore().GetRunGateCore()).first;
    TestPeer* mapPeer = ConnectQuietly(service->GetServerCore().GetMapServerCore()).first;
    Passes(1);
    After(29999);
    EXPECT_EQ(SendQueueCount(), 0);
    EXPECT_EQ(CenterGateQueueCount(), 0);
    // A heartbeat is due at exactly 30000 ms, not after it. The 29999 ms that follow end 1 ms
    // short of the second one, so the counts stay at 2.
    After(1);
    EXPECT_EQ(SendQueueCount(), 2) << "one heartbeat per connection";
    EXPECT_EQ(CenterGateQueueCount(), 2) << "game server and data server, straight to the link";
    After(29999);
    EXPECT_EQ(SendQueueCount(), 2);

    RunThreads();
    const auto rg = ReadPacket(*runGatePeer);
    EXPECT_TRUE(SameHead(rg.head, MakeHead(atHeart, stBalanceServer, stRunGate, 0, 0xFFFF)));
    EXPECT_EQ(rg.body, "");
    const auto ms = ReadPacket(*mapPeer);
    EXPECT_TRUE(SameHead(ms.head, MakeHead(atHeart, stBalanceServer, stMapServer, 0, 0xFFFF)));
    EXPECT_EQ(ms.body, "");
    const auto cluster = GatePackets(2);
    ASSERT_EQ(cluster.size(), 2u);
    EXPECT_TRUE(SameHead(cluster[0].head, MakeHead(atHeart, stBalanceServer, stGameServer)));
    EXPECT_TRUE(SameHead(cluster[1].head, MakeHead(atHeart, stBalanceServer, stDataServer)));
    EXPECT_EQ(cluster[0].body + cluster[1].body, "");
}

// Pool of 4 with 3 players: a load of 75 %.
class ServerSupportTest : public ServiceTickTest {
protected:
    // The threads stay stopped, so SendQueueCount shows what later passes queue. The pass comes
    // last, once players and link are in place, and its clock value is where the tests' intervals
    // begin.
    void StartWithLoad() {
        StartHere(4);
        for (int i = 0; i < 3; ++i) ASSERT_NE(service->GetPlayerManager().AllocPlayer(), nullptr);
        peer = ConnectQuietly(service->GetServerCore().GetRunGateCore()).first;
        Passes(1);  // the first tick only notes the time
    }
    // Owned by the rig's peers list and null until StartWithLoad has run.
    TestPeer* peer = nullptr;
};

TEST_F(ServerSupportTest, ReportsTheLoadToTheDataServerAndEveryRunGate) {
    service->SetServerSupportTime(0);  // 0 stands for 300 s
    EXPECT_EQ(service->GetServerSupportTime(), 300000u);
    StartWithLoad();
    // Exactly 300000 ms is not yet enough for the report. Ten heartbeat intervals went by in this
    // one step, yet a single heartbeat is queued: missed ones are not made up.
    After(300000);
    EXPECT_EQ(SendQueueCount(), 1) << "only the RunGate's heartbeat";
    // The report carries the real local time, not the manual clock, so the test can only enclose
    // it between two readings.
    const double before = LocalDateTimeNow();
    After(1);
    const double after = LocalDateTimeNow();
    EXPECT_EQ(SendQueueCount(), 3) << "the log record and the RunGate's load";

    RunThreads();
    const auto heartbeat = ReadPacket(*peer);
    EXPECT_EQ(heartbeat.head.Type, atHeart);
    const auto load = ReadPacket(*peer);
    EXPECT_TRUE(SameHead(load.head, MakeHead(0, stBalanceServer, stRunGate, 0, 0xFFFF)));
    // Byte 1 holds the load: 3 players in 4 slots give 75.
    EXPECT_EQ(load.body, Body({0, 75, 0, 0, 0}));

    const auto cluster = GatePackets(3);
    ASSERT_EQ(cluster.size(), 3u);
    // The two cluster heartbeats went straight to the link in the earlier pass, so the report,
    // which passes through the send queue, comes third.
    const ReceivedPacket& report = cluster[2];
    EXPECT_TRUE(SameHead(report.head, MakeHead(atInner, stBalanceServer, stDataServer)));
    ASSERT_EQ(report.body.size(), 28u);
    EXPECT_EQ(report.body.substr(0, 3), Body({35, 118, 0}));
    // Behind the 3 leading bytes and the 8 of the time come map, player and first value as 10 zero
    // bytes, then 75 in four bytes, a text length of 0 and the trailing zero: 11 + 17 = 28.
    EXPECT_EQ(report.body.substr(11), Body({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 75, 0, 0, 0, 0, 0, 0}));
    double time = 0;
    std::memcpy(&time, report.body.data() + 3, 8);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST_F(ServerSupportTest, RunsWhenMoreThanTheIntervalHasPassed) {
    service->SetServerSupportTime(5000);
    StartWithLoad();
    After(5000);
    EXPECT_EQ(SendQueueCount(), 0);
    After(1);
    EXPECT_EQ(SendQueueCount(), 2);
    // The interval counts from the last report at 5001 ms, so 10001 ms is exactly 5000 later and
    // still too early; 10002 ms brings the next pair. All of it stays below 30 seconds, so no
    // heartbeat mixes into the counts.
    After(5000);
    EXPECT_EQ(SendQueueCount(), 2);
    After(1);
    EXPECT_EQ(SendQueueCount(), 4);
}

TEST_F(ServiceTickTest, TheLoginQueueIsRefreshedAtItsIntervalAndAdmitsUpToTheLimitInEveryTick) {
    std::map<int, int32_t> leftWith;
    flow = [&](PlayerObj& p) {
        MMORPGService::DoCommand(paPlayerLogoutOK, 0);
        leftWith[p.GetPoolIndex()] = MMORPGServiceAPI::GetLastErrorInfo();
    };
    service->SetRefreshPlayerQueueInterval(500);
    service->SetPlayerLoginQueueCount(0);
    StartHere(3);
    PlayerManager& players = service->GetPlayerManager();
    // Players are queued in the order of their pool index, so index and expected queue position
    // are the same number.
    for (int i = 0; i < 3; ++i) players.PushPlayerInLoginQueue(players.AllocPlayer());
    Passes(1);
    After(499);
    EXPECT_EQ(players.GetLoginQueueCount(), 3) << "a limit of 0 admits nobody";
    // The last player is the one to look at: its position should become 2, so a 0 shows that no
    // refresh has run. For the first player 0 would prove nothing.
    EXPECT_EQ(players.GetPlayerByIndex(2)->GetLoginQueuePos(), 0);
    After(1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(players.GetPlayerByIndex(i)->GetLoginQueuePos(), i);

    service->SetPlayerLoginQueueCount(2);
    // The clock stands still for both passes. The first admits two of three and the second the
    // last one, so the limit applies to each pass and not to the players admitted in total.
    Passes(1);
    EXPECT_EQ(players.GetLoginQueueCount(), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "PlayerManager::PopPlayerInLoginQueue SessionID = 0, PlayerID = 0, index = 1"));
    Passes(1);
    EXPECT_EQ(players.GetLoginQueueCount(), 0) << "nothing raises the admitted count";
    After(101);
    EXPECT_EQ(leftWith, (std::map<int, int32_t>{{0, ET_ANSWER_MISMATCH}, {1, ET_ANSWER_MISMATCH}, {2, ET_ANSWER_MISMATCH}}));
}

class CountingPlayerManager : public PlayerManager {
public:
    using PlayerManager::PlayerManager;
    // Only notes the time it was called with; the base class's own work is left out.
    void OnSecond(uint32_t now) override { calls.push_back(now); }
    std::vector<uint32_t> calls;
};

TEST_F(ServiceTickTest, ThePlayerManagersSecondWorkRunsWhenMoreThanASecondHasPassed) {
    auto manager = std::make_unique<CountingPlayerManager>(service.get());
    // The service takes ownership below, so the plain pointer is kept for reading the calls. The
    // manager goes in before StartHere, so that every pass of this test uses it.
    CountingPlayerManager* counting = manager.get();
    service->SetPlayerManager(std::move(manager));
    StartHere(1);
    const uint32_t start = clock->NowMs();
    Passes(1);
    After(1000);
    EXPECT_TRUE(counting->calls.empty());
    After(1);
    After(1000);
    After(1);
    // At start + 1000 exactly one second has passed, which is not enough; start + 1001 runs the
    // work. The next second counts from there, so start + 2001 is too early and start + 2002 runs
    // it again.
    EXPECT_EQ(counting->calls, (std::vector<uint32_t>{start + 1001, start + 2002}));
    EXPECT_EQ(service->GetCurPassTime(), start + 2002);
    EXPECT_NE(service->GetSchedulerThreadID(), 0u);
}

}  // namespace
}  // namespace MMORPG
