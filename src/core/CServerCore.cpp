/*
 * Routes packets between the run gate, map server and center gate cores and manages those three as
 * one unit. PushSend is the way out: a thread that has called RouteOnThisThread routes the packet
 * at once, while other threads put it in m_SendQueue for SendRound. Both ways meet in
 * RouteCounted, which counts the packet and lets Route choose a core by direction; SendAll then
 * pushes out what was distributed. TakeRecv is the way in and drains m_RecvQueue. Start opens the
 * connections, while StartThreads separately starts the work on them.
 */
#include "core/CServerCore.h"

#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

CServerCore::CServerCore(ThreadManager& threads) : m_CenterGateCore(&m_RecvQueue, threads), m_Threads(threads) {
    // StartThreads gives this same waker to the send thread, tying the queue to that thread's
    // sleep.
    m_SendQueue.SetWaker(&m_SendWaker);
    SetNetWaker(&m_PackProcessWaker);
}

void CServerCore::SetNetWaker(Waker* waker) {
    m_RunGateCore.SetWaker(waker);
    m_MapServerCore.SetWaker(waker);
}

CServerCore::~CServerCore() = default;

// ---- life cycle ------------------------------------------------------------

bool CServerCore::Start(uint16_t runGatePort, int32_t runGateThreads, uint16_t mapServerPort, int32_t mapServerThreads,
                        const std::string& centerGateIP, uint16_t centerGatePort) {
    GetLog()->Info("Connecting CenterGateServer...");
    if (!m_CenterGateCore.Connect(centerGateIP, centerGatePort)) {
        GetLog()->Info("Connect CenterGateServer Fail!");
        m_CenterGateCore.Disconnect();
        return false;
    }
    GetLog()->Info("Start() Connecting CenterGateServer...OK!");

    GetLog()->Info("Starting RunGate Service...");
    if (!m_RunGateCore.Start(runGatePort, runGateThreads)) {
        GetLog()->Info("RunGate Start Fail!");
        // Each failure takes down what was started earlier and also the core whose own Start
        // failed.
        m_CenterGateCore.Disconnect();
        m_RunGateCore.Stop();
        return false;
    }
    GetLog()->Info("Starting RunGate Service...OK!");

    GetLog()->Info("Starting MapServer Service...");
    if (!m_MapServerCore.Start(mapServerPort, mapServerThreads)) {
        GetLog()->Info("MapServer Start Fail!");
        m_CenterGateCore.Disconnect();
        m_RunGateCore.Stop();
        m_MapServerCore.Stop();
        return false;
    }
    GetLog()->Info("Starting MapServer Service...OK!");
    return true;
}

void CServerCore::Stop() {
    GetLog()->Info("Stoping RunGate Service...");
    m_RunGateCore.Stop();
    GetLog()->Info("Stoping RunGate Service...OK!");

    GetLog()->Info("Stoping MapServer Service...");
    m_MapServerCore.Stop();
    GetLog()->Info("Stoping MapServer Service...OK!");

    GetLog()->Info("DisConnecting   CenterGateServer Service...");
    m_CenterGateCore.Disconnect();
    GetLog()->Info("DisConnecting   CenterGateServer Service...OK!");
}

void CServerCore::StartThreads() {
    // The console ends every registered thread at stop: register again after that.
    if (!m_Threads.IsRegistered(kSendThreadName))
        m_Threads.AddThread(kSendThreadName, [this](int32_t) { return SendRound(); })->SetWaker(m_SendWaker);
    // Outside the check above, so the cores are asked on every call, even when the send thread is
    // already registered.
    m_RunGateCore.StartThreads();
    m_MapServerCore.StartThreads();
    m_CenterGateCore.StartThreads();
}

// ---- framing ----------------------------------------------------------------

