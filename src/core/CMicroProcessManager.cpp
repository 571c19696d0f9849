#include "core/CMicroProcessManager.h"

#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "runtime/CrashReporter.h"
#include "runtime/Log.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {
// The manager whose scheduler runs on this thread.
thread_local CMicroProcessManager* t_Scheduler = nullptr;
// The OS-level name of the scheduler thread (crash reports and thread lists show it).
constexpr const char* kSchedulerThreadName = "MicroScheduler";
}  // namespace

CMicroProcessManager::CMicroProcessManager() = default;

CMicroProcessManager::~CMicroProcessManager() { Stop(); }

bool CMicroProcessManager::Start(int32_t processNumber) {
    if (!Prepare(processNumber)) return false;
    try {
        m_Thread = std::thread([this] { Execute(); });
    } catch (const std::system_error& e) {
        m_Running.store(false, std::memory_order_release);
        m_ErrorText = SafeFormat("CMicroProcessManager::Start CreateThread Fail,ErrorCode=%d", e.code().value());
        return false;
    }
    m_Mode = EMode::Thread;
    return true;
}

bool CMicroProcessManager::StartHere(int32_t processNumber) {
    if (t_Scheduler != nullptr) {
        m_ErrorText = "CMicroProcessManager::StartHere Fail,this thread already runs a scheduler";
        return false;
    }
    if (!Prepare(processNumber)) return false;
    m_Mode = EMode::Here;
    BeginOnThisThread();
    return true;
}

// What both ways of starting check and set before the first process exists.
bool CMicroProcessManager::Prepare(int32_t processNumber) {
    if (processNumber <= 0) {
        m_ErrorText = SafeFormat("CMicroProcessManager::Start Fail,ProcessNumber(%d)<=0", processNumber);
        return false;
    }
    if (m_Mode != EMode::Stopped) {
        m_ErrorText = "CMicroProcessManager::Start Fail,already started";
        return false;
    }
    // Reserved here rather than on the scheduler thread, so that a failure fails Start.
    if (const int error = m_StackPool.Reserve(processNumber); error != 0) {
        m_ErrorText = SafeFormat("CMicroProcessManager::Start ReserveStack Fail,ErrorCode=%s",
                                 std::system_category().message(error));
        return false;
    }
    m_ProcessNumber = processNumber;
    m_ExitRequested.store(false, std::memory_order_release);
    m_ExitApplied = false;
    m_ExitedCount = 0;
    m_Running.store(true, std::memory_order_release);
    return true;
}

void CMicroProcessManager::Stop() {
    m_Running.store(false, std::memory_order_release);
    RequestExitAll();
    if (IsSchedulerThread()) {
        // Inside a pass the passes cannot be driven from here; the next Stop outside does it.
        if (m_Mode == EMode::Here && !m_InPass) {
            RunPasses();
            DestroyProcesses();
            m_Mode = EMode::Stopped;
        }
        return;
    }
    if (m_Mode == EMode::Thread) {
        m_Thread.join();
        m_Mode = EMode::Stopped;
    }
}

void CMicroProcessManager::RequestExitAll() {
    m_ExitRequested.store(true, std::memory_order_release);
    if (IsSchedulerThread()) ApplyExitRequest();
    else Wake();
}

void CMicroProcessManager::Execute() {
    ::pthread_setname_np(::pthread_self(), kSchedulerThreadName);
    CrashReporterThreadInit();  // a fiber that overflows its stack is still reported
    BeginOnThisThread();
    RunPasses();
    DestroyProcesses();
}

void CMicroProcessManager::BeginOnThisThread() {
    t_Scheduler = this;
    m_ThreadID.store(static_cast<uint32_t>(gettid()), std::memory_order_relaxed);
    CreateProcesses();
    bool idle = true;
    CallManagerHook(m_OnStart, idle);
}

