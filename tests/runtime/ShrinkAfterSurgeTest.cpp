#include "runtime/ShrinkAfterSurge.h"

#include <gtest/gtest.h>

#include <vector>

namespace MMORPG {
namespace {

TEST(ShrinkAfterSurgeTest, GivesBackOnlyRoomAboveTheKeepThatThisRoundLeftMostlyUnused) {
    struct Case {
        const char* what;
        size_t capacity;
        size_t used;
        bool givenBack;
    } cases[] = {
        {"a surge's room, then a quiet round", 1 << 16, 100, true},
        {"busy at its size", 1 << 16, 1 << 14, false},
        {"just under an eighth used", 1 << 16, (1 << 13) - 1, true},
        {"an eighth used", 1 << 16, 1 << 13, false},
        {"within the keep however quiet", 1024, 0, false},
        {"one above the keep, quiet", 1025, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<int> v;
        v.reserve(c.capacity);
        v.resize(c.used);
        const size_t before = v.capacity();
        EXPECT_EQ(ShrinkAfterSurge(v, c.used, 1024), c.givenBack) << c.what;
        EXPECT_EQ(v.capacity(), c.givenBack ? 0 : before) << c.what;
        EXPECT_EQ(v.size(), c.givenBack ? 0 : c.used) << c.what;
    }
}

}  // namespace
}  // namespace MMORPG