int CServerCore::ProcessNetMessages(int limit) {
    // One thread frames at a time. A second one gets 0 instead of waiting, so 0 does not prove
    // there was nothing to do. Each core receives the whole limit: with 100, both are asked for
    // 100, not 50.
    std::unique_lock lock(m_FramingLock, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    return m_RunGateCore.ProcessMessages(limit) + m_MapServerCore.ProcessMessages(limit);
}

void CServerCore::SetMaxRecvQueue(int count) {
    m_RunGateCore.SetMaxRecvQueue(count);
    m_MapServerCore.SetMaxRecvQueue(count);
}

namespace {
// The server core whose packets this thread routes itself (see RouteOnThisThread).
thread_local const CServerCore* t_DirectRouter = nullptr;
}  // namespace

bool CServerCore::IsRoutingThread() const { return t_DirectRouter == this; }

bool CServerCore::SendAll() {
    // On the routing thread, center gate packets only gather in the batch until this call hands
    // them over.
    if (IsRoutingThread()) HandBatchToCenterGate();
    // Two separate calls, because || on the calls themselves would skip the map servers whenever
    // the run gates returned true.
    const bool runGate = m_RunGateCore.SendAll();
    const bool mapServer = m_MapServerCore.SendAll();
    return runGate || mapServer;
}

void CServerCore::HandBatchToCenterGate() {
    m_CenterGateCore.PushSendBatch(m_CenterGateBatch);
    m_CenterGateBatch.ClearAfterRound(kKeepCenterGateBatch);
}

// ---- queues ----------------------------------------------------------------

bool CServerCore::PushSend(MMORPGPacket* packet) {
    // Apart from null, the packet belongs to this call whatever it returns, so the caller must not
    // touch it afterwards.
    if (!packet) return false;
    if (!IsValidServerType(packet->GetDestServerType()) || !IsValidServerType(packet->GetSrcServerType())) {
        // Nobody else holds it now: keeping it would leak it.
        FreePacket(packet);
        return false;
    }
    if (!IsRoutingThread()) return m_SendQueue.Push(packet);
    RouteCounted(packet);
    return true;
}

// The batch has no lock here, so at most one thread may take this role per core, and it must call
// SendAll itself after routing.
void CServerCore::RouteOnThisThread() { t_DirectRouter = this; }

void CServerCore::PushToCenterGate(MMORPGPacket* packet) {
    if (IsRoutingThread()) m_CenterGateCore.AddToBatch(packet, m_CenterGateBatch);
    else m_CenterGateCore.PushSend(packet);
}

void CServerCore::TakeRecv(std::vector<PacketPtr>& into) {
    // Packets already in the vector are not counted again: with 3 there and 5 taken, the loop
    // covers indexes 3 to 7.
    const size_t first = into.size();
    m_RecvQueue.TakeAll(into);
    const bool grading = IsGrading();
    for (size_t i = first; i < into.size(); ++i) {
        m_RecvCounter.AddBytes(static_cast<uint32_t>(into[i]->GetLength()));
        if (grading) Grade(*into[i]);
    }
}

void CServerCore::Grade(const MMORPGPacket& packet) {
    const int length = packet.GetLength();
    const uint8_t* body = packet.GetData();
    // Missing body bytes are recorded as 0, so an empty packet is never read.
    m_PackGradeArry.Record(packet.GetPackDir(), packet.GetType(), length > 0 ? body[0] : 0, length > 1 ? body[1] : 0,
                           static_cast<uint32_t>(length));
}

// ---- send thread -----------------------------------------------------------

int32_t CServerCore::SendRound() {
    // A bounded batch, so that a queue that never runs dry still lets the
    // thread see a stop request between rounds.
    int routed = 0;
    for (; routed < kSendBatch; ++routed) {
        MMORPGPacket* packet = m_SendQueue.Pop();
        if (!packet) break;
        RouteCounted(packet);
    }
    if (routed > 0) SendAll();
    // A full batch may have left more behind, so the next round follows without sleep.
    return routed < kSendBatch ? kIdleSleepMs : 0;
}

void CServerCore::RouteCounted(MMORPGPacket* packet) {
    // Counted and graded before Route, which gives the packet away or frees it.
    m_SendCounter.AddBytes(static_cast<uint32_t>(packet->GetLength()));
    if (IsGrading()) Grade(*packet);
    Route(packet);
}

void CServerCore::Route(MMORPGPacket* packet) {
    switch (packet->GetPackDir()) {
        case BALANCESERVER_TO_RUNGATE:
            m_RunGateCore.PushDistribute(packet);
            return;
        case BALANCESERVER_TO_MAPSERVER:
            m_MapServerCore.PushDistribute(packet);
            return;
        case BALANCESERVER_TO_DATASERVER:
        case BALANCESERVER_TO_GAMESERVER:
        case BALANCESERVER_TO_INTERFACESERVER:
        case BALANCESERVER_TO_LOGINSERVER:
            PushToCenterGate(packet);
            return;
        default:
            GetLog()->Error("Unknown PackDir = %d", packet->GetPackDir());
            FreePacket(packet);
            return;
    }
}

}  // namespace MMORPG
