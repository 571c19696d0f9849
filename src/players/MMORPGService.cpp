#include "players/MMORPGService.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "runtime/DateTimeValue.h"
#include "players/MMORPGServiceAPI.h"
#include "core/PlayerActions.h"
#include "records/tagDBServerLogRec.h"
#include "net/INetProcess.h"
#include "net/QZNetDefine.h"
#include "packet/ByteIO.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/Log4Vorn.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {
namespace {
constexpr uint16_t kToConnection = 0xFFFF;  // PlayerIndex -1: for the connection itself, not a player
constexpr uint8_t kKickCommand = 1;
constexpr uint8_t kKickSubCommand = 4;
}  // namespace

MMORPGService& MMORPGService::GetInstance() {
    static MMORPGService* const instance = new MMORPGService();
    return *instance;
}

MMORPGService::MMORPGService(ThreadManager& threads)
    : m_TickManager(std::make_unique<TickManager>()),
      m_PlayerManager(std::make_unique<PlayerManager>(this)),
      m_Threads(threads),
      m_ServerCore(std::make_unique<CServerCore>(threads)),
      m_MicroProcessManager(std::make_unique<CMicroProcessManager>()) {
    InstallGates();
    // What the links receive wakes the scheduler, which dispatches it.
    m_ServerCore->SetRecvWaker(&m_MicroProcessManager->GetWaker());
    // ... and so does what the engines read: the scheduler frames it itself.
    m_ServerCore->SetNetWaker(&m_MicroProcessManager->GetWaker());
    InstallSchedulerHooks();
}

// The answer delivery, the second and the server support report open once
// strictly more than their interval has passed; the login queue refresh and
// the heartbeat once the interval itself has.
void MMORPGService::InstallGates() {
    m_TickManager->SetTick(kAnswerTick, kAnswerTickMs);
    m_TickManager->SetTick(kLoginQueueTick, kDefaultRefreshPlayerQueueInterval);
    m_TickManager->SetTick(kSecondTick, kSecondMs);
    m_TickManager->SetTick(kHeartbeatTick, kHeartbeatMs);
    m_TickManager->SetTick(kServerSupportTick, kDefaultServerSupportTime);
    Gate(kLoginQueueTick).SetOpensAtInterval(true);
    Gate(kHeartbeatTick).SetOpensAtInterval(true);
}

void MMORPGService::SyncGateIntervals() {
    Gate(kLoginQueueTick).SetInterval(GetRefreshPlayerQueueInterval());
    Gate(kServerSupportTick).SetInterval(GetServerSupportTime());
}

// The scheduler runs flows over the players and the services: it ends first.
MMORPGService::~MMORPGService() { m_MicroProcessManager->Stop(); }

// ---- life cycle -------------------------------------------------------------

bool MMORPGService::Start(int32_t playerPoolSize, uint16_t runGatePort, int32_t runGateThreads, uint16_t mapServerPort,
                          int32_t mapServerThreads, const std::string& centerGateIP, uint16_t centerGatePort) {
    if (IsStarted()) return false;
    if (!m_ServerCore->Start(runGatePort, runGateThreads, mapServerPort, mapServerThreads, centerGateIP, centerGatePort)) {
        Log4Vorn::Instance().LogInfo(0, 0, "m_ServerCore->Start() fail");
        return false;
    }
    m_PlayerManager->SetPoolSize(playerPoolSize);
    if (!StartScheduler(playerPoolSize)) {
        // The console retries the whole start: links left open would make every retry fail.
        GetLog()->Error("%s", m_MicroProcessManager->GetErrorText());
        m_ServerCore->Stop();
        return false;
    }
    m_Started.store(true, std::memory_order_release);
    return true;
}

bool MMORPGService::StartScheduler(int32_t processNumber) {
    return m_SchedulerHere ? m_MicroProcessManager->StartHere(processNumber) : m_MicroProcessManager->Start(processNumber);
}

