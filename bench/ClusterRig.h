#pragma once
// What the benchmarks that run the real routeserver process share: the
// process itself on free ports, the simulated cluster around it, and the
// waits and /proc readings they are timed with.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "packet/VoPackageDispatcher.h"
#include "ConsolePage.h"
#include "StatusAsker.h"
#include "runtime/ChildProcess.h"
#include "sim/LoopbackPorts.h"
#include "sim/SimCluster.h"

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls by sleeping, not spinning: the server and the sim need the CPU more
// than this thread. Timed waits poll finely enough for a 10 ms batch.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit, Clock::duration poll = 2ms);

// One side of an in-process framing relay (the baselines): frames are cut
// from what it reads, and the frames queued for it go out coalesced, one
// write at a time. Runs on the relay's io thread only.
struct RelayLink {
    explicit RelayLink(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    // Writes what is queued unless a write is under way; the write's end writes the rest.
    void Write();

    asio::ip::tcp::socket socket;
    MMORPG::VoPackageDispatcher cutter;
    std::array<uint8_t, 1 << 16> in{};
    std::vector<uint8_t> queued;   // frames for the next write
    std::vector<uint8_t> writing;  // the write under way
    bool writeActive = false;
};

// utime + stime from a /proc stat file, in seconds.
double StatCpuSeconds(const std::string& statFile);

inline uint64_t Total(const MMORPG::sim::SimCountersSnapshot& c) { return c.packetsSent + c.packetsReceived; }

// The real routeserver in a fresh instance folder on free ports, its output in
// a file there; stopped with SIGTERM (killed if it does not end) and the folder
// removed when it goes (kept with RS_BENCH_KEEP set; RS_BENCH_REPORT prints the
// sim's report of each change-of-map run, to read the server's log against).
class RouteServer {
public:
    RouteServer();
    ~RouteServer();
    RouteServer(const RouteServer&) = delete;
    RouteServer& operator=(const RouteServer&) = delete;

    // `slots`: edtMaxClientCount; `statusPort` (0: none) switches the status link on, to that port;
    // `httpPort` (0: off) serves the console there.
    bool Start(uint16_t centerGatePort, int slots, uint16_t statusPort = 0, uint16_t httpPort = 0);
    void Stop();

    double CpuSeconds() const { return StatCpuSeconds("/proc/" + std::to_string(m_Process.GetPid()) + "/stat"); }
    uint16_t RunGatePort() const { return m_RunGatePort; }
    uint16_t MapPort() const { return m_MapPort; }
    const std::string& Dir() const { return m_Dir; }
    // The end of the server's standard output, for a failure's message.
    std::string Output() const;

private:
    std::string m_Dir;
    uint16_t m_RunGatePort = MMORPG::sim::FreePort();
    uint16_t m_MapPort = MMORPG::sim::FreePort();
    MMORPG::ChildProcess m_Process;
};

// A simulated cluster of nothing but its center gate (login, data and game
// servers) on a free port: no clients, RunGates or map servers of its own, no
// kept logs. The rig and the baseline relays add what they need.
MMORPG::sim::SimOptions EmptyCluster();

// Whether RS_BENCH_CONSOLE asks for an open console page during the benchmarks.
bool ConsolePageAsked();

// The cluster a ServerRig starts around the server.
struct RigSetup {
    int slots = 1500;  // edtMaxClientCount: a full line
    int maps = 3;      // map servers, one map each (sim::ScenarioMaps)
    int lines = 2;
    // False: the sim's map servers never reach the server (their port refuses);
    // the benchmark speaks for the maps itself.
    bool simMapServers = true;
    MMORPG::sim::SimMapActions mapActions;
    MMORPG::sim::SimGameActions gameActions;
    // A status server that asks the server for its report ten times a second.
    bool statusAsker = false;
    // An open console page (ConsolePage); RS_BENCH_CONSOLE=1 in the environment opens one for every rig.
    bool consolePage = false;
};

// The center gate (login, data and game servers) and the setup's map servers,
// with the route server connected to them and ready for logins. RunGates come
// later, from the benchmark, so that every client announces to a server that
// is ready.
class ServerRig {
public:
    // The full line with 3 maps, 2 of them lines of one map; `actions`: what
    // the map servers do besides taking players in.
    explicit ServerRig(const MMORPG::sim::SimMapActions& actions = {});
    explicit ServerRig(const RigSetup& setup);
    ~ServerRig();
    ServerRig(const ServerRig&) = delete;
    ServerRig& operator=(const ServerRig&) = delete;

    bool Start(std::string* error);

    RouteServer& Server() { return m_Server; }
    MMORPG::sim::SimCenterGate& CenterGate() { return m_Cluster.CenterGate(); }
    MMORPG::sim::SimCluster& Cluster() { return m_Cluster; }
    uint64_t LoginsDone() { return CenterGate().LoginServer().LoginsCompleted(); }
    MMORPG::sim::SimReport Report() const { return m_Cluster.Report(); }
    // Failed checks and broken streams at the center gate's servers and the map servers.
    uint64_t Errors() { return Report().errors; }
    // Changes of map that ended with the player taken in by the destination, and those asked.
    uint64_t ChangesCompleted() { return Report().changesCompleted; }
    uint64_t ChangesAsked() { return Report().changesRequested; }
    // Asks whose source has heard how they ended: moved, or refused.
    uint64_t ChangesAnswered();
    // Packets the server exchanged with the center gate and the map servers.
    uint64_t PacketsWithServers();
    // Reports the status asker got (0 without one).
    uint64_t StatusReplies() const { return m_StatusAsker ? m_StatusAsker->Replies() : 0; }
    // The open console page's refreshes, answered and not (0 without a page).
    uint64_t PageRefreshes() const { return m_Page ? m_Page->Refreshes() : 0; }
    uint64_t FailedPageRefreshes() const { return m_Page ? m_Page->FailedRefreshes() : 0; }

private:
    static MMORPG::sim::SimOptions Options(const RigSetup& setup, uint16_t mapPort);
    bool Ready();
    std::string NotReady();

    const RigSetup m_Setup;
    std::unique_ptr<StatusAsker> m_StatusAsker;
    std::unique_ptr<ConsolePage> m_Page;
    RouteServer m_Server;
    MMORPG::sim::RefusingPort m_NoMapServers;
    MMORPG::sim::SimCluster m_Cluster;
};

}  // namespace bench
