/*
 * Checks how the message record pool shrinks after a surge: 300 records are taken and released,
 * kMaxFree stay for reuse, and later requests are served from those.
 */
#include "net/NetMsgPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace MMORPG {
namespace {

TEST(NetMsgPoolTest, ASurgesRecordsBeyondTheRestingBoundAreDeletedAndTheRestReused) {
    NetMsgPool pool;
    std::vector<QZNetMsg*> out;
    for (int i = 0; i < 300; ++i) out.push_back(pool.Acquire());
    EXPECT_EQ(pool.Count(), 300u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    for (QZNetMsg* msg : out) pool.Release(msg);
    EXPECT_EQ(pool.FreeCount(), NetMsgPool::kMaxFree);
    EXPECT_EQ(pool.Count(), NetMsgPool::kMaxFree) << "the others were deleted";

    // Relies on the records released first being the ones kept; the set only compares addresses.
    const std::set<QZNetMsg*> kept(out.begin(), out.begin() + NetMsgPool::kMaxFree);
    for (size_t i = 0; i < NetMsgPool::kMaxFree; ++i) EXPECT_TRUE(kept.count(pool.Acquire())) << "reused, not made";
    EXPECT_EQ(pool.Count(), NetMsgPool::kMaxFree);
}

}  // namespace
}  // namespace MMORPG