void MMORPGService::StartPackProcessThread() {
    m_ServerCore->StartThreads();
    // The console ends every registered thread at stop, so a later start registers it again.
    if (!m_Threads.IsRegistered(kPackProcessThreadName))
        m_Threads.AddThread(kPackProcessThreadName, [this](int32_t) { return ThreadPackProcess(); })
            ->SetWaker(m_ServerCore->GetPackProcessWaker());
}

int32_t MMORPGService::ThreadPackProcess() {
    // Another round at once while the traffic lasts; asleep until a busy pass
    // of the scheduler hands framing over again (FrameAndRoute).
    CServerCore& core = GetServerCore();
    if (core.ProcessNetMessages() > 0) return 0;
    // Nothing wakes this thread when the service drains a full queue: look again soon.
    return core.IsRecvQueueFull() ? CServerCore::kRecvQueueFullSleepMs : CServerCore::kIdleSleepMs;
}

void MMORPGService::Stop() {
    m_MicroProcessManager->Stop();
    UnbindPlayers();
    m_ServerCore->Stop();
    m_Started.store(false, std::memory_order_release);
    // Nothing runs them any more: what they answer is answered by their end.
    std::lock_guard lock(m_PostedLock);
    m_Posted.clear();
}

// The processes are gone once the scheduler has ended; no slot may keep pointing at one.
void MMORPGService::UnbindPlayers() {
    for (int32_t i = 0; i < m_PlayerManager->GetPoolSize(); ++i)
        if (PlayerObj* player = m_PlayerManager->GetPlayerByIndex(i)) player->SetMicroProcess(nullptr);
}

bool MMORPGService::IsAllServiceReady() const {
    for (EPeerService which : {EPeerService::RunGate, EPeerService::CenterGateServer, EPeerService::MapServer}) {
        const BaseService* service = GetPeerService(which);
        if (!service || !service->IsPrepared()) return false;
    }
    return true;
}

// ---- parts ------------------------------------------------------------------

void MMORPGService::SetPeerService(EPeerService which, std::unique_ptr<BaseService> service) {
    if (IsStarted() || which == EPeerService::Count) {
        GetLog()->Error("MMORPGService::SetPeerService refused, service = %d, started = %d", static_cast<int>(which),
                        IsStarted() ? 1 : 0);
        return;
    }
    if (which == EPeerService::MapServer) m_MapRegistry = service ? service->GetMapRegistry() : nullptr;
    m_Services[Slot(which)] = std::move(service);
}

void MMORPGService::SetPlayerManager(std::unique_ptr<PlayerManager> manager) {
    if (IsStarted() || !manager) {
        GetLog()->Error("MMORPGService::SetPlayerManager refused, started = %d", IsStarted() ? 1 : 0);
        return;
    }
    m_PlayerManager = std::move(manager);
}

void MMORPGService::RunPlayerLife(PlayerObj* player) {
    if (m_PlayerLifeHook) m_PlayerLifeHook(player);
}

void MMORPGService::SetServerSupportTime(uint32_t ms) {
    m_ServerSupportTime.store(ms == 0 ? kDefaultServerSupportTime : ms, std::memory_order_relaxed);
}

// ---- sending ----------------------------------------------------------------

MMORPGPacket* MMORPGService::MakePacket(uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint32_t sessionID,
                                        uint8_t packType, const void* data, int length, uint32_t clientIndex,
                                        uint32_t clientSerial) {
    PacketPtr packet = PacketWithBody(data, length);
    if (packet) Address(*packet, src, dest, dir, playerIndex, sessionID, packType, clientIndex, clientSerial);
    return packet.release();
}

PacketPtr MMORPGService::PacketWithBody(const void* data, int length) {
    PacketPtr packet(AllocPacket());
    if (packet && length != 0) packet->ReadData(data, length);
    return packet;
}

void MMORPGService::Address(MMORPGPacket& packet, uint8_t src, uint8_t dest, int dir, uint16_t playerIndex,
                            uint32_t sessionID, uint8_t packType, uint32_t clientIndex, uint32_t clientSerial) {
    packet.SetSrcServerType(src);
    packet.SetDestServerType(dest);
    packet.SetPackDir(dir);
    packet.SetPlayerIndex(playerIndex);
    packet.SetSessionID(sessionID);
    packet.SetType(packType);
    packet.SetClientIndex(clientIndex);
    packet.SetClientSerial(clientSerial);
}

