/*
 * Checks how the launch-control proxy talks to a service manager through the Unix datagram socket
 * named in NOTIFY_SOCKET. NotifyListener plays the manager: it is bound first, the environment is
 * set next, and only then is the proxy initialised. The tests drive the controller and read back
 * the datagrams one at a time in the order they were sent. Failed starts and a watchdog driven by
 * a manual clock are covered too.
 */
#include "runtime/LaunchControl.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/TempFolder.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace MMORPG {
namespace {

// The service manager's end: a bound datagram socket.
class NotifyListener {
public:
    // `name` is a file path or, with a leading '@', an abstract name.
    explicit NotifyListener(const std::string& name) : m_Name(name) {
        m_Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The name must be non-empty and fit in sun_path, which holds 108 bytes on Linux.
        std::memcpy(addr.sun_path, name.data(), name.size());
        // The length counts the bytes of the name alone. In an abstract name each counted byte is
        // significant, so passing sizeof addr would bind a different name, padded with zeros.
        socklen_t len = offsetof(sockaddr_un, sun_path) + name.size();
        // A leading zero byte selects Linux's abstract namespace, where no file is created.
        if (name[0] == '@') addr.sun_path[0] = '\0';
        // A constructor cannot use ASSERT, so the outcome is kept and each test checks Bound()
        // before it goes on.
        m_Bound = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    ~NotifyListener() { ::close(m_Fd); }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool Bound() const { return m_Bound; }
    // The next datagram, or empty when none arrives within two seconds.
    std::string Next() {
        pollfd p{m_Fd, POLLIN, 0};
        // A timeout gives 0 and an error gives -1; both end as an empty string, so a failed
        // comparison shows up instead of a hang.
        if (::poll(&p, 1, 2000) != 1) return {};
        char buf[512];
        const ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // Looks without waiting, and takes the datagram off the queue if there is one. A Unix datagram
    // is queued at the receiver before send returns, so no delay is needed after a send from the
    // same thread.
    bool Idle() {
        char buf[512];
        return ::recv(m_Fd, buf, sizeof buf, MSG_DONTWAIT) < 0;
    }

private:
    std::string m_Name;
    int m_Fd;
    bool m_Bound = false;
};

TEST(LaunchControlTest, WithoutAServiceManagerTheControllerIsAbsentAndTheConsoleLogsIt) {
    ScopedEnv env("NOTIFY_SOCKET", nullptr);
    LogCapture cap;
    CLaunchControlProxy proxy;
    EXPECT_FALSE(StartLaunchControl(nullptr, nullptr, proxy));
    EXPECT_TRUE(cap.Contains(ELogLevel::Warn, "LaunchDLL Init Fail!!"));
    EXPECT_FALSE(proxy.IsInitialised());
    EXPECT_EQ(proxy.GetInstance(), nullptr);
}

TEST(LaunchControlTest, StartAndStopOfTheConsoleReachTheManagerAsNotifyDatagrams) {
    for (const bool abstract : {false, true}) {
        TempFolder dir;
        // Abstract names are shared between processes, so the pid keeps parallel runs apart. The
        // file form is already private to its temporary folder.
        const std::string name = abstract ? "@rs_notify_" + std::to_string(::getpid()) : dir / "notify.sock";
        NotifyListener manager(name);
        ASSERT_TRUE(manager.Bound()) << name;
        ScopedEnv env("NOTIFY_SOCKET", name.c_str());
        ScopedEnv wd("WATCHDOG_USEC", nullptr);

        CLaunchControlProxy proxy;
        int starts = 0;
        // The two callbacks return different results, so the checks on RemoteStart and RemoteStop
        // below would notice if they were swapped or their results ignored.
        ASSERT_TRUE(StartLaunchControl([&] { return ++starts > 0; }, [] { return false; }, proxy)) << name;
        EXPECT_EQ(manager.Next(), "STATUS=Wait Click Start...");
        EXPECT_TRUE(proxy.Init(nullptr, nullptr)) << "a second Init keeps the first registration";

        LaunchControl* lc = proxy.GetInstance();
        ASSERT_NE(lc, nullptr);
        EXPECT_TRUE(lc->RemoteStart());
        EXPECT_FALSE(lc->RemoteStop());
        // Exactly one call: starting launch control did not run the callback by itself, and the
        // second Init with null callbacks did not replace it.
        EXPECT_EQ(starts, 1);

        lc->NotifyStarting();
        lc->NotifyStarted();
        lc->NotifyStopping();
        lc->NotifyStopped();
        lc->Pump();  // no watchdog asked for: nothing sent
        // All messages were sent before this first read. Datagrams keep their order and
        // boundaries, so each Next() returns one whole message.
        EXPECT_EQ(manager.Next(), "STATUS=Starting...");
        EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Running...");
        EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stopping...");
        EXPECT_EQ(manager.Next(), "STATUS=Disconnect");
        EXPECT_TRUE(manager.Idle());

        proxy.Shutdown();
        EXPECT_FALSE(proxy.IsInitialised());
        EXPECT_EQ(proxy.GetInstance(), nullptr);
    }
}

TEST(LaunchControlTest, AnUnreachableOrMalformedSocketFailsInit) {
    TempFolder dir;
    // In turn: a path nobody has bound, a path that is not absolute, an abstract marker with no
    // name after it, and a path of 201 characters, too long for sun_path.
    for (const std::string& name : {dir / "nobody.sock", std::string("relative.sock"), std::string("@"),
                                   "/" + std::string(200, 'x')}) {
        ScopedEnv env("NOTIFY_SOCKET", name.c_str());
        CLaunchControlProxy proxy;
        EXPECT_FALSE(proxy.Init(nullptr, nullptr)) << name;
        EXPECT_EQ(proxy.GetInstance(), nullptr);
    }
}

TEST(LaunchControlTest, PumpKeepsTheWatchdogAliveAtHalfItsPeriod) {
    ScopedManualClock clock(1000);
    TempFolder dir;
    const std::string name = dir / "notify.sock";
    NotifyListener manager(name);
    ASSERT_TRUE(manager.Bound());
    ScopedEnv env("NOTIFY_SOCKET", name.c_str());
    // The period is in microseconds and the clock in milliseconds: 2000000 is 2000 ms, so a
    // keep-alive is due every 1000 ms. The first Pump sends at once, the one after 999 ms stays
    // silent and the one at 1000 ms sends again.
    ScopedEnv wd("WATCHDOG_USEC", "2000000");
    ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()).c_str());

    CLaunchControlProxy proxy;
    ASSERT_TRUE(proxy.Init(nullptr, nullptr));
    LaunchControl* lc = proxy.GetInstance();
    lc->Pump();
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    clock->Advance(999);
    lc->Pump();
    EXPECT_TRUE(manager.Idle());
    clock->Advance(1);
    lc->Pump();
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");

    // A watchdog meant for another process is not ours to feed.
    ScopedEnv other("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str());
    CLaunchControlProxy second;
    ASSERT_TRUE(second.Init(nullptr, nullptr));
    // WATCHDOG_USEC is still set, so the pid that does not match is what keeps this Pump silent.
    second.GetInstance()->Pump();
    EXPECT_TRUE(manager.Idle());
}

}  // namespace
}  // namespace MMORPG
