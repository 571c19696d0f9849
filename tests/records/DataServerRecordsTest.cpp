#include <gtest/gtest.h>

#include "records/DataServerRecords.h"

namespace MMORPG {
namespace {

tagServerMergeInfo WithPlayers(size_t n, uint8_t mark) {
    tagServerMergeInfo info;
    info.Players.resize(n);
    for (auto& p : info.Players) p.Data[0] = mark;
    info.Count = static_cast<uint16_t>(n);
    return info;
}

// Repeated merge records stop adding players once the count field is full, so
// the count always describes the list and the slot stops growing.
TEST(ServerMergeInfoTest, MergingStopsAtWhatTheCountCanDescribe) {
    tagServerMergeInfo kept;
    kept.Merge(WithPlayers(2, 'a'));
    kept.Merge(WithPlayers(3, 'b'));
    ASSERT_EQ(kept.Players.size(), 5u);
    EXPECT_EQ(kept.Count, 5);
    EXPECT_EQ(kept.Players[1].Data[0], 'a');
    EXPECT_EQ(kept.Players[2].Data[0], 'b');

    const tagServerMergeInfo big = WithPlayers(tagServerMergeInfo::kMaxPlayers - 1, 'c');
    kept.Merge(big);
    EXPECT_EQ(kept.Players.size(), tagServerMergeInfo::kMaxPlayers);
    EXPECT_EQ(kept.Count, UINT16_MAX);
    EXPECT_EQ(kept.Players.back().Data[0], 'c');
    kept.Merge(big);
    EXPECT_EQ(kept.Players.size(), tagServerMergeInfo::kMaxPlayers);
    EXPECT_EQ(kept.Count, UINT16_MAX);
    EXPECT_EQ(kept.GetBuffer().size(), 4 + tagServerMergeInfo::kMaxPlayers * sizeof(tagServerMergePlayer));
}

}  // namespace
}  // namespace MMORPG
