// 2. Client packets routed RunGate -> game server with all kSlots slots
// logged in, against a byte relay and a framing relay into the same sim
// center gate and game server.
#include <string>
#include <thread>

#include "BaselineRelays.h"
#include "BenchFigures.h"
#include "ClusterBench.h"
#include "packet/PacketTypes.h"
#include "sim/SimCluster.h"

namespace bench {

namespace {

using namespace MMORPG;

// What else asks the server for figures while the packets are routed: a status
// server ten times a second, or an open console page once a second.
enum class Watcher { None, StatusLink, ConsolePage };

const char* CpuFigureName(Watcher watcher) {
    switch (watcher) {
    case Watcher::StatusLink: return "status_link_route_server_cpu_ns_per_pkt";
    case Watcher::ConsolePage: return "console_page_route_server_cpu_ns_per_pkt";
    case Watcher::None: break;
    }
    return "route_server_cpu_ns_per_pkt";
}

void BM_RouteToGameServer(benchmark::State& state, Watcher watcher) {
    const bool statusLink = watcher == Watcher::StatusLink;
    RigSetup setup;
    setup.statusAsker = statusLink;
    setup.consolePage = watcher == Watcher::ConsolePage;
    ServerRig rig(setup);
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(rig.Server().RunGatePort(), kSlots);
    if (!gate.Connected() || !gate.Register()) return state.SkipWithError("the clients did not get their slots");
    if (!WaitUntil([&] { return rig.LoginsDone() >= kSlots; }, 60s)) return state.SkipWithError("the logins did not complete");
    // What the server spends with a full line and no traffic: keep-alives, timers, scheduler passes.
    const double idleBefore = rig.Server().CpuSeconds();
    std::this_thread::sleep_for(2s);
    Publish(state, "idle_server_cpu_pct", (rig.Server().CpuSeconds() - idleBefore) * 100 / 2);
    sim::SimGameServer& game = rig.CenterGate().GameServer();
    const uint64_t errorsBefore = game.Counters().Get().errors;
    const uint64_t repliesBefore = rig.StatusReplies();
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToGameServer, [&] { return game.ClientPackets(); },
                 [&] { return rig.Server().CpuSeconds(); }, CpuFigureName(watcher));
    if (statusLink) Publish(state, "status_link_reports", static_cast<double>(rig.StatusReplies() - repliesBefore));
    Publish(state, "game_server_check_errors", static_cast<double>(game.Counters().Get().errors - errorsBefore));
}

// framing: the relay cuts and re-frames every packet; otherwise it passes bytes.
void BM_RelayToGameServer(benchmark::State& state, bool framing) {
    sim::SimCluster cluster(EmptyCluster());
    std::string error;
    if (!cluster.Start(&error)) return state.SkipWithError(error.c_str());
    BareRelay relay(framing);
    BlastingRunGate gate(relay.Port(), kSlots);
    if (!gate.Connected() || !relay.Start(cluster.CenterGatePort()) ||
        !WaitUntil([&] { return cluster.CenterGate().IsLinked(); }, 5s))
        return state.SkipWithError("the relay did not connect");
    gate.MakeUpSessions();
    sim::SimGameServer& game = cluster.CenterGate().GameServer();
    const std::string name = framing ? "framing_relay" : "byte_relay";
    // The framing relay addresses the packets itself; the byte relay passes them as written.
    const uint8_t src = framing ? stRunGate : stBalanceServer;
    const uint8_t dest = framing ? stBalanceServer : stGameServer;
    RouteBatches(state, gate, src, dest, Traffic::ToGameServer, [&] { return game.ClientPackets(); }, [&] { return relay.CpuSeconds(); },
                 name + "_cpu_ns_per_pkt");
    Publish(state, name + "_game_server_check_errors", static_cast<double>(game.Counters().Get().errors));
}

}  // namespace

void RegisterRoutingToGameServer() {
    benchmark::RegisterBenchmark("BM_RouteToGameServer", BM_RouteToGameServer, Watcher::None)
        ->UseManualTime()
        ->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RouteToGameServer/status_link", BM_RouteToGameServer, Watcher::StatusLink)
        ->UseManualTime()
        ->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RouteToGameServer/console_page", BM_RouteToGameServer, Watcher::ConsolePage)
        ->UseManualTime()
        ->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RelayToGameServer/bytes", BM_RelayToGameServer, false)->UseManualTime()->Iterations(kRouteBatches);
    benchmark::RegisterBenchmark("BM_RelayToGameServer/frames", BM_RelayToGameServer, true)->UseManualTime()->Iterations(kRouteBatches);
}

}  // namespace bench
