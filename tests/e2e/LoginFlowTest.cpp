// The real routeserver against the simulated cluster: the line registrations
// at start-up, a complete login, the routing of client packets and the end of
// a session the client leaves.
#include <gtest/gtest.h>


#include "e2e/ClusterFixture.h"
#include "records/PlayerRecords.h"

namespace MMORPG {
namespace {

// The zero-terminated text of `width` bytes at `at`; everything after it must be zero.
std::string TextField(const std::vector<uint8_t>& body, size_t at, size_t width) {
    EXPECT_GE(body.size(), at + width);
    if (body.size() < at + width) return {};
    const auto begin = body.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(width);
    const auto zero = std::find(begin, end, 0);
    EXPECT_TRUE(std::all_of(zero, end, [](uint8_t b) { return b == 0; })) << "bytes after the text";
    return {begin, zero};
}

// Empty, or six upper-case two-digit hexadecimal numbers joined by hyphens.
void ExpectHostAddressText(const std::string& text) {
    if (text.empty()) return;
    ASSERT_EQ(text.size(), 17u) << text;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i % 3 == 2;
        const char c = text[i];
        EXPECT_TRUE(hyphen ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    }
}

TEST_F(RouteServerCluster, StartupSendsThePoolSizeThenTheLineRegistrations) {
    StartCluster({.maps = 1, .poolSize = 3, .lineNO = 5});
    const auto isRegistration = [](const sim::SimPacket& p) {
        return p.head.SrcServerType == stBalanceServer && p.head.SessionID == 0 &&
               ((p.head.DestServerType == stGameServer && (IsInner(p, 1) || IsInner(p, 2))) ||
                (p.head.DestServerType == stLoginServer && IsInner(p, 3)));
    };
    ASSERT_TRUE(Center().Log().WaitForCount(isRegistration, 3, kWait)) << InfoLog();
    std::vector<sim::SimPacket> sent;
    for (const sim::SimPacket& p : Center().Log().Snapshot())
        if (isRegistration(p)) sent.push_back(p);
    ASSERT_EQ(sent.size(), 3u);

    EXPECT_EQ(sent[0].head.DestServerType, stGameServer);
    EXPECT_EQ(sent[0].body, Bytes({1, 3, 0, 0, 0})) << "pool size";

    EXPECT_EQ(sent[1].head.DestServerType, stGameServer);
    ASSERT_EQ(sent[1].body.size(), 23u);
    EXPECT_EQ(sent[1].body[0], 2);
    EXPECT_EQ(sim::ReadU32(sent[1].body, 1), 4u) << "LineNO is the line number less one";
    const std::string gameHost = TextField(sent[1].body, 5, 18);

    EXPECT_EQ(sent[2].head.DestServerType, stLoginServer);
    ASSERT_EQ(sent[2].body.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(sent[2].body.begin(), sent[2].body.begin() + 4), Bytes({3, 0, 0, 0}));
    EXPECT_EQ(sim::ReadU32(sent[2].body, 4), 4u);
    const std::string loginHost = TextField(sent[2].body, 8, 20);

    ExpectHostAddressText(gameHost);
    EXPECT_EQ(gameHost, loginHost);
    for (const sim::SimPacket& p : sent) EXPECT_EQ(p.head.PlayerIndex, 0);
}

// The client side of a login: the pool index for the RunGate, the login request
// and the login-done notice for the login server, the map login data and the
// enter-world message for the map server; then the client's packets for the
// game server, unchanged and in order.
TEST_F(RouteServerCluster, LoginCompletesAndTheClientsPacketsReachTheGameServerInOrder) {
    StartCluster({.maps = 2, .lines = 1, .poolSize = 2});
    WaitMapsReady();
    const size_t loginMark = Login().Log().Snapshot().size();
    const ClientLogin login = LogIn(m_Gate, 7, "10.9.8.7");
    ASSERT_TRUE(login.accepted) << "refused with " << int{login.refusal};
    EXPECT_LT(login.poolIndex, 2u);
    const auto answer = m_Gate.Received([](const sim::SimPacket& p) { return p.head.Type == atPlayerLogin; });
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].head.SrcServerType, stBalanceServer);
    EXPECT_EQ(answer[0].head.DestServerType, stRunGate);
    EXPECT_EQ(answer[0].head.PlayerIndex, 7) << "the client's index in its RunGate";

