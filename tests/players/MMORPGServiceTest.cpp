// The central service's life cycle and its sending operations, over real
// links: start and stop in order, a start that fails part-way, readiness,
// and what each send puts on the wire.
#include "players/MMORPGService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "players/MMORPGServiceAPI.h"
#include "players/ServiceRig.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"

namespace MMORPG {
namespace {

// Built from the iterator range, so zero bytes count towards the length and a comparison covers
// them, as in the payload {15, 2, 0, 0, 0}.
std::string Body(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class MMORPGServiceTest : public ServiceRig {
protected:
    // Position of the first log entry at `level` whose text contains `part`.
    long Position(ELogLevel level, const std::string& part) const {
        // The entries are held in one local so that both iterators belong to the same container.
        // The result is an index for comparing the order of two entries. It is -1 when nothing
        // matches, which sorts before every real index, so a caller using it as the earlier side
        // of a comparison must first check that it is not negative.
        const auto entries = log.Entries();
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.level == level && e.text.find(part) != std::string::npos; });
        return it == entries.end() ? -1 : it - entries.begin();
    }
};

// The scheduler on its own thread, every worker running, flows waiting without
// deadline; Stop ends the flows before it closes the links.
TEST_F(MMORPGServiceTest, RunsOnItsThreadsAndStopEndsTheFlowsBeforeTheLinks) {
    // Atomic because the flows count themselves on the scheduler's thread while the test thread
    // reads the total.
    std::atomic<int> flowsEnded{0};
    flow = [&](PlayerObj& p) {
        // The wait has no deadline here, so the loop is left only when the wait returns false,
        // which Stop brings about. The log entry then carries the pool index and the last error
        // info.
        while (MMORPGServiceAPI::WaitForPlayerLoginOK()) {
        }
        GetLog()->Info("flow %d ended with %d", p.GetPoolIndex(), MMORPGServiceAPI::GetLastErrorInfo());
        flowsEnded.fetch_add(1);
    };
    ASSERT_TRUE(service->Start(3, 0, 1, 0, 1, "127.0.0.1", gate.Port()));
    ASSERT_TRUE(gate.Accept());
    EXPECT_TRUE(service->IsStarted());
    EXPECT_FALSE(service->Start(3, 0, 1, 0, 1, "127.0.0.1", gate.Port())) << "already started";
    // The second call must add no second thread. The loop below adds 1 for each thread with that
    // name and expects a total of 1.
    service->StartPackProcessThread();
    service->StartPackProcessThread();
    int named = 0;
    for (int i = 0; i < threads.GetCount(); ++i) named += threads.GetThread(i)->GetName() == "ThreadPackProcess Processer";
    EXPECT_EQ(named, 1);
    threads.StartAll();
    threadsRunning = true;  // the packet-process thread takes connections up from now on, not the test

    TestPeer& peer = ConnectRunGate();
    ASSERT_TRUE(peer.Write(PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 1), Body({1, 19}))));
    // Wait for the packet to be handled before stopping. Otherwise Stop could close the link
    // first, and received[0] would not exist when the body is checked at the end.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return runGate->count.load() == 1; }));
    EXPECT_TRUE(EngineProbe::WaitUntil([&] { return service->GetSchedulerThreadID() != 0; }));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn,
                             "MMORPGService::ServiceOnInit, ThreadID = " + std::to_string(service->GetSchedulerThreadID())));

    service->Stop();
    EXPECT_FALSE(service->IsStarted());
    // Read without waiting, so Stop may return only after all three flows have returned.
    EXPECT_EQ(flowsEnded.load(), 3);
    // The first 2 is the pool index, the last of 0 to 2, and the second is the error info the
    // ended wait left behind. If the "Stoping" entry were missing, its position of -1 would fail
    // the comparison below too.
    const long lastFlow = Position(ELogLevel::Info, "flow 2 ended with 2");
    ASSERT_GE(lastFlow, 0);
    EXPECT_LT(lastFlow, Position(ELogLevel::Info, "Stoping RunGate Service..."));
    EXPECT_TRUE(gate.WaitPeerClosed());
    EXPECT_EQ(runGate->received[0].body, Body({1, 19}));
}

