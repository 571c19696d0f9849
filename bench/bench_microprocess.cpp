// The micro-process engine's hot paths: the wait/answer round trip, the
// scheduling pass over a line's worth of player slots, and the waker that puts
// the scheduler to sleep, each against a baseline measured in the same run. The
// pass benchmarks also print the resident memory one process slot costs.
#include <malloc.h>
#include <unistd.h>

#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "core/CMicroProcessManager.h"
#include "runtime/Clock.h"
#include "runtime/Waker.h"

namespace {

using namespace MMORPG;
namespace ctx = boost::context;

constexpr int32_t kAction = 7;
constexpr int32_t kPing = 8;
constexpr int32_t kPong = 9;

// Every process waits for kAction again after each answer, until a wait fails.
void WaitLoop(CMicroProcess* p, uint32_t timeoutMs) {
    while (p->WaitFor(kAction, timeoutMs) == 0) {
    }
}

// The scheduler's OnProcessStart hook for WaitLoop.
MicroProcessHook WaitLoopFor(uint32_t timeoutMs) {
    return [timeoutMs](CMicroProcess* p) { WaitLoop(p, timeoutMs); };
}

// Resident memory from /proc/self/statm, after handing freed heap pages back,
// so that a delta counts what was created in between.
double ResidentKiB() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0;
    long residentPages = 0;
    statm >> sizePages >> residentPages;
    return static_cast<double>(residentPages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// ---- one round trip ---------------------------------------------------------

// The scheduler answers one waiting flow, and the next pass resumes it until it waits again.
void BM_WaitAnswerRoundTrip(benchmark::State& state) {
    CMicroProcessManager manager;
    manager.SetOnProcessStart(WaitLoopFor(0));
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

// Process 0 waits for a ping and answers with a pong; process 1 pings and waits
// for the pong. Each pass resumes both once: one round trip between two fibers.
void PingPong(CMicroProcess* p, int64_t& pongs) {
    CMicroProcess* other = p->GetManager()->GetProcess(1 - p->GetIndex());
    if (p->GetIndex() == 0) {
        while (p->WaitFor(kPing, 0) == 0) other->Answer(kPong);
    } else {
        do {
            other->Answer(kPing);
        } while (p->WaitFor(kPong, 0) == 0 && ++pongs > 0);
    }
}

void BM_WaitAnswerBetweenTwoFibers(benchmark::State& state) {
    int64_t pongs = 0;
    CMicroProcessManager manager;
    manager.SetOnProcessStart([&pongs](CMicroProcess* p) { PingPong(p, pongs); });
    if (!manager.StartHere(2)) return state.SkipWithError(manager.GetErrorText().c_str());
    manager.RunOnce();
    for (auto _ : state) manager.RunOnce();
    if (pongs != static_cast<int64_t>(state.iterations())) state.SkipWithError("a pass missed its round trip");
    manager.Stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaitAnswerBetweenTwoFibers);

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

// Passes over range(0) processes that all wait: without deadline (range(1) 0,
// an idle player slot) or with one (1: the pass compares its tick). Prints the
// microseconds per pass and the resident KiB each process slot costs.
void BM_PassOverWaiting(benchmark::State& state) {
    const int32_t number = static_cast<int32_t>(state.range(0));
    const uint32_t timeout = state.range(1) ? 600000 : 0;
    const double before = ResidentKiB();
    CMicroProcessManager manager;
    manager.SetOnProcessStart(WaitLoopFor(timeout));
    if (!manager.StartHere(number)) return state.SkipWithError(manager.GetErrorText().c_str());
    manager.RunOnce();
    if (manager.GetProcessCount() != number) return state.SkipWithError("not every process was created");
    state.counters["KiB_per_slot"] = (ResidentKiB() - before) / number;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) manager.RunOnce();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    state.counters["us_per_pass"] = spent.count() / static_cast<double>(state.iterations());
    manager.Stop();
    state.SetItemsProcessed(state.iterations() * number);
}
BENCHMARK(BM_PassOverWaiting)->Args({1500, 0})->Args({1500, 1})->Args({100000, 0})->Args({100000, 1});

// Baseline: one virtual call per object, the least a pass that asked every process could do.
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
BENCHMARK(BM_VirtualCallPerObject)->Arg(1500)->Arg(100000);

// Every one of 2000 waiting flows answered, then one pass resumes them all.
void BM_AnswerAllAndPass(benchmark::State& state) {
    constexpr int32_t number = 2000;
    CMicroProcessManager manager;
    manager.SetOnProcessStart(WaitLoopFor(0));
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

// ---- the waker --------------------------------------------------------------

// A producer's wake of a consumer that is busy and already signalled: what
// every push to a queue costs on top of the push while the consumer works.
void BM_WakeSignalled(benchmark::State& state) {
    Waker waker;
    for (auto _ : state) waker.Wake();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WakeSignalled);

// Baseline: the uncontended lock and unlock that the push itself takes.
void BM_MutexLockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexLockUnlock);

// Two threads hand a turn back and forth, each sleeping on its waker until the
// other wakes it: the sleeping path, with its futex calls.
void BM_WakeSleepingRoundTrip(benchmark::State& state) {
    Waker toPeer;
    Waker toMain;
    std::atomic<int64_t> turn{0};  // odd: the peer's turn; negative: stop
    std::thread peer([&] {
        for (int64_t seen = 0;;) {
            const int64_t t = turn.load(std::memory_order_acquire);
            if (t < 0) return;
            if (t != seen && (t & 1)) {
                seen = t + 1;
                turn.store(seen, std::memory_order_release);
                toMain.Wake();
            } else {
                toPeer.WaitFor(Waker::kForever);
            }
        }
    });
    int64_t t = 0;
    for (auto _ : state) {
        turn.store(++t, std::memory_order_release);
        toPeer.Wake();
        while (turn.load(std::memory_order_acquire) != t + 1) toMain.WaitFor(Waker::kForever);
        ++t;
    }
    turn.store(-1, std::memory_order_release);
    toPeer.Wake();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WakeSleepingRoundTrip)->UseRealTime();

// Baseline: the same hand-off through a mutex and two condition variables.
void BM_CondVarRoundTrip(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toPeer;
    std::condition_variable toMain;
    int64_t turn = 0;
    std::thread peer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            toPeer.wait(lock, [&] { return turn < 0 || (turn & 1); });
            if (turn < 0) return;
            ++turn;
            toMain.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        ++turn;
        toPeer.notify_one();
        toMain.wait(lock, [&] { return !(turn & 1); });
    }
    {
        std::lock_guard lock(mutex);
        turn = -1;
    }
    toPeer.notify_one();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondVarRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::AddRatio("BM_WaitAnswerRoundTrip", "BM_FiberSwitchPair",
                    "scheduler answers a flow, pass resumes it vs bare switch pair");
    bench::AddRatio("BM_WaitAnswerBetweenTwoFibers", "BM_FiberSwitchPair",
                    "wait/answer round trip between two fibers vs bare switch pair");
    // A pass leaves idle processes out, so it is the faster side: printed the other way round.
    bench::AddRatio("BM_VirtualCallPerObject/1500", "BM_PassOverWaiting/1500/0",
                    "1500 virtual calls vs pass over 1500 idle (no deadline)");
    bench::AddRatio("BM_PassOverWaiting/1500/1", "BM_VirtualCallPerObject/1500",
                    "pass over 1500 waiting (deadline) vs 1500 virtual calls");
    bench::AddRatio("BM_VirtualCallPerObject/100000", "BM_PassOverWaiting/100000/0",
                    "100000 virtual calls vs pass over 100000 idle (no deadline)");
    bench::AddRatio("BM_PassOverWaiting/100000/1", "BM_VirtualCallPerObject/100000",
                    "pass over 100000 waiting (deadline) vs 100000 virtual calls");
    bench::AddRatio("BM_AnswerAllAndPass", "BM_SwitchPairInto2000Fibers",
                    "answer 2000 + pass resuming them vs 2000 bare switch pairs");
    bench::AddRatio("BM_WakeSignalled", "BM_MutexLockUnlock",
                    "wake of a busy, signalled consumer vs uncontended lock+unlock");
    bench::AddRatio("BM_WakeSleepingRoundTrip", "BM_CondVarRoundTrip",
                    "hand-off round trip through two sleeping wakers vs two condition variables");
    return bench::RunWithRatios(argc, argv);
}
