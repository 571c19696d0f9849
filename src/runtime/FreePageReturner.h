#pragma once
// The allocator hands back only the top of each of its heaps by itself; a page
// in the middle whose blocks have all been freed stays resident. In a server
// that runs for weeks, logins, moves and crashes leave such pages in every
// thread's heap, and the resident size creeps up to the sum of old peaks.
// Handing the free pages back once a minute keeps it at what is live. The main
// thread does it: the routing threads only wait for an arena's lock, briefly.
#include <cstdint>
#include <functional>

namespace MMORPG {

class FreePageReturner {
public:
    static constexpr uint32_t kEveryMs = 60'000;

    // `giveBack` hands the free pages back (malloc_trim by default).
    explicit FreePageReturner(uint32_t nowMs, std::function<void()> giveBack = nullptr, uint32_t everyMs = kEveryMs);
    FreePageReturner(const FreePageReturner&) = delete;
    FreePageReturner& operator=(const FreePageReturner&) = delete;

    // Gives the pages back once `everyMs` passed since the last time; true when it did.
    bool Tick(uint32_t nowMs);

private:
    std::function<void()> m_GiveBack;
    const uint32_t m_EveryMs;
    uint32_t m_LastMs;
};

}  // namespace MMORPG
