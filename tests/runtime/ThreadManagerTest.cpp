/*
 * Drives ThreadManager through the life of its workers: registered and parked, started, stopped,
 * restarted, and ended by a callback's result, an exception, ExitAll or the destructor. A test
 * hands a Probe's callback to a worker, then watches the Probe's atomics, the worker's state text
 * and the captured log from its own thread. Workers run on their own schedule, so tests poll with
 * WaitUntil first and compare exact call counts once the workers are parked or ended.
 * ThreadManagerView is checked as a live window on the same registry.
 */
#include "runtime/ThreadManager.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/Clock.h"
#include "runtime/ThreadManagerView.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Polls until `done` holds; the deadline only keeps a broken build from hanging.
bool WaitUntil(const std::function<bool()>& done) {
    // Real time is needed here: the CPU test puts the runtime clock under manual control, and a
    // deadline on that clock would not pass by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a callback does, and how often it was called.
struct Probe {
    // The fields are atomic because the test thread sets and reads them while a worker runs Call.
    std::atomic<int> calls{0};
    std::atomic<int32_t> result{0};
    std::atomic<int> burnMs{0};  // CPU to spend per call
    enum class Throw { None, Std, Other };
    std::atomic<Throw> toThrow{Throw::None};

    std::atomic<int32_t> index{-1};  // the worker index of the last call

    // The callback keeps a plain pointer to the Probe, so the Probe must outlive the worker.
    // Declare it before the ThreadManager, or end the workers with ExitAll before it goes out of
    // scope.
    ThreadCallback Callback() {
        return [this](int32_t workerIndex) { return Call(workerIndex); };
    }
    int32_t Call(int32_t workerIndex) {
        // Counted before anything can throw, so a call that ends in an exception still shows as
        // one call.
        calls.fetch_add(1);
        index.store(workerIndex);
        // The percent sign shows that the text reaches the log as plain data and is not taken for
        // a format.
        if (toThrow == Throw::Std) throw std::runtime_error("boom 100%");
        if (toThrow == Throw::Other) throw 42;
        // Spins instead of sleeping, since a sleeping thread uses no CPU time to measure. With
        // burnMs at 0 the end is already reached and the call returns almost at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(burnMs.load());
        while (std::chrono::steady_clock::now() < until) {
        }
        return result.load();
    }
    bool CalledAtLeast(int n) const { return calls.load() >= n; }
};

// Asks the kernel for the name of one thread of this process; the result is empty when no such
// thread exists.
std::string Comm(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The kernel's thread id, the same kind of number that /proc and the log lines show, unlike
// std::thread::id.
int32_t CurrentTid() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

TEST(ThreadManagerTest, RegisteredWorkersWaitParkedWithIndexIdAndOsName) {
    LogCapture cap;
    Probe a, b;
    ThreadManager threads;
    QZThread* first = threads.AddThread("ThreadPackProcess Processer", a.Callback());
    QZThread* second = threads.AddThread("ServerCoreSendThread", b.Callback());
    ASSERT_EQ(threads.GetCount(), 2);
    EXPECT_EQ(threads.GetThread(0), first);
    EXPECT_EQ(threads.GetThread(1), second);
    EXPECT_EQ(threads.GetThread(2), nullptr);
    EXPECT_EQ(threads.GetThread(-1), nullptr);
    EXPECT_EQ(first->GetIndex(), 0);
    EXPECT_EQ(second->GetIndex(), 1);
    EXPECT_EQ(first->GetStateText(), "Suspended");
    EXPECT_TRUE(first->IsSuspended());
    // The OS thread already exists while the worker is parked, so its id and name can be read
    // before StartAll.
    EXPECT_GT(first->GetThreadID(), 0);
    EXPECT_NE(first->GetThreadID(), second->GetThreadID());
    // Linux keeps 15 characters of a thread name, so the longer registered names arrive cut:
    // "ServerCoreSendThread" becomes "ServerCoreSendT".
    EXPECT_EQ(Comm(first->GetThreadID()), "ThreadPackProce");
    EXPECT_EQ(Comm(second->GetThreadID()), "ServerCoreSendT");

    threads.ExitAll();  // never started: ends without a single callback
    EXPECT_EQ(a.calls.load(), 0);
    EXPECT_EQ(b.calls.load(), 0);
    EXPECT_EQ(threads.GetCount(), 0);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "ServerCoreSendThread Thread Prepare Exit"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "ServerCoreSendThread Thread Exit"), 1);
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "All Thread Exit OK!"));
}

