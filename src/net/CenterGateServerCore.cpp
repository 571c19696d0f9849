/*
 * Turns what the link receives, and the link's own changes of state, into pooled packets on one
 * receive queue. Packets framed from a single read gather in m_ReadBatch and are pushed together
 * when the read is done. Connect, reconnect and disconnect notices skip the batch and are pushed
 * at once.
 */
#include "net/CenterGateServerCore.h"

#include "net/tagConnectOk.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {

CenterGateServerCore::CenterGateServerCore(CThreadQueue<MMORPGPacket>* recvPackQueue, ThreadManager& threads)
    : VoServerClient(threads), m_pRecvPackQueue(recvPackQueue) {
    SetName("RazozIdaziz");
    SetRecorderId(5);
    // A null queue is only warned about here; each method that delivers checks for it again.
    if (m_pRecvPackQueue == nullptr) GetLog()->Warn("CenterGateServerCore::CenterGateServerCore m_pRecvPackQueue is NULL");
}

void CenterGateServerCore::OnGetPack(const tagPackHead& head, const uint8_t* body, int length) {
    if (m_pRecvPackQueue == nullptr) return;  // nowhere to deliver (warned at construction)
    MMORPGPacket* packet = AllocPacket();
    if (packet == nullptr) return;
    packet->SetPackDir(CENTERGATESERVER_TO_RAZOZIDAZIZ);
    packet->SetPackHead(&head);
    packet->ReadData(body, length);
    // Outside the framing of a read the packet is pushed directly instead of waiting in the batch
    // for OnReadDone.
    if (!IsFramingARead()) {
        m_pRecvPackQueue->Push(packet);
        return;
    }
    m_ReadBatch.emplace_back(packet);
}

// The packets of one read meet the scheduler as one batch.
void CenterGateServerCore::OnReadDone() {
    if (m_pRecvPackQueue) m_pRecvPackQueue->PushAll(m_ReadBatch);
}

void CenterGateServerCore::OnDisconnected() {
    GetLog()->Info("RazozIdaziz Disconnect!");
    PushInner(atDisconnect, nullptr, 0);
}

bool CenterGateServerCore::Connect(const std::string& ip, uint16_t port) {
    if (VoServerClient::Connect(ip, port)) {
        GetLog()->Info("CenterGateServerCore::Connect %s:%d OK!Socket:%d", ip, port, GetSocket().GetSocketNumber());
        PushConnectResult(1);
        return true;
    }
    Disconnect();
    GetLog()->Info("CenterGateServerCore::Connect %s:%d failed:%s!", ip, port, GetSocket().GetErrorText());
    return false;
}

bool CenterGateServerCore::Reconnect() {
    if (VoServerClient::Reconnect()) {
        // Cleared on success, so the first failure of the next outage is logged at once, even
        // within a minute of the last line.
        m_FailLogged = false;
        PushConnectResult(0);
        GetLog()->Info("Reconnect CenterGateServer OK!");
        return true;
    }
    if (FailLogDue()) GetLog()->Info("Reconnect CenterGateServer failed!");
    return false;
}

bool CenterGateServerCore::FailLogDue() {
    const uint32_t now = GetTickMs();
    // After a line at tick 10000, a failure at 69999 is 59999 ms later and stays silent, while one
    // at 70000 is logged. The flag is needed because the initial 0 in m_LastFailLog could also be
    // a real tick.
    if (m_FailLogged && TickDiff(now, m_LastFailLog) < kFailLogIntervalMs) return false;
    m_FailLogged = true;
    m_LastFailLog = now;
    return true;
}

void CenterGateServerCore::PushConnectResult(uint8_t result) {
    tagConnectOk ok;
    ok.Result = result;
    const auto body = ok.GetBuffer();
    PushInner(atConnectResult, body.data(), static_cast<int>(body.size()));
}

void CenterGateServerCore::PushInner(uint8_t type, const void* body, int length) {
    if (m_pRecvPackQueue == nullptr) return;
    MMORPGPacket* packet = AllocPacket();  // header zeroed: SessionID 0, PlayerIndex 0
    if (packet == nullptr) return;
    packet->SetType(type);
    // The notice is addressed as if the center gate had sent it, so it travels the same way as
    // received packets.
    packet->SetSrcServerType(stCenterGateServer);
    packet->SetDestServerType(stBalanceServer);
    packet->SetPackDir(CENTERGATESERVER_TO_RAZOZIDAZIZ);
    packet->ReadData(body, length);
    m_pRecvPackQueue->Push(packet);
}

}  // namespace MMORPG
