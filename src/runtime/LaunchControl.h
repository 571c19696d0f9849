#pragma once
// The launch controller: tells the service manager what the server is doing.
// It speaks the systemd notify protocol: datagrams of "KEY=value" lines to the
// socket named by NOTIFY_SOCKET (a path, or an abstract name written with a
// leading '@'), and the watchdog keep-alive when the manager asks for one.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace MMORPG {

// Presses the console's Start (or Stop) when it is enabled; true when it did.
using LaunchRemoteFunc = std::function<bool()>;

class LaunchControl {
public:
    // `socketPath` as NOTIFY_SOCKET gives it; `watchdogUsec` 0 means no watchdog.
    LaunchControl(std::string socketPath, uint64_t watchdogUsec);
    ~LaunchControl();
    LaunchControl(const LaunchControl&) = delete;
    LaunchControl& operator=(const LaunchControl&) = delete;

    // Keeps the remote functions and connects to the manager's socket; false
    // (with an Info line saying why) when the socket cannot be reached.
    bool Register(LaunchRemoteFunc start, LaunchRemoteFunc stop);
    // From the console's 500 ms timer: the watchdog keep-alive, at half its period.
    void Pump();

    bool NotifyReady();     // "STATUS=Wait Click Start..."
    bool NotifyStarting();  // "STATUS=Starting..."
    bool NotifyStarted();   // "READY=1" with "STATUS=Running..."
    bool NotifyStopping();  // "STOPPING=1" with "STATUS=Stopping..."
    bool NotifyStopped();   // "STATUS=Disconnect"

    // Runs the registered remote function (a launcher command that arrived
    // another way); false when none is registered or it did not press.
    bool RemoteStart() const { return m_Start && m_Start(); }
    bool RemoteStop() const { return m_Stop && m_Stop(); }

    bool Send(std::string_view message);

private:
    std::string m_Path;
    uint64_t m_WatchdogUsec;
    int m_Fd = -1;
    LaunchRemoteFunc m_Start;
    LaunchRemoteFunc m_Stop;
    std::atomic<bool> m_WatchdogSent{false};
    std::atomic<uint32_t> m_LastWatchdog{0};
};

// One per process: owns the controller between Init and Shutdown.
class CLaunchControlProxy {
public:
    CLaunchControlProxy() = default;
    ~CLaunchControlProxy() { Shutdown(); }
    CLaunchControlProxy(const CLaunchControlProxy&) = delete;
    CLaunchControlProxy& operator=(const CLaunchControlProxy&) = delete;

    // The process-wide proxy, created on first use.
    static CLaunchControlProxy& Instance();

    bool IsInitialised() const { return m_Initialised; }
    // True at once when initialised. Otherwise reads NOTIFY_SOCKET (absent: the
    // server was not started by a service manager, false), WATCHDOG_USEC and
    // WATCHDOG_PID, and registers the remote functions.
    bool Init(LaunchRemoteFunc start, LaunchRemoteFunc stop);
    void Shutdown();
    // The controller while initialised, else null.
    LaunchControl* GetInstance() const { return m_Initialised ? m_Instance.get() : nullptr; }
    void ReleaseInstance();

private:
    bool m_Initialised = false;
    std::unique_ptr<LaunchControl> m_Instance;
};

// The console's start-up step: Init, then NotifyReady on success, or the Warn
// line "LaunchDLL Init Fail!!". True when the 500 ms pump timer should run.
bool StartLaunchControl(LaunchRemoteFunc start, LaunchRemoteFunc stop,
                        CLaunchControlProxy& proxy = CLaunchControlProxy::Instance());

}  // namespace MMORPG
