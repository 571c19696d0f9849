#pragma once
// The route server's one service object. It owns the server core, the
// micro-process scheduler, the player manager and the six peer services, and
// runs all protocol work on the scheduler thread: every player flow (one
// process per player slot), the delivery of answers to waiting flows before
// each scheduling pass, and after each pass the dispatch of received packets
// to the peer services and the service's timers. Peer services never block;
// player flows wait only through DoCommand.
//
// Threads: Start, StartPackProcessThread, Stop and the setters are the
// console's; everything else runs on the scheduler thread, except PushSend
// (any thread). Counters the console reads are atomic.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "players/BaseService.h"
#include "core/CMicroProcessManager.h"
#include "core/CServerCore.h"
#include "players/IMapRegistry.h"
#include "players/PlayerCounters.h"
#include "players/PlayerManager.h"
#include "packet/MMORPGPacket.h"
#include "runtime/ThreadManager.h"
#include "runtime/TickManager.h"

namespace MMORPG {

class INetProcess;

// The six peer services, by the kind of peer they serve.
enum class EPeerService : int {
    RunGate,
    DataServer,
    MapServer,
    GameServer,
    InterfaceServer,
    CenterGateServer,
    Count,
};

// The body of every player slot's flow; returns only when the service stops.
using PlayerLifeHook = std::function<void(PlayerObj* player)>;

class MMORPGService {
public:
    static constexpr const char* kPackProcessThreadName = "ThreadPackProcess Processer";
    // The service's periodic work, one gate of its tick manager each.
    static constexpr int kAnswerTick = 0;  // the answer delivery
    static constexpr int kLoginQueueTick = 1;
    static constexpr int kSecondTick = 2;
    static constexpr int kHeartbeatTick = 3;
    static constexpr int kServerSupportTick = 4;
    static constexpr uint32_t kAnswerTickMs = 100;
    static constexpr uint32_t kDefaultRefreshPlayerQueueInterval = 10000;
    static constexpr uint32_t kDefaultServerSupportTime = 300000;
    static constexpr uint32_t kSecondMs = 1000;
    static constexpr uint32_t kHeartbeatMs = 30000;
    static constexpr uint16_t kServerSupportLogType = 118;
    static constexpr uint8_t kVersionSubType = 15;

    // The process's service, created on first use and never destroyed.
    static MMORPGService& GetInstance();

    // `threads` registers the worker threads (tests pass their own).
    explicit MMORPGService(ThreadManager& threads = ThreadManager::Instance());
    MMORPGService(const MMORPGService&) = delete;
    MMORPGService& operator=(const MMORPGService&) = delete;
    virtual ~MMORPGService();

    // ---- life cycle (console) ----
    // Connects the center gate, listens for RunGates and map servers, makes the
    // player pool and starts the scheduler with one process per slot. False
    // when already started or when a step fails (nothing is left running then).
    bool Start(int32_t playerPoolSize, uint16_t runGatePort, int32_t runGateThreads, uint16_t mapServerPort,
               int32_t mapServerThreads, const std::string& centerGateIP, uint16_t centerGatePort);
    // After a successful Start: the server core's threads and the packet-process
    // thread, registered with the thread manager (which starts them).
    void StartPackProcessThread();
    // Ends every player flow and the scheduler, then closes the links.
    void Stop();
    bool IsStarted() const { return m_Started.load(std::memory_order_acquire); }
    // The RunGate, center gate and map server services are all prepared.
    bool IsAllServiceReady() const;

    // Tests and benchmarks: Start sets the scheduler up on the calling thread,
    // which then drives it pass by pass with RunOnce (and ends it with Stop).
    void SetSchedulerOnCallerThread(bool here) { m_SchedulerHere = here; }
    bool RunOnce() { return m_MicroProcessManager->RunOnce(); }

    // ---- console requests ----
    // Any thread: runs `task` on the scheduler thread at the end of its next
    // pass, where the players and services may be read and changed. False,
    // dropping the task, while the service is not started or when
    // kMaxPostedTasks wait; tasks still waiting at Stop are dropped.
    static constexpr size_t kMaxPostedTasks = 64;
    bool PostToScheduler(std::function<void()> task);

