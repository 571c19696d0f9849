/*
 * Drives the server console form through creation, start, retry, stop and close, and checks what a
 * fake service, the status hook, the log, the launcher and a notify socket record along the way.
 * Most tests call Create(), change settings or fake figures, press a button method and compare the
 * recorded calls or texts as whole lists, so an extra, missing or reordered step fails. The
 * fixture's recorders keep growing within a test, which is why they are cleared before a step
 * whose output is compared alone. Forms built by hand instead of through Create() go through
 * FormCreate first and end with an explicit FormDestroy.
 */
#include "console/TBalanceServerMainFrm.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "console/ConsoleFixture.h"
#include "console/ServerState.h"
#include "net/QZNetDefine.h"
#include "runtime/Clock.h"
#include "runtime/DebugPlayerData.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

using Strings = std::vector<std::string>;
using ConsoleTest = ConsoleFixture;

// The service manager's end of the notify socket, bound to an abstract name.
class NotifyListener {
public:
    NotifyListener() {
        // The process id separates test programs running at the same time, and the counter
        // separates listeners inside one program, so two binds do not meet on one name.
        static std::atomic<int> counter{0};
        m_Name = "@rs_console_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
        m_Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The '@' is only the written form of an abstract name. The copy skips it and leaves
        // sun_path[0] at the zero set by addr{}, which is what makes the address abstract.
        std::memcpy(addr.sun_path + 1, m_Name.data() + 1, m_Name.size() - 1);
        // The length must cover exactly the name, because trailing zero bytes count as part of an
        // abstract name. "@rs_console_42_0" has 16 characters, so the length is the offset of
        // sun_path plus 16; passing sizeof addr would bind a different name.
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_Name.size());
        EXPECT_EQ(::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    }
    // Closing the socket also releases the abstract name, so there is no socket file to unlink.
    ~NotifyListener() { ::close(m_Fd); }
    // A copy would close the same descriptor a second time.
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    const std::string& Name() const { return m_Name; }
    // Every datagram that has arrived, in order.
    Strings Drain() {
        // Reading consumes the datagrams, so each call returns just what came in since the one
        // before. Tests use this to look at one step at a time.
        Strings all;
        char buf[512];
        // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop instead
        // of blocking the test. One recv takes one datagram, so messages stay separate; bytes
        // beyond 512 in a datagram would be cut off.
        for (ssize_t n; (n = ::recv(m_Fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) all.emplace_back(buf, size_t(n));
        return all;
    }

private:
    std::string m_Name;
    int m_Fd;
};

// Matches on a part of a text, so a test can look for one field in a datagram that carries several
// lines.
bool Has(const Strings& all, const std::string& part) {
    for (const auto& s : all)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(ConsoleTest, CreationShowsStoppedConsoleAndRunsTheSideSteps) {
    LogCapture cap;
    TBalanceServerMainFrm& f = Create();
    const ConsoleView v = f.View();
    EXPECT_EQ(v.statusText, "Wait Click Start...");
    EXPECT_EQ(v.caption, "RazozIdaziz");
    EXPECT_EQ(v.versionLabel, "Version NO : 153518004");
    EXPECT_TRUE(v.startEnabled);
    EXPECT_FALSE(v.stopEnabled);
    EXPECT_EQ(GetServerState(), ssStopped);
    // The log folder is made by plain joining, so the instance folder has to end in a slash. Forms
    // built by hand below add that slash themselves.
    EXPECT_EQ(envDumps, Strings{Dir() + "ServerLog/"});
    EXPECT_EQ(GetLog()->GetLogDir(), Dir() + "ServerLog/");
    EXPECT_TRUE(std::filesystem::is_directory(Dir() + "Script"));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "TTestFrm::FormCreate ThreadID = "));
    // A failed launcher DLL step is only a warning: creation still succeeds and the form ends up
    // waiting for Start.
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "LaunchDLL Init Fail!!"));
    EXPECT_FALSE(f.IsAutoStart());
    EXPECT_TRUE(service.starts.empty());
    // The engine views read their engine through the service.
    ASSERT_NE(f.RunGateView(), nullptr);
    // The rows are read after a Refresh. The two engines report different figures, 1000 and 2000,
    // so a view bound to the wrong engine would show up here.
    f.RunGateView()->Refresh();
    f.MapServerView()->Refresh();
    EXPECT_EQ(f.RunGateView()->Row(0), "+Max Client:1000");
    EXPECT_EQ(f.MapServerView()->Row(0), "+Max Client:2000");
}

