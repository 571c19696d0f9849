#pragma once
// The console controller: the main window's logic without a widget toolkit.
// It loads the settings, prepares logging and the side components, and runs
// the Start, Stop, Apply and close handlers in the order the service needs.
// What a window would draw (status bar, captions, enabled buttons) is kept as
// state for whatever front end shows it.
//
// Threads: every handler runs on one console thread. Start blocks that thread
// in its retry loop but runs the pump hook between attempts, so requests keep
// being served; Btn_StopClick or CancelStart (any thread) ends the loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/ConsoleSettings.h"
#include "console/IServiceControl.h"
#include "console/LauncherLink.h"
#include "console/SingleInstanceGuard.h"
#include "console/StatusRequestHandler.h"
#include "runtime/CIOCPParamsView.h"
#include "runtime/LaunchControl.h"
#include "runtime/LogFilterList.h"
#include "status/CSSLogicProcess.h"
#include "status/SSProcessDLLLoad.h"

namespace MMORPG {

// The process-level steps of window creation and the ways out of the process;
// each defaults to the real one. Tests replace what would end or slow them.
struct ConsoleHooks {
    std::function<void(const std::vector<std::string>&)> checkCrashReporterSwitch;
    std::function<bool()> isCrashReporterActive;
    std::function<void(const std::string&)> runEnvInfoDump;
    std::function<void(const std::string&)> runFileIntegrityCheck;
    std::function<bool()> depCheck;
    // Serves pending requests between two Start attempts (signals, front-end requests).
    std::function<void()> pumpMessages;
    // Ends the process with the code (a launcher's exit request).
    std::function<void(int)> exitProcess;
    // Every new status-bar text.
    std::function<void(const std::string&)> statusChanged;
    // Where the optional status request library is looked for (default: the executable's folder).
    std::string statusLibraryFolder;
    LauncherLink::Transport launcherTransport;
};

// What the window shows, copied out under one lock.
struct ConsoleView {
    std::string caption;
    std::string statusText;
    std::string closeWarning;  // empty while hidden
    std::string versionLabel;
    std::string startDateTime;
    uint32_t startTime = 0;  // millisecond tick of the last successful Start, 0 before
    bool running = false;
    bool startEnabled = false;
    bool startVisible = true;
    bool stopEnabled = false;
    bool statusLightVisible = false;
    uint32_t statusLightColour = 0;
};

// The close query's answer: refused with a notice, or a question for the operator.
struct CloseQuestion {
    bool refused = false;
    std::string text;
    std::string caption;
};

class TBalanceServerMainFrm {
public:
    static constexpr const char* kServerName = "RazozIdaziz";
    static constexpr const char* kLogRoot = "ServerLog/";
    // The operator's scripts; their user puts this folder first on the script host's search path.
    static constexpr const char* kScriptRoot = "Script/";
    static constexpr uint32_t kVersionNO = 153518004;
    static constexpr uint32_t kLauncherTimerMs = 500;
    static constexpr uint32_t kStateTimerMs = 180000;
    static constexpr int32_t kMinMapThreads = 200;
    static constexpr int32_t kStartLightColour = 0xFFFF00;
    // The server type this server announces to the status server.
    static constexpr int32_t kStatusServerType = 5;
    // Launcher control requests (the data of a launcher's copy-data message).
    static constexpr int32_t kCmdStopAndExit = 101;
    static constexpr int32_t kCmdRegister = 103;

    // `folder` is the instance folder with a trailing '/', or empty for the
    // working directory; the settings files and "ServerLog/" lie below it.
    TBalanceServerMainFrm(IServiceControl& service, std::string folder = {}, ConsoleHooks hooks = {},
                          CLaunchControlProxy& launchProxy = CLaunchControlProxy::Instance());
    ~TBalanceServerMainFrm();
    TBalanceServerMainFrm(const TBalanceServerMainFrm&) = delete;
    TBalanceServerMainFrm& operator=(const TBalanceServerMainFrm&) = delete;

    // The window-creation sequence; `params` is the command line without the
    // program name and without the "--" options. False when the application
    // must end at once (exit code 1; the reason is on stderr and in the log).
    bool FormCreate(const std::vector<std::string>& params);
    // True when the service was started; false when cancelled by Stop.
    bool btn_StartClick();
    // During a Start in progress only cancels it; Start then stops in order.
    void Btn_StopClick();
    CloseQuestion FormCloseQuery() const;
    void FormClose() { Btn_StopClick(); }
    void FormDestroy();