    // ---- sending ----
    // A pooled packet with this header, direction and payload; null when the
    // pool has none. The one builder of every packet the services originate.
    // A packet for a RunGate or map server names the connection: its client
    // index and serial (IServerObj::GetSerial) as the service last saw them.
    static MMORPGPacket* MakePacket(uint8_t src, uint8_t dest, int dir, uint16_t playerIndex, uint32_t sessionID,
                                    uint8_t packType, const void* data, int length, uint32_t clientIndex = 0,
                                    uint32_t clientSerial = 0);
    // MakePacket in two steps: a pooled packet with a copy of the payload, and
    // the addressing, which a received packet passed on unchanged gets alone.
    static PacketPtr PacketWithBody(const void* data, int length);
    static void Address(MMORPGPacket& packet, uint8_t src, uint8_t dest, int dir, uint16_t playerIndex,
                        uint32_t sessionID, uint8_t packType, uint32_t clientIndex = 0, uint32_t clientSerial = 0);
    // Hands a pooled packet to the server core for routing when both its server
    // types are valid (1 to 13); otherwise logs it and gives it back to the pool.
    bool PushSend(MMORPGPacket* packet);
    bool SendToLoginServer(uint8_t srcServerType, const void* data, int length, uint8_t packType, uint32_t sessionID);
    bool SendToDataServer(const void* data, int length, uint8_t packType);
    // Tells a RunGate to drop one of its clients that has no player slot.
    void ServiceRunGateKickPlayer(uint32_t runGate, uint32_t runGateSerial, int32_t indexInRunGate, uint32_t sessionID,
                                  uint8_t reason);
    // Announces the language version (1 GB, 2 BIG5) to every registered map
    // server; the next service tick sends it.
    void SetAllServerVersion(int32_t version);
    // One packet to every connected RunGate / map server connection, addressed
    // to the connection (PlayerIndex -1); returns the number sent.
    int SendToAllRunGates(const void* data, int length, uint8_t packType);
    int SendToAllConnectedMapServers(const void* data, int length, uint8_t packType);

    // ---- waiting and answering ----
    // From inside a player flow: waits for `action` (0 ms: no time-out). True
    // when the awaited answer came; otherwise the reason is GetLastErrorInfo.
    static bool DoCommand(int32_t action, uint32_t timeoutMs);
    // Queues an answer for the player's flow; safe whether or not it waits yet.
    void ServiceDoResponseActionInQueue(PlayerObj* player, int32_t action, int32_t errorInfo);
    // Ends the process's wait: with success for the awaited action, with
    // `errorInfo` for any other.
    void ServiceDoResponseAction(PlayerObj* player, CMicroProcess* process, int32_t action, int32_t errorInfo);

    // ---- scheduler thread ----
    // One received packet to the peer service of its direction.
    void DispatchPack(PacketPtr packet);
    // When this service tick began; players stamp their activity with it.
    uint32_t GetCurPassTime() const { return m_CurPassTime.load(std::memory_order_relaxed); }
    void AddOverTimeKick() { m_OverTimeKickCount.fetch_add(1, std::memory_order_relaxed); }

    // ---- parts ----
    // Installs a peer service (before Start); the map server service's registry
    // becomes the line's map registry.
    void SetPeerService(EPeerService which, std::unique_ptr<BaseService> service);
    BaseService* GetPeerService(EPeerService which) const { return m_Services[Slot(which)].get(); }
    // The line's map registry, null until a map server service is installed.
    IMapRegistry* GetMapRegistry() const { return m_MapRegistry; }
    // Replaces the player manager (before Start).
    void SetPlayerManager(std::unique_ptr<PlayerManager> manager);
    // Before Start.
    void SetPlayerLifeHook(PlayerLifeHook hook) { m_PlayerLifeHook = std::move(hook); }
    // Runs the life hook for the player, if one is set (on its process's fiber).
    void RunPlayerLife(PlayerObj* player);
    PlayerManager& GetPlayerManager() { return *m_PlayerManager; }
    CServerCore& GetServerCore() { return *m_ServerCore; }
    CMicroProcessManager& GetMicroProcessManager() { return *m_MicroProcessManager; }
    TickManager& GetTickManager() { return *m_TickManager; }

    // ---- settings (console Apply) ----
    void SetPlayerLoginQueueCount(int32_t count) { m_PlayerManager->SetLoginQueueLimit(count); }
    void SetRefreshPlayerQueueInterval(uint32_t ms) { m_RefreshPlayerQueueInterval.store(ms, std::memory_order_relaxed); }
    uint32_t GetRefreshPlayerQueueInterval() const { return m_RefreshPlayerQueueInterval.load(std::memory_order_relaxed); }
    // 0 stands for the default of 300000 ms.
    void SetServerSupportTime(uint32_t ms);
    uint32_t GetServerSupportTime() const { return m_ServerSupportTime.load(std::memory_order_relaxed); }
    // The configured line number; the service keeps it less one.
    void SetLineNO(int32_t lineNO) { m_LineIndex.store(lineNO - 1, std::memory_order_relaxed); }
    int32_t GetLineIndex() const { return m_LineIndex.load(std::memory_order_relaxed); }
    void SetServerNO(int32_t serverNO) { m_ServerNO.store(serverNO, std::memory_order_relaxed); }
    int32_t GetServerNO() const { return m_ServerNO.load(std::memory_order_relaxed); }
    void SetGrading(bool on) { m_ServerCore->SetGrading(on); }

