#pragma once
// An indexed list of object pointers, optionally owning them. The slot array is
// always as long as the capacity, which doubles when an addition finds it full
// and halves after a DeleteIf that left it three-quarters empty.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace MMORPG {

template <class T>
class AList {
public:
    explicit AList(bool owns = false, int capacity = 10)
        : m_Owns(owns), m_FirstCapacity(std::max(capacity, 1)), m_Capacity(m_FirstCapacity) {
        m_Slots.assign(static_cast<size_t>(m_Capacity), nullptr);
    }
    ~AList() { Clear(); }
    AList(const AList&) = delete;
    AList& operator=(const AList&) = delete;

    bool Add(T* object, bool atFront = false) {
        GrowIfFull();
        if (atFront) {
            std::copy_backward(m_Slots.begin(), m_Slots.begin() + m_Count, m_Slots.begin() + m_Count + 1);
            m_Slots[0] = object;
        } else {
            m_Slots[static_cast<size_t>(m_Count)] = object;
        }
        ++m_Count;
        return true;
    }

    // Inserts before `position`; on an empty list the object becomes the first
    // whatever the position. Returns false when the position is out of range.
    bool Insert(int position, T* object) {
        GrowIfFull();
        if (m_Count == 0) position = 0;
        else if (!InRange(position)) return false;
        std::copy_backward(m_Slots.begin() + position, m_Slots.begin() + m_Count, m_Slots.begin() + m_Count + 1);
        m_Slots[static_cast<size_t>(position)] = object;
        ++m_Count;
        return true;
    }

    // Removes the entry at `index` (deleting its object when owning) and
    // shifts the later ones down. Returns false when the index is out of range.
    bool Delete(int index) {
        if (!InRange(index)) return false;
        T* object = m_Slots[static_cast<size_t>(index)];
        std::copy(m_Slots.begin() + index + 1, m_Slots.begin() + m_Count, m_Slots.begin() + index);
        m_Slots[static_cast<size_t>(--m_Count)] = nullptr;
        if (m_Owns) delete object;
        return true;
    }

    // Removes every entry `pred` holds true for (deleting its object when
    // owning) in one pass, keeping the others in order. Returns how many went.
    template <class Pred>
    int DeleteIf(Pred pred) {
        int kept = 0;
        for (int i = 0; i < m_Count; ++i) {
            T* object = m_Slots[static_cast<size_t>(i)];
            if (!pred(object)) {
                m_Slots[static_cast<size_t>(kept++)] = object;
            } else if (m_Owns) {
                delete object;
            }
        }
        const int removed = m_Count - kept;
        std::fill(m_Slots.begin() + kept, m_Slots.begin() + m_Count, nullptr);
        m_Count = kept;
        ShrinkToFit();
        return removed;
    }

    T* GetByIndex(int index) const { return InRange(index) ? m_Slots[static_cast<size_t>(index)] : nullptr; }
    int GetCount() const { return m_Count; }
    int GetCapacity() const { return m_Capacity; }
    bool IsOwner() const { return m_Owns; }

    void Clear() {
        for (int i = 0; i < m_Count; ++i) {
            T*& slot = m_Slots[static_cast<size_t>(i)];
            if (m_Owns) delete slot;
            slot = nullptr;
        }
        m_Count = 0;
    }

private:
    bool InRange(int index) const { return index >= 0 && index < m_Count; }

    // After a mass removal the slot array halves until a quarter or more is
    // used (never below the first capacity): a list a surge grew gives it back.
    void ShrinkToFit() {
        int capacity = m_Capacity;
        while (capacity / 2 >= m_FirstCapacity && m_Count <= capacity / 4) capacity /= 2;
        if (capacity == m_Capacity) return;
        m_Capacity = capacity;
        m_Slots.resize(static_cast<size_t>(m_Capacity));
        m_Slots.shrink_to_fit();
    }

    void GrowIfFull() {
        if (m_Count < m_Capacity) return;
        m_Capacity *= 2;
        m_Slots.resize(static_cast<size_t>(m_Capacity), nullptr);
    }

    bool m_Owns;
    const int32_t m_FirstCapacity;
    std::vector<T*> m_Slots;
    int32_t m_Count = 0;
    int32_t m_Capacity;
};

}  // namespace MMORPG
