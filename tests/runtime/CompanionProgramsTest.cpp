/*
 * Runs the start-up calls for the two companion programs against small shell scripts in a
 * temporary folder, then checks what they return, log and leave on disk. The calls look for a tool
 * in the folder of the executable path they are given, so a script put under bin/ beside the fake
 * executable is what gets started. Each test writes its script first and opens a LogCapture before
 * the call whose lines it checks. The closing test drives ChildProcess directly, because the time
 * bounds of the other tests rest on its killing and collecting.
 */
#include "runtime/CompanionPrograms.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <string>

#include "runtime/ChildProcess.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// A folder that stands for the server's own: a fake executable path and
// shell scripts in place of the companion programs.
class CompanionProgramsTest : public ::testing::Test {
protected:
    // Nothing is created at this path. Only its folder and its text matter here: the folder
    // locates the tools, and the text is passed on in the /ep: argument.
    std::string Exe() const { return m_Dir / "bin/routeserver"; }
    std::string Tool(const char* name) const { return m_Dir / (std::string("bin/") + name); }
    // The mode is set by a separate chmod so that the umask cannot change it. With 0644 the script
    // exists but cannot be executed, which separates a failed start from a missing file.
    void MakeTool(const char* name, const std::string& body, mode_t mode = 0755) {
        TempFolder::Write(Tool(name), "#!/bin/sh\n" + body + "\n");
        ::chmod(Tool(name).c_str(), mode);
    }
    std::string LogRoot() const { return m_Dir / "ServerLog/"; }

    TempFolder m_Dir;
};

TEST_F(CompanionProgramsTest, TheDumpGetsTheExecutableAndItsLogFileAndEndsTheLogSection) {
    // The script writes each argument followed by '|' into a file beside itself, so the boundaries
    // between arguments show. A path split in two would give one '|' too many.
    MakeTool(kEnvInfoDumpName, "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"; exit 0");
    LogCapture cap;
    EXPECT_EQ(TryRunEnvInfoDump(LogRoot(), Exe(), 10000), std::nullopt);

    EXPECT_EQ(TempFolder::Read(m_Dir.Path() / "bin/args"),
              "/ep:" + Exe() + "|/lfp:" + LogRoot() + "EnvInfo.log|");
    // The test never creates this folder, so the call itself must have made it before the tool
    // ran.
    EXPECT_TRUE(fs::is_directory(LogRoot()));
    std::vector<std::string> info;
    for (const auto& e : cap.Entries())
        if (e.level == ELogLevel::Info) info.push_back(e.text);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], "Begin dump environment info!");
    EXPECT_EQ(info[1], std::string(91, '-'));
    EXPECT_EQ(info[2], "End dump environment info!");
}

TEST_F(CompanionProgramsTest, EveryDumpFailureIsReportedWithItsText) {
    struct Case {
        const char* body;  // nullptr: no tool at all
        mode_t mode;
        std::string logRoot;
        std::string text;
    };
    // A regular file used as a parent folder makes "file/logs/" impossible to create, even for
    // root. That gives error 20, ENOTDIR, in the last case.
    TempFolder::Write(m_Dir.Path() / "file", "x");
    // The numbers come from the system: a child killed by a signal counts as 128 plus the signal,
    // so SIGKILL gives 128 + 9 = 137, and 13 is EACCES for a script without the execute bit.
    const Case cases[] = {
        {"exit 3", 0755, LogRoot(), "Check environment faild, EnvInfoDump exit code = 3"},
        {"kill -KILL $$", 0755, LogRoot(), "Check environment faild, EnvInfoDump exit code = 137"},
        {nullptr, 0, LogRoot(), "Can't find file: " + Tool(kEnvInfoDumpName)},
        {"exit 0", 0644, LogRoot(),
         "Create DumpApp failed! GetLastError() = 13, CmdLine = \"" + Tool(kEnvInfoDumpName) + "\" \"/ep:" + Exe() +
             "\" \"/lfp:" + LogRoot() + "EnvInfo.log\""},
        {"exit 0", 0755, m_Dir / "file/logs/", "Create directory failed, path = " + (m_Dir / "file/logs/") +
                                                   ", last err = 20"},
    };
    for (const auto& c : cases) {
        // The script of the previous case must go first, or the nullptr case would still find a
        // tool. Removing a file that is not there is no error.
        fs::remove(Tool(kEnvInfoDumpName));
        if (c.body) MakeTool(kEnvInfoDumpName, c.body, c.mode);
        LogCapture cap;
        EXPECT_EQ(TryRunEnvInfoDump(c.logRoot, Exe(), 10000), c.text);
        EXPECT_TRUE(cap.Contains(ELogLevel::Error, c.text)) << c.text;
        EXPECT_FALSE(cap.Contains(ELogLevel::Info, "End dump environment info!"));
    }
}

