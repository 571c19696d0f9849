#pragma once
// A manual-reset event that can be disabled: once disabled, every waiter wakes
// and later waits return at once, so nobody blocks on an event the registry
// has let go of.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace MMORPG {

enum class EWaitResult { Signaled, Timeout, Abandoned, Error };

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

class QZThreadEvent {
public:
    explicit QZThreadEvent(std::string name = {}) : m_Name(std::move(name)) {}
    QZThreadEvent(const QZThreadEvent&) = delete;
    QZThreadEvent& operator=(const QZThreadEvent&) = delete;

    // Waits until signalled, at most `timeoutMs` (kWaitInfinite: no limit).
    // Abandoned when the event is or becomes disabled without being signalled.
    EWaitResult WaitFor(uint32_t timeoutMs);
    void SetEvent();
    void ResetEvent();
    void Disable();
    bool IsEnabled() const;

    // Set on a worker's own stop event, which the registry never releases.
    void SetOwnedByThread(bool owned) { m_OwnedByThread.store(owned); }
    bool IsOwnedByThread() const { return m_OwnedByThread.load(); }
    const std::string& GetName() const { return m_Name; }

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Signaled = false;
    bool m_Enabled = true;
    std::atomic<bool> m_OwnedByThread{false};
    const std::string m_Name;
};

}  // namespace MMORPG
