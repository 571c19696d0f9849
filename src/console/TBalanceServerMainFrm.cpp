/*
 * Drives the server console from creation to shutdown. FormCreate opens the settings, takes the
 * instance lock, prepares the log and the status link, and may start at once; FormDestroy takes
 * these down again. A start applies the settings, connects the optional status link and retries
 * the service until it runs or is cancelled, then starts the worker threads. Display data sits in
 * one view record behind a mutex, while atomic flags let a stop request reach a start that is
 * still waiting in its pump loop. The periodic work happens only when ProcessTimers is called.
 */
#include "console/TBalanceServerMainFrm.h"
#include "runtime/TimeText.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <thread>

#include "console/ServerState.h"
#include "net/QZNetDefine.h"
#include "packet/MMORPGPacketPool.h"
#include "runtime/CErrorLogEventNotice.h"
#include "runtime/CFPSCounter.h"
#include "runtime/Clock.h"
#include "runtime/CompanionPrograms.h"
#include "runtime/CrashReporter.h"
#include "runtime/DebugPlayerData.h"
#include "runtime/DeleteOldLogFiles.h"
#include "runtime/Log.h"
#include "runtime/SafeFormat.h"
#include "runtime/StartupChecks.h"
#include "runtime/ThreadManager.h"
#include "runtime/DateTimeValue.h"
#include "runtime/LocalAddress.h"
#include "packet/PacketTypes.h"
#include "script/CPythonScript.h"

namespace MMORPG {
namespace {

// The four limits both engines take from the settings, in the order they are
// set; the fallback is used when the setting's text is not a number.
struct EngineLimit {
    int32_t option;
    std::string_view key;  // after "edtGateServer" or "edtMapServer"
    int32_t fallback;
};
constexpr EngineLimit kEngineLimits[] = {
    {nopMaxSendMsgQueueCount, "MaxSendMsgQueueCount", 100},
    {nopRefuseConnectBySendQueue, "RefuseConnectBySendQueue", 50000},
    {nopRefuseConnectByRecvQueue, "RefuseConnectByRecvQueue", 10000},
    {nopHackAttackValue, "HackAttackValue", 50},
};

constexpr int64_t kMiB = 1048576;

// Seconds of a setting as milliseconds: a negative value means none (0) and
// a value too large for the 32-bit field is held at its maximum, instead of
// wrapping to a short interval.
uint32_t SecondsToMs(int32_t seconds) {
    if (seconds <= 0) return 0;
    // Widened first: 3000000 seconds is 3000000000 ms, too large for int32_t yet within uint32_t.
    // From 4294968 seconds on the result stays at 4294967295.
    const int64_t ms = int64_t{seconds} * 1000;
    return static_cast<uint32_t>(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, so std::equal cannot read past b. tolower needs the unsigned
    // char cast because a negative char is outside its range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A message box before the application ends: one line on stderr, and the log.
void ShowFatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    GetLog()->Error("%s", text);
}

// Fills only the hooks that are called without a test. pumpMessages, statusChanged and
// launcherTransport may stay empty and are tested where they are used.
void FillDefaults(ConsoleHooks& h) {
    if (!h.checkCrashReporterSwitch) h.checkCrashReporterSwitch = &CheckCrashReporterSwitch;
    if (!h.isCrashReporterActive) h.isCrashReporterActive = &IsCrashReporterActive;
    if (!h.runEnvInfoDump) h.runEnvInfoDump = &RunEnvInfoDump;
    if (!h.runFileIntegrityCheck) h.runFileIntegrityCheck = &RunFileIntegrityCheck;
    if (!h.depCheck) h.depCheck = [] { return DEPCheck(); };
    if (!h.exitProcess) h.exitProcess = [](int code) {
        Log_Free();
        std::exit(code);
    };
}

}  // namespace

TBalanceServerMainFrm::TBalanceServerMainFrm(IServiceControl& service, std::string folder, ConsoleHooks hooks,
                                             CLaunchControlProxy& launchProxy)
    : m_Service(service),
      m_Folder(std::move(folder)),
      m_Hooks(std::move(hooks)),
      m_LaunchProxy(launchProxy),
      m_Settings(m_Folder),
      m_Launcher(m_Hooks.launcherTransport ? m_Hooks.launcherTransport : [this](std::string_view datagram) {
          LaunchControl* launch = Launch();
          return launch && launch->Send(datagram);
      }) {
    FillDefaults(m_Hooks);
}

TBalanceServerMainFrm::~TBalanceServerMainFrm() = default;

bool TBalanceServerMainFrm::IsAutoStartCommand(const std::vector<std::string>& params) {
    return params.size() == 3 && EqualsNoCase(params[0], "autostart");
}

bool TBalanceServerMainFrm::FormCreate(const std::vector<std::string>& params) {
    m_AutoStart = IsAutoStartCommand(params);
    // Set before the automatic start below, which sends kStarted through this link. params[1] and
    // params[2] exist because the command is accepted only with exactly three parameters.
    if (m_AutoStart) m_Launcher.SetLauncher(params[1], params[2]);

    m_Hooks.checkCrashReporterSwitch(params);
    if (!m_Hooks.isCrashReporterActive()) {
        ShowFatal("EurekaLog not active!");
        return false;
    }
    // The settings have to be open before the guard, which reads its sign from them.
    if (!OpenSettings()) return false;
    if (!ApplySingleInstanceGuard()) return false;
    PrepareLogAndSideComponents();
    CreateEngineViews();
    SetServerState(ssCreated);
    if (!m_Hooks.depCheck()) {
        ShowFatal("DEPCheck refused the start");
        return false;
    }
    PrepareRunTime();
    GetLog()->Info("TTestFrm::FormCreate ThreadID = %d", static_cast<int32_t>(::gettid()));

    // Moves the state on from ssCreated to ssStopped and enables Start, which btn_StartClick
    // requires. Its "Disconnect" text is replaced below.
    SetConsoleState(false);
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.versionLabel = SafeFormat("Version NO : %u", kVersionNO);
    }
    // Must come before the automatic start, which connects the status link only if the object
    // exists.
    LoadStatusTransport();
    SetStatus("Wait Click Start...");