TEST_F(ConsoleTest, RefusedHostChecksEndCreationBeforeAnyService) {
    struct Case {
        bool crashReporter, dep;
        const char* text;
    };
    // Each case fails one check while the other passes, so both are shown to be enough on their
    // own to refuse creation.
    for (const Case c : {Case{false, true, "EurekaLog not active!"}, Case{true, false, "DEPCheck refused"}}) {
        crashReporterActive = c.crashReporter;
        depCheckPasses = c.dep;
        LogCapture cap;
        // The arguments are a valid autostart request. A form that carried on past the refused
        // check would start the service and fail the check on starts below.
        EXPECT_FALSE(Make().FormCreate({"autostart", "a", "b"})) << c.text;
        EXPECT_TRUE(cap.Contains(ELogLevel::Error, c.text));
        EXPECT_TRUE(service.starts.empty());
    }
}

// The first word is compared without regard to case, and the count must be three: two or four
// arguments leave the server waiting for a press of Start.
TEST_F(ConsoleTest, AutostartNeedsExactlyThreeArguments) {
    struct Case {
        Strings params;
        bool starts;
    };
    const Case cases[] = {
        {{"autostart", "LauncherClass", "Launcher Title"}, true},
        {{"AutoStart", "c", "t"}, true},
        {{"autostart", "c"}, false},
        {{"autostart"}, false},
        {{"autostart", "c", "t", "x"}, false},
        {{"start", "c", "t"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // Each case has its own service, folder and form, so a start from one row cannot make a
        // later row look started.
        FakeService fresh;
        TempFolder folder("rs_console_auto");
        TBalanceServerMainFrm f(fresh, folder.Path().string() + "/", Hooks(), m_Proxy);
        ASSERT_TRUE(f.FormCreate(c.params));
        EXPECT_EQ(fresh.started, c.starts) << testing::PrintToString(c.params);
        EXPECT_EQ(f.View().running, c.starts);
        if (c.starts) {
            // The second argument becomes the launcher's class name, so an autostart registers the
            // launcher as well as starting the service.
            EXPECT_EQ(f.Launcher().ClassName(), c.params[1]);
        }
        // FormClose comes first because it stops the running service; FormDestroy then takes the
        // form down.
        f.FormClose();
        f.FormDestroy();
    }
}

TEST_F(ConsoleTest, StartPassesTheSettingsToTheService) {
    TBalanceServerMainFrm& f = Create();
    ASSERT_TRUE(f.btn_StartClick());
    ASSERT_EQ(service.starts.size(), 1u);
    const FakeService::StartCall& s = service.starts[0];
    EXPECT_EQ(s.maxClients, 1500);
    EXPECT_EQ(s.runGatePort, 19000);
    EXPECT_EQ(s.runGateThreads, 10);
    EXPECT_EQ(s.mapPort, 19001);
    EXPECT_EQ(s.mapThreads, 350);
    EXPECT_EQ(s.centerIP, "127.0.0.1");
    EXPECT_EQ(s.centerPort, 19008);
    EXPECT_EQ(service.lineIndex, 0);  // edtLineNO 1, kept less one
}

// The configured count is raised to 200 when it is lower, and there is no upper cap in these
// cases: 50 and -5 give 200, while 201 and 350 pass unchanged.
TEST_F(ConsoleTest, MapServerEngineGetsAtLeast200Threads) {
    for (const auto& [configured, used] : {std::pair{50, 200}, {350, 350}, {200, 200}, {201, 201}, {-5, 200}}) {
        TBalanceServerMainFrm& f = Create();
        // Written after creation and before the press, so the thread count has to be read at the
        // moment of starting and not cached when the form is made.
        f.Settings().Config().WriteInt("cbb_MapThreadNum", configured);
        ASSERT_TRUE(f.btn_StartClick());
        // The fixture's service is shared by all rounds and its list of starts grows, so the
        // newest entry belongs to this round.
        EXPECT_EQ(service.starts.back().mapThreads, used) << configured;
        f.Btn_StopClick();
    }
}

TEST_F(ConsoleTest, ApplyHandsTheRunningValuesToTheService) {
    TBalanceServerMainFrm& f = Create();
    KvConfig& c = f.Settings().Config();
    c.WriteBool("cbDebugModule", true);
    c.WriteBool("btEnableWatch", true);
    c.WriteInt("edtPlayerLoginQueueCount", 42);
    c.WriteInt("edtRefreshPlayerQueueInterval", 7000);
    c.WriteInt("edtServerNO", 9);
    // The service is not started in this test, yet Apply still hands the values over.
    f.btApplyClick();
    EXPECT_TRUE(IsDebugModule());
    EXPECT_TRUE(service.grading);
    EXPECT_EQ(service.loginQueueCount, 42);
    EXPECT_EQ(service.refreshInterval, 7000u);
    EXPECT_EQ(service.serverNO, 9);
    // The debug flag is global to the process and outlives the form, so it is put back for the
    // tests that run after this one.
    SetDebugModule(false);

    // Support time in seconds, handed over in ms; nonsense never wraps to a short interval.
    for (const auto& [seconds, ms] : {std::pair<int32_t, uint32_t>{300, 300000}, {0, 0}, {-1, 0}, {5000000, 0xFFFFFFFFu}}) {
        // 300 s becomes 300000 ms and -1 is held at 0. 5000000 s would be 5000000000 ms, more than
        // 32 bits hold, so it stops at 0xFFFFFFFF; wrapping would have given 705032704.
        c.WriteInt("edtServerSupportTime", seconds);
        f.btApplyClick();
        EXPECT_EQ(service.supportTime, ms) << seconds;
    }
    // The RunGate send buffer in MiB, taken as 16 bits.
    for (const auto& [mib, bytes] : {std::pair<int32_t, int64_t>{256, 268435456}, {1, 1048576}, {65535, 65535LL * 1048576}, {65536, 0}}) {
        // Only the low 16 bits count, so 65536 becomes 0 bytes. 65535 MiB is 68718428160 bytes,
        // which needs the product to be made in 64 bits.
        c.WriteInt("edtMaxRungatePack", mib);
        f.btApplyClick();
        EXPECT_EQ(service.Option(EEngine::RunGate, nopMaxSendBuffBytes), bytes) << mib;
    }
    // The hard cap on unsent bytes, in MiB, for both listeners.
    for (int32_t mib : {64, 1}) {
        // The second round lowers the cap from 67108864 to 1048576 bytes, so a later Apply has to
        // replace the earlier value and not keep the larger one.
        c.WriteInt("edtMaxUnsentMiB", mib);
        f.btApplyClick();
        for (EEngine engine : {EEngine::RunGate, EEngine::MapServer})
            EXPECT_EQ(service.Option(engine, nopUnsentByteCap), int64_t{mib} * 1048576) << mib;
    }
}

TEST_F(ConsoleTest, EngineLimitButtonsSetFourOptionsInOrderAndSave) {
    struct Case {
        const char* prefix;
        EEngine engine;
        // A pointer to member lets both buttons run through the same checks; they differ only in
        // the key prefix and the engine they address.
        void (TBalanceServerMainFrm::*button)();
    };
    for (const Case& c : {Case{"edtGateServer", EEngine::RunGate, &TBalanceServerMainFrm::btnApplyIOCPSettingsClick},
                          Case{"edtMapServer", EEngine::MapServer, &TBalanceServerMainFrm::Button4Click}}) {
        TBalanceServerMainFrm& f = Create();
        KvConfig& cfg = f.Settings().Config();
        const std::string p = c.prefix;
        cfg.WriteInt(p + "MaxSendMsgQueueCount", 11);
        cfg.WriteInt(p + "RefuseConnectBySendQueue", 22);
        cfg.WriteInt(p + "RefuseConnectByRecvQueue", 33);
        cfg.WriteInt(p + "HackAttackValue", 44);
        // Drops whatever was recorded before the press, since the comparison below covers the
        // whole list.
        service.options.clear();
        (f.*c.button)();
        // The send queue limit, option 7, goes out before the receive queue limit, option 6. The
        // four values differ, so swapped keys or options would be noticed.
        const std::vector<FakeService::OptionCall> typed = {
            {c.engine, 5, 11}, {c.engine, 7, 22}, {c.engine, 6, 33}, {c.engine, 8, 44}};
        EXPECT_EQ(service.options, typed) << p;
        // The same press also saves: the value is looked up in the file on disk, not in the
        // settings in memory.
        EXPECT_NE(TempFolder::Read(m_Folder.Path() / "Config/Config.ini").find(p + "HackAttackValue = 44"),
                  std::string::npos);

        // Texts that are not numbers give the fixed fallbacks.
        for (const char* key : {"MaxSendMsgQueueCount", "RefuseConnectBySendQueue", "RefuseConnectByRecvQueue",
                                "HackAttackValue"})
            cfg.WriteString(p + key, "x");
        // The options are sent again even though the texts are unreadable. They carry the
        // fallbacks, not the 11 to 44 that were in force before, and both engines share the same
        // four numbers.
        service.options.clear();
        (f.*c.button)();
        const std::vector<FakeService::OptionCall> fallback = {
            {c.engine, 5, 100}, {c.engine, 7, 50000}, {c.engine, 6, 10000}, {c.engine, 8, 50}};
        EXPECT_EQ(service.options, fallback) << p;
    }
}

TEST_F(ConsoleTest, StateAndStatusTextsThroughStartAndStop) {
    ScopedManualClock clock(12345);
    LogCapture cap;
    TBalanceServerMainFrm& f = Create();
    // Creation passes through "Disconnect" before it settles on the waiting text, so both reach
    // the status hook.
    EXPECT_EQ(statuses, (Strings{"Disconnect", "Wait Click Start..."}));
    statuses.clear();

    ASSERT_TRUE(f.btn_StartClick());
    // The fake notes the server state at the moment it is called. The state must already be
    // ssStarting then, and it becomes ssRunning only after the start has succeeded.
    EXPECT_EQ(service.starts[0].serverState, ssStarting);
    EXPECT_EQ(statuses, (Strings{"Connecting to CenterGateServer...", "Connect to CenterGateServer OK", "Running..."}));
    EXPECT_EQ(GetServerState(), ssRunning);
    EXPECT_EQ(service.calls, (Strings{"Start", "StartPackProcessThread"}));
    ConsoleView v = f.View();
    EXPECT_TRUE(v.running);
    EXPECT_FALSE(v.startEnabled);
    EXPECT_FALSE(v.startVisible);
    EXPECT_TRUE(v.stopEnabled);
    EXPECT_EQ(v.closeWarning, "You Can Open MapServerConsole.exe");
    EXPECT_EQ(v.startTime, 12345u);
    // Only the length is checked: a date and time such as "2026-12-13 10:00:00" has 19 characters.
    EXPECT_EQ(v.startDateTime.size(), 19u);
    EXPECT_TRUE(v.statusLightVisible);
    EXPECT_EQ(v.statusLightColour, 0xFFFF00u);
    const auto entries = cap.Entries();
    // Gives the position of the first log entry with exactly this text, or -1 when there is none.
    auto at = [&](const char* text) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].text == text) return static_cast<int>(i);
        return -1;
    };
    // Needed before the order check: a missing entry gives -1, which would count as earlier than
    // the success line and let the comparison pass.
    EXPECT_GE(at("Starting Threads...OK!"), 0);
    EXPECT_LT(at("Starting Threads...OK!"), at("Server Start Success!"));
    EXPECT_FALSE(f.btn_StartClick()) << "Start is disabled while running";

    EXPECT_FALSE(f.HasStopped());
    statuses.clear();
    f.Btn_StopClick();
    EXPECT_TRUE(f.HasStopped());
    EXPECT_EQ(statuses, Strings{"Disconnect"});
    EXPECT_EQ(GetServerState(), ssStopped);
    EXPECT_EQ(service.calls.back(), "Stop");
    v = f.View();
    EXPECT_FALSE(v.running);
    EXPECT_TRUE(v.startEnabled);
    EXPECT_FALSE(v.stopEnabled);
    EXPECT_EQ(v.closeWarning, "You Can Close Me");

    // Start again is allowed.
    ASSERT_TRUE(f.btn_StartClick());
    // Two and not three: the press refused while the server was running never reached the service.
    EXPECT_EQ(service.starts.size(), 2u);
}

