/*
 * Checks a micro process from the scheduler's side: its waits, sleeps, wakes, exit and failure,
 * and what becomes of its fiber's stack. Apart from the state names, the tests script the process
 * bodies as lambdas and drive them by hand. StartHere creates the processes, Passes lets them run
 * until they suspend or end, and between passes the test answers, wakes or moves the manual clock.
 * The clock and the variables a body captures are declared before the manager, so they outlive it
 * and any body still suspended in it.
 */
#include "core/CMicroProcess.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CMicroProcessManager.h"
#include "core/ScriptedManager.h"
#include "runtime/Clock.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

TEST(MicroProcessTest, StateNamesFollowTheirValues) {
    // The position in the list is the state's value, so reordering the states breaks this test.
    const std::vector<std::string> names{"psCreate", "psReady", "psRun", "psWaitFor", "psSleep", "psWaitExit", "psExit"};
    for (int32_t state = 0; state < 7; ++state) EXPECT_EQ(CMicroProcess::GetStateName(state), names[state]);
    EXPECT_STREQ(CMicroProcess::GetStateName(7), "Unknown");
    EXPECT_STREQ(CMicroProcess::GetStateName(-1), "Unknown");
}

// One process through answered, timed-out and woken waits and a sleep, each
// step checked from the scheduler's side.
TEST(MicroProcessTest, LivesThroughWaitsSleepAndWakeToItsExit) {
    ScopedManualClock clock(1000);
    std::vector<int32_t> results;
    std::vector<int32_t> errorInfos;
    int runHookCalls = 0;
    bool bodyReturned = false;
    ScriptedManager run([&](CMicroProcess& p) {
        EXPECT_EQ(CMicroProcessManager::GetCurrentProcess(), &p);
        results.push_back(p.WaitFor(7, 0));
        results.push_back(p.WaitFor(8, 100));
        errorInfos.push_back(p.GetErrorInfo());
        p.SleepFor(50);
        results.push_back(p.WaitFor(9, 0));
        bodyReturned = true;
    });
    CMicroProcessManager& manager = run.manager;
    manager.SetOnProcessRun([&runHookCalls](CMicroProcess*) { ++runHookCalls; });
    ASSERT_TRUE(manager.StartHere(1));
    CMicroProcess& p = run[0];
    EXPECT_EQ(p.GetName(), "Micro0");
    EXPECT_EQ(p.GetIndex(), 0);
    EXPECT_EQ(p.GetState(), psReady);

    run.Passes(1);
    EXPECT_EQ(p.GetState(), psWaitFor);
    EXPECT_EQ(p.GetWaitAction(), 7);
    EXPECT_EQ(p.GetWakeTick(), 0u);
    // With the start at 1000 the clock now reads 10,001,000, and the deadlines of the later steps
    // count from there.
    clock->Advance(10'000'000);
    run.Passes(5);
    EXPECT_EQ(p.GetState(), psWaitFor) << "a wait without deadline never times out";

    EXPECT_FALSE(p.Answer(8));
    EXPECT_EQ(p.GetState(), psWaitFor);
    // Starts from a known 0, so the 1 recorded after the next wait cannot be left over from before
    // this answer.
    p.SetErrorInfo(0);
    EXPECT_TRUE(p.Answer(7));
    EXPECT_EQ(p.GetState(), psReady);
    EXPECT_EQ(p.GetWaitAction(), 0);
    EXPECT_FALSE(p.Answer(7)) << "one answer per wait";

    // Answer only made the process ready; the body gets its 0 and begins the wait for action 8
    // when this pass resumes it.
    run.Passes(1);
    ASSERT_EQ(results, (std::vector<int32_t>{0}));
    EXPECT_EQ(p.GetWaitAction(), 8);
    EXPECT_EQ(p.GetWakeTick(), clock->NowMs() + 100);
    clock->Advance(100);
    run.Passes(1);
    EXPECT_EQ(p.GetState(), psWaitFor) << "the deadline itself has not passed yet";
    // The wait began at 10,001,000 with 100 ms, so it holds at 10,001,100 and times out at
    // 10,001,101. The sleep of 50 begun in that same pass follows the same rule: still asleep at
    // 10,001,151, awake at 10,001,152.
    clock->Advance(1);
    run.Passes(1);
    EXPECT_EQ(results, (std::vector<int32_t>{0, 258}));
    EXPECT_EQ(errorInfos, (std::vector<int32_t>{1}));
    EXPECT_EQ(p.GetState(), psSleep);

    p.Wake();
    // 0 is also what GetWaitAction gives once a wait has been answered, so matching the action
    // alone is not enough; the state has to be psWaitFor too.
    EXPECT_FALSE(p.Answer(0));
    EXPECT_EQ(p.GetState(), psSleep) << "Wake and Answer leave a sleeping process alone";
    clock->Advance(50);
    run.Passes(1);
    EXPECT_EQ(p.GetState(), psSleep);
    clock->Advance(1);
    run.Passes(1);
    EXPECT_EQ(p.GetState(), psWaitFor);
    EXPECT_EQ(p.GetWaitAction(), 9);

    // Waking ends the wait without an answer: the body sees -1 on the next pass, distinct from 0
    // for answered and 258 for timed out.
    p.Wake();
    EXPECT_EQ(p.GetState(), psReady);
    EXPECT_EQ(p.GetWaitAction(), 0);
    run.Passes(1);
    EXPECT_EQ(results, (std::vector<int32_t>{0, 258, -1}));
    EXPECT_TRUE(bodyReturned);
    EXPECT_EQ(p.GetState(), psExit);
    EXPECT_EQ(runHookCalls, 1) << "OnProcessRun follows the start hook once";

    // An ended process is counted once, however many passes follow.
    run.Passes(3);
    EXPECT_EQ(manager.GetExitedCount(), 1);
    EXPECT_FALSE(p.CanRun());
}

