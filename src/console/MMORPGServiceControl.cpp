/*
 * Drives the service for the console: it starts it, copies its figures and carries out operator
 * actions. Work on the player manager is posted to the scheduler thread, so a true result there
 * means the work was queued, not that it is done. The posted lambdas capture this object, which
 * therefore has to outlive them. Player copies come back through a shared pointer under
 * m_WatchLock, and the atomic m_WatchAsked keeps requests to one at a time. Listener figures are
 * read directly on the calling thread by walking the engine's slots.
 */
#include "console/MMORPGServiceControl.h"

#include "net/IQZNetService.h"
#include "packet/MMORPGPacket.h"
#include "peers/InterfaceServerService.h"
#include "peers/MapServerService.h"
#include "peers/PeerServices.h"
#include "runtime/Log.h"
#include "status/StatusInfo.h"

namespace MMORPG {
namespace {

// Ids of the link figures in the status report. A peer's eight numbers start at lfPeerFirstNumber
// and take 97 to 104.
enum ELinkFigure : uint32_t {
    lfName = 90,
    lfStateText = 91,
    lfConnections = 92,
    lfSecondCounter = 93,
    lfPeerAddress = 94,
    lfPeerRecvText = 95,
    lfPeerSendText = 96,
    lfPeerFirstNumber = 97,
};
constexpr uint32_t kCenterGateSub = 2;

// One peer of a listener: its address and rates under the listener's sub id,
// then its eight connection figures under `number`.
void AddPeerFigures(BaseInfoReply& reply, uint32_t sub, uint32_t number, IQZNetClient& client, IServerObj& object) {
    reply.AddText(lfPeerAddress, sub, client.GetIP());
    reply.AddText(lfPeerRecvText, sub, object.GetRecvText());
    reply.AddText(lfPeerSendText, sub, object.GetSendText());
    // The position in this array decides the id: the send queue count gets 97, the receive rate 98
    // and the idle time 104. Inserting a value in the middle would shift the ids of those after
    // it.
    const int64_t figures[] = {object.SendQueueCount(),       object.GetRecvRate(),
                               object.GetSendRate(),          static_cast<int64_t>(client.RemainSendBuffLen()),
                               static_cast<int64_t>(client.CommitSendBuffLen()), client.IsSendPending() ? 1 : 0,
                               client.IsWaitClose() ? 1 : 0,  client.GetRecvIdleTime()};
    uint32_t id = lfPeerFirstNumber;
    for (const int64_t value : figures) reply.AddNumber(id++, number, value);
}

// The listener, then its connected peers (all of them, or the first only).
// Slots are walked through the engine, which any thread may ask; the
// listener's own lists belong to the framing thread.
void AddListenerFigures(BaseInfoReply& reply, INetProcess& listener, bool firstPeerOnly, uint32_t peerNumberOf7) {
    const uint32_t sub = listener.GetServerType();
    IQZNetService& engine = listener.Engine();
    // The peers are gathered before anything is added, because their count goes into the report
    // ahead of them. The count covers all connected peers even when only the first is reported.
    std::vector<std::pair<IQZNetClient*, IServerObj*>> peers;
    // The walk ends at the first index for which GetClient gives null; an unconnected slot that
    // still has a client object is skipped by the test below.
    for (uint32_t i = 0; IQZNetClient* client = engine.GetClient(i); ++i) {
        auto* object = static_cast<IServerObj*>(client->GetUserData());
        if (client->IsValid() && object != nullptr) peers.emplace_back(client, object);
    }
    reply.AddText(lfName, sub, listener.GetName());
    reply.AddText(lfStateText, sub, listener.GetSendText());
    reply.AddNumber(lfConnections, sub, static_cast<int64_t>(peers.size()));
    reply.AddNumber(lfSecondCounter, sub, listener.GetSendRate());
    for (const auto& [client, object] : peers) {
        // With firstPeerOnly the figures go under the fixed number the caller passed; otherwise
        // the pool index tells the peers apart.
        const uint32_t number = firstPeerOnly ? peerNumberOf7 : client->GetPoolIndex();
        AddPeerFigures(reply, sub, number, *client, *object);
        if (firstPeerOnly) break;
    }
}

// The connected slots of a listener's engine: any thread may walk them.
std::vector<uint32_t> ConnectedSlots(INetProcess& listener) {
    std::vector<uint32_t> slots;
    IQZNetService& engine = listener.Engine();
    for (uint32_t i = 0; IQZNetClient* client = engine.GetClient(i); ++i)
        if (client->IsValid() && client->GetUserData() != nullptr) slots.push_back(i);
    return slots;
}

// Always gives a row. For a slot without a valid client or without a server object, only the index
// is filled in and present is not set, so the caller can still show the slot.
ConnectionRow CopyConnection(INetProcess& listener, uint32_t poolIndex) {
    ConnectionRow row;
    row.index = static_cast<int32_t>(poolIndex);
    IQZNetClient* client = listener.Engine().GetClient(poolIndex);
    IServerObj* object = listener.FindObject(poolIndex);
    if (!client || !client->IsValid() || !object) return row;
    row.present = true;
    row.ip = client->GetIP();
    row.sendQueue = object->SendQueueCount();
    row.recvText = object->GetRecvText();
    row.sendText = object->GetSendText();
    row.remainSendBytes = client->RemainSendBuffLen();
    row.commitSendBytes = client->CommitSendBuffLen();
    row.sendPending = client->IsSendPending();
    row.waitClose = client->IsWaitClose();
    row.recvIdleMs = client->GetRecvIdleTime();
    return row;
}

// The design's rows are the slots 0 .. count - 1, whichever of them are connected.
ListenerFigures CopyListener(INetProcess& listener) {
    ListenerFigures f;
    f.connections = static_cast<int32_t>(ConnectedSlots(listener).size());
    f.sendQueue = listener.OutgoingCount();
    f.recvRate = listener.GetRecvRate();
    f.sendRate = listener.GetSendRate();
    // With connections in slots 0, 2 and 5 the count is 3 and the rows are slots 0, 1 and 2: row 1
    // is not marked present, and slot 5 adds to the count without a row of its own.
    for (int32_t i = 0; i < f.connections; ++i) f.rows.push_back(CopyConnection(listener, static_cast<uint32_t>(i)));
    return f;
}

void AddRegistrations(ListenerFigures& maps, const MapServerService* service) {
    // The caller passes the result of a dynamic_cast, which is null when the peer service is
    // absent or of another type; the rows then stay without registrations.
    if (!service) return;
    for (ConnectionRow& row : maps.rows) {
        // Declared inside the loop so that one slot's registration cannot carry over into the next
        // row.
        tagMapRegInfo reg;
        if (!service->GetMapRegView(row.index, reg)) continue;
        row.mapID = static_cast<int32_t>(reg.MapID);
        row.hasRegistration = true;
        row.initOK = reg.InitOK;
        row.waitForDataSave = reg.IsWaitForDataSave;
    }
}

}  // namespace

// Peer services and game logic are installed on construction, so they are in place before Start
// can be called through this object.
MMORPGServiceControl::MMORPGServiceControl(MMORPGService& service) : m_Service(service) {
    InstallPeerServices(m_Service);
    m_GameLogic.Install(m_Service);
}

// Runs before Start narrows the ports to uint16_t, where 65536 would silently become 0. It stops
// at the first port out of range; 0 itself passes.
bool MMORPGServiceControl::PortsValid(int32_t runGatePort, int32_t mapPort, int32_t centerPort) {
    for (const int32_t port : {runGatePort, mapPort, centerPort}) {
        if (port >= 0 && port <= 65535) continue;
        if (!m_BadPortLogged)  // Start is retried every millisecond: say it once
            GetLog()->Error("MMORPGServiceControl::Start port out of range: %d", port);
        m_BadPortLogged = true;
        return false;
    }
    return true;
}

bool MMORPGServiceControl::Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort,
                                 int32_t mapThreads, const std::string& centerIP, int32_t centerPort) {
    if (!PortsValid(runGatePort, mapPort, centerPort)) return false;
    // Valid ports rearm the log message, so a later bad port is reported once again.
    m_BadPortLogged = false;
    return m_Service.Start(maxClients, static_cast<uint16_t>(runGatePort), runGateThreads,
                           static_cast<uint16_t>(mapPort), mapThreads, centerIP, static_cast<uint16_t>(centerPort));
}

