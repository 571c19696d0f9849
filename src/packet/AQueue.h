#pragma once
// A plain FIFO of element pointers; no lock (CThreadQueue adds one).
#include <deque>

namespace MMORPG {

template <class T>
class AQueue {
public:
    // The capacity is only a hint; the queue grows as needed.
    explicit AQueue(int capacityHint = 1000) {}
    AQueue(const AQueue&) = delete;
    AQueue& operator=(const AQueue&) = delete;

    void Push(T* element) { m_Items.push_back(element); }
    // The front element, removed; null when empty.
    T* Pop() {
        if (m_Items.empty()) return nullptr;
        T* element = m_Items.front();
        m_Items.pop_front();
        return element;
    }
    T* Front() const { return m_Items.empty() ? nullptr : m_Items.front(); }
    int Count() const { return static_cast<int>(m_Items.size()); }
    bool IsEmpty() const { return m_Items.empty(); }
    // Exchanges the contents of two queues in constant time.
    void Swap(AQueue& other) { m_Items.swap(other.m_Items); }

private:
    std::deque<T*> m_Items;
};

}  // namespace MMORPG
