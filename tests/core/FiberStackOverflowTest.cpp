// A fiber that overflows its 32 KiB stack on a thread the process started is
// reported like any other crash: the guard page below the stack faults, the
// handler runs on the thread's signal stack, and the crash log names the
// thread. Each case crashes in a forked child; the parent reads the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/CMicroProcessManager.h"
#include "core/FiberContext.h"
#include "core/FiberStackPool.h"
#include "runtime/CrashReporter.h"
#include "runtime/CrashLog.h"
#include "runtime/TempFolder.h"
#include "runtime/ThreadManager.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

volatile char g_Never = -1;  // the depth byte never wraps to this: the recursion has no end

// The callee writes into its caller's frame, so no call can become a jump and
// every level keeps its frame.
[[gnu::noinline]] void EatStack(volatile char* caller) {
    volatile char frame[512];
    frame[0] = static_cast<char>(caller[0] + 1);
    if (frame[0] == g_Never) return;
    EatStack(frame);
    caller[1] = frame[1];
}

void EatStackFromHere() {
    volatile char root[2] = {0, 0};
    EatStack(root);
}

// The child's main thread waits for the crash; reaching the end fails the case.
[[noreturn]] void AwaitCrash() {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(97);
}

// A fiber on a pooled stack, switched in by a registered worker.
[[noreturn]] void OverflowOnWorker(const std::string& logDir) {
    if (!InstallCrashReporter(logDir)) std::_Exit(99);
    static FiberStackPool pool(CMicroProcessManager::DefaultStackSize);
    if (pool.Reserve(1) != 0) std::_Exit(96);
    ThreadManager threads;
    threads.AddThread("StackEater", [](int32_t) -> int32_t {
        int error = 0;
        auto fiber = FiberContext::Create(pool, [](void*) { EatStackFromHere(); }, nullptr, error);
        if (!fiber) std::_Exit(95);
        fiber->SwitchIn();
        return -1;
    });
    threads.StartAll();
    AwaitCrash();
}

// A micro-process on the scheduler thread.
[[noreturn]] void OverflowOnScheduler(const std::string& logDir) {
    if (!InstallCrashReporter(logDir)) std::_Exit(99);
    static CMicroProcessManager manager;
    manager.SetOnProcessRun([](CMicroProcess*) { EatStackFromHere(); });
    if (!manager.Start(1)) std::_Exit(96);
    AwaitCrash();
}

struct Case {
    const char* name;
    void (*overflow)(const std::string& logDir);
    const char* threadName;
};

class FiberStackOverflowTest : public ::testing::TestWithParam<Case> {
protected:
    std::string CrashText() const { return CrashLogText(m_Dir.Path() / "ServerLog"); }

    TempFolder m_Dir;
};

TEST_P(FiberStackOverflowTest, IsReportedInTheLogFolderWithTheThreadsName) {
    const std::string dir = m_Dir / "ServerLog";
    const std::string thread = std::string("thread [0-9]+ \\(") + GetParam().threadName + "\\)";
    EXPECT_EXIT(GetParam().overflow(dir), ::testing::KilledBySignal(SIGSEGV), "Fatal signal 11 \\(SIGSEGV\\).*" + thread);
    const std::string text = CrashText();
    EXPECT_NE(text.find("Fatal signal 11 (SIGSEGV), fault address 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(" (") + GetParam().threadName + ")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("core_tests("), std::string::npos) << "frames of the crashed stack\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Threads, FiberStackOverflowTest,
                         ::testing::Values(Case{"RegisteredWorker", &OverflowOnWorker, "StackEater"},
                                           Case{"Scheduler", &OverflowOnScheduler, "MicroScheduler"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace MMORPG
