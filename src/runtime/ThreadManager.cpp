/*
 * Owns the workers and their events, and drives them in registration order. AddThread pairs each
 * worker with a stop event; StartAll, StopAll and ExitAll then walk the records, skipping those
 * whose worker is gone. StopAll keeps the records for a later StartAll, while ExitAll drops them.
 */
#include "runtime/ThreadManager.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/SafeFormat.h"
#include "runtime/ThreadLog.h"

namespace MMORPG {

ThreadManager::ThreadManager() {
    m_Threads.reserve(10);
    m_Events.reserve(10);
}

// Members are destroyed in reverse order of declaration, so without this clear m_Events would go
// before m_Threads.
ThreadManager::~ThreadManager() {
    m_Threads.clear();  // ends the workers while their stop events still exist
}

ThreadManager& ThreadManager::Instance() {
    static ThreadManager* const instance = new ThreadManager();  // lives until the process ends
    return *instance;
}

QZThread* ThreadManager::AddThread(const std::string& name, ThreadCallback callback) {
    QZThreadEvent* stopEvent = CreateEvent({});
    auto record = std::make_unique<UserThread>(name, std::move(callback), stopEvent);
    SingleThread* worker = record->GetWorker();
    // The count is read before the push, so it equals the new record's position: 0 for the first.
    worker->SetIndex(GetCount());
    m_Threads.push_back(std::move(record));
    return worker;
}

void ThreadManager::StartAll() {
    m_Started.store(true);
    for (const auto& record : m_Threads) {
        SingleThread* worker = record->GetWorker();
        if (worker == nullptr) continue;
        ThreadLog(SafeFormat("Starting thread : %s...", worker->GetName()));
        worker->ClearStop();  // before waking it, or a restarted worker parks again at once
        worker->Resume();
        ThreadLog(SafeFormat("Starting thread : %s OK! CurrentThreadID = %d", worker->GetName(),
                             static_cast<int32_t>(::syscall(SYS_gettid))));
    }
}

void ThreadManager::StopAll() {
    m_Started.store(false);
    // Signalled before any worker is stopped, so that a callback waiting on a free event can
    // return.
    ReleaseEvents();
    for (const auto& record : m_Threads) {
        SingleThread* worker = record->GetWorker();
        if (worker == nullptr) continue;
        worker->Resume();
        worker->Stop();
    }
    ThreadLog("All Thread Stopped");
}

void ThreadManager::ExitAll() {
    m_Started.store(false);
    ReleaseEvents();
    for (const auto& record : m_Threads) {
        SingleThread* worker = record->GetWorker();
        if (worker == nullptr) continue;
        ThreadLog(SafeFormat("%s Thread Prepare Exit", worker->GetName()));
        // Terminate comes before Resume so that a parked worker wakes to find the loop already
        // ended; WaitFor comes last because a worker still parked could not finish.
        worker->Terminate();
        worker->Resume();
        worker->WaitFor();
    }
    ThreadLog("All Thread Exit OK!");
    m_Threads.clear();
}

QZThread* ThreadManager::GetThread(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_Threads[static_cast<size_t>(index)]->GetWorker();
}

QZThreadEvent* ThreadManager::CreateEvent(const std::string& name) {
    // The vector holds pointers, so the address handed out stays valid when it grows.
    m_Events.push_back(std::make_unique<QZThreadEvent>(name));
    return m_Events.back().get();
}

void ThreadManager::ReleaseEvents() {
    for (const auto& event : m_Events) {
        if (event->IsOwnedByThread()) continue;
        event->SetEvent();
        event->Disable();
    }
}

bool ThreadManager::IsRegistered(const std::string& name) const {
    for (int i = 0; i < GetCount(); ++i) {
        const QZThread* thread = GetThread(i);
        // A record whose worker has ended yields nullptr and does not count, so its name may be
        // registered again.
        if (thread && thread->GetName() == name) return true;
    }
    return false;
}

}  // namespace MMORPG
