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
#include "sim/SimMapServer.h"
#include "sim/SimOptions.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {

// The figures of a run.
struct SimReport {
    uint64_t loginsCompleted = 0;  // clients that reached the world (see SimRunGate.h for what counts)
    uint64_t logouts = 0;
    uint64_t refusals = 0;
    uint64_t kicks = 0;
    uint64_t keepAlivesAnswered = 0;
    uint64_t errors = 0;  // failed checks and broken streams, all peers
    std::string text;     // the printable report
};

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

    SimOptions m_Options;
    asio::io_context m_Io;
    asio::executor_work_guard<asio::io_context::executor_type> m_Work;
    std::unique_ptr<SimCenterGate> m_CenterGate;
    std::vector<std::unique_ptr<SimMapServer>> m_MapServers;
    std::vector<std::unique_ptr<SimRunGate>> m_RunGates;
    std::thread m_Thread;
};

}  // namespace MMORPG::sim
