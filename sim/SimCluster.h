#pragma once
// The whole simulated cluster around one route server: the center gate (with
// the login, data and game servers), the map servers and the RunGates, all on
// one io_context thread of their own.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "sim/SimCenterGate.h"
#include "sim/SimFaults.h"
#include "sim/SimMapServer.h"
#include "sim/SimOptions.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {

// How often one kind of check failed at one peer.
struct SimFailedCheck {
    std::string peer;
    std::string kind;
    uint64_t count = 0;
    bool operator==(const SimFailedCheck&) const = default;
};

// The figures of a run.
struct SimReport {
    uint64_t loginsCompleted = 0;  // clients that reached the world (see SimRunGate.h for what counts)
    uint64_t logouts = 0;
    uint64_t refusals = 0;
    uint64_t kicks = 0;
    uint64_t keepAlivesAnswered = 0;
    uint64_t errors = 0;  // failed checks and broken streams, all peers
    // Changes of map, as the map servers saw them end.
    uint64_t changesRequested = 0;
    uint64_t changesCompleted = 0;  // the destination took the player in
    uint64_t changesRefused = 0;
    uint64_t changesTimedOut = 0;
    uint64_t changesNoMap = 0;
    uint64_t changesBusy = 0;  // refused at once: the route server could not take the request then
    uint64_t mapAnswers = 0;       // map server answers that reached their clients
    uint64_t playerSaves = 0;      // player data blocks that reached the data server
    uint64_t mapBroadcasts = 0;    // sent by the map servers
    uint64_t crashes = 0;
    std::vector<SimFailedCheck> failedChecks;  // per peer and kind, the most frequent first
    std::string text;     // the printable report
};

// The last lines of routesim's output: "routesim: OK", or a line per reason
// beginning "routesim: FAILED: ", the one for failed checks naming the kind
// that failed most often over all peers.
std::string SimVerdict(const SimReport& report);

class SimCluster {
public:
    explicit SimCluster(SimOptions options, SimRunGateOptions runGate = {});
    ~SimCluster();
    SimCluster(const SimCluster&) = delete;
    SimCluster& operator=(const SimCluster&) = delete;

    // Listens as the center gate, starts the map servers and RunGates
    // connecting, and runs the network thread. False with `error` set when the
    // center gate cannot listen.
    bool Start(std::string* error);
    // Stops every peer and the thread; also done by the destructor.
    void Stop();

    uint16_t CenterGatePort() const { return m_CenterGate->Port(); }
    SimCenterGate& CenterGate() { return *m_CenterGate; }
    SimMapServer& MapServer(size_t i) { return *m_MapServers.at(i); }
    SimRunGate& RunGate(size_t i) { return *m_RunGates.at(i); }
    size_t MapServerCount() const { return m_MapServers.size(); }
    size_t RunGateCount() const { return m_RunGates.size(); }
    SimReport Report() const;

private:
    std::vector<SimPeer*> Peers() const;
    void ScheduleCrash();
    void StartFault();
    void AddMapFigures(SimReport& r) const;
    void AddClientFigures(SimReport& r) const;
    void AddFailedChecks(SimReport& r) const;

    SimOptions m_Options;
    asio::io_context m_Io;
    asio::executor_work_guard<asio::io_context::executor_type> m_Work;
    std::unique_ptr<SimCenterGate> m_CenterGate;
    std::vector<std::unique_ptr<SimMapServer>> m_MapServers;
    std::vector<std::unique_ptr<SimRunGate>> m_RunGates;
    SimCrashWatch m_CrashWatch;
    asio::steady_timer m_CrashTimer;
    std::unique_ptr<SimFaultPlayer> m_Faults;  // only with a fault to play
    size_t m_NextCrash = 0;
    std::thread m_Thread;
};

}  // namespace MMORPG::sim
