// Latency benchmark of the real routeserver process (the "before" figures of
// the packet path), one client with one packet in flight:
//
//  1. round trip client -> route server -> map server -> route server ->
//     client on an otherwise idle line: a scripted map server echoes each
//     client packet straight back as its answer to the client;
//  2. the same client and echo map server through an in-process relay that
//     cuts every frame and re-addresses it (one Asio thread), measured in the
//     same run;
//  3. round trip client -> game server -> client (the sim's game server
//     answers every client packet with command 9), through both;
//  4. the same round trips, through both, on a loaded line: 1,500 other
//     clients on a RunGate connection of their own each send 50 packets a
//     second to the echo map server, which answers them too, spread evenly
//     in time;
//  5. the route server's idle CPU with its peers connected and the player in
//     the world, and with 1,500 more players in the world and 10 client
//     packets a second in all on the line, each answered by the map server.
//
// Every client packet carries the steady clock's nanoseconds at its send; the
// time is taken at the client when the answer arrives. Percentiles over
// kRoundTrips round trips after kWarmUp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "BenchRatio.h"
#include "BlastingRunGate.h"
#include "ClusterRig.h"
#include "LatencyClient.h"
#include "LatencyWorlds.h"
#include "PacedLoad.h"

namespace {

using namespace bench;

constexpr int kRoundTrips = 2000;
constexpr int kWarmUp = 200;
constexpr auto kIdleWindow = 10s;
constexpr int kLoadClients = 1500;       // the other clients of a loaded line
constexpr int kLoadPerClient = 50;       // packets per second each, every one answered
constexpr int kQuietLinePerSecond = 10;  // packets per second on the whole line, for its idle CPU
constexpr auto kLoadSettle = 1s;         // the load runs this long before the probe starts
constexpr auto kLoadDrain = 5s;          // the load's last answers are back by then

int Seconds(std::chrono::seconds s) { return static_cast<int>(s.count()); }

// ---- round trips ----------------------------------------------------------------------------------

// The value at or below which `q` of the sorted samples lie (nearest rank).
double Percentile(const std::vector<uint64_t>& sorted, double q) {
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]);
}

// kWarmUp round trips, then one per iteration, each iteration's time its own
// round trip; the percentiles in microseconds as `<phase>_p50_us` and so on.
void TimeRoundTrips(benchmark::State& state, LatencyClient& client, const Path& path, const std::string& phase) {
    for (int i = 0; i < kWarmUp; ++i)
        if (!client.RoundTrip(path)) return state.SkipWithError("no answer in the warm-up");
    std::vector<uint64_t> samples;
    samples.reserve(kRoundTrips);
    for (auto _ : state) {
        const auto ns = client.RoundTrip(path);
        if (!ns) return state.SkipWithError("a round trip got no answer");
        samples.push_back(*ns);
        state.SetIterationTime(static_cast<double>(*ns) * 1e-9);
    }
    std::sort(samples.begin(), samples.end());
    for (const auto& [name, q] : {std::pair{"_p50_us", 0.5}, std::pair{"_p99_us", 0.99}, std::pair{"_p999_us", 0.999}})
        Publish(state, phase + name, Percentile(samples, q) / 1e3);
    Publish(state, phase + "_max_us", static_cast<double>(samples.back()) / 1e3);
    Publish(state, phase + "_answer_errors", static_cast<double>(client.Errors()));
}

// Stops the load and checks it: the rate it held and how late its packets
// went out at worst, its packets whose answers did not come back (lost, or
// the server still behind kLoadDrain later), and answers misrouted or out of
// order. False when the load could not write: the case has no figures then.
bool PublishLoad(benchmark::State& state, const std::string& phase, PacedLoad& load, BlastingRunGate& gate) {
    load.Stop();
    if (load.WriteFailed()) {
        state.SkipWithError("the load's write failed");
        return false;
    }
    WaitUntil([&] { return gate.MapAnswers() >= load.Sent(); }, kLoadDrain);
    Publish(state, phase + "_load_per_s", load.SentPerSecond());
    Publish(state, phase + "_load_max_lag_ms", load.MaxLagMs());
    Publish(state, phase + "_load_unanswered", static_cast<double>(load.Sent() - std::min(load.Sent(), gate.MapAnswers())));
    Publish(state, phase + "_load_answer_errors", static_cast<double>(gate.AnswerErrors()));
    return true;
}