    if (m_AutoStart) btn_StartClick();

    m_LauncherTimer = StartLaunchControl([this] { return RemoteStart(); }, [this] { return RemoteStop(); },
                                         m_LaunchProxy);
    m_LastLauncherPump = GetTickMs();
    // Started before the service manager could be told: tell it now, or it
    // would wait for the ready notice for ever.
    if (m_LauncherTimer && View().running) Launch()->NotifyStarted();
    m_StateTimer = true;
    m_LastStateTick = GetTickMs();
    return true;
}

bool TBalanceServerMainFrm::OpenSettings() {
    if (!m_Settings.Open()) {
        ShowFatal("Can't read the settings files " + m_Folder + ConsoleSettings::kServerIni + " and " + m_Folder +
                  ConsoleSettings::kConfigIni);
        return false;
    }
    if (!btSaveClick()) {
        ShowFatal("Can't write the settings files " + m_Folder + ConsoleSettings::kServerIni + " and " + m_Folder +
                  ConsoleSettings::kConfigIni);
        return false;
    }
    return true;
}

bool TBalanceServerMainFrm::ApplySingleInstanceGuard() {
    const std::string sign = m_Settings.Server().ReadString("edtMutexSign", "");
    switch (m_Guard.Acquire(m_Folder, sign)) {
        case SingleInstanceGuard::EResult::NotApplied:
        case SingleInstanceGuard::EResult::Acquired: return true;
        case SingleInstanceGuard::EResult::HeldByOther:
            ShowFatal(SafeFormat("Another server (pid %d) already runs in this folder", m_Guard.OtherPid()));
            return false;
        case SingleInstanceGuard::EResult::Failed:
            ShowFatal("Can't take the single-instance lock " + m_Folder + SingleInstanceGuard::LockFileName(sign));
            return false;
    }
    return false;
}

void TBalanceServerMainFrm::PrepareLogAndSideComponents() {
    GetLog()->SetServerName(kServerName);
    m_Hooks.runEnvInfoDump(m_Folder + kLogRoot);
    m_Hooks.runFileIntegrityCheck("");
}

void TBalanceServerMainFrm::CreateEngineViews() {
    m_RunGateView = std::make_unique<CIOCPParamsView>(
        [this](int32_t id) { return m_Service.GetEngineStatistic(EEngine::RunGate, id); });
    m_MapServerView = std::make_unique<CIOCPParamsView>(
        [this](int32_t id) { return m_Service.GetEngineStatistic(EEngine::MapServer, id); });
}

void TBalanceServerMainFrm::PrepareRunTime() {
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.startTime = 0;
        m_View.caption = kServerName;
    }
    MMORPGPacketPool::Instance();
    CFPSCounter::Instance();
    GetLog()->SetLogDir(m_Folder + kLogRoot);
    CErrorLogEventNotice::Instance().Init(kServerName);
    DeleteOldLogFiles(m_Folder + kLogRoot);
    // Ready before the script host's first user looks for scripts there.
    std::error_code ec;
    std::filesystem::create_directories(m_Folder + kScriptRoot, ec);
    // A script folder that cannot be created is only logged, and the start goes on.
    if (ec) GetLog()->Warn("Can't create the script folder %s: %s", m_Folder + kScriptRoot, ec.message());
    for (int i = 0; i < static_cast<int>(LogFilterList::kItems.size()); ++i) m_LogFilter.SetTicked(i, true);
}