IQZNetService& MMORPGServiceControl::Engine(EEngine engine) const {
    CServerCore& core = m_Service.GetServerCore();
    if (engine == EEngine::RunGate) return core.GetRunGateCore().Engine();
    return core.GetMapServerCore().Engine();
}

void MMORPGServiceControl::SetEngineOption(EEngine engine, int32_t id, int64_t value) {
    Engine(engine).SetOption(id, value);
}

void MMORPGServiceControl::AddLinkFigures(BaseInfoReply& reply) {
    CServerCore& core = m_Service.GetServerCore();
    // The map listener reports each connected peer under its pool index, the RunGate listener only
    // its first peer, under stRunGate.
    AddListenerFigures(reply, core.GetMapServerCore(), false, 0);
    AddListenerFigures(reply, core.GetRunGateCore(), true, stRunGate);
    CenterGateServerCore& link = core.GetCenterGateCore();
    reply.AddText(lfPeerAddress, kCenterGateSub, link.GetName());
    reply.AddText(lfPeerRecvText, kCenterGateSub, link.GetRecvCounter().ToText());
    reply.AddText(lfPeerSendText, kCenterGateSub, link.GetSendCounter().ToText());
    // For this link 97 is the connection state, where a listener's peer has its send queue count;
    // 98 and 99 are the receive and send rates in both cases.
    reply.AddNumber(97, kCenterGateSub, link.IsConnected() ? 1 : 0);
    reply.AddNumber(98, kCenterGateSub, link.GetRecvCounter().GetBytesRate());
    reply.AddNumber(99, kCenterGateSub, link.GetSendCounter().GetBytesRate());
}

