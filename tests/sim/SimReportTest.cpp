// The report of a run tells which checks failed, where and how often.
#include <gtest/gtest.h>

#include "packet/PacketTypes.h"
#include "records/MapServerPlayerRecords.h"
#include "sim/SimCluster.h"

namespace MMORPG::sim {
namespace {

// Checks how failed checks become a report and a one-line verdict. The first test feeds broken
// packets straight to the login and data servers of a cluster, then compares the rows, the printed
// table and the messages on stderr. The second gives SimVerdict reports made by hand. CountOf goes
// on one character after each match, so overlapping matches count as well.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The cluster is not started: its peers are fed on this thread. The figures in
// the texts of two kinds (sizes) differ from one failure to the next.
TEST(SimReport, CountsEachKindPerPeerMostFrequentFirst) {
    SimCluster cluster(SimOptions{});
    SimLoginServer& login = cluster.CenterGate().LoginServer();
    SimDataServer& data = cluster.CenterGate().DataServer();
    testing::internal::CaptureStderr();
    // The three sizes give three different texts but one kind, as the size is not part of the
    // kind's name.
    for (size_t size : {4, 5, 6}) {
        std::vector<uint8_t> save(size, 0);
        save[0] = kPlayerDataBlockSubType;
        data.OnPacket({MakeHead(atInner, stMapServer, stDataServer, 0x10001), save});
    }
    for (size_t size : {1, 2}) login.OnPacket({MakeHead(atPlayerLogin, stRunGate, stLoginServer), std::vector<uint8_t>(size, 0)});
    // The login server has opened no session 0x50000, so this is a third kind, failing once.
    login.OnPacket({MakeHead(atInner, stBalanceServer, stLoginServer, 0x50000), {1, 0}});
    const std::string printed = testing::internal::GetCapturedStderr();

    const SimReport r = cluster.Report();
    // Three saves, two login requests and one notice.
    EXPECT_EQ(r.errors, 6u);
    const std::vector<SimFailedCheck> expected = {{"DataServer", "player save unreadable", 3},
                                                  {"LoginServer", "login request unreadable", 2},
                                                  {"LoginServer", "login-done notice for a session never opened", 1}};
    EXPECT_EQ(r.failedChecks, expected) << "the larger count first, across peers";
    EXPECT_NE(r.text.find("failed checks    count  kind\n"
                          "DataServer           3  player save unreadable\n"
                          "LoginServer          2  login request unreadable\n"
                          "LoginServer          1  login-done notice for a session never opened\n"),
              std::string::npos)
        << r.text;
    // The verdict is compared from a line break on, because a line about missing logins comes
    // before it: no client has logged in here.
    const std::string verdict = SimVerdict(r);
    EXPECT_TRUE(verdict.ends_with("\nroutesim: FAILED: 6 failed checks, most often: player save unreadable (3)\n")) << verdict;

    // Six failures print three lines. The first of each kind is the one shown, hence the sizes 4
    // and 1 below.
    EXPECT_EQ(CountOf(printed, "check failed:"), 3u) << "each kind once:\n" << printed;
    EXPECT_EQ(CountOf(printed, "routesim: DataServer: check failed: player save unreadable (4 bytes)\n"), 1u) << printed;
    EXPECT_EQ(CountOf(printed, "routesim: LoginServer: check failed: login request unreadable (1 bytes)\n"), 1u) << printed;
}

TEST(SimReport, VerdictNamesTheKindThatFailedMostOftenOverAllPeers) {
    struct Case {
        const char* name;
        SimReport report;
        std::string expected;
    };
    SimReport ok;
    // With a login completed, only failed checks can make the verdict fail.
    ok.loginsCompleted = 5;
    SimReport spread = ok;
    spread.errors = 7;
    // The largest row has 3, but the same kind at two gates adds up to 2 + 2 = 4 and must be the
    // one named.
    spread.failedChecks = {{"RunGate1", "map broadcast of a map the client is not on", 3},
                           {"RunGate1", "game answers out of order", 2},
                           {"RunGate2", "game answers out of order", 2}};
    // The same failures without a completed login, which must add a line of its own ahead of the
    // other.
    SimReport noLogins = spread;
    noLogins.loginsCompleted = 0;
    const Case cases[] = {
        {"clean run", ok, "routesim: OK\n"},
        {"a kind at two peers outweighs a larger row",
         spread, "routesim: FAILED: 7 failed checks, most often: game answers out of order (4)\n"},
        {"each reason a line, failed checks last", noLogins,
         "routesim: FAILED: no client completed its login\n"
         "routesim: FAILED: 7 failed checks, most often: game answers out of order (4)\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(SimVerdict(c.report), c.expected) << c.name;
}

}  // namespace
}  // namespace MMORPG::sim
