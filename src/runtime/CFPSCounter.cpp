/*
 * Counts Tick calls and periodically turns the count into a rate that GetFPS reads without a lock.
 */
#include "runtime/CFPSCounter.h"

#include "runtime/Clock.h"

namespace MMORPG {

CFPSCounter::CFPSCounter() : m_LastTime(GetTickMs()) {}

CFPSCounter& CFPSCounter::Instance() {
    static CFPSCounter instance;  // initialised once even when threads race here
    return instance;
}

void CFPSCounter::Tick() {
    const uint32_t count = m_Count.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t now = GetTickMs();
    const uint32_t elapsed = TickDiff(now, m_LastTime.load(std::memory_order_relaxed));
    if (elapsed <= 1000) return;
    // The early return keeps the whole-second divisor at 1 or more. 90 calls in 2500 ms give 90 /
    // 2 = 45.
    m_Rate.store(count / (elapsed / 1000), std::memory_order_relaxed);
    m_LastTime.store(now, std::memory_order_relaxed);
    m_Count.store(0, std::memory_order_relaxed);
}

}  // namespace MMORPG