TEST_F(ConsoleTest, StartRetriesUntilTheServiceStarts) {
    service.failStarts = 3;
    TBalanceServerMainFrm& f = Create();
    ASSERT_TRUE(f.btn_StartClick());
    // Three failures and one success make four attempts. The pump runs after a failure only, so it
    // is called three times and not after the last attempt.
    EXPECT_EQ(service.starts.size(), 4u);
    EXPECT_EQ(pumps, 3) << "pending requests are served between attempts";
    EXPECT_EQ(f.StatusText(), "Running...");
}

TEST_F(ConsoleTest, FailedStartsAreRetriedOnceASecondWhileRequestsAreServed) {
    // The tick starts 256 ms before it wraps, so the second step of 250 ms lands on 244. The wait
    // must be measured as an unsigned difference; a deadline of start plus 1000 would wrap to 744
    // and look long past.
    ScopedManualClock clock(0xFFFFFF00u);  // across the wrap of the tick
    service.failStarts = 2;
    TBalanceServerMainFrm& f = Create();
    f.SetStartRetryInterval(1000);
    // The manual clock moves only here. Without this step no time would pass between attempts and
    // the retry wait would never end.
    pump = [&] { clock->Advance(250); };
    ASSERT_TRUE(f.btn_StartClick());
    EXPECT_EQ(service.starts.size(), 3u);
    EXPECT_EQ(pumps, 8) << "four rounds of 250 ms after each failed attempt";
}

