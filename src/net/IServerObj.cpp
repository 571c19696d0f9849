/*
 * Turns a slot's byte stream into packets and its outgoing packets into engine writes. On the way
 * in, OnRecv feeds the dispatcher, whose callback strips the header and passes the body to the
 * derived OnGetPack; packets made with QueueReceived gather in a batch that reaches the receive
 * queue when the read ends. On the way out, PushSend frames packets for one connection serial, and
 * SendQueued later copies the frames into the stream and flushes it. The two sides share the
 * atomic serial and the reset request, through which a failed write has the receive side cleaned
 * by its own thread.
 */
#include "net/IServerObj.h"

#include <cstring>
#include <system_error>

#include "net/SourceText.h"
#include "packet/ByteIO.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

IServerObj::IServerObj(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue, int recorderId)
    : m_Stream(engine, poolIndex), m_RecvQueue(recvQueue), m_Recorder(recorderId), m_Engine(engine), m_PoolIndex(poolIndex) {
    m_Dispatcher.SetPackCallback([this](const uint8_t* payload, size_t length) { OnDispatchPack(payload, length); });
}

IServerObj::~IServerObj() = default;

void IServerObj::OnRecv(const void* bytes, int length) {
    if (length <= 0 || !bytes) return;
    m_RecvCounter.AddBytes(static_cast<uint32_t>(length));
    // Runs before the refused test, because the reset also lifts a refusal; exchange makes each
    // request count once.
    if (m_RecvResetAsked.exchange(false, std::memory_order_acquire)) ResetRecv();
    // Bytes the engine read before the close took effect belong to the refused stream.
    if (m_Refused) return;
    // The packets of one read meet the consumer as one batch.
    m_InRead = true;
    const bool intact = m_Dispatcher.PushData(bytes, static_cast<size_t>(length));
    m_InRead = false;
    // Comes before the checksum result is acted on, so packets framed ahead of a bad frame are
    // still delivered.
    if (m_RecvQueue) m_RecvQueue->PushAll(m_ReadBatch);
    if (intact) return;
    m_Refused = true;
    GetLog()->Warn("%s, Pack CRC Error, poolIndex = %d, IP = %s: connection closed", SourceText(), m_PoolIndex, GetIP());
    CloseClient();
}

void IServerObj::OnDispatchPack(const uint8_t* payload, size_t length) {
    // Recording precedes the length check, so payloads too short for a header are recorded as
    // well.
    if (IPackRecorder* recorder = FindRecorder()) recorder->RecordRecv(payload, length);
    if (length < sizeof(tagPackHead)) {
        GetLog()->Warn("IServerObj::OnGetDispatchPack, PackError : %s", HexDump(payload, length));
        return;
    }
    tagPackHead head;
    // Copied out because the payload may not be aligned for the header type. A payload of exactly
    // the header size gives a body length of 0.
    std::memcpy(static_cast<void*>(&head), payload, sizeof head);
    OnGetPack(head, payload + sizeof head, static_cast<int>(length - sizeof head));
}

bool IServerObj::QueueReceived(int packDir, const tagPackHead& head, const uint8_t* body, int length) {
    if (!m_RecvQueue) return false;
    MMORPGPacket* packet = AllocPacket();
    packet->SetPackDir(packDir);
    packet->SetClientIndex(m_PoolIndex);
    packet->SetClientSerial(GetSerial());
    packet->SetPackHead(&head);
    packet->ReadData(body, length);
    // Outside a read the queue's own answer is returned; inside one, true only means that the
    // packet joined the batch.
    if (!m_InRead) return m_RecvQueue->Push(packet);
    m_ReadBatch.emplace_back(packet);
    return true;
}

// The serial is settled when the packet is queued, not when it is written. With connection 3 up, a
// packet naming 0 is bound to 3 and stays so even if connection 4 comes up before the write round.
uint32_t IServerObj::TargetSerial(const MMORPGPacket& packet) const {
    const uint32_t named = packet.GetClientSerial();
    return named == kAnyConnection ? GetSerial() : named;
}

bool IServerObj::PushSend(MMORPGPacket* packet) {
    const uint32_t serial = TargetSerial(*packet);
    // Whatever waits for an earlier connection would be refused by the engine.
    if (serial != m_QueueSerial) DropQueued();
    // With frames for serial 3 waiting, a packet for 4 empties the queue first, so one round never
    // mixes connections.
    m_QueueSerial = serial;
    // Framed now and back in the pool at once, while it is in the cache: a
    // pass's packets do not wait for the write round as objects.
    m_SendQueue.Append(*packet);
    FreePacket(packet);
    m_SendQueued.store(static_cast<int>(m_SendQueue.Count()), std::memory_order_relaxed);
    return true;
}

int IServerObj::SendQueueCount() { return m_SendQueued.load(std::memory_order_relaxed); }

