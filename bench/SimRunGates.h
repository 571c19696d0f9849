#pragma once
// The sim's RunGates and their clients, for the benchmarks that play whole
// sessions (logins, churn, changes of map) against the real server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/SimCluster.h"

namespace bench {

using namespace std::chrono_literals;

// Two RunGates on a cluster of their own (its center gate idles on a port
// nobody uses). Started by the benchmark once the server is ready, so every
// client announces at its first tick.
class SimRunGates {
public:
    // `leaveAfter`: how long a client that never sees the map's greeting
    // waits before it leaves and logs in again; with churn, in the world a
    // client leaves after one tick. `mapPlay`: clients play through their map
    // servers once greeted (see SimRunGate.h), one map packet a tick.
    SimRunGates(uint16_t runGatePort, int clients, bool churn, std::chrono::milliseconds leaveAfter, bool mapPlay,
                std::chrono::milliseconds tick = 5ms);

    bool Start(std::string* error) { return m_Cluster.Start(error); }
    uint64_t Refusals();
    uint64_t Kicks();
    // With mapPlay: clients that got the map's greeting and played.
    uint64_t Greeted();
    uint64_t Errors();
    uint64_t PacketsWithServer();

private:
    uint64_t Sum(const std::function<uint64_t(MMORPG::sim::SimRunGate&)>& figure);

    MMORPG::sim::SimCluster m_Cluster;
};

}  // namespace bench
