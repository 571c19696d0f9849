#pragma once
// The locked FIFO through which threads hand each other packets and jobs. Each
// operation holds the queue's lock for its whole length; giving a packet back
// to the pool from inside one is the only place a second lock is taken, so the
// order is always queue lock, then pool lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "packet/AQueue.h"
#include "packet/MMORPGPacketPool.h"
#include "runtime/CriticalSection.h"
#include "runtime/Log.h"

namespace MMORPG {

template <class T>
class CThreadQueue {
public:
    CThreadQueue() : m_Queue(std::make_unique<AQueue<T>>(1000)) {}
    virtual ~CThreadQueue() { Clear(); }
    CThreadQueue(const CThreadQueue&) = delete;
    CThreadQueue& operator=(const CThreadQueue&) = delete;

    // Copies the front element into `into` and disposes of it; false when the
    // queue is empty (and `into` is untouched) or `into` is null. Only the
    // unlink happens under the queue's lock: once popped the element belongs
    // to this caller alone, so the copy and the return to the pool need not
    // keep the producer waiting.
    virtual bool PacketPop(T* into) {
        if (!into) return false;
        T* element;
        {
            std::lock_guard lock(m_Lock);
            if (m_Queue->IsEmpty()) return false;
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
        std::lock_guard lock(m_Lock);
        m_Queue->Push(element);
        m_Size.store(m_Queue->Count(), std::memory_order_relaxed);
        return true;
    }

    virtual T* Pop() {
        std::lock_guard lock(m_Lock);
        return TakeFront();
    }

    virtual T* Front() {
        std::lock_guard lock(m_Lock);
        return m_Queue->Front();
    }

    // Packets go back to the pool; anything else is deleted.
    virtual void FreeElement(T* element) {
        if constexpr (std::is_base_of_v<MMORPGPacket, T>) FreePacket(element);
        else delete element;
    }

    // A snapshot taken without the lock, to decide whether to try a pop.
    virtual int Count() { return m_Size.load(std::memory_order_relaxed); }

    void Clear() {
        std::lock_guard lock(m_Lock);
        while (!m_Queue->IsEmpty()) {
            T* element = TakeFront();
            if (element) FreeElement(element);
            else GetLog()->Warn("CThreadQueue<T>::Clear()  m_Queue->Pop()== NULL");
        }
    }

private:
    T* TakeFront() {
        T* element = m_Queue->Pop();
        m_Size.store(m_Queue->Count(), std::memory_order_relaxed);
        return element;
    }

    static void CopyElement(T* into, const T* from) {
        if constexpr (std::is_base_of_v<MMORPGPacket, T>) into->CopyFrom(from);
        else *into = *from;
    }

    CriticalSection m_Lock;
    std::unique_ptr<AQueue<T>> m_Queue;
    std::atomic<int> m_Size{0};  // mirrors the queue's length for the lock-free Count
};

}  // namespace MMORPG
