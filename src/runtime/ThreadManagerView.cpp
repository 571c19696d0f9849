/*
 * Builds each row from the registry at the moment of the call, so nothing is cached between
 * refreshes.
 */
#include "runtime/ThreadManagerView.h"

namespace MMORPG {

ThreadManagerView& ThreadManagerView::Instance() {
    static ThreadManagerView* const view = new ThreadManagerView(ThreadManager::Instance());
    return *view;
}

ThreadRow ThreadManagerView::Row(int index) const {
    const QZThread* worker = m_Manager.GetThread(index);
    // This row has no subItems, so callers must check before indexing them.
    if (worker == nullptr) return {"ERROR", {}};
    return {worker->GetName(),
            {std::to_string(worker->GetThreadID()), std::to_string(worker->GetCpuUsage()),
             std::to_string(worker->GetKernelCpuUsage()), std::string(worker->GetStateText())}};
}

}  // namespace MMORPG
