/*
 * Keeps the limits, counters, messages and free slots that an engine's threads share. Options and
 * counters are relaxed atomics, so reading one says nothing about the state of another. A message
 * comes from the pool through NewMsg, passes through Push and Pop, and must go back through
 * FreeMsg.
 */
#include "net/NetEngineCore.h"

#include <algorithm>

namespace MMORPG {

namespace {
// The settings' defaults: 512 MiB of unsent data per connection, the other limits
// so high that they never trigger, no idle notice.
constexpr int64_t kDefaultMaxSendBuffBytes = 0x20000000;
constexpr int64_t kDefaultOffLimit = 2000000000;
}  // namespace

NetEngineCore::NetEngineCore() {
    SetOption(nopMaxSendBuffBytes, kDefaultMaxSendBuffBytes);
    SetOption(nopIdleNoticeMs, 0);
    SetOption(nopMaxSendMsgQueueCount, kDefaultOffLimit);
    SetOption(nopRefuseConnectByRecvQueue, kDefaultOffLimit);
    SetOption(nopRefuseConnectBySendQueue, kDefaultOffLimit);
    SetOption(nopHackAttackValue, kDefaultOffLimit);
    SetOption(nopUnsentByteCap, kDefaultUnsentByteCap);
}

// SetOption and Option index their array unchecked, so an id of unknown origin must pass here
// first. Ids 0, 3 and 4 lie inside the array but are refused.
bool NetEngineCore::IsKnownOption(int32_t id) {
    switch (id) {
        case nopMaxSendBuffBytes:
        case nopIdleNoticeMs:
        case nopMaxSendMsgQueueCount:
        case nopRefuseConnectByRecvQueue:
        case nopRefuseConnectBySendQueue:
        case nopHackAttackValue:
        case nopUnsentByteCap:
            return true;
        default:
            return false;
    }
}

bool NetEngineCore::OverLimit(ENetOption id, uint64_t value) const {
    const int64_t limit = Option(id);
    // The sign test comes first because a negative limit would turn huge in the cast. A value
    // equal to the limit is not over it.
    return limit > 0 && value > static_cast<uint64_t>(limit);
}

uint64_t NetEngineCore::UnsentLimit() const {
    const int64_t set = Option(nopUnsentByteCap);
    const auto cap = static_cast<uint64_t>(set > 0 ? set : kDefaultUnsentByteCap);
    const int64_t option = Option(nopMaxSendBuffBytes);
    // With the defaults, 512 MiB against the 64 MiB cap gives 64 MiB; with option 1 at 0 the cap
    // alone counts.
    return option > 0 ? std::min(cap, static_cast<uint64_t>(option)) : cap;
}

QZNetMsg* NetEngineCore::NewMsg(uint32_t poolIndex, int32_t code) {
    QZNetMsg* msg = m_Pool.Acquire();
    msg->PoolIndex = poolIndex;
    msg->Code = code;
    msg->Reserved = 0;
    // Data keeps the bytes of the record's previous use; only the first DataLen bytes count.
    msg->DataLen = 0;
    return msg;
}

void NetEngineCore::Push(QZNetMsg* msg) {
    m_Queue.Push(msg);
    Add(nsPushRecvMsgTotal);
    // Wakes after the message is queued, so the woken consumer can find it. One load serves both
    // the test and the call.
    if (Waker* waker = m_Waker.load(std::memory_order_relaxed)) waker->Wake();
}

QZNetMsg* NetEngineCore::Pop() {
    QZNetMsg* msg = m_Queue.Pop();
    if (msg) Add(nsPopRecvMsgTotal);
    return msg;
}

void NetEngineCore::FreeSlot(uint32_t poolIndex) {
    std::lock_guard lock(m_SlotLock);
    m_FreeSlots.push(poolIndex);
}

bool NetEngineCore::TakeFreeSlot(uint32_t& poolIndex) {
    // Test and removal share one lock, so two threads cannot take the same slot.
    std::lock_guard lock(m_SlotLock);
    if (m_FreeSlots.empty()) return false;
    poolIndex = m_FreeSlots.top();
    m_FreeSlots.pop();
    return true;
}

size_t NetEngineCore::FreeSlotCount() const {
    std::lock_guard lock(m_SlotLock);
    return m_FreeSlots.size();
}

}  // namespace MMORPG