TEST(MicroProcessTest, AnswerAndWakeChangeOnlyAProcessWaitingForThatAction) {
    ScopedManualClock clock(1);
    // One pass leaves the three processes in three different states. The body does nothing for
    // index 2, so without the hook below that process would simply end.
    ScriptedManager run([](CMicroProcess& p) {
        if (p.GetIndex() == 0) p.WaitFor(5, 0);
        if (p.GetIndex() == 1) p.SleepFor(1000);
    });
    // Process 2 is held back and stays ready until the stop.
    run.manager.SetOnCanRun([](CMicroProcess* p) { return p->GetIndex() != 2 || p->GetManager()->IsExitRequested(); });
    ASSERT_TRUE(run.manager.StartHere(3));
    run.Passes(1);

    struct Case {
        int index;
        int32_t action;
        int32_t state;
    };
    // Action 0 is no wildcard: process 0 waits for 5 and refuses 0 just as it refuses 6.
    for (const Case& c : {Case{0, 6, psWaitFor}, Case{0, 0, psWaitFor}, Case{1, 0, psSleep}, Case{2, 0, psReady}}) {
        SCOPED_TRACE(c.index);
        EXPECT_FALSE(run[c.index].Answer(c.action));
        EXPECT_EQ(run[c.index].GetState(), c.state);
    }
    run[1].Wake();
    run[2].Wake();
    EXPECT_EQ(run[1].GetState(), psSleep);
    EXPECT_EQ(run[2].GetState(), psReady);
    EXPECT_EQ(run[0].GetWaitAction(), 5);
}

