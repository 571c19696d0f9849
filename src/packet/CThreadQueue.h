#pragma once
// The locked FIFO through which threads hand each other packets and jobs.
// Producers and consumers work on two halves with a lock each: producers append
// to the intake, consumers pop from the outlet, and a consumer that finds the
// outlet empty takes the whole intake over in one constant-time swap. So the
// two sides meet once per batch instead of once per element, which is what a
// cross-core hand-off costs on these machines. Lock order: outlet, intake,
// then the pool (when an element is given back inside Clear). A queue can name
// the waker its consumer sleeps on: every push then ends that sleep.
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "packet/AQueue.h"
#include "packet/MMORPGPacketPool.h"
#include "runtime/CriticalSection.h"
#include "runtime/Log.h"
#include "runtime/Waker.h"

namespace MMORPG {

template <class T>
class CThreadQueue {
public:
    CThreadQueue() : m_Queue(std::make_unique<AQueue<T>>(1000)), m_Outlet(std::make_unique<AQueue<T>>(1000)) {}
    virtual ~CThreadQueue() { Clear(); }
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    // Copies the front element into `into` and disposes of it; false when the
    // queue is empty (and `into` is untouched) or `into` is null. Once popped
    // the element belongs to this caller alone, so the copy and the return to
    // the pool happen after the lock.
    virtual bool PacketPop(T* into) {
        if (!into) return false;
        T* element;
        {
            std::lock_guard lock(m_OutletLock);
            if (!RefillOutlet()) return false;
            element = TakeFront();
        }
        if (!element) {
            GetLog()->Warn("CThreadQueue<T>::PacketPop(T * Packet)  m_Queue->Pop()== NULL");
            return false;
        }
        CopyElement(into, element);
        FreeElement(element);
        return true;
    }

    virtual bool Push(T* element) {
        {
            std::lock_guard lock(m_Lock);
            m_Queue->Push(element);
            m_Pushed.store(m_Pushed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        if (Waker* waker = m_Waker.load(std::memory_order_relaxed)) waker->Wake();
        return true;
    }

    // Appends every element of `batch`, in order, under one lock and with one
    // wake, and leaves `batch` empty: what one read produced meets the consumer
    // once instead of once per element.
    void PushAll(std::vector<PacketPtr>& batch)
        requires std::is_base_of_v<MMORPGPacket, T>
    {
        if (batch.empty()) return;
        {
            std::lock_guard lock(m_Lock);
            for (PacketPtr& packet : batch) m_Queue->Push(packet.release());
            m_Pushed.store(m_Pushed.load(std::memory_order_relaxed) + batch.size(), std::memory_order_relaxed);
        }
        batch.clear();
        if (Waker* waker = m_Waker.load(std::memory_order_relaxed)) waker->Wake();
    }

    // The consumer's waker (null: nobody to wake). Set before the producers start.
    void SetWaker(Waker* waker) { m_Waker.store(waker, std::memory_order_relaxed); }

    virtual T* Pop() {
        std::lock_guard lock(m_OutletLock);
        return RefillOutlet() ? TakeFront() : nullptr;
    }

    // The front packet with its ownership; null when the queue is empty.
    PacketPtr Take()
        requires std::is_base_of_v<MMORPGPacket, T>
    {
        return PacketPtr(Pop());
    }

    // Moves every waiting packet, in order and with its ownership, to the back
    // of `into`: one meeting with the producers instead of one per packet.
    void TakeAll(std::vector<PacketPtr>& into)
        requires std::is_base_of_v<MMORPGPacket, T>
    {
        std::lock_guard lock(m_OutletLock);
        uint64_t taken = DrainOutlet(into);
        {
            std::lock_guard intake(m_Lock);
            m_Outlet->Swap(*m_Queue);
        }
        taken += DrainOutlet(into);
        m_Popped.store(m_Popped.load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
    }

    // Consumer: how many of the elements it took (TakeAll) it has not finished
    // with (0 unless set). Count includes them, so a bound the producers check
    // against Count holds for the queue and its consumer's batch together.
    void SetHeld(int count) { m_Held.store(count, std::memory_order_relaxed); }

    virtual T* Front() {
        std::lock_guard lock(m_OutletLock);
        return RefillOutlet() ? m_Outlet->Front() : nullptr;
    }

    // Packets go back to the pool; anything else is deleted.
    virtual void FreeElement(T* element) {
        if constexpr (std::is_base_of_v<MMORPGPacket, T>) FreePacket(element);
        else delete element;
    }

    // A snapshot taken without the locks, to decide whether to try a pop: the
    // elements waiting and those the consumer holds (SetHeld).
    virtual int Count() {
        const int held = m_Held.load(std::memory_order_relaxed);
        const uint64_t popped = m_Popped.load(std::memory_order_relaxed);
        return static_cast<int>(m_Pushed.load(std::memory_order_relaxed) - popped) + held;
    }

    void Clear() {
        std::lock_guard lock(m_OutletLock);
        while (RefillOutlet()) {
            T* element = TakeFront();
            if (element) FreeElement(element);
            else GetLog()->Warn("CThreadQueue<T>::Clear()  m_Queue->Pop()== NULL");
        }
    }

private:
    // With the outlet lock held: true when the outlet has an element, taking
    // the producers' whole intake over when it had none.
    bool RefillOutlet() {
        if (!m_Outlet->IsEmpty()) return true;
        std::lock_guard lock(m_Lock);
        m_Outlet->Swap(*m_Queue);
        return !m_Outlet->IsEmpty();
    }

    // With the outlet lock held: the outlet's elements onto `into`; how many.
    uint64_t DrainOutlet(std::vector<PacketPtr>& into) {
        uint64_t taken = 0;
        for (; !m_Outlet->IsEmpty(); ++taken) {
            if (T* element = m_Outlet->Pop()) into.emplace_back(element);
        }
        return taken;
    }

    T* TakeFront() {
        m_Popped.store(m_Popped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return m_Outlet->Pop();
    }

    static void CopyElement(T* into, const T* from) {
        if constexpr (std::is_base_of_v<MMORPGPacket, T>) into->CopyFrom(from);
        else *into = *from;
    }

    // Producers' side.
    alignas(64) CriticalSection m_Lock;
    std::unique_ptr<AQueue<T>> m_Queue;
    std::atomic<uint64_t> m_Pushed{0};
    std::atomic<Waker*> m_Waker{nullptr};
    // Consumers' side, on its own cache line.
    alignas(64) CriticalSection m_OutletLock;
    std::unique_ptr<AQueue<T>> m_Outlet;
    std::atomic<uint64_t> m_Popped{0};
    std::atomic<int> m_Held{0};
};

}  // namespace MMORPG
