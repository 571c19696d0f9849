/*
 * Times batches of packets from the write until a running arrival count reaches its target, then
 * publishes the CPU time per routed packet. The target starts from the count already reached, so
 * earlier traffic does not matter.
 */
#include "ClusterBench.h"

#include "BenchFigures.h"

namespace bench {

void RouteBatches(benchmark::State& state, BlastingRunGate& gate, uint8_t src, uint8_t dest, Traffic traffic,
                  const std::function<uint64_t()>& arrived, const std::function<double()>& cpuSeconds, const std::string& cpuFigure) {
    uint64_t target = arrived();
    const double cpuBefore = cpuSeconds();
    const bool toMap = traffic == Traffic::ToMapAndBack;
    for (auto _ : state) {
        const std::vector<uint8_t> batch = gate.NextPackets(kPacketsPerBatch, src, dest, toMap);
        // The clock starts after the batch is built, leaving that work out of the time.
        const auto start = Clock::now();
        if (!gate.Write(batch)) return state.SkipWithError("the RunGate side's write failed");
        target += kPacketsPerBatch;
        if (!WaitUntil([&] { return arrived() >= target; }, 60s, 100us))
            return state.SkipWithError("routed packets did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Answers count as routed packets too: 100 batches of 30000 both ways make 6000000.
    const double packets = static_cast<double>(state.iterations() * kPacketsPerBatch * (toMap ? 2 : 1));
    state.SetItemsProcessed(state.iterations() * kPacketsPerBatch);
    Publish(state, cpuFigure, (cpuSeconds() - cpuBefore) * 1e9 / packets);
}

MMORPG::sim::SimMapActions AnswerClients() {
    MMORPG::sim::SimMapActions a;
    a.answerClients = true;
    return a;
}

}  // namespace bench