// Deadlines on both sides of the u32 wrap, including one that lands exactly
// on 0, the value that otherwise means "no deadline".
TEST(MicroProcessTest, DeadlinesHoldAcrossTheWrapOfTheClock) {
    struct Case {
        uint32_t start;
        uint32_t delay;
        bool sleep;
    };
    // The first start plus 100 wraps to 49, so a plain "now > deadline" would release the process
    // at once. The second start plus 100, and the last start plus 1, land exactly on 0.
    for (const Case& c : {Case{0xFFFFFFFFu - 50, 100, false}, Case{0xFFFFFFFFu - 99, 100, false},
                          Case{0xFFFFFFFFu - 50, 100, true}, Case{0xFFFFFFFFu - 99, 100, true},
                          Case{0xFFFFFFFFu, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << (c.sleep ? " sleep" : " wait"));
        ScopedManualClock clock(c.start);
        int32_t result = 1;
        bool woke = false;
        ScriptedManager run([&](CMicroProcess& p) {
            if (c.sleep) p.SleepFor(c.delay);
            else result = p.WaitFor(1, c.delay);
            woke = true;
        });
        ASSERT_TRUE(run.manager.StartHere(1));
        // The first pass suspends the body; the second, at the same tick, would catch a release
        // that comes too early.
        run.Passes(2);
        EXPECT_FALSE(woke) << "released before its deadline";
        clock->Advance(c.delay);
        run.Passes(1);
        EXPECT_FALSE(woke) << "released at its deadline";
        clock->Advance(2);
        run.Passes(1);
        EXPECT_TRUE(woke) << "not released after its deadline";
        if (!c.sleep) {
            EXPECT_EQ(result, 258);
        }
    }
}

TEST(MicroProcessTest, WaitsCannotBeginOutsideTheProcessOrFromAnotherState) {
    ScopedManualClock clock(1);
    int32_t fromOther = 0;
    ScriptedManager run([&](CMicroProcess& p) {
        // Slot 0 is met first, so process 0 is already suspended in its own wait when process 1
        // makes this call from its fiber.
        if (p.GetIndex() == 1) fromOther = run[0].WaitFor(1, 0);
        else p.WaitFor(1, 0);
    });
    ASSERT_TRUE(run.manager.StartHere(2));
    run.Passes(1);
    EXPECT_EQ(fromOther, 128) << "a process cannot suspend another one";
    // This call comes from the test itself, outside any fiber, and must leave the wait for action
    // 1 as it was.
    EXPECT_EQ(run[0].WaitFor(2, 0), 128) << "psWaitFor does not begin a second wait";
    EXPECT_EQ(run[0].GetWaitAction(), 1);
    EXPECT_EQ(CMicroProcessManager::GetCurrentProcess(), nullptr);
}

TEST(MicroProcessTest, AFailingBodyEndsOnlyItsOwnProcess) {
    ScopedManualClock clock(1);
    LogCapture cap;
    ScriptedManager run([](CMicroProcess& p) {
        // Process 0 comes first in the pass, so process 1 reaching its wait shows that the
        // exception did not end the pass.
        if (p.GetIndex() == 0) throw std::runtime_error("boom");
        p.WaitFor(1, 0);
    });
    ASSERT_TRUE(run.manager.StartHere(2));
    run.Passes(2);
    EXPECT_EQ(run[0].GetState(), psExit);
    EXPECT_EQ(run[1].GetState(), psWaitFor);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "CMicroProcess::Execute Exception,Name=Micro0,What=boom"));
}

// Freeing the fiber of a process that is suspended mid-body unwinds its frames
// and gives its stack back.
TEST(MicroProcessTest, FreeFiberUnwindsASuspendedBody) {
    ScopedManualClock clock(1);
    // Its destructor is the evidence that the locals of the suspended body were really destroyed.
    struct Guard {
        bool* flag;
        ~Guard() { *flag = true; }
    };
    bool unwound = false;
    bool passedTheWait = false;
    ScriptedManager run([&](CMicroProcess& p) {
        Guard guard{&unwound};
        p.WaitFor(1, 0);
        passedTheWait = true;
    });
    ASSERT_TRUE(run.manager.StartHere(2));
    run.Passes(1);
    EXPECT_EQ(run.manager.GetStackPool().GetInUse(), 2);
    // The wait never returns to the body: unwinding leaves from inside it, which destroys the
    // guard and skips the assignment after it.
    run[0].FreeFiber();
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(passedTheWait);
    EXPECT_FALSE(run[0].HasFiber());
    EXPECT_EQ(run[0].GetState(), psExit);
    EXPECT_EQ(run.manager.GetStackPool().GetInUse(), 1);
    run.Passes(1);
    EXPECT_EQ(run.manager.GetExitedCount(), 1);
}