// The console may start the service again after a stop.
TEST_F(MMORPGServiceTest, AStartAfterAStopRunsEveryFlowAgain) {
    // The count runs on across both rounds: 2 flows after the first start, 4 after the second. A
    // second start that reused ended flows without running them would stay at 2.
    std::atomic<int> flowsStarted{0};
    flow = [&](PlayerObj&) {
        flowsStarted.fetch_add(1);
        while (MMORPGServiceAPI::WaitForPlayerLoginOK()) {
        }
    };
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(service->Start(2, 0, 1, 0, 1, "127.0.0.1", gate.Port())) << run;
        ASSERT_TRUE(gate.Accept());
        EXPECT_TRUE(EngineProbe::WaitUntil([&] { return flowsStarted.load() == 2 * run; })) << run;
        service->Stop();
        EXPECT_FALSE(service->IsStarted());
    }
}

TEST_F(MMORPGServiceTest, AStartWithoutACenterGateFailsAndLeavesNothingStarted) {
    // The port is noted while the gate still listens, so Start then connects to a port where
    // nobody answers.
    const uint16_t port = gate.Port();
    gate.StopListening();
    EXPECT_FALSE(service->Start(2, 0, 1, 0, 1, "127.0.0.1", port));
    EXPECT_FALSE(service->IsStarted());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "m_ServerCore->Start() fail"));
    EXPECT_EQ(service->GetMicroProcessManager().GetProcessCount(), 0);
}

// A start the scheduler refuses closes the links again, so the console's
// retry can succeed.
TEST_F(MMORPGServiceTest, AStartWhoseSchedulerFailsClosesTheLinksAndALaterStartWorks) {
    // The first argument is the number of flows, and zero is what the scheduler refuses. By then
    // the link to the gate is already up, which is why the gate can accept it and then see it
    // closed.
    EXPECT_FALSE(service->Start(0, 0, 1, 0, 1, "127.0.0.1", gate.Port()));
    EXPECT_FALSE(service->IsStarted());
    EXPECT_TRUE(log.Contains(ELogLevel::Error, "CMicroProcessManager::Start Fail,ProcessNumber(0)<=0"));
    ASSERT_TRUE(gate.Accept());
    EXPECT_TRUE(gate.WaitPeerClosed());
    EXPECT_FALSE(service->GetServerCore().GetRunGateCore().IsStarted());

    ASSERT_TRUE(service->Start(2, 0, 1, 0, 1, "127.0.0.1", gate.Port()));
    EXPECT_EQ(service->GetPlayerManager().GetPoolSize(), 2);
}

TEST_F(MMORPGServiceTest, AllServicesAreReadyWhenTheRunGateCenterGateAndMapServerServicesArePrepared) {
    auto* dataServer = Install<RecordingService>(EPeerService::DataServer);
    struct Case {
        bool runGate, centerGate, mapServer, ready;
    };
    // One row with all three prepared, then each of them missing alone, so every one is shown to
    // be necessary. The data server stays unprepared throughout, and the first row must be ready
    // all the same.
    for (const Case& c : {Case{true, true, true, true}, Case{false, true, true, false}, Case{true, false, true, false},
                          Case{true, true, false, false}}) {
        runGate->SetPrepared(c.runGate);
        centerGate->SetPrepared(c.centerGate);
        mapServer->SetPrepared(c.mapServer);
        dataServer->SetPrepared(false);  // not asked
        EXPECT_EQ(service->IsAllServiceReady(), c.ready) << c.runGate << c.centerGate << c.mapServer;
    }
    MMORPGService bare(threads);
    EXPECT_FALSE(bare.IsAllServiceReady()) << "no services installed";
}

