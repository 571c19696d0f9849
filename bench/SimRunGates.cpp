/*
 * Runs simulated RunGates with their clients against a server port and reports what they saw. The
 * constructor only turns its arguments into options for the cluster; Start sets it going. The
 * figures are not stored here: each call asks the RunGates again through Sum.
 */
#include "SimRunGates.h"

#include "ClusterRig.h"

namespace bench {

namespace sim = MMORPG::sim;

namespace {
sim::SimOptions Options(uint16_t runGatePort, int clients, bool churn, bool mapPlay) {
    sim::SimOptions o;
    o.centerPort = 0;
    o.runGatePort = runGatePort;
    o.players = clients;
    o.runGates = 2;
    o.maps = 0;
    o.churn = churn;
    o.mapPlay = mapPlay;
    o.keepLogs = false;
    return o;
}

sim::SimRunGateOptions ClientOptions(std::chrono::milliseconds leaveAfter, std::chrono::milliseconds tick) {
    sim::SimRunGateOptions o;
    o.tick = tick;  // a client announces at the first tick after the RunGate connected
    // Counted in ticks, so a stay in the world shrinks and grows with the tick, about 5 ms at the
    // default; loginTimeout is a time of its own and does not.
    o.sessionTicks = 1;
    o.loginTimeout = leaveAfter;
    o.reloginDelayMax = 100ms;  // a refused client does not hammer a full pool every tick
    return o;
}
}  // namespace

SimRunGates::SimRunGates(uint16_t runGatePort, int clients, bool churn, std::chrono::milliseconds leaveAfter, bool mapPlay,
                         std::chrono::milliseconds tick)
    : m_Cluster(Options(runGatePort, clients, churn, mapPlay), ClientOptions(leaveAfter, tick)) {}

uint64_t SimRunGates::Refusals() { return Sum([](sim::SimRunGate& g) { return g.Refusals(); }); }
uint64_t SimRunGates::Kicks() { return Sum([](sim::SimRunGate& g) { return g.Kicks(); }); }
uint64_t SimRunGates::Greeted() { return Sum([](sim::SimRunGate& g) { return g.LoginsCompleted(); }); }
uint64_t SimRunGates::Errors() { return Sum([](sim::SimRunGate& g) { return g.Counters().Get().errors; }); }
uint64_t SimRunGates::PacketsWithServer() { return Sum([](sim::SimRunGate& g) { return Total(g.Counters().Get()); }); }

// The RunGates are asked one after the other, so while clients are playing the sum is not a
// snapshot of one instant.
uint64_t SimRunGates::Sum(const std::function<uint64_t(sim::SimRunGate&)>& figure) {
    uint64_t n = 0;
    for (size_t i = 0; i < m_Cluster.RunGateCount(); ++i) n += figure(m_Cluster.RunGate(i));
    return n;
}

}  // namespace bench
