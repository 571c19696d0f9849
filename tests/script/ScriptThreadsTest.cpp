/*
 * Runs native threads and script threads against the one interpreter host: two callers at once, a
 * thread a script started itself, and calls cut off by the time limit. A test writes a module
 * under a fresh name, calls it through Call or SumThroughScript, which hold the host's Lock from
 * the call until the result is read and released, and then checks the message list. Reading the
 * new messages moves the fixture's mark forward, so a later reading in the same test gives just
 * what came after.
 */
#include "script/ScriptFixture.h"
// ScriptFixture.h brings <Python.h> first, as it must come.

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/Clock.h"

namespace MMORPG {
namespace {

using ScriptThreadsTest = ScriptFixture;
using Texts = std::vector<std::string>;

// Sum of the payload's bytes, through the script, or -1 when the call failed.
long SumThroughScript(CPythonScript& host, const std::string& path, const std::vector<unsigned char>& payload) {
    // Taken before Py_BuildValue and held past Py_XDECREF, since creating, reading and releasing
    // Python objects all need the interpreter held by this thread.
    CPythonScript::Lock lock(host);
    // "y#" copies pointer and length into a bytes object, and the parentheses make it a
    // one-element argument tuple. The length must be a Py_ssize_t, as PY_SSIZE_T_CLEAN is defined.
    PyObject* args = Py_BuildValue("(y#)", reinterpret_cast<const char*>(payload.data()),
                                   static_cast<Py_ssize_t>(payload.size()));
    PyObject* result = host.RunFunctionAndRelease(path, "Sum", args);
    // A sum of bytes is never negative, so -1 cannot pass for a right answer.
    const long sum = result ? PyLong_AsLong(result) : -1;
    Py_XDECREF(result);
    return sum;
}

TEST_F(ScriptThreadsTest, TwoThreadsCallingAtOnceBothGetTheirOwnResults) {
    // Sum reads `calls` first and writes it back last, with the long loop between. A second call
    // let in during the loop would read the same `before`, and one increment would be lost.
    const std::string path = Write(Name("Shared") + ".py",
                                   "import LogUI\n"
                                   "calls = 0\n"
                                   "def Sum(data):\n"
                                   "    global calls\n"
                                   "    before = calls\n"
                                   "    total = 0\n"
                                   "    for b in data:\n"  // long enough for the interpreter to offer its lock
                                   "        total += b\n"
                                   "    calls = before + 1\n"
                                   "    LogUI.Msg('sum %d' % total)\n"
                                   "    return total\n"
                                   "def Calls():\n"
                                   "    return calls\n");
    ASSERT_TRUE(host.LoadFromFile(path));
    constexpr int kRounds = 200;
    // Counts the rounds with the right sum: 20000 for fill 1, 60000 for fill 3. The fills differ
    // so that a result handed to the wrong thread shows up as a wrong sum.
    auto worker = [&](unsigned char fill) {
        const std::vector<unsigned char> payload(20000, fill);
        int right = 0;
        for (int i = 0; i < kRounds; ++i) right += SumThroughScript(host, path, payload) == 20000L * fill;
        return right;
    };
    auto a = std::async(std::launch::async, worker, 1);
    auto b = std::async(std::launch::async, worker, 3);
    EXPECT_EQ(a.get(), kRounds);
    EXPECT_EQ(b.get(), kRounds);
    // No call ran inside another: none of the read-modify-writes of `calls` was lost.
    EXPECT_EQ(Call(path, "Calls"), std::to_string(2 * kRounds));
    const std::vector<ScriptMessage> messages = NewMessages();
    ASSERT_EQ(messages.size(), 2u * kRounds);
    // The two threads may interleave in any order, so either text is accepted, but the counters
    // must run from 0 to 399 without a gap or repeat.
    for (uint32_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].counter, i);
        EXPECT_TRUE(messages[i].text == "sum 20000" || messages[i].text == "sum 60000") << messages[i].text;
    }
}

TEST_F(ScriptThreadsTest, ThreadStartedByAScriptLogsWhileNativeCallersKeepTheHostBusy) {
    const std::string path = Write(Name("Spawner") + ".py",
                                   "import LogUI, threading\n"
                                   "worker = None\n"
                                   "def Start():\n"
                                   "    global worker\n"
                                   "    worker = threading.Thread(target=lambda: [LogUI.Msg('bg') for _ in range(300)])\n"
                                   "    worker.start()\n"
                                   "def Alive():\n"
                                   "    return worker.is_alive()\n");
    EXPECT_EQ(Call(path, "Start"), "None");
    // The script's thread needs the host between these calls, and must get it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The empty body is deliberate: calling Alive over and over is what keeps the host busy. The
    // loop also ends on "<null>", so a failed call does not spin for the whole minute.
    while (Call(path, "Alive") == "True" && std::chrono::steady_clock::now() < giveUp) {
    }
    // Tells a finished thread from a loop that ran out of time, which would still give "True".
    EXPECT_EQ(Call(path, "Alive"), "False");
    const Texts texts = NewTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "bg"), 300);
}

TEST_F(ScriptThreadsTest, ScriptThatRunsTooLongIsStoppedAndTheThreadStaysUsable) {
    const std::string name = Name("Spin");
    const std::string path = Write(name + ".py",
                                   "def Spin():\n"
                                   "    while True:\n"
                                   "        pass\n"
                                   "def Stubborn():\n"  // catching Exception does not keep it running
                                   "    while True:\n"
                                   "        try:\n"
                                   "            sum(range(100))\n"
                                   "        except Exception:\n"
                                   "            pass\n"
                                   "def Ok():\n"
                                   "    return 'ok'\n");
    ASSERT_TRUE(host.LoadFromFile(path));
    ScopedManualClock clock;
    // The host outlives this test, so the fixture's destructor puts the default limit back.
    host.SetCallTimeLimit(5000);
    for (const char* function : {"Spin", "Stubborn"}) {
        // The call blocks its thread, so it runs on another one while this one moves the clock.
        // Braces evaluate left to right, so Ok runs after the stopped function and on the same
        // thread.
        auto call = std::async(std::launch::async, [&] {
            std::pair<std::string, std::string> results{Call(path, function), Call(path, "Ok")};
            return results;
        });
        // Time moves only here; the watchdog sees it on its next look.
        while (call.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock->Advance(1000);
        const auto [stopped, next] = call.get();
        EXPECT_EQ(stopped, "<null>") << function;
        EXPECT_EQ(next, "ok") << function;  // nothing of the stop is left for the next call
        const Texts texts = NewTexts();
        ASSERT_EQ(texts.size(), 2u) << function;
        // rfind with position 0 matches only at the start, leaving the rest of the traceback open.
        EXPECT_EQ(texts[0].rfind("Error Message:\r\nScriptTimeout:\r\nTraceback:\r\n" + std::string(function) + ": ", 0), 0u)
            << texts[0];
        EXPECT_EQ(texts[1], "Function : " + std::string(function) + " stopped: it ran longer than 5000 ms");
    }
}

}  // namespace
}  // namespace MMORPG
