#include "net/CenterGateServerCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/FakeCenterGate.h"
#include "net/WireFrames.h"
#include "net/IPackRecorder.h"
#include "net/tagConnectOk.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "runtime/Clock.h"
#include "runtime/SafeFormat.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Received {
    tagPackHead head;
    int dir = 0;
    std::vector<uint8_t> body;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

class CenterGateLinkTest : public ::testing::Test {
protected:
    void SetUp() override { m_StartCount = MMORPGPacket::GetInUseCount(); }
    void TearDown() override {
        link.Disconnect();
        threads.ExitAll();
        recvQueue.Clear();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), m_StartCount) << "packets left out of the pool";
    }

    std::optional<Received> WaitPacket(std::chrono::milliseconds limit = 5s) {
        MMORPGPacket_Stack p;
        if (!WaitUntil([&] { return recvQueue.PacketPop(&p); }, limit)) return std::nullopt;
        return Received{p.GetPackHead(), p.GetPackDir(), {p.GetData(), p.GetData() + p.GetLength()}};
    }

    // An internal packet of the link: from the center gate to us, direction 24.
    void ExpectInner(uint8_t type, const std::vector<uint8_t>& body) {
        const auto p = WaitPacket();
        ASSERT_TRUE(p) << "no packet of type " << int(type);
        EXPECT_EQ(p->head.Type, type);
        EXPECT_EQ(p->body, body);
        EXPECT_EQ(p->dir, CENTERGATESERVER_TO_RAZOZIDAZIZ);
        EXPECT_EQ(p->head.SrcServerType, stCenterGateServer);
        EXPECT_EQ(p->head.DestServerType, stBalanceServer);
        EXPECT_EQ(p->head.PlayerIndex, 0);
        EXPECT_EQ(p->head.SessionID, 0u);
    }

    void Connect() {
        ASSERT_TRUE(link.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(server.Accept());
        ExpectInner(atConnectResult, {1});
    }
    void ConnectAndRun() {
        Connect();
        link.StartThreads();
        threads.StartAll();
    }

    // One round of each link thread, run by the test instead of the thread
    // (whose rounds it must not overlap), so that the round has surely run
    // when the test looks: with the manual clock, rounds are where a due
    // reconnect happens.
    void ReceiveRound() { link.RecvRound(); }
    void SendRound() { link.SendRound(); }

    // The center gate stops listening (first, or the immediate reconnect may
    // still get through) and drops the link; receive rounds until the link saw it.
    void CenterGateGoesAway() {
        server.StopListening();
        server.CloseConnection();
        ASSERT_TRUE(WaitUntil([&] {
            ReceiveRound();
            return !link.IsConnected();
        }));
        ExpectInner(atDisconnect, {});
    }

    // Reads until the center gate has a payload of `session`: the send thread
    // is then past everything pushed before it.
    bool ReadUntilSession(uint32_t session) {
        for (size_t n = 1;; ++n) {
            const auto& got = server.ReadPayloads(n);
            if (got.size() < n) return false;
            tagPackHead head;
            head.ReadFromBuffer(got.back().data(), sizeof head);
            if (head.SessionID == session) return true;
        }
    }

    // The server sends one packet; the link must deliver it.
    void ExpectRoundTripFromServer(uint32_t session) {
        const auto body = Bytes({9, 8, 7});
        const std::string frame = PacketFrame(MakeHead(atNormal, 4, 5, session, 3), AsString(body));
        ASSERT_TRUE(server.Write(frame.data(), frame.size()));
        const auto p = WaitPacket();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->head.SessionID, session);
        EXPECT_EQ(p->body, body);
    }

    // One packet for the login server, pushed on the link.
    void PushOne(uint32_t session) {
        MMORPGPacket* p = AllocPacket();
        p->SetSessionID(session);
        p->SetType(atNormal);
        p->SetSrcServerType(stBalanceServer);
        p->SetDestServerType(stLoginServer);
        link.PushSend(p);
    }

    // We push one packet; the server must read it.
    void ExpectRoundTripToServer(uint32_t session) {
        PushOne(session);
        const auto& got = server.ReadPayloads(1);
        ASSERT_EQ(got.size(), 1u);
        tagPackHead head;
        head.ReadFromBuffer(got[0].data(), sizeof head);
        EXPECT_EQ(head.SessionID, session);
    }

    FakeCenterGate server;
    CThreadQueue<MMORPGPacket> recvQueue;
    ThreadManager threads;
    CenterGateServerCore link{&recvQueue, threads};
    int32_t m_StartCount = 0;
};

