#include "runtime/UserThread.h"

namespace MMORPG {

UserThread::UserThread(std::string name, ThreadCallback callback, QZThreadEvent* stopEvent)
    : m_Name(std::move(name)) {
    m_Owned = std::make_unique<SingleThread>(m_Name, std::move(callback), stopEvent);
    m_Owned->SetExitHook([this](int32_t) { m_Worker.store(nullptr); });
    m_Worker.store(m_Owned.get());
}

UserThread::~UserThread() {
    // Ends and joins the worker while every member is still alive: its exit
    // hook may still write m_Worker.
    m_Owned.reset();
}

}  // namespace MMORPG
