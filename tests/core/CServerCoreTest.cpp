// The server core over real loopback sockets: a fake center gate, RunGate and
// map server peers, the core's send thread and a packet-process thread driven
// by a local thread manager.
#include "core/CServerCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/EngineProbe.h"
#include "net/FakeCenterGate.h"
#include "net/TestPeer.h"
#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

template <class Pred>
bool WaitUntil(Pred done) {
    return EngineProbe::WaitUntil(done);
}

// Holds a port on all interfaces, as another program listening on it would.
class PortBlocker {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. m_Port
    // is set only when bind, listen and getsockname all succeed; otherwise it stays 0, which the
    // failing-start test asserts against.
    PortBlocker() {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_Fd, 4) == 0 &&
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_Port = ntohs(addr.sin_port);
    }
    ~PortBlocker() { ::close(m_Fd); }
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// Built from the iterator pair, so the length is the byte count and a zero byte does not end the
// string.
std::string Body(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

class ServerCoreTest : public ::testing::Test {
protected:
    // The in-use count is static, shared by the whole process, so each test compares against its
    // own baseline rather than against zero.
    void SetUp() override { startCount = MMORPGPacket::GetInUseCount(); }
    // The order matters. The peers close first, then the core stops, and the threads end before
    // the core is destroyed because the packet-process lambda dereferences core every round. The
    // count is compared last, since packets still queued in the core are released only with it.
    // Stop also runs here after a test that has already called it.
    void TearDown() override {
        peers.clear();
        core->Stop();
        threads.ExitAll();
        core.reset();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount) << "every packet is back in the pool";
    }

    // Port 0 lets the system choose, so tests do not collide on fixed ports. The failing-start
    // cases pass an occupied port instead.
    bool Start(uint16_t runGatePort = 0, uint16_t mapServerPort = 0) {
        return core->Start(runGatePort, 1, mapServerPort, 1, "127.0.0.1", gate.Port());
    }
    // Started, the center gate's connection accepted, all threads running.
    void StartAndRun() {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(gate.Accept());
        // The lambda reads core through the fixture on each round, so core must stay alive until
        // ExitAll has returned. Both this thread and the core's own are registered before StartAll
        // sets them running.
        threads.AddThread("ThreadPackProcess Processer", [this](int32_t) { return PackProcessRound(*core); });
        core->StartThreads();
        threads.StartAll();
    }
    // The packet-process thread's loop as the central service runs it.
    static int32_t PackProcessRound(CServerCore& serverCore) {
        // Messages are processed before SendAll, so whatever this round leaves for SendAll goes
        // out in the same round instead of waiting for the next.
        serverCore.ProcessNetMessages();
        serverCore.SendAll();
        return 1;
    }

    // A peer connected and online on slot `index`, known by the listener's
    // line: the online list itself belongs to the packet-process thread.
    TestPeer& Connect(INetProcess& listener, uint32_t index) {
        // The parenthesis is closed by the text that follows for each listener. Index 1 on the
        // RunGate listener gives "RunGate(poolIndex = 1) Connect...OK!", and the character after
        // the number keeps slot 1 from matching slot 10.
        const std::string slot = "(poolIndex = " + std::to_string(index);
        const std::string line = &listener == &core->GetRunGateCore() ? "RunGate" + slot + ") Connect...OK!"
                                                                      : "MapServer" + slot + ", IP = 127.0.0.1) Connect...OK!";
        // Held by unique_ptr so that the returned reference stays valid when later connections
        // make the vector grow; tests keep several of these references at once.
        peers.push_back(std::make_unique<TestPeer>(listener.GetPort()));
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(peers.back()->Connected());
        // Waiting here brings connections online one at a time, which is what lets the caller know
        // the slot index in advance. Two peers connecting together could be given their slots in
        // either order.
        EXPECT_TRUE(WaitUntil([&] { return log.Contains(ELogLevel::Info, line); })) << line;
        return *peers.back();
    }

    // Takes whatever is queued now without waiting. Tests also call it and drop the result, just
    // to empty the queue.
    std::vector<PacketPtr> TakeReceived() {
        std::vector<PacketPtr> taken;
        core->TakeRecv(taken);
        return taken;
    }

    // Received packets until `n` arrived or the wait ran out.
    std::vector<ReceivedPacket> PopReceived(size_t n) {
        std::vector<ReceivedPacket> got;
        // The result of the wait is ignored, so on a timeout the caller gets fewer than n packets
        // and has to check the size. It can also get more than n, because each poll takes the
        // whole queue.
        WaitUntil([&] {
            for (const PacketPtr& p : TakeReceived()) {
                // The fields and body are copied out because the packet owners are destroyed when
                // this loop ends. The body is built with its length, so zero bytes survive.
                got.push_back({p->GetPackDir(), p->GetClientIndex(), p->GetPackHead(),
                               std::string(reinterpret_cast<const char*>(p->GetData()), static_cast<size_t>(p->GetLength()))});
            }
            return got.size() >= n;
        });
        return got;
    }

    // The lines Start and Stop write, in the order written.
    std::vector<std::string> CoreInfoLines() const {
        // Only these exact texts are kept, so connection lines and other messages logged in
        // between cannot disturb a comparison. Success, failure and stop lines are all in the set,
        // so an unexpected one shows up as a mismatch.
        static const std::set<std::string> lines{
            "Connecting CenterGateServer...", "Connect CenterGateServer Fail!", "Start() Connecting CenterGateServer...OK!",
            "Starting RunGate Service...", "RunGate Start Fail!", "Starting RunGate Service...OK!",
            "Starting MapServer Service...", "MapServer Start Fail!", "Starting MapServer Service...OK!",
            "Stoping RunGate Service...", "Stoping RunGate Service...OK!", "Stoping MapServer Service...",
            "Stoping MapServer Service...OK!", "DisConnecting   CenterGateServer Service...",
            "DisConnecting   CenterGateServer Service...OK!"};
        std::vector<std::string> out;
        for (const auto& e : log.Entries())
            if (e.level == ELogLevel::Info && lines.count(e.text)) out.push_back(e.text);
        return out;
    }

    int32_t startCount = 0;
    // Declared first, so it is already capturing when the core is built and is destroyed after the
    // core and the threads.
    LogCapture log;
    FakeCenterGate gate;
    ThreadManager threads;
    // Constructed from threads, so it must be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    std::unique_ptr<CServerCore> core = std::make_unique<CServerCore>(threads);
    std::vector<std::unique_ptr<TestPeer>> peers;
};

