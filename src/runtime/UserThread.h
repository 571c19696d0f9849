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
    UserThread(std::string name, ThreadCallback callback, void* userData, bool useCom, QZThreadEvent* stopEvent);
    ~UserThread();
    UserThread(const UserThread&) = delete;
    UserThread& operator=(const UserThread&) = delete;

    // The worker, or nullptr once its loop has ended.
    SingleThread* GetWorker() const { return m_Worker.load(); }
    const std::string& GetName() const { return m_Name; }
    ThreadCallback GetCallback() const { return m_Callback; }
    void* GetUserData() const { return m_UserData; }
    bool UseCom() const { return m_UseCom; }

private:
    static void Detach(void* self, int32_t index);

    std::atomic<SingleThread*> m_Worker{nullptr};
    const std::string m_Name;
    const ThreadCallback m_Callback;
    void* const m_UserData;
    const bool m_UseCom;
    std::unique_ptr<SingleThread> m_Owned;
};

}  // namespace MMORPG
