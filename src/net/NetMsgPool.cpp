#include "net/NetMsgPool.h"

namespace MMORPG {

QZNetMsg* NetMsgPool::Acquire() {
    std::lock_guard lock(m_Lock);
    if (m_Free.empty()) {
        m_All.push_back(std::make_unique<QZNetMsg>());
        // Reserve room for every record to come back without growing on release.
        m_Free.reserve(m_All.size());
        return m_All.back().get();
    }
    QZNetMsg* msg = m_Free.back();
    m_Free.pop_back();
    return msg;
}

void NetMsgPool::Release(QZNetMsg* msg) {
    std::lock_guard lock(m_Lock);
    m_Free.push_back(msg);
}

size_t NetMsgPool::Count() const {
    std::lock_guard lock(m_Lock);
    return m_All.size();
}

size_t NetMsgPool::FreeCount() const {
    std::lock_guard lock(m_Lock);
    return m_Free.size();
}

}  // namespace MMORPG
