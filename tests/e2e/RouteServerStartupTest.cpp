// Start-up and shutdown of the real routeserver process in an empty instance
// folder, against a fake center gate on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/RouteServerFixture.h"
#include "net/FakeCenterGate.h"

namespace MMORPG {
namespace {

// Waiting for "Status: Running..." comes before the file and port checks, because an accepted link
// alone does not show that start-up has finished. The log is compared in order, so a reordered
// shutdown fails even when each line is present.
TEST_F(RouteServerProcess, AutostartConnectsListensAndStopsInOrderOnSigterm) {
    FakeCenterGate gate;
    WriteConfig(gate.Port());
    Start({"autostart", "a", "b"});

    ASSERT_TRUE(gate.Accept(kStartMs)) << "the link never connected\n" << Output();
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("Status: Running..."); }, kStartMs)) << Output();
    ExpectEveryKey(m_Dir / "VornRazozIdaziz.ini", kServerIniSettings);
    ExpectEveryKey(m_Dir / "Config/Config.ini", kConfigIniSettings);
    EXPECT_TRUE(CanConnect(m_RunGatePort)) << "RunGate listener";
    EXPECT_TRUE(CanConnect(m_MapPort)) << "MapServer listener";

    StopWith(SIGTERM);
    EXPECT_TRUE(gate.WaitPeerClosed()) << "the link stayed open";
    ExpectInOrder(Output(), {"Status: Wait Click Start...", "Status: Connecting to CenterGateServer...",
                             "Status: Connect to CenterGateServer OK", "Status: Running...", "Status: Disconnect"});
    ExpectInOrder(InfoLog(), {"TTestFrm::FormCreate ThreadID = ", "Starting Threads...OK!", "Server Start Success!",
                              "routeserver: SIGTERM received, stopping the service", "Stoping RunGate Service...OK!",
                              "Stoping MapServer Service...OK!", "DisConnecting   CenterGateServer Service...OK!",
                              "All Thread Stopped", "All Thread Exit OK!", "Close Program"});
}

class StopSignal : public RouteServerProcess, public testing::WithParamInterface<int> {};

TEST_P(StopSignal, WithoutCenterGateKeepsRetryingAndStillStops) {
    // No gate is created here, so the configured port has nothing of this test's behind it and the
    // connection attempts fail.
    WriteConfig(sim::FreePort());
    Start({"autostart", "a", "b"});
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("Status: Connecting to CenterGateServer..."); }, kStartMs))
        << Output();
    // Retrying: failed attempts are in the log and it has not given up.
    ASSERT_TRUE(
        WaitUntil([&] { return InfoLog().find("m_ServerCore->Start() fail") != std::string::npos; }, kStartMs));
    // A zero wait only asks whether the process has already ended; an empty result means it is
    // still running.
    EXPECT_FALSE(m_Server.WaitExit(0).has_value());
    EXPECT_FALSE(CanConnect(m_RunGatePort));

    StopWith(GetParam());
    EXPECT_FALSE(OutputHas("Status: Running..."));
    const std::string log = InfoLog();
    // The first fragment leaves out the signal's name, so the same list serves both SIGTERM and
    // SIGINT.
    ExpectInOrder(log, {"received, stopping the service",
                        "TBalanceServerMainFrm::btn_StartClick cancelled before the service started",
                        "All Thread Exit OK!", "Close Program"});
    // The two searches agree when the line occurs once. They would also agree if it were missing,
    // which the ordered check above covers.
    EXPECT_EQ(log.find("All Thread Exit OK!"), log.rfind("All Thread Exit OK!")) << "stopped twice";
}

INSTANTIATE_TEST_SUITE_P(RouteServerProcess, StopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(RouteServerProcess, WithoutAutostartWaitsForTheConsole) {
    FakeCenterGate gate;
    WriteConfig(gate.Port());
    Start({"autostart", "only-two"});
    // Waiting for this status first means the 200 ms below are measured from a server that has
    // reached its idle state, not from one still loading.
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("Status: Wait Click Start..."); }, kStartMs)) << Output();
    ExpectEveryKey(m_Dir / "Config/Config.ini", kConfigIniSettings);
    EXPECT_FALSE(gate.Accept(200)) << "two arguments must not start the service";
    StopWith(SIGTERM);
    // Checked after the stop, so it covers the output of the whole run and not just the 200 ms
    // window.
    EXPECT_FALSE(OutputHas("Connecting to CenterGateServer"));
}

TEST_F(RouteServerProcess, CrashReporterProbeAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
    };
    // The last two cases give --http a value with no port and a port above 65535; both must end in
    // a non-zero exit code.
    for (const Case& c : {Case{{"-checkeurekaactive"}, true}, Case{{"--bogus"}, false},
                          Case{{"--http", "nowhere"}, false}, Case{{"--http", "127.0.0.1:70000"}, false}}) {
        ChildProcess p;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", m_Dir.Path().string()});
        ASSERT_EQ(p.Start(ROUTESERVER_BIN, args, ServerSetup(Out())), 0);
        const std::optional<ChildResult> end = p.WaitExit(kStartMs);
        // A timeout leaves `end` empty and a crash gives another state, so neither can pass for
        // the refusal that a bad option expects.
        ASSERT_TRUE(end && end->state == ChildResult::State::Exited) << testing::PrintToString(c.args);
        EXPECT_EQ(end->exitCode == 0, c.succeeds) << testing::PrintToString(c.args) << Output();
    }
}

}  // namespace
}  // namespace MMORPG
