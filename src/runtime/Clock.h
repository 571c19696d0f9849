#pragma once
// The one source of protocol time: a millisecond tick as u32 that wraps like
// the original platform clock. Production reads the monotonic clock; tests
// install a ManualClock and move it, so long time-outs and the wrap are cheap
// to exercise.
#include <atomic>
#include <cstdint>

namespace MMORPG {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t NowMs() const = 0;
    // The same tick, allowed to lag by a few milliseconds in exchange for not
    // reading the hardware clock: for figures updated on every packet.
    virtual uint32_t CoarseNowMs() const { return NowMs(); }
};

class MonotonicClock final : public IClock {
public:
    uint32_t NowMs() const override;
    uint32_t CoarseNowMs() const override;
};

class ManualClock final : public IClock {
public:
    explicit ManualClock(uint32_t start = 1) : m_Now(start) {}
    uint32_t NowMs() const override { return m_Now.load(std::memory_order_relaxed); }
    void Set(uint32_t now) { m_Now.store(now, std::memory_order_relaxed); }
    void Advance(uint32_t ms) { m_Now.fetch_add(ms, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_Now;
};

// Current tick of the installed clock.
uint32_t GetTickMs();
// The same, possibly a few milliseconds late (per-packet rate windows).
uint32_t GetCoarseTickMs();

// Installs a clock for the whole process; nullptr restores the monotonic clock.
// The caller keeps ownership and must outlive every reader.
void SetClock(IClock* clock);

// Milliseconds from `earlier` to `later`, correct across one wrap of the u32 tick.
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) { return later - earlier; }

// True when `a` lies after `b` on the wrapping clock (differences below 2^31).
inline bool TickAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Installs a ManualClock for the lifetime of a scope (tests).
class ScopedManualClock {
public:
    explicit ScopedManualClock(uint32_t start = 1) : m_Clock(start) { SetClock(&m_Clock); }
    ~ScopedManualClock() { SetClock(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& operator*() { return m_Clock; }
    ManualClock* operator->() { return &m_Clock; }

private:
    ManualClock m_Clock;
};

}  // namespace MMORPG
