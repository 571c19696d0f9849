// The micro-process engine's hot paths: one flow's wait/answer round trip, and
// the scheduling pass over a line's worth of waiting flows, each against a
// baseline measured in the same run.
#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "core/CMicroProcessManager.h"
#include "runtime/Clock.h"

namespace {

using namespace MMORPG;
namespace ctx = boost::context;

constexpr int32_t kAction = 7;

// Every process waits for kAction again after each answer, until a wait fails.
void WaitLoop(void* timeoutMs, CMicroProcess* p) {
    const uint32_t timeout = *static_cast<const uint32_t*>(timeoutMs);
    while (p->WaitFor(kAction, timeout) == 0) {
    }
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value) return value;
    }
    return 0;
}

// ---- one flow ---------------------------------------------------------------

void BM_WaitAnswerRoundTrip(benchmark::State& state) {
    uint32_t noDeadline = 0;
    CMicroProcessManager manager;
    manager.SetOnProcessStart(&WaitLoop, &noDeadline);
    if (!manager.StartHere(1)) return state.SkipWithError(manager.GetErrorText().c_str());
    manager.RunOnce();
    CMicroProcess* p = manager.GetProcess(0);
    for (auto _ : state) {
        p->Answer(kAction);
        manager.RunOnce();
    }
    manager.Stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaitAnswerRoundTrip);

// Baseline: a bare Boost.Context switch into a fiber and back.
void BM_FiberSwitchPair(benchmark::State& state) {
    bool done = false;
    ctx::fiber f(std::allocator_arg, ctx::fixedsize_stack(32768), [&done](ctx::fiber&& back) {
        while (!done) back = std::move(back).resume();
        return std::move(back);
    });
    for (auto _ : state) f = std::move(f).resume();
    done = true;
    f = std::move(f).resume();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FiberSwitchPair);

// ---- a pass over many flows -------------------------------------------------

// Passes over `range(0)` processes that all wait, without deadline (range(1)
// 0: one state read each) or with one (1: also a tick comparison).
void BM_PassOverWaiting(benchmark::State& state) {
    const int32_t number = static_cast<int32_t>(state.range(0));
    uint32_t timeout = state.range(1) ? 600000 : 0;
    const long before = ResidentKiB();
    CMicroProcessManager manager;
    manager.SetOnProcessStart(&WaitLoop, &timeout);
    if (!manager.StartHere(number)) return state.SkipWithError(manager.GetErrorText().c_str());
    manager.RunOnce();
    state.counters["KiB_per_process"] = static_cast<double>(ResidentKiB() - before) / number;
    for (auto _ : state) manager.RunOnce();
    manager.Stop();
    state.SetItemsProcessed(state.iterations() * number);
}
BENCHMARK(BM_PassOverWaiting)->Args({2000, 0})->Args({2000, 1})->Args({20000, 0})->Args({100000, 0});

// Baseline: one virtual call per object, the least a pass could do per process.
struct Slot {
    virtual ~Slot() = default;
    virtual bool CanRun() const = 0;
};
struct WaitingSlot final : Slot {
    int32_t state = psWaitFor;
    bool CanRun() const override { return state != psWaitFor; }
};

void BM_VirtualCallPerObject(benchmark::State& state) {
    std::vector<std::unique_ptr<Slot>> slots;
    for (int64_t i = 0; i < state.range(0); ++i) slots.push_back(std::make_unique<WaitingSlot>());
    for (auto _ : state) {
        int runnable = 0;
        for (const auto& s : slots) runnable += s->CanRun() ? 1 : 0;
        benchmark::DoNotOptimize(runnable);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VirtualCallPerObject)->Arg(2000)->Arg(20000);

// Every one of 2000 waiting flows answered, then one pass resumes them all.
void BM_AnswerAllAndPass(benchmark::State& state) {
    constexpr int32_t number = 2000;
    uint32_t noDeadline = 0;
    CMicroProcessManager manager;
    manager.SetOnProcessStart(&WaitLoop, &noDeadline);
    if (!manager.StartHere(number)) return state.SkipWithError(manager.GetErrorText().c_str());
    manager.RunOnce();
    for (auto _ : state) {
        for (int32_t i = 0; i < number; ++i) manager.GetProcess(i)->Answer(kAction);
        manager.RunOnce();
    }
    manager.Stop();
    state.SetItemsProcessed(state.iterations() * number);
}
BENCHMARK(BM_AnswerAllAndPass);

// Baseline: a bare switch pair into each of 2000 fibers in turn.
void BM_SwitchPairInto2000Fibers(benchmark::State& state) {
    constexpr int number = 2000;
    bool done = false;
    std::vector<ctx::fiber> fibers;
    for (int i = 0; i < number; ++i) {
        fibers.emplace_back(std::allocator_arg, ctx::fixedsize_stack(32768), [&done](ctx::fiber&& back) {
            while (!done) back = std::move(back).resume();
            return std::move(back);
        });
    }
    for (auto _ : state) {
        for (auto& f : fibers) f = std::move(f).resume();
    }
    done = true;
    for (auto& f : fibers) f = std::move(f).resume();
    state.SetItemsProcessed(state.iterations() * number);
}
BENCHMARK(BM_SwitchPairInto2000Fibers);

}  // namespace

int main(int argc, char** argv) {
    bench::AddRatio("BM_WaitAnswerRoundTrip", "BM_FiberSwitchPair", "wait/answer round trip vs bare fiber switch pair");
    bench::AddRatio("BM_PassOverWaiting/2000/0", "BM_VirtualCallPerObject/2000",
                    "pass over 2000 waiting (no deadline) vs 2000 virtual calls");
    bench::AddRatio("BM_PassOverWaiting/2000/1", "BM_VirtualCallPerObject/2000",
                    "pass over 2000 waiting (deadline) vs 2000 virtual calls");
    bench::AddRatio("BM_PassOverWaiting/20000/0", "BM_VirtualCallPerObject/20000",
                    "pass over 20000 waiting (no deadline) vs 20000 virtual calls");
    bench::AddRatio("BM_AnswerAllAndPass", "BM_SwitchPairInto2000Fibers",
                    "answer 2000 + pass resuming them vs 2000 bare switch pairs");
    return bench::RunWithRatios(argc, argv);
}
