// Sessions ended by the loss of a cluster server: the login server going away
// and the center gate link breaking, for a player still waiting for its login
// and for one in the world. Every slot is free afterwards.
#include <gtest/gtest.h>

#include "e2e/ClusterFixture.h"

namespace MMORPG {
namespace {

struct SessionCase {
    const char* name;
    bool inLoginWait;  // the login never completes (the login server waits for the map server, which holds it)
};
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

// The client messages 1, 4, reason of this session (keep-alives may come in between).
bool IsKickOf(const sim::SimPacket& p, const ClientLogin& login) {
    return p.head.SessionID == login.sessionID && p.body.size() == 3 && p.body[0] == 1 && p.body[1] == 4;
}

class SessionEnd : public RouteServerCluster, public testing::WithParamInterface<SessionCase> {
protected:
    // One client with a session, in its login wait or in the world.
    ClientLogin Prepare() {
        StartCluster({.maps = 1, .loginWaitsForMapServer = GetParam().inLoginWait, .poolSize = 2});
        WaitMapsReady();
        if (GetParam().inLoginWait) {
            // Without the hold the map server answers within a millisecond or
            // two, and the loss would race the end of the login wait.
            m_Cluster->MapServer(0).HoldLogins();
            const ClientLogin login = LogIn(m_Gate, 1);
            EXPECT_TRUE(login.accepted);
            // The RunGate hears of the session before the login server names the
            // player; the map login it then passes on comes after the name, so
            // once the map server holds it the slot knows whose it is.
            const auto mapLogin = [&](const sim::SimPacket& p) { return p.head.SessionID == login.sessionID; };
            EXPECT_TRUE(m_Cluster->MapServer(0).Log().WaitForCount(mapLogin, 1, kWait));
            return login;
        }
        return LogInAndPlay(1);
    }

    // The RunGate is told at once to drop the client (103); a player in its
    // login wait then gets the kick sequence: the notice, and a second later
    // the RunGate kick, both with `reason`.
    void ExpectRunGateKicks(const ClientLogin& login, size_t mark, uint8_t reason) {
        const auto dropAll = m_Gate.WaitFor(
            [&](const sim::SimPacket& p) { return IsKick(p, atKickOutPlayer, login.sessionID, kDisconnectAll); }, mark,
            kWait);
        ASSERT_TRUE(dropAll) << InfoLog();
        EXPECT_EQ(dropAll->head.PlayerIndex, login.index);
        // As a RunGate does, it drops the client and reports it gone.
        m_Gate.Send(atKickOutPlayer, login.sessionID, static_cast<uint16_t>(login.poolIndex), {});
        if (!GetParam().inLoginWait) return;
        ASSERT_TRUE(m_Gate.WaitFor([&](const sim::SimPacket& p) { return IsKick(p, atKickOutPlayer, login.sessionID, reason); },
                                   mark, kWait));
        const auto kicks = m_Gate.Received([&](const sim::SimPacket& p) { return IsKickOf(p, login); }, mark);
        ASSERT_EQ(kicks.size(), 3u);
        EXPECT_TRUE(IsKick(kicks[0], atKickOutPlayer, login.sessionID, kDisconnectAll));
        EXPECT_TRUE(IsKick(kicks[1], atNormal, login.sessionID, reason)) << "the notice first";
        EXPECT_TRUE(IsKick(kicks[2], atKickOutPlayer, login.sessionID, reason));
    }
    // Nothing but the drop: no kick sequence for a player in the world.
    void ExpectNoKickSequence(const ClientLogin& login, size_t mark) {
        if (GetParam().inLoginWait) return;
        const auto kicks = m_Gate.Received([&](const sim::SimPacket& p) { return IsKickOf(p, login); }, mark);
        ASSERT_EQ(kicks.size(), 1u);
        EXPECT_TRUE(IsKick(kicks[0], atKickOutPlayer, login.sessionID, kDisconnectAll));
    }
};

TEST_P(SessionEnd, LoginServerLoss) {
    const ClientLogin login = Prepare();
    const size_t mark = m_Gate.Mark();
    Center().Inject(MakeHead(atDisconnect, stLoginServer, stBalanceServer), {});
    ExpectRunGateKicks(login, mark, kLoginServerGone);
    if (GetParam().inLoginWait) {
        EXPECT_TRUE(WaitInfoLog(DeleteLine(login.sessionID, "ET_LOGINSERVER_DISCONNECT"))) << InfoLog();
    } else {
        // The player in the world waits for its logout, which the login
        // server's kick for the dropped client completes (this login server
        // came back with its sessions).
        EXPECT_TRUE(WaitInfoLog(DeleteLine(login.sessionID, "WaitForPlayerLogoutOK OK"))) << InfoLog();
        ExpectNoKickSequence(login, mark);
    }
    ExpectEverySlotFree(100);
    EXPECT_EQ(InfoLogCount("PlayerManager::DeletePlayer,"), 1u) << "the session ended once\n" << InfoLog();
}

// The link breaks: every session ends, the map servers are closed, and when the
// link is back the line registers again, without the pool size.
TEST_P(SessionEnd, CenterGateLoss) {
    const ClientLogin login = Prepare();
    const size_t mark = m_Gate.Mark();
    const size_t linkMark = Center().Log().Snapshot().size();
    Center().DropLink();
    ExpectRunGateKicks(login, mark, kCenterGateGone);
    EXPECT_TRUE(WaitInfoLog(DeleteLine(login.sessionID, GetParam().inLoginWait ? "ET_CENTER_GATE_SERVER_DISCONNECT"
                                                                              : "RazozIdaziz Disconnect!")))
        << InfoLog();
    ExpectNoKickSequence(login, mark);

    const auto isRegistration = [](const sim::SimPacket& p) {
        return p.head.SrcServerType == stBalanceServer && p.head.SessionID == 0 && p.head.Type == atInner &&
               !p.body.empty() && p.body[0] <= 3 &&
               (p.head.DestServerType == stGameServer || p.head.DestServerType == stLoginServer);
    };
    ASSERT_TRUE(Center().Log().WaitForCount(isRegistration, 5, kWait)) << "registered again\n" << InfoLog();
    std::vector<uint8_t> again;
    const auto packets = Center().Log().Snapshot();
    for (size_t i = linkMark; i < packets.size(); ++i)
        if (isRegistration(packets[i])) again.push_back(packets[i].body[0]);
    EXPECT_EQ(again, Bytes({2, 3})) << "the line registrations only, in order";

    // The map server was closed with the link and registered again.
    WaitMapsReady(2);
    ExpectEverySlotFree(100);
    EXPECT_EQ(InfoLogCount("PlayerManager::DeletePlayer,"), 1u) << "the session ended once\n" << InfoLog();
}

INSTANTIATE_TEST_SUITE_P(RouteServerCluster, SessionEnd,
                         testing::Values(SessionCase{"InLoginWait", true}, SessionCase{"InTheWorld", false}),
                         [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace MMORPG
