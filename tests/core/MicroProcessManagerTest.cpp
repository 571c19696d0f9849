#include "core/CMicroProcessManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ScriptedManager.h"
#include "runtime/Clock.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MicroProcessManagerTest, StartRefusesANonPositiveProcessNumber) {
    for (int32_t number : {0, -3}) {
        CMicroProcessManager manager;
        EXPECT_FALSE(manager.Start(number));
        EXPECT_EQ(manager.GetErrorText(), "CMicroProcessManager::Start Fail,ProcessNumber(" + std::to_string(number) + ")<=0");
        EXPECT_FALSE(manager.StartHere(number));
        EXPECT_FALSE(manager.IsRunning());
        EXPECT_EQ(manager.GetProcessCount(), 0);
    }
}

// The order of the hooks around processes and passes, and the idle flag.
TEST(MicroProcessManagerTest, HooksRunAroundProcessesAndPasses) {
    struct Trace {
        std::vector<std::string> events;
        bool clearIdle = false;
    } trace;
    CMicroProcessManager manager;
    manager.SetOnStart([&trace](CMicroProcessManager* m, bool&) {
        trace.events.push_back("start " + std::to_string(m->GetProcessCount()));
    });
    manager.SetOnStop([&trace](CMicroProcessManager* m, bool&) {
        trace.events.push_back("stop " + std::to_string(m->GetProcessCount()));
    });
    manager.SetOnPassBegin([&trace](CMicroProcessManager*, bool& idle) {
        trace.events.push_back(idle ? "begin idle" : "begin busy");
    });
    manager.SetOnPassEnd([&trace](CMicroProcessManager*, bool& idle) {
        trace.events.push_back("end");
        if (trace.clearIdle) idle = false;
    });
    manager.SetOnCanRun([&trace](CMicroProcess* p) {
        trace.events.push_back("can " + std::to_string(p->GetIndex()));
        return true;
    });
    manager.SetOnProcessStart([&trace](CMicroProcess* p) {
        const bool onItsFiber = CMicroProcessManager::GetCurrentProcess() == p && p->GetState() == psRun;
        trace.events.push_back("body " + std::to_string(p->GetIndex()) + (onItsFiber ? "" : " elsewhere"));
    });
    manager.SetOnProcessRun([&trace](CMicroProcess* p) {
        trace.events.push_back("run " + std::to_string(p->GetIndex()));
    });

    ASSERT_TRUE(manager.StartHere(2));
    EXPECT_TRUE(manager.RunOnce()) << "nothing cleared the idle flag";
    trace.clearIdle = true;
    EXPECT_FALSE(manager.RunOnce());
    manager.Stop();
    EXPECT_EQ(trace.events, (std::vector<std::string>{"start 2", "begin idle", "can 0", "body 0", "run 0", "can 1",
                                                       "body 1", "run 1", "end", "begin idle", "end", "stop 0"}));
}

TEST(MicroProcessManagerTest, ATimedOutWaitHeldBackByTheCanRunHookTimesOutOnlyWhenLetThrough) {
    ScopedManualClock clock(1);
    bool hold = true;
    int32_t result = 0;
    ScriptedManager run([&](CMicroProcess& p) { result = p.WaitFor(1, 10); });
    run.manager.SetOnCanRun([&hold](CMicroProcess*) { return !hold; });
    hold = false;
    ASSERT_TRUE(run.manager.StartHere(1));
    run.Passes(1);
    hold = true;
    clock->Advance(100);
    run.Passes(2);
    EXPECT_EQ(run[0].GetState(), psWaitFor);
    EXPECT_EQ(run[0].GetWaitResult(), -1);
    hold = false;
    run.Passes(1);
    EXPECT_EQ(result, 258);
    EXPECT_EQ(run[0].GetErrorInfo(), 1);
}

