// Start-up and shutdown of the real routeserver process in an empty instance
// folder, against a fake center gate on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "console/ConsoleSettings.h"
#include "e2e/ServerProcess.h"
#include "net/FakeCenterGate.h"
#include "runtime/KvConfig.h"
#include "runtime/TempFolder.h"

namespace MMORPG {
namespace {

constexpr int kStartMs = 20000;  // bounds, not expectations: a loaded 2-core machine is slow
constexpr int kStopMs = 10000;

// A port nothing listens on (just now).
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool CanConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Every key of `defs` is in `file`.
void ExpectEveryKey(const std::string& file, std::span<const SettingDef> defs) {
    auto config = CreateConfig();
    ASSERT_TRUE(config->Open(file, "VornServer"));
    for (const SettingDef& d : defs) EXPECT_TRUE(config->HasKey(std::string(d.key))) << file << ": " << d.key;
}

// Where each of `lines` first appears in `text`, in order; fails on a missing or misplaced line.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing after offset " << from << ": " << line;
        from = at + line.size();
    }
}

class RouteServerProcess : public ::testing::Test {
protected:
    // Config/Config.ini before the first start: the test's ports, small pools.
    void WriteConfig(uint16_t centerPort) {
        TempFolder::Write(m_Dir.Path() / "Config/Config.ini",
                          "[VornServer]\nedtCenterGateServerPort=" + std::to_string(centerPort) +
                              "\nedtRunGatePort=" + std::to_string(m_RunGatePort) +
                              "\nedt_MapPort=" + std::to_string(m_MapPort) +
                              "\nedtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=100\n");
    }
    void Start(std::vector<std::string> params) {
        params.insert(params.end(), {"--dir", m_Dir.Path().string(), "--http", "off"});
        ASSERT_TRUE(m_Server.Start(ROUTESERVER_BIN, params, Out()));
    }
    std::string Out() const { return m_Dir / "stdout.txt"; }
    std::string Output() const { return TempFolder::Read(Out()); }
    std::string InfoLog() const { return TempFolder::Read(m_Dir.Path() / "ServerLog/Info.log"); }
    bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }

    // Sends `sig` and expects a clean exit with code 0.
    void StopWith(int sig) {
        ASSERT_TRUE(m_Server.Signal(sig));
        const std::optional<int> status = m_Server.WaitExit(kStopMs);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    TempFolder m_Dir{"rs_e2e"};
    uint16_t m_RunGatePort = FreePort();
    uint16_t m_MapPort = FreePort();
    ServerProcess m_Server;
};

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
    WriteConfig(FreePort());
    Start({"autostart", "a", "b"});
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("Status: Connecting to CenterGateServer..."); }, kStartMs))
        << Output();
    // Retrying: failed attempts are in the log and it has not given up.
    ASSERT_TRUE(
        WaitUntil([&] { return InfoLog().find("m_ServerCore->Start() fail") != std::string::npos; }, kStartMs));
    EXPECT_FALSE(m_Server.WaitExit(0).has_value());
    EXPECT_FALSE(CanConnect(m_RunGatePort));

    StopWith(GetParam());
    EXPECT_FALSE(OutputHas("Status: Running..."));
    const std::string log = InfoLog();
    ExpectInOrder(log, {"received, stopping the service",
                        "TBalanceServerMainFrm::btn_StartClick cancelled before the service started",
                        "All Thread Exit OK!", "Close Program"});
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
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("Status: Wait Click Start..."); }, kStartMs)) << Output();
    ExpectEveryKey(m_Dir / "Config/Config.ini", kConfigIniSettings);
    EXPECT_FALSE(gate.Accept(200)) << "two arguments must not start the service";
    StopWith(SIGTERM);
    EXPECT_FALSE(OutputHas("Connecting to CenterGateServer"));
}

TEST_F(RouteServerProcess, CrashReporterProbeAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        bool succeeds;
    };
    for (const Case& c : {Case{{"-checkeurekaactive"}, true}, Case{{"--bogus"}, false},
                          Case{{"--http", "nowhere"}, false}, Case{{"--http", "127.0.0.1:70000"}, false}}) {
        ServerProcess p;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", m_Dir.Path().string()});
        ASSERT_TRUE(p.Start(ROUTESERVER_BIN, args, Out()));
        const std::optional<int> status = p.WaitExit(kStartMs);
        ASSERT_TRUE(status && WIFEXITED(*status)) << testing::PrintToString(c.args);
        EXPECT_EQ(WEXITSTATUS(*status) == 0, c.succeeds) << testing::PrintToString(c.args) << Output();
    }
}

}  // namespace
}  // namespace MMORPG
