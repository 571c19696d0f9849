#include "runtime/SecCounter.h"

#include "runtime/Clock.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {

// Scaled in 64 bits: a 32-bit product would wrap beyond about 4 MB per window.
uint32_t PerPeriod(uint32_t amount, uint32_t period, uint32_t elapsed) {
    return static_cast<uint32_t>(static_cast<uint64_t>(amount) * period / elapsed);
}

}  // namespace

SecCounter::SecCounter(uint32_t periodMs) : m_Period(periodMs) {}

void SecCounter::AddCount(uint32_t n) {
    m_TotalCount.store(GetTotalCount() + n, std::memory_order_relaxed);
    Put(m_CountInWindow, Get(m_CountInWindow) + n);
    // The clock is read once in so many packets, not for each: the readers close
    // a window on time, and a writer without readers closes it a few packets late.
    const uint32_t adds = Get(m_AddsSinceClockRead) + 1;
    if (adds >= kAddsPerClockRead || Get(m_WindowStart) == 0) {
        Put(m_AddsSinceClockRead, 0);
        Update();
    } else {
        Put(m_AddsSinceClockRead, adds);
    }
}

void SecCounter::AddBytes(uint32_t n) {
    m_TotalBytes.store(GetTotalBytes() + n, std::memory_order_relaxed);
    Put(m_BytesInWindow, Get(m_BytesInWindow) + n);
    AddCount(1);
}

uint32_t SecCounter::GetCountRate() {
    Update();
    return Get(m_CountRate);
}

uint32_t SecCounter::GetBytesRate() {
    Update();
    return Get(m_BytesRate);
}

std::string SecCounter::ToText() {
    Update();
    return SafeFormat("%0.2f kb/s, total: %0.2f kb Cnt: %d", static_cast<double>(Get(m_BytesRate)) / 1024.0,
                      static_cast<double>(GetTotalBytes()) / 1024.0, Get(m_CountRate));
}

void SecCounter::Update() {
    const uint32_t now = GetCoarseTickMs();
    if (Get(m_WindowStart) == 0) {
        Put(m_WindowStart, now);
        Put(m_CountInWindow, 0);
    }
    if (Get(m_FirstUse) == 0) Put(m_FirstUse, now);
    const uint32_t elapsed = TickDiff(now, Get(m_WindowStart));
    if (elapsed < m_Period || elapsed == 0) return;
    Put(m_CountRate, PerPeriod(Get(m_CountInWindow), m_Period, elapsed));
    Put(m_CountInWindow, 0);
    Put(m_BytesRate, PerPeriod(Get(m_BytesInWindow), m_Period, elapsed));
    Put(m_BytesInWindow, 0);
    Put(m_WindowStart, now);
}

}  // namespace MMORPG
