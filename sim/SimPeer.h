#pragma once
// What every simulated peer shows to the report and to tests: its name, its
// counters and the log of the packets it received.
#include <string>

#include "sim/SimCounters.h"
#include "sim/SimPacketLog.h"

namespace MMORPG::sim {

class SimPeer {
public:
    explicit SimPeer(std::string name) : m_Name(std::move(name)) {}
    SimPeer(const SimPeer&) = delete;
    SimPeer& operator=(const SimPeer&) = delete;
    virtual ~SimPeer() = default;

    const std::string& Name() const { return m_Name; }
    const SimCounters& Counters() const { return m_Counters; }
    SimPacketLog& Log() { return m_Log; }

protected:
    // A check of the protocol failed: counted by kind, and printed with its
    // detail only the first time the kind fails so a long run does not flood
    // the terminal.
    void CheckFailed(SimCheckKind kind, const std::string& detail = {});

    SimCounters m_Counters;
    SimPacketLog m_Log;

private:
    std::string m_Name;
};

}  // namespace MMORPG::sim