void TBalanceServerMainFrm::SetConsoleState(bool running) {
    SetServerState(running ? ssRunning : ssStopped);
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.running = running;
        m_View.startEnabled = !running;
        m_View.stopEnabled = running;
    }
    SetStatus(running ? "Running..." : "Disconnect");
}

void TBalanceServerMainFrm::SetStatus(const std::string& text) {
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.statusText = text;
    }
    // Runs outside the lock, so the hook may call View or StatusText without waiting on a mutex
    // its own thread holds.
    if (m_Hooks.statusChanged) m_Hooks.statusChanged(text);
}

bool TBalanceServerMainFrm::btn_StartClick() {
    // The exchange claims the start in one step: a second press while one is in progress finds the
    // flag set and returns false. Every later exit has to clear it, or neither Start nor Stop
    // would work again.
    if (!View().startEnabled || m_StartInProgress.exchange(true)) return false;
    m_CancelStart.store(false);
    m_Stopped.store(false);
    if (LaunchControl* launch = Launch()) launch->NotifyStarting();
    // The settings are applied to the service before it starts, so edits made while stopped take
    // effect now.
    btApplyClick();
    SetServerState(ssStarting);
    m_Service.SetLineNO(m_Settings.Int("edtLineNO"));
    SendServerState();
    // With no status link the step is skipped. A failed connect ends the attempt with Start still
    // enabled, so it can be pressed again.
    if (m_StatusLink && !ConnectStatusLink()) {
        m_StartInProgress.store(false);
        return false;
    }

    {
        // Stop stays pressable while connecting: it cancels the attempts.
        std::lock_guard lock(m_ViewMutex);
        m_View.startEnabled = false;
        m_View.stopEnabled = true;
    }
    btnApplyIOCPSettingsClick();
    Button4Click();
    SetStatus("Connecting to CenterGateServer...");
    // False means the wait was cancelled, since failed attempts are retried without limit.
    // StopSequence then stops the status link and restores the buttons.
    if (!StartServiceUntilDone()) {
        GetLog()->Info("TBalanceServerMainFrm::btn_StartClick cancelled before the service started");
        StopSequence();
        m_StartInProgress.store(false);
        return false;
    }
    SetStatus("Connect to CenterGateServer OK");
    if (m_StatusLink) m_StatusLink->Run();
    SetConsoleState(true);

    m_Service.StartPackProcessThread();
    ThreadManager::Instance().StartAll();
    GetLog()->Info("Starting Threads...OK!");
    GetLog()->Info("Server Start Success!");
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.startVisible = false;
        m_View.closeWarning = "You Can Open MapServerConsole.exe";
        m_View.startTime = GetTickMs();
        m_View.startDateTime = DateTimeText();
    }
    m_Launcher.Send(LauncherLink::kStarted);
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.statusLightVisible = true;
        m_View.statusLightColour = kStartLightColour;
    }
    if (LaunchControl* launch = Launch()) launch->NotifyStarted();
    m_StartInProgress.store(false);
    return true;
}

