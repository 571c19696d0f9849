#pragma once
// A pooled allocator: it creates elements in batches, hands them out and takes
// them back, and deletes them when it is destroyed or when its owner trims the
// resting ones (TrimRestingLocked). Taking and giving back
// both happen at the front, so the element freed last, still warm in the
// cache, is the next one handed out.
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "runtime/CriticalSection.h"

#include "packet/AList.h"
#include "runtime/Log.h"

namespace MMORPG {

template <class T>
class AAutoQueue {
public:
    AAutoQueue() : m_All(true, 10) {}
    virtual ~AAutoQueue() = default;
    AAutoQueue(const AAutoQueue&) = delete;
    AAutoQueue& operator=(const AAutoQueue&) = delete;

    void AddElement(T* element) {
        std::lock_guard lock(m_Lock);
        AddElementLocked(element);
    }

    // Drops every element (deleting it) and creates `n` new ones.
    void Init(int n) {
        std::lock_guard lock(m_Lock);
        m_Free.clear();
        m_All.Clear();
        GrowLocked(n);
    }

    void Grow(int n) {
        std::lock_guard lock(m_Lock);
        GrowLocked(n);
    }

    // A free element, growing by GrowStep when none is left; null only when
    // growing made none.
    T* GetEmpty() {
        std::lock_guard lock(m_Lock);
        return GetEmptyLocked();
    }

    void Free(T* element) {
        std::lock_guard lock(m_Lock);
        FreeLocked(element);
    }

    // Elements ever created, and those not handed out.
    int Count() const {
        std::lock_guard lock(m_Lock);
        return m_All.GetCount();
    }
    int EmptyCount() const {
        std::lock_guard lock(m_Lock);
        return static_cast<int>(m_Free.size());
    }
    int32_t GetGrowStep() const {
        std::lock_guard lock(m_Lock);
        return m_GrowStep;
    }
    void SetGrowStep(int32_t step) {
        std::lock_guard lock(m_Lock);
        m_GrowStep = step;
    }

protected:
    CriticalSection& Lock() const { return m_Lock; }
    int FreeCountLocked() const { return static_cast<int>(m_Free.size()); }
    void GrowStepLocked() { GrowLocked(m_GrowStep); }
    template <class F>
    void ForEachRestingLocked(F f) {
        for (T* element : m_Free) f(*element);
    }
    // Deletes resting elements until `keep` rest, the newest first: a surge
    // made those, in memory of its own, while the ones made first sit together;
    // deleting the newest frees whole pages. Returns how many were deleted.
    int TrimRestingLocked(int keep) {
        const size_t excess = m_Free.size() > static_cast<size_t>(keep) ? m_Free.size() - static_cast<size_t>(keep) : 0;
        if (excess == 0) return 0;
        const std::unordered_set<T*> resting(m_Free.begin(), m_Free.end());
        std::unordered_set<T*> gone;
        gone.reserve(excess);
        for (int i = m_All.GetCount() - 1; i >= 0 && gone.size() < excess; --i) {
            T* element = m_All.GetByIndex(i);
            if (resting.count(element)) gone.insert(element);
        }
        std::erase_if(m_Free, [&gone](T* element) { return gone.count(element) != 0; });
        return m_All.DeleteIf([&gone](T* element) { return gone.count(element) != 0; });
    }

    T* GetEmptyLocked() {
        if (m_Free.empty()) GrowLocked(m_GrowStep);
        const int empty = static_cast<int>(m_Free.size());
        if (empty > m_All.GetCount()) {
            GetLog()->Error(" AAutoQueue<T>::GetEmpty EmptyCount(%d)<0 || EmptyCount() > Count(%d)", empty, m_All.GetCount());
        }
        if (m_Free.empty()) return nullptr;
        T* element = m_Free.front();
        m_Free.pop_front();
        return element;
    }

    void FreeLocked(T* element) {
        m_Free.push_front(element);
        const int empty = static_cast<int>(m_Free.size());
        if (m_All.GetCount() < empty) GetLog()->Error("Free Error : EmptyCount(%d) > Count(%d)", empty, m_All.GetCount());
    }

private:
    void AddElementLocked(T* element) {
        m_All.Add(element);
        m_Free.push_back(element);
    }
    void GrowLocked(int n) {
        for (int i = 0; i < n; ++i) AddElementLocked(new T());
    }

    AList<T> m_All;  // owns every element ever created
    std::deque<T*> m_Free;
    int32_t m_GrowStep = 1000;
    mutable CriticalSection m_Lock;
};

}  // namespace MMORPG
