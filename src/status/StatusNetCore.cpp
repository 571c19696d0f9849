/*
 * Moves packets between the status link and the worker. OnGetPack copies each incoming packet into
 * a pool packet that waits in m_Received, and Send checks an outgoing one, copies it the same way
 * and hands it to the base client's queue. Both directions refuse new packets at the same limit.
 * Close takes the link down and ends the threads before it empties the receive queue.
 */
#include "status/StatusNetCore.h"

#include "packet/tagPackHead.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {
// No packet recorder watches the status link.
constexpr int32_t kNoRecorder = -1;
}  // namespace

StatusNetCore::StatusNetCore() : VoServerClient(m_Threads) {
    SetName("StatusNetCore");
    SetRecorderId(kNoRecorder);
    SetStrictFraming();
}

StatusNetCore::~StatusNetCore() { Close(); }

bool StatusNetCore::Connect(const std::string& ip, uint16_t port) {
    // A flag left from an earlier link would make the worker log in a second time, as the caller
    // of Connect does it for this one.
    m_NeedLogin.store(false);
    if (VoServerClient::Connect(ip, port)) return true;
    Disconnect();
    return false;
}

bool StatusNetCore::StartWork() {
    StartThreads();
    m_Threads.StartAll();
    return true;
}

void StatusNetCore::Close() {
    Disconnect();
    m_Threads.StopAll();
    m_Threads.ExitAll();
    // Cleared only after the threads have ended, so that no packet arrives behind the clear.
    m_Received.Clear();
}

bool StatusNetCore::Send(const void* head, int headLength, const void* body, int bodyLength) {
    if (headLength != static_cast<int>(sizeof(tagPackHead)) || bodyLength < 0) {
        GetLog()->Error("StatusNetCore::Send head of %d bytes, body of %d bytes refused", headLength, bodyLength);
        return false;
    }
    if (!IsConnected()) return false;
    if (SendQueueCount() >= kMaxWaitingPackets) {
        // exchange gives the old value, so a run of drops logs one line; the next packet under the
        // limit arms the warning again.
        if (!m_SendDropLogged.exchange(true))
            GetLog()->Warn("StatusNetCore: %d packets wait to be sent already, further ones are dropped",
                           kMaxWaitingPackets);
        return false;
    }
    m_SendDropLogged.store(false);
    MMORPGPacket* packet = AllocPacket();
    if (packet == nullptr) return false;
    packet->SetPackHead(head);
    packet->ReadData(body, bodyLength);
    QueueSend(packet);
    return true;
}

void StatusNetCore::OnGetPack(const tagPackHead& head, const uint8_t* body, int length) {
    if (m_Received.Count() >= kMaxWaitingPackets) {
        if (!m_DropLogged.exchange(true))
            GetLog()->Warn("StatusNetCore: %d requests wait already, further ones are dropped", kMaxWaitingPackets);
        return;
    }
    m_DropLogged.store(false);
    MMORPGPacket* packet = AllocPacket();
    if (packet == nullptr) return;
    packet->SetPackHead(&head);
    packet->ReadData(body, length);
    m_Received.Push(packet);
}

bool StatusNetCore::Reconnect() {
    if (!VoServerClient::Reconnect()) return false;
    GetLog()->Info("StatusNetCore reconnected to the status server");
    m_NeedLogin.store(true);
    return true;
}

}  // namespace MMORPG
