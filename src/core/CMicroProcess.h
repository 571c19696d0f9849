#pragma once
// One cooperatively scheduled flow on its own fiber. Flow code calls WaitFor
// and SleepFor from inside the process; the service calls Answer and Wake on
// the scheduler thread; the scheduler asks CanRun and calls Resume.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/FiberContext.h"
#include "runtime/Clock.h"

namespace MMORPG {

class CMicroProcessManager;

enum EMicroProcessState : int32_t {
    psCreate = 0,
    psReady = 1,
    psRun = 2,
    psWaitFor = 3,
    psSleep = 4,
    psWaitExit = 5,
    psExit = 6,
};

// Why the last wait ended (m_ErrorInfo); other values are codes of whoever ended it.
constexpr int32_t SYSERROR_TIMEOUT = 1;
constexpr int32_t SYSERROR_PROCESS_EXIT = 2;

// Results of WaitFor besides 0 (answered) and -1 (ended otherwise).
constexpr int32_t MICRO_WAIT_TIMEOUT = 258;
constexpr int32_t MICRO_WAIT_ABANDONED = 128;

// The tick of one scheduling pass, read from the clock at its first use only:
// a pass over processes that wait without deadline reads no clock at all, and
// a deadline is at most one pass late.
class MicroPassTick {
public:
    uint32_t Get() {
        if (!m_Read) {
            m_Tick = GetTickMs();
            m_Read = true;
        }
        return m_Tick;
    }

private:
    uint32_t m_Tick = 0;
    bool m_Read = false;
};

class CMicroProcess {
public:
    CMicroProcess(std::string name, CMicroProcessManager* manager);
    ~CMicroProcess();
    CMicroProcess(const CMicroProcess&) = delete;
    CMicroProcess& operator=(const CMicroProcess&) = delete;

    // From inside the process: waits for the answer `action`, at most
    // `timeoutMs` (0 = no deadline). 0 answered, 258 timed out, -1 ended
    // otherwise, 128 the wait could not begin.
    int32_t WaitFor(int32_t action, uint32_t timeoutMs);
    void SleepFor(uint32_t ms);

    // Scheduler thread: ends a wait for `action` with result 0.
    bool Answer(int32_t action);
    // Scheduler thread: ends any wait with result -1.
    void Wake();
    // `now` is the scheduler's tick for the pass.
    bool CanRun(MicroPassTick& now);
    bool CanRun() {
        MicroPassTick now;
        return CanRun(now);
    }
    void Resume();
    // Ends the fiber; a body that has not returned is unwound first.
    void FreeFiber();
    // The next time the fiber switches out, the stack pages below that point go
    // back to the system: for a slot whose session ended, so that it does not
    // keep what its deepest flow touched until its next session.
    void ReleaseStackOnNextSuspend() { m_ReleaseStack = true; }

    // Scheduler thread: the service is stopping. Apart from the state, so
    // that no later resume can lose it.
    void RequestExit();
    bool IsExitRequested() const { return m_ExitRequested; }

    static const char* GetStateName(int32_t state);
    const char* GetStateName() const { return GetStateName(GetState()); }
    // The process whose fiber runs on this thread, null outside a process.
    static CMicroProcess* GetCurrent();

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    const std::string& GetName() const { return m_Name; }
    int32_t GetIndex() const { return m_Index; }
    void SetIndex(int32_t index) { m_Index = index; }
    CMicroProcessManager* GetManager() const { return m_Manager; }
    void* GetPlayer() const { return m_Player; }
    void SetPlayer(void* player) { m_Player = player; }
    uint32_t GetWakeTick() const { return m_WakeTick; }
    int32_t GetWaitAction() const { return m_WaitAction; }
    int32_t GetWaitResult() const { return m_WaitResult; }
    int32_t GetErrorInfo() const { return m_ErrorInfo; }
    void SetErrorInfo(int32_t errorInfo) { m_ErrorInfo = errorInfo; }
    const std::string& GetErrorText() const { return m_ErrorText; }
    bool HasFiber() const { return m_Fiber != nullptr; }
    // The fiber's stack, for diagnostics; empty without a fiber.
    boost::context::stack_context GetStack() const { return m_Fiber ? m_Fiber->GetStack() : boost::context::stack_context{}; }

private:
    static void FiberEntry(void* self);
    void RunBody();
    // Atomic, so that the console's views read whole values; only the scheduler thread writes.
    void SetState(int32_t state);
    bool CanBeginWait();
    bool HasLiveFiber() const { return m_Fiber && !m_Fiber->IsFinished(); }
    void SwitchToScheduler() { m_Fiber->SwitchOut(); }

    // What every pass reads comes first, so a waiting process costs one cache line.
    std::atomic<int32_t> m_State{psCreate};  // read by the console's views
    uint32_t m_WakeTick = 0;
    std::string m_Name;
    int32_t m_Index = -1;
    std::unique_ptr<FiberContext> m_Fiber;
    CMicroProcessManager* const m_Manager;
    void* m_Player = nullptr;
    int32_t m_WaitAction = 0;
    int32_t m_WaitResult = 0;
    int32_t m_ErrorInfo = 0;
    std::string m_ErrorText;
    bool m_ExitRequested = false;
    bool m_ReleaseStack = false;
    bool m_Idle = false;  // waiting without deadline: the pass need not look at it
};

}  // namespace MMORPG
