#include "runtime/Waker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace MMORPG {
namespace {

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, uint32_t ms) {
    timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
              ms == Waker::kForever ? nullptr : &timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace


void Waker::Wake() {
    // Always a read-modify-write, never a plain load: it reads the latest
    // state, so a consumer that just cleared the signal either sees this wake
    // on its next wait, or cleared it after it, and then its acquire makes the
    // producer's push visible to the queue check that follows.
    if (m_State.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping) FutexWakeOne(m_State);
}

void Waker::WaitFor(uint32_t ms) {
    uint32_t state = kSignalled;
    if (m_State.compare_exchange_strong(state, kAwake, std::memory_order_acq_rel)) return;
    if (ms == 0) return;
    // `state` is kAwake here: announce the sleep, unless a wake came in between.
    if (!m_State.compare_exchange_strong(state, kSleeping, std::memory_order_acq_rel)) {
        m_State.store(kAwake, std::memory_order_relaxed);
        return;
    }
    FutexWait(m_State, kSleeping, ms);
    m_State.exchange(kAwake, std::memory_order_acq_rel);
}

}  // namespace MMORPG
