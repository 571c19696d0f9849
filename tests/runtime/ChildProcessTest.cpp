// What a started program gets besides its arguments (its output file, an
// environment without named variables), and waiting on it without killing it.
// The bound on Wait is tested with the companion programs.
#include "runtime/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "runtime/TempFolder.h"
#include "support/ScopedEnv.h"

namespace MMORPG {
namespace {

TEST(ChildProcessTest, OutputAndErrorGoToTheFileAndOnlyTheNamedVariablesAreLeftOut) {
    TempFolder dir("rs_child");
    const std::string out = dir / "out.txt";
    // The old text is longer than the new output, so a file that was not emptied first would keep
    // its tail and fail the comparison.
    TempFolder::Write(out, "an earlier run's output, longer than this run's\n");
    ScopedEnv dropped("RS_CHILD_GONE", "dropped");
    ScopedEnv longer("RS_CHILD_GONE_LONGER", "a longer name");  // starts with the dropped one
    ScopedEnv other("RS_CHILD_OTHER", "other");

    ChildProcess child;
    // The form with the dash prints "unset" only for a variable that does not exist, not for an
    // empty one. The second echo writes to standard error, so both streams have to reach the file.
    const std::string script = "echo \"${RS_CHILD_GONE-unset}\"; echo \"$RS_CHILD_GONE_LONGER, $RS_CHILD_OTHER\" >&2";
    ASSERT_EQ(child.Start("/bin/sh", {"-c", script}, {out, {"RS_CHILD_GONE"}}), 0);
    const ChildResult r = child.Wait(10000);
    EXPECT_EQ(r.state, ChildResult::State::Exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(TempFolder::Read(out), "unset\na longer name, other\n");
    ASSERT_NE(std::getenv("RS_CHILD_GONE"), nullptr) << "the starter's own environment is left as it is";
    EXPECT_STREQ(std::getenv("RS_CHILD_GONE"), "dropped");
}

TEST(ChildProcessTest, AnOutputFileThatCannotBeOpenedStartsNothing) {
    ChildProcess child;
    // The shell command itself would succeed, so ENOENT can only come from opening the file; no
    // process exists and the pid stays -1.
    EXPECT_EQ(child.Start("/bin/sh", {"-c", "exit 0"}, {"/nonexistent/folder/out.txt", {}}), ENOENT);
    EXPECT_EQ(child.GetPid(), -1);
}

TEST(ChildProcessTest, WaitExitLeavesARunningProgramRunningAndGivesTheEndOnceItCame) {
    ChildProcess exits;
    ASSERT_EQ(exits.Start("/bin/sh", {"-c", "exit 3"}), 0);
    const std::optional<ChildResult> exited = exits.WaitExit(10000);
    ASSERT_TRUE(exited.has_value());
    EXPECT_EQ(exited->state, ChildResult::State::Exited);
    EXPECT_EQ(exited->exitCode, 3);

    ChildProcess runs;
    // With exec the shell becomes the sleep, so the pid belongs to the sleeping program and the
    // signal below ends it directly, leaving no child behind.
    ASSERT_EQ(runs.Start("/bin/sh", {"-c", "exec sleep 600"}), 0);
    const int pid = runs.GetPid();
    // A wait of 0 ms only looks and returns empty while the program runs.
    EXPECT_FALSE(runs.WaitExit(0).has_value());
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "still running";
    ASSERT_TRUE(runs.Signal(SIGTERM));
    const std::optional<ChildResult> ended = runs.WaitExit(10000);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->state, ChildResult::State::Signalled);
    EXPECT_EQ(ended->signal, SIGTERM);
    // Once the end was collected, the system may give the pid to another process, so Signal has to
    // refuse instead of sending.
    EXPECT_FALSE(runs.Signal(SIGTERM)) << "collected: nothing left to signal";
}

}  // namespace
}  // namespace MMORPG