TEST_F(ServerCoreTest, StartConnectsAndListensThenStopUndoesItInOrder) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(gate.Accept());
    EXPECT_TRUE(core->GetRunGateCore().IsStarted());
    EXPECT_TRUE(core->GetMapServerCore().IsStarted());
    // Both listeners were asked for port 0, so each must report the real port it was given, not
    // the 0 it was started with.
    EXPECT_NE(core->GetRunGateCore().GetPort(), core->GetMapServerCore().GetPort());

    core->Stop();
    EXPECT_FALSE(core->GetRunGateCore().IsStarted());
    EXPECT_FALSE(core->GetMapServerCore().IsStarted());
    EXPECT_TRUE(core->GetCenterGateCore().IsClosing());
    EXPECT_TRUE(gate.WaitPeerClosed());
    // The whole list is compared, so a missing, extra or reordered line fails. The center gate
    // link comes up first and goes down last, while RunGate precedes MapServer in both directions.
    EXPECT_EQ(CoreInfoLines(), (std::vector<std::string>{
                                   "Connecting CenterGateServer...", "Start() Connecting CenterGateServer...OK!",
                                   "Starting RunGate Service...", "Starting RunGate Service...OK!",
                                   "Starting MapServer Service...", "Starting MapServer Service...OK!",
                                   "Stoping RunGate Service...", "Stoping RunGate Service...OK!",
                                   "Stoping MapServer Service...", "Stoping MapServer Service...OK!",
                                   "DisConnecting   CenterGateServer Service...",
                                   "DisConnecting   CenterGateServer Service...OK!"}));
}