    bool btSaveClick();
    void btApplyClick();
    void btnApplyIOCPSettingsClick();
    void Button4Click();

    // Runs the console timers that are due (launcher pump, state timer).
    void ProcessTimers();
    void tmrProcessLauncherTimer();
    // The state timer's work: the error-event notice ticks and the server
    // state record goes to the data server.
    void tmrStateTimer();
    void SendServerState();

    // Remote start and stop of the launch controller: press the button when it
    // is enabled; true when pressed.
    bool RemoteStart();
    bool RemoteStop();
    // Launcher request 101: with no player online, stop, tell the launcher and
    // end the process with -1. True when it did (then only in tests: the
    // exit hook returned); false, changing nothing, while players are online.
    bool StopAndExitIfNoPlayers();
    // Launcher request 103 with "class|title"; true when taken and acknowledged.
    bool RegisterLauncher(std::string_view data);
    // Dispatches a launcher request by its command; other commands do nothing.
    void OnLauncherCommand(int32_t command, std::string_view data);

    // Ends a Start retry loop from any thread (a signal, a front end).
    void CancelStart() { m_CancelStart.store(true); }
    // Milliseconds between two failed Start attempts (1000; tests shorten it).
    void SetStartRetryInterval(uint32_t ms) { m_StartRetryIntervalMs = ms; }
    bool IsStartInProgress() const { return m_StartInProgress.load(); }
    // The Stop sequence has run since the last Start began (a cancelled Start
    // runs it too), so closing need not run it again.
    bool HasStopped() const { return m_Stopped.load(); }

    ConsoleView View() const;
    std::string StatusText() const;
    ConsoleSettings& Settings() { return m_Settings; }
    // The service the buttons drive (console thread).
    IServiceControl& Service() { return m_Service; }
    LauncherLink& Launcher() { return m_Launcher; }
    CIOCPParamsView* RunGateView() { return m_RunGateView.get(); }
    CIOCPParamsView* MapServerView() { return m_MapServerView.get(); }
    // The status link; null unless the settings switch it on (edtSSEnable).
    CSSLogicProcess* StatusLink() { return m_StatusLink.get(); }
    bool IsAutoStart() const { return m_AutoStart; }
    bool IsLauncherTimerEnabled() const { return m_LauncherTimer; }

    // "autostart CLASS TITLE": exactly three parameters, the first "autostart" in any case.
    static bool IsAutoStartCommand(const std::vector<std::string>& params);

private:
    bool OpenSettings();
    bool ApplySingleInstanceGuard();
    void PrepareLogAndSideComponents();
    void CreateEngineViews();
    void PrepareRunTime();
    void LoadStatusTransport();
    // The status link's connect steps of Start; false when the status server is not there.
    bool ConnectStatusLink();
    void DestroyStatusLink();
    void SetConsoleState(bool running);
    void SetStatus(const std::string& text);
    // Step 7 of Start: until the service starts; false when cancelled.
    bool StartServiceUntilDone();
    void StopSequence();
    void Pump();
    LaunchControl* Launch() const { return m_LaunchProxy.GetInstance(); }
    void Exit(int code);

    IServiceControl& m_Service;
    std::string m_Folder;
    ConsoleHooks m_Hooks;
    CLaunchControlProxy& m_LaunchProxy;
    ConsoleSettings m_Settings;
    SingleInstanceGuard m_Guard;
    LauncherLink m_Launcher;
    LogFilterList m_LogFilter;
    std::unique_ptr<CIOCPParamsView> m_RunGateView;
    std::unique_ptr<CIOCPParamsView> m_MapServerView;
    // The link's worker calls the handler and the library: the link is
    // declared last, so it ends first.
    std::unique_ptr<StatusRequestHandler> m_StatusHandler;
    SSProcessDLLLoad m_StatusLibrary;
    std::unique_ptr<CSSLogicProcess> m_StatusLink;
    bool m_ScriptPathSet = false;

    bool m_AutoStart = false;
    bool m_LauncherTimer = false;
    bool m_StateTimer = false;
    uint32_t m_LastLauncherPump = 0;
    uint32_t m_LastStateTick = 0;
    std::atomic<bool> m_StartInProgress{false};
    std::atomic<bool> m_CancelStart{false};
    uint32_t m_StartRetryIntervalMs = 1000;
    std::atomic<bool> m_Stopped{false};

    mutable std::mutex m_ViewMutex;
    ConsoleView m_View;
};

}  // namespace MMORPG
