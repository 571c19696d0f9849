#include "net/VoServerClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/EngineProbe.h"
#include "net/FakeCenterGate.h"
#include "packet/MMORPGPacketPool.h"
#include "runtime/SafeFormat.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

class TestClient final : public VoServerClient {
public:
    using VoServerClient::VoServerClient;
    void OnGetPack(const tagPackHead&, const uint8_t*, int) override { ++packs; }
    void OnDisconnected() override { ++drops; }
    std::atomic<int> packs{0};
    std::atomic<int> drops{0};
};

class VoServerClientTest : public ::testing::Test {
protected:
    void SetUp() override { m_StartCount = MMORPGPacket::GetInUseCount(); }
    void TearDown() override {
        client.Disconnect();
        threads.ExitAll();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), m_StartCount) << "packets left out of the pool";
    }

    static MMORPGPacket* Packet(int src, int type) {
        MMORPGPacket* p = AllocPacket();
        p->SetSrcServerType(static_cast<uint8_t>(src));
        p->SetType(static_cast<uint8_t>(type));
        p->SetDestServerType(stCenterGateServer);
        return p;
    }

    // Connected to `server`, which then goes away: the link stays down and queues.
    void ConnectThenLoseThePeer(FakeCenterGate& server) {
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(server.Accept());
        server.StopListening();
        server.CloseConnection();
        EXPECT_FALSE(client.Reconnect());
        ASSERT_FALSE(client.IsConnected());
    }
    // Back up and the queue written: the session ids of what `server` received.
    std::vector<uint32_t> ReconnectAndSend(FakeCenterGate& server, size_t expected) {
        EXPECT_TRUE(server.Listen());
        EXPECT_TRUE(client.Reconnect());
        EXPECT_TRUE(server.Accept());
        EXPECT_EQ(client.SendRound(), 0);
        std::vector<uint32_t> sessions;
        for (const auto& payload : server.ReadPayloads(expected)) {
            tagPackHead head;
            head.ReadFromBuffer(payload.data(), payload.size());
            sessions.push_back(head.SessionID);
        }
        return sessions;
    }

    ThreadManager threads;
    TestClient client{threads};
    int32_t m_StartCount = 0;
};

TEST_F(VoServerClientTest, DefaultNameRecorderAndThreadNames) {
    EXPECT_EQ(client.GetName(), "VoServerClient");
    EXPECT_EQ(client.GetRecorderId(), 7);
    EXPECT_FALSE(client.IsConnected());
    client.StartThreads();
    ASSERT_EQ(threads.GetCount(), 2);
    EXPECT_EQ(threads.GetThread(0)->GetName(), "VoServerClient_RecvThread");
    EXPECT_EQ(threads.GetThread(1)->GetName(), "VoServerClient_SendThread");
}

TEST_F(VoServerClientTest, RefusedPacketsAreLoggedAndGoBackToThePool) {
    const std::string srcLine = "VoServerClient::PushSend  SrcServerType(%d) <= MMORPG::stMin || SrcServerType >= MMORPG::stMax";
    const std::string typeLine = "VoServerClient::PushSend  Type(%d) < atNormal || Type >= atMax";
    struct Case {
        int src, type;
        std::string line;
    };
    const Case cases[] = {
        {stMin, atNormal, SafeFormat(srcLine.c_str(), 0)},
        {stMax, atNormal, SafeFormat(srcLine.c_str(), 14)},
        {stMin, atMax, SafeFormat(srcLine.c_str(), 0)},  // the server type is checked first
        {stBalanceServer, atMax, SafeFormat(typeLine.c_str(), 15)},
        {stBalanceServer, 0, SafeFormat(typeLine.c_str(), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MMORPGPacket* packet = Packet(c.src, c.type);
        const int32_t before = MMORPGPacket::GetInUseCount();
        LogCapture cap;
        client.PushSend(packet);
        EXPECT_EQ(cap.Count(ELogLevel::Error, c.line), 1);
        EXPECT_EQ(cap.Size(), 1u);
        EXPECT_EQ(client.SendQueueCount(), 0);
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), before - 1);
    }
}

TEST_F(VoServerClientTest, AcceptsPooledPacketsOnlyAndDisconnectGivesThemBack) {
    client.PushSend(Packet(stBalanceServer, atNormal));
    client.PushSend(Packet(stMapServer, 14));
    EXPECT_EQ(client.SendQueueCount(), 2);
    MMORPGPacket_Stack copy;  // a working copy is never queued
    copy.SetSrcServerType(stBalanceServer);
    copy.SetType(atNormal);
    client.PushSend(&copy);
    client.PushSend(nullptr);
    EXPECT_EQ(client.SendQueueCount(), 2);
    client.Disconnect();
    EXPECT_EQ(client.SendQueueCount(), 0);
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), m_StartCount);
}

