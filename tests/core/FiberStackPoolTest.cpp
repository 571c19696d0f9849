#include "core/FiberStackPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/CMicroProcessManager.h"
#include "core/ScriptedManager.h"
#include "runtime/Clock.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

struct Mapping {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    std::string perms;  // "rw-p", "---p"
};

std::vector<Mapping> Mappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        Mapping m;
        fields >> range >> m.perms;
        const size_t dash = range.find('-');
        m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        mappings.push_back(m);
    }
    return mappings;
}

// The permissions of the mapping that holds `address`.
std::string ProtectionAt(const void* address) {
    const auto target = reinterpret_cast<uintptr_t>(address);
    for (const Mapping& m : Mappings()) {
        if (target >= m.begin && target < m.end) return m.perms;
    }
    return "unmapped";
}

// Mappings that overlap [begin, end): the process's own count also moves with
// what the sanitizers map for themselves.
int MappingCount(const void* begin, const void* end) {
    const auto b = reinterpret_cast<uintptr_t>(begin);
    const auto e = reinterpret_cast<uintptr_t>(end);
    int count = 0;
    for (const Mapping& m : Mappings()) count += m.begin < e && m.end > b ? 1 : 0;
    return count;
}

const char* Bottom(const boost::context::stack_context& stack) { return static_cast<const char*>(stack.sp) - stack.size; }

TEST(FiberStackPoolTest, EveryStackHasAnInaccessibleGuardPageBelowIt) {
    FiberStackPool pool(32768);
    ASSERT_EQ(pool.Reserve(3), 0);
    const size_t page = FiberStackPool::GetGuardSize();
    boost::context::stack_context stacks[3];
    for (auto& stack : stacks) {
        stack = pool.Allocate();
        EXPECT_LE(stack.size, 32768u);
        EXPECT_GT(stack.size, 32768u - page);
        EXPECT_EQ(ProtectionAt(Bottom(stack) - 1), "---p");
        EXPECT_EQ(ProtectionAt(Bottom(stack) - page), "---p");
        EXPECT_EQ(ProtectionAt(Bottom(stack)), "rw-p");
        EXPECT_EQ(ProtectionAt(static_cast<char*>(stack.sp) - 1), "rw-p");
    }
    EXPECT_THROW(pool.Allocate(), std::bad_alloc);
    EXPECT_EQ(pool.GetInUse(), 3);

    // The most recently returned, still warm stack is handed out next.
    pool.Deallocate(stacks[1]);
    EXPECT_EQ(pool.Allocate().sp, stacks[1].sp);
    EXPECT_EQ(pool.Reserve(4), EBUSY);
    for (auto& stack : stacks) pool.Deallocate(stack);
    EXPECT_EQ(pool.Reserve(4), 0);
    EXPECT_EQ(pool.GetCapacity(), 4);
}

TEST(FiberStackPoolTest, StackSizesAreRoundedUpToWholePages) {
    FiberStackPool pool(5000);
    EXPECT_EQ(pool.GetStackSize() % FiberStackPool::GetGuardSize(), 0u);
    EXPECT_GE(pool.GetStackSize(), 5000u);
}

