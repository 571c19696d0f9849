/*
 * Runs the network engine on real loopback sockets, with test peers on one side and the test's own
 * thread acting as the engine's listener on the other. The engine queues connects, received bytes
 * and disconnects as messages, and nothing leaves that queue until the probe or the test takes it.
 * Several tests rely on this and let the queue fill to make the engine stop reading. Counters and
 * slot states change on other threads, so they are awaited wherever they may lag behind the event
 * that caused them.
 */
#include "net/AsioNetService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "net/NetEngineFixture.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using Event = EngineProbe::Event;

TEST_F(NetEngineTest, AnnouncesSlotsInIndexOrderAndReusesAFreedSlot) {
    auto a = Connect(0);
    auto b = Connect(1);
    auto c = Connect(2);
    const std::vector<Event> expected{{0, NET_MSG_ON_CLIENTCREATE}, {0, NET_MSG_ON_CLIENTCONNECT},
                                      {1, NET_MSG_ON_CLIENTCREATE}, {1, NET_MSG_ON_CLIENTCONNECT},
                                      {2, NET_MSG_ON_CLIENTCREATE}, {2, NET_MSG_ON_CLIENTCONNECT}};
    EXPECT_EQ(probe.events, expected);
    IQZNetClient* client = engine->GetClient(1);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetPoolIndex(), 1u);
    EXPECT_EQ(client->GetIP(), "127.0.0.1");
    EXPECT_GE(client->GetSocket(), 0);
    EXPECT_TRUE(client->IsValid());
    // The three connections hold slots 0 to 2, so index 3 has no client yet.
    EXPECT_EQ(engine->GetClient(3), nullptr);
    EXPECT_EQ(Stat(nsMaxClient), 3u);

    b->Close();
    ASSERT_TRUE(probe.Await(1, NET_MSG_ON_CONNECT_ERROR));
    EXPECT_FALSE(client->IsValid());
    EXPECT_EQ(client->GetSocket(), -1);
    EXPECT_EQ(Stat(nsClientNormalDisCount), 1u);
    // The slot's return to the free pool is awaited separately from the disconnect message.
    // Connecting before it is free could open a fourth slot instead of reusing slot 1.
    ASSERT_TRUE(probe.AwaitStat(nsFreeClientPool, 1));

    EXPECT_EQ(client->GetConnectionSerial(), 1u);
    auto d = Connect(1);
    // The create message belongs to the slot, not to the connection, so a reused slot announces
    // only the connect and the count stays at 1.
    EXPECT_EQ(probe.Count(1, NET_MSG_ON_CLIENTCREATE), 1);
    EXPECT_EQ(Stat(nsMaxClient), 3u);
    EXPECT_EQ(Stat(nsFreeClientPool), 0u);
    EXPECT_TRUE(client->IsValid());

    // The reused slot carries the next connection: bytes named for the one
    // before are refused, whichever thread sends them.
    EXPECT_EQ(client->GetConnectionSerial(), 2u);
    // Serial 1 was the closed connection and the slot now carries serial 2, so this send is
    // refused. Reading exactly "newany" below shows that none of "old" reached the new peer.
    EXPECT_FALSE(engine->SendToConnection(1, 1, "old", 3));
    EXPECT_TRUE(engine->SendToConnection(1, 2, "new", 3));
    EXPECT_TRUE(engine->SendToConnection(1, kAnyConnection, "any", 3));
    EXPECT_EQ(d->Read(6), "newany");
}

TEST_F(NetEngineTest, CloseClientEndsTheConnectionAndRefusesLaterSends) {
    auto a = Connect(0);
    engine->CloseClient(0);
    // A close asked for by the engine's user has its own message code, distinct from the one for a
    // peer that hangs up, and its own counter.
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_CONNECT_ERROR_CLOSED));
    EXPECT_TRUE(a->ReadUntilEnd());
    EXPECT_FALSE(engine->SendTo(0, "x", 1));
    EXPECT_FALSE(engine->SendTo(7, "x", 1));
    // Both refused sends count as drops: one to the closed slot 0 and one to slot 7, which never
    // existed.
    EXPECT_EQ(Stat(nsDropPackCount), 2u);
    // Closing an already closed slot changes nothing, so the count of initiated closes stays at 1.
    engine->CloseClient(0);
    EXPECT_EQ(Stat(nsInitiativeCloseSocketCount), 1u);
    EXPECT_EQ(Stat(nsClientNormalDisCount), 0u);
}