TEST_F(VoServerClientTest, ReconnectReportsEachDropOnce) {
    FakeCenterGate server;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(client.Reconnect());  // a drop, and a new connection
    EXPECT_EQ(client.drops.load(), 1);
    ASSERT_TRUE(server.Accept());

    server.StopListening();
    EXPECT_FALSE(client.Reconnect());  // a second drop, and the peer is away
    EXPECT_FALSE(client.Reconnect());  // still the same outage
    EXPECT_EQ(client.drops.load(), 2);
    EXPECT_FALSE(client.IsConnected());

    ASSERT_TRUE(server.Listen());
    EXPECT_TRUE(client.Reconnect());
    EXPECT_EQ(client.drops.load(), 2);
    EXPECT_TRUE(client.IsConnected());
}

// While the peer is away the queue keeps at most its bound; the rest goes back
// to the pool with a log line, and what was kept goes out once the peer is back.
TEST_F(VoServerClientTest, ALinkThatIsDownQueuesNoMoreThanItsBound) {
    FakeCenterGate server;
    ConnectThenLoseThePeer(server);

    client.SetMaxQueuedSends(10);
    const int32_t inUse = MMORPGPacket::GetInUseCount();
    LogCapture cap;
    for (int i = 0; i < 100; ++i) {
        MMORPGPacket* p = Packet(stBalanceServer, atNormal);
        p->SetSessionID(static_cast<uint32_t>(i));
        client.PushSend(p);
    }
    EXPECT_EQ(client.SendQueueCount(), 10);
    EXPECT_EQ(client.DroppedSends(), 90u);
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), inUse) << "the queue holds frames: every packet is back in the pool";
    // One line for the run of drops, not one per packet.
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "VoServerClient send queue holds 10 packets (link down), packet dropped, 1 so far"), 1);
    EXPECT_FALSE(cap.Contains(ELogLevel::Warn, "2 so far"));

    const std::vector<uint32_t> sent = ReconnectAndSend(server, 10);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent.back(), 9u);  // the first ten were kept, in order
}

// A batch meets the checks and the bound of single pushes, packet by packet in
// order, and reaches the queue behind what was there.
TEST_F(VoServerClientTest, ABatchIsCheckedAndBoundedPacketByPacketInOrder) {
    FakeCenterGate server;
    ConnectThenLoseThePeer(server);
    client.SetMaxQueuedSends(4);
    auto numbered = [](MMORPGPacket* p, uint32_t session) {
        p->SetSessionID(session);
        return p;
    };
    client.PushSend(numbered(Packet(stBalanceServer, atNormal), 100));
    const int32_t inUse = MMORPGPacket::GetInUseCount();
    LogCapture cap;
    LinkFrames batch;
    client.AddToBatch(numbered(Packet(stBalanceServer, atNormal), 0), batch);
    client.AddToBatch(numbered(Packet(stMin, atNormal), 1), batch);  // refused: no source server type
    client.AddToBatch(numbered(Packet(stBalanceServer, atHeart), 2), batch);
    client.AddToBatch(numbered(Packet(stBalanceServer, atMax), 3), batch);  // refused: no such action type
    client.AddToBatch(numbered(Packet(stMapServer, atInner), 4), batch);
    client.AddToBatch(numbered(Packet(stBalanceServer, atNormal), 5), batch);  // past the bound
    EXPECT_EQ(batch.Count(), 4u);
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), inUse) << "refused or framed: all six back in the pool at once";
    EXPECT_EQ(cap.Count(ELogLevel::Error), 2);
    EXPECT_EQ(client.SendQueueCount(), 1) << "nothing queued before the hand-over";

    client.PushSendBatch(batch);
    EXPECT_EQ(client.SendQueueCount(), 4);
    EXPECT_EQ(client.DroppedSends(), 1u);
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "VoServerClient send queue holds 4 packets (link down), packet dropped, 1 so far"), 1);
    EXPECT_EQ(ReconnectAndSend(server, 4), (std::vector<uint32_t>{100, 0, 2, 4}));
}

// The bound counts what the send thread took but could not write yet: a peer
// that stops reading holds at most the bound of frames, not the bound twice.
TEST_F(VoServerClientTest, PacketsTakenButNotWrittenCountAgainstTheBound) {
    FakeCenterGate server;  // accepts, then never reads
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Accept());
    constexpr int kBound = 100;
    client.SetMaxQueuedSends(kBound);
    const int32_t inUse = MMORPGPacket::GetInUseCount();
    const std::string body(256 * 1024, 'x');  // 100 of them overfill the sockets' buffers
    const auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            MMORPGPacket* p = Packet(stBalanceServer, atNormal);
            p->ReadData(body.data(), static_cast<int>(body.size()));
            client.PushSend(p);
        }
    };
    push(kBound);
    std::thread sender([&] { client.SendRound(); });  // takes the batch, then blocks in a write
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return client.SendQueueCount() < kBound; }));
    const int room = kBound - client.SendQueueCount();
    push(kBound);
    // The sender may write a few more meanwhile, which makes room; the peer reads none.
    EXPECT_GT(client.DroppedSends(), 0u) << "the queue refilled only to the bound";
    EXPECT_LE(client.DroppedSends(), static_cast<uint64_t>(kBound - room));
    EXPECT_LE(client.SendQueueCount(), kBound);
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), inUse);
    client.Disconnect();  // ends the blocked write; the rest goes back to the pool
    sender.join();
}

}  // namespace
}  // namespace MMORPG
