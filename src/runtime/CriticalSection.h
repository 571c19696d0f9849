#pragma once
// A lock for very short critical sections shared by a few threads (pool and
// queue operations). It spins briefly, reading before it writes so that the
// waiting core does not steal the cache line from the holder, and only then
// sleeps on a futex: a sleep and wake cost microseconds here, far longer than
// the deque operation being guarded.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MMORPG_CPU_RELAX() _mm_pause()
#else
#define MMORPG_CPU_RELAX() ((void)0)
#endif

namespace MMORPG {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() {
        if (try_lock()) return;
        for (int i = 0; i < kSpins; ++i) {
            MMORPG_CPU_RELAX();
            if (m_State.load(std::memory_order_relaxed) == kFree && try_lock()) return;
        }
        // Mark the lock contended so that the holder wakes a sleeper on unlock.
        while (m_State.exchange(kContended, std::memory_order_acquire) != kFree) m_State.wait(kContended, std::memory_order_relaxed);
    }

    bool try_lock() {
        uint32_t expected = kFree;
        return m_State.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() {
        if (m_State.exchange(kFree, std::memory_order_release) == kContended) m_State.notify_one();
    }

private:
    static constexpr uint32_t kFree = 0, kLocked = 1, kContended = 2;
    static constexpr int kSpins = 256;
    std::atomic<uint32_t> m_State{kFree};
};

}  // namespace MMORPG