TEST_F(CenterGateLinkTest, FirstConnectLogsAndQueuesConnectResultOne) {
    LogCapture cap;
    ASSERT_TRUE(link.Connect("127.0.0.1", server.Port()));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, SafeFormat("CenterGateServerCore::Connect 127.0.0.1:%d OK!Socket:%d", server.Port(),
                                                         link.GetSocket().GetSocketNumber())));
    ExpectInner(atConnectResult, {1});
    tagConnectOk ok;
    EXPECT_EQ(ok.ReadFromBuffer("\x01", 1), 1u);
    EXPECT_EQ(ok.Result, 1);
    EXPECT_EQ(recvQueue.Count(), 0);
}

TEST_F(CenterGateLinkTest, RefusedConnectLogsDisconnectsAndQueuesNothing) {
    const uint16_t port = server.Port();
    server.StopListening();
    LogCapture cap;
    EXPECT_FALSE(link.Connect("127.0.0.1", port));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, SafeFormat("CenterGateServerCore::Connect 127.0.0.1:%d failed:Connection refused!", port)));
    EXPECT_TRUE(link.IsClosing());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(recvQueue.Count(), 0);
}

TEST_F(CenterGateLinkTest, FramesSplitAnywhereBecomePacketsWithDirection24) {
    ConnectAndRun();
    std::vector<uint8_t> big(20000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    const std::vector<std::pair<tagPackHead, std::vector<uint8_t>>> sent = {
        {MakeHead(atNormal, stLoginServer, stBalanceServer, 0x01020304, 7), Bytes({'h', 'e', 'l', 'l', 'o'})},
        {MakeHead(atInner, stGameServer, stBalanceServer, 42), {}},
        {MakeHead(14, stDataServer, stBalanceServer, 5, 65535), big},
    };
    std::string stream;
    for (size_t i = 0; i < sent.size(); ++i) {
        stream += PacketFrame(sent[i].first, AsString(sent[i].second));
        if (i == 0) stream += Frame("\x01\x02\x03\x04\x05");  // a payload shorter than a header is dropped
    }
    // Splits inside the frame head, the packet header and the body.
    size_t at = 0;
    for (const size_t len : {1, 2, 4, 1, 9, 3, 17, 40, 5000}) {
        ASSERT_TRUE(server.Write(stream.data() + at, len));
        at += len;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(server.Write(stream.data() + at, stream.size() - at));

    // In order: a packet made of the short payload would come second and fail the checks.
    for (const auto& [head, body] : sent) {
        const auto p = WaitPacket();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->dir, CENTERGATESERVER_TO_RAZOZIDAZIZ);
        EXPECT_EQ(p->head.SessionID, head.SessionID);
        EXPECT_EQ(p->head.PlayerIndex, head.PlayerIndex);
        EXPECT_EQ(p->head.Type, head.Type);
        EXPECT_EQ(p->head.DestServerType, head.DestServerType);
        EXPECT_EQ(p->head.SrcServerType, head.SrcServerType);
        EXPECT_EQ(p->body, body);
    }
    EXPECT_EQ(recvQueue.Count(), 0) << "the short payload must produce nothing";
    EXPECT_EQ(link.GetRecvCounter().GetTotalBytes(), 9u + 5 + 9 + 9 + big.size());
}

TEST_F(CenterGateLinkTest, PushedPacketsReachTheServerFramedAndInOrder) {
    ConnectAndRun();
    constexpr int kCount = 3000;
    uint64_t frameBytes = 0;
    for (int i = 0; i < kCount; ++i) {
        MMORPGPacket* p = AllocPacket();
        p->SetSessionID(static_cast<uint32_t>(i));
        p->SetType(atNormal);
        p->SetSrcServerType(stBalanceServer);
        p->SetDestServerType(stLoginServer);
        const std::vector<uint8_t> body(static_cast<size_t>(i % 60), static_cast<uint8_t>(i));
        p->ReadData(body.data(), static_cast<int>(body.size()));
        frameBytes += 6 + 9 + body.size();
        link.PushSend(p);
    }
    const auto& got = server.ReadPayloads(kCount);
    ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        tagPackHead head;
        head.ReadFromBuffer(got[i].data(), sizeof head);
        ASSERT_EQ(head.SessionID, static_cast<uint32_t>(i));
        ASSERT_EQ(head.SrcServerType, stBalanceServer);
        ASSERT_EQ(got[i].size(), 9u + static_cast<size_t>(i % 60));
        for (size_t b = 9; b < got[i].size(); ++b) ASSERT_EQ(got[i][b], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(link.GetSendCounter().GetTotalBytes(), frameBytes);
}

// Records what the link hands to recorder 5 (both link threads call it).
struct TestRecorder final : IPackRecorder {
    void RecordRecv(const uint8_t* bytes, size_t length) override {
        std::lock_guard lock(mutex);
        received.emplace_back(bytes, bytes + length);
    }
    void RecordSend(const uint8_t* bytes, size_t length, uint32_t sessionId) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(bytes, bytes + length);
        sessions.push_back(sessionId);
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> received, sent;
    std::vector<uint32_t> sessions;
};
TestRecorder g_Recorder;

TEST_F(CenterGateLinkTest, TrafficIsRecordedByRecorderFive) {
    g_Recorder.received.clear();
    g_Recorder.sent.clear();
    g_Recorder.sessions.clear();
    SetPackRecorderFinder([](int id) -> IPackRecorder* { return id == 5 ? &g_Recorder : nullptr; });
    ConnectAndRun();
    const std::string payload = HeadBytes(MakeHead(atNormal, 4, 5, 31, 1)) + "\x01\x02";
    const std::string frame = Frame(payload);
    ASSERT_TRUE(server.Write(frame.data(), frame.size()));
    ASSERT_TRUE(WaitPacket());
    ExpectRoundTripToServer(32);
    link.Disconnect();
    threads.ExitAll();
    SetPackRecorderFinder(nullptr);
    ASSERT_EQ(g_Recorder.received.size(), 1u);
    EXPECT_EQ(AsString(g_Recorder.received[0]), payload);
    ASSERT_EQ(g_Recorder.sent.size(), 1u);
    EXPECT_EQ(g_Recorder.sent[0].size(), 6u + 9u);  // the whole frame as written
    EXPECT_EQ(g_Recorder.sessions, std::vector<uint32_t>{32});
}

TEST_F(CenterGateLinkTest, PeerCloseReportsDisconnectThenReconnectsWithResultZero) {
    ConnectAndRun();
    LogCapture cap;
    // Half a frame before the drop: the new connection must start a clean stream.
    const std::string frame = PacketFrame(MakeHead(atNormal, 4, 5, 1, 1), "\x01\x02\x03");
    ASSERT_TRUE(server.Write(frame.data(), 10));
    std::this_thread::sleep_for(20ms);
    server.CloseConnection();

    ExpectInner(atDisconnect, {});
    ASSERT_TRUE(server.Accept());
    ExpectInner(atConnectResult, {0});
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "VoServerClient::ThreadRecvPack Connection has been gracefully closed!"));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "RazozIdaziz Disconnect!"));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "Reconnect CenterGateServer OK!"));

    ExpectRoundTripFromServer(77);
    ExpectRoundTripToServer(78);
}