bool MMORPGService::PushSend(MMORPGPacket* packet) {
    if (!packet) return false;
    const int src = packet->GetSrcServerType();
    const int dest = packet->GetDestServerType();
    if (!IsValidServerType(src) || !IsValidServerType(dest)) {
        GetLog()->Warn("MMORPGService::PushSend with Wrong SrcServerType = %d,DestServerType = %d ", src, dest);
        FreePacket(packet);  // nobody else holds it: keeping it would leak it from the pool
        return false;
    }
    return m_ServerCore->PushSend(packet);
}

bool MMORPGService::SendToLoginServer(uint8_t srcServerType, const void* data, int length, uint8_t packType,
                                      uint32_t sessionID) {
    return PushSend(MakePacket(srcServerType, stLoginServer, BALANCESERVER_TO_LOGINSERVER, 0, sessionID, packType, data,
                               length));
}

bool MMORPGService::SendToDataServer(const void* data, int length, uint8_t packType) {
    return PushSend(MakePacket(stBalanceServer, stDataServer, BALANCESERVER_TO_DATASERVER, 0, 0, packType, data, length));
}

void MMORPGService::ServiceRunGateKickPlayer(uint32_t runGate, uint32_t runGateSerial, int32_t indexInRunGate,
                                             uint32_t sessionID, uint8_t reason) {
    if (indexInRunGate == -1) {
        GetLog()->Warn("MMORPGService::ServiceRunGateKickPlayer  playerIndexInRunGate == -1");
        return;
    }
    const uint8_t payload[] = {kKickCommand, kKickSubCommand, reason};
    PushSend(MakePacket(stBalanceServer, stRunGate, BALANCESERVER_TO_RUNGATE, static_cast<uint16_t>(indexInRunGate),
                        sessionID, atKickOutPlayer, payload, sizeof payload, runGate, runGateSerial));
}

// The map registry belongs to the scheduler thread, and the console asks for
// this: the version is handed over and announced by the next service tick.
void MMORPGService::SetAllServerVersion(int32_t version) {
    if (version != 1 && version != 2) {
        GetLog()->Fatal("MMORPGService::SetAllServerVersion Language Version invalid:%d !", version);
        return;
    }
    m_PendingVersion.store(version, std::memory_order_release);
    m_MicroProcessManager->Wake();
}

void MMORPGService::AnnounceVersion() {
    const int32_t version = m_PendingVersion.exchange(0, std::memory_order_acq_rel);
    if (version == 0 || !m_MapRegistry) return;
    std::array<uint8_t, 5> payload{};
    size_t pos = 0;
    WriteByte(payload.data(), pos, kVersionSubType);
    WriteDWord(payload.data(), pos, static_cast<uint32_t>(version));
    m_MapRegistry->SendToAllMapServer(payload.data(), static_cast<int>(pos), atInner);
}

int MMORPGService::SendToAllRunGates(const void* data, int length, uint8_t packType) {
    return SendToAllConnected(m_ServerCore->GetRunGateCore(), stRunGate, BALANCESERVER_TO_RUNGATE, data, length, packType);
}

int MMORPGService::SendToAllConnectedMapServers(const void* data, int length, uint8_t packType) {
    return SendToAllConnected(m_ServerCore->GetMapServerCore(), stMapServer, BALANCESERVER_TO_MAPSERVER, data, length,
                              packType);
}

// The listener's own list of online connections belongs to the framing
// thread; the engine's slots may be asked from any thread.
int MMORPGService::SendToAllConnected(INetProcess& listener, uint8_t dest, int dir, const void* data, int length,
                                      uint8_t packType) {
    IQZNetService& engine = listener.Engine();
    const auto slots = static_cast<uint32_t>(engine.GetStatistic(nsMaxClient));
    int sent = 0;
    for (uint32_t i = 0; i < slots; ++i) {
        const IQZNetClient* client = engine.GetClient(i);
        // A slot the listener has not taken up yet has no connection object to write through.
        if (!client || !client->IsValid() || !client->GetUserData()) continue;
        if (PushSend(MakePacket(stBalanceServer, dest, dir, kToConnection, 0, packType, data, length, i,
                                IServerObj::kAnyConnection)))
            ++sent;
    }
    return sent;
}

