#pragma once
// Fixed-size fiber stacks carved out of one mapping. Each stack has an
// inaccessible guard page below it, so a stack overflow faults at once instead
// of writing into the neighbouring fiber's frames. Stacks are taken and given
// back, never unmapped while the pool lives: their pages stay warm for the
// next process that runs on them.
//
// Every guard page splits the mapping, and the kernel allows a process only
// vm.max_map_count mappings. A pool whose guards would need more than half of
// that keeps guards on the stacks that fit (the lowest slots, handed out
// first) and leaves the rest unguarded rather than fail.
#include <boost/context/stack_context.hpp>

#include <cstddef>
#include <vector>

namespace MMORPG {

class FiberStackPool {
public:
    explicit FiberStackPool(size_t stackSize);
    ~FiberStackPool();
    FiberStackPool(const FiberStackPool&) = delete;
    FiberStackPool& operator=(const FiberStackPool&) = delete;

    // Makes room for at least `count` stacks. A smaller reservation is replaced,
    // which is only allowed while no stack is taken. Returns 0 or the errno.
    // Guard pages that do not fit the map count budget are left out, with one
    // Warn line; that never fails the reservation.
    int Reserve(int count);

    // The kernel's mapping limit the guard pages are budgeted against;
    // 0 (the default) reads /proc/sys/vm/max_map_count at each Reserve.
    void SetMapCountLimit(size_t limit) { m_MapCountLimit = limit; }
    static size_t ReadMapCountLimit();

    // Throws std::bad_alloc when every stack is taken. The usable size is
    // GetStackSize() less a cache colouring offset below one page.
    boost::context::stack_context Allocate();
    void Deallocate(boost::context::stack_context& stack) noexcept;

    size_t GetStackSize() const { return m_StackSize; }
    int GetCapacity() const { return m_Capacity; }
    // Slots [0, GetGuardedCount()) have a guard page below their stack.
    int GetGuardedCount() const { return m_Guarded; }
    int GetInUse() const { return m_Capacity - static_cast<int>(m_Free.size()); }
    static size_t GetGuardSize();

private:
    char* SlotBase(int slot) const { return m_Base + static_cast<size_t>(slot) * SlotSize(); }
    size_t SlotSize() const { return GetGuardSize() + m_StackSize; }
    static int GuardsWithinBudget(int count, size_t mapCountLimit);
    int ProtectGuards(int guards);
    void Release();

    const size_t m_StackSize;
    char* m_Base = nullptr;
    size_t m_MappedBytes = 0;
    int m_Capacity = 0;
    int m_Guarded = 0;
    size_t m_MapCountLimit = 0;
    std::vector<int> m_Free;  // slot numbers; the most recently freed is taken first
};

// The StackAllocator handed to boost::context::fiber: takes its stack from a
// pool and, when asked, tells the caller which stack it handed out.
class FiberStackAllocator {
public:
    explicit FiberStackAllocator(FiberStackPool& pool, boost::context::stack_context* taken = nullptr)
        : m_Pool(&pool), m_Taken(taken) {}
    boost::context::stack_context allocate() {
        boost::context::stack_context stack = m_Pool->Allocate();
        if (m_Taken) *m_Taken = stack;
        return stack;
    }
    void deallocate(boost::context::stack_context& stack) noexcept { m_Pool->Deallocate(stack); }

private:
    FiberStackPool* m_Pool;
    boost::context::stack_context* m_Taken;
};

}  // namespace MMORPG