// A frame that fails its checksum breaks the link as a drop would: the frames
// before it are delivered, the rest of the stream is not, and the link
// reconnects and serves the new connection.
TEST_F(CenterGateLinkTest, ABadChecksumDropsTheLinkWhichReconnects) {
    link.SetRecvCRC(true);
    ConnectAndRun();
    LogCapture cap;
    const auto frame = [](uint32_t session, const std::string& body) {
        return CrcFrame(HeadBytes(MakeHead(atNormal, stLoginServer, stBalanceServer, session, 1)) + body);
    };
    std::string corrupt = frame(2, "corrupt");
    corrupt[8] ^= 0x01;
    const std::string stream = frame(1, "before") + corrupt + frame(3, "after");
    ASSERT_TRUE(server.Write(stream.data(), stream.size()));

    // The queue keeps the order: a packet of the refused stream would come
    // before the drop's report, or before the new connection's first packet.
    const auto p = WaitPacket();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->head.SessionID, 1u);
    ExpectInner(atDisconnect, {});
    ASSERT_TRUE(server.Accept());
    ExpectInner(atConnectResult, {0});
    EXPECT_EQ(cap.Count(ELogLevel::Error, "Pack CRC Error! curCRC = "), 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "VoServerClient::ThreadRecvPack Pack CRC Error, RazozIdaziz reconnects"));

    const std::string next = frame(4, "next");
    ASSERT_TRUE(server.Write(next.data(), next.size()));
    const auto q = WaitPacket();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->head.SessionID, 4u);
    EXPECT_EQ(recvQueue.Count(), 0) << "nothing of the refused stream";
}