// Fills `bytes` of this frame's stack and returns their sum, so that the pages are touched.
[[gnu::noinline]] int TouchStack(size_t bytes) {
    std::vector<char> sizes(1);  // keeps the frame from being folded into the caller
    // Volatile keeps the writes and reads from being optimised away, since it is the touching of
    // the pages that matters.
    volatile char deep[20 * 1024];
    // The vector's size is 1, so the bytes cycle through 1 to 7. For 20 KiB that is 2925 full
    // cycles of 28 plus 15, a sum of 81915.
    for (size_t i = 0; i < bytes && i < sizeof deep; ++i) deep[i] = static_cast<char>(i % 7 + sizes.size());
    int sum = 0;
    for (size_t i = 0; i < bytes && i < sizeof deep; ++i) sum += deep[i];
    return sum;
}

// Resident pages of [begin, end), by mincore.
size_t ResidentPages(const char* begin, const char* end) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page, so the length is rounded up to whole pages; begin must lie
    // on a page boundary.
    std::vector<unsigned char> resident((static_cast<size_t>(end - begin) + page - 1) / page);
    // SIZE_MAX cannot pass for a page count, nor for the 0 that means everything was given back.
    if (mincore(const_cast<char*>(begin), static_cast<size_t>(end - begin), resident.data()) != 0) return SIZE_MAX;
    return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// Process 0 asks for the release before its wait, process 1 is the control.
TEST(MicroProcessTest, ASuspendedFiberGivesBackTheStackPagesBelowItsWaitAndRunsOnIntact) {
    ScopedManualClock clock(1);
    int sums[2][2] = {};
    std::string kept;
    ScriptedManager run([&](CMicroProcess& p) {
        std::string local = "lives above the wait";
        // The frame is gone after the call, but its pages stay resident below the stack pointer,
        // which gives the release something to return.
        sums[p.GetIndex()][0] = TouchStack(20 * 1024);
        // This only places the request; the pages go when the wait below suspends the fiber.
        if (p.GetIndex() == 0) p.ReleaseStackOnNextSuspend();
        p.WaitFor(1, 0);
        if (p.GetIndex() == 0) kept = local;
        sums[p.GetIndex()][1] = TouchStack(20 * 1024);  // pages given back come back as new ones
    });
    ASSERT_TRUE(run.manager.StartHere(2));
    run.Passes(1);
    ASSERT_EQ(run[0].GetState(), psWaitFor);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Whole pages from 18 KiB to 8 KiB under the top: inside the 20 KiB frame, well below the wait.
    auto deepPages = [&](int i) {
        const auto top = reinterpret_cast<uintptr_t>(run[i].GetStack().sp);
        // The stack grows down from its top, so the range is measured downwards. Begin rounds up
        // and end rounds down to leave out partly covered pages: with 4 KiB pages and an aligned
        // top, it runs from 16 KiB to 8 KiB under the top, two pages.
        const uintptr_t begin = (top - 18 * 1024 + page - 1) / page * page;
        const uintptr_t end = (top - 8 * 1024) / page * page;
        return std::pair{ResidentPages(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end)),
                         (end - begin) / page};
    };
    // The control is measured first, because a 0 for process 0 proves nothing unless the same
    // pages of process 1 are resident.
    const auto [controlResident, controlPages] = deepPages(1);
    if (controlResident == 0) GTEST_SKIP() << "this build keeps the frame off the fiber's stack";
    EXPECT_EQ(controlResident, controlPages) << "the control keeps what it touched";
    EXPECT_EQ(deepPages(0).first, 0u) << "given back below the wait";
    EXPECT_TRUE(run[0].Answer(1));
    EXPECT_TRUE(run[1].Answer(1));
    run.Passes(1);
    EXPECT_EQ(kept, "lives above the wait");
    // Rules out that the sums match only because neither was ever written.
    EXPECT_NE(sums[0][0], 0);
    EXPECT_EQ(sums[0][1], sums[0][0]);
    EXPECT_EQ(sums[1][1], sums[1][0]);
}

}  // namespace
}  // namespace MMORPG