TEST_F(CompanionProgramsTest, AHangingDumpIsKilledAtTheBoundAndCountsAsFailure) {
    // With exec, sleep takes over the shell's process, so the kill hits sleep itself. A plain
    // "sleep 600" could outlive the killed shell.
    MakeTool(kEnvInfoDumpName, "exec sleep 600");
    LogCapture cap;
    // 110 is ETIMEDOUT on Linux: the 200 ms bound runs out long before the 600 seconds of sleep.
    EXPECT_EQ(TryRunEnvInfoDump(LogRoot(), Exe(), 200), "Get process exit code failed, last err = 110");
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "EnvInfoDump did not end within 200 ms and was killed"));
}

TEST_F(CompanionProgramsTest, AFailedDumpEndsTheServerWithExitCodeOne) {
    MakeTool(kEnvInfoDumpName, "exit 3");
    // The statement runs in a child process, and the text is matched against that child's stderr.
    // If the dump reported no failure, the child would end with code 0 and the test would fail.
    EXPECT_EXIT(
        {
            if (const auto failure = TryRunEnvInfoDump(LogRoot(), Exe(), 10000)) ExitOnStartupFailure(*failure, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "Check environment faild, EnvInfoDump exit code = 3");
}

TEST_F(CompanionProgramsTest, TheIntegrityCheckRunsFromTheChosenFolderWithoutReadingItsExitCode) {
    struct Case {
        std::string argument;
        std::string folder;  // where the tool is put
    };
    // An empty argument means the executable's own folder, a relative one is taken below that
    // folder, and an absolute one is used as it stands.
    const Case cases[] = {
        {"", "bin"},
        {"tools", "bin/tools"},
        {m_Dir / "elsewhere", "elsewhere"},
    };
    for (const auto& c : cases) {
        const fs::path tool = m_Dir.Path() / c.folder / kFileIntegrityCheckName;
        TempFolder::Write(tool, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nexit 1\n");
        ::chmod(tool.c_str(), 0755);
        LogCapture cap;
        // The script ends with code 1 and the call still returns true. The "ran" file proves that
        // the script was really executed.
        EXPECT_TRUE(TryRunFileIntegrityCheck(c.argument, Exe(), 10000));
        EXPECT_TRUE(fs::exists(tool.parent_path() / "ran")) << c.folder;
        const auto entries = cap.Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text, "Begin checking file integrity!");
        EXPECT_EQ(entries[1].text, "End  checking file integrity!");
        fs::remove(tool);
    }
}

TEST_F(CompanionProgramsTest, AMissingIntegrityCheckIsAWarnAndOneThatCannotStartIsFatal) {
    {
        LogCapture cap;
        EXPECT_TRUE(TryRunFileIntegrityCheck("", Exe(), 10000));
        EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "Can't find file: " + Tool(kFileIntegrityCheckName)));
    }
    // A missing tool lets the start go on, but one that is present and cannot be executed returns
    // false. The file must therefore exist here, with its execute bit off.
    MakeTool(kFileIntegrityCheckName, "exit 0", 0644);
    LogCapture cap;
    EXPECT_FALSE(TryRunFileIntegrityCheck("", Exe(), 10000));
    EXPECT_TRUE(cap.Contains(ELogLevel::Fatal, "Create FileIntegrityCheck failed! GetLastError() = 13, CmdLine = " +
                                                   Tool(kFileIntegrityCheckName)));
    EXPECT_FALSE(cap.Contains(ELogLevel::Info, "Begin checking file integrity!"));
}

TEST(ChildProcessTest, AChildPastItsBoundOrLeftRunningIsKilledAndCollected) {
    {
        ChildProcess child;
        ASSERT_EQ(child.Start("/bin/sh", {"-c", "exec sleep 600"}), 0);
        // A bound of 0 is already over while sleep runs, so Wait kills the child at once. The pid
        // of -1 afterwards shows that the object no longer holds a process.
        EXPECT_EQ(child.Wait(0).state, ChildResult::State::TimedOut);
        EXPECT_EQ(child.GetPid(), -1);
    }
    int pid = -1;
    {
        ChildProcess child;
        ASSERT_EQ(child.Start("/bin/sh", {"-c", "exec sleep 600"}), 0);
        // The pid is copied out because the object is gone after this block. Its destructor has to
        // end the child, as nothing here calls Wait.
        pid = child.GetPid();
        ASSERT_GT(pid, 0);
    }
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still answer
    // with 0, so ESRCH needs the child to be reaped as well as killed.
    EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped, not left as a zombie";
    EXPECT_EQ(errno, ESRCH);

    ChildProcess child;
    ASSERT_EQ(child.Start("/bin/sh", {"-c", "exit 7"}), 0);
    const ChildResult r = child.Wait(10000);
    EXPECT_EQ(r.state, ChildResult::State::Exited);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(RunChildProcess("/nonexistent/tool", {}, 1000).state, ChildResult::State::NotStarted);
}

}  // namespace
}  // namespace MMORPG