// Each failing step undoes the earlier ones; the next Start on free ports works.
struct FailingStart {
    const char* name;
    bool gateAway;
    bool runGatePortTaken;
    bool mapServerPortTaken;
    // The exact lines expected from the failing Start alone, ending at the step that fails.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailingStart& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used because the fixture already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class ServerCoreFailingStartTest : public ServerCoreTest, public ::testing::WithParamInterface<FailingStart> {};

TEST_P(ServerCoreFailingStartTest, UndoesEarlierStepsAndALaterStartWorks) {
    const FailingStart& c = GetParam();
    // Made in every case and held to the end of the test, so the later Start succeeds because it
    // asks for port 0, not because the taken port was released.
    PortBlocker taken;
    ASSERT_NE(taken.Port(), 0);
    if (c.gateAway) gate.StopListening();

    // At most one port is the blocked one: RunGatePortTaken passes the blocked port and 0,
    // MapServerPortTaken passes 0 and the blocked port, and CenterGateAway passes two zeros.
    EXPECT_FALSE(Start(c.runGatePortTaken ? taken.Port() : 0, c.mapServerPortTaken ? taken.Port() : 0));
    // Compared before the second Start, which adds its own lines to the same log.
    EXPECT_EQ(CoreInfoLines(), c.lines);
    EXPECT_FALSE(core->GetRunGateCore().IsStarted());
    EXPECT_FALSE(core->GetMapServerCore().IsStarted());
    EXPECT_FALSE(core->GetCenterGateCore().IsConnected());
    EXPECT_TRUE(core->GetCenterGateCore().IsClosing()) << "no reconnect may follow a failed start";
    if (!c.gateAway) {
        // The failed start did reach the gate, so its connection is waiting to be accepted. Taking
        // it here also ensures that the Accept after the second Start gets the new connection and
        // not this closed one.
        ASSERT_TRUE(gate.Accept());
        EXPECT_TRUE(gate.WaitPeerClosed()) << "the link was disconnected";
    }
    // Empties the receive queue of anything the failed start left there.
    TakeReceived();

    if (c.gateAway) {
        ASSERT_TRUE(gate.Listen());
    }
    ASSERT_TRUE(Start());
    ASSERT_TRUE(gate.Accept());
    EXPECT_TRUE(core->GetRunGateCore().IsStarted());
    EXPECT_TRUE(core->GetMapServerCore().IsStarted());
    EXPECT_TRUE(core->GetCenterGateCore().IsConnected());
}

// The flags are gateAway, runGatePortTaken and mapServerPortTaken, and exactly one is true in each
// case. Every list ends with its "Fail!" line, so undoing the earlier steps must not write the
// "Stoping" or "DisConnecting" lines that Stop writes. The case name becomes part of the test
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, ServerCoreFailingStartTest,
    ::testing::Values(
        FailingStart{"CenterGateAway", true, false, false,
                     {"Connecting CenterGateServer...", "Connect CenterGateServer Fail!"}},
        FailingStart{"RunGatePortTaken", false, true, false,
                     {"Connecting CenterGateServer...", "Start() Connecting CenterGateServer...OK!",
                      "Starting RunGate Service...", "RunGate Start Fail!"}},
        FailingStart{"MapServerPortTaken", false, false, true,
                     {"Connecting CenterGateServer...", "Start() Connecting CenterGateServer...OK!",
                      "Starting RunGate Service...", "Starting RunGate Service...OK!", "Starting MapServer Service...",
                      "MapServer Start Fail!"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerCoreTest, StartThreadsRegistersTheSendThreadAndTheLinkThreadsOnceAndAgainAfterExit) {
    const std::vector<std::string> expected{"ServerCoreSendThread", "RazozIdaziz_RecvThread", "RazozIdaziz_SendThread"};
    auto names = [&] {
        std::vector<std::string> n;
        for (int i = 0; i < threads.GetCount(); ++i) n.push_back(threads.GetThread(i)->GetName());
        return n;
    };
    core->StartThreads();
    // The second call must add nothing: three names are expected, not six.
    core->StartThreads();
    EXPECT_EQ(names(), expected);
    // A console stop ends every thread; the next start must bring them back.
    threads.StopAll();
    threads.ExitAll();
    ASSERT_EQ(threads.GetCount(), 0);
    // The list is empty by now, so StartThreads has to register all three again. A flag that
    // merely remembered the first call would leave it empty.
    core->StartThreads();
    EXPECT_EQ(names(), expected);
}

TEST_F(ServerCoreTest, PacketsForRunGatesAndMapServersArriveFramedAtTheirConnectionInOrder) {
    StartAndRun();
    TestPeer& runGate0 = Connect(core->GetRunGateCore(), 0);
    TestPeer& runGate1 = Connect(core->GetRunGateCore(), 1);
    TestPeer& mapServer = Connect(core->GetMapServerCore(), 0);

    std::string expected[3];
    TestPeer* peer[3] = {&runGate0, &runGate1, &mapServer};
    for (int i = 0; i < 90; ++i) {
        // Packets take turns between the three peers: i = 3 goes to RunGate client 0, i = 4 to
        // RunGate client 1 and i = 5 to map server client 0.
        const int to = i % 3;
        const bool toMap = to == 2;
        const tagPackHead head =
            MakeHead(atNormal, stBalanceServer, toMap ? stMapServer : stRunGate, 1000 + i, static_cast<uint16_t>(i));
        // Each body has 7 more filler bytes than the one before, from 8 bytes at i = 0 to 632 at i
        // = 89, so a wrong length in any frame shifts everything after it.
        const std::string body = "packet " + std::to_string(i) + std::string(static_cast<size_t>(i * 7), 'x');
        const uint32_t client = toMap ? 0 : static_cast<uint32_t>(to);
        ASSERT_TRUE(core->PushSend(
            OutgoingPacket(toMap ? BALANCESERVER_TO_MAPSERVER : BALANCESERVER_TO_RUNGATE, client, head, body)));
        // TCP keeps no message boundaries, so the frames are joined and compared as one byte
        // stream per peer. Order is checked within a peer, not between peers.
        expected[to] += PacketFrame(head, body);
    }
    for (int to = 0; to < 3; ++to) {
        SCOPED_TRACE(to);
        EXPECT_EQ(peer[to]->Read(expected[to].size()), expected[to]);
    }
    EXPECT_EQ(log.Count(ELogLevel::Error), 0);
    // The sum is 90 * 7 for "packet ", 170 digits and 7 * 4005 filler bytes, 28835 in total.
    // Packet heads are not part of it.
    EXPECT_EQ(core->GetSendCounter().GetTotalBytes(), [] {
        uint64_t n = 0;
        for (int i = 0; i < 90; ++i) n += 7 + std::to_string(i).size() + static_cast<size_t>(i * 7);
        return n;
    }()) << "the send counter takes the body lengths";
}

TEST_F(ServerCoreTest, PacketsForTheClusterServersGoToTheCenterGateInOrder) {
    StartAndRun();
    const int dirs[] = {BALANCESERVER_TO_DATASERVER, BALANCESERVER_TO_GAMESERVER, BALANCESERVER_TO_INTERFACESERVER,
                        BALANCESERVER_TO_LOGINSERVER, BALANCESERVER_TO_DATASERVER};
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        // The head names stLoginServer as destination in all five packets while the direction
        // varies, so the routing must follow the packet's direction and not its head.
        const tagPackHead head = MakeHead(atInner, stBalanceServer, stLoginServer, 77 + i);
        const std::string body = "to the center gate " + std::to_string(i);
        ASSERT_TRUE(core->PushSend(OutgoingPacket(dirs[i], 0, head, body)));
        expected.push_back(HeadBytes(head) + body);
    }
    std::vector<std::string> got;
    for (const std::vector<uint8_t>& payload : gate.ReadPayloads(5)) got.push_back(AsString(payload));
    EXPECT_EQ(got, expected);
}

// The routing thread's packets for the center gate, routed or handed straight
// to the link, reach the link together at its SendAll, in their order.
TEST_F(ServerCoreTest, TheRoutingThreadsCenterGatePacketsReachTheLinkAtSendAllInTheirOrder) {
    // The core's threads are not started here, so nothing drains the link's queue and the counts
    // below are exact.
    ASSERT_TRUE(Start());
    ASSERT_TRUE(gate.Accept());
    VoServerClient& link = core->GetCenterGateCore();
    std::vector<std::string> expected;
    // Starts at -1 so that a router thread that never got as far as the reading cannot pass for an
    // empty queue.
    int queuedBeforeSendAll = -1;
    std::thread router([&] {
        // Called on the router thread itself, ahead of its first push, because it concerns the
        // thread that calls it.
        core->RouteOnThisThread();
        for (int i = 0; i < 4; ++i) {
            const tagPackHead head = MakeHead(i % 2 ? atHeart : atInner, stBalanceServer, stGameServer, 50 + i);
            const std::string body = "in order " + std::to_string(i);
            MMORPGPacket* packet = OutgoingPacket(BALANCESERVER_TO_GAMESERVER, 0, head, body);
            // Odd packets go straight to the link and even ones through PushSend. Keeping the two
            // kinds in separate queues would deliver 0, 2, 1, 3 instead of 0, 1, 2, 3.
            if (i % 2) core->PushToCenterGate(packet);
            else core->PushSend(packet);
            expected.push_back(HeadBytes(head) + body);
        }
        queuedBeforeSendAll = link.SendQueueCount();
        core->SendAll();
    });
    // Joining first means the values the lambda wrote can be read here without a lock.
    router.join();
    EXPECT_EQ(queuedBeforeSendAll, 0);
    EXPECT_EQ(link.SendQueueCount(), 4);
    // Runs the link's sending by hand on the test thread, in place of its send thread.
    EXPECT_EQ(link.SendRound(), 0);
    std::vector<std::string> got;
    for (const std::vector<uint8_t>& payload : gate.ReadPayloads(4)) got.push_back(AsString(payload));
    EXPECT_EQ(got, expected);
}

TEST_F(ServerCoreTest, PacketsOfOtherDirectionsAreDroppedWithTheirDirectionLoggedAndStillGraded) {
    StartAndRun();
    core->SetGrading(true);
    // Zero, directions that do not start at this server, and numbers on both sides of the usual
    // range. All pass PushSend, which looks at the server types; the direction is judged only when
    // the packet is routed.
    const int dirs[] = {0, RUNGATE_TO_BALANCESERVER, MAPSERVER_TO_BALANCESERVER, LOGINSERVER_TO_INTERFACESERVER,
                        CENTERGATESERVER_TO_RAZOZIDAZIZ, 27, -1};
    for (int dir : dirs)
        ASSERT_TRUE(core->PushSend(OutgoingPacket(dir, 0, MakeHead(atNormal, stBalanceServer, stMapServer, 1, 2),
                                                  Body({9, 3, 1}))));
    ASSERT_TRUE(WaitUntil([&] { return log.Count(ELogLevel::Error, "Unknown PackDir = ") == 7; }));
    for (int dir : dirs) EXPECT_TRUE(log.Contains(ELogLevel::Error, "Unknown PackDir = " + std::to_string(dir)));
    // The cell key comes from the first two body bytes, 9 * 256 + 3 = 2307, and the Size of 3
    // covers the whole body, those two bytes included.
    EXPECT_EQ(core->GetPackGrade().GetCell(LOGINSERVER_TO_INTERFACESERVER, atNormal, 9 * 256 + 3).Count, 1u);
    EXPECT_EQ(core->GetPackGrade().GetCell(LOGINSERVER_TO_INTERFACESERVER, atNormal, 9 * 256 + 3).Size, 3u);
    // The pool balance is checked when the threads have ended.
}

TEST_F(ServerCoreTest, PushSendRefusesInvalidServerTypesAndGivesThePacketBack) {
    struct Types {
        uint8_t src, dest;
    };
    // 0 and stMax lie just outside the accepted range, so each end is tried for both source and
    // destination; 255 is the largest value the byte can hold.
    for (Types t : {Types{0, stMapServer}, Types{stMax, stMapServer}, Types{stBalanceServer, 0},
                    Types{stBalanceServer, stMax}, Types{255, 255}}) {
        SCOPED_TRACE(testing::Message() << int(t.src) << " -> " << int(t.dest));
        EXPECT_FALSE(core->PushSend(OutgoingPacket(BALANCESERVER_TO_MAPSERVER, 0, MakeHead(atNormal, t.src, t.dest, 1, 1), "x")));
        // PushSend owns the packet even when it refuses it, so the count must be back at the
        // baseline as soon as it returns and the caller must not release it again.
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount);
        EXPECT_EQ(core->GetSendQueueCount(), 0);
    }
    EXPECT_FALSE(core->PushSend(nullptr));
    EXPECT_TRUE(core->PushSend(OutgoingPacket(BALANCESERVER_TO_MAPSERVER, 0, MakeHead(atNormal, 13, 1, 1, 1), "x")));
    // No send thread runs in this test, so the accepted packet stays queued until TearDown
    // destroys the core, and the pool check there covers its return.
    EXPECT_EQ(core->GetSendQueueCount(), 1);
}

// A full receive queue stops the listeners taking engine messages; what waits
// there comes through, in order, once the service takes packets again.
TEST_F(ServerCoreTest, AFullReceiveQueueLeavesFurtherFramesWithTheEngine) {
    StartAndRun();
    // Taken out first so that it does not use up one of the ten places counted below.
    ASSERT_EQ(PopReceived(1).size(), 1u);  // the center gate's connect result
    TestPeer& runGate = Connect(core->GetRunGateCore(), 0);
    TakeReceived();
    constexpr int kBound = 10;
    constexpr int kFrames = 30;
    core->SetMaxRecvQueue(kBound);
    IQZNetService& engine = core->GetRunGateCore().Engine();
    for (int i = 0; i < kFrames; ++i) {  // one engine message each
        // The counter is read before the write and awaited after it, so every frame becomes a
        // message of its own. TCP could otherwise merge several writes into one message, and the
        // queue would not stop at exactly kBound.
        const uint64_t pushed = engine.GetStatistic(nsPushRecvMsgTotal);
        ASSERT_TRUE(runGate.Write(PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 100 + i, 7), Body({5, 7}))));
        ASSERT_TRUE(WaitUntil([&] { return engine.GetStatistic(nsPushRecvMsgTotal) > pushed; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return core->GetRecvQueueCount() == kBound; }));
    EXPECT_TRUE(core->IsRecvQueueFull());
    // Ten of the thirty frames fill the queue. The check asks for at least one with the engine
    // rather than an exact count of the others.
    EXPECT_GE(engine.GetStatistic(nsRecvQueue), 1u);  // the rest waits with the engine

