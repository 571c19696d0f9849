#include "runtime/SecCounter.h"

#include <gtest/gtest.h>

#include "runtime/CFPSCounter.h"
#include "runtime/Clock.h"

namespace MMORPG {
namespace {

TEST(SecCounterTest, FirstWindowDropsTheOpeningCountButKeepsItsBytes) {
    ScopedManualClock clock(5000);
    SecCounter counter(1000);
    counter.AddBytes(100);
    for (int i = 1; i < 10; ++i) {
        clock->Advance(100);  // all inside the first period
        counter.AddBytes(100);
    }
    clock->Set(5000 + 1250);
    EXPECT_EQ(counter.GetCountRate(), 7u);   // 9 * 1000 / 1250
    EXPECT_EQ(counter.GetBytesRate(), 800u);  // 1000 * 1000 / 1250
    EXPECT_EQ(counter.GetTotalBytes(), 1000u);

    // Later windows count every packet.
    for (int i = 0; i < 4; ++i) counter.AddBytes(50);
    clock->Advance(1000);
    EXPECT_EQ(counter.GetCountRate(), 4u);
    EXPECT_EQ(counter.GetBytesRate(), 200u);
    EXPECT_EQ(counter.GetTotalCount(), 14u) << "the total keeps the packet the first window drops";
    EXPECT_EQ(counter.GetTotalBytes(), 1200u);
}

TEST(SecCounterTest, RatesDescribeTheLastClosedWindowUntilTheNextCloses) {
    ScopedManualClock clock(100);
    SecCounter counter(1000);
    counter.AddCount(1);  // opens the window
    counter.AddCount(10);
    clock->Advance(999);
    EXPECT_EQ(counter.GetCountRate(), 0u) << "window still open";
    clock->Advance(1);
    EXPECT_EQ(counter.GetCountRate(), 10u);
    counter.AddCount(3);
    clock->Advance(500);
    EXPECT_EQ(counter.GetCountRate(), 10u);
    clock->Advance(1500);  // idle: the window closes late and is scaled to one period
    EXPECT_EQ(counter.GetCountRate(), 1u);  // 3 * 1000 / 2000
}

// The writer reads the clock once in 64 packets, so without readers a window
// closes at most 63 packets late and the packets up to then count in it.
TEST(SecCounterTest, AWriterAloneClosesTheWindowWithinSixtyFourPackets) {
    ScopedManualClock clock(100);
    SecCounter counter(1000);
    counter.AddCount(1);  // opens the window
    for (int i = 0; i < 9; ++i) counter.AddCount(1);
    clock->Advance(1000);
    for (int i = 0; i < 64; ++i) counter.AddCount(1);
    clock->Advance(500);  // a reader now finds the window the writer closed, not yet its own
    // The 64th packet since the opening read the clock: 9 + 55 packets in the window.
    EXPECT_EQ(counter.GetCountRate(), 64u);
}

TEST(SecCounterTest, HighByteRatesAreNotWrapped) {
    ScopedManualClock clock(100);
    SecCounter counter(1000);
    counter.AddBytes(0);
    for (int i = 0; i < 100; ++i) counter.AddBytes(1u << 20);  // 100 MiB in one window
    clock->Advance(2000);
    EXPECT_EQ(counter.GetBytesRate(), 50u << 20);
    EXPECT_EQ(counter.GetTotalBytes(), 100ull << 20);
}

TEST(SecCounterTest, WindowsCloseAcrossTheWrapOfTheClock) {
    ScopedManualClock clock(0xFFFFFE00u);
    SecCounter counter(1000);
    counter.AddBytes(10);
    counter.AddBytes(10);
    clock->Advance(1000);  // now past the wrap
    EXPECT_EQ(counter.GetCountRate(), 1u);
    EXPECT_EQ(counter.GetBytesRate(), 20u);
}

TEST(SecCounterTest, ToTextFormatsKilobytesAndCount) {
    ScopedManualClock clock(100);
    SecCounter counter(1000);
    EXPECT_EQ(counter.ToText(), "0.00 kb/s, total: 0.00 kb Cnt: 0");
    counter.AddBytes(512);
    counter.AddBytes(1024);
    counter.AddBytes(1024);
    clock->Advance(1000);
    // The window was opened by the first ToText, so all three packets count.
    EXPECT_EQ(counter.ToText(), "2.50 kb/s, total: 2.50 kb Cnt: 3");
}

TEST(CFPSCounterTest, RateIsCallsPerWholeSecondOnceASecondHasPassed) {
    ScopedManualClock clock(1000);
    CFPSCounter fps;
    for (int i = 0; i < 30; ++i) fps.Tick();
    clock->Advance(1000);
    fps.Tick();
    EXPECT_EQ(fps.GetFPS(), 0u) << "exactly one second is not yet past";
    clock->Advance(1500);  // 2.5 s since the start: two whole seconds
    fps.Tick();
    EXPECT_EQ(fps.GetFPS(), 16u);  // 32 calls / 2
    clock->Advance(1001);
    fps.Tick();
    EXPECT_EQ(fps.GetFPS(), 1u);
}

TEST(CFPSCounterTest, InstanceIsOneObject) { EXPECT_EQ(&CFPSCounter::Instance(), &CFPSCounter::Instance()); }

}  // namespace
}  // namespace MMORPG
