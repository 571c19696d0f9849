#include "runtime/FreePageReturner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace MMORPG {
namespace {

TEST(FreePageReturnerTest, GivesBackOncePerIntervalAcrossTheTickCounterWrap) {
    int givenBack = 0;
    const uint32_t start = 0xFFFF'F000u;  // the millisecond counter wraps within the first interval
    FreePageReturner returner(start, [&] { ++givenBack; }, 1000);
    EXPECT_FALSE(returner.Tick(start + 999));
    EXPECT_TRUE(returner.Tick(start + 1000));
    EXPECT_FALSE(returner.Tick(start + 1999));
    EXPECT_TRUE(returner.Tick(start + 2500));
    EXPECT_EQ(givenBack, 2);
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The default hand-back really returns freed pages the allocator keeps otherwise:
// 16 MiB of small blocks freed below a block that pins the heap's top.
TEST(FreePageReturnerTest, TheDefaultHandBackReturnsFreedPagesBelowTheHeapsTop) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring their own allocator, which keeps its pages";
#endif
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(32'768);
    for (int i = 0; i < 32'768; ++i) {
        blocks.emplace_back(new char[512]);
        std::fill_n(blocks.back().get(), 512, 'x');
    }
    const std::unique_ptr<char[]> top(new char[512]);
    asm volatile("" : : "r"(top.get()) : "memory");  // the compiler may not drop the pin
    std::vector<std::unique_ptr<char[]>>().swap(blocks);
    const long kept = ResidentKiB();
    FreePageReturner returner(0, nullptr, 1);
    ASSERT_TRUE(returner.Tick(1));
    EXPECT_LT(ResidentKiB(), kept - 8 * 1024) << "the 16 MiB freed should mostly be given back";
}

}  // namespace
}  // namespace MMORPG
