/*
 * Tests the interval gates and the manager that keeps them by type number. A gate compares the
 * time it is given with its last opening and, when due, takes the time of that check as its new
 * start. A manual clock supplies the start times and moves in chosen steps, so expected openings
 * are exact numbers, even where the 32-bit millisecond count wraps to zero.
 */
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
        // Unsigned subtraction keeps the offset right when the clock has wrapped since start.
        if (gate.IsDue(clock->NowMs())) opened.push_back(clock->NowMs() - start);
    }
    return opened;
}

TEST(TickObjTest, OpensStrictlyAfterTheIntervalAndRestartsAtTheCheck) {
    ScopedManualClock clock(5000);
    TickObj gate;
    gate.SetInterval(100);
    // Checks at 30, 60 and 90 are too early and 120 opens. The next interval runs from 120, so 210
    // is too early and 240 opens; a fixed 100 ms grid would have opened at 210.
    EXPECT_EQ(Openings(clock, gate, 30, 8), (std::vector<uint32_t>{120, 240}));

    gate.Reset();
    clock->Advance(100);
    EXPECT_FALSE(gate.IsDue(clock->NowMs())) << "exactly the interval is not yet due";
    EXPECT_TRUE(gate.IsDue(clock->NowMs() + 1));
}

// How long a sleeping worker may wait for each kind of gate, and that the
// gate opens exactly then, not a millisecond earlier.
TEST(TickObjTest, MsUntilDueNamesTheFirstMillisecondTheGateOpens) {
    struct Case {
        bool opensAtInterval;
        uint32_t waited;
        uint32_t expected;
    };
    for (const Case c : {Case{false, 0, 101}, Case{false, 60, 41}, Case{false, 101, 1}, Case{true, 0, 100},
                         Case{true, 60, 40}, Case{true, 100, 1}, Case{true, 5000, 1}}) {
        ScopedManualClock clock(5000);
        TickObj gate;
        gate.SetInterval(100);
        gate.SetOpensAtInterval(c.opensAtInterval);
        const uint32_t now = 5000 + c.waited;
        // A gate that opens after the interval needs 101 ms from its start, so 60 waited leaves
        // 41; one that opens at the interval leaves 40. An overdue gate still answers 1, not 0.
        const uint32_t wait = gate.MsUntilDue(now);
        EXPECT_EQ(wait, c.expected) << "at interval " << c.opensAtInterval << ", waited " << c.waited;
        // A wait of 1 may mean that the gate is open already, so there is no earlier moment to
        // test.
        if (wait > 1) {
            EXPECT_FALSE(gate.IsDue(now + wait - 1)) << "one ms early";
        }
        EXPECT_TRUE(gate.IsDue(now + wait)) << "at interval " << c.opensAtInterval << ", waited " << c.waited;
    }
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
    // The clock starts 256 ms before zero: the openings at 120 and 240 fall before the wrap, those
    // at 360 and 480 after it.
    EXPECT_EQ(Openings(clock, gate, 30, 16), (std::vector<uint32_t>{120, 240, 360, 480}));
    EXPECT_LT(gate.GetLast(), 0x1000u) << "the last opening lies after the wrap";
}

TEST(TickObjTest, ATimeBeforeTheLastOpeningIsNotDue) {
    ScopedManualClock clock(10000);
    TickObj gate;
    gate.SetInterval(100);
    // Taken as unsigned, 9000 - 10000 is a huge elapsed time; the gate must see it as a time in
    // the past.
    EXPECT_FALSE(gate.IsDue(9000));
    EXPECT_EQ(gate.GetLast(), 10000u);
}

TEST(TickManagerTest, SetTickCreatesGatesUpToTheType) {
    ScopedManualClock clock(42);
    TickManager ticks;
    ticks.SetTick(2, 100);
    ASSERT_EQ(ticks.GetCount(), 3);
    // Types 0 and 1 were filled in on the way to 2 and got an interval of 1000, with the clock's
    // time as their start.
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
    // A lookup does not create the gate it fails to find, unlike SetTick.
    EXPECT_EQ(ticks.GetTick(1), nullptr);
    EXPECT_EQ(ticks.GetTick(-1), nullptr);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "TickManager::GetTick 错误 : TickType = 1"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "TickManager::GetTick 错误 : TickType = -1"), 1);
}

}  // namespace
}  // namespace MMORPG