TEST(ThreadManagerTest, StartStopExitCycleShowsStatesAndLogsTheHandshake) {
    LogCapture cap;
    Probe sleepy, busy;
    // A result of 5 asks for a pause between calls and shows as "Not Busy :)"; the other Probe
    // keeps its result of 0, which shows as "Busy".
    sleepy.result = 5;
    ThreadManager threads;
    QZThread* s = threads.AddThread("Sleepy", sleepy.Callback());
    QZThread* b = threads.AddThread("Busy", busy.Callback());

    threads.StartAll();
    EXPECT_TRUE(threads.IsStarted());
    // The state text follows from a returned result, so it can lag behind the call count; waiting
    // for both together avoids a race.
    ASSERT_TRUE(WaitUntil([&] { return sleepy.CalledAtLeast(3) && s->GetStateText() == "Not Busy :)"; }));
    ASSERT_TRUE(WaitUntil([&] { return busy.CalledAtLeast(100) && b->GetStateText() == "Busy"; }));
    EXPECT_EQ(sleepy.index.load(), 0) << "each callback is told its worker's index";
    EXPECT_EQ(busy.index.load(), 1);
    // The "OK" line carries the id of the thread that called StartAll, here the test's, while the
    // "Sys start id" line carries the worker's own id twice.
    const std::string tid = std::to_string(CurrentTid());
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Starting thread : Sleepy..."), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Starting thread : Sleepy OK! CurrentThreadID = " + tid), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info,
                        "Sleepy  Sys start id = " + std::to_string(s->GetThreadID()) +
                            "; Class Start ID = " + std::to_string(s->GetThreadID())),
              1);

    threads.StopAll();
    EXPECT_FALSE(threads.IsStarted());
    // Checked without polling: by the time StopAll returns, the workers must already be parked.
    for (QZThread* w : {s, b}) {
        EXPECT_EQ(w->GetStateText(), "Suspended") << w->GetName();
        EXPECT_TRUE(w->IsSuspended()) << w->GetName();
    }
    EXPECT_EQ(cap.Count(ELogLevel::Warn, "Sleepy Thread Stop"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Busy Stopping..."), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Busy Stopp OK"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Info, "All Thread Stopped"), 1);

    // The counts stand still from here on, so any difference after ExitAll would be a callback run
    // on the way out.
    const int sleepyCalls = sleepy.calls.load();
    const int busyCalls = busy.calls.load();
    threads.ExitAll();
    EXPECT_EQ(sleepy.calls.load(), sleepyCalls) << "no callback after StopAll";
    EXPECT_EQ(busy.calls.load(), busyCalls);
    EXPECT_EQ(threads.GetCount(), 0);
}

TEST(ThreadManagerTest, StopAllParksWorkersThatWereNeverStarted) {
    Probe p;
    p.result = 5;
    ThreadManager threads;
    QZThread* w = threads.AddThread("Parked", p.Callback());
    threads.StopAll();
    EXPECT_EQ(w->GetStateText(), "Suspended");
    EXPECT_TRUE(w->IsSuspended());
    threads.StopAll();  // a second stop parks it again
    EXPECT_EQ(w->GetStateText(), "Suspended");
}

TEST(ThreadManagerTest, StartAllAfterStopAllRunsTheWorkersAgain) {
    Probe p;
    p.result = 1;
    ThreadManager threads;
    QZThread* w = threads.AddThread("Restart", p.Callback());
    threads.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return p.CalledAtLeast(2); }));
    threads.StopAll();
    // Calls add up over both runs, so only a count beyond this one proves that the restarted
    // worker is running.
    const int parkedAt = p.calls.load();
    threads.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return p.calls.load() >= parkedAt + 3; }));
    EXPECT_NE(w->GetStateText(), "Suspended");
    threads.StopAll();
    EXPECT_EQ(w->GetStateText(), "Suspended");
    threads.ExitAll();
}

