#pragma once
// The real routeserver process in a fresh instance folder, on free loopback
// ports: its settings, its output and logs, and a clean stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/ConsoleSettings.h"
#include "e2e/WaitUntil.h"
#include "runtime/ChildProcess.h"
#include "runtime/KvConfig.h"
#include "runtime/TempFolder.h"
#include "sim/LoopbackPorts.h"

namespace MMORPG {

constexpr int kStartMs = 20000;  // bounds, not expectations: a loaded 2-core machine is slow
constexpr int kStopMs = 10000;

// How the tests start the server: its output to `outFile`, and without the
// test runner's service-manager socket, which is not the server's to notify.
inline ChildSetup ServerSetup(const std::string& outFile) { return {outFile, {"NOTIFY_SOCKET"}}; }

inline bool CanConnect(uint16_t port) {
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
inline void ExpectEveryKey(const std::string& file, std::span<const SettingDef> defs) {
    auto config = CreateConfig();
    ASSERT_TRUE(config->Open(file, "VornServer"));
    for (const SettingDef& d : defs) EXPECT_TRUE(config->HasKey(std::string(d.key))) << file << ": " << d.key;
}

// Where each of `lines` first appears in `text`, in order; fails on a missing or misplaced line.
inline void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing after offset " << from << ": " << line;
        from = at + line.size();
    }
}

class RouteServerProcess : public ::testing::Test {
protected:
    // Config/Config.ini before the first start: the test's ports, small pools,
    // then `extra` lines ("key=value\n") for keys not set above.
    void WriteConfig(uint16_t centerPort, const std::string& extra = "") {
        TempFolder::Write(m_Dir.Path() / "Config/Config.ini",
                          "[VornServer]\nedtCenterGateServerPort=" + std::to_string(centerPort) +
                              "\nedtRunGatePort=" + std::to_string(m_RunGatePort) +
                              "\nedt_MapPort=" + std::to_string(m_MapPort) +
                              "\nedtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=" + std::to_string(m_MaxClients) +
                              "\n" + extra);
    }
    void Start(std::vector<std::string> params) {
        params.insert(params.end(), {"--dir", m_Dir.Path().string(), "--http", m_Http});
        ASSERT_EQ(m_Server.Start(ROUTESERVER_BIN, params, ServerSetup(Out())), 0);
    }
    std::string Out() const { return m_Dir / "stdout.txt"; }
    std::string Output() const { return TempFolder::Read(Out()); }
    std::string InfoLog() const { return TempFolder::Read(m_Dir.Path() / "ServerLog/Info.log"); }
    bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }

    // Sends `sig` and expects a clean exit with code 0.
    void StopWith(int sig) {
        ASSERT_TRUE(m_Server.Signal(sig));
        const std::optional<ChildResult> end = m_Server.WaitExit(kStopMs);
        ASSERT_TRUE(end.has_value()) << "still running after the signal";
        ASSERT_EQ(end->state, ChildResult::State::Exited) << "ended by signal " << end->signal;
        EXPECT_EQ(end->exitCode, 0);
    }

    TempFolder m_Dir{"rs_e2e"};
    uint16_t m_RunGatePort = sim::FreePort();
    uint16_t m_MapPort = sim::FreePort();
    int m_MaxClients = 100;  // player slots
    std::string m_Http = "off";  // the console's address
    ChildProcess m_Server;
};

}  // namespace MMORPG