    // The 26-byte login request, in the RunGate's name.
    const auto requests = Login().Log().Snapshot();
    const auto request = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(loginMark), requests.end(),
                                      [](const sim::SimPacket& p) { return p.head.Type == atPlayerLogin; });
    ASSERT_NE(request, requests.end());
    EXPECT_EQ(request->head.SrcServerType, stRunGate);
    EXPECT_EQ(request->head.SessionID, 0u);
    ASSERT_EQ(request->body.size(), 26u);
    EXPECT_EQ(sim::ReadU32(request->body, 0), login.poolIndex);
    EXPECT_EQ(sim::ReadU32(request->body, 4), static_cast<uint32_t>(LineIndex()));
    EXPECT_EQ(TextField(request->body, 10, 16), "10.9.8.7");

    ASSERT_TRUE(WaitLoginDone(login.sessionID)) << InfoLog();

    // The map server the login server chose got the map login data, then the enter-world message.
    const auto forSession = [&](const sim::SimPacket& p) { return p.head.SessionID == login.sessionID; };
    size_t mapsWithThePlayer = 0;
    for (size_t i = 0; i < m_Cluster->MapServerCount(); ++i) {
        sim::SimMapServer& map = m_Cluster->MapServer(i);
        auto mine = [&] {
            std::vector<sim::SimPacket> out;
            for (const sim::SimPacket& p : map.Log().Snapshot())
                if (forSession(p)) out.push_back(p);
            return out;
        };
        if (mine().empty()) continue;
        ++mapsWithThePlayer;
        ASSERT_TRUE(map.Log().WaitForCount(forSession, 2, kWait));
        const auto packets = mine();
        EXPECT_EQ(packets[0].head.Type, atPlayerLogin);
        EXPECT_EQ(packets[0].head.SrcServerType, stBalanceServer);
        tagMapServerPlayerLogin data;
        ASSERT_NE(data.Read(packets[0].body.data(), packets[0].body.size()), 0u);
        EXPECT_EQ(data.PlayerIndex, login.poolIndex);
        EXPECT_EQ(data.SessionID, login.sessionID);
        EXPECT_EQ(data.MapID, map.Maps().front().mapID);
        EXPECT_EQ(packets[1].head.Type, atWorldLogic);
        EXPECT_EQ(packets[1].body, Bytes({1, 21, 0}));
    }
    EXPECT_EQ(mapsWithThePlayer, 1u);

    constexpr uint32_t kPackets = 30;
    for (uint32_t seq = 1; seq <= kPackets; ++seq)
        m_Gate.Send(atNormal, login.sessionID, static_cast<uint16_t>(login.poolIndex),
                    sim::BodyWriter().Byte(9).Byte(1).DWord(seq).Take());
    const auto fromClient = [&](const sim::SimPacket& p) { return forSession(p) && p.head.Type == atNormal; };
    ASSERT_TRUE(Game().Log().WaitForCount(fromClient, kPackets, kWait));
    uint32_t seq = 0;
    for (const sim::SimPacket& p : Game().Log().Snapshot()) {
        if (!fromClient(p)) continue;
        ++seq;
        EXPECT_EQ(p.body, sim::BodyWriter().Byte(9).Byte(1).DWord(seq).Take()) << "packet " << seq;
        EXPECT_EQ(p.head.SrcServerType, stBalanceServer);
    }
    EXPECT_EQ(seq, kPackets);
}

