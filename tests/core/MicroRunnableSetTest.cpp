#include "core/MicroRunnableSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace MMORPG {
namespace {

std::vector<int32_t> Walk(const MicroRunnableSet& set, int32_t end) {
    std::vector<int32_t> slots;
    set.Walk(end, [&](int32_t slot) { slots.push_back(slot); });
    return slots;
}

TEST(MicroRunnableSetTest, AWalkMeetsTheMembersInSlotOrderAcrossWords) {
    MicroRunnableSet set;
    set.Reset(200);
    for (const int32_t slot : {0, 63, 64, 65, 130, 199}) set.Set(slot, true);
    set.Set(65, false);
    set.Set(64, true);   // already in
    set.Set(-1, true);   // a process without an index yet
    set.Set(200, true);  // beyond the size
    EXPECT_EQ(set.GetSize(), 5);
    EXPECT_EQ(Walk(set, 200), (std::vector<int32_t>{0, 63, 64, 130, 199}));
    EXPECT_EQ(Walk(set, 130), (std::vector<int32_t>{0, 63, 64})) << "a shorter process list ends the walk";
    EXPECT_TRUE(set.Contains(63));
    EXPECT_FALSE(set.Contains(65));
    EXPECT_FALSE(set.Contains(200));

    set.Reset(200);
    EXPECT_EQ(set.GetSize(), 0);
    EXPECT_TRUE(Walk(set, 200).empty());
}

// What a visit changes: slots ahead are met (or not) in the same walk, slots behind are not.
TEST(MicroRunnableSetTest, AWalkSeesWhatAVisitChangesAheadOfIt) {
    MicroRunnableSet set;
    set.Reset(200);
    for (const int32_t slot : {5, 70, 140}) set.Set(slot, true);
    std::vector<int32_t> visited;
    set.Walk(200, [&](int32_t slot) {
        visited.push_back(slot);
        if (slot != 5) return;
        set.Set(3, true);     // behind, same word
        set.Set(6, true);     // ahead, same word
        set.Set(66, true);    // ahead, next word
        set.Set(70, false);   // ahead, leaves before it is met
        set.Set(5, false);    // the visited slot itself
    });
    EXPECT_EQ(visited, (std::vector<int32_t>{5, 6, 66, 140}));
    EXPECT_EQ(Walk(set, 200), (std::vector<int32_t>{3, 6, 66, 140}));
}

}  // namespace
}  // namespace MMORPG
