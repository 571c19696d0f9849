#include "net/VoServerClient.h"

#include "net/IPackRecorder.h"
#include "net/SourceText.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PacketTypes.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

VoServerClient::VoServerClient(ThreadManager& threads) : m_Threads(threads) {
    m_Socket.SetOption(0);
    m_Dispatcher.SetPackCallback([this](const uint8_t* payload, size_t length) { OnPayload(payload, length); });
    m_SendQueue.SetWaker(&m_SendWaker);
}

VoServerClient::~VoServerClient() { m_Socket.Close(); }

// ---- operations -----------------------------------------------------------

void VoServerClient::PushSend(MMORPGPacket* packet) {
    if (PacketPtr accepted = Checked(packet)) Enqueue(*accepted);
}

void VoServerClient::AddToBatch(MMORPGPacket* packet, LinkFrames& batch) const {
    if (PacketPtr accepted = Checked(packet)) batch.Append(*accepted);
}

PacketPtr VoServerClient::Checked(MMORPGPacket* packet) const {
    if (packet == nullptr) return nullptr;
    const bool accepted = Accepts(*packet);
    if (!packet->IsInUse()) return nullptr;  // a packet not from the pool is not ours to queue or free
    PacketPtr owned(packet);
    return accepted ? std::move(owned) : nullptr;
}

void VoServerClient::PushSendBatch(const LinkFrames& batch) {
    if (batch.Count() == 0) return;  // the routing thread hands one over after every pass
    const int max = m_MaxQueuedSends.load(std::memory_order_relaxed);
    const size_t queued = m_SendQueue.Push(batch, max);
    for (size_t i = queued; i < batch.Count(); ++i) NoteDropped(max);
}

bool VoServerClient::Accepts(const MMORPGPacket& packet) const {
    const int src = packet.GetSrcServerType();
    const int type = packet.GetType();
    if (!IsValidServerType(src)) {
        GetLog()->Error("VoServerClient::PushSend  SrcServerType(%d) <= MMORPG::stMin || SrcServerType >= MMORPG::stMax", src);
        return false;
    }
    if (!IsValidActionType(type)) {
        GetLog()->Error("VoServerClient::PushSend  Type(%d) < atNormal || Type >= atMax", type);
        return false;
    }
    return true;
}

void VoServerClient::QueueSend(MMORPGPacket* packet) {
    if (packet == nullptr || !packet->IsInUse()) return;
    const PacketPtr owned(packet);  // back to the pool on return, where it is in the cache
    Enqueue(*owned);
}

void VoServerClient::Enqueue(MMORPGPacket& packet) {
    const int max = m_MaxQueuedSends.load(std::memory_order_relaxed);
    if (!m_SendQueue.Push(packet, max)) NoteDropped(max);
}

void VoServerClient::NoteDropped(int max) {
    // The first drop of a run of them, and one line per 10000 after it.
    const uint64_t dropped = m_DroppedSends.fetch_add(1, std::memory_order_relaxed);
    if (dropped % 10000 == 0) {
        GetLog()->Warn("%s send queue holds %d packets (link %s), packet dropped, %llu so far", m_Name, max,
                       IsConnected() ? "up" : "down", static_cast<unsigned long long>(dropped + 1));
    }
}

void VoServerClient::SetStrictFraming() {
    m_StrictFraming = true;
    m_Dispatcher.SetMessageCallback([this](const char* text) { GetLog()->Warn("%s %s", m_Name, text); });
    m_Dispatcher.SetErrorCallback([this] { m_FrameBroken = true; });
}

bool VoServerClient::Connect(const std::string& ip, uint16_t port) {
    std::lock_guard lock(m_LinkLock);
    {
        std::lock_guard address(m_AddressLock);
        m_IP = ip;
        m_Port = port;
    }
    m_Closing.store(false);
    m_DropReported.store(false);
    m_Attempted.store(false);
    if (!m_Socket.Connect(ip, port)) return false;
    WakeThreads();  // what waited for the link goes out now
    return true;
}

void VoServerClient::Disconnect() {
    m_Closing.store(true);
    m_SendQueue.Clear();
    m_Socket.Close();  // wakes the threads blocked on the link, aborts a connect in flight
    std::lock_guard lock(m_LinkLock);  // waits out a reconnect in flight ...
    m_Socket.Close();                  // ... and undoes it
}

