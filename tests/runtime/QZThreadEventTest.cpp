/*
 * Checks an event that stays set until it is reset, and the text shown for each thread state.
 * Waits end as signalled, timed out or abandoned, the last once the event is disabled. Blocking
 * waits run in a second thread through std::async, whose result is the outcome of the wait.
 */
#include "runtime/QZThreadEvent.h"

#include <gtest/gtest.h>

#include <future>

#include "runtime/QZThread.h"

namespace MMORPG {
namespace {

TEST(QZThreadEventTest, ManualResetStaysSignalledUntilReset) {
    QZThreadEvent event;
    EXPECT_EQ(event.WaitFor(1), EWaitResult::Timeout);
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), EWaitResult::Signaled);
    // The earlier wait did not use up the signal; if it had, this one would block forever.
    EXPECT_EQ(event.WaitFor(kWaitInfinite), EWaitResult::Signaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(1), EWaitResult::Timeout);
}

TEST(QZThreadEventTest, SetWakesAWaiterBlockedWithoutTimeout) {
    QZThreadEvent event;
    auto waiter = std::async(std::launch::async, [&] { return event.WaitFor(kWaitInfinite); });
    // This may run before or after the waiter blocks. Both orders pass because the signal
    // persists.
    event.SetEvent();
    EXPECT_EQ(waiter.get(), EWaitResult::Signaled);
}

TEST(QZThreadEventTest, DisableWakesWaitersAndLaterWaitsReturnAtOnce) {
    QZThreadEvent event("x");
    auto waiter = std::async(std::launch::async, [&] { return event.WaitFor(kWaitInfinite); });
    event.Disable();
    EXPECT_EQ(waiter.get(), EWaitResult::Abandoned);
    EXPECT_FALSE(event.IsEnabled());
    // Disabling is final: setting the event afterwards does not make waits succeed again.
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(kWaitInfinite), EWaitResult::Abandoned);
    EXPECT_EQ(event.GetName(), "x");
}

TEST(ThreadStateTextTest, EveryStateHasItsText) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Suspended"},       {1, "Not Busy :)"},  {2, "Busy"},
        {3, "Initing.."},       {4, "UnIniting..."}, {5, "Terminate!"},
        {6, "Exception Error"}, {7, "QZThread UnDefined State"},
        {-1, "QZThread UnDefined State"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(ThreadStateText(state), text) << state;
}

}  // namespace
}  // namespace MMORPG
