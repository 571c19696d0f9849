// The engine's limits: each set low enough to trigger, with real peers.
#include <gtest/gtest.h>

#include "net/NetEngineFixture.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Reading an option never set gives its built-in default: 0x20000000 bytes is 512 MiB for option
// 1, and 64 << 20 is 64 MiB for the hard cap.
TEST_F(NetEngineTest, OptionsDefaultToTheSettingsDefaultsAndUnknownOnesAreIgnored) {
    EXPECT_EQ(engine->GetOption(nopMaxSendBuffBytes), 0x20000000);
    for (int id : {5, 6, 7, 8}) EXPECT_EQ(engine->GetOption(id), 2000000000) << id;
    EXPECT_EQ(engine->GetOption(nopUnsentByteCap), 64 << 20);
    LogCapture cap;
    engine->SetOption(3, 7);
    // The value is not stored under an unknown id: 3 reads back as 0, not as the 7 passed in.
    EXPECT_EQ(engine->GetOption(3), 0);
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "unknown option 3"));
}

// Option 1 and the hard cap of option 9 bound one connection's unsent bytes
// alike; the lower one applies, and option 1 switched off leaves the cap.
struct UnsentLimits {
    int64_t option1;
    int64_t cap;
};
class UnsentLimitTest : public NetEngineTest, public testing::WithParamInterface<UnsentLimits> {};

// 1 << 20 is 1048576, the number the expected warning text spells out, so change both together.
constexpr int64_t kUnsentLimit = 1 << 20;
// The cases in order: option 1 under the default cap, the cap under option 1's default, option 1
// off (0), and both set with option 1 lower. In each the limit that applies is 1 MiB.
INSTANTIATE_TEST_SUITE_P(LowerOfTwo, UnsentLimitTest,
                         testing::Values(UnsentLimits{kUnsentLimit, kDefaultUnsentByteCap},
                                         UnsentLimits{2000000000, kUnsentLimit}, UnsentLimits{0, kUnsentLimit},
                                         UnsentLimits{kUnsentLimit, 4 * kUnsentLimit}));

// Works in two phases. At first each chunk is given time to leave for the socket. Once one stays
// unsent for 500 ms the peer counts as stalled, and chunks follow without a pause. Sixteen chunks
// of 64 KiB make up the 1 MiB limit, so a refusal is due soon after.
TEST_P(UnsentLimitTest, APeerThatStopsReadingIsClosedBeforeItsUnsentBytesPassTheLimit) {
    LogCapture cap;
    engine->SetOption(nopMaxSendBuffBytes, GetParam().option1);
    engine->SetOption(nopUnsentByteCap, GetParam().cap);
    auto a = Connect(0, kSmallRecvBuf);
    // Read again after the close, so the test relies on the slot's client object outliving its
    // connection.
    IQZNetClient* client = engine->GetClient(0);
    const std::string chunk = Pattern(64 * 1024, 5);
    uint64_t accepted = 0;
    bool refused = false;
    bool peerStalled = false;
    for (int i = 0; i < 1024 && !refused; ++i) {  // 64 MiB at most
        refused = !engine->SendTo(0, chunk.data(), static_cast<uint32_t>(chunk.size()));
        accepted += refused ? 0 : chunk.size();
        // Checked after the refused send as well: the chunk that would pass the limit must not be
        // counted in. With a single peer the engine-wide figure has the same bound.
        EXPECT_LE(client->RemainSendBuffLen(), uint64_t{kUnsentLimit});
        EXPECT_LE(Stat(nsSendStreamSize), uint64_t{kUnsentLimit});
        // Keep pace with the socket until the peer's side is full, then push on.
        if (!peerStalled) {
            peerStalled = !EngineProbe::WaitUntil([&] { return client->RemainSendBuffLen() == 0; },
                                                  std::chrono::milliseconds(500));
        }
    }
    EXPECT_TRUE(peerStalled);
    EXPECT_TRUE(refused);
    EXPECT_GT(accepted, uint64_t{kUnsentLimit});  // the socket took bytes until the peer stopped taking them
    EXPECT_LT(accepted, 64u << 20);
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_CONNECT_ERROR_CLOSED));
    // The close counts under its cause and also as one the engine started itself.
    EXPECT_EQ(Stat(nsMaxQueueKickOut), 1u);
    EXPECT_EQ(Stat(nsInitiativeCloseSocketCount), 1u);
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "pass the limit 1048576, closed"));
    // What was unsent is dropped with the connection.
    ASSERT_TRUE(probe.AwaitStat(nsSendStreamSize, 0));
    EXPECT_EQ(client->RemainSendBuffLen(), 0u);
    EXPECT_TRUE(a->ReadUntilEnd());
}

