#pragma once
// The state an engine shares with its client slots: options, statistics, the
// message pool and queue, and the list of slots free for reuse.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

#include "net/NetMsgPool.h"
#include "net/NetMsgQueue.h"
#include "net/QZNetDefine.h"
#include "runtime/Waker.h"

namespace MMORPG {

class NetEngineCore {
public:
    NetEngineCore();
    NetEngineCore(const NetEngineCore&) = delete;
    NetEngineCore& operator=(const NetEngineCore&) = delete;

    void Add(ENetStatistic id, uint64_t n = 1) { m_Stats[id].fetch_add(n, std::memory_order_relaxed); }
    void Sub(ENetStatistic id, uint64_t n = 1) { m_Stats[id].fetch_sub(n, std::memory_order_relaxed); }
    uint64_t Counter(ENetStatistic id) const { return m_Stats[id].load(std::memory_order_relaxed); }

    static bool IsKnownOption(int32_t id);
    void SetOption(int32_t id, int64_t value) { m_Options[id].store(value, std::memory_order_relaxed); }
    int64_t Option(int32_t id) const { return m_Options[id].load(std::memory_order_relaxed); }
    // True when the limit `id` is on and `value` is above it.
    bool OverLimit(ENetOption id, uint64_t value) const;
    // The unsent bytes one connection may hold: the lower of option 1 (when on)
    // and the hard cap of option 9.
    uint64_t UnsentLimit() const;

    // A pooled record with its header set and no data.
    QZNetMsg* NewMsg(uint32_t poolIndex, int32_t code);
    void FreeMsg(QZNetMsg* msg) { m_Pool.Release(msg); }
    // Queues the message and wakes the consumer's waker, if one is set.
    void Push(QZNetMsg* msg);
    void SetWaker(Waker* waker) { m_Waker.store(waker, std::memory_order_relaxed); }
    void Push(uint32_t poolIndex, int32_t code) { Push(NewMsg(poolIndex, code)); }
    QZNetMsg* Pop();
    size_t QueueLength() const { return m_Queue.Size(); }
    const NetMsgPool& Pool() const { return m_Pool; }

    // Slots come back here when nothing refers to their last connection any more;
    // the lowest free index is reused first.
    void FreeSlot(uint32_t poolIndex);
    bool TakeFreeSlot(uint32_t& poolIndex);
    size_t FreeSlotCount() const;

private:
    std::array<std::atomic<uint64_t>, kNetStatisticCount> m_Stats{};
    std::array<std::atomic<int64_t>, kNetOptionCount> m_Options{};
    NetMsgPool m_Pool;
    NetMsgQueue m_Queue;
    std::atomic<Waker*> m_Waker{nullptr};
    mutable std::mutex m_SlotLock;
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> m_FreeSlots;
};

}  // namespace MMORPG