TEST(ThreadManagerTest, ACallbackReturningMinusOneEndsAndDetachesItsWorker) {
    LogCapture cap;
    Probe p;
    // A result of -1 is the callback's way to end its own worker.
    p.result = -1;
    ThreadManager threads;
    QZThread* w = threads.AddThread("OneShot", p.Callback());
    threads.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return w->IsFinished(); }));
    EXPECT_EQ(p.calls.load(), 1);
    EXPECT_EQ(w->GetStateText(), "UnIniting...");
    // The registry stops handing the worker out, though the object itself can still be read
    // through w. The view then shows the same ERROR row as for an index out of range.
    EXPECT_EQ(threads.GetThread(0), nullptr);
    const ThreadRow row = ThreadManagerView(threads).Row(0);
    EXPECT_EQ(row.caption, "ERROR");
    EXPECT_TRUE(row.subItems.empty());
    EXPECT_EQ(cap.Count(ELogLevel::Info, "OneShot Thread Exit"), 1);

    threads.StopAll();  // nothing left to stop, must not block
    threads.ExitAll();
    // "Prepare Exit" belongs to workers that ExitAll has to end; this one had already left by
    // itself.
    EXPECT_EQ(cap.Count(ELogLevel::Info, "OneShot Thread Prepare Exit"), 0);
}

TEST(ThreadManagerTest, StopOnATerminatedWorkerReturnsAtOnceWithoutLogging) {
    LogCapture cap;
    ThreadManager threads;
    QZThread* w = threads.AddThread("Ending", nullptr);
    w->Terminate();
    w->Stop();  // never resumed: would block forever if it waited
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Stopping"), 0);
    threads.ExitAll();
}

TEST(ThreadManagerTest, AWorkerWithoutCallbackIdlesUntilStopped) {
    LogCapture cap;
    ThreadManager threads;
    QZThread* w = threads.AddThread("Idle", nullptr);
    threads.StartAll();
    // With no callback to count calls, the start line in the log is the sign that the worker is
    // running.
    ASSERT_TRUE(WaitUntil([&] { return cap.Contains(ELogLevel::Info, "Idle  Sys start id"); }));
    EXPECT_EQ(w->GetStateText(), "Initing..") << "no callback, so no result has set a state";
    threads.StopAll();
    EXPECT_EQ(w->GetStateText(), "Suspended");
    threads.ExitAll();
}

TEST(ThreadManagerTest, ExceptionsEndTheWorkerInTheExceptionState) {
    LogCapture cap;
    Probe std, other;
    // One exception derives from std::exception and has a text; the other is a plain int, so its
    // log line stops after the heading.
    std.toThrow = Probe::Throw::Std;
    other.toThrow = Probe::Throw::Other;
    ThreadManager threads;
    QZThread* s = threads.AddThread("Thrower", std.Callback());
    QZThread* o = threads.AddThread("IntThrower", other.Callback());
    threads.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return s->IsFinished() && o->IsFinished(); }));
    EXPECT_EQ(std.calls.load(), 1);
    EXPECT_EQ(s->GetStateText(), "Exception Error");
    EXPECT_EQ(o->GetStateText(), "Exception Error");
    EXPECT_EQ(threads.GetThread(0), s) << "no exit hook: the record keeps its worker";
    EXPECT_EQ(cap.Count(ELogLevel::Error, "Thrower std::runtime_error 0 Exception Call Stack:\r\nboom 100%"), 1);
    EXPECT_EQ(cap.Count(ELogLevel::Error, "IntThrower UnknownException 0 Exception Call Stack:\r\n"), 1);
    // Unlike an end by -1, an end by exception leaves out the normal exit line.
    EXPECT_EQ(cap.Count(ELogLevel::Info, "Thrower Thread Exit"), 0);

    threads.StopAll();  // must not wait for a handshake from an ended worker
    EXPECT_EQ(s->GetStateText(), "Exception Error");
    threads.ExitAll();
}

TEST(ThreadManagerTest, StopAllReleasesFreeEventsButNotTheWorkersStopEvents) {
    ThreadManager threads;
    QZThreadEvent* free = threads.CreateEvent("shutdown");
    EXPECT_FALSE(free->IsOwnedByThread());
    Probe p;
    p.result = 2;
    threads.AddThread("W", p.Callback());
    // Signalled when it was already waiting, abandoned when it came later: never blocked.
    std::thread waiter([&] { EXPECT_NE(free->WaitFor(kWaitInfinite), EWaitResult::Timeout); });
    threads.StartAll();
    threads.StopAll();
    waiter.join();
    // After StopAll the event stays released, so even an endless wait returns at once.
    EXPECT_EQ(free->WaitFor(kWaitInfinite), EWaitResult::Abandoned);
    threads.StartAll();  // the worker's own stop event still works for a second stop
    ASSERT_TRUE(WaitUntil([&] { return p.CalledAtLeast(2); }));
    threads.StopAll();
    // The Probe was declared after the manager and is destroyed before it, so the worker has to be
    // ended here.
    threads.ExitAll();
}