bool VoServerClient::Reconnect() {
    std::lock_guard lock(m_LinkLock);
    if (!m_DropReported.exchange(true)) OnDisconnected();
    m_Socket.Close();
    m_Attempted.store(true);
    m_LastAttemptTick.store(GetTickMs());
    const auto [ip, port] = GetAddress();
    if (!m_Socket.Connect(ip, port)) return false;
    m_DropReported.store(false);
    WakeThreads();
    return true;
}

void VoServerClient::StartThreads() {
    // The console ends every registered thread at stop: register again after that.
    if (!m_Threads.IsRegistered(m_Name + "_RecvThread"))
        m_Threads.AddThread(m_Name + "_RecvThread", [this](int32_t) { return RecvRound(); })->SetWaker(m_RecvWaker);
    if (!m_Threads.IsRegistered(m_Name + "_SendThread"))
        m_Threads.AddThread(m_Name + "_SendThread", [this](int32_t) { return SendRound(); })->SetWaker(m_SendWaker);
}

void VoServerClient::WakeThreads() {
    m_SendWaker.Wake();
    m_RecvWaker.Wake();
}

std::pair<std::string, uint16_t> VoServerClient::GetAddress() const {
    std::lock_guard lock(m_AddressLock);
    return {m_IP, m_Port};
}

// ---- reconnecting ---------------------------------------------------------

bool VoServerClient::HandleLinkFailure(const SocketHandle& failed) {
    std::lock_guard lock(m_LinkLock);
    if (m_Closing.load()) return false;
    if (m_Socket.GetHandle() != failed) return m_Socket.IsConnected();  // the other thread handled it
    if (ReconnectDue()) return Reconnect();
    // Too soon after the last attempt: report the drop now, and let the
    // receive thread connect when the interval is up.
    if (!m_DropReported.exchange(true)) OnDisconnected();
    m_Socket.Close();
    return false;
}

bool VoServerClient::ReconnectDue() const {
    return !m_Attempted.load() || TickDiff(GetTickMs(), m_LastAttemptTick.load()) >= kReconnectIntervalMs;
}

void VoServerClient::RetryReconnectIfDue() {
    if (m_Closing.load() || !m_DropReported.load() || !ReconnectDue()) return;
    std::lock_guard lock(m_LinkLock);
    if (m_Closing.load() || !m_DropReported.load() || m_Socket.IsConnected()) return;
    Reconnect();
}

// ---- receive thread -------------------------------------------------------

int32_t VoServerClient::RecvRound() {
    const SocketHandle socket = m_Socket.GetHandle();
    if (!socket || socket->IsBroken()) {
        RetryReconnectIfDue();
        return kLinkDownSleepMs;
    }
    if (!socket->WaitReadable(kRecvWaitMs)) return 1;
    const int n = socket->Recv(m_RecvBuffer.data(), kRecvBufferSize);
    if (n > 0) {
        DispatchReceived(socket, n);
        return 0;
    }
    if (n < 0) GetLog()->Warn("VoServerClient::ThreadRecvPack recv failed!WSAGetLastError()=%d", socket->GetLastError());
    else GetLog()->Warn("VoServerClient::ThreadRecvPack Connection has been gracefully closed!");
    if (!m_Closing.load()) HandleLinkFailure(socket);
    return 1;
}

void VoServerClient::DispatchReceived(const SocketHandle& socket, int n) {
    std::lock_guard lock(m_LinkLock);
    if (m_Socket.GetHandle() != socket) return;  // bytes of a connection already replaced
    if (socket->Id() != m_DispatchConnection) {
        // A new connection starts a new stream: a frame cut off by the drop
        // must not swallow the first bytes of the next connection.
        m_Dispatcher.ClearBuffer();
        m_DispatchConnection = socket->Id();
    }
    m_FramingRead = true;
    const bool crcOk = m_Dispatcher.PushData(m_RecvBuffer.data(), static_cast<size_t>(n));
    m_FramingRead = false;
    OnReadDone();  // before a drop's notice: the read's packets came first
    if (crcOk && !m_FrameBroken) return;
    // A frame failed its checksum or its head: the stream cannot be trusted
    // past it, so the link is handled as broken, as if the peer had dropped it.
    if (m_FrameBroken) GetLog()->Warn("VoServerClient::ThreadRecvPack bad frame, %s reconnects", m_Name);
    else GetLog()->Warn("VoServerClient::ThreadRecvPack Pack CRC Error, %s reconnects", m_Name);
    m_FrameBroken = false;
    m_Dispatcher.ClearBuffer();
    if (!m_Closing.load()) HandleLinkFailure(socket);
}

