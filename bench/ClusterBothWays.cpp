// 3. Client packets routed both ways with all kSlots slots in the world:
// RunGate -> map server, and each packet's answer map server -> RunGate,
// timed at the clients; against a relay that cuts every frame and finds the
// player by its index both ways, with the same sim map servers.
#include <string>

#include "BaselineRelays.h"
#include "BenchFigures.h"
#include "ClusterBench.h"
#include "packet/PacketTypes.h"
#include "sim/SimCluster.h"

namespace bench {

namespace {

using namespace MMORPG;

// Check failures of a both-ways run: answers lost, misrouted or out of order
// at the clients, and what the map servers found wrong.
void PublishBothWaysErrors(benchmark::State& state, const std::string& name, BlastingRunGate& gate, uint64_t mapServerErrors) {
    Publish(state, name + "_answer_errors", static_cast<double>(gate.AnswerErrors()));
    Publish(state, name + "_peer_check_errors", static_cast<double>(mapServerErrors));
}

// With `consolePage` an open console page asks for its views once a second.
void BM_RouteBothWays(benchmark::State& state, bool consolePage) {
    RigSetup setup;
    setup.mapActions = AnswerClients();
    setup.consolePage = consolePage;
    ServerRig rig(setup);
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(rig.Server().RunGatePort(), kSlots);
    if (!gate.Connected() || !gate.Register()) return state.SkipWithError("the clients did not get their slots");
    if (!WaitUntil([&] { return gate.Greeted() == kSlots; }, 60s))
        return state.SkipWithError("not every client was greeted by its map server");
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToMapAndBack, [&] { return gate.MapAnswers(); },
                 [&] { return rig.Server().CpuSeconds(); },
                 consolePage ? "both_ways_console_page_route_server_cpu_ns_per_pkt" : "both_ways_route_server_cpu_ns_per_pkt");
    PublishBothWaysErrors(state, "both_ways_route_server", gate, rig.Errors());
}

void BM_RelayBothWays(benchmark::State& state) {
    sim::SimOptions o = EmptyCluster();  // the center gate idles: nothing connects to it
    o.maps = 3;
    o.lines = 2;
    o.mapActions = AnswerClients();
    ClientRelay relay(1, static_cast<size_t>(o.maps));
    o.mapServerPort = relay.MapPort();
    sim::SimCluster cluster(o);
    std::string error;
    if (!cluster.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(relay.RunGatePort(), kSlots);
    if (!gate.Connected() || !relay.Start() || !WaitUntil([&] { return relay.MapsKnown(); }, 5s))
        return state.SkipWithError("the relay did not connect");
    gate.MakeUpSessions();
    relay.TakePlayersIn(0, 0, kSlots);
    if (!WaitUntil([&] { return gate.Greeted() == kSlots; }, 20s))
        return state.SkipWithError("not every client was greeted by its map server");
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToMapAndBack, [&] { return gate.MapAnswers(); },
                 [&] { return relay.CpuSeconds(); }, "both_ways_relay_cpu_ns_per_pkt");
    PublishBothWaysErrors(state, "both_ways_relay", gate, cluster.Report().errors);
}

}  // namespace

void RegisterBothWays() {
    benchmark::RegisterBenchmark("BM_RouteBothWays", BM_RouteBothWays, false)->UseManualTime()->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RouteBothWays/console_page", BM_RouteBothWays, true)
        ->UseManualTime()
        ->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RelayBothWays", BM_RelayBothWays)->UseManualTime()->Iterations(kRouteBatches);
}

}  // namespace bench