// `via`: route_server or relay, with _loaded for a loaded line.
void RoundTrips(benchmark::State& state, LatencyWorld& world, const Path& path, const std::string& via) {
    std::string error;
    if (!world.Start(&error)) return state.SkipWithError(error.c_str());
    const std::string phase = via + "_" + path.name;
    std::optional<PacedLoad> load;
    if (world.Load()) {
        load.emplace(*world.Load(), double{kLoadClients} * kLoadPerClient);
        std::this_thread::sleep_for(kLoadSettle);
    }
    TimeRoundTrips(state, world.Client(), path, phase);
    if (load && !PublishLoad(state, phase, *load, *world.Load())) return;
    Publish(state, phase + "_peer_check_errors", static_cast<double>(world.PeerErrors()));
}

void BM_RouteServerRoundTrip(benchmark::State& state, const Path& path) {
    RouteServerWorld world;
    RoundTrips(state, world, path, "route_server");
}

void BM_RelayRoundTrip(benchmark::State& state, const Path& path) {
    RelayWorld world;
    RoundTrips(state, world, path, "relay");
}

void BM_RouteServerLoadedRoundTrip(benchmark::State& state, const Path& path) {
    RouteServerWorld world(kLoadClients);
    RoundTrips(state, world, path, "route_server_loaded");
}

void BM_RelayLoadedRoundTrip(benchmark::State& state, const Path& path) {
    RelayWorld world(kLoadClients);
    RoundTrips(state, world, path, "relay_loaded");
}

// ---- idle CPU -------------------------------------------------------------------------------------

// The server's utime+stime over kIdleWindow with the probe in the world and
// no traffic; with `loadClients`, that many more players in the world and
// kQuietLinePerSecond packets a second in all on the line, each answered.
void IdleCpu(benchmark::State& state, int loadClients, const std::string& phase) {
    RouteServerWorld world(loadClients);
    std::string error;
    if (!world.Start(&error)) return state.SkipWithError(error.c_str());
    std::optional<PacedLoad> load;
    if (world.Load()) load.emplace(*world.Load(), double{kQuietLinePerSecond});
    double cpu = 0;
    for (auto _ : state) {
        const double before = world.Rig().Server().CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = (world.Rig().Server().CpuSeconds() - before) * 100 / seconds;
        state.SetIterationTime(seconds);
    }
    if (load && !PublishLoad(state, phase, *load, *world.Load())) return;
    Publish(state, phase + "_cpu_pct", cpu);
}

void BM_RouteServerIdle(benchmark::State& state) { IdleCpu(state, 0, "route_server_idle"); }
void BM_RouteServerQuietFullLine(benchmark::State& state) { IdleCpu(state, kLoadClients, "route_server_quiet_full_line"); }

BENCHMARK_CAPTURE(BM_RouteServerRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RouteServerRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RouteServerLoadedRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayLoadedRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RouteServerLoadedRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayLoadedRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK(BM_RouteServerIdle)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RouteServerQuietFullLine)->UseManualTime()->Iterations(1);

// ---- summary --------------------------------------------------------------------------------

// p50, p99 and p999 of both paths through the route server and the relay, and their ratios.
void PrintRoundTrips(const char* title, const std::string& routeServer, const std::string& relay) {
    std::printf("\n%s (microseconds, lower is better):\n", title);
    std::printf("  %-56s %9s %9s %9s\n", "", "p50", "p99", "p999");
    for (const Path* path : {&kToMap, &kToGame}) {
        const std::string what = path == &kToMap ? "client -> map server -> client" : "client -> game server -> client";
        const double* p[2][3] = {};
        for (int via = 0; via < 2; ++via) {
            const std::string phase = (via == 0 ? routeServer : relay) + "_" + path->name;
            for (int i = 0; i < 3; ++i) p[via][i] = Figure(phase + (i == 0 ? "_p50_us" : i == 1 ? "_p99_us" : "_p999_us"));
            if (!p[via][0]) continue;
            std::printf("  %-56s %9.1f %9.1f %9.1f\n", (what + (via == 0 ? ", route server" : ", relay")).c_str(), *p[via][0], *p[via][1],
                        *p[via][2]);
        }
        if (p[0][0] && p[1][0] && *p[1][0] > 0 && *p[1][1] > 0)
            std::printf("  %-56s %8.2fx %8.2fx\n", (what + ", route server / relay").c_str(), *p[0][0] / *p[1][0], *p[0][1] / *p[1][1]);
    }
}