TEST_F(CenterGateLinkTest, DropSeenByBothThreadsIsReportedOnce) {
    ConnectAndRun();
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            MMORPGPacket* p = AllocPacket();
            p->SetType(atNormal);
            p->SetSrcServerType(stBalanceServer);
            p->SetDestServerType(stLoginServer);
            const std::vector<uint8_t> body(200, 0x5A);
            p->ReadData(body.data(), static_cast<int>(body.size()));
            link.PushSend(p);
        }
    };
    push(5000);
    server.ReadPayloads(100);
    server.CloseConnection();  // unread bytes: the close resets the connection under the sender
    push(5000);

    ExpectInner(atDisconnect, {});
    ASSERT_TRUE(server.Accept());
    ExpectInner(atConnectResult, {0});
    // Each thread is past the old connection once it has carried a packet over
    // the new one; a second report of the drop would be queued before that.
    constexpr uint32_t kMarker = 0xC0FFEE;
    PushOne(kMarker);
    ASSERT_TRUE(ReadUntilSession(kMarker));
    ExpectRoundTripFromServer(77);
    EXPECT_EQ(recvQueue.Count(), 0) << "one drop, one report";
}

// The center gate stays away for seconds: the link keeps trying, logs the
// failure once, not once per attempt, and its threads bring it back by
// themselves once the center gate is there again.
TEST_F(CenterGateLinkTest, CenterGateAwayForSecondsIsReconnectedWithSparseLogging) {
    ScopedManualClock clock(1000);
    Connect();
    LogCapture cap;
    CenterGateGoesAway();
    for (int second = 0; second < 3; ++second) {
        clock->Advance(VoServerClient::kReconnectIntervalMs);
        ReceiveRound();
    }
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Reconnect CenterGateServer failed!"), 1);

    ASSERT_TRUE(server.Listen());
    clock->Advance(VoServerClient::kReconnectIntervalMs);
    link.StartThreads();
    threads.StartAll();
    ASSERT_TRUE(server.Accept(5000));
    ExpectInner(atConnectResult, {0});
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Reconnect CenterGateServer failed!"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "RazozIdaziz Disconnect!"), 1);
    ExpectRoundTripToServer(5);
    link.Disconnect();
    threads.ExitAll();  // before the manual clock goes away
}