// The stalled write has already been taken from the queue, so it uses none of the cap: "a", "b"
// and "c" fill the three places and "d" is refused.
TEST_F(NetEngineTest, Option5RefusesSendsQueuedBeyondTheCapAndKeepsTheConnection) {
    engine->SetOption(nopMaxSendMsgQueueCount, 3);
    auto a = Connect(0, kSmallRecvBuf);
    const std::string stalled = StallWrites(0);
    EXPECT_TRUE(engine->SendTo(0, "a", 1));
    EXPECT_TRUE(engine->SendTo(0, "b", 1));
    EXPECT_TRUE(engine->SendTo(0, "c", 1));
    EXPECT_FALSE(engine->SendTo(0, "d", 1));
    EXPECT_EQ(Stat(nsDropPackCount), 1u);
    EXPECT_TRUE(engine->GetClient(0)->IsValid());

    // Compared inside EXPECT_TRUE so that a mismatch does not print 16 MiB of bytes. Reading it
    // all also empties the queue, which makes room for "e".
    EXPECT_TRUE(a->Read(stalled.size() + 3) == stalled + "abc");
    EXPECT_TRUE(engine->SendTo(0, "e", 1));
    EXPECT_EQ(a->Read(1), "e");
}

TEST_F(NetEngineTest, Option6RefusesConnectionsWhileTheReceiveQueueIsLonger) {
    engine->SetOption(nopRefuseConnectByRecvQueue, 1);
    // Made directly, not with Connect(), which waits through the probe; here the messages have to
    // stay in the receive queue.
    TestPeer first(port);
    // Its announcement and connect message wait untaken: two messages.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return Stat(nsRecvQueue) == 2; }));
    TestPeer refused(port);
    EXPECT_TRUE(refused.ReadUntilEnd());
    EXPECT_EQ(Stat(nsRefuseConnectByRecvCount), 1u);

    // With the queue at 2 and the option at 1 the second peer was turned away; emptying it lets
    // the next one in. That one gets slot 1, so the refused peer used up no slot.
    probe.Drain();
    auto later = Connect(1);
    EXPECT_EQ(Stat(nsRefuseConnectByRecvCount), 1u);
    EXPECT_EQ(Stat(nsMaxClient), 2u);
}

TEST_F(NetEngineTest, Option7RefusesConnectionsWhileTooManySendsAreQueued) {
    engine->SetOption(nopRefuseConnectBySendQueue, 1);
    auto a = Connect(0, kSmallRecvBuf);
    const std::string stalled = StallWrites(0);
    // Two sends wait behind the stalled write, one more than the option allows.
    ASSERT_TRUE(engine->SendTo(0, "a", 1));
    ASSERT_TRUE(engine->SendTo(0, "b", 1));
    TestPeer refused(port);
    EXPECT_TRUE(refused.ReadUntilEnd());
    EXPECT_EQ(Stat(nsRefuseConnectBySendCount), 1u);

    EXPECT_TRUE(a->Read(stalled.size() + 2) == stalled + "ab");
    // The peer must connect only after the queue has emptied, or it could be refused like the one
    // before.
    ASSERT_TRUE(probe.AwaitStat(nsSendQueue, 0));
    auto later = Connect(1);
    EXPECT_EQ(Stat(nsRefuseConnectBySendCount), 1u);
}

TEST_F(NetEngineManualClockTest, Option8ClosesAPeerThatSendsTooManyMessagesInOneSecond) {
    LogCapture cap;
    engine->SetOption(nopHackAttackValue, 10);
    auto a = Connect(0);
    // The clock stands still, so all of it falls into one second: at least 256 messages.
    a->Write(Pattern(1u << 20, 9));
    ASSERT_TRUE(probe.Await(0, NET_MSG_ON_CONNECT_ERROR_CLOSED));
    EXPECT_EQ(Stat(nsFindHackerKickOut), 1u);
    // Messages past the limit are not passed on to the listener, though the peer sent far more
    // than ten.
    EXPECT_LE(probe.Count(0, NET_MSG_ON_RECV), 10);
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "more than 10 messages a second"));
    EXPECT_TRUE(a->ReadUntilEnd());
}

TEST_F(NetEngineManualClockTest, Option8CountsMessagesPerSecondNotInAll) {
    engine->SetOption(nopHackAttackValue, 3);
    auto a = Connect(0);
    for (int second = 0; second < 5; ++second) {
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(a->Write("m"));
            // Waiting for each message before the next write keeps TCP from merging two of them
            // into one receive. The count runs over all rounds: second 2, message 1 waits for the
            // 7th.
            ASSERT_TRUE(probe.Await(0, NET_MSG_ON_RECV, second * 3 + i));
        }
        // Starts a new second with a fresh count. The 15 messages in all are five times the limit,
        // yet no second holds more than the 3 allowed.
        clock->Advance(1000);
    }
    EXPECT_TRUE(engine->GetClient(0)->IsValid());
    EXPECT_EQ(Stat(nsFindHackerKickOut), 0u);
}

}  // namespace
}  // namespace MMORPG
