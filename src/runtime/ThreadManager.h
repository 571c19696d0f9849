#pragma once
// The registry of named workers: registered parked, started together by
// StartAll, parked together by StopAll, ended together by ExitAll. Built and
// driven from the console thread only, so it takes no lock; workers touch
// nothing here but their own record's detach.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/QZThread.h"
#include "runtime/QZThreadEvent.h"
#include "runtime/UserThread.h"

namespace MMORPG {

class ThreadManager {
public:
    ThreadManager();
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // The process-wide registry, created on first use and never destroyed.
    static ThreadManager& Instance();

    // Registers a parked worker; its index is its position (0, 1, 2, ...).
    QZThread* AddThread(const std::string& name, ThreadCallback callback);
    // Releases every worker; a parked one is cleared of its stop request first.
    void StartAll();
    // Releases the free events and parks every worker (after its current callback).
    void StopAll();
    // Ends every worker, waits for each, and empties the registry.
    void ExitAll();

    // The worker at `index`, or nullptr when out of range or its loop has ended.
    QZThread* GetThread(int index) const;
    int GetCount() const { return static_cast<int>(m_Threads.size()); }
    // Whether a live worker of that name is registered. ExitAll empties the
    // registry, so owners ask this to register again on a later start.
    bool IsRegistered(const std::string& name) const;
    QZThreadEvent* CreateEvent(const std::string& name);
    bool IsStarted() const { return m_Started.load(); }

private:
    // Signals and disables every event not owned by a worker.
    void ReleaseEvents();

    std::vector<std::unique_ptr<UserThread>> m_Threads;
    std::vector<std::unique_ptr<QZThreadEvent>> m_Events;
    std::atomic<bool> m_Started{false};
};

}  // namespace MMORPG