TEST_F(ConsoleTest, StopDuringTheRetryLoopCancelsStartAndStopsInOrder) {
    // A negative count makes every start fail, so only a stop or a cancel can end the loop.
    service.failStarts = -1;
    TBalanceServerMainFrm& f = Create();
    // The pump is called from inside btn_StartClick, so RemoteStop re-enters the form while Start
    // is still on the stack. The stop takes effect before another attempt is made: five pumps,
    // five starts.
    pump = [&] {
        EXPECT_TRUE(f.View().stopEnabled) << "Stop can be pressed while connecting";
        if (pumps == 5) {
            EXPECT_TRUE(f.RemoteStop());
        }
    };
    statuses.clear();
    EXPECT_FALSE(f.btn_StartClick());
    EXPECT_EQ(service.starts.size(), 5u);
    // Stop reaches the service although no start succeeded, so it has to cope with being stopped
    // when it is not running.
    EXPECT_EQ(service.calls.back(), "Stop");
    EXPECT_EQ(statuses, (Strings{"Connecting to CenterGateServer...", "Disconnect"}));
    EXPECT_EQ(GetServerState(), ssStopped);
    EXPECT_TRUE(f.View().startEnabled);
    EXPECT_FALSE(f.IsStartInProgress());
    EXPECT_TRUE(f.HasStopped());
    EXPECT_TRUE(launcherSent.empty());
}

