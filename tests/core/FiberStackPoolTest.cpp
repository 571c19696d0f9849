#include "core/FiberStackPool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "core/CMicroProcessManager.h"
#include "core/ScriptedManager.h"
#include "runtime/Clock.h"

namespace MMORPG {
namespace {

// The permissions ("rw-p", "---p") of the mapping that holds `address`, from /proc/self/maps.
std::string ProtectionAt(const void* address) {
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        const size_t dash = range.find('-');
        const uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (target >= begin && target < end) return perms;
    }
    return "unmapped";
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