WatchFigures MMORPGServiceControl::GetWatchFigures() {
    CServerCore& core = m_Service.GetServerCore();
    WatchFigures f;
    CenterGateServerCore& link = core.GetCenterGateCore();
    f.centerGateConnected = link.IsConnected();
    f.runGate = CopyListener(core.GetRunGateCore());
    f.mapServer = CopyListener(core.GetMapServerCore());
    // Has to follow CopyListener, since it only completes rows that are already there.
    AddRegistrations(f.mapServer, dynamic_cast<const MapServerService*>(m_Service.GetPeerService(EPeerService::MapServer)));
    f.packTotal = MMORPGPacket::GetInUseCount();
    // Relaxed order is enough for a single figure that is only displayed; no other data is read on
    // the strength of it.
    f.packMax = MMORPGPacket::PeakCount.load(std::memory_order_relaxed);
    f.overTimeKick = m_Service.GetOverTimeKickCount();
    f.logicThreadID = m_Service.GetSchedulerThreadID();
    f.beginUpdate = m_Service.GetAnswerStepDuration();
    f.endUpdate = m_Service.GetServiceTickDuration();
    f.recvPile = core.GetRecvQueueCount();
    f.recvState = core.GetRecvCounter().ToText();
    f.sendPile = core.GetSendQueueCount();
    f.sendState = core.GetSendCounter().ToText();
    // The position here is the index into f.prepared, so reordering the list would show a
    // service's state under another one's caption.
    const EPeerService byCaption[] = {EPeerService::RunGate, EPeerService::MapServer, EPeerService::DataServer,
                                      EPeerService::GameServer, EPeerService::InterfaceServer};
    for (size_t i = 0; i < std::size(byCaption); ++i) {
        const BaseService* service = m_Service.GetPeerService(byCaption[i]);
        f.prepared[i] = service && service->IsPrepared();
    }
    f.prepared[static_cast<size_t>(EWatchService::Manager)] = m_Service.IsAllServiceReady();
    // Without an interface service of this type, funcs stays empty and the received count is left
    // as it was initialised.
    if (auto* iface = dynamic_cast<InterfaceServerService*>(m_Service.GetPeerService(EPeerService::InterfaceServer))) {
        for (int32_t i = 0, n = iface->GetFuncCount(); i < n; ++i) f.funcs.push_back(iface->GetFuncName(i));
        f.interfaceRecvCount = iface->GetRecvPackCount();
    }
    f.linkRecvRate = link.GetRecvCounter().GetBytesRate();
    f.linkSendRate = link.GetSendCounter().GetBytesRate();
    f.linkRecvPackets = link.GetRecvCounter().GetCountRate();
    f.linkSendPackets = link.GetSendCounter().GetCountRate();
    f.recvPacketTotal = core.GetRecvCounter().GetTotalCount();
    f.sendPacketTotal = core.GetSendCounter().GetTotalCount();
    f.recvByteTotal = core.GetRecvCounter().GetTotalBytes();
    f.sendByteTotal = core.GetSendCounter().GetTotalBytes();
    f.linkRecvPacketTotal = link.GetRecvCounter().GetTotalCount();
    f.linkSendPacketTotal = link.GetSendCounter().GetTotalCount();
    f.linkRecvByteTotal = link.GetRecvCounter().GetTotalBytes();
    f.linkSendByteTotal = link.GetSendCounter().GetTotalBytes();
    f.changeMapTotal = m_Service.GetPlayerCounters().ChangeMaps();
    f.kickTotals = m_Service.GetPlayerCounters().Kicks();
    return f;
}

