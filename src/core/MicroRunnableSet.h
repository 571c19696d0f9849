#pragma once
// The slots a scheduling pass has to look at, one bit per slot. A process that
// waits without deadline has nothing for the pass to decide until someone ends
// its wait, so it leaves the set, and a pass over a line of idle player slots
// reads a few words instead of every process. The walk re-reads the set at each
// step: a slot that joins it ahead of the walk is met in the same pass, one
// behind the walk in the next, just as a walk over every slot would meet it.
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
        m_Words.assign((static_cast<size_t>(m_Count) + 63) / 64, 0);
    }

    // Slots outside the size are ignored (a process without an index yet).
    void Set(int32_t slot, bool in) {
        if (slot < 0 || slot >= m_Count) return;
        const uint64_t bit = uint64_t{1} << (slot % 64);
        uint64_t& word = m_Words[static_cast<size_t>(slot) / 64];
        word = in ? word | bit : word & ~bit;
    }

    bool Contains(int32_t slot) const {
        if (slot < 0 || slot >= m_Count) return false;
        return (m_Words[static_cast<size_t>(slot) / 64] >> (slot % 64)) & 1;
    }

    // The first slot in the set at or after `from`, or `end` when none is before it.
    int32_t Next(int32_t from, int32_t end) const {
        size_t index = static_cast<size_t>(from) / 64;
        if (from >= end || index >= m_Words.size()) return end;
        uint64_t bits = m_Words[index] & (~uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (++index >= m_Words.size()) return end;
            bits = m_Words[index];
        }
        const int32_t slot = static_cast<int32_t>(index * 64) + std::countr_zero(bits);
        return slot < end ? slot : end;
    }

private:
    std::vector<uint64_t> m_Words;
    int32_t m_Count = 0;
};

}  // namespace MMORPG
