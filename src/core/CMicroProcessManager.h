#pragma once
// Owns the scheduler and a fixed set of micro-processes, one per player slot.
// Every process and every hook runs on the one scheduler thread, so flow code
// needs no locks against other flows.
//
// Two ways to run it: Start gives it a thread of its own (the server); StartHere
// sets it up on the calling thread, which then drives RunOnce pass by pass
// (tests and benchmarks). Stop ends either.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "core/CMicroProcess.h"
#include "core/FiberStackPool.h"
#include "core/MicroRunnableSet.h"
#include "packet/AList.h"

namespace MMORPG {

class CMicroProcessManager;

// Run on the process's fiber.
using MicroProcessHook = void (*)(void* context, CMicroProcess* process);
using MicroProcessCanRunHook = bool (*)(void* context, CMicroProcess* process);
// May clear `idle` so that the scheduler runs the next pass without sleeping.
using MicroManagerHook = void (*)(void* context, CMicroProcessManager* manager, bool& idle);

template <class Func>
struct MicroHook {
    Func func = nullptr;
    void* context = nullptr;
};

class CMicroProcessManager {
public:
    static constexpr int32_t DefaultStackSize = 32768;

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
    // One scheduling pass on the calling thread; returns the pass's idle flag.
    bool RunOnce();
    // False once the manager has been told to stop and every process has exited.
    bool IsPassNeeded() const;

    void SetOnProcessStart(MicroProcessHook func, void* context) { m_OnProcessStart = {func, context}; }
    void SetOnProcessRun(MicroProcessHook func, void* context) { m_OnProcessRun = {func, context}; }
    // Without an OnCanRun hook a pass skips the processes that wait without
    // deadline, as CanRun would decline them anyway; with one it asks the hook
    // about every process, so leave it unset where it would always allow.
    void SetOnCanRun(MicroProcessCanRunHook func, void* context) { m_OnCanRun = {func, context}; }
    void SetOnPassBegin(MicroManagerHook func, void* context) { m_OnPassBegin = {func, context}; }
    void SetOnPassEnd(MicroManagerHook func, void* context) { m_OnPassEnd = {func, context}; }
    void SetOnStart(MicroManagerHook func, void* context) { m_OnStart = {func, context}; }
    void SetOnStop(MicroManagerHook func, void* context) { m_OnStop = {func, context}; }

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

    bool Prepare(int32_t processNumber);
    void Execute();
    void BeginOnThisThread();
    void CreateProcesses();
    void RunPasses();
    void VisitProcess(int32_t index, MicroPassTick& now);
    void DestroyProcesses();
    void ApplyExitRequest();
    void CallManagerHook(const MicroHook<MicroManagerHook>& hook, bool& idle);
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
    MicroHook<MicroProcessHook> m_OnProcessStart;
    MicroHook<MicroProcessHook> m_OnProcessRun;
    MicroHook<MicroProcessCanRunHook> m_OnCanRun;
    MicroHook<MicroManagerHook> m_OnPassBegin;
    MicroHook<MicroManagerHook> m_OnPassEnd;
    MicroHook<MicroManagerHook> m_OnStart;
    MicroHook<MicroManagerHook> m_OnStop;

    // Kept apart from the process states: a resume overwrites a state, never this.
    std::atomic<bool> m_ExitRequested{false};
    bool m_ExitApplied = false;  // scheduler thread only
    bool m_InPass = false;       // scheduler thread only
    EMode m_Mode = EMode::Stopped;
    FiberStackPool m_StackPool{DefaultStackSize};
};

}  // namespace MMORPG