bool MMORPGServiceControl::RequestPlayerWatch(PlayerWindow pool, PlayerWindow online) {
    // The exchange tests and sets the flag in one step, so two callers cannot both post. While a
    // request is pending the windows of this call are dropped, though the result is true; a caller
    // that wants other rows has to ask again after the copy arrives.
    if (m_WatchAsked.exchange(true)) return true;  // the last request is still on its way
    const bool posted = m_Service.PostToScheduler([this, pool, online] {
        // The copy is made before the lock is taken, so readers in LatestPlayerWatch wait only for
        // the pointer to be swapped, not for the walk over the players.
        auto copy = std::make_shared<const PlayerWatchCopy>(CopyPlayerWatch(m_Service.GetPlayerManager(), pool, online));
        std::lock_guard lock(m_WatchLock);
        m_PlayerWatch = std::move(copy);
        m_WatchAsked.store(false);
    });
    // When the post is refused, no lambda will clear the flag. Left set, it would make later
    // requests return true with no copy on its way.
    if (!posted) m_WatchAsked.store(false);
    return posted;
}

// The caller shares ownership, so its copy stays valid after the scheduler thread puts a newer one
// in place.
std::shared_ptr<const PlayerWatchCopy> MMORPGServiceControl::LatestPlayerWatch() const {
    std::lock_guard lock(m_WatchLock);
    return m_PlayerWatch;
}

bool MMORPGServiceControl::FindPlayer(const std::string& accID, std::function<void(int32_t)> answer) {
    // The account id is copied and the callback moved into the lambda, because it can run after
    // this call has returned.
    return m_Service.PostToScheduler([this, accID, answer = std::move(answer)] {
        const PlayerObj* player = m_Service.GetPlayerManager().GetPlayerByAccID(accID);
        answer(player ? player->GetPoolIndex() : -1);
    });
}

bool MMORPGServiceControl::KickPlayers(const std::vector<int32_t>& poolIndexes, uint8_t reason) {
    return m_Service.PostToScheduler([this, poolIndexes, reason] {
        for (const int32_t index : poolIndexes) {
            // The slots are looked up when the lambda runs, not when the list was made, so one
            // that has been freed in between is skipped.
            PlayerObj* player = m_Service.GetPlayerManager().GetPlayerByIndex(index);
            if (player && player->IsInUse()) player->Kick(reason);
        }
    });
}

bool MMORPGServiceControl::WatchPlayer(int32_t poolIndex) {
    return m_Service.PostToScheduler([this, poolIndex] {
        PlayerManager& players = m_Service.GetPlayerManager();
        // Clearing the whole pool first leaves at most one player with the flag. If poolIndex
        // yields no player, the effect is to switch watching off.
        for (int32_t i = 0; i < players.GetPoolSize(); ++i)
            if (PlayerObj* player = players.GetPlayerByIndex(i)) player->SetRecordPack(false);
        if (PlayerObj* player = players.GetPlayerByIndex(poolIndex)) player->SetRecordPack(true);
    });
}

bool MMORPGServiceControl::KickRunGate(int32_t poolIndex) {
    // The sign is tested before the cast, which would turn -1 into 4294967295. Unlike the posted
    // actions this runs on the calling thread, so the result tells whether a connection object was
    // found.
    if (poolIndex < 0 || !m_Service.IsStarted()) return false;
    IServerObj* object = m_Service.GetServerCore().GetRunGateCore().FindObject(static_cast<uint32_t>(poolIndex));
    if (!object) return false;
    object->CloseClient();
    return true;
}

bool MMORPGServiceControl::ResetMapPlayers() {
    return m_Service.PostToScheduler([this] { m_Service.GetPlayerManager().ResetPeaks(); });
}

void MMORPGServiceControl::ClearGrade() {
    if (auto* iface = dynamic_cast<InterfaceServerService*>(m_Service.GetPeerService(EPeerService::InterfaceServer)))
        iface->ClearRecvPackCount();
}

bool MMORPGServiceControl::DeleteFamily(uint32_t family) {
    return m_Service.PostToScheduler([this, family] {
        PlayerObj* player = m_Service.GetPlayerManager().GetPlayer(0);
        // This is found out after DeleteFamily may already have returned true, so the log is the
        // only place where the failure shows.
        if (!player) {
            GetLog()->Warn("Console: no player to ask the game server to delete family %u", family);
            return;
        }
        player->SendToGameServerDeleteFamily(family);
    });
}

uint64_t MMORPGServiceControl::GetEngineStatistic(EEngine engine, int32_t id) const {
    return Engine(engine).GetStatistic(id);
}

}  // namespace MMORPG
