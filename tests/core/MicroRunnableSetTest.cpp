#include "core/MicroRunnableSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace MMORPG {
namespace {

// The walk a pass makes: every member in slot order, across word boundaries, up to its end.
std::vector<int32_t> Walk(const MicroRunnableSet& set, int32_t from, int32_t end) {
    std::vector<int32_t> slots;
    for (int32_t i = set.Next(from, end); i < end; i = set.Next(i + 1, end)) slots.push_back(i);
    return slots;
}

TEST(MicroRunnableSetTest, AWalkMeetsTheMembersInSlotOrderAcrossWords) {
    MicroRunnableSet set;
    set.Reset(200);
    for (const int32_t slot : {0, 63, 64, 65, 130, 199}) set.Set(slot, true);
    set.Set(65, false);
    set.Set(-1, true);   // a process without an index yet
    set.Set(200, true);  // beyond the size
    EXPECT_EQ(Walk(set, 0, 200), (std::vector<int32_t>{0, 63, 64, 130, 199}));
    EXPECT_EQ(Walk(set, 1, 200), (std::vector<int32_t>{63, 64, 130, 199}));
    EXPECT_EQ(Walk(set, 65, 200), (std::vector<int32_t>{130, 199}));
    EXPECT_EQ(Walk(set, 0, 130), (std::vector<int32_t>{0, 63, 64})) << "a shorter process list ends the walk";
    EXPECT_TRUE(set.Contains(63));
    EXPECT_FALSE(set.Contains(65));
    EXPECT_FALSE(set.Contains(200));

    set.Reset(200);
    EXPECT_EQ(set.Next(0, 200), 200);
}

}  // namespace
}  // namespace MMORPG
