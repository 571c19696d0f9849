#pragma once
// A named worker thread with an operator-visible state, a stop handshake and a
// CPU share. The thread is created parked: it exists (and has its id and its
// OS-level name) but runs nothing until the first Resume. It can park itself
// again after a stop request and is woken by Resume or Terminate.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "runtime/QZThreadEvent.h"
#include "runtime/Waker.h"

namespace MMORPG {

// The worker's callback: (worker index) -> 0 call again at once, > 0 sleep up
// to that many ms first (a Wake ends the sleep), -1 end the worker.
using ThreadCallback = std::function<int32_t(int32_t index)>;
// Called on the worker with its index once its loop has ended normally.
using ExitHookFunc = std::function<void(int32_t index)>;

enum ThreadState : int32_t {
    tsSuspended = 0,  // parked after a stop, or never started
    tsNotBusy = 1,    // last callback asked to sleep
    tsBusy = 2,       // last callback had more work
    tsIniting = 3,
    tsUnIniting = 4,
    tsTerminate = 5,  // last callback asked to end
    tsException = 6,  // an exception ended the loop
};

std::string_view ThreadStateText(int32_t state);

class QZThread {
public:
    // `stopEvent` comes from the registry, which outlives the worker; without
    // one the worker keeps its own.
    QZThread(std::string name, QZThreadEvent* stopEvent = nullptr);
    virtual ~QZThread();
    QZThread(const QZThread&) = delete;
    QZThread& operator=(const QZThread&) = delete;

    // Platform thread operations.
    void Resume();  // no effect unless parked
    void Terminate();
    bool IsTerminated() const { return m_Terminated.load(); }
    bool IsSuspended() const;
    bool IsFinished() const { return m_Finished.load(); }
    void WaitFor();  // until the thread has ended; the caller must have woken it
    // Ends the worker's current sleep, or its next one if it is busy. Any thread.
    void Wake() { m_Waker->Wake(); }
    // The worker sleeps on `waker` instead of its own, so that the producers of
    // its queue can wake it without knowing the thread. Only before the first
    // Resume; `waker` must outlive the worker.
    void SetWaker(Waker& waker);
    int32_t GetThreadID() const { return m_ThreadID; }

    virtual void OnThreadInit() {}
    virtual void OnThreadUnInit() {}
    bool IsRunning() const { return !m_StopRequested.load(); }
    void SetIndex(int32_t index) { m_Index.store(index); }
    int32_t GetIndex() const { return m_Index.load(); }
    const std::string& GetName() const { return m_Name; }
    int32_t GetState() const { return m_State.load(); }
    std::string_view GetStateText() const { return ThreadStateText(GetState()); }
    // Asks a running worker to park and waits until it has (or has ended). The
    // worker must have been resumed once; a worker never started never parks.
    virtual void Stop();
    void ClearStop() { m_StopRequested.store(false); }
    int32_t GetCpuUsage() const { return m_CpuUsage.load(); }
    int32_t GetKernelCpuUsage() const { return m_KernelCpuUsage.load(); }
    // Before the first Resume.
    void SetExitHook(ExitHookFunc hook) { m_ExitHook = std::move(hook); }

protected:
    // The thread body; runs on the worker after the first Resume.
    virtual void Execute() = 0;
    // The most-derived destructor calls this while the object is whole: it ends
    // the loop, waits for the thread, and skips a body that never started.
    void EndThread();

    void SetState(int32_t state) { m_State.store(state); }
    // Worker side of the stop handshake: state 0, stop event signalled, parked
    // until Resume or Terminate.
    void ParkAfterStop();
    // Sleeps up to `ms`; a Wake, a stop or a terminate request cuts the sleep short.
    void SleepMs(uint32_t ms);
    // Refreshes this thread's share of the process CPU time, at most once a second.
    void UpdateCpuUsage();
    void CallExitHook();

private:
    struct CpuTimes {
        uint64_t processKernel, processUser, threadKernel, threadUser;  // 100 ns units
    };
    static bool ReadCpuTimes(CpuTimes& times);
    void ThreadMain();
    void RequestStop();

    Waker m_OwnWaker;
    Waker* m_Waker = &m_OwnWaker;  // set before the body starts, then fixed
    std::unique_ptr<QZThreadEvent> m_OwnStopEvent;
    QZThreadEvent& m_StopEvent;
    const std::string m_Name;
    std::atomic<int32_t> m_State{tsSuspended};
    std::atomic<int32_t> m_Index{-1};
    std::atomic<bool> m_StopRequested{false};

    CpuTimes m_Prev{};  // worker only
    uint32_t m_LastSample = 0;
    bool m_HasSample = false;
    std::atomic<int32_t> m_CpuUsage{0};
    std::atomic<int32_t> m_KernelCpuUsage{0};
    ExitHookFunc m_ExitHook;

    // Parking and waking; the flags are written under the mutex and read freely.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Suspended = true;   // created parked
    bool m_Started = false;    // the body ran or runs
    bool m_Abandoned = false;  // ended before the body started
    bool m_IdReady = false;
    std::atomic<bool> m_Terminated{false};
    std::atomic<bool> m_Finished{false};
    int32_t m_ThreadID = 0;
    std::thread m_Thread;
};

}  // namespace MMORPG
