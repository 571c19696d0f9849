#include "net/NetMsgPool.h"

#include <algorithm>

namespace MMORPG {

QZNetMsg* NetMsgPool::Acquire() {
    std::lock_guard lock(m_Lock);
    if (m_Free.empty()) {
        m_All.push_back(std::make_unique<QZNetMsg>());
        // Room for every record that may rest, so a release never grows the list.
        m_Free.reserve(std::min(m_All.size(), kMaxFree));
        return m_All.back().get();
    }
    QZNetMsg* msg = m_Free.back();
    m_Free.pop_back();
    return msg;
}

void NetMsgPool::Release(QZNetMsg* msg) {
    std::lock_guard lock(m_Lock);
    if (m_Free.size() < kMaxFree) {
        m_Free.push_back(msg);
        return;
    }
    // Only after a surge: the list is as long as the records out at its peak.
    auto it = std::find_if(m_All.begin(), m_All.end(), [msg](const auto& record) { return record.get() == msg; });
    if (it == m_All.end()) return;
    std::swap(*it, m_All.back());
    m_All.pop_back();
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