TEST_F(ConsoleTest, CancelFromAnotherThreadEndsTheRetryLoop) {
    service.failStarts = -1;
    TBalanceServerMainFrm& f = Create();
    // Atomic because the thread running the retry loop writes it while the cancelling thread reads
    // it.
    std::atomic<int> attempts{0};
    service.onStart = [&] { ++attempts; };
    std::thread canceller([&] {
        while (attempts.load() < 3) std::this_thread::yield();
        f.CancelStart();
    });
    // Blocks until the cancel arrives. The other thread waits for three attempts first, so the
    // cancel falls inside the loop and not before it.
    EXPECT_FALSE(f.btn_StartClick());
    canceller.join();
    EXPECT_FALSE(service.started);
    EXPECT_EQ(f.StatusText(), "Disconnect");
}

TEST_F(ConsoleTest, CloseQueryRefusesWhilePlayersAreOnline) {
    TBalanceServerMainFrm& f = Create();
    service.players = 3;
    // The player count refuses a close only once the server has been started.
    EXPECT_FALSE(f.FormCloseQuery().refused) << "not started: the count does not matter";
    ASSERT_TRUE(f.btn_StartClick());

    const CloseQuestion refused = f.FormCloseQuery();
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.text, "Close RunGate First");
    EXPECT_TRUE(service.started);
    EXPECT_EQ(f.StatusText(), "Running...");

    service.players = 0;
    // With nobody online the query returns a question and stops nothing; the service goes down in
    // FormClose.
    const CloseQuestion ask = f.FormCloseQuery();
    EXPECT_FALSE(ask.refused);
    EXPECT_EQ(ask.text, "Close Sure?");
    EXPECT_EQ(ask.caption, "Close Ask");
    f.FormClose();
    EXPECT_FALSE(service.started);
}