void IServerObj::DropQueued() {
    // The room a surge's batch took goes back to the allocator.
    m_SendQueue.ClearAfterRound(kKeepQueued);
    m_SendQueued.store(0, std::memory_order_relaxed);
}

bool IServerObj::SendQueued() {
    m_RoundBytes = 0;
    // What follows a failed write goes nowhere: the connection is reset then.
    bool written = true;
    // Must precede the first SendBuf, so that the whole round is addressed to the connection its
    // frames were queued for.
    m_Stream.SetConnection(m_QueueSerial);
    const uint8_t* frame = m_SendQueue.bytes.data();
    for (size_t i = 0; i < m_SendQueue.Count() && written; ++i) {
        const LinkFrames::Frame& f = m_SendQueue.frames[i];
        written = SendFrame({frame, f.length}, f.sessionId);
        // Frames lie back to back in one buffer, so the next one starts where this length ends.
        frame += f.length;
    }
    // Done on success and failure alike; the stream already has its own copy, so the flush below
    // does not need the queue.
    DropQueued();
    if (!written) return false;
    // A null buffer with length 0 asks the stream to write what it still holds. Having nothing
    // left to flush counts as success.
    const int flushed = m_Stream.SendBuf(nullptr, 0);
    if (flushed <= 0 && m_Stream.GetLastError() != CICOPNetStream::kNothingToFlush) {
        GetLog()->Warn("%s, m_Recorder = %d, GameServer Send Failed, ret = %d, error : %s", SourceText(), m_Recorder, flushed,
                       GetLastErrorText());
        return false;
    }
    return true;
}

// Hands one frame to the stream, which copies it.
bool IServerObj::SendFrame(std::span<const uint8_t> frame, uint32_t sessionId) {
    const int length = static_cast<int>(frame.size());
    if (length == 0) return true;  // a zero length would read as a flush
    // Counted before the attempt, unlike the round bytes. If frames of 100 and 50 bytes are sent
    // and the second fails, the counter gains 150 but the round holds 100.
    m_SendCounter.AddBytes(static_cast<uint32_t>(length));
    if (IPackRecorder* recorder = FindRecorder()) recorder->RecordSend(frame.data(), frame.size(), sessionId);
    if (m_Stream.SendBuf(frame.data(), length) < 1 && m_Stream.GetLastError() != CICOPNetStream::kNothingToFlush) {
        GetLog()->Warn("%s, GameServer Send Failed : %s", SourceText(), GetLastErrorText());
        return false;
    }
    m_RoundBytes += length;
    return true;
}

std::string IServerObj::GetRecvText() { return m_RecvCounter.ToText(); }
std::string IServerObj::GetSendText() { return m_SendCounter.ToText(); }
uint32_t IServerObj::GetRecvRate() { return m_RecvCounter.GetCountRate(); }
uint32_t IServerObj::GetSendRate() { return m_SendCounter.GetCountRate(); }

void IServerObj::Reset() {
    // The reset below already does what a pending request asks for, so the request is withdrawn.
    m_RecvResetAsked.store(false, std::memory_order_relaxed);
    ResetRecv();
}

void IServerObj::ResetRecv() {
    m_Dispatcher.ClearBuffer();
    m_Refused = false;
}

void IServerObj::ResetSend() {
    DropQueued();
    // Bytes of an unfinished round belong to the failed write, not to the next one.
    m_Stream.Clear();
    // The dispatcher is not touched here, since the framing thread may be using it.
    m_RecvResetAsked.store(true, std::memory_order_release);
}

const IQZNetClient* IServerObj::Client() const { return m_Engine ? m_Engine->GetClient(m_PoolIndex) : nullptr; }

std::string IServerObj::GetIP() const {
    const IQZNetClient* c = Client();
    return c ? c->GetIP() : std::string();
}
int IServerObj::GetSocket() const {
    const IQZNetClient* c = Client();
    return c ? c->GetSocket() : -1;
}
uint64_t IServerObj::RemainSendBuffLen() const {
    const IQZNetClient* c = Client();
    return c ? c->RemainSendBuffLen() : 0;
}
uint64_t IServerObj::CommitSendBuffLen() const {
    const IQZNetClient* c = Client();
    return c ? c->CommitSendBuffLen() : 0;
}
bool IServerObj::IsSendPending() const {
    const IQZNetClient* c = Client();
    return c && c->IsSendPending();
}
bool IServerObj::IsWaitClose() const {
    const IQZNetClient* c = Client();
    return c && c->IsWaitClose();
}
uint32_t IServerObj::GetRecvIdleTime() const {
    const IQZNetClient* c = Client();
    return c ? c->GetRecvIdleTime() : 0;
}

void IServerObj::CloseClient() {
    if (m_Engine) m_Engine->CloseClient(m_PoolIndex);
}

std::string IServerObj::GetLastErrorText() const { return std::system_category().message(m_Stream.GetLastError()); }

}  // namespace MMORPG