// ---- waiting and answering ----------------------------------------------------

bool MMORPGService::DoCommand(int32_t action, uint32_t timeoutMs) {
    CMicroProcess* process = CMicroProcessManager::GetCurrentProcess();
    if (!process) {
        GetLog()->Error("MMORPGService::DoCommand Error, state = %d, Action = %d", -1, action);
        return false;
    }
    if (process->WaitFor(action, timeoutMs) == MICRO_WAIT_ABANDONED) {
        GetLog()->Error("MMORPGService::DoCommand Error, state = %d, Action = %d", process->GetState(), action);
        return false;
    }
    return process->GetErrorInfo() == 0;
}

void MMORPGService::ServiceDoResponseActionInQueue(PlayerObj* player, int32_t action, int32_t errorInfo) {
    if (!player) return;
    player->PushAnswer(action, errorInfo);
    m_AnswersWaiting = true;
}

void MMORPGService::ServiceDoResponseAction(PlayerObj* player, CMicroProcess* process, int32_t action, int32_t errorInfo) {
    if (!process) return;
    if (process->GetState() != psWaitFor) {
        GetLog()->Error("MMORPGService::ServiceDoResponseAction SessionID = %d,PlayerID = %d,State(%d )!= psWaitFor(%d)",
                        player ? player->GetSessionID() : 0, player ? player->GetPlayerID() : 0, process->GetState(),
                        static_cast<int32_t>(psWaitFor));
        // Nothing waits: the reason the last wait ended must stay readable.
        return;
    }
    process->SetErrorInfo(0);
    if (!process->Answer(action)) {
        process->SetErrorInfo(errorInfo);
        process->Wake();
    }
}

// ---- scheduler hooks ----------------------------------------------------------

// OnProcessRun and OnCanRun stay unset: the scheduler then does what the
// service's versions would (nothing more to run, every process may run).
void MMORPGService::InstallSchedulerHooks() {
    CMicroProcessManager& manager = *m_MicroProcessManager;
    manager.SetOnProcessStart([this](CMicroProcess* process) { MMORPGServiceAPI::OnCreatePlayer(*this, process); });
    manager.SetOnPassBegin([this](CMicroProcessManager*, bool& idle) { DeliverAnswers(idle); });
    manager.SetOnPassEnd([this](CMicroProcessManager* m, bool& idle) { OnPassEnd(*m, idle); });
    manager.SetOnStart([this](CMicroProcessManager*, bool&) { ServiceOnInit(); });
}

void MMORPGService::OnPassEnd(CMicroProcessManager& manager, bool& idle) {
    if (RunPostedTasks()) idle = false;
    if (ServiceTick()) idle = false;
    // What the pass routed goes out now, one write per connection.
    m_ServerCore->SendAll();
    manager.LimitSleep(MsToNextTimer(GetTickMs()));
}

bool MMORPGService::PostToScheduler(std::function<void()> task) {
    if (!IsStarted()) return false;
    {
        std::lock_guard lock(m_PostedLock);
        if (m_Posted.size() >= kMaxPostedTasks) return false;
        m_Posted.push_back(std::move(task));
    }
    m_MicroProcessManager->Wake();
    return true;
}

bool MMORPGService::RunPostedTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_PostedLock);
        tasks.swap(m_Posted);
    }
    for (const std::function<void()>& task : tasks) task();
    return !tasks.empty();
}

// Every run of the scheduler starts its timers afresh.
void MMORPGService::ServiceOnInit() {
    Log4Vorn::Instance().LogWarn(0, 0, "MMORPGService::ServiceOnInit, ThreadID = %d", static_cast<int32_t>(gettid()));
    for (int type : {kLoginQueueTick, kSecondTick, kHeartbeatTick}) Gate(type).Reset();
    m_ServerSupportStarted = false;
    m_SchedulerThreadID.store(0, std::memory_order_relaxed);
    // The scheduler's own thread routes what the flows and services send;
    // driven from a caller's thread (tests), the packets stay in the send queue.
    if (!m_SchedulerHere) m_ServerCore->RouteOnThisThread();
}