TEST_F(ConsoleTest, StopAndExitRequestWaitsForTheLastPlayer) {
    TBalanceServerMainFrm& f = Create({"autostart", "cls", "title"});
    ASSERT_TRUE(service.started);
    // Autostart has already registered and told the launcher, so those messages are removed before
    // the exit request is looked at.
    launcherSent.clear();
    service.players = 1;
    LogCapture cap;
    f.OnLauncherCommand(TBalanceServerMainFrm::kCmdStopAndExit, {});
    EXPECT_TRUE(service.started);
    EXPECT_EQ(f.StatusText(), "Running...");
    EXPECT_EQ(GetServerState(), ssRunning);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(launcherSent.empty());
    // A request refused because of a player leaves no trace at all: no log line, no status change,
    // no message and no exit.
    EXPECT_EQ(cap.Size(), 0u);

    service.players = 0;
    f.OnLauncherCommand(TBalanceServerMainFrm::kCmdStopAndExit, {});
    EXPECT_FALSE(service.started);
    EXPECT_EQ(f.StatusText(), "Disconnect");
    EXPECT_EQ(launcherSent, Strings{"LAUNCHER_CLASS=cls\nLAUNCHER_TITLE=title\nLAUNCHER_MESSAGE=32770"});
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "Application->Terminate()"));
    EXPECT_TRUE(cap.Contains(ELogLevel::Info, "Close Program"));
    // The exit goes through a hook that records the code, so the test program survives it. It is
    // asked for once, after the service has stopped.
    EXPECT_EQ(exits, std::vector<int>{-1});
}

TEST_F(ConsoleTest, RegisterRequestTakesExactlyTwoParts) {
    TBalanceServerMainFrm& f = Create();
    // Splitting at the bar gives one part and three parts here. Both are ignored without an answer
    // to the sender.
    for (const char* bad : {"nobar", "a|b|c"}) {
        f.OnLauncherCommand(TBalanceServerMainFrm::kCmdRegister, bad);
        EXPECT_FALSE(f.Launcher().IsKnown()) << bad;
    }
    EXPECT_TRUE(launcherSent.empty());
    // The text is well formed, so it is the command number that keeps this from registering a
    // launcher.
    f.OnLauncherCommand(3, "x|y");
    EXPECT_FALSE(f.Launcher().IsKnown());

    f.OnLauncherCommand(TBalanceServerMainFrm::kCmdRegister, "LaunchWnd|Launcher\nX=1");
    EXPECT_EQ(f.Launcher().ClassName(), "LaunchWnd");
    // The stored title keeps its line break; it is replaced by a space only when the datagram is
    // built.
    EXPECT_EQ(f.Launcher().Title(), "Launcher\nX=1");
    // A line break in a name cannot add a field to the datagram.
    EXPECT_EQ(launcherSent, Strings{"LAUNCHER_CLASS=LaunchWnd\nLAUNCHER_TITLE=Launcher X=1\nLAUNCHER_MESSAGE=32773"});
}

TEST_F(ConsoleTest, ServiceManagerHearsEveryStepOfStartAndStop) {
    NotifyListener manager;
    // Has to be set before Create(), because creation already sends the first status.
    ScopedEnv socket("NOTIFY_SOCKET", manager.Name().c_str());
    TBalanceServerMainFrm& f = Create();
    EXPECT_TRUE(f.IsLauncherTimerEnabled());
    // The manager gets one datagram for creation, although the status hook sees "Disconnect" as
    // well.
    EXPECT_EQ(manager.Drain(), Strings{"STATUS=Wait Click Start..."});

    ASSERT_TRUE(f.btn_StartClick());
    Strings started = manager.Drain();
    ASSERT_EQ(started.size(), 2u);
    // The one-element list ties the text to a position, so the order of the two datagrams is
    // checked along with their content.
    EXPECT_TRUE(Has({started[0]}, "STATUS=Starting..."));
    EXPECT_TRUE(Has({started[1]}, "READY=1"));

    f.Btn_StopClick();
    Strings stopped = manager.Drain();
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(Has({stopped[0]}, "STOPPING=1"));
    EXPECT_TRUE(Has({stopped[1]}, "STATUS=Disconnect"));
}

