#pragma once
// Owns the scheduler and a fixed set of micro-processes, one per player slot.
// Every process and every hook runs on the one scheduler thread, so flow code
// needs no locks against other flows.
//
// Two ways to run it: Start gives it a thread of its own (the server); StartHere
// sets it up on the calling thread, which then drives RunOnce pass by pass
// (tests and benchmarks). Stop ends either.
//
// The own thread sleeps only after an idle pass (no hook cleared the flag and
// no process was left ready to run), and then until Wake (any thread), the
// earliest deadline of a waiting or sleeping process, or the bound a hook set
// with LimitSleep, whichever comes first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "core/CMicroProcess.h"
#include "core/FiberStackPool.h"
#include "core/MicroRunnableSet.h"
#include "packet/AList.h"
#include "runtime/Waker.h"

namespace MMORPG {

class CMicroProcessManager;

// Run on the process's fiber.
using MicroProcessHook = std::function<void(CMicroProcess* process)>;
using MicroProcessCanRunHook = std::function<bool(CMicroProcess* process)>;
// May clear `idle` so that the scheduler runs the next pass without sleeping.
using MicroManagerHook = std::function<void(CMicroProcessManager* manager, bool& idle)>;

class CMicroProcessManager {
public:
    static constexpr int32_t DefaultStackSize = 32768;
    // The longest sleep after an idle pass when nothing else bounds it.
    static constexpr uint32_t kMaxSleepMs = 1000;

    CMicroProcessManager();
    virtual ~CMicroProcessManager();
    CMicroProcessManager(const CMicroProcessManager&) = delete;
    CMicroProcessManager& operator=(const CMicroProcessManager&) = delete;

    bool Start(int32_t processNumber);
    // Ends every process and waits for the scheduler. Called on the scheduler
    // thread (from a hook or a process) it only asks, and the thread ends by itself.
    void Stop();
    // Any thread. The processes see it at the next pass; a process that runs
    // now sees it at its next WaitFor.
    void RequestExitAll();
    static CMicroProcess* GetCurrentProcess() { return CMicroProcess::GetCurrent(); }

    bool StartHere(int32_t processNumber);
    // One scheduling pass on the calling thread; returns the pass's idle flag,
    // cleared by a hook or by a process left ready to run.
    bool RunOnce();
    // Any thread: there is work for the scheduler; ends its sleep.
    void Wake() { m_Waker.Wake(); }
    Waker& GetWaker() { return m_Waker; }
    // From a hook: the sleep after this pass ends after `ms` at the latest.
    void LimitSleep(uint32_t ms) { m_SleepMs = ms < m_SleepMs ? ms : m_SleepMs; }
    // How long the sleep after the last pass may last (scheduler thread).
    uint32_t GetSleepMs() const { return m_SleepMs; }
    // False once the manager has been told to stop and every process has exited.
    bool IsPassNeeded() const;

    // Set before Start and left alone while it runs: a hook replaced from
    // inside itself would be destroyed under its own call.
    void SetOnProcessStart(MicroProcessHook hook) { m_OnProcessStart = std::move(hook); }
    void SetOnProcessRun(MicroProcessHook hook) { m_OnProcessRun = std::move(hook); }
    // Without an OnCanRun hook a pass skips the processes that wait without
    // deadline, as CanRun would decline them anyway; with one it asks the hook
    // about every process, so leave it unset where it would always allow.
    void SetOnCanRun(MicroProcessCanRunHook hook) { m_OnCanRun = std::move(hook); }
    void SetOnPassBegin(MicroManagerHook hook) { m_OnPassBegin = std::move(hook); }
    void SetOnPassEnd(MicroManagerHook hook) { m_OnPassEnd = std::move(hook); }
    void SetOnStart(MicroManagerHook hook) { m_OnStart = std::move(hook); }
    void SetOnStop(MicroManagerHook hook) { m_OnStop = std::move(hook); }

    // The body of every process: OnProcessStart, then OnProcessRun.
    void RunProcessHooks(CMicroProcess* process);

    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    bool IsExitRequested() const { return m_ExitRequested.load(std::memory_order_acquire); }
    int32_t GetProcessCount() const { return m_Processes.GetCount(); }
    CMicroProcess* GetProcess(int32_t index) const { return m_Processes.GetByIndex(index); }
    int32_t GetProcessNumber() const { return m_ProcessNumber; }
    int32_t GetExitedCount() const { return m_ExitedCount; }
    int32_t GetStackSize() const { return m_StackSize; }
    uint32_t GetThreadID() const { return m_ThreadID.load(std::memory_order_relaxed); }
    const std::string& GetErrorText() const { return m_ErrorText; }
    FiberStackPool& GetStackPool() { return m_StackPool; }

private:
    friend class CMicroProcess;
    enum class EMode { Stopped, Thread, Here };

    // From CMicroProcess::SetState, on the scheduler thread.
    void OnProcessIdle(int32_t index, bool idle) { m_Runnable.Set(index, !idle); }
    void OnProcessReady() { m_ReadyAgain = true; }

    bool Prepare(int32_t processNumber);
    void Execute();
    void BeginOnThisThread();
    void CreateProcesses();
    void RunPasses();
    void VisitProcess(int32_t index, MicroPassTick& now);
    // Bounds the next sleep by the process's deadline, if it has one.
    void NoteDeadline(const CMicroProcess& process, MicroPassTick& now);
    void DestroyProcesses();
    void ApplyExitRequest();
    void CallManagerHook(const MicroManagerHook& hook, bool& idle);
    bool IsSchedulerThread() const;

    std::thread m_Thread;
    std::atomic<uint32_t> m_ThreadID{0};
    MicroRunnableSet m_Runnable;  // slots a pass looks at; declared first, as the processes report to it until deleted
    AList<CMicroProcess> m_Processes{true, 10};
    int32_t m_StackSize = DefaultStackSize;
    std::atomic<bool> m_Running{false};
    int32_t m_ProcessNumber = 0;
    int32_t m_ExitedCount = 0;
    std::string m_ErrorText;
    MicroProcessHook m_OnProcessStart;
    MicroProcessHook m_OnProcessRun;
    MicroProcessCanRunHook m_OnCanRun;
    MicroManagerHook m_OnPassBegin;
    MicroManagerHook m_OnPassEnd;
    MicroManagerHook m_OnStart;
    MicroManagerHook m_OnStop;

    // Kept apart from the process states: a resume overwrites a state, never this.
    std::atomic<bool> m_ExitRequested{false};
    bool m_ExitApplied = false;  // scheduler thread only
    bool m_InPass = false;       // scheduler thread only
    bool m_ReadyAgain = false;   // scheduler thread only: a process became ready during the pass
    uint32_t m_SleepMs = kMaxSleepMs;  // scheduler thread only
    Waker m_Waker;
    EMode m_Mode = EMode::Stopped;
    FiberStackPool m_StackPool{DefaultStackSize};
};

}  // namespace MMORPG