// What the load of the loaded cases really was: the rate written and the answers that did not come back.
void PrintLoads() {
    for (const auto& [via, label] : {std::pair{"route_server_loaded", "route server"}, std::pair{"relay_loaded", "relay"}}) {
        for (const Path* path : {&kToMap, &kToGame}) {
            const std::string phase = std::string(via) + "_" + path->name;
            const double* rate = Figure(phase + "_load_per_s");
            const double* unanswered = Figure(phase + "_load_unanswered");
            const double* errors = Figure(phase + "_load_answer_errors");
            const double* lag = Figure(phase + "_load_max_lag_ms");
            if (!rate || !unanswered || !errors || !lag) continue;
            std::printf("  load during the %s round trips, %s: %.0f packets/s written (%.1f ms late at most), %.0f unanswered,"
                        " %.0f answer errors\n",
                        path->name, label, *rate, *lag, *unanswered, *errors);
        }
    }
}

void PrintIdle() {
    if (const double* idle = Figure("route_server_idle_cpu_pct"))
        std::printf("  route server idle, peers connected, 1 player in the world: %.2f%% of one core over %d s\n", *idle, Seconds(kIdleWindow));
    if (const double* quiet = Figure("route_server_quiet_full_line_cpu_pct"))
        std::printf("  route server, %d players in the world, %d client packets/s on the line, each answered: %.2f%% of one core over %d s\n",
                    kLoadClients + 1, kQuietLinePerSecond, *quiet, Seconds(kIdleWindow));
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Real routeserver process against routesim's center gate and a scripted echo map server in this process\n"
        "(loopback TCP); one client with one packet in flight, %d round trips after %d warm-up, on an otherwise idle\n"
        "line, then on a line where %d other clients each send %d packets/s to the map server (spread evenly, each\n"
        "answered). Map: the client writes 2, 1, seq, timestamp; the map server sends it straight back as 3, 2, seq,\n"
        "timestamp. Game: the client writes 9, 1, seq, timestamp; the sim's game server answers 9, 3, seq. Time per\n"
        "iteration is the mean round trip. Baseline: the same clients and peers through an in-process relay (one Asio\n"
        "thread) that cuts and re-addresses every frame.\n\n",
        kRoundTrips, kWarmUp, kLoadClients, kLoadPerClient);
    const std::string suffix = "/iterations:" + std::to_string(kRoundTrips) + "/manual_time";
    bench::AddRatio("BM_RouteServerRoundTrip/map" + suffix, "BM_RelayRoundTrip/map" + suffix,
                    "client -> map server -> client, mean: route server vs relay");
    bench::AddRatio("BM_RouteServerRoundTrip/game" + suffix, "BM_RelayRoundTrip/game" + suffix,
                    "client -> game server -> client, mean: route server vs relay");
    bench::AddRatio("BM_RouteServerLoadedRoundTrip/map" + suffix, "BM_RelayLoadedRoundTrip/map" + suffix,
                    "loaded line, client -> map server -> client, mean: route server vs relay");
    bench::AddRatio("BM_RouteServerLoadedRoundTrip/game" + suffix, "BM_RelayLoadedRoundTrip/game" + suffix,
                    "loaded line, client -> game server -> client, mean: route server vs relay");
    const int result = bench::RunWithRatios(argc, argv);
    PrintRoundTrips("Round trips of this run, one packet in flight", "route_server", "relay");
    const std::string loaded = "Round trips with " + std::to_string(kLoadClients) + " other clients each sending " +
                               std::to_string(kLoadPerClient) + " packets/s to the map server";
    PrintRoundTrips(loaded.c_str(), "route_server_loaded", "relay_loaded");
    PrintLoads();
    PrintIdle();
    return result;
}
