#pragma once
// Faults the simulated cluster plays on the route server, one kind per run,
// for the fault campaign (scripts/faults.sh): a peer that dies, hangs, floods
// or sends bytes that are no frame. What each fault met is kept as report lines.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "sim/SimCenterGate.h"
#include "sim/SimMapServer.h"
#include "sim/SimOptions.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {

std::optional<SimFaultKind> ParseSimFaultKind(const std::string& name);
const char* SimFaultKindName(SimFaultKind kind);
// The names ParseSimFaultKind takes, for the command line's help.
std::vector<std::string> SimFaultKindNames();

class SimFaultPlayer {
public:
    SimFaultPlayer(asio::io_context& io, SimFault fault, asio::ip::tcp::endpoint runGateListener,
                   asio::ip::tcp::endpoint mapServerListener, SimCenterGate& centerGate,
                   std::vector<SimMapServer*> mapServers, std::vector<SimRunGate*> runGates);
    SimFaultPlayer(const SimFaultPlayer&) = delete;
    SimFaultPlayer& operator=(const SimFaultPlayer&) = delete;

    // Sets the fault's timer (cluster's thread).
    void Start();
    void Stop();
    // One line per step of the fault and what it met (any thread).
    std::vector<std::string> Outcomes() const;
    // Whether a map server of `mapID` hung at some time between `since` and now (cluster's thread).
    bool MapHungSince(uint32_t mapID, std::chrono::steady_clock::time_point since) const;

private:
    void Play();
    void After(std::chrono::seconds delay, std::function<void()> step);
    void SendMalformed();
    void Note(std::string line);

    asio::io_context& m_Io;
    SimFault m_Fault;
    asio::ip::tcp::endpoint m_RunGateListener;
    asio::ip::tcp::endpoint m_MapServerListener;
    SimCenterGate& m_CenterGate;
    std::vector<SimMapServer*> m_MapServers;
    std::vector<SimRunGate*> m_RunGates;
    std::vector<std::unique_ptr<asio::steady_timer>> m_Timers;
    struct Hang {
        uint32_t mapID;
        std::chrono::steady_clock::time_point from, until;
    };
    std::vector<Hang> m_Hangs;
    mutable std::mutex m_OutcomesLock;
    std::vector<std::string> m_Outcomes;
};

}  // namespace MMORPG::sim
