// <Python.h> must come before any standard header.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "script/ScriptWatchdog.h"

#include <pthread.h>

#include <chrono>

#include "runtime/Clock.h"

namespace MMORPG {
namespace {

// How often an armed watchdog looks at the clock: the clock may be a test's
// manual clock, which wakes nobody when it moves.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

bool ScriptWatchdog::Watch::End() {
    if (!m_Ended) {
        m_Ended = true;
        m_Interrupted = m_Dog.Disarm();
    }
    return m_Interrupted;
}

ScriptWatchdog::ScriptWatchdog(uint32_t limitMs) : m_LimitMs(limitMs) {}

ScriptWatchdog::~ScriptWatchdog() { Stop(); }

void ScriptWatchdog::Stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

void ScriptWatchdog::SetLimit(uint32_t ms) {
    std::lock_guard lock(m_Mutex);
    m_LimitMs = ms;
}

uint32_t ScriptWatchdog::GetLimit() {
    std::lock_guard lock(m_Mutex);
    return m_LimitMs;
}

void ScriptWatchdog::Arm() {
    if (!m_TimeoutType) {
        m_TimeoutType = PyErr_NewExceptionWithDoc("routeserver.ScriptTimeout",
                                                  "The script ran longer than the host allows.",
                                                  PyExc_BaseException, nullptr);
        if (!m_TimeoutType) PyErr_Clear();  // then calls are not watched
    }
    std::lock_guard lock(m_Mutex);
    if (m_Depth++ > 0 || m_LimitMs == 0 || !m_TimeoutType || m_Stop) return;
    m_Armed = true;
    m_Fired = false;
    ++m_Call;
    m_ThreadId = PyThread_get_thread_ident();
    m_Deadline = GetTickMs() + m_LimitMs;
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
    m_Wake.notify_all();
}

bool ScriptWatchdog::Disarm() {
    std::lock_guard lock(m_Mutex);
    if (--m_Depth > 0 || !m_Armed) return false;
    m_Armed = false;
    // A stop raised after the script's last instruction would hit the next
    // call of this thread: take it back.
    if (m_Fired) PyThreadState_SetAsyncExc(m_ThreadId, nullptr);
    return m_Fired;
}

bool ScriptWatchdog::Due() const { return static_cast<int32_t>(GetTickMs() - m_Deadline) >= 0; }

void ScriptWatchdog::Run() {
    pthread_setname_np(pthread_self(), "ScriptWatchdog");
    std::unique_lock lock(m_Mutex);
    while (!m_Stop) {
        if (!m_Armed) {
            m_Wake.wait(lock);
        } else if (!Due()) {
            m_Wake.wait_for(lock, kPollInterval);
        } else {
            const uint64_t call = m_Call;
            lock.unlock();  // the interpreter lock comes first
            Interrupt(call);
            lock.lock();
        }
    }
}

void ScriptWatchdog::Interrupt(uint64_t call) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    {
        std::lock_guard lock(m_Mutex);
        if (m_Armed && m_Call == call && Due()) {
            PyThreadState_SetAsyncExc(m_ThreadId, m_TimeoutType);
            m_Fired = true;
            m_Deadline = GetTickMs() + m_LimitMs;  // again, should the script catch it
        }
    }
    PyGILState_Release(gil);
}

}  // namespace MMORPG
