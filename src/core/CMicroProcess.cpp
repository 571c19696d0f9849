#include "core/CMicroProcess.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/CMicroProcessManager.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

thread_local CMicroProcess* t_Current = nullptr;

// Tick comparisons hold for differences below 2^31 ms; a longer time-out would
// look as if it had already passed.
constexpr uint32_t MaxDelayMs = 0x7FFFFFFFu;

// A deadline on the wrapping tick. 0 means "no deadline", so a deadline that
// falls exactly on 0 is moved one millisecond on.
uint32_t DeadlineAfter(uint32_t ms) {
    const uint32_t tick = GetTickMs() + std::min(ms, MaxDelayMs);
    return tick == 0 ? 1 : tick;
}

}  // namespace

CMicroProcess::CMicroProcess(std::string name, CMicroProcessManager* manager)
    : m_Name(std::move(name)), m_Manager(manager) {
    int error = 0;
    m_Fiber = FiberContext::Create(manager->GetStackPool(), &CMicroProcess::FiberEntry, this, error);
    if (!m_Fiber) {
        m_ErrorText = SafeFormat("CMicroProcess::CMicroProcess CreateFiber Fail,ErrorCode=%s",
                                 std::system_category().message(error));
    }
    SetState(psReady);
    m_WakeTick = 0;
}

CMicroProcess::~CMicroProcess() { FreeFiber(); }

void CMicroProcess::FiberEntry(void* self) {
    // Ends the body on every path, so the scheduler counts the process as exited.
    struct ExitOnLeave {
        CMicroProcess* process;
        ~ExitOnLeave() { process->SetState(psExit); }
    };
    auto* process = static_cast<CMicroProcess*>(self);
    ExitOnLeave leave{process};
    process->SetState(psRun);
    process->RunBody();
}

void CMicroProcess::RunBody() {
    try {
        m_Manager->RunProcessHooks(this);
    } catch (const FiberContext::Cancel&) {
        throw;
    } catch (const std::exception& e) {
        // A failing flow ends its own process, not the scheduler thread.
        GetLog()->Error("CMicroProcess::Execute Exception,Name=%s,What=%s", m_Name, e.what());
    } catch (...) {
        GetLog()->Error("CMicroProcess::Execute Exception,Name=%s", m_Name);
    }
}

CMicroProcess* CMicroProcess::GetCurrent() { return t_Current; }

// A wait without deadline ends only by someone else's call, each of which sets
// the state again: the manager learns here when the pass can leave it out.
void CMicroProcess::SetState(int32_t state) {
    m_State.store(state, std::memory_order_release);
    if (state == psReady || state == psWaitExit) m_Manager->OnProcessReady();
    const bool idle = state == psWaitFor && m_WakeTick == 0;
    if (idle == m_Idle) return;
    m_Idle = idle;
    m_Manager->OnProcessIdle(m_Index, idle);
}

bool CMicroProcess::CanBeginWait() {
    // The stop request of another thread reaches the processes at the next
    // pass; a process that runs now takes it at once.
    if (!m_ExitRequested && m_Manager->IsExitRequested()) RequestExit();
    const int32_t state = GetState();
    return (state == psReady || state == psRun) && !m_ExitRequested;
}

int32_t CMicroProcess::WaitFor(int32_t action, uint32_t timeoutMs) {
    // Only the process itself can suspend; a call from elsewhere leaves its wait as it is.
    if (t_Current != this) return MICRO_WAIT_ABANDONED;
    if (!CanBeginWait()) {
        m_WaitResult = MICRO_WAIT_ABANDONED;
        return MICRO_WAIT_ABANDONED;
    }
    m_WaitResult = -1;
    m_WakeTick = timeoutMs == 0 ? 0 : DeadlineAfter(timeoutMs);
    m_WaitAction = action;
    SetState(psWaitFor);
    SwitchToScheduler();
    m_WaitAction = 0;  // also when the exit request, not an answer, ended the wait
    return m_WaitResult;
}

void CMicroProcess::SleepFor(uint32_t ms) {
    const int32_t state = GetState();
    if ((state != psReady && state != psRun) || t_Current != this) return;
    m_WakeTick = DeadlineAfter(ms);
    SetState(psSleep);
    SwitchToScheduler();
}

bool CMicroProcess::Answer(int32_t action) {
    if (GetState() != psWaitFor || action != m_WaitAction) return false;
    m_WaitAction = 0;
    m_WaitResult = 0;
    SetState(psReady);
    return true;
}

void CMicroProcess::Wake() {
    if (GetState() != psWaitFor) return;
    m_WaitAction = 0;
    SetState(psReady);
}

// The state decides first: a waiting process costs one state read and, with a
// deadline, one tick comparison, without touching its fiber.
bool CMicroProcess::CanRun(MicroPassTick& now) {
    switch (GetState()) {
    case psExit:
        return false;
    case psWaitFor:
        if (m_WakeTick == 0 || !TickAfter(now.Get(), m_WakeTick) || !HasLiveFiber()) return false;
        m_WaitResult = MICRO_WAIT_TIMEOUT;
        m_ErrorInfo = SYSERROR_TIMEOUT;
        Wake();
        return true;
    case psSleep:
        return (m_WakeTick == 0 || TickAfter(now.Get(), m_WakeTick)) && HasLiveFiber();
    default:
        return HasLiveFiber();
    }
}

void CMicroProcess::Resume() {
    // Only the scheduler switches into a process, never another process.
    if (!HasLiveFiber() || t_Current != nullptr) return;
    SetState(psRun);
    t_Current = this;
    m_Fiber->SwitchIn();
    t_Current = nullptr;
    if (m_ReleaseStack && HasLiveFiber()) {
        m_ReleaseStack = false;
        m_Fiber->ReleaseStackBelowSuspension();
    }
}

void CMicroProcess::FreeFiber() {
    if (t_Current == this) return;  // a process cannot pull the stack from under itself
    m_Fiber.reset();
    // Without a fiber it can never run again: the scheduler must count it as exited.
    SetState(psExit);
}

void CMicroProcess::RequestExit() {
    m_ExitRequested = true;
    m_ErrorInfo = SYSERROR_PROCESS_EXIT;
    if (GetState() != psExit) SetState(psWaitExit);
}

const char* CMicroProcess::GetStateName(int32_t state) {
    static const char* const names[] = {"psCreate", "psReady", "psRun", "psWaitFor", "psSleep", "psWaitExit", "psExit"};
    if (state < psCreate || state > psExit) return "Unknown";
    return names[state];
}

}  // namespace MMORPG
