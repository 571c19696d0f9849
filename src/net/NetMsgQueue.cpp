/*
 * Passes message pointers between threads in push order, using one vector for producers and one
 * for the consumer.
 */
#include "net/NetMsgQueue.h"

namespace MMORPG {

void NetMsgQueue::Push(QZNetMsg* msg) {
    std::lock_guard lock(m_PushLock);
    m_Incoming.push_back(msg);
    m_Size.fetch_add(1, std::memory_order_relaxed);
}

QZNetMsg* NetMsgQueue::Pop() {
    std::lock_guard lock(m_PopLock);
    // Refills only when the batch is used up, so older messages leave first.
    if (m_Next == m_Batch.size()) {
        m_Batch.clear();
        m_Next = 0;
        std::lock_guard push(m_PushLock);
        m_Batch.swap(m_Incoming);
    }
    if (m_Next == m_Batch.size()) return nullptr;
    m_Size.fetch_sub(1, std::memory_order_relaxed);
    return m_Batch[m_Next++];
}

}  // namespace MMORPG
