// 4. Changes of map completed per second, the map servers asking to move
// their players all the time (every destination accepts) while all kSlots
// clients play through their map servers; and the server's CPU meanwhile.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchFigures.h"
#include "ClusterBench.h"
#include "SimRunGates.h"

namespace bench {

namespace {

namespace sim = MMORPG::sim;

// Changes of map over a run, sampled every kSampleEvery from the clients' start.
struct ChangeSample {
    double seconds = 0;
    uint64_t completed = 0;
    uint64_t asked = 0;
    uint64_t answered = 0;
    double cpu = 0;
    bool allInWorld = false;
};
constexpr auto kSampleEvery = 100ms;
constexpr int kSamplesPerSecond = 10;
constexpr auto kDrainWait = 15s;  // longer than the route server's 10 s wait for a destination

// The best second of completed changes that began with every client in the
// world (the logins would otherwise share the server's CPU with the changes).
std::pair<const ChangeSample*, const ChangeSample*> BestSecond(const std::vector<ChangeSample>& samples) {
    std::pair<const ChangeSample*, const ChangeSample*> best{nullptr, nullptr};
    for (size_t i = 0; i + kSamplesPerSecond < samples.size(); ++i) {
        if (!samples[i].allInWorld) continue;
        const ChangeSample* from = &samples[i];
        const ChangeSample* to = &samples[i + kSamplesPerSecond];
        if (!best.first || to->completed - from->completed > best.second->completed - best.first->completed) best = {from, to};
    }
    return best;
}

// All kSlots clients play through their map servers (a map packet every
// 100 ms, now and then one for the game and the login server; every map
// packet answered); with `change_every_ms` > 0 every map server asks to move
// one of its players that often (one timer tick at least; a player whose
// move is under way is not asked again), every destination accepts. The map
// servers ask from the first player in their world on, so the run is sampled
// from the clients' start: the best second once every client is in the world,
// the rate over the last two seconds, and the asks still without an answer at
// the end. Without changes the last seconds give the server's CPU for the
// play alone.
void BM_ChangeMap(benchmark::State& state) {
    sim::SimMapActions actions = AnswerClients();
    actions.changeMapEveryMs = static_cast<int>(state.range(0));
    actions.acceptWeight = 1;
    actions.refuseWeight = actions.silentWeight = actions.noMapWeight = 0;
    ServerRig rig(actions);
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    SimRunGates gates(rig.Server().RunGatePort(), kSlots, false, 60s, true, 100ms);
    std::vector<ChangeSample> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
        for (auto next = start; next - start <= kChangeRun; next += kSampleEvery) {
            std::this_thread::sleep_until(next);
            samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), rig.ChangesCompleted(), rig.ChangesAsked(),
                               rig.ChangesAnswered(), rig.Server().CpuSeconds(), gates.Greeted() >= kSlots});
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!samples.back().allInWorld) return state.SkipWithError("not every client got into the world");
    const std::string phase = "play_change_every" + std::to_string(state.range(0));
    // The asks stop; every one asked must get its answer.
    for (size_t i = 0; i < rig.Cluster().MapServerCount(); ++i) rig.Cluster().MapServer(i).StopAsking();
    WaitUntil([&] { return rig.ChangesAnswered() >= rig.ChangesAsked(); }, kDrainWait);
    Publish(state, phase + "_unanswered_after_drain", static_cast<double>(rig.ChangesAsked() - rig.ChangesAnswered()));
    const ChangeSample& last = samples.back();
    const ChangeSample& lastTwo = samples[samples.size() - 1 - 2 * kSamplesPerSecond];
    const double tail = last.seconds - lastTwo.seconds;
    if (const auto [from, to] = BestSecond(samples); from) {
        const double seconds = to->seconds - from->seconds;
        Publish(state, phase + "_best_changes_per_s", static_cast<double>(to->completed - from->completed) / seconds);
        Publish(state, phase + "_best_at_s", from->seconds);
        Publish(state, phase + "_best_server_cpu_pct", (to->cpu - from->cpu) * 100 / seconds);
    }
    Publish(state, phase + "_end_changes_per_s", static_cast<double>(last.completed - lastTwo.completed) / tail);
    Publish(state, phase + "_end_server_cpu_pct", (last.cpu - lastTwo.cpu) * 100 / tail);
    Publish(state, phase + "_unanswered_at_end", static_cast<double>(last.asked - last.answered));
    Publish(state, phase + "_refused_busy", static_cast<double>(last.answered - last.completed));
    Publish(state, phase + "_completed", static_cast<double>(last.completed));
    Publish(state, phase + "_check_errors", static_cast<double>(rig.Errors() + gates.Errors()));
    if (std::getenv("RS_BENCH_REPORT")) std::fprintf(stderr, "%s\n", rig.Report().text.c_str());
}

}  // namespace

void RegisterChangesOfMap() {
    benchmark::RegisterBenchmark("BM_ChangeMap", BM_ChangeMap)->ArgName("change_every_ms")->Arg(0)->Arg(1)->Arg(20)->UseManualTime()->Iterations(1);
}

}  // namespace bench
