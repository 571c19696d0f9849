// The center gate service over the real link: the registrations as the center
// gate reads them on the wire, after the first connection and after a
// reconnect, and what the loss of the link does to players and map servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/EngineProbe.h"
#include "peers/CenterGateFixture.h"
#include "runtime/LocalAddress.h"

namespace MMORPG {
namespace {

class CenterGateLinkServiceTest : public CenterGateFixture {
protected:
    // Runs passes on this thread until `done` holds (bounded).
    template <class Pred>
    bool PassUntil(Pred done) {
        return EngineProbe::WaitUntil([&] {
            service->RunOnce();
            return done();
        });
    }
    bool GateReads(size_t count) {
        return PassUntil([&] { return gate.ReadPayloads(count, 5).size() >= count; });
    }
    static std::string Payload(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

    static std::string Padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), '\0'); }
    static std::string Registration(uint8_t dest, const std::string& record) {
        return HeadBytes(MakeHead(atInner, stBalanceServer, dest)) + record;
    }
};

TEST_F(CenterGateLinkServiceTest, TheFirstConnectionAnnouncesThePoolBeforeBothLinesAndAReconnectOnlyTheLines) {
    const std::string host = GetLocalMacAddress();
    ASSERT_LE(host.size(), 17u);
    const std::string gameLine = Registration(stGameServer, Bytes({2}) + LE32(6) + Padded(host, 18));
    const std::string loginLine = Registration(stLoginServer, Bytes({3, 0, 0, 0}) + LE32(6) + Padded(host, 20));

    service->SetLineNO(7);  // registered as 6
    StartHere(3);
    RunThreads();
    ASSERT_TRUE(GateReads(3));
    const auto first = gate.ReadPayloads(3, 0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(Payload(first[0]), Registration(stGameServer, Bytes({1}) + LE32(3)));
    EXPECT_EQ(Payload(first[1]), gameLine);
    EXPECT_EQ(Payload(first[2]), loginLine);
    EXPECT_TRUE(gateService->IsPrepared());
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "CenterGateServerService::OnConnect() Connect CenterGateServer OK!"));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "CenterGateServerService::SendGameServerInitPlayerPool:PoolSize = 3"));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "CenterGateServerService::SendGameServerRegisterLineNO:LineNo = 6"));
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "CenterGateServerService::SendLoginServerRegisterLineNO:LineNo = 6"));

    gate.StopListening();  // away until the service has seen the loss
    gate.CloseConnection();
    ASSERT_TRUE(PassUntil([&] { return !gateService->IsPrepared(); }));
    ASSERT_TRUE(gate.Listen());
    bool accepted = false;
    for (int i = 0; i < 20 && !accepted; ++i) {
        clock->Advance(1000);  // the link tries again once a second
        accepted = gate.Accept(250);
    }
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(GateReads(2));
    Passes(3);
    const auto again = gate.ReadPayloads(3, 200);
    ASSERT_EQ(again.size(), 2u) << "the game server still knows the pool";
    EXPECT_EQ(Payload(again[0]), gameLine);
    EXPECT_EQ(Payload(again[1]), loginLine);
    EXPECT_TRUE(gateService->IsPrepared());
    EXPECT_EQ(log.Count(ELogLevel::Info, "SendGameServerInitPlayerPool"), 1);
}

TEST_F(CenterGateLinkServiceTest, LosingTheCenterGateEndsEverySessionAndClosesTheMapServerConnections) {
    RecordAnswers(paPlayerLoginOK);
    StartHere(2);
    RunThreads();
    ASSERT_TRUE(GateReads(3));
    TestPeer& map = ConnectMapServer();
    // Online for the packet-process thread too, which does the closing.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] { return log.Contains(ELogLevel::Info, "Connect...OK!"); }));
    Named(0x10, 1, 0, 5);

    gate.StopListening();  // no reconnect to race with the checks
    gate.CloseConnection();
    ASSERT_TRUE(PassUntil([&] { return !gateService->IsPrepared(); }));
    EXPECT_TRUE(map.ReadUntilEnd()) << "the map server connection was closed";
    ASSERT_TRUE(PassUntil([&] {
        AnswerTick();
        return !answers.empty();
    }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].pool, 0);
    EXPECT_EQ(answers[0].errorInfo, ET_CENTER_GATE_SERVER_DISCONNECT);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, "DisconnectAll 1 Player Logout"));
}

}  // namespace
}  // namespace MMORPG
