#pragma once
// The slots a scheduling pass has to look at, one bit per slot. A process that
// waits without deadline has nothing for the pass to decide until someone ends
// its wait, so it leaves the set, and a pass over a line of idle player slots
// reads a few words instead of every process. The walk reads the set afresh
// after each visit: a slot that joins it ahead of the walk is met in the same
// pass, one behind the walk in the next, as a loop over every slot meets it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MMORPG {

class MicroRunnableSet {
public:
    // Sized for slots [0, count), all of them out of the set.
    void Reset(int32_t count) {
        m_Count = count > 0 ? count : 0;
        m_Size = 0;
        m_Words.assign((static_cast<size_t>(m_Count) + 63) / 64, 0);
    }

    // Slots outside the size are ignored (a process without an index yet).
    void Set(int32_t slot, bool in) {
        if (slot < 0 || slot >= m_Count) return;
        const uint64_t bit = uint64_t{1} << (slot % 64);
        uint64_t& word = m_Words[static_cast<size_t>(slot) / 64];
        if (((word & bit) != 0) == in) return;
        word ^= bit;
        m_Size += in ? 1 : -1;
    }

    int32_t GetSize() const { return m_Size; }

    bool Contains(int32_t slot) const {
        if (slot < 0 || slot >= m_Count) return false;
        return (m_Words[static_cast<size_t>(slot) / 64] >> (slot % 64)) & 1;
    }

    // Calls visit(slot) for every slot in the set below `end`, in slot order.
    // A visit may change the set, so the rest of a word is read again after it.
    template <class Visit>
    void Walk(int32_t end, Visit&& visit) const {
        const size_t words = std::min(m_Words.size(), (static_cast<size_t>(end < 0 ? 0 : end) + 63) / 64);
        for (size_t index = 0; index < words; ++index) {
            const int32_t first = static_cast<int32_t>(index * 64);
            for (uint64_t bits = m_Words[index]; bits != 0;) {
                const int bit = std::countr_zero(bits);
                if (first + bit >= end) return;
                visit(first + bit);
                bits = m_Words[index] & ((~uint64_t{0} << bit) << 1);
            }
        }
    }

private:
    std::vector<uint64_t> m_Words;
    int32_t m_Count = 0;  // slots
    int32_t m_Size = 0;   // members
};

}  // namespace MMORPG
