#pragma once
// Numbered interval gates: a worker asks "has the interval passed since this
// gate last opened?" and runs its periodic work only then; a worker that sleeps
// between its rounds asks each gate how long it may sleep.
#include <cstdint>
#include <memory>
#include <vector>

namespace MMORPG {

class TickObj {
public:
    TickObj();  // last = now, interval 1000 ms

    void Reset();
    void Reset(uint32_t now) { m_Last = now; }
    void SetInterval(uint32_t ms) { m_Interval = ms; }
    // By default a gate opens once strictly more than its interval has passed;
    // set, it opens when the interval itself has.
    void SetOpensAtInterval(bool on) { m_OpensAtInterval = on; }
    uint32_t GetInterval() const { return m_Interval; }
    uint32_t GetLast() const { return m_Last; }

    // True when the interval has passed since the gate last opened (see
    // SetOpensAtInterval); the next window then starts at `now` (no catch-up).
    // Interval 0 is always open. Differences are taken on the wrapping u32
    // clock, so the gate keeps working across the wrap; a `now` before the last
    // opening is not due.
    bool IsDue(uint32_t now);
    bool IsDue();
    // Milliseconds from `now` until the gate opens; at least 1.
    uint32_t MsUntilDue(uint32_t now) const;

private:
    uint32_t m_Last;
    uint32_t m_Interval = 1000;
    bool m_OpensAtInterval = false;
};

// Gates indexed by tick type 0, 1, 2, ...; owned by the one worker that polls them.
class TickManager {
public:
    TickManager();
    TickManager(const TickManager&) = delete;
    TickManager& operator=(const TickManager&) = delete;

    // Creates gates up to `type` as needed (interval 1000, last = now), then sets
    // the interval of `type`.
    void SetTick(int type, uint32_t intervalMs);
    // The gate of `type`, or nullptr with an error line when it was never set.
    TickObj* GetTick(int type);
    int GetCount() const { return static_cast<int>(m_Ticks.size()); }

private:
    std::vector<std::unique_ptr<TickObj>> m_Ticks;
};

}  // namespace MMORPG
