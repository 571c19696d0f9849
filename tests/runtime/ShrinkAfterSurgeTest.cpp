/*
 * Pins down when the two shrink helpers release a vector's storage: one weighs the room against
 * what the round used, the other against the keep alone.
 */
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
    // An eighth of 1 << 16 is 8192, so 8191 used gives the room back and 8192 keeps it; the keep
    // of 1024 is itself still kept.
    for (const Case& c : cases) {
        std::vector<int> v;
        v.reserve(c.capacity);
        v.resize(c.used);
        const size_t before = v.capacity();
        EXPECT_EQ(ShrinkAfterSurge(v, c.used, 1024), c.givenBack) << c.what;
        EXPECT_EQ(v.capacity(), c.givenBack ? 0 : before) << c.what;
        // Giving back also empties the vector, so a caller must be done with its elements first.
        EXPECT_EQ(v.size(), c.givenBack ? 0 : c.used) << c.what;
    }
}

TEST(ShrinkAfterSurgeTest, GiveBackAboveReleasesOnlyRoomLargerThanTheKeep) {
    for (const size_t capacity : {size_t{0}, size_t{1024}, size_t{1025}}) {
        std::vector<int> v;
        v.reserve(capacity);
        v.resize(capacity / 2);
        // Half the room is in use here, yet 1025 is still released: use plays no part.
        const bool above = capacity > 1024;
        EXPECT_EQ(GiveBackAbove(v, 1024), above) << capacity;
        EXPECT_EQ(v.capacity(), above ? 0 : capacity) << capacity;
        EXPECT_EQ(v.size(), above ? 0 : capacity / 2) << capacity;
    }
}

}  // namespace
}  // namespace MMORPG