bool TBalanceServerMainFrm::StartServiceUntilDone() {
    while (!m_CancelStart.load()) {
        // Read again for each attempt, so an address or port corrected while waiting is used by
        // the next one. The map thread count is raised to kMinMapThreads if it is lower.
        const int32_t centerPort = m_Settings.Int("edtCenterGateServerPort");
        const std::string centerIP = m_Settings.Text("edtCenterGateServerIP");
        const int32_t mapThreads = std::max(m_Settings.Int("cbb_MapThreadNum"), kMinMapThreads);
        const int32_t mapPort = m_Settings.Int("edt_MapPort");
        const int32_t runGateThreads = m_Settings.Int("edtRunGateThreadNum");
        const int32_t runGatePort = m_Settings.Int("edtRunGatePort");
        const int32_t maxClients = m_Settings.Int("edtMaxClientCount");
        if (m_Service.Start(maxClients, runGatePort, runGateThreads, mapPort, mapThreads, centerIP, centerPort))
            return true;
        // Each failed attempt logs several lines: one attempt a second keeps
        // the log readable, while the 1 ms rounds keep Stop and the launcher
        // answered at once.
        const uint32_t failedAt = GetTickMs();
        // The messages are pumped at least once between attempts. A handler run from here may set
        // m_CancelStart, which ends both loops after the current round.
        do {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!m_CancelStart.load() && TickDiff(GetTickMs(), failedAt) < m_StartRetryIntervalMs);
    }
    return false;
}

void TBalanceServerMainFrm::Btn_StopClick() {
    // During a start the press may come from inside the pump loop, so the teardown is left to
    // btn_StartClick, which is still on the stack.
    if (m_StartInProgress.load()) {
        m_CancelStart.store(true);  // the Start handler stops in order once its attempt returns
        return;
    }
    StopSequence();
}

// Also runs for a cancelled start, when the service never came up. The launcher hears of the stop
// before and after the work, and m_Stopped is set last so that whoever sees it true finds the
// steps done.
void TBalanceServerMainFrm::StopSequence() {
    if (LaunchControl* launch = Launch()) launch->NotifyStopping();
    m_Service.Stop();
    SetConsoleState(false);
    // The link is stopped but kept, so a later Start can connect it again.
    if (m_StatusLink) m_StatusLink->Stop();
    ThreadManager::Instance().StopAll();
    ThreadManager::Instance().ExitAll();
    {
        std::lock_guard lock(m_ViewMutex);
        m_View.closeWarning = "You Can Close Me";
    }
    if (LaunchControl* launch = Launch()) launch->NotifyStopped();
    m_Stopped.store(true);
}

CloseQuestion TBalanceServerMainFrm::FormCloseQuery() const {
    // A started service with players gives the answer to close the run gate first; a count left on
    // a stopped service is ignored.
    if (m_Service.IsStarted() && m_Service.PlayerCount() > 0) return {true, "Close RunGate First", ""};
    return {false, "Close Sure?", "Close Ask"};
}

void TBalanceServerMainFrm::FormDestroy() {
    m_LauncherTimer = false;
    m_StateTimer = false;
    m_RunGateView.reset();
    m_MapServerView.reset();
    DestroyStatusLink();
    Log_Free();
    m_LaunchProxy.Shutdown();
    // Released last, so another server cannot take the folder while this one is still closing
    // down.
    m_Guard.Release();
}

bool TBalanceServerMainFrm::btSaveClick() { return m_Settings.Save(); }

