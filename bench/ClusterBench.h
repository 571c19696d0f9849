#pragma once
// What the cases of bench_cluster share: the full line they load, the routed
// batches, and the helpers more than one case runs. Each case registers its
// benchmarks from its own file; main registers them in the order they run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "BlastingRunGate.h"
#include "ClusterRig.h"
#include "sim/SimOptions.h"

namespace bench {

constexpr int kSlots = 1500;           // edtMaxClientCount: a full line
constexpr int kPacketsPerClient = 20;  // per client and batch of routed packets
constexpr int64_t kPacketsPerBatch = int64_t{kSlots} * kPacketsPerClient;
constexpr int kRouteBatches = 100;
constexpr auto kChangeRun = 10s;  // how long a change-of-map run is sampled

// The full line ServerRig gives the route server by default.
static_assert(kSlots == RigSetup{}.slots);

// What a batch is: game server packets (one routed packet each), or map
// server packets each answered back to its client (two routed packets each).
enum class Traffic { ToGameServer, ToMapAndBack };

// Writes kRouteBatches batches; each is timed from its write to the count of
// its last packet (game server) or answer (at the clients). CPU per routed
// packet, each way counted: `cpuSeconds` over all batches.
void RouteBatches(benchmark::State& state, BlastingRunGate& gate, uint8_t src, uint8_t dest, Traffic traffic,
                  const std::function<uint64_t()>& arrived, const std::function<double()>& cpuSeconds, const std::string& cpuFigure);

// What the map servers do while the packets flow: answer every client packet.
MMORPG::sim::SimMapActions AnswerClients();

// 1. logins: a burst of them, then churn.
void RegisterLogins();
// 2. client packets routed to the game server, and through the baseline relays.
void RegisterRoutingToGameServer();
// 3. client packets both ways, client <-> map server.
void RegisterBothWays();
// 4. changes of map while the clients play.
void RegisterChangesOfMap();

}  // namespace bench
