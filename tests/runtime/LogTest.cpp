/*
 * Checks LogObject: counters per level, files per level group, the level filter, listeners and use
 * from several threads. An entry is counted and passed to the listeners even if the filter keeps
 * it out of the files. The tests that read files back close the log first. Threaded tests join
 * their writers before they look at the final counters.
 */
#include "runtime/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the search in the calling test fails
// and no exception is thrown.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LogTest, CountsEveryLevelAndRemembersTheLastFatal) {
    LogObject log;
    log.Info("i %d", 1);
    log.Error("e");
    log.Error("e");
    log.Fatal("f");
    EXPECT_EQ(log.GetCount(1), 1);
    EXPECT_EQ(log.GetErrorCount(), 2);
    EXPECT_EQ(log.GetFatalCount(), 1);
    // A level outside the known range reads as zero.
    EXPECT_EQ(log.GetCount(99), 0);
    EXPECT_NE(log.GetLastFatalTime(), 0);
    EXPECT_FALSE(log.GetLastFatalTimeText().empty());
}

TEST(LogTest, WritesOneFilePerLevelGroupWithTimestampThreadAndLevel) {
    const fs::path dir = fs::temp_directory_path() / ("rs_log_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    {
        LogObject log;
        log.SetLogDir(dir.string());
        log.Info("hello %s", "info");
        log.Warn("careful %d", 5);
        log.Fatal("broken");
        log.ScriptError("trace");
        log.Close();
    }
    const std::string info = ReadFile(dir / "Info.log");
    EXPECT_NE(info.find("\tInfo\thello info\n"), std::string::npos) << info;
    // yyyy-mm-dd hh:mm:ss.mmm then the thread id
    ASSERT_GE(info.size(), 24u);
    // The date and time take indexes 0 to 18, so the dot is at 19, the milliseconds at 20 to 22
    // and the tab at 23. That is why at least 24 characters are required first.
    EXPECT_EQ(info[4], '-');
    EXPECT_EQ(info[19], '.');
    EXPECT_EQ(info[23], '\t');
    EXPECT_NE(ReadFile(dir / "Warn.log").find("\tWarn\tcareful 5"), std::string::npos);
    // Fatal entries share Error.log with the errors; the level column tells them apart.
    EXPECT_NE(ReadFile(dir / "Error.log").find("\tFatal\tbroken"), std::string::npos);
    EXPECT_NE(ReadFile(dir / "Script.log").find("trace"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "Info.log").find("careful"), std::string::npos);
    fs::remove_all(dir);
}

TEST(LogTest, FilterKeepsEntriesOutOfFilesButStillCountsAndNotifies) {
    const fs::path dir = fs::temp_directory_path() / ("rs_logf_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    LogObject log;
    LogCapture capture(log);
    log.SetLogDir(dir.string());
    // Filter bits are not level numbers: bit 4 lets errors through, while level 4, counted below,
    // is Warn.
    log.SetLevelFilter(1u << 4);  // only "Error log"
    log.Warn("dropped");
    log.Error("kept");
    log.Close();
    // The file is not even created when its only entry is filtered out.
    EXPECT_FALSE(fs::exists(dir / "Warn.log"));
    EXPECT_NE(ReadFile(dir / "Error.log").find("kept"), std::string::npos);
    EXPECT_EQ(log.GetCount(4), 1);
    EXPECT_TRUE(capture.Contains(ELogLevel::Warn, "dropped"));
    fs::remove_all(dir);
}

// Listeners are named by the id AddNotify gave them; the hook is replaced or
// emptied by SetNotify. Order of calls: the hook, then the listeners as added.
TEST(LogTest, ListenersAreRemovedByTheirIdAndTheHookBySetNotify) {
    LogObject log;
    std::vector<std::string> seen;
    const auto tagged = [&seen](std::string tag) {
        return [&seen, tag](int, const char* text) { seen.push_back(tag + ":" + text); };
    };
    const LogNotifyId a = log.AddNotify(tagged("a"));
    const LogNotifyId b = log.AddNotify(tagged("b"));
    log.SetNotify(tagged("hook"));
    EXPECT_NE(a, b);
    // An empty callback is not registered and gets the id 0.
    EXPECT_EQ(log.AddNotify(nullptr), 0u);
    log.Info("one");
    log.RemoveNotify(a);
    log.RemoveNotify(a);  // a second time removes nothing else
    log.SetNotify(nullptr);
    log.Info("two");
    log.RemoveNotify(b);
    log.Info("three");
    // "one" reaches the hook and both listeners. By "two" the hook and a are gone, so only b hears
    // it, and nobody is left for "three".
    EXPECT_EQ(seen, (std::vector<std::string>{"hook:one", "a:one", "b:one", "b:two"}));
}

// What a listener refers to may go once RemoveNotify returns, even while
// another thread is writing.
TEST(LogTest, ARemovedListenerIsNeverCalledAfterRemoveNotifyReturns) {
    LogObject log;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) log.Debug("busy");
    });
    std::atomic<int> removedUpTo{-1};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    for (int i = 0; i < 100; ++i) {
        // Taken before the listener is added. The loop below then waits until the count moves, so
        // each removal happens while the writer is really calling this listener.
        const int before = calls.load();
        const LogNotifyId id = log.AddNotify([&, i](int, const char*) {
            calls.fetch_add(1);
            // removedUpTo reaches i only after RemoveNotify has returned for listener i, so a call
            // that sees i or more came too late.
            if (removedUpTo.load() >= i) lateCalls.fetch_add(1);
        });
        while (calls.load() == before) std::this_thread::yield();
        log.RemoveNotify(id);
        // Must follow RemoveNotify. Stored earlier, it would count calls that are still allowed
        // during the removal.
        removedUpTo.store(i);
    }
    // The writer has to be joined before the log and counters it uses go out of scope; destroying
    // a joinable std::thread would also end the process.
    stop.store(true);
    writer.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(LogTest, UnwritableFolderCountsFailuresInsteadOfThrowing) {
    LogObject log;
    // Folders cannot be created under /proc even by root, so the failure does not depend on who
    // runs the test.
    log.SetLogDir("/proc/self/no_such_dir");
    log.Warn("x");
    log.Warn("y");
    EXPECT_EQ(log.GetLogFailCount(), 2);
}

TEST(LogTest, ManyThreadsWriteConcurrently) {
    LogObject log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 1000; ++i) log.Debug("n=%d", i);
        });
    for (auto& t : threads) t.join();
    // Debug is level 2, and 4 threads * 1000 entries make 4000. A lost counter update would give
    // less.
    EXPECT_EQ(log.GetCount(2), 4000);
}

}  // namespace
}  // namespace MMORPG