TEST_F(NetEngineTest, DeliversReceivedBytesInOrderInMessagesOfAtMost4096) {
    auto a = Connect(0);
    const std::string data = Pattern(4u << 20, 7);
    // Writing needs its own thread: the engine stops reading when messages pile up, so a blocking
    // write of 4 MiB on this thread would keep it from draining them.
    std::thread writer([&] {
        size_t off = 0;
        for (uint32_t step = 1; off < data.size(); ++step) {
            // Varies the write size between 1 and 20000 bytes, starting with 7920, 15839 and 3758,
            // so writes fall on both sides of the message limit and do not line up with it.
            const size_t n = std::min<size_t>(data.size() - off, 1 + (step * 7919u) % 20000);
            if (!a->Write(data.data() + off, n)) return;
            off += n;
        }
    });
    const bool all = probe.DrainUntil([&] { return probe.received[0].size() >= data.size(); });
    // Joined before the assertion, because returning from the test with a joinable thread would
    // terminate the program.
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(probe.received[0] == data);
    EXPECT_LE(*std::max_element(probe.recvSizes.begin(), probe.recvSizes.end()), kNetMsgDataSize);
    EXPECT_GT(*std::min_element(probe.recvSizes.begin(), probe.recvSizes.end()), 0u);
    EXPECT_EQ(Stat(nsRecvTotalByte), data.size());
    EXPECT_EQ(Stat(nsPushRecvMsgTotal), Stat(nsPopRecvMsgTotal));
    EXPECT_EQ(Stat(nsRecvQueue), 0u);
}

TEST_F(NetEngineTest, StopsReadingAConnectionWhileTheListenerLagsBehind) {
    auto a = Connect(0);
    const std::string data = Pattern(8u << 20, 3);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        a->Write(data);
        written = true;
    });
    // Let the backlog grow as far as the engine lets it before taking it.
    uint64_t longest = 0;
    const bool all = EngineProbe::WaitUntil(
        [&] {
            const uint64_t queued = Stat(nsRecvQueue);
            // Messages are taken only once the queue has reached its limit or the writer is done.
            // The second condition is needed for the tail, which may never fill the queue again.
            if (queued >= AsioNetClient::kMaxQueuedRecvMsgs || written) {
                longest = std::max(longest, queued);
                probe.Drain();
            }
            return probe.received[0].size() == data.size();
        },
        std::chrono::seconds(20));
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(probe.received[0] == data);
    EXPECT_LE(longest, AsioNetClient::kMaxQueuedRecvMsgs);
    // Message objects must stay bounded along with the queue: 8 MiB in pieces of at most 4096
    // bytes would otherwise need at least 2048 of them.
    EXPECT_LE(Stat(nsNetMsgObjPoolCount), AsioNetClient::kMaxQueuedRecvMsgs + 4u);
}

TEST_F(NetEngineTest, SendToDeliversALargeVolumeIntactAndInOrder) {
    auto a = Connect(0);
    const std::string data = Pattern(16u << 20, 11);
    std::string got;
    // Reading alongside the sends keeps the socket moving; `got` belongs to this thread until the
    // join.
    std::thread reader([&] { got = a->Read(data.size()); });
    size_t off = 0;
    uint64_t calls = 0;
    bool sent = true;
    while (sent && off < data.size()) {
        const size_t n = std::min<size_t>(data.size() - off, 1 + (calls * 104729u) % 9000);
        sent = engine->SendTo(0, data.data() + off, static_cast<uint32_t>(n));
        // Advances even when the send was refused, which does no harm because `sent` then ends the
        // loop.
        off += n;
        ++calls;
    }
    reader.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(got == data);
    // The peer can hold the last byte before the engine has accounted for its write, so the totals
    // are compared only after the unsent size has dropped to zero.
    ASSERT_TRUE(probe.AwaitStat(nsSendStreamSize, 0));
    EXPECT_EQ(Stat(nsSendTotalByte), data.size());
    EXPECT_EQ(Stat(nsCommitSendTotalByte), data.size());
    EXPECT_EQ(engine->GetClient(0)->CommitSendBuffLen(), data.size());
    EXPECT_EQ(Stat(nsPushSendMsgTotal), calls);
    EXPECT_EQ(Stat(nsPopSendMsgTotal), calls);
    EXPECT_EQ(Stat(nsSendQueue), 0u);
}

// No network worker between a quiet connection's send and its socket: the
// bytes are written when SendTo returns.
TEST_F(NetEngineTest, AQuietConnectionsSendIsWrittenByTheSendingThread) {
    auto a = Connect(0);
    const std::string data = Pattern(300, 5);
    ASSERT_TRUE(engine->SendTo(0, data.data(), static_cast<uint32_t>(data.size())));
    // Read without waiting on purpose: a write handed to a worker could still be outstanding here,
    // and a wait would hide that.
    EXPECT_EQ(Stat(nsSendTotalByte), data.size());
    EXPECT_EQ(engine->GetClient(0)->RemainSendBuffLen(), 0u);
    EXPECT_FALSE(engine->GetClient(0)->IsSendPending());
    EXPECT_EQ(Stat(nsSendQueue), 0u);
    EXPECT_EQ(a->Read(data.size()), data);
}