void TBalanceServerMainFrm::btApplyClick() {
    SetDebugModule(m_Settings.Bool("cbDebugModule"));
    m_Service.SetGrading(m_Settings.Bool("btEnableWatch"));
    m_Service.SetLoginQueueCount(m_Settings.Int("edtPlayerLoginQueueCount"));
    m_Service.SetRefreshPlayerQueueInterval(static_cast<uint32_t>(m_Settings.Int("edtRefreshPlayerQueueInterval")));
    m_Service.SetServerSupportTime(SecondsToMs(m_Settings.Int("edtServerSupportTime")));
    m_Service.SetServerNO(m_Settings.Int("edtServerNO"));
    if (m_StatusLink) m_StatusLink->SetServerNumber(m_Settings.Int("edtServerNO"));
    const auto packMiB = static_cast<uint16_t>(m_Settings.Int("edtMaxRungatePack"));
    // Widened before the product: 4096 MiB is 4294967296 bytes, one more than an unsigned 32-bit
    // value can hold.
    m_Service.SetEngineOption(EEngine::RunGate, nopMaxSendBuffBytes, int64_t{packMiB} * kMiB);
    const int64_t unsentCap = int64_t{m_Settings.Int("edtMaxUnsentMiB")} * kMiB;
    for (EEngine engine : {EEngine::RunGate, EEngine::MapServer}) m_Service.SetEngineOption(engine, nopUnsentByteCap, unsentCap);
}

void TBalanceServerMainFrm::btnApplyIOCPSettingsClick() {
    for (const EngineLimit& limit : kEngineLimits) {
        // Builds names such as edtGateServerHackAttackValue; the status report reads the same
        // keys.
        const std::string key = "edtGateServer" + std::string(limit.key);
        m_Service.SetEngineOption(EEngine::RunGate, limit.option, m_Settings.Config().ReadInt(key, limit.fallback));
    }
    btSaveClick();
}

void TBalanceServerMainFrm::Button4Click() {
    for (const EngineLimit& limit : kEngineLimits) {
        const std::string key = "edtMapServer" + std::string(limit.key);
        m_Service.SetEngineOption(EEngine::MapServer, limit.option,
                                  m_Settings.Config().ReadInt(key, limit.fallback));
    }
    btSaveClick();
}

void TBalanceServerMainFrm::ProcessTimers() {
    const uint32_t now = GetTickMs();
    if (m_LauncherTimer && TickDiff(now, m_LastLauncherPump) >= kLauncherTimerMs) {
        // Stored before the handler runs, so a nested call made while it works does not fire the
        // timer again at once. Taking now instead of adding the interval means a long delay gives
        // one tick, not a burst.
        m_LastLauncherPump = now;
        tmrProcessLauncherTimer();
    }
    if (m_StateTimer && TickDiff(now, m_LastStateTick) >= kStateTimerMs) {
        m_LastStateTick = now;
        tmrStateTimer();
    }
}

void TBalanceServerMainFrm::tmrStateTimer() {
    CErrorLogEventNotice::Instance().Tick();
    SendServerState();
}

void TBalanceServerMainFrm::SendServerState() {
    const auto record = MakeServerStateRecord(GetServerState(), LocalDateTimeNow(), GetLocalIP(0));
    m_Service.SendToDataServer(record.data(), static_cast<int>(record.size()), atInner);
}

// ---- the status link ----------------------------------------------------------

void TBalanceServerMainFrm::LoadStatusTransport() {
    if (!m_Settings.Bool("edtSSEnable")) {
        GetLog()->Warn("Load  StatusNetCore fail!");
        return;
    }
    m_StatusLink = std::make_unique<CSSLogicProcess>();
    GetLog()->Info("Load  StatusNetCore successfully!");
}