void CMicroProcessManager::CreateProcesses() {
    m_Runnable.Reset(m_ProcessNumber);
    for (int32_t i = 0; i < m_ProcessNumber; ++i) {
        auto process = std::make_unique<CMicroProcess>(SafeFormat("Micro%d", i), this);
        if (!process->HasFiber()) {
            // The service then has slots without a process; say so where an operator looks.
            GetLog()->Error("%s", process->GetErrorText());
            break;
        }
        process->SetIndex(i);
        m_Runnable.Set(i, true);  // ready, not idle
        m_Processes.Add(process.release());
    }
}

bool CMicroProcessManager::IsPassNeeded() const { return IsRunning() || m_ExitedCount < m_Processes.GetCount(); }

void CMicroProcessManager::RunPasses() {
    while (IsPassNeeded()) {
        if (RunOnce()) m_Waker.WaitFor(m_SleepMs);
    }
}

inline void CMicroProcessManager::VisitProcess(int32_t index, MicroPassTick& now) {
    CMicroProcess* process = m_Processes.GetByIndex(index);
    if (process->GetState() == psExit) {
        ++m_ExitedCount;
        return;
    }
    const bool hookAllows = !m_OnCanRun || m_OnCanRun(process);
    if (hookAllows && process->CanRun(now)) process->Resume();
    NoteDeadline(*process, now);
}

inline void CMicroProcessManager::NoteDeadline(const CMicroProcess& process, MicroPassTick& now) {
    const int32_t state = process.GetState();
    const uint32_t wake = process.GetWakeTick();
    if ((state != psWaitFor && state != psSleep) || wake == 0) return;
    // Due ones wait for the next pass; at least 1 ms, so a deadline the clock
    // has just reached is not spun on.
    const auto left = static_cast<int32_t>(wake - now.Get());
    LimitSleep(left > 1 ? static_cast<uint32_t>(left) : 1u);
}

bool CMicroProcessManager::RunOnce() {
    if (!IsSchedulerThread() || m_InPass) return true;
    m_InPass = true;
    ApplyExitRequest();
    m_ExitedCount = 0;
    m_SleepMs = kMaxSleepMs;
    bool idle = true;
    CallManagerHook(m_OnPassBegin, idle);
    m_ReadyAgain = false;  // the walk below runs whoever is ready now
    MicroPassTick now;
    const int32_t count = m_Processes.GetCount();
    // Without the hook a process that waits without deadline has nothing to
    // decide. While most processes have something, the plain loop is the
    // quicker of the two equal ways; otherwise only the set is walked.
    if (m_OnCanRun || m_Runnable.GetSize() > count / 2) {
        for (int32_t i = 0; i < count; ++i) VisitProcess(i, now);
    } else {
        m_Runnable.Walk(count, [&](int32_t i) { VisitProcess(i, now); });
    }
    CallManagerHook(m_OnPassEnd, idle);
    m_InPass = false;
    return idle && !m_ReadyAgain;
}

void CMicroProcessManager::DestroyProcesses() {
    for (int32_t i = 0; i < m_Processes.GetCount(); ++i) m_Processes.GetByIndex(i)->FreeFiber();
    m_Processes.Clear();
    bool idle = true;
    CallManagerHook(m_OnStop, idle);
    t_Scheduler = nullptr;
}

// Marks every process once, on the scheduler thread, so that the marking never
// races with the pass that resumes the processes.
void CMicroProcessManager::ApplyExitRequest() {
    if (m_ExitApplied || !IsExitRequested()) return;
    m_ExitApplied = true;
    for (int32_t i = 0; i < m_Processes.GetCount(); ++i) {
        CMicroProcess* process = m_Processes.GetByIndex(i);
        if (!process->IsExitRequested()) process->RequestExit();
    }
}

void CMicroProcessManager::RunProcessHooks(CMicroProcess* process) {
    if (m_OnProcessStart) m_OnProcessStart(process);
    if (m_OnProcessRun) m_OnProcessRun(process);
}

void CMicroProcessManager::CallManagerHook(const MicroManagerHook& hook, bool& idle) {
    if (hook) hook(this, idle);
}

bool CMicroProcessManager::IsSchedulerThread() const { return t_Scheduler == this; }

}  // namespace MMORPG