void MMORPGService::DeliverAnswers(bool& idle) {
    const uint32_t start = GetTickMs();
    if (!Gate(kAnswerTick).IsDue(start)) return;
    bool delivered = false;
    bool waiting = false;
    const int32_t size = m_PlayerManager->GetPoolSize();
    for (int32_t i = 0; i < size; ++i) {
        PlayerObj* player = m_PlayerManager->GetPlayerByIndex(i);
        if (!player) continue;
        delivered |= player->ProcessPlayerAnswerWait();
        waiting |= player->GetAnswerCount() != 0;
    }
    m_AnswersWaiting = waiting;
    if (delivered) idle = false;
    m_AnswerStepDuration.store(TickDiff(GetTickMs(), start), std::memory_order_relaxed);
}

bool MMORPGService::ServiceTick() {
    const uint32_t now = GetTickMs();
    if (m_SchedulerThreadID.load(std::memory_order_relaxed) == 0)
        m_SchedulerThreadID.store(static_cast<uint32_t>(gettid()), std::memory_order_relaxed);
    m_CurPassTime.store(now, std::memory_order_relaxed);
    const bool dispatched = FrameAndRoute();
    SyncGateIntervals();
    ProcessLoginQueue(now);
    ProcessSecond(now);
    ProcessHeartbeats(now);
    ProcessServerSupport(now);
    AnnounceVersion();
    m_ServiceTickDuration.store(TickDiff(GetTickMs(), now), std::memory_order_relaxed);
    return dispatched;
}

// The scheduler frames what the engines read: a packet reaches its service
// without waking another thread on the way. It frames a few reads at a time
// and routes their packets at once, so a read's packets are made, routed and
// back in the pool while this core's cache still holds them: a pass that
// framed a flood whole before routing any touched every packet cold. A pass
// frames at most kReadsAPass reads; the rest waits for the next pass, which
// follows at once, so a flood never keeps the flows or the writes waiting.
// A pass that found many reads waiting wakes the packet-process thread,
// which then frames alongside, on the other core, while the traffic lasts;
// the framing lock keeps it to one of the two at a time.
bool MMORPGService::FrameAndRoute() {
    bool busy = false;
    int framed = 0;
    for (;;) {
        const int taken = m_ServerCore->ProcessNetMessages(kReadsARound);
        framed += taken;
        const bool routed = ThreadWorkThread();
        busy = busy || routed || taken > 0;
        if (taken == 0 || framed >= kReadsAPass) break;
    }
    if (framed >= kHandOffFraming) m_ServerCore->GetPackProcessWaker().Wake();
    return busy;
}

// Drains the queue as this round found it, in one take. What arrives meanwhile
// waits for the next round: under a flood the framing thread refills the queue
// as fast as it empties, and a round that chased it routed hundreds of
// thousands of packets before writing any or letting a flow run.
bool MMORPGService::ThreadWorkThread() {
    m_ServerCore->TakeRecv(m_Received);
    const size_t taken = m_Received.size();
    m_ServerCore->SetRecvHeld(static_cast<int>(taken));
    // Each packet was last written on another core: ask for the next ones
    // while this one is routed.
    for (size_t i = 0; i < taken; ++i) {
        if (i + 2 < taken) m_Received[i + 2]->PrefetchObject();
        if (i + 1 < taken) m_Received[i + 1]->PrefetchBody();
        DispatchPack(std::move(m_Received[i]));
        m_ServerCore->SetRecvHeld(static_cast<int>(taken - i - 1));
    }
    // The handles are empty now; a flood's room goes back once it is over.
    if (!ShrinkAfterSurge(m_Received, taken, kKeepReceived)) m_Received.clear();
    return taken > 0;
}

