#pragma once
// Keyed lists of object pointers kept as one sorted array: lookups are a binary
// search, insertion and removal shift the tail. Keys are unique. An owning list
// deletes an object when its entry is removed or cleared and when it is destroyed.
//
// AIndexList keys by an unsigned 32-bit number; AIndexListPro by any type with
// an ordering (strings, enumerations). They differ in one thing: offered a key
// that is already present, AIndexListPro (when owning) deletes the offered
// object, since the caller handed it over, while AIndexList leaves it alone.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace MMORPG {

template <class K, class T, bool DeleteRejected>
class AKeyedList {
public:
    explicit AKeyedList(bool owns = false) : m_Owns(owns) {}
    ~AKeyedList() { Clear(); }
    AKeyedList(const AKeyedList&) = delete;
    AKeyedList& operator=(const AKeyedList&) = delete;

    bool AddEx(const K& key, T* object) {
        auto at = LowerBound(key);
        if (at != m_Entries.end() && at->first == key) {
            if constexpr (DeleteRejected) {
                if (m_Owns) delete object;
            }
            return false;
        }
        m_Entries.emplace(at, key, object);
        return true;
    }

    T* Find(const K& key) const {
        auto at = LowerBound(key);
        return at != m_Entries.end() && at->first == key ? at->second : nullptr;
    }

    bool DeleteByKey(const K& key) {
        auto at = LowerBound(key);
        if (at == m_Entries.end() || !(at->first == key)) return false;
        T* object = at->second;
        m_Entries.erase(at);
        if (m_Owns) delete object;
        return true;
    }

    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // The i-th object in key order, or null out of range.
    T* GetByIndex(int index) const { return InRange(index) ? m_Entries[static_cast<size_t>(index)].second : nullptr; }
    bool IsOwner() const { return m_Owns; }

    void Clear() {
        if (m_Owns) {
            for (auto& entry : m_Entries) delete entry.second;
        }
        m_Entries.clear();
    }

private:
    using Entry = std::pair<K, T*>;

    bool InRange(int index) const { return index >= 0 && static_cast<size_t>(index) < m_Entries.size(); }

    typename std::vector<Entry>::iterator LowerBound(const K& key) {
        return std::lower_bound(m_Entries.begin(), m_Entries.end(), key, KeyLess);
    }
    typename std::vector<Entry>::const_iterator LowerBound(const K& key) const {
        return std::lower_bound(m_Entries.begin(), m_Entries.end(), key, KeyLess);
    }
    static bool KeyLess(const Entry& entry, const K& key) { return entry.first < key; }

    std::vector<Entry> m_Entries;
    bool m_Owns;
};

template <class T>
class AIndexList : public AKeyedList<uint32_t, T, false> {
public:
    using AKeyedList<uint32_t, T, false>::AKeyedList;
};

template <class K, class T>
class AIndexListPro : public AKeyedList<K, T, true> {
public:
    using AKeyedList<K, T, true>::AKeyedList;
};

}  // namespace MMORPG
