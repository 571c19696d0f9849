#include "runtime/Clock.h"

#include <time.h>

namespace MMORPG {
namespace {
MonotonicClock g_Monotonic;
std::atomic<IClock*> g_Clock{&g_Monotonic};
}  // namespace

namespace {
uint32_t ReadMs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t MonotonicClock::NowMs() const { return ReadMs(CLOCK_MONOTONIC); }

// The kernel's last timer tick of the same clock: read from memory, no counter read.
uint32_t MonotonicClock::CoarseNowMs() const { return ReadMs(CLOCK_MONOTONIC_COARSE); }

uint32_t GetTickMs() { return g_Clock.load(std::memory_order_acquire)->NowMs(); }

uint32_t GetCoarseTickMs() { return g_Clock.load(std::memory_order_acquire)->CoarseNowMs(); }

void SetClock(IClock* clock) { g_Clock.store(clock ? clock : &g_Monotonic, std::memory_order_release); }

}  // namespace MMORPG
