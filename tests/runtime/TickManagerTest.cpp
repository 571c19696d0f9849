#include "runtime/TickManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/Clock.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Checks a gate every `step` ms and returns the offsets at which it opened.
std::vector<uint32_t> Openings(ScopedManualClock& clock, TickObj& gate, uint32_t step, int checks) {
    const uint32_t start = clock->NowMs();
    std::vector<uint32_t> opened;
    for (int i = 0; i < checks; ++i) {
        clock->Advance(step);
        if (gate.IsDue(clock->NowMs())) opened.push_back(clock->NowMs() - start);
    }
    return opened;
}

TEST(TickObjTest, OpensStrictlyAfterTheIntervalAndRestartsAtTheCheck) {
    ScopedManualClock clock(5000);
    TickObj gate;
    gate.SetInterval(100);
    EXPECT_EQ(Openings(clock, gate, 30, 8), (std::vector<uint32_t>{120, 240}));

    gate.Reset();
    clock->Advance(100);
    EXPECT_FALSE(gate.IsDue(clock->NowMs())) << "exactly the interval is not yet due";
    EXPECT_TRUE(gate.IsDue(clock->NowMs() + 1));
}

TEST(TickObjTest, IntervalZeroIsAlwaysDueAndKeepsLast) {
    ScopedManualClock clock(700);
    TickObj gate;
    gate.SetInterval(0);
    EXPECT_TRUE(gate.IsDue(700));
    EXPECT_TRUE(gate.IsDue(700));
    EXPECT_EQ(gate.GetLast(), 700u);
}

TEST(TickObjTest, KeepsWorkingAcrossTheWrapOfTheClock) {
    ScopedManualClock clock(0xFFFFFF00u);
    TickObj gate;
    gate.SetInterval(100);
    EXPECT_EQ(Openings(clock, gate, 30, 16), (std::vector<uint32_t>{120, 240, 360, 480}));
    EXPECT_LT(gate.GetLast(), 0x1000u) << "the last opening lies after the wrap";
}

TEST(TickObjTest, ATimeBeforeTheLastOpeningIsNotDue) {
    ScopedManualClock clock(10000);
    TickObj gate;
    gate.SetInterval(100);
    EXPECT_FALSE(gate.IsDue(9000));
    EXPECT_EQ(gate.GetLast(), 10000u);
}

TEST(TickManagerTest, SetTickCreatesGatesUpToTheType) {
    ScopedManualClock clock(42);
    TickManager ticks;
    ticks.SetTick(2, 100);
    ASSERT_EQ(ticks.GetCount(), 3);
    EXPECT_EQ(ticks.GetTick(0)->GetInterval(), 1000u);
    EXPECT_EQ(ticks.GetTick(2)->GetInterval(), 100u);
    EXPECT_EQ(ticks.GetTick(1)->GetLast(), 42u);
    ticks.SetTick(0, 5);
    EXPECT_EQ(ticks.GetCount(), 3);
    EXPECT_EQ(ticks.GetTick(0)->GetInterval(), 5u);
}

TEST(TickManagerTest, UnknownTypeLogsAndReturnsNull) {
    LogCapture cap;
    TickManager ticks;
    ticks.SetTick(0, 100);
    EXPECT_EQ(ticks.GetTick(1), nullptr);
    EXPECT_EQ(ticks.GetTick(-1), nullptr);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "TickManager::GetTick 错误 : TickType = 1"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "TickManager::GetTick 错误 : TickType = -1"), 1);
}

}  // namespace
}  // namespace MMORPG
