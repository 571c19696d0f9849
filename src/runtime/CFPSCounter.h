#pragma once
// Process-wide calls-per-second counter.
#include <atomic>
#include <cstdint>

namespace MMORPG {

class CFPSCounter {
public:
    CFPSCounter();
    virtual ~CFPSCounter() = default;
    CFPSCounter(const CFPSCounter&) = delete;
    CFPSCounter& operator=(const CFPSCounter&) = delete;

    // Created on first use from any thread, destroyed at process exit.
    static CFPSCounter& Instance();

    // Counts one call; once more than a second has passed, the rate becomes the
    // calls per whole second of that stretch and counting starts again.
    virtual void Tick();
    uint32_t GetFPS() const { return m_Rate.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_Rate{0};
    std::atomic<uint32_t> m_LastTime;
    std::atomic<uint32_t> m_Count{0};
};

}  // namespace MMORPG
