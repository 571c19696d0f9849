#pragma once
// A started engine on a free loopback port, with a probe playing its listener.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/EngineProbe.h"
#include "net/IQZNetService.h"
#include "net/TestPeer.h"
#include "runtime/Clock.h"

namespace MMORPG {

// Deterministic bytes that show any reordering, loss or duplication.
inline std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

class NetEngineTest : public ::testing::Test {
protected:
    // A receive buffer this small makes a peer that does not read stall our writes.
    static constexpr int kSmallRecvBuf = 4096;
    // Four times what a loopback sender's socket buffer can hold (4 MiB at most),
    // so the write cannot finish while the peer does not read.
    static constexpr size_t kStallBytes = 16u << 20;

    void SetUp() override {
        ASSERT_TRUE(engine->EngineStart(0, 2));
        port = engine->GetPort();
        ASSERT_NE(port, 0);
    }

    // Connects a peer and waits until its slot reports the connection.
    std::unique_ptr<TestPeer> Connect(uint32_t expectedIndex, int recvBuf = 0) {
        auto peer = std::make_unique<TestPeer>(port, recvBuf);
        EXPECT_TRUE(peer->Connected());
        EXPECT_TRUE(probe.Await(expectedIndex, NET_MSG_ON_CLIENTCONNECT, probe.Count(expectedIndex, NET_MSG_ON_CLIENTCONNECT) + 1));
        return peer;
    }

    // With a peer that does not read: puts one write in flight that cannot finish,
    // so what is sent next waits behind it. Returns the bytes of that write.
    std::string StallWrites(uint32_t index) {
        std::string bytes = Pattern(kStallBytes, 77);
        const uint64_t handed = engine->GetStatistic(nsPopSendMsgTotal);
        EXPECT_TRUE(engine->SendTo(index, bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_TRUE(EngineProbe::WaitUntil([&] { return engine->GetStatistic(nsPopSendMsgTotal) == handed + 1; }));
        return bytes;
    }

    uint64_t Stat(ENetStatistic id) const { return engine->GetStatistic(id); }

    QZNetServicePtr engine{GetQZNetServiceInstance()};
    EngineProbe probe{*engine};
    uint16_t port = 0;
};

// The engine reads a manual clock that lives longer than the engine itself.
struct ManualClockHolder {
    ScopedManualClock clock{1000};
};
class NetEngineManualClockTest : public ManualClockHolder, public NetEngineTest {};

}  // namespace MMORPG
