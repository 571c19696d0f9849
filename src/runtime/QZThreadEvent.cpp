/*
 * Combines a signalled and an enabled flag under one mutex, with a condition variable that wakes
 * all waiters when an event is set or disabled. A signal stays until ResetEvent, and disabling is
 * final.
 */
#include "runtime/QZThreadEvent.h"

#include <chrono>

namespace MMORPG {

EWaitResult QZThreadEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock lock(m_Mutex);
    // An event disabled before the call gives Abandoned even if it is signalled; for a waiter
    // already inside, the signal wins.
    if (!m_Enabled) return EWaitResult::Abandoned;
    const auto ready = [this] { return m_Signaled || !m_Enabled; };
    if (timeoutMs == kWaitInfinite)
        m_Changed.wait(lock, ready);
    else if (!m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return EWaitResult::Timeout;
    return m_Signaled ? EWaitResult::Signaled : EWaitResult::Abandoned;
}

void QZThreadEvent::SetEvent() {
    std::lock_guard lock(m_Mutex);
    m_Signaled = true;
    m_Changed.notify_all();
}

void QZThreadEvent::ResetEvent() {
    std::lock_guard lock(m_Mutex);
    m_Signaled = false;
}

void QZThreadEvent::Disable() {
    std::lock_guard lock(m_Mutex);
    m_Enabled = false;
    m_Changed.notify_all();
}

bool QZThreadEvent::IsEnabled() const {
    std::lock_guard lock(m_Mutex);
    return m_Enabled;
}

}  // namespace MMORPG
