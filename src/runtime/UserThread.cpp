#include "runtime/UserThread.h"

namespace MMORPG {

UserThread::UserThread(std::string name, ThreadCallback callback, void* userData, bool useCom,
                       QZThreadEvent* stopEvent)
    : m_Name(std::move(name)), m_Callback(callback), m_UserData(userData), m_UseCom(useCom) {
    m_Owned = std::make_unique<SingleThread>(m_Name, m_Callback, m_UserData, m_UseCom, stopEvent);
    m_Owned->SetExitHook({&UserThread::Detach, this});
    m_Worker.store(m_Owned.get());
}

UserThread::~UserThread() {
    // Ends and joins the worker while every member is still alive: its exit
    // hook may still write m_Worker.
    m_Owned.reset();
}

void UserThread::Detach(void* self, int32_t) { static_cast<UserThread*>(self)->m_Worker.store(nullptr); }

}  // namespace MMORPG
