// 1. Logins through the whole login path, all kSlots clients announcing at
// once, then churn (leave and log in again).
#include <string>
#include <thread>

#include "BenchFigures.h"
#include "ClusterBench.h"
#include "SimRunGates.h"

namespace bench {

namespace {

constexpr auto kChurnWindow = 5s;

// All kSlots clients announce at once to a ready server; the time runs from
// the RunGates' start to the last login-done notice at the login server.
void BM_LoginBurst(benchmark::State& state) {
    ServerRig rig;
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    // The clients only log in: the time of the burst is the server's, not that of their play.
    SimRunGates gates(rig.Server().RunGatePort(), kSlots, false, 60s, false);
    const uint64_t before = rig.LoginsDone();
    const uint64_t packetsBefore = rig.PacketsWithServers();
    const double cpuBefore = rig.Server().CpuSeconds();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
        if (!WaitUntil([&] { return rig.LoginsDone() - before >= kSlots; }, 60s, 200us))
            return state.SkipWithError("not every client logged in");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double cpu = rig.Server().CpuSeconds() - cpuBefore;
    const double packets = static_cast<double>(rig.PacketsWithServers() - packetsBefore + gates.PacketsWithServer());
    state.SetItemsProcessed(kSlots);
    Publish(state, "burst_cpu_us_per_login", cpu * 1e6 / kSlots);
    Publish(state, "burst_packets_per_login", packets / kSlots);
    Publish(state, "burst_refusals", static_cast<double>(gates.Refusals()));
}

// Every client logs in, and then leaves and logs in again in a loop: one tick
// after the map's greeting, or, without a greeting, `leave_ms` after its
// announce. Logins completed in a window after the first burst. A client that
// leaves before its login completed only adds refusals: slots free at the
// server's answer ticks, so a shorter `leave_ms` floods a full pool.
void BM_LoginChurn(benchmark::State& state) {
    ServerRig rig;
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    SimRunGates gates(rig.Server().RunGatePort(), kSlots, true, std::chrono::milliseconds(state.range(0)), true);
    if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
    const uint64_t base = rig.LoginsDone();
    if (!WaitUntil([&] { return rig.LoginsDone() - base >= kSlots; }, 60s))
        return state.SkipWithError("the first logins did not complete");
    std::this_thread::sleep_for(1s);
    uint64_t logins = 0, refusals = 0, packets = 0, greeted = 0;
    double cpu = 0;
    for (auto _ : state) {
        const uint64_t loginsBefore = rig.LoginsDone();
        const uint64_t refusalsBefore = gates.Refusals();
        const uint64_t greetedBefore = gates.Greeted();
        const uint64_t packetsBefore = rig.PacketsWithServers() + gates.PacketsWithServer();
        const double cpuBefore = rig.Server().CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kChurnWindow);
        logins = rig.LoginsDone() - loginsBefore;
        refusals = gates.Refusals() - refusalsBefore;
        greeted = gates.Greeted() - greetedBefore;
        packets = rig.PacketsWithServers() + gates.PacketsWithServer() - packetsBefore;
        cpu = rig.Server().CpuSeconds() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (logins == 0) return state.SkipWithError("no login completed while churning");
    state.SetItemsProcessed(static_cast<int64_t>(logins));
    const std::string phase = "churn" + std::to_string(state.range(0));
    Publish(state, phase + "_cpu_us_per_login", cpu * 1e6 / static_cast<double>(logins));
    Publish(state, phase + "_packets_per_login", static_cast<double>(packets) / static_cast<double>(logins));
    Publish(state, phase + "_refusals", static_cast<double>(refusals));
    Publish(state, phase + "_kicks", static_cast<double>(gates.Kicks()));
    Publish(state, phase + "_greeted_pct", static_cast<double>(greeted) * 100 / static_cast<double>(logins));
    Publish(state, phase + "_server_cpu_pct", cpu * 100 / std::chrono::duration<double>(kChurnWindow).count());
}

}  // namespace

void RegisterLogins() {
    benchmark::RegisterBenchmark("BM_LoginBurst", BM_LoginBurst)->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark("BM_LoginChurn", BM_LoginChurn)->ArgName("leave_ms")->Arg(250)->Arg(1000)->UseManualTime()->Iterations(1);
}

}  // namespace bench