    // One poll cannot return all thirty: taking the first batch frees the queue, the listener
    // resumes, and later polls collect the rest.
    const std::vector<ReceivedPacket> got = PopReceived(kFrames);
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].head.SessionID, static_cast<uint32_t>(100 + i));
    EXPECT_FALSE(core->IsRecvQueueFull());
}

TEST_F(ServerCoreTest, RunGateFramesReachTakeRecvCountedAndGraded) {
    StartAndRun();
    const std::vector<ReceivedPacket> connected = PopReceived(1);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].dir, CENTERGATESERVER_TO_RAZOZIDAZIZ);
    EXPECT_EQ(connected[0].head.Type, atConnectResult);
    // Earlier traffic may already have been counted, so the test measures the difference from
    // here.
    const uint64_t bytesBefore = core->GetRecvCounter().GetTotalBytes();

    // Occupies slot 0 so that the peer under test is client 1; an index left at its zero default
    // would then be noticed.
    Connect(core->GetRunGateCore(), 0);
    TestPeer& runGate = Connect(core->GetRunGateCore(), 1);
    core->SetGrading(true);
    const tagPackHead normal = MakeHead(atNormal, stRunGate, stBalanceServer, 42, 7);
    const tagPackHead heart = MakeHead(atHeart, stRunGate, stBalanceServer, 42, 7);
    // Three frames go out in a single write, so the receiver has to split them by their own
    // lengths.
    ASSERT_TRUE(runGate.Write(PacketFrame(normal, Body({5, 7, 1, 2})) + PacketFrame(heart, Body({5, 7})) +
                              PacketFrame(normal, Body({5, 7}))));
    const std::vector<ReceivedPacket> got = PopReceived(3);
    ASSERT_EQ(got.size(), 3u);
    for (const ReceivedPacket& p : got) {
        EXPECT_EQ(p.dir, RUNGATE_TO_BALANCESERVER);
        EXPECT_EQ(p.client, 1u);
    }
    EXPECT_TRUE(SameHead(got[0].head, normal));
    EXPECT_EQ(got[0].body, Body({5, 7, 1, 2}));
    EXPECT_TRUE(SameHead(got[1].head, heart));
    // Bodies of 4, 2 and 2 bytes make 8; heads are not counted.
    EXPECT_EQ(core->GetRecvCounter().GetTotalBytes() - bytesBefore, 8u);

    // A reference to the live table, so the last check of the test sees its state after the
    // disconnect.
    const PackGrade& grade = core->GetPackGrade();
    EXPECT_EQ(grade.GetCell(RUNGATE_TO_BALANCESERVER, atNormal, 5 * 256 + 7).Count, 2u);
    // The two normal packets share the key 5 * 256 + 7 = 1287. Their bodies are 4 and 2 bytes
    // long, and the expected Size is the longer one, not the sum.
    EXPECT_EQ(grade.GetCell(RUNGATE_TO_BALANCESERVER, atNormal, 5 * 256 + 7).Size, 4u);
    // A heart packet is keyed by its first body byte alone, 5, although the body also holds a 7.
    EXPECT_EQ(grade.GetCell(RUNGATE_TO_BALANCESERVER, atHeart, 5).Count, 1u);

    // Switched off before the close, so the disconnect packet that follows is received but leaves
    // no mark in the table.
    core->SetGrading(false);
    runGate.Close();
    const std::vector<ReceivedPacket> closed = PopReceived(1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].dir, RUNGATE_TO_BALANCESERVER);
    EXPECT_EQ(closed[0].head.Type, atDisconnect);
    EXPECT_EQ(closed[0].client, 1u);
    EXPECT_EQ(grade.GetCell(RUNGATE_TO_BALANCESERVER, atDisconnect, 0).Count, 0u) << "grading was off";
}

}  // namespace
}  // namespace MMORPG