// A packet with another SessionID is dropped and leaves the player alone; a
// one-byte packet cannot be routed and kicks the player through the login server.
TEST_F(RouteServerCluster, ForeignSessionPacketsAreDroppedAndAOneBytePacketKicks) {
    StartCluster({.maps = 1, .poolSize = 2});
    WaitMapsReady();
    const ClientLogin login = LogInAndPlay(3);
    const auto index = static_cast<uint16_t>(login.poolIndex);
    m_Gate.Send(atNormal, login.sessionID + 1, index, sim::BodyWriter().Byte(9).Byte(1).DWord(99).Take());
    m_Gate.Send(atNormal, login.sessionID, index, sim::BodyWriter().Byte(9).Byte(1).DWord(1).Take());
    const auto gamePacket = [](const sim::SimPacket& p) { return p.head.Type == atNormal && p.body.size() == 6; };
    ASSERT_TRUE(Game().Log().WaitForCount(gamePacket, 1, kWait));
    const auto routed = Game().Log().Snapshot();
    ASSERT_EQ(std::count_if(routed.begin(), routed.end(), gamePacket), 1) << "only the packet of the player's own session";
    EXPECT_EQ(std::find_if(routed.begin(), routed.end(), gamePacket)->head.SessionID, login.sessionID);

    const auto kick = [](const sim::SimPacket& p) { return p.head.Type == atKickOutPlayer; };
    EXPECT_EQ(Login().Log().Count(kick), 0u) << "the foreign packet must not kick";
    m_Gate.Send(atNormal, login.sessionID, index, {9});
    ASSERT_TRUE(Login().Log().WaitForCount(kick, 1, kWait));
    const auto kicks = Login().Log().Snapshot();
    const auto request = std::find_if(kicks.begin(), kicks.end(), kick);
    EXPECT_EQ(request->head.SrcServerType, stBalanceServer);
    tagKickOutPlayer expected;
    expected.Reason = kUnroutable;
    expected.PlayerIndex = login.poolIndex;
    EXPECT_EQ(request->body, sim::Encode(expected));

    // The login server's kick ends the session of the playing client.
    EXPECT_TRUE(WaitInfoLog(DeleteLine(login.sessionID, "ET_LOGINSERVER_KICK"))) << InfoLog();
    ExpectEverySlotFree(100);
}

// The client leaves: the RunGate reports it, the route server asks the login
// server to end the session, and the login server's kick frees the slot.
TEST_F(RouteServerCluster, ClientLeavingEndsItsSessionOnly) {
    StartCluster({.maps = 1, .poolSize = 2});
    WaitMapsReady();
    const ClientLogin leaving = LogInAndPlay(1);
    const ClientLogin staying = LogInAndPlay(2);
    m_Gate.Send(atKickOutPlayer, leaving.sessionID, static_cast<uint16_t>(leaving.poolIndex), {});

    const auto left = [&](const sim::SimPacket& p) {
        return p.head.Type == atKickOutPlayer && p.head.SessionID == leaving.sessionID;
    };
    ASSERT_TRUE(Login().Log().WaitForCount(left, 1, kWait));
    const auto packets = Login().Log().Snapshot();
    const auto report = std::find_if(packets.begin(), packets.end(), left);
    EXPECT_EQ(report->head.SrcServerType, stRunGate);
    tagRunGateKickOutPlayer expected;
    expected.PlayerIndex = leaving.poolIndex;
    EXPECT_EQ(report->body, sim::Encode(expected));
    EXPECT_TRUE(WaitInfoLog(DeleteLine(leaving.sessionID, "ET_LOGINSERVER_KICK"))) << InfoLog();

    // The other player still plays; the freed slot takes the next client, and then the pool is full.
    m_Gate.Send(atNormal, staying.sessionID, static_cast<uint16_t>(staying.poolIndex),
                sim::BodyWriter().Byte(9).Byte(1).DWord(1).Take());
    EXPECT_TRUE(Game().Log().WaitForCount(
        [&](const sim::SimPacket& p) { return p.head.SessionID == staying.sessionID && p.head.Type == atNormal; }, 1,
        kWait));
    const ClientLogin next = LogIn(m_Gate, 3);
    EXPECT_TRUE(next.accepted);
    EXPECT_EQ(next.poolIndex, leaving.poolIndex);
    EXPECT_EQ(LogIn(m_Gate, 4).refusal, kPoolFull);
    EXPECT_EQ(InfoLog().find(DeleteLine(staying.sessionID, "")), std::string::npos);
}

}  // namespace
}  // namespace MMORPG