TEST(ThreadManagerTest, CpuShareIsSampledAtMostOnceASecondOfTheClock) {
    ScopedManualClock clock(1000);
    Probe p;
    p.burnMs = 2;
    ThreadManager threads;
    QZThread* w = threads.AddThread("Burner", p.Callback());
    EXPECT_EQ(w->GetCpuUsage(), 0);
    EXPECT_EQ(w->GetKernelCpuUsage(), 0);
    threads.StartAll();
    ASSERT_TRUE(WaitUntil([&] { return p.CalledAtLeast(20); }));
    EXPECT_EQ(w->GetCpuUsage(), 0) << "only the first sample while the clock stands still";

    // A share needs two samples a second apart on the manual clock. Each round moves the clock by
    // 1000 ms and waits for two more calls, because the first of them may have begun before the
    // move; rounds repeat until the share rises above 0.
    ASSERT_TRUE(WaitUntil([&] {
        const int seen = p.calls.load();
        clock->Advance(1000);
        return WaitUntil([&] { return p.calls.load() >= seen + 2; }) && w->GetCpuUsage() > 0;
    }));
    EXPECT_LE(w->GetCpuUsage(), 100);
    EXPECT_GE(w->GetKernelCpuUsage(), 0);
    // Kernel time is a part of the total, so its share can be at most as large.
    EXPECT_LE(w->GetKernelCpuUsage(), w->GetCpuUsage());
    threads.ExitAll();
}

TEST(ThreadManagerViewTest, RowsShowNameIdCpuAndState) {
    ThreadManager threads;
    // Built while the registry is empty; the later counts of 1 and 0 show that the view reads the
    // manager anew and keeps no copy.
    ThreadManagerView view(threads);
    EXPECT_EQ(view.kColumns[0], "Thread Name");
    EXPECT_EQ(view.kColumns[2], "CPU Useage");
    EXPECT_EQ(view.kColumns[3], "Kernel CPU Useage");
    EXPECT_EQ(view.GetCount(), 0);
    QZThread* w = threads.AddThread("Viewed", nullptr);
    EXPECT_EQ(view.GetCount(), 1);
    const ThreadRow row = view.Row(0);
    EXPECT_EQ(row.caption, "Viewed");
    // The sub-items follow the columns after the name: id, CPU share, kernel share, state.
    EXPECT_EQ(row.subItems, (std::vector<std::string>{std::to_string(w->GetThreadID()), "0", "0", "Suspended"}));
    // With one worker only index 0 is valid, so these two lie just outside on either side.
    for (int missing : {-1, 1}) {
        EXPECT_EQ(view.Row(missing).caption, "ERROR");
        EXPECT_TRUE(view.Row(missing).subItems.empty());
    }
    threads.ExitAll();
    EXPECT_EQ(view.GetCount(), 0);
}

TEST(ThreadManagerTest, ProcessWideInstancesAreSingle) {
    EXPECT_EQ(&ThreadManager::Instance(), &ThreadManager::Instance());
    EXPECT_EQ(&ThreadManagerView::Instance(), &ThreadManagerView::Instance());
}

TEST(ThreadManagerTest, DestroyingTheRegistryEndsRunningAndParkedWorkers) {
    Probe running;
    running.result = 1;
    Probe parked;
    {
        ThreadManager threads;
        threads.AddThread("Running", running.Callback());
        threads.StartAll();
        ASSERT_TRUE(WaitUntil([&] { return running.CalledAtLeast(2); }));
        // Added after StartAll, so it stays parked and the destructor meets one running and one
        // parked worker at the scope's end.
        threads.AddThread("NeverStarted", parked.Callback());
    }
    const int after = running.calls.load();
    // A worker that survived would pause about 1 ms between calls, so 5 ms is enough to catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(running.calls.load(), after);
    EXPECT_EQ(parked.calls.load(), 0);
}

}  // namespace
}  // namespace MMORPG
