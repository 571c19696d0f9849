/*
 * Runs a worker body on its own thread and steers its start, parking and end through flags guarded
 * by one mutex. The constructor returns with the thread parked, and Resume lets it enter Execute.
 * Stop waits on the stop event until the worker signals it from ParkAfterStop or at the end of its
 * body. EndThread terminates, wakes and joins. CPU figures come from the difference between two
 * samples.
 */
#include "runtime/QZThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "runtime/Clock.h"
#include "runtime/CrashReporter.h"
#include "runtime/SafeFormat.h"
#include "runtime/ThreadLog.h"

namespace MMORPG {
namespace {

constexpr uint32_t kCpuSampleMs = 1000;
constexpr size_t kOsNameMax = 15;  // the kernel keeps 15 bytes of a thread name

uint64_t Ticks100ns(const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 10000000u + static_cast<uint64_t>(tv.tv_usec) * 10u;
}

uint64_t Ticks100ns(const timespec& ts) {
    return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

// Gives 0 when a counter seems to run backwards, which the derived threadUser value can do; the
// unsigned subtraction would otherwise wrap to a huge number.
int64_t Delta(uint64_t now, uint64_t before) { return now > before ? static_cast<int64_t>(now - before) : 0; }

// Capped at 100 because process and thread times are read one after the other and need not match
// exactly.
int32_t Percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(100, part * 100 / whole));
}

}  // namespace

std::string_view ThreadStateText(int32_t state) {
    switch (state) {
        case tsSuspended: return "Suspended";
        case tsNotBusy: return "Not Busy :)";
        case tsBusy: return "Busy";
        case tsIniting: return "Initing..";
        case tsUnIniting: return "UnIniting...";
        case tsTerminate: return "Terminate!";
        case tsException: return "Exception Error";
        default: return "QZThread UnDefined State";
    }
}

QZThread::QZThread(std::string name, QZThreadEvent* stopEvent)
    : m_OwnStopEvent(stopEvent ? nullptr : std::make_unique<QZThreadEvent>()),
      m_StopEvent(stopEvent ? *stopEvent : *m_OwnStopEvent),
      m_Name(std::move(name)) {
    m_StopEvent.SetOwnedByThread(true);
    // Started in the body, when every member exists. The wait below makes GetThreadID valid as
    // soon as the constructor returns.
    m_Thread = std::thread(&QZThread::ThreadMain, this);
    std::unique_lock lock(m_Mutex);
    m_Wake.wait(lock, [this] { return m_IdReady; });
}

QZThread::~QZThread() {
    // A subclass that forgot EndThread: never start a body on a half-destroyed object.
    if (m_Thread.joinable()) {
        {
            std::lock_guard lock(m_Mutex);
            if (!m_Started) m_Abandoned = true;
        }
        Terminate();
        Resume();
        m_Thread.join();
    }
}

void QZThread::ThreadMain() {
    // pthread_setname_np rejects a longer name instead of shortening it, so the cut is made here.
    const std::string osName = m_Name.substr(0, kOsNameMax);
    ::pthread_setname_np(::pthread_self(), osName.c_str());
    CrashReporterThreadInit();
    std::unique_lock lock(m_Mutex);
    m_ThreadID = static_cast<int32_t>(::syscall(SYS_gettid));
    m_IdReady = true;
    m_Wake.notify_all();
    m_Wake.wait(lock, [this] { return !m_Suspended; });
    if (m_Abandoned) return;
    m_Started = true;
    lock.unlock();

    Execute();
    // Set before the event, so a Stop that begins after this point returns at once instead of
    // waiting.
    m_Finished.store(true);
    m_StopEvent.SetEvent();  // releases a stopper that raced with the end of the loop
}

void QZThread::EndThread() {
    if (!m_Thread.joinable()) return;
    {
        std::lock_guard lock(m_Mutex);
        // m_Started changes under the same mutex, so there are two outcomes: the body already runs
        // and must end through Terminate, or it is skipped altogether.
        if (!m_Started) m_Abandoned = true;
    }
    Terminate();
    // Needed besides Terminate: the first wait in ThreadMain tests only m_Suspended, so a worker
    // that never started would sleep on and the join would hang.
    Resume();
    m_Thread.join();
}

void QZThread::Resume() {
    std::lock_guard lock(m_Mutex);
    if (!m_Suspended) return;
    m_Suspended = false;
    m_Wake.notify_all();
}

