#include "core/FiberStackPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fstream>
#include <new>

#include "core/SanitizerFiber.h"
#include "runtime/Log.h"

namespace MMORPG {

namespace {
size_t RoundUpToPages(size_t bytes) {
    const size_t page = FiberStackPool::GetGuardSize();
    return (bytes + page - 1) / page * page;
}

// The kernel's default, taken when the setting cannot be read.
constexpr size_t DefaultMaxMapCount = 65530;
}  // namespace

FiberStackPool::FiberStackPool(size_t stackSize) : m_StackSize(RoundUpToPages(stackSize)) {}

FiberStackPool::~FiberStackPool() { Release(); }

size_t FiberStackPool::GetGuardSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t FiberStackPool::ReadMapCountLimit() {
    std::ifstream setting("/proc/sys/vm/max_map_count");
    size_t limit = 0;
    return setting >> limit && limit > 0 ? limit : DefaultMaxMapCount;
}

int FiberStackPool::Reserve(int count) {
    if (count <= m_Capacity) return 0;
    if (GetInUse() > 0) return EBUSY;
    Release();
    const size_t bytes = static_cast<size_t>(count) * SlotSize();
    // Pages are committed on first touch only; the reservation itself costs address space.
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED) return errno;
    m_Base = static_cast<char*>(base);
    m_MappedBytes = bytes;
    m_Capacity = count;
    const size_t mapCountLimit = m_MapCountLimit ? m_MapCountLimit : ReadMapCountLimit();
    m_Guarded = ProtectGuards(GuardsWithinBudget(count, mapCountLimit));
    if (m_Guarded < count) {
        GetLog()->Warn("FiberStackPool::Reserve Stacks beyond %d have no guard page,Stacks=%d,MaxMapCount=%zu",
                       m_Guarded, count, mapCountLimit);
    }
    m_Free.reserve(static_cast<size_t>(count));
    for (int slot = count - 1; slot >= 0; --slot) m_Free.push_back(slot);
    return 0;
}

// Each guard splits off two mappings (itself and the stack above it); the pool
// takes at most half of the process's limit, the rest stays for everything else.
int FiberStackPool::GuardsWithinBudget(int count, size_t mapCountLimit) {
    return static_cast<int>(std::min(static_cast<size_t>(count), mapCountLimit / 2 / 2));
}

// Guards the lowest slots; stops at the first guard the kernel refuses, as the
// process may hold more mappings than the budget assumed.
int FiberStackPool::ProtectGuards(int guards) {
    for (int slot = 0; slot < guards; ++slot) {
        if (mprotect(SlotBase(slot), GetGuardSize(), PROT_NONE) != 0) return slot;
    }
    return guards;
}

boost::context::stack_context FiberStackPool::Allocate() {
    if (m_Free.empty()) throw std::bad_alloc();
    const int slot = m_Free.back();
    m_Free.pop_back();
    char* bottom = SlotBase(slot) + GetGuardSize();
    // Frames of the fiber that used this stack before may have left poisoned red zones.
    SanitizerFiber::UnpoisonStack(bottom, m_StackSize);
    boost::context::stack_context stack;
    // Stack tops 36 KiB apart would all fall into the same cache sets; a
    // small per-slot offset spreads the hot top frames of many fibers.
    const size_t color = m_StackSize >= 8 * GetGuardSize() ? static_cast<size_t>(slot % 16) * 256 : 0;
    stack.size = m_StackSize - color;
    stack.sp = bottom + m_StackSize - color;
    return stack;
}

void FiberStackPool::Deallocate(boost::context::stack_context& stack) noexcept {
    char* bottom = static_cast<char*>(stack.sp) - stack.size;
    const size_t offset = static_cast<size_t>(bottom - GetGuardSize() - m_Base);
    assert(offset % SlotSize() == 0 && offset < m_MappedBytes);
    m_Free.push_back(static_cast<int>(offset / SlotSize()));
}

void FiberStackPool::Release() {
    assert(GetInUse() == 0);
    if (m_Base) munmap(m_Base, m_MappedBytes);
    m_Base = nullptr;
    m_MappedBytes = 0;
    m_Capacity = 0;
    m_Guarded = 0;
    m_Free.clear();
}

}  // namespace MMORPG