void VoServerClient::OnPayload(const uint8_t* payload, size_t length) {
    if (length < sizeof(tagPackHead)) {
        if (m_StrictFraming) GetLog()->Warn("%s dropped a frame of %d bytes: shorter than a packet header", m_Name, length);
        return;
    }
    tagPackHead head;
    head.ReadFromBuffer(payload, sizeof(tagPackHead));
    m_RecvCounter.AddBytes(static_cast<uint32_t>(length));
    OnGetPack(head, payload + sizeof(tagPackHead), static_cast<int>(length - sizeof(tagPackHead)));
    if (IPackRecorder* recorder = FindPackRecorder(m_Recorder)) recorder->RecordRecv(payload, length);
}

// ---- send thread ----------------------------------------------------------

int32_t VoServerClient::SendRound() {
    if (m_Closing.load() && (m_HasPending || !m_Stream.IsEmpty() || m_NextSend < m_Sending.Count())) {
        m_HasPending = false;  // the link was closed for good: unsent bytes and frames are dropped
        m_Stream.Clear();
        m_Sending.Clear();
        m_NextSend = 0;
        m_NextByte = 0;
        m_SendQueue.SetHeld(0);
    }
    SocketHandle socket = m_Socket.GetHandle();
    if (!socket || socket->IsBroken()) return kLinkDownSleepMs;
    if (m_SendQueue.Count() == 0 && !m_HasPending && m_Stream.IsEmpty()) return kSendIdleSleepMs;
    m_Stream.SetSocket(std::move(socket));
    if (m_HasPending) {
        if (!SendOrReconnect(m_PendingBytes)) return kLinkDownSleepMs;
        m_HasPending = false;
    }
    if (m_NextSend == m_Sending.Count()) TakeSendBatch();
    IPackRecorder* recorder = FindPackRecorder(m_Recorder);
    while (m_NextSend < m_Sending.Count()) {
        const LinkFrames::Frame frame = m_Sending.frames[m_NextSend++];
        const std::span<const uint8_t> bytes(m_Sending.bytes.data() + m_NextByte, frame.length);
        m_NextByte += frame.length;
        m_SendQueue.SetHeld(static_cast<int>(m_Sending.Count() - m_NextSend));
        if (recorder) recorder->RecordSend(bytes.data(), bytes.size(), frame.sessionId);
        m_SendCounter.AddBytes(frame.length);
        if (!SendOrReconnect(bytes)) {
            m_PendingBytes = bytes;  // stays valid: m_Sending is not touched until it is sent
            m_HasPending = true;
            return kLinkDownSleepMs;
        }
    }
    return SendOrReconnect({}) ? 0 : kLinkDownSleepMs;
}

// The whole queue at once: the producers meet this thread once a batch.
void VoServerClient::TakeSendBatch() {
    m_Sending.ClearAfterRound(kKeepSending);
    m_NextSend = 0;
    m_NextByte = 0;
    m_SendQueue.TakeAll(m_Sending);
    m_SendQueue.SetHeld(static_cast<int>(m_Sending.Count()));
}

bool VoServerClient::SendOrReconnect(std::span<const uint8_t> bytes) {
    for (;;) {
        const int result = m_Stream.SendBuf(bytes.data(), static_cast<int>(bytes.size()));
        if (result > 0 || m_Stream.GetLastError() == CNetStream::kNothingToFlush) return true;
        // Copied only now: a reference count bumped per packet costs more than the send.
        const SocketHandle used = m_Stream.GetSocket();
        GetLog()->Warn("%s send Error", SourceText());
        if (m_Closing.load()) {
            m_Stream.Clear();
            return true;
        }
        if (!HandleLinkFailure(used)) return false;
        m_Stream.SetSocket(m_Socket.GetHandle());
    }
}

}  // namespace MMORPG