bool TBalanceServerMainFrm::ConnectStatusLink() {
    SetStatus("Connecting to StatusServer...");
    const int32_t port = m_Settings.Int("edtSSPort");
    // The range is tested before the cast, which would turn 65537 into port 1.
    if (port < 0 || port > 65535 || !m_StatusLink->Connect(m_Settings.Text("edtSSIP"), static_cast<uint16_t>(port))) {
        GetLog()->Info("SSLogicProcess connect failed！");
        SetStatus("Connect to StatusServer failed");
        return false;
    }
    // Once per console object: a second Start would otherwise put the same folders into the search
    // path again.
    if (!m_ScriptPathSet) {
        // The instance folder's scripts first, then the ones shipped beside the executable.
        std::error_code ec;
        CPythonScriptEx& host = CPythonScriptEx::Instance();
        host.PrependSearchPath(ExecutableDir() + kScriptRoot);
        // The later prepend ends up in front, which is why the folder to be searched first comes
        // second here.
        host.PrependSearchPath(std::filesystem::absolute(m_Folder + kScriptRoot, ec).string());
        m_ScriptPathSet = true;
    }
    m_StatusLink->SetServerInfo(kServerName, kStatusServerType, m_Settings.Int("edtServerNO"));
    m_StatusHandler = std::make_unique<StatusRequestHandler>(m_Service, m_Settings, m_StatusLink->Requests(),
                                                             m_StatusLibrary);
    // The lambda keeps a bare pointer, so m_StatusHandler must stay alive for as long as the link
    // can deliver requests. Identity and handler are set before Start, so the first request finds
    // both.
    m_StatusLink->SetRequestHandler([handler = m_StatusHandler.get()](const MMORPGPacket& request) {
        return handler->Handle(request);
    });
    m_StatusLink->Start(true);
    m_StatusLink->SendLogin();
    GetLog()->Info("Status server connect successfully!");
    SetStatus("Connect to StatusServer OK");
    // Fails quietly when already loaded (a second Start) or when there is no library.
    m_StatusLibrary.Load(&CSSLogicProcess::SendPackFunc, m_StatusLink.get(), m_Hooks.statusLibraryFolder);
    // The original also set per-drive environment variables here; Linux has no drives.
    return true;
}

void TBalanceServerMainFrm::DestroyStatusLink() {
    // The link goes before the library, because its request handler calls into the library.
    if (m_StatusLink) m_StatusLink->Stop();
    m_StatusLink.reset();
    m_StatusLibrary.Unload();
}

void TBalanceServerMainFrm::tmrProcessLauncherTimer() {
    if (LaunchControl* launch = Launch())
        launch->Pump();
    else
        m_LauncherTimer = false;
}

bool TBalanceServerMainFrm::RemoteStart() {
    if (!View().startEnabled) return false;
    // The result is not passed on: true tells the caller that Start was enabled, even if the
    // attempt then fails or is cancelled. The call returns only when the attempt is over.
    btn_StartClick();
    return true;
}

bool TBalanceServerMainFrm::RemoteStop() {
    if (!View().stopEnabled) return false;
    // While a start is in progress this only asks for its cancellation, so true does not mean the
    // server has stopped yet.
    Btn_StopClick();
    return true;
}

bool TBalanceServerMainFrm::StopAndExitIfNoPlayers() {
    if (m_Service.PlayerCount() > 0) return false;
    Btn_StopClick();
    // The launcher is told before Exit, as the default hook ends the process and nothing after it
    // runs.
    m_Launcher.Send(LauncherLink::kExiting);
    GetLog()->Info("Application->Terminate()");
    GetLog()->Info("Close Program");
    Exit(-1);
    return true;
}

bool TBalanceServerMainFrm::RegisterLauncher(std::string_view data) {
    if (!m_Launcher.Register(data)) return false;
    // Confirmed only after Register accepts the data; a rejected registration gets no answer here.
    m_Launcher.Send(LauncherLink::kRegistered);
    return true;
}

void TBalanceServerMainFrm::OnLauncherCommand(int32_t command, std::string_view data) {
    if (command == kCmdStopAndExit)
        StopAndExitIfNoPlayers();
    else if (command == kCmdRegister)
        RegisterLauncher(data);
}

ConsoleView TBalanceServerMainFrm::View() const {
    std::lock_guard lock(m_ViewMutex);
    // The copy is made under the lock, so the caller gets fields from one moment and can use them
    // without holding it.
    return m_View;
}

std::string TBalanceServerMainFrm::StatusText() const {
    std::lock_guard lock(m_ViewMutex);
    return m_View.statusText;
}

void TBalanceServerMainFrm::Pump() {
    if (m_Hooks.pumpMessages) m_Hooks.pumpMessages();
}

// Callable without a test, because FillDefaults gave exitProcess a default. A replaced hook may
// return, so callers cannot rely on the process ending here.
void TBalanceServerMainFrm::Exit(int code) { m_Hooks.exitProcess(code); }

}  // namespace MMORPG