// A pass walks only the processes that have something to decide; a wait
// without deadline ended during a pass is met in that pass when its slot lies
// ahead and in the next when it lies behind, with or without the CanRun hook
// (which is then asked about every process, idle or not).
TEST(MicroProcessManagerTest, AWaitEndedDuringAPassIsMetInSlotOrder) {
    for (const bool withHook : {false, true}) {
        SCOPED_TRACE(withHook);
        ScopedManualClock clock(1);
        std::vector<std::string> woken;
        int asked = 0;
        ScriptedManager run([&](CMicroProcess& p) {
            const int index = p.GetIndex();
            int32_t result = 0;
            while ((result = p.WaitFor(10 + index, 0)) == 0) {
                woken.push_back(std::to_string(index));
                if (index == 1) {
                    p.GetManager()->GetProcess(0)->Answer(10);
                    p.GetManager()->GetProcess(3)->Answer(13);
                }
            }
            woken.push_back(std::to_string(index) + ":" + std::to_string(result));
        });
        if (withHook) {
            run.manager.SetOnCanRun([&asked](CMicroProcess*) { return ++asked > 0; });
        }
        ASSERT_TRUE(run.manager.StartHere(4));
        run.Passes(2);
        EXPECT_TRUE(woken.empty());
        ASSERT_TRUE(run[1].Answer(11));
        run.Passes(1);
        EXPECT_EQ(woken, (std::vector<std::string>{"1", "3"}));
        run.Passes(2);
        EXPECT_EQ(woken, (std::vector<std::string>{"1", "3", "0"}));
        EXPECT_EQ(asked, withHook ? 4 * 5 : 0);

        // An idle process ended from outside counts as exited from the next pass on.
        run[2].FreeFiber();
        run.Passes(1);
        EXPECT_EQ(run.manager.GetExitedCount(), 1);
        run.manager.Stop();
        EXPECT_EQ(woken, (std::vector<std::string>{"1", "3", "0", "0:-1", "1:-1", "3:-1"}));
    }
}

// What each kind of flow sees when the service stops. Every flow here ends
// when a wait fails, as the player flows do; the one that sleeps through the
// request and then begins a wait without deadline would otherwise never end.
struct StopScenario {
    enum Slot { WaitForever, WaitWithDeadline, SleepThenWaitForever, HeldReady, Exited, SleepLoop, Count };
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> seen = std::vector<std::pair<int32_t, int32_t>>(Count, {0, 0});
    uint32_t sleepMs = 600000;

    void Record(CMicroProcess& p, int32_t result) {
        std::lock_guard lock(mutex);
        seen[static_cast<size_t>(p.GetIndex())] = {result, p.GetErrorInfo()};
    }
    void Body(CMicroProcess& p) {
        switch (p.GetIndex()) {
        case WaitForever: Record(p, p.WaitFor(1, 0)); break;
        case WaitWithDeadline: Record(p, p.WaitFor(2, 600000)); break;
        case SleepThenWaitForever:
            p.SleepFor(sleepMs);
            Record(p, p.WaitFor(3, 0));
            break;
        case HeldReady: Record(p, p.WaitFor(4, 0)); break;
        case Exited: break;
        case SleepLoop:
            while (p.GetErrorInfo() != 2) p.SleepFor(1);
            Record(p, 0);
            break;
        }
    }
    static bool CanRun(CMicroProcess* p) {
        return p->GetIndex() != HeldReady || p->GetManager()->IsExitRequested();
    }
    std::vector<int32_t> States(CMicroProcessManager& m) {
        std::vector<int32_t> states;
        for (int i = 0; i < m.GetProcessCount(); ++i) states.push_back(m.GetProcess(i)->GetState());
        return states;
    }
    static std::vector<int32_t> Expected() { return {psWaitFor, psWaitFor, psSleep, psReady, psExit, psSleep}; }
    std::vector<std::pair<int32_t, int32_t>> Seen() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // -1: the exit request ended the wait; 128: the wait could not begin.
    static std::vector<std::pair<int32_t, int32_t>> ExpectedSeen() {
        return {{-1, 2}, {-1, 2}, {128, 2}, {128, 2}, {0, 0}, {0, 2}};
    }
};