TEST_F(MMORPGServiceTest, PushSendRefusesInvalidServerTypesAndGivesThePacketBack) {
    StartHere(1);
    struct Case {
        uint8_t src, dest;
        bool sent;
    };
    // 0 and 14 lie just outside the accepted range and 1 and 13 on its edges, each tried as source
    // and as destination. Two packets remain queued at the end.
    const Case cases[] = {{0, 7, false}, {14, 7, false}, {5, 0, false}, {5, 14, false}, {1, 13, true}, {13, 1, true}};
    int queued = 0;
    for (const Case& c : cases) {
        // Counted before the allocation: a refused packet brings the count back to this value,
        // while a sent one stays in use in the queue. No worker thread runs in this test to drain
        // it.
        const int32_t inUse = MMORPGPacket::GetInUseCount();
        MMORPGPacket* packet = AllocPacket();
        packet->SetSrcServerType(c.src);
        packet->SetDestServerType(c.dest);
        packet->SetPackDir(BALANCESERVER_TO_DATASERVER);
        EXPECT_EQ(service->PushSend(packet), c.sent);
        queued += c.sent;
        EXPECT_EQ(SendQueueCount(), queued);
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), inUse + (c.sent ? 1 : 0)) << "a refused packet is back in the pool";
        // The line is built for accepted pairs as well, where it must not occur. Each pair is
        // distinct, so a refused one is found exactly once.
        const std::string line = "MMORPGService::PushSend with Wrong SrcServerType = " + std::to_string(c.src) +
                                 ",DestServerType = " + std::to_string(c.dest) + " ";
        EXPECT_EQ(log.Count(ELogLevel::Warn, line), c.sent ? 0 : 1) << line;
    }
}

TEST_F(MMORPGServiceTest, SendsToTheLoginServerTheDataServerAndARunGateClient) {
    StartHere(1);
    auto [peer, slot] = ConnectQuietly(service->GetServerCore().GetRunGateCore());
    EXPECT_TRUE(service->SendToLoginServer(stRunGate, "ab", 2, atPlayerLogin, 0x1234));
    EXPECT_TRUE(service->SendToDataServer("c", 1, atInner));
    service->ServiceRunGateKickPlayer(slot, IServerObj::kFirstSerial, 42, 0x99, 7);
    // An index of -1 is only logged and queues nothing, so the queue holds three packets: login
    // server, data server and the first kick.
    service->ServiceRunGateKickPlayer(slot, IServerObj::kFirstSerial, -1, 0x99, 7);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "MMORPGService::ServiceRunGateKickPlayer  playerIndexInRunGate == -1"));
    EXPECT_EQ(SendQueueCount(), 3);

    // The workers start only after the queue has been counted, since they would empty it.
    RunThreads();
    const auto kick = ReadPacket(*peer);
    EXPECT_TRUE(SameHead(kick.head, MakeHead(atKickOutPlayer, stBalanceServer, stRunGate, 0x99, 42)));
    EXPECT_EQ(kick.body, Body({1, 4, 7}));
    // Both cluster packets travel over the one gate link, in the order they were sent. The login
    // packet keeps the source type its caller passed, while the data server packet carries the
    // balance server's own.
    const auto cluster = GatePackets(2);
    ASSERT_EQ(cluster.size(), 2u);
    EXPECT_TRUE(SameHead(cluster[0].head, MakeHead(atPlayerLogin, stRunGate, stLoginServer, 0x1234)));
    EXPECT_EQ(cluster[0].body, "ab");
    EXPECT_TRUE(SameHead(cluster[1].head, MakeHead(atInner, stBalanceServer, stDataServer)));
    EXPECT_EQ(cluster[1].body, "c");
}

TEST_F(MMORPGServiceTest, TheLanguageVersionReachesTheMapsAtTheNextTickAndOnlyAValidOne) {
    StartHere(1);
    // Neither value may leave anything pending, so the pass after the loop must broadcast nothing.
    for (int32_t version : {0, 3}) {
        service->SetAllServerVersion(version);
        EXPECT_TRUE(log.Contains(ELogLevel::Fatal,
                                 "MMORPGService::SetAllServerVersion Language Version invalid:" + std::to_string(version) + " !"));
    }
    Passes(1);
    EXPECT_TRUE(mapServer->broadcasts.empty());
    service->SetAllServerVersion(2);
    // Two passes but one broadcast: the version is sent once and not repeated on later passes.
    // After the leading 15 it takes four bytes, lowest first, so 2 becomes 2, 0, 0, 0.
    Passes(2);
    ASSERT_EQ(mapServer->broadcasts.size(), 1u);
    EXPECT_EQ(mapServer->broadcasts[0].payload, Body({15, 2, 0, 0, 0}));
    EXPECT_EQ(mapServer->broadcasts[0].packType, atInner);
}

}  // namespace
}  // namespace MMORPG