TEST_F(NetEngineTest, SendsAppendedDuringAWriteGoOutAsOneWrite) {
    auto a = Connect(0, kSmallRecvBuf);
    const std::string stalled = StallWrites(0);
    // The sending thread wrote what the socket took at once; the rest is the stalled write.
    const uint64_t writtenAtOnce = Stat(nsSendTotalByte);
    const uint64_t writes = Stat(nsWriteCount);
    const std::string tail = Pattern(100 * 1000, 13);
    for (size_t i = 0; i < 1000; ++i) ASSERT_TRUE(engine->SendTo(0, tail.data() + i * 100, 100));
    IQZNetClient* client = engine->GetClient(0);
    EXPECT_TRUE(client->IsSendPending());
    // Only the 1000 appended sends are queued, as the stalled one has already left the queue. That
    // one makes the final pop total 1001.
    EXPECT_EQ(Stat(nsSendQueue), 1000u);
    // What remains is the part of the stalled data the socket did not take, plus 1000 times 100
    // bytes of tail.
    EXPECT_EQ(client->RemainSendBuffLen(), stalled.size() - writtenAtOnce + tail.size());

    const std::string got = a->Read(stalled.size() + tail.size());
    ASSERT_EQ(got.size(), stalled.size() + tail.size());
    EXPECT_TRUE(got.compare(0, stalled.size(), stalled) == 0);
    EXPECT_TRUE(got.compare(stalled.size(), tail.size(), tail) == 0);
    ASSERT_TRUE(probe.AwaitStat(nsSendStreamSize, 0));
    EXPECT_EQ(Stat(nsWriteCount), writes + 1);  // one for all 1000 appends
    EXPECT_EQ(Stat(nsPopSendMsgTotal), 1001u);
    EXPECT_TRUE(probe.DrainUntil([&] { return !client->IsSendPending(); }));
}

TEST_F(NetEngineTest, AWriteThatFailsReportsASendError) {
    auto a = Connect(0, kSmallRecvBuf);
    // Leave the received messages untaken so the engine stops reading: the reset
    // below then reaches the write, not a read.
    ASSERT_TRUE(a->Write(Pattern(512 * 1024, 1)));
    // Until the queue is full the engine may still be reading, and that read could meet the reset
    // first.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return Stat(nsRecvQueue) == AsioNetClient::kMaxQueuedRecvMsgs; }));
    StallWrites(0);
    a->Reset();
    // This wait takes no messages. Draining here would let reading resume, and the reset could
    // then be reported as a read error; the probe may drain only once the failed write is counted.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return Stat(nsPostSendErrCount) == 1; }));
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_CONNECT_ERROR_SEND));
    EXPECT_EQ(probe.Count(0, NET_MSG_ON_CONNECT_ERROR), 0);
    EXPECT_EQ(Stat(nsRetErrorCount), 1u);
    ASSERT_TRUE(probe.AwaitStat(nsSendStreamSize, 0));
}

TEST_F(NetEngineTest, KeepsManyConnectionsApartWhileEchoingThemAtOnce) {
    constexpr int kPeers = 8;
    constexpr size_t kBytes = 256 * 1024;
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < kPeers; ++i) peers.push_back(Connect(static_cast<uint32_t>(i)));
    std::vector<std::string> echoed(kPeers);
    std::vector<std::thread> clients;
    for (int i = 0; i < kPeers; ++i) {
        clients.emplace_back([&, i] {
            // Each peer gets its own seed, so bytes echoed to the wrong slot show up as a
            // mismatch.
            const std::string data = Pattern(kBytes, 100 + i);
            // Each client reads while it writes; writing everything first could fill both
            // directions and leave neither side able to go on.
            std::thread reader([&] { echoed[i] = peers[i]->Read(kBytes); });
            peers[i]->Write(data);
            reader.join();
        });
    }
    // The listener's loop: every received message goes straight back to its slot.
    QZNetMsg msg{};
    size_t echoedBytes = 0;
    const bool done = EngineProbe::WaitUntil([&] {
        while (engine->GetMessage(msg)) {
            // Connect and other notices share the queue with the data and carry nothing to echo.
            if (msg.Code != NET_MSG_ON_RECV) continue;
            EXPECT_TRUE(engine->SendTo(msg.PoolIndex, msg.Data, msg.DataLen));
            echoedBytes += msg.DataLen;
        }
        return echoedBytes == kPeers * kBytes;
    });
    for (auto& t : clients) t.join();
    ASSERT_TRUE(done);
    for (int i = 0; i < kPeers; ++i) EXPECT_TRUE(echoed[i] == Pattern(kBytes, 100 + i)) << "peer " << i;

    for (auto& p : peers) p->Close();
    for (int i = 0; i < kPeers; ++i) EXPECT_TRUE(probe.Await(static_cast<uint32_t>(i), NET_MSG_ON_CONNECT_ERROR));
    EXPECT_TRUE(probe.AwaitStat(nsFreeClientPool, kPeers));
}