    // ---- counters (console) ----
    // Player slots in use: the close query refuses while it is not 0.
    int32_t GetOnlinePlayerCount() const { return m_PlayerManager->GetInUseCount(); }
    int32_t GetOverTimeKickCount() const { return m_OverTimeKickCount.load(std::memory_order_relaxed); }
    uint32_t GetSchedulerThreadID() const { return m_SchedulerThreadID.load(std::memory_order_relaxed); }
    uint32_t GetAnswerStepDuration() const { return m_AnswerStepDuration.load(std::memory_order_relaxed); }
    uint32_t GetServiceTickDuration() const { return m_ServiceTickDuration.load(std::memory_order_relaxed); }
    // Changes of map and kicks since the process started (metrics).
    PlayerCounters& GetPlayerCounters() { return m_PlayerCounters; }

private:
    static size_t Slot(EPeerService which) { return static_cast<size_t>(which); }
    bool StartScheduler(int32_t processNumber);
    void InstallSchedulerHooks();
    void UnbindPlayers();

    // Scheduler hooks (InstallSchedulerHooks binds them).
    void OnPassEnd(CMicroProcessManager& manager, bool& idle);
    // True when it ran any.
    bool RunPostedTasks();
    void ServiceOnInit();
    void DeliverAnswers(bool& idle);
    // True when it dispatched received packets.
    bool ServiceTick();
    bool ThreadWorkThread();
    uint32_t MsToNextTimer(uint32_t now) const;
    TickObj& Gate(int type) const { return *m_TickManager->GetTick(type); }
    void InstallGates();
    // The intervals the console may change, into their gates.
    void SyncGateIntervals();
    void ProcessLoginQueue(uint32_t now);
    void ProcessSecond(uint32_t now);
    void ProcessHeartbeats(uint32_t now);
    void ProcessServerSupport(uint32_t now);
    void SendServerSupportReport();
    void AnnounceVersion();

    int32_t ThreadPackProcess();
    bool FrameAndRoute();
    int SendToAllConnected(INetProcess& listener, uint8_t dest, int dir, const void* data, int length, uint8_t packType);
    void SendHeartbeatToCenterGate(uint8_t dest, int dir);

    // Owned parts and state, in the order they are made.
    std::unique_ptr<TickManager> m_TickManager;
    std::unique_ptr<PlayerManager> m_PlayerManager;
    std::atomic<bool> m_Started{false};
    std::array<std::unique_ptr<BaseService>, static_cast<size_t>(EPeerService::Count)> m_Services;
    IMapRegistry* m_MapRegistry = nullptr;
    std::atomic<int32_t> m_PendingVersion{0};  // handed from the console to the next service tick
    std::atomic<uint32_t> m_RefreshPlayerQueueInterval{kDefaultRefreshPlayerQueueInterval};
    std::atomic<uint32_t> m_CurPassTime{0};
    std::atomic<int32_t> m_OverTimeKickCount{0};
    PlayerCounters m_PlayerCounters;
    std::atomic<uint32_t> m_SchedulerThreadID{0};
    std::atomic<uint32_t> m_AnswerStepDuration{0};
    std::atomic<uint32_t> m_ServiceTickDuration{0};
    // Scheduler thread: the packets one pass took from the receive queue; room
    // for more than kKeepReceived goes back after the flood that grew it.
    static constexpr size_t kKeepReceived = 4096;
    // Engine messages (reads, mostly) framed in one pass from which on the
    // packet-process thread is asked to frame alongside the scheduler.
    static constexpr int kHandOffFraming = 16;
    // Reads of each listener framed before their packets are routed (a read
    // is at most 4 KiB: some hundreds of small packets, which stay in the
    // cache), and at most in one pass (a few megabytes).
    static constexpr int kReadsARound = 2;
    static constexpr int kReadsAPass = 512;
    std::vector<PacketPtr> m_Received;
    bool m_AnswersWaiting = false;  // scheduler thread: an answer waits for the answer tick
    bool m_ServerSupportStarted = false;  // the first tick only notes its time
    std::atomic<uint32_t> m_ServerSupportTime{kDefaultServerSupportTime};
    std::atomic<int32_t> m_LineIndex{0};
    std::atomic<int32_t> m_ServerNO{0};
    ThreadManager& m_Threads;
    std::unique_ptr<CServerCore> m_ServerCore;
    std::unique_ptr<CMicroProcessManager> m_MicroProcessManager;
    PlayerLifeHook m_PlayerLifeHook;
    std::mutex m_PostedLock;
    std::vector<std::function<void()>> m_Posted;
    bool m_SchedulerHere = false;
};

}  // namespace MMORPG
