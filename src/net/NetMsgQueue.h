#pragma once
// The engine's receive message queue: worker threads push, the listener's thread
// pops. The consumer takes the whole backlog under one lock and then pops from its
// own batch, so producers and consumer rarely meet on the lock.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "net/QZNetDefine.h"

namespace MMORPG {

class NetMsgQueue {
public:
    NetMsgQueue() = default;
    NetMsgQueue(const NetMsgQueue&) = delete;
    NetMsgQueue& operator=(const NetMsgQueue&) = delete;

    void Push(QZNetMsg* msg);
    // The oldest message, or null when the queue is empty.
    QZNetMsg* Pop();
    size_t Size() const { return m_Size.load(std::memory_order_relaxed); }

private:
    std::mutex m_PushLock;  // guards m_Incoming
    std::vector<QZNetMsg*> m_Incoming;
    std::mutex m_PopLock;  // guards m_Batch and m_Next; taken before m_PushLock
    std::vector<QZNetMsg*> m_Batch;
    size_t m_Next = 0;
    std::atomic<size_t> m_Size{0};
};

}  // namespace MMORPG
