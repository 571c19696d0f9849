#pragma once
// The registry's record of one worker. The record owns its worker for the life
// of the registry; once the worker's loop has ended it detaches (the exit
// hook), so the registry reports it as gone while it is still released here.
#include <atomic>
#include <memory>
#include <string>

#include "runtime/SingleThread.h"

namespace MMORPG {

class UserThread {
public:
    UserThread(std::string name, ThreadCallback callback, QZThreadEvent* stopEvent);
    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // The worker, or nullptr once its loop has ended.
    SingleThread* GetWorker() const { return m_Worker.load(); }
    const std::string& GetName() const { return m_Name; }

private:
    std::atomic<SingleThread*> m_Worker{nullptr};
    const std::string m_Name;
    std::unique_ptr<SingleThread> m_Owned;
};

}  // namespace MMORPG
