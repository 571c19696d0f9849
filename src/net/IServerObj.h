#pragma once
// One client slot of a listener's engine: cuts the slot's received stream into
// packets for the server core's receive queue, and writes the packets queued
// for the connection. The object lives as long as its listener and serves each
// connection the slot carries in turn; Reset wipes what belonged to the last one.
//
// Threads: the receive side (OnRecv, Reset, BeginConnection)
// runs on the server core's framing thread (CServerCore::ProcessNetMessages:
// the scheduler, or the packet-process thread, one at a time). The send side (PushSend,
// SendQueued, ResetSend) runs on whichever thread routes packets, under its
// listener's send lock (INetProcess). The counters' texts and rates (read by
// the console) and the client-object values are safe from any thread.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/CICOPNetStream.h"
#include "net/IPackRecorder.h"
#include "net/IQZNetService.h"
#include "net/LinkFrameQueue.h"
#include "packet/CThreadQueue.h"
#include "packet/MMORPGPacket.h"
#include "packet/VoPackageDispatcher.h"
#include "packet/tagPackHead.h"
#include "runtime/SecCounter.h"

namespace MMORPG {

using PacketQueue = CThreadQueue<MMORPGPacket>;

class IServerObj {
public:
    static constexpr uint32_t kCounterPeriodMs = 1000;

    IServerObj(IQZNetService* engine, uint32_t poolIndex, PacketQueue* recvQueue, int recorderId);
    IServerObj(const IServerObj&) = delete;
    IServerObj& operator=(const IServerObj&) = delete;

    // One received packet: the header and the body after it. Returns whether it
    // was queued.
    virtual bool OnGetPack(const tagPackHead& head, const uint8_t* body, int length) = 0;
    virtual ~IServerObj();
    // Bytes of the connection's stream, in order. A frame that fails its
    // checksum closes the connection; what it still sends is ignored.
    virtual void OnRecv(const void* bytes, int length);
    // Takes a pooled packet to be written to the connection it names (its
    // serial; kAnyConnection: the one the framing thread saw come up): frames
    // it for the next write round and gives it back to the pool.
    // Frames still queued for an earlier connection of the slot are dropped first.
    virtual bool PushSend(MMORPGPacket* packet);
    virtual int SendQueueCount();
    // Hands every queued frame to the engine, coalesced,
    // for the connection they were queued for; GetRoundBytes then holds the
    // frame bytes of this round. False (with a log line) when the engine
    // refused them (the connection closed, or a limit).
    virtual bool SendQueued();
    virtual std::string GetRecvText();
    virtual std::string GetSendText();
    // Packets per second.
    virtual uint32_t GetRecvRate();
    virtual uint32_t GetSendRate();
    // Forgets the received state of the last connection: a partly received
    // frame and a refused stream. What was queued for it is never written to
    // another connection (the engine checks the serial) and goes back to the
    // pool at the next write round. The counters keep running: their totals
    // are never reset, and the console reads them without a lock.
    virtual void Reset();
    // Send side, after a failed write: queued packets go back to the pool and
    // unsent buffered bytes are dropped; the receive side is reset by the
    // framing thread when it next reads (it owns it).
    void ResetSend();

    // Through the engine's client object of the slot; neutral values without one.
    std::string GetIP() const;
    int GetSocket() const;
    uint64_t RemainSendBuffLen() const;
    uint64_t CommitSendBuffLen() const;
    bool IsSendPending() const;
    bool IsWaitClose() const;
    uint32_t GetRecvIdleTime() const;
    void CloseClient();

    uint32_t GetPoolIndex() const { return m_PoolIndex; }
    // Which of the slot's connections is up: the engine's serial of it
    // (IQZNetClient::GetConnectionSerial), from 1 (0: none yet). Packets name
    // it, so that what was meant for a closed connection never reaches the next
    // one on the slot. Any thread.
    uint32_t GetSerial() const { return m_Serial.load(std::memory_order_acquire); }
    static constexpr uint32_t kFirstSerial = 1;
    // A packet that names no connection goes to whichever is up on its slot:
    // broadcasts to every connection, and peers that name a connection by its
    // index alone.
    static constexpr uint32_t kAnyConnection = MMORPG::kAnyConnection;
    // Connection `serial` (the engine's) came up on the slot (framing thread).
    void BeginConnection(uint32_t serial) { m_Serial.store(serial, std::memory_order_release); }
    int GetRecorderId() const { return m_Recorder; }
    // Frame bytes handed to the engine by the last SendQueued.
    int32_t GetRoundBytes() const { return m_RoundBytes; }
    void ClearRoundBytes() { m_RoundBytes = 0; }
    // The system's text for the stream's last error.
    std::string GetLastErrorText() const;
    // Received frames carry a checksum (off by default: the peers of this line
    // send none). Set on the framing thread or before the listener starts.
    void SetRecvCRC(bool on) { m_Dispatcher.SetCRC(on); }

protected:
    // A pooled packet with this header and body, stamped with `packDir` and the
    // pool index, pushed to the receive queue.
    bool QueueReceived(int packDir, const tagPackHead& head, const uint8_t* body, int length);
    IPackRecorder* FindRecorder() const { return FindPackRecorder(m_Recorder); }

private:
    void OnDispatchPack(const uint8_t* payload, size_t length);
    bool SendFrame(std::span<const uint8_t> frame, uint32_t sessionId);
    void DropQueued();
    void ResetRecv();
    // The connection a packet goes to: the one it names, or the one up now.
    uint32_t TargetSerial(const MMORPGPacket& packet) const;
    const IQZNetClient* Client() const;

    CICOPNetStream m_Stream;
    PacketQueue* m_RecvQueue;
    // The frames of the next write round and the connection they are for:
    // the send side's alone (under the listener's send lock), so plain
    // vectors; their count is published for the console. Room for more than
    // kKeepQueued frames is given back after the surge that grew it.
    static constexpr size_t kKeepQueued = 4096;
    LinkFrames m_SendQueue;
    uint32_t m_QueueSerial = kAnyConnection;
    std::atomic<int> m_SendQueued{0};
    SecCounter m_RecvCounter{kCounterPeriodMs};
    SecCounter m_SendCounter{kCounterPeriodMs};
    const int m_Recorder;
    VoPackageDispatcher m_Dispatcher;
    bool m_Refused = false;  // the connection's stream failed a checksum; cleared by Reset
    // While OnRecv frames a read, its packets gather here until OnRecv hands
    // them to the receive queue, in order.
    bool m_InRead = false;
    std::vector<PacketPtr> m_ReadBatch;
    std::atomic<bool> m_RecvResetAsked{false};  // set by ResetSend, done by the next OnRecv
    int32_t m_RoundBytes = 0;
    IQZNetService* m_Engine;
    const uint32_t m_PoolIndex;
    std::atomic<uint32_t> m_Serial{0};
};

}  // namespace MMORPG