// Reaches the worker in both resting places: m_Wake for a parked one, the waker for one inside
// SleepMs.
void QZThread::Terminate() {
    std::lock_guard lock(m_Mutex);
    m_Terminated.store(true);
    m_Wake.notify_all();
    m_Waker->Wake();
}

void QZThread::SetWaker(Waker& waker) {
    std::lock_guard lock(m_Mutex);
    // Once resumed, the worker may read m_Waker without the lock, so a late call is ignored.
    if (m_Started || !m_Suspended) return;
    m_Waker = &waker;
}

bool QZThread::IsSuspended() const {
    std::lock_guard lock(m_Mutex);
    return m_Suspended;
}

void QZThread::WaitFor() {
    // A thread cannot join itself, and a second call finds nothing joinable and returns.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

void QZThread::RequestStop() {
    std::lock_guard lock(m_Mutex);
    m_StopRequested.store(true);
    m_Wake.notify_all();
    m_Waker->Wake();
}

void QZThread::Stop() {
    if (IsTerminated() || IsFinished()) return;
    RequestStop();
    ThreadLog(SafeFormat("%s Stopping...", m_Name));
    m_StopEvent.WaitFor(kWaitInfinite);
    // The event is manual-reset: left signalled, it would let the next Stop return before the
    // worker had parked.
    m_StopEvent.ResetEvent();
    ThreadLog(SafeFormat("%s Stopp OK", m_Name));
}

// The stop request stays set after the worker wakes. Until ClearStop is called, IsRunning is false
// and SleepMs returns at once.
void QZThread::ParkAfterStop() {
    {
        // Parked before the stopper is released, so a Resume that follows the
        // handshake can never be lost.
        std::lock_guard lock(m_Mutex);
        m_Suspended = true;
    }
    SetState(tsSuspended);
    m_StopEvent.SetEvent();
    std::unique_lock lock(m_Mutex);
    m_Wake.wait(lock, [this] { return !m_Suspended || m_Terminated.load(); });
    // Resume has already cleared the flag, but Terminate leaves it set.
    m_Suspended = false;
}

void QZThread::SleepMs(uint32_t ms) {
    // The requests set their flag before they wake: one seen late still ends the wait.
    if (m_Terminated.load() || m_StopRequested.load()) return;
    m_Waker->WaitFor(ms);
}

bool QZThread::ReadCpuTimes(CpuTimes& times) {
    rusage process{};
    rusage thread{};
    timespec threadTotal{};
    if (::getrusage(RUSAGE_SELF, &process) != 0 || ::getrusage(RUSAGE_THREAD, &thread) != 0 ||
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &threadTotal) != 0)
        return false;
    times.processKernel = Ticks100ns(process.ru_stime);
    times.processUser = Ticks100ns(process.ru_utime);
    times.threadKernel = Ticks100ns(thread.ru_stime);
    const uint64_t total = Ticks100ns(threadTotal);
    // User time is what remains of the thread's total after its kernel part. The two readings come
    // from different calls, so the result is held at 0 if the kernel part is ahead.
    times.threadUser = total > times.threadKernel ? total - times.threadKernel : 0;
    return true;
}

void QZThread::UpdateCpuUsage() {
    const uint32_t now = GetCoarseTickMs();  // after every round of the worker
    if (m_HasSample && TickDiff(now, m_LastSample) < kCpuSampleMs) return;
    CpuTimes times{};
    // A failed read keeps the old baseline and percentages, and the next call tries again.
    if (!ReadCpuTimes(times)) return;
    // The first sample only sets the baseline. Later, 0.2 s user and 0.1 s kernel time of the
    // thread within 1.2 s of process time give 25 and 8 percent. The base is the CPU time of the
    // process, not elapsed time.
    if (m_HasSample) {
        const int64_t process =
            Delta(times.processKernel, m_Prev.processKernel) + Delta(times.processUser, m_Prev.processUser);
        const int64_t kernel = Delta(times.threadKernel, m_Prev.threadKernel);
        m_CpuUsage.store(Percent(kernel + Delta(times.threadUser, m_Prev.threadUser), process));
        m_KernelCpuUsage.store(Percent(kernel, process));
    }
    m_Prev = times;
    m_LastSample = now;
    m_HasSample = true;
}

void QZThread::CallExitHook() {
    if (m_ExitHook) m_ExitHook(GetIndex());
}

}  // namespace MMORPG
