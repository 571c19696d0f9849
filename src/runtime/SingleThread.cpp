/*
 * Runs the worker's life on its own thread: Execute initialises, RunLoop calls the callback until
 * termination is requested, and HandleResult turns each result into a state, a sleep or the end.
 * An exception from initialisation or the loop goes to EndOnException, which replaces the normal
 * exit steps.
 */
#include "runtime/SingleThread.h"

#include <cxxabi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "runtime/Log.h"
#include "runtime/SafeFormat.h"
#include "runtime/ThreadLog.h"

namespace MMORPG {
namespace {

std::string TypeName(const std::type_info& type) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // Falls back to the raw name if demangling fails. The text is copied before the free, since
    // the demangled buffer comes from malloc; freeing null is harmless.
    std::string name = (status == 0 && readable) ? readable : type.name();
    std::free(readable);
    return name;
}

}  // namespace

SingleThread::SingleThread(std::string name, ThreadCallback callback, QZThreadEvent* stopEvent)
    : QZThread(std::move(name), stopEvent), m_Callback(std::move(callback)) {}

// Called here and not left to the base class, so that m_Callback and this class's overrides still
// exist while the thread finishes.
SingleThread::~SingleThread() { EndThread(); }

void SingleThread::OnThreadInit() {
    ThreadLog(SafeFormat("%s  Sys start id = %d; Class Start ID = %d", GetName(),
                         static_cast<int32_t>(::syscall(SYS_gettid)), GetThreadID()));
}

void SingleThread::Execute() {
    try {
        SetState(tsIniting);
        OnThreadInit();
        RunLoop();
    } catch (const std::exception& e) {
        EndOnException(TypeName(typeid(e)), e.what());
        return;
    } catch (...) {
        EndOnException("UnknownException", "");
        return;
    }
    ThreadLog(SafeFormat("%s Thread Exit", GetName()));
    CallExitHook();
    SetState(tsUnIniting);
    OnThreadUnInit();
}

void SingleThread::RunLoop() {
    while (!IsTerminated()) {
        if (!IsRunning()) {
            GetLog()->Warn("%s Thread Stop", GetName());
            ParkAfterStop();
            // Both flags are tested again after parking, so a worker terminated while parked
            // leaves without another callback.
            continue;
        }
        if (m_Callback == nullptr) {
            SleepMs(1);
            continue;
        }
        const int32_t result = m_Callback(GetIndex());
        UpdateCpuUsage();
        HandleResult(result);
    }
}

void SingleThread::HandleResult(int32_t result) {
    // 0 calls the callback again at once, 50 sleeps 50 ms first, and -1 ends the loop. Another
    // negative value, such as -2, leaves the state as it is and loops without a pause.
    if (result == 0) {
        SetState(tsBusy);
    } else if (result > 0) {
        SleepMs(static_cast<uint32_t>(result));
        SetState(tsNotBusy);
    } else if (result == -1) {
        SetState(tsTerminate);
        Terminate();
    }
}

void SingleThread::EndOnException(const std::string& kind, const std::string& detail) {
    const std::string stack = SafeFormat("Exception Call Stack:\r\n%s", detail);
    GetLog()->Error("%s %s %0x %s", GetName(), kind, 0u, stack);
    SetState(tsException);
    Terminate();  // a later Stop must not wait for a handshake that cannot come
    // This runs inside a catch block of Execute, whose handlers do not cover it, so a second
    // exception would leave the thread function.
    try {
        OnThreadUnInit();
    } catch (...) {
    }
}

}  // namespace MMORPG