TEST(MicroProcessManagerTest, AnExitRequestEndsProcessesInEveryStateWithinTwoPasses) {
    ScopedManualClock clock(1);
    StopScenario scenario;
    ScriptedManager run([&](CMicroProcess& p) { scenario.Body(p); });
    run.manager.SetOnCanRun(&StopScenario::CanRun);
    ASSERT_TRUE(run.manager.StartHere(StopScenario::Count));
    run.Passes(1);
    ASSERT_EQ(scenario.States(run.manager), StopScenario::Expected());

    run.manager.RequestExitAll();
    for (int i = 0; i < StopScenario::Count; ++i) {
        EXPECT_EQ(run[i].GetState(), i == StopScenario::Exited ? psExit : psWaitExit) << i;
        EXPECT_EQ(run[i].GetErrorInfo(), 2) << i;
    }
    run.Passes(2);
    EXPECT_EQ(run.manager.GetExitedCount(), StopScenario::Count);
    EXPECT_EQ(scenario.Seen(), StopScenario::ExpectedSeen());
    run.manager.Stop();
    EXPECT_EQ(run.manager.GetProcessCount(), 0);
}

// A process that asks for the stop itself is running when it is marked: its
// next wait fails at once and a sleep returns at once.
TEST(MicroProcessManagerTest, AProcessMarkedWhileRunningCannotWaitAnyMore) {
    ScopedManualClock clock(1);
    int32_t result = 0;
    int32_t stateAfterSleep = 0;
    ScriptedManager run([&](CMicroProcess& p) {
        p.GetManager()->RequestExitAll();
        p.SleepFor(1000);
        stateAfterSleep = p.GetState();
        result = p.WaitFor(1, 0);
    });
    ASSERT_TRUE(run.manager.StartHere(1));
    run.Passes(1);
    EXPECT_EQ(stateAfterSleep, psWaitExit);
    EXPECT_EQ(result, 128);
    EXPECT_EQ(run[0].GetState(), psExit);
}