TEST_F(CenterGateLinkTest, RetriesFollowTheClockOncePerSecondAndLogOncePerMinute) {
    ScopedManualClock clock(1000);
    Connect();
    LogCapture cap;
    CenterGateGoesAway();  // and tried once at once
    const auto failed = [&] { return cap.Count(ELogLevel::Info, "Reconnect CenterGateServer failed!"); };
    EXPECT_EQ(failed(), 1);
    for (int i = 0; i < 3; ++i) {
        clock->Advance(1000);
        ReceiveRound();
        EXPECT_EQ(failed(), 1) << "a failure is logged once a minute, not once an attempt";
    }
    clock->Advance(60000);
    ReceiveRound();
    EXPECT_EQ(failed(), 2);

    ASSERT_TRUE(server.Listen());
    ReceiveRound();
    clock->Advance(999);
    ReceiveRound();
    EXPECT_FALSE(server.Accept(0)) << "no attempt before the second is up";
    clock->Advance(1);
    ReceiveRound();
    ASSERT_TRUE(server.Accept(0)) << "the round that found the second up connected";
    ExpectInner(atConnectResult, {0});
    EXPECT_EQ(recvQueue.Count(), 0);
}

TEST_F(CenterGateLinkTest, DisconnectEndsTheLinkForGood) {
    ScopedManualClock clock(1000);
    Connect();
    link.Disconnect();
    EXPECT_TRUE(server.WaitPeerClosed());
    clock->Advance(VoServerClient::kReconnectIntervalMs);  // a reconnect would be due
    ReceiveRound();
    SendRound();
    EXPECT_FALSE(server.Accept(0)) << "no reconnect after Disconnect";
    EXPECT_EQ(recvQueue.Count(), 0);
    EXPECT_FALSE(link.IsConnected());
}

TEST_F(CenterGateLinkTest, ThreadsParkAndResumeWhileTheLinkIsUp) {
    ConnectAndRun();
    threads.StopAll();  // the receive thread must not be stuck in a receive
    threads.StartAll();
    ExpectRoundTripFromServer(11);
    ExpectRoundTripToServer(12);
}

TEST_F(CenterGateLinkTest, ConnectAgainAfterDisconnectWorks) {
    ConnectAndRun();
    link.Disconnect();
    ASSERT_TRUE(link.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.Accept());
    ExpectInner(atConnectResult, {1});
    ExpectRoundTripToServer(21);
    server.CloseConnection();  // and it reconnects again: the closing flag was cleared
    ExpectInner(atDisconnect, {});
    ASSERT_TRUE(server.Accept());
    ExpectInner(atConnectResult, {0});
}

TEST(CenterGateServerCoreTest, WithoutReceiveQueueWarnsAndDropsWhatArrives) {
    const int32_t start = MMORPGPacket::GetInUseCount();
    LogCapture cap;
    ThreadManager threads;
    CenterGateServerCore link(nullptr, threads);
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "CenterGateServerCore::CenterGateServerCore m_pRecvPackQueue is NULL"));
    link.OnGetPack(MakeHead(atNormal, 2, 5, 1, 2), nullptr, 0);
    link.OnDisconnected();
    EXPECT_EQ(MMORPGPacket::GetInUseCount(), start);
}

TEST(CenterGateServerCoreTest, NamesItsThreadsAndRecorder) {
    CThreadQueue<MMORPGPacket> queue;
    ThreadManager threads;
    CenterGateServerCore link(&queue, threads);
    EXPECT_EQ(link.GetName(), "RazozIdaziz");
    EXPECT_EQ(link.GetRecorderId(), 5);
    link.StartThreads();
    link.StartThreads();
    ASSERT_EQ(threads.GetCount(), 2);
    EXPECT_EQ(threads.GetThread(0)->GetName(), "RazozIdaziz_RecvThread");
    EXPECT_EQ(threads.GetThread(1)->GetName(), "RazozIdaziz_SendThread");
    threads.ExitAll();
}

}  // namespace
}  // namespace MMORPG
