#include "runtime/CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/CrashLog.h"
#include "runtime/TempFolder.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// Each death test runs in a forked child, so the handler it installs never
// touches the other tests, and the child writes into this fixture's folder.
class CrashReporterTest : public ::testing::Test {
protected:
    std::string CrashText() const { return CrashLogText(m_Dir.Path() / "ServerLog"); }

    TempFolder m_Dir;
};

[[noreturn]] void CrashWith(int sig, const std::string& dir) {
    if (!InstallCrashReporter(dir)) std::_Exit(99);
    if (sig == SIGABRT) std::abort();
    ::raise(sig);
    std::_Exit(98);  // not reached: the signal ends the process
}

TEST_F(CrashReporterTest, AFatalSignalLeavesAStackTraceInTheLogFolderAndStillEndsTheProcess) {
    const std::string dir = m_Dir / "ServerLog";
    EXPECT_EXIT(CrashWith(SIGSEGV, dir), ::testing::KilledBySignal(SIGSEGV), "Fatal signal 11 \\(SIGSEGV\\)");
    const std::string text = CrashText();
    EXPECT_NE(text.find("Fatal signal 11 (SIGSEGV), fault address 0x"), std::string::npos) << text;
    // One line per frame, "module(symbol+offset)[address]": the frames of this
    // program, which addr2line turns into source lines.
    EXPECT_NE(text.find("runtime_tests("), std::string::npos) << text;
    EXPECT_NE(text.find(")[0x"), std::string::npos) << text;
}

TEST_F(CrashReporterTest, AnAbortIsReportedToo) {
    const std::string dir = m_Dir / "ServerLog";
    EXPECT_EXIT(CrashWith(SIGABRT, dir), ::testing::KilledBySignal(SIGABRT), "SIGABRT");
    EXPECT_NE(CrashText().find("Fatal signal 6 (SIGABRT)"), std::string::npos);
}

TEST_F(CrashReporterTest, TheProbeAnswersOnlyForExactlyOneMatchingParameter) {
    EXPECT_EXIT(
        {
            const bool before = IsCrashReporterActive();
            const auto inactive = CrashReporterSwitchExitCode({"-CHECKEUREKAACTIVE"});
            InstallCrashReporter(m_Dir / "ServerLog");
            const bool ok = !before && inactive == 1 && CrashReporterSwitchExitCode({"-checkeurekaactive"}) == 0 &&
                            !CrashReporterSwitchExitCode({"-CheckEurekaActive", "x"}) &&
                            !CrashReporterSwitchExitCode({"autostart"}) && !CrashReporterSwitchExitCode({});
            if (!ok) std::_Exit(2);
            CheckCrashReporterSwitch({"-CheckEurekaActive"});
            std::_Exit(3);  // not reached: the probe exits
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashReporterTest, AReplacedHandlerIsNoLongerActive) {
    EXPECT_EXIT(
        {
            InstallCrashReporter(m_Dir / "ServerLog");
            const bool active = IsCrashReporterActive();
            ::signal(SIGSEGV, SIG_DFL);
            std::_Exit(active && !IsCrashReporterActive() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Threads come and go (the console restarts the workers): each sets up its
// signal stack once, and the stack goes with the thread.
TEST(CrashReporterThreadTest, AThreadsSignalStackIsSetOnceAndUnmappedWhenTheThreadEnds) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (int round = 0; round < 2; ++round) {
        uintptr_t base = 0;
        std::thread([&] {
            CrashReporterThreadInit();
            stack_t first{}, again{};
            ::sigaltstack(nullptr, &first);
            CrashReporterThreadInit();
            ::sigaltstack(nullptr, &again);
            EXPECT_FALSE(first.ss_flags & SS_DISABLE);
            EXPECT_GE(first.ss_size, 64u * 1024);
            EXPECT_EQ(again.ss_sp, first.ss_sp);
            base = reinterpret_cast<uintptr_t>(first.ss_sp) & ~(page - 1);
        }).join();
        ASSERT_NE(base, 0u);
        unsigned char resident = 0;
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(base), page, &resident), -1) << "still mapped";
        EXPECT_EQ(errno, ENOMEM);
    }
}

}  // namespace
}  // namespace MMORPG