TEST_F(NetEngineTest, StartFailsCleanlyWhenThePortIsTaken) {
    LogCapture cap;
    QZNetServicePtr second{GetQZNetServiceInstance()};
    // The second argument is the thread count. The failed start must leave the engine stopped with
    // port 0, and still able to start later, as the end of the test shows.
    EXPECT_FALSE(second->EngineStart(port, 2));
    EXPECT_FALSE(second->IsStarted());
    EXPECT_EQ(second->GetPort(), 0);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "cannot listen on port " + std::to_string(port)));

    // Once the first engine has stopped, the port is free for the second.
    engine->EngineStop();
    EXPECT_FALSE(engine->IsStarted());
    ASSERT_TRUE(second->EngineStart(port, 2));
    // Messages are queued per engine, so the fixture's probe would not see this connection.
    EngineProbe secondProbe(*second);
    TestPeer peer(port);
    EXPECT_TRUE(secondProbe.Await(0, NET_MSG_ON_CLIENTCONNECT));
}

TEST_F(NetEngineTest, CapsTheWorkerThreadsAndLogsTheCap) {
    LogCapture cap;
    QZNetServicePtr big{GetQZNetServiceInstance()};
    ASSERT_TRUE(big->EngineStart(0, 350));
    // The cap is asked for rather than written out, so the test holds whatever its value, provided
    // it is below 350.
    const int cap2 = AsioNetService::ThreadCountFor(350);
    EXPECT_LT(cap2, 350);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "thread count 350 capped to " + std::to_string(cap2)));
    EXPECT_EQ(AsioNetService::ThreadCountFor(0), 1);
}

TEST_F(NetEngineTest, EngineStopClosesEveryConnectionAndARestartReusesTheSlots) {
    auto a = Connect(0);
    auto b = Connect(1);
    engine->EngineStop();
    EXPECT_TRUE(a->ReadUntilEnd());
    EXPECT_TRUE(b->ReadUntilEnd());
    // Messages queued by the stop can still be taken after it, so the listener learns of both
    // closed connections.
    probe.Drain();
    EXPECT_EQ(probe.Count(0, NET_MSG_ON_CONNECT_ERROR_CLOSED), 1);
    EXPECT_EQ(probe.Count(1, NET_MSG_ON_CONNECT_ERROR_CLOSED), 1);
    EXPECT_EQ(Stat(nsInitiativeCloseSocketCount), 2u);

    ASSERT_TRUE(engine->EngineStart(0, 2));
    // Starting on port 0 lets the system pick a port, so the fixture's copy must be renewed before
    // the next connect.
    port = engine->GetPort();
    // Both slots must be free again, or the next connection might not get slot 0.
    ASSERT_TRUE(probe.AwaitStat(nsFreeClientPool, 2));
    auto c = Connect(0);
    EXPECT_EQ(probe.Count(0, NET_MSG_ON_CLIENTCREATE), 1);
    EXPECT_EQ(Stat(nsMaxClient), 2u);
}

TEST_F(NetEngineManualClockTest, ReportsIdleOnceAfterTheIdleNoticeTime) {
    engine->SetOption(nopIdleNoticeMs, 5000);
    auto a = Connect(0);
    IQZNetClient* client = engine->GetClient(0);
    clock->Advance(6000);
    EXPECT_EQ(client->GetRecvIdleTime(), 6000u);
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_IDLE));

    // Bytes received start the idle time again.
    ASSERT_TRUE(a->Write("x"));
    // The clock may move only after the bytes have arrived; advancing it earlier would count the
    // 5000 ms from the old idle start.
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_RECV));
    EXPECT_EQ(client->GetRecvIdleTime(), 0u);
    clock->Advance(5000);
    // Expects two notices in total, one for each idle period. Exactly 5000 ms is enough, and the
    // notice leaves the connection open.
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_IDLE, 2));
    EXPECT_TRUE(client->IsValid());
}

}  // namespace
}  // namespace MMORPG
