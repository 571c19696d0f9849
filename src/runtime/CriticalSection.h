#pragma once
// A lock for very short critical sections shared by a few threads (pool and
// queue operations). It spins briefly before it sleeps: a futex wait and wake
// cost microseconds here, far longer than the deque operation being guarded.
#include <atomic>
#include <mutex>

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
        for (int i = 0; i < kSpins; ++i) {
            if (m_Mutex.try_lock()) return;
            MMORPG_CPU_RELAX();
        }
        m_Mutex.lock();
    }
    bool try_lock() { return m_Mutex.try_lock(); }
    void unlock() { m_Mutex.unlock(); }

private:
    static constexpr int kSpins = 200;
    std::mutex m_Mutex;
};

}  // namespace MMORPG
