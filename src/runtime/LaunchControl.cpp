/*
 * Reports the server's state to a systemd-style service manager as datagrams on a Unix socket.
 * StartLaunchControl has the proxy read the environment, build a controller and connect it; the
 * proxy keeps the controller only if Register succeeded. State notices and the watchdog keep-alive
 * then leave through Send on that one connected socket, and no reply is read.
 */
#include "runtime/LaunchControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

// Fills `addr` from a NOTIFY_SOCKET value; false when it is not a usable
// path ("/...") or abstract name ("@...").
bool MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() < 2 || (path[0] != '/' && path[0] != '@')) return false;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract: no terminator, length counts
    // The length covers the family field, the name and, for a path, its zero byte. On Linux
    // "/run/n" gives 2 + 6 + 1 = 9 and "@run" gives 2 + 4 = 6; a counted zero byte would become
    // part of an abstract name.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '/' ? 1 : 0));
    return true;
}

// Missing, empty, overflowing or partly numeric text gives 0, which means no watchdog: "30000000"
// is taken, "30s" is not.
uint64_t ParseUsec(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    return (errno == 0 && end && *end == '\0') ? v : 0;
}

// The keep-alive period asked for, if it is meant for this process.
uint64_t WatchdogForThisProcess() {
    const char* pid = std::getenv("WATCHDOG_PID");
    // The environment can be inherited from a parent, so another process's pid means the
    // keep-alive is not our duty. Without a pid the period is taken as ours.
    if (pid && *pid && std::strtol(pid, nullptr, 10) != ::getpid()) return 0;
    return ParseUsec(std::getenv("WATCHDOG_USEC"));
}

}  // namespace

LaunchControl::LaunchControl(std::string socketPath, uint64_t watchdogUsec)
    : m_Path(std::move(socketPath)), m_WatchdogUsec(watchdogUsec) {}

LaunchControl::~LaunchControl() {
    if (m_Fd >= 0) ::close(m_Fd);
}

bool LaunchControl::Register(LaunchRemoteFunc start, LaunchRemoteFunc stop) {
    sockaddr_un addr;
    socklen_t len = 0;
    if (!MakeAddress(m_Path, addr, len)) {
        GetLog()->Info("LaunchControl::Register unusable NOTIFY_SOCKET = %s", m_Path);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        GetLog()->Info("LaunchControl::Register socket failed: %s", std::strerror(errno));
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        GetLog()->Info("LaunchControl::Register cannot reach %s: %s", m_Path, std::strerror(errno));
        ::close(fd);
        return false;
    }
    // The old socket goes only once the new one is connected, so a failed Register leaves an
    // earlier connection and its functions in place.
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = fd;
    m_Start = std::move(start);
    m_Stop = std::move(stop);
    return true;
}

bool LaunchControl::Send(std::string_view message) {
    if (m_Fd < 0) return false;
    for (;;) {
        const ssize_t n = ::send(m_Fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(message.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        GetLog()->Warn("LaunchControl::Send %s failed: %s", m_Path, std::strerror(n < 0 ? errno : EMSGSIZE));
        return false;
    }
}

void LaunchControl::Pump() {
    if (m_WatchdogUsec == 0) return;
    const uint32_t now = GetTickMs();
    // Microseconds to milliseconds, halved: 30000000 / 2000 = 15000, a keep-alive about every 15
    // s.
    const uint64_t halfPeriodMs = m_WatchdogUsec / 2000;
    // The flag lets the first call send at once, since a stored tick of 0 cannot tell "never sent"
    // from "sent at tick 0".
    if (m_WatchdogSent.load() && TickDiff(now, m_LastWatchdog.load()) < halfPeriodMs) return;
    // A failed send keeps the old time, so the next call tries again.
    if (Send("WATCHDOG=1")) {
        m_LastWatchdog.store(now);
        m_WatchdogSent.store(true);
    }
}

bool LaunchControl::NotifyReady() { return Send("STATUS=Wait Click Start..."); }
bool LaunchControl::NotifyStarting() { return Send("STATUS=Starting..."); }
// READY=1 tells the manager that start-up is complete; the two notices above change only the
// status text.
bool LaunchControl::NotifyStarted() { return Send("READY=1\nSTATUS=Running..."); }
bool LaunchControl::NotifyStopping() { return Send("STOPPING=1\nSTATUS=Stopping..."); }
bool LaunchControl::NotifyStopped() { return Send("STATUS=Disconnect"); }

CLaunchControlProxy& CLaunchControlProxy::Instance() {
    static auto* proxy = new CLaunchControlProxy;  // lives until the process ends
    return *proxy;
}

bool CLaunchControlProxy::Init(LaunchRemoteFunc start, LaunchRemoteFunc stop) {
    if (m_Initialised) return true;
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) {
        GetLog()->Info("CLaunchControlProxy::Init NOTIFY_SOCKET is not set, no service manager");
        return false;
    }
    auto instance = std::make_unique<LaunchControl>(path, WatchdogForThisProcess());
    if (!instance->Register(std::move(start), std::move(stop))) return false;
    m_Instance = std::move(instance);
    m_Initialised = true;
    return true;
}

// Destroying the controller closes its socket, so a pointer taken earlier from GetInstance must
// not be used afterwards.
void CLaunchControlProxy::ReleaseInstance() {
    m_Instance.reset();
    m_Initialised = false;
}

void CLaunchControlProxy::Shutdown() {
    if (m_Initialised) ReleaseInstance();
}

bool StartLaunchControl(LaunchRemoteFunc start, LaunchRemoteFunc stop, CLaunchControlProxy& proxy) {
    if (!proxy.Init(std::move(start), std::move(stop))) {
        GetLog()->Warn("LaunchDLL Init Fail!!");
        return false;
    }
    proxy.GetInstance()->NotifyReady();
    return true;
}

}  // namespace MMORPG