// The same flows on the real scheduler thread and the real clock: Stop comes
// from another thread and must return although one flow sleeps for ten
// minutes and then begins a wait without deadline.
TEST(MicroProcessManagerTest, StopEndsTheSchedulerThreadWithProcessesInEveryState) {
    StopScenario scenario;
    std::atomic<bool> created{false};
    int stopHookCalls = 0;
    ScriptedManager run([&](CMicroProcess& p) { scenario.Body(p); });
    run.manager.SetOnCanRun(&StopScenario::CanRun);
    // The list is read from this thread only once the scheduler has filled it.
    run.manager.SetOnStart([&created](CMicroProcessManager*, bool&) { created.store(true); });
    run.manager.SetOnStop([&stopHookCalls](CMicroProcessManager*, bool&) { ++stopHookCalls; });
    ASSERT_TRUE(run.manager.Start(StopScenario::Count));
    ASSERT_TRUE(WaitUntil([&] { return created.load(); }));
    ASSERT_EQ(run.manager.GetProcessCount(), StopScenario::Count);
    ASSERT_TRUE(WaitUntil([&] { return scenario.States(run.manager) == StopScenario::Expected(); }));
    EXPECT_NE(run.manager.GetThreadID(), 0u);

    auto stopped = std::async(std::launch::async, [&] { run.manager.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop did not end";
    EXPECT_FALSE(run.manager.IsRunning());
    EXPECT_EQ(run.manager.GetProcessCount(), 0);
    EXPECT_EQ(stopHookCalls, 1);
    EXPECT_EQ(scenario.Seen(), StopScenario::ExpectedSeen());
}

TEST(MicroProcessManagerTest, StopRightAfterStartEndsEveryProcess) {
    std::atomic<int> ended{0};
    ScriptedManager run([&](CMicroProcess& p) {
        while (p.WaitFor(1, 0) == 0) {
        }
        ++ended;
    });
    ASSERT_TRUE(run.manager.Start(500));
    run.manager.Stop();
    EXPECT_EQ(ended.load(), 500);
}

// 2000 flows, as many as the player slots of a line, each answered three times.
TEST(MicroProcessManagerTest, ManyProcessesWaitAndAreAnsweredInTurn) {
    constexpr int Number = 2000;
    ScopedManualClock clock(1);
    std::vector<std::vector<int32_t>> results(Number);
    ScriptedManager run([&](CMicroProcess& p) {
        for (int round = 0; round < 3; ++round) {
            results[static_cast<size_t>(p.GetIndex())].push_back(p.WaitFor(1000 + p.GetIndex(), 0));
        }
    });
    ASSERT_TRUE(run.manager.StartHere(Number));
    ASSERT_EQ(run.manager.GetProcessCount(), Number);
    run.Passes(1);
    for (int round = 0; round < 3; ++round) {
        int answered = 0;
        for (int i = 0; i < Number; ++i) {
            EXPECT_FALSE(run[i].Answer(1000 + (i + 1) % Number));
            answered += run[i].Answer(1000 + i) ? 1 : 0;
        }
        EXPECT_EQ(answered, Number);
        run.Passes(1);
    }
    EXPECT_EQ(run.manager.GetExitedCount(), 0) << "the exits are counted at the next pass";
    run.Passes(1);
    EXPECT_EQ(run.manager.GetExitedCount(), Number);
    for (const auto& r : results) ASSERT_EQ(r, (std::vector<int32_t>{0, 0, 0}));
}

// The service's way on the real thread: other threads queue answers, a hook
// before each pass delivers them to the waiting flows.
TEST(MicroProcessManagerTest, AnswersQueuedFromAnotherThreadReachTwoThousandFlows) {
    constexpr int Number = 2000;
    struct Mailbox {
        std::mutex mutex;
        std::vector<int> pending;
        std::atomic<int> answered{0};
    } mailbox;
    ScriptedManager run([&](CMicroProcess& p) {
        while (p.WaitFor(7, 0) == 0) mailbox.answered.fetch_add(1);
    });
    run.manager.SetOnPassBegin([&mailbox](CMicroProcessManager* m, bool& idle) {
        std::lock_guard lock(mailbox.mutex);
        std::vector<int> later;
        for (int index : mailbox.pending) {
            if (m->GetProcess(index)->Answer(7)) idle = false;
            else later.push_back(index);  // not waiting yet
        }
        mailbox.pending.swap(later);
    });
    ASSERT_TRUE(run.manager.Start(Number));
    for (int round = 1; round <= 2; ++round) {
        {
            std::lock_guard lock(mailbox.mutex);
            for (int i = 0; i < Number; ++i) mailbox.pending.push_back(i);
        }
        run.manager.Wake();
        ASSERT_TRUE(WaitUntil([&] { return mailbox.answered.load() == round * Number; })) << mailbox.answered.load();
    }
    run.manager.Stop();
    EXPECT_EQ(mailbox.answered.load(), 2 * Number);
}

// The scheduler thread sleeps after an idle pass; only a wake brings a queued
// answer in before its longest sleep. Fifty answers one after another would
// take fifty of those sleeps if a wake were lost.
TEST(MicroProcessManagerTest, AWakeFromAnotherThreadEndsTheSchedulersSleep) {
    struct Mailbox {
        std::atomic<bool> pending{false};
        std::atomic<int> answered{0};
    } mailbox;
    ScriptedManager run([&](CMicroProcess& p) {
        while (p.WaitFor(7, 0) == 0) mailbox.answered.fetch_add(1);
    });
    run.manager.SetOnPassBegin([&mailbox](CMicroProcessManager* m, bool& idle) {
        if (mailbox.pending.load() && m->GetProcess(0)->Answer(7)) {
            mailbox.pending = false;
            idle = false;
        }
    });
    ASSERT_TRUE(run.manager.Start(1));
    for (int round = 1; round <= 50; ++round) {
        mailbox.pending = true;
        run.manager.Wake();
        ASSERT_TRUE(WaitUntil([&] { return mailbox.answered.load() == round; }, 5s)) << "round " << round;
    }
    run.manager.Stop();
}

// How long the scheduler may sleep after a pass: until the earliest deadline
// of a sleeping or waiting process, or a hook's bound, and never longer than
// its longest sleep; a process that waits without deadline bounds nothing.
TEST(MicroProcessManagerTest, TheSleepAfterAPassEndsAtTheEarliestDeadline) {
    ScopedManualClock clock(1000);
    uint32_t hookBound = CMicroProcessManager::kMaxSleepMs;
    ScriptedManager run([&](CMicroProcess& p) {
        if (p.GetIndex() == 0) p.SleepFor(250);
        if (p.GetIndex() == 1) p.WaitFor(1, 400);
        p.WaitFor(2, 0);
    });
    run.manager.SetOnPassEnd([&hookBound](CMicroProcessManager* m, bool&) { m->LimitSleep(hookBound); });
    ASSERT_TRUE(run.manager.StartHere(3));
    EXPECT_TRUE(run.manager.RunOnce());
    EXPECT_EQ(run.manager.GetSleepMs(), 250u);
    clock->Advance(100);
    run.Passes(1);
    EXPECT_EQ(run.manager.GetSleepMs(), 150u);
    hookBound = 20;
    run.Passes(1);
    EXPECT_EQ(run.manager.GetSleepMs(), 20u);
    hookBound = CMicroProcessManager::kMaxSleepMs;
    clock->Advance(151);  // process 0 wakes and now waits without deadline
    run.Passes(1);
    EXPECT_EQ(run[0].GetState(), psWaitFor);
    EXPECT_EQ(run.manager.GetSleepMs(), 149u);
    clock->Advance(150);  // process 1 times out
    run.Passes(1);
    EXPECT_EQ(run.manager.GetSleepMs(), CMicroProcessManager::kMaxSleepMs);
    run.manager.Stop();
}

// A wait ended after the walk (by the pass's last hook) must not be left for
// the sleep: the pass reports that it was not idle.
TEST(MicroProcessManagerTest, AWaitEndedAfterTheWalkClearsTheIdleFlag) {
    bool answer = false;
    int answered = 0;
    ScriptedManager run([&](CMicroProcess& p) {
        while (p.WaitFor(7, 0) == 0) ++answered;
    });
    run.manager.SetOnPassEnd([&answer](CMicroProcessManager* m, bool&) {
        if (answer) answer = !m->GetProcess(0)->Answer(7);
    });
    ASSERT_TRUE(run.manager.StartHere(1));
    EXPECT_TRUE(run.manager.RunOnce());
    answer = true;
    EXPECT_FALSE(run.manager.RunOnce()) << "process 0 is ready to run";
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(run.manager.RunOnce());
    EXPECT_EQ(answered, 1);
    run.manager.Stop();
}

// Without a stack for every process the list is shorter, and the log says why.
TEST(MicroProcessManagerTest, AProcessWithoutAStackShortensTheList) {
    LogCapture cap;
    CMicroProcessManager manager;
    ASSERT_EQ(manager.GetStackPool().Reserve(2), 0);
    boost::context::stack_context held = manager.GetStackPool().Allocate();

    EXPECT_FALSE(manager.StartHere(3)) << "a larger pool cannot replace one in use";
    EXPECT_EQ(manager.GetErrorText(), "CMicroProcessManager::Start ReserveStack Fail,ErrorCode=Device or resource busy");

    ASSERT_TRUE(manager.StartHere(2));
    EXPECT_EQ(manager.GetProcessCount(), 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Error, "CMicroProcess::CMicroProcess CreateFiber Fail,ErrorCode=Cannot allocate memory"));
    manager.Stop();
    manager.GetStackPool().Deallocate(held);
}

TEST(MicroProcessManagerTest, ARestartReusesTheSameStacks) {
    ScopedManualClock clock(1);
    ScriptedManager run([](CMicroProcess& p) { p.WaitFor(1, 0); });
    auto stacks = [&] {
        std::set<void*> tops;
        for (int i = 0; i < run.manager.GetProcessCount(); ++i) tops.insert(run[i].GetStack().sp);
        return tops;
    };
    ASSERT_TRUE(run.manager.StartHere(4));
    run.Passes(1);
    const std::set<void*> first = stacks();
    EXPECT_FALSE(run.manager.StartHere(4)) << "already started";
    run.manager.Stop();
    EXPECT_EQ(run.manager.GetStackPool().GetInUse(), 0);
    ASSERT_TRUE(run.manager.StartHere(4));
    EXPECT_EQ(stacks(), first);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(run.manager.GetStackPool().GetCapacity(), 4);
}

}  // namespace
}  // namespace MMORPG