TEST_F(ConsoleTest, AutostartedServerStillTellsTheManagerItIsReady) {
    NotifyListener manager;
    ScopedEnv socket("NOTIFY_SOCKET", manager.Name().c_str());
    Create({"autostart", "cls", "title"});
    ASSERT_TRUE(service.started);
    const Strings heard = manager.Drain();
    // One datagram fewer than with a pressed Start: no "Starting..." status comes between the
    // waiting text and READY=1.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], "STATUS=Wait Click Start...");
    EXPECT_TRUE(Has({heard[1]}, "READY=1"));
}

TEST_F(ConsoleTest, StartMessageReachesAKnownLauncherThroughTheManager) {
    NotifyListener manager;
    ScopedEnv socket("NOTIFY_SOCKET", manager.Name().c_str());
    // Declared before the form, so it is destroyed after it; the form keeps using it until then.
    CLaunchControlProxy proxy;
    ConsoleHooks hooks = Hooks();
    // With no transport hook the launcher messages travel over the notify socket, where the
    // listener can read them.
    hooks.launcherTransport = nullptr;  // the launch controller's own
    TBalanceServerMainFrm f(service, Dir(), hooks, proxy);
    ASSERT_TRUE(f.FormCreate({}));
    f.RegisterLauncher("cls|title");
    ASSERT_TRUE(f.btn_StartClick());
    const Strings heard = manager.Drain();
    // Registering is answered with 32773 straight away, and the successful start then sends 32771
    // to the same launcher.
    EXPECT_TRUE(Has(heard, "LAUNCHER_CLASS=cls\nLAUNCHER_TITLE=title\nLAUNCHER_MESSAGE=32773"));
    EXPECT_TRUE(Has(heard, "LAUNCHER_MESSAGE=32771"));
    f.FormClose();
    f.FormDestroy();
}

TEST_F(ConsoleTest, RemoteStartPressesOnlyAnEnabledButton) {
    TBalanceServerMainFrm& f = Create();
    EXPECT_FALSE(f.RemoteStop());
    EXPECT_TRUE(f.RemoteStart());
    EXPECT_TRUE(service.started);
    EXPECT_FALSE(f.RemoteStart());
    EXPECT_EQ(service.starts.size(), 1u);
    EXPECT_TRUE(f.RemoteStop());
    EXPECT_FALSE(service.started);
}

TEST_F(ConsoleTest, BlankSignGuardsTheInstanceFolder) {
    struct Case {
        const char* sign;
        bool guarded;
    };
    // A sign made only of blanks and tabs counts as empty and turns the folder lock on. Any other
    // character, as in " x ", turns it off, and two servers may then share the folder.
    for (const Case c : {Case{"", true}, Case{"  \t", true}, Case{"VoraVureve", false}, Case{" x ", false}}) {
        TempFolder folder("rs_console_guard");
        TempFolder::Write(folder.Path() / "VornRazozIdaziz.ini", std::string("[VornServer]\nedtMutexSign=") + c.sign + "\n");
        FakeService a, b;
        TBalanceServerMainFrm first(a, folder.Path().string() + "/", Hooks(), m_Proxy);
        TBalanceServerMainFrm second(b, folder.Path().string() + "/", Hooks(), m_Proxy);
        ASSERT_TRUE(first.FormCreate({})) << c.sign;
        EXPECT_EQ(second.FormCreate({}), !c.guarded) << '"' << c.sign << '"';
        first.FormDestroy();
        second.FormDestroy();
        if (c.guarded) {
            // The first form object is still alive here, so it is FormDestroy and not the
            // destructor that has to release the lock.
            TBalanceServerMainFrm third(b, folder.Path().string() + "/", Hooks(), m_Proxy);
            EXPECT_TRUE(third.FormCreate({})) << "the lock goes with the first server";
            third.FormDestroy();
        }
    }
}

}  // namespace
}  // namespace MMORPG
