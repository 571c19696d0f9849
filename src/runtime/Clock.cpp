#include "runtime/Clock.h"

#include <time.h>

namespace MMORPG {
namespace {
MonotonicClock g_Monotonic;
std::atomic<IClock*> g_Clock{&g_Monotonic};
}  // namespace

uint32_t MonotonicClock::NowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t GetTickMs() { return g_Clock.load(std::memory_order_acquire)->NowMs(); }

void SetClock(IClock* clock) { g_Clock.store(clock ? clock : &g_Monotonic, std::memory_order_release); }

}  // namespace MMORPG