// Guard pages split the mapping, so a pool keeps them within half of the
// kernel's map count limit: the lowest slots (handed out first) keep theirs,
// the rest are plain stacks, and the reservation never fails for it.
TEST(FiberStackPoolTest, GuardPagesStayWithinHalfTheMapCountLimit) {
    struct Case {
        size_t mapCountLimit;
        int guarded;
    };
    constexpr int Stacks = 6;
    for (const Case c : {Case{1000, Stacks}, Case{24, Stacks}, Case{16, 4}, Case{7, 1}, Case{3, 0}}) {
        SCOPED_TRACE(c.mapCountLimit);
        LogCapture cap;
        FiberStackPool pool(32768);
        pool.SetMapCountLimit(c.mapCountLimit);
        ASSERT_EQ(pool.Reserve(Stacks), 0);
        EXPECT_EQ(pool.GetGuardedCount(), c.guarded);
        boost::context::stack_context stacks[Stacks];
        for (int slot = 0; slot < Stacks; ++slot) {
            stacks[slot] = pool.Allocate();
            EXPECT_EQ(ProtectionAt(Bottom(stacks[slot]) - 1), slot < c.guarded ? "---p" : "rw-p") << slot;
            // Every stack, guarded or not, is whole and writable.
            const_cast<char*>(Bottom(stacks[slot]))[0] = 1;
            static_cast<char*>(stacks[slot].sp)[-1] = 1;
        }
        const char* const poolEnd = Bottom(stacks[Stacks - 1]) + pool.GetStackSize();
        EXPECT_LE(MappingCount(Bottom(stacks[0]) - FiberStackPool::GetGuardSize(), poolEnd),
                  static_cast<int>(std::max<size_t>(c.mapCountLimit / 2, 1)));
        const std::string warning = "Stacks beyond " + std::to_string(c.guarded) + " have no guard page";
        EXPECT_EQ(cap.Count(ELogLevel::Warn, "have no guard page"), c.guarded < Stacks ? 1 : 0);
        if (c.guarded < Stacks) {
            EXPECT_TRUE(cap.Contains(ELogLevel::Warn, warning));
        }
        for (auto& stack : stacks) pool.Deallocate(stack);
    }
}

// With the system's own limit a line's worth of player slots fits.
TEST(FiberStackPoolTest, AHundredThousandStacksReserveUnderTheSystemLimit) {
    constexpr int Stacks = 100000;
    const size_t limit = FiberStackPool::ReadMapCountLimit();
    FiberStackPool pool(32768);
    ASSERT_EQ(pool.Reserve(Stacks), 0);
    EXPECT_GT(pool.GetGuardedCount(), 0);
    boost::context::stack_context first = pool.Allocate();  // slot 0, at the start of the mapping
    EXPECT_EQ(ProtectionAt(Bottom(first) - 1), "---p");
    const char* const poolBegin = Bottom(first) - FiberStackPool::GetGuardSize();
    const char* const poolEnd = poolBegin + Stacks * (FiberStackPool::GetGuardSize() + pool.GetStackSize());
    EXPECT_LE(static_cast<size_t>(MappingCount(poolBegin, poolEnd)), limit / 2);
    pool.Deallocate(first);
}

TEST(FiberStackPoolTest, AManagerShortOfGuardPagesStillStartsEveryProcess) {
    ScopedManualClock clock(1);
    LogCapture cap;
    ScriptedManager run([](CMicroProcess& p) { p.WaitFor(1, 0); });
    run.manager.GetStackPool().SetMapCountLimit(8);
    ASSERT_TRUE(run.manager.StartHere(4));
    run.Passes(1);
    ASSERT_EQ(run.manager.GetProcessCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(run[i].GetState(), psWaitFor) << i;
        EXPECT_EQ(ProtectionAt(Bottom(run[i].GetStack()) - 1), i < 2 ? "---p" : "rw-p") << i;
    }
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "FiberStackPool::Reserve Stacks beyond 2 have no guard page,Stacks=4,MaxMapCount=8"));
}

// A process's own frames lie in a 32 KiB pool stack with its guard below.
TEST(FiberStackPoolTest, AProcessRunsOnAGuardedStackOfItsOwn) {
    ScopedManualClock clock(1);
    const void* local[2] = {nullptr, nullptr};
    ScriptedManager run([&](CMicroProcess& p) {
        // The frame, not a local: ASan may move locals to a heap-side fake stack.
        local[p.GetIndex()] = __builtin_frame_address(0);
        p.WaitFor(1, 0);
    });
    ASSERT_TRUE(run.manager.StartHere(2));
    run.Passes(1);
    for (int i = 0; i < 2; ++i) {
        const boost::context::stack_context stack = run[i].GetStack();
        EXPECT_GT(stack.size + FiberStackPool::GetGuardSize(), static_cast<size_t>(CMicroProcessManager::DefaultStackSize));
        EXPECT_GT(static_cast<const char*>(local[i]), Bottom(stack));
        EXPECT_LT(local[i], stack.sp);
        EXPECT_EQ(ProtectionAt(Bottom(stack) - 1), "---p");
    }
}

}  // namespace
}  // namespace MMORPG