// The scheduler sleeps at most until the first of the service's gates opens.
uint32_t MMORPGService::MsToNextTimer(uint32_t now) const {
    uint32_t next = Gate(kSecondTick).MsUntilDue(now);
    next = std::min(next, Gate(kLoginQueueTick).MsUntilDue(now));
    next = std::min(next, Gate(kHeartbeatTick).MsUntilDue(now));
    if (m_ServerSupportStarted) next = std::min(next, Gate(kServerSupportTick).MsUntilDue(now));
    if (m_AnswersWaiting) next = std::min(next, Gate(kAnswerTick).MsUntilDue(now));
    return next;
}

void MMORPGService::DispatchPack(PacketPtr packet) {
    EPeerService which;
    switch (packet->GetPackDir()) {
        case RUNGATE_TO_BALANCESERVER: which = EPeerService::RunGate; break;
        case MAPSERVER_TO_BALANCESERVER: which = EPeerService::MapServer; break;
        case CENTERGATESERVER_TO_RAZOZIDAZIZ: which = EPeerService::CenterGateServer; break;
        default:
            GetLog()->Error("MMORPGService::ThreadWorkThread, Error Pack Dir = %d", packet->GetPackDir());
            return;
    }
    BaseService* service = GetPeerService(which);
    if (!service) {
        GetLog()->Error("MMORPGService::ThreadWorkThread, no service for Pack Dir = %d", packet->GetPackDir());
        return;
    }
    service->ProcessPack(std::move(packet));
}

void MMORPGService::ProcessLoginQueue(uint32_t now) {
    PlayerManager& players = *m_PlayerManager;
    if (Gate(kLoginQueueTick).IsDue(now)) players.RefreshLoginQueue();
    if (players.GetLoginQueueCount() == 0) return;
    const int32_t room = players.GetLoginQueueLimit() - players.GetLoginQueueAdmitted();
    for (int32_t i = 0; i < room; ++i) {
        PlayerObj* player = players.PopPlayerInLoginQueue();
        if (!player) break;
        // 103 ends whatever wait the flow is in when it leaves the queue.
        ServiceDoResponseActionInQueue(player, paLeaveLoginQueue, ET_ANSWER_MISMATCH);
    }
}

void MMORPGService::ProcessSecond(uint32_t now) {
    if (Gate(kSecondTick).IsDue(now)) m_PlayerManager->OnSecond(now);
}

void MMORPGService::ProcessHeartbeats(uint32_t now) {
    if (!Gate(kHeartbeatTick).IsDue(now)) return;
    SendToAllRunGates(nullptr, 0, atHeart);
    SendToAllConnectedMapServers(nullptr, 0, atHeart);
    SendHeartbeatToCenterGate(stGameServer, BALANCESERVER_TO_GAMESERVER);
    SendHeartbeatToCenterGate(stDataServer, BALANCESERVER_TO_DATASERVER);
}

void MMORPGService::SendHeartbeatToCenterGate(uint8_t dest, int dir) {
    if (MMORPGPacket* packet = MakePacket(stBalanceServer, dest, dir, 0, 0, atHeart, nullptr, 0))
        m_ServerCore->PushToCenterGate(packet);
}

void MMORPGService::ProcessServerSupport(uint32_t now) {
    TickObj& gate = Gate(kServerSupportTick);
    if (!m_ServerSupportStarted) {
        m_ServerSupportStarted = true;
        gate.Reset(now);
        return;
    }
    if (gate.IsDue(now)) SendServerSupportReport();
}

void MMORPGService::SendServerSupportReport() {
    const int32_t load = m_PlayerManager->GetLoadPercent();
    tagDBServerLogRec record;
    record.Type = tagDBServerLogRec::kToDataServer;
    record.LogType = kServerSupportLogType;
    record.LogTime = LocalDateTimeNow();
    record.Value2 = static_cast<uint32_t>(load);
    const auto bytes = record.GetBuffer();
    SendToDataServer(bytes.data(), static_cast<int>(bytes.size()), atInner);

    std::array<uint8_t, 5> payload{};
    size_t pos = 0;
    WriteByte(payload.data(), pos, 0);
    WriteDWord(payload.data(), pos, static_cast<uint32_t>(load));
    SendToAllRunGates(payload.data(), static_cast<int>(pos), 0);
}

}  // namespace MMORPG
