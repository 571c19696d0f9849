#pragma once
// A reusable outbound link to one peer server: a blocking client socket, a
// receive thread that cuts the stream into payloads, a send thread that
// drains a queue of frames through a coalescing stream, and reconnection when
// the link breaks. A packet pushed is framed on the pushing thread and goes
// back to the pool there; the queue holds its bytes.
//
// Reconnecting: the thread that finds the link broken reconnects at once,
// reporting the drop (OnDisconnected) first. Each drop is reported once, and
// a drop noticed by both threads is handled by the first of them. While the
// peer stays away, the receive thread tries again once a second (by
// GetTickMs); a reconnect that would follow the previous attempt within that
// second is left to it as well, so a peer that keeps failing is never
// hammered. Nothing reconnects once Disconnect was called, until the next
// Connect.
//
// Threads: StartThreads registers "<name>_RecvThread" and "<name>_SendThread"
// with the thread manager, which starts, stops and ends them. The client must
// outlive them: end them (ThreadManager::ExitAll) before destroying it.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/CBlockSocket.h"
#include "net/CNetStream.h"
#include "net/LinkFrameQueue.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/VoPackageDispatcher.h"
#include "packet/tagPackHead.h"
#include "runtime/SecCounter.h"
#include "runtime/ThreadManager.h"

namespace MMORPG {

class VoServerClient {
public:
    static constexpr int kRecvBufferSize = 8192;
    static constexpr uint32_t kReconnectIntervalMs = 1000;
    // A receive round waits this long for bytes before it yields to the
    // thread framework, so that a stop request is never stuck behind a quiet link.
    static constexpr int kRecvWaitMs = 100;
    // The send thread sleeps until a push or a new connection wakes it; these
    // bound the sleep (nothing to send / the link is down).
    static constexpr int32_t kSendIdleSleepMs = 1000;
    static constexpr int32_t kLinkDownSleepMs = 100;
    // Frames the send queue may hold. While the peer is away every packet the
    // service sends for it waits here; past this bound further ones are dropped
    // (and logged), so an outage costs bounded memory. Some seconds of a full line.
    static constexpr int kDefaultMaxQueuedSends = 65536;

    explicit VoServerClient(ThreadManager& threads = ThreadManager::Instance());
    VoServerClient(const VoServerClient&) = delete;
    VoServerClient& operator=(const VoServerClient&) = delete;

    // One received packet: its header and body.
    virtual void OnGetPack(const tagPackHead& head, const uint8_t* body, int length) = 0;
    // The packets of one read have all been given to OnGetPack.
    virtual void OnReadDone() {}
    // The link broke (called once per drop, before it is reconnected).
    virtual void OnDisconnected() {}
    virtual ~VoServerClient();
    // Queues a pooled packet's frame to be sent; takes the packet in every
    // case and gives it back to the pool at once: a packet refused for its
    // server type or action type is logged, one not from the pool is ignored.
    virtual void PushSend(MMORPGPacket* packet);
    // For a caller that gathers a batch (the routing thread): PushSend's
    // checks, then the packet's frame added to `batch`; the packet goes back
    // to the pool at once in every case.
    void AddToBatch(MMORPGPacket* packet, LinkFrames& batch) const;
    // Queues a gathered batch's frames in order under PushSend's bound, frame
    // by frame, with one lock and one wake of the send thread. The caller
    // empties `batch` after.
    void PushSendBatch(const LinkFrames& batch);
    // Stores the address and connects (closing an earlier connection).
    virtual bool Connect(const std::string& ip, uint16_t port);
    // Closes the link for good: no reconnect follows, queued packets go back
    // to the pool. A reconnect in flight is waited for and undone.
    virtual void Disconnect();
    // Reports the drop (once per drop), closes and connects to the stored address.
    virtual bool Reconnect();

    // Registers the receive and the send thread with the thread manager (once).
    void StartThreads();
    // Received frames carry a checksum (off by default: the peers of this line
    // send none). A frame that fails it breaks the link, which reconnects.
    // Set before the threads start.
    void SetRecvCRC(bool on) { m_Dispatcher.SetCRC(on); }

    const std::string& GetName() const { return m_Name; }
    int32_t GetRecorderId() const { return m_Recorder; }
    bool IsConnected() const { return m_Socket.IsConnected(); }
    bool IsClosing() const { return m_Closing.load(); }
    // Frames waiting: in the queue, and taken by the send thread but not yet written.
    int SendQueueCount() { return m_SendQueue.Count(); }
    void SetMaxQueuedSends(int count) { m_MaxQueuedSends.store(count, std::memory_order_relaxed); }
    // Packets dropped because the send queue was full.
    uint64_t DroppedSends() const { return m_DroppedSends.load(std::memory_order_relaxed); }
    SecCounter& GetRecvCounter() { return m_RecvCounter; }
    SecCounter& GetSendCounter() { return m_SendCounter; }
    CBlockSocket& GetSocket() { return m_Socket; }
    std::pair<std::string, uint16_t> GetAddress() const;

    // One round of each thread: 0 after work, else how long to sleep. Tests
    // run them themselves (never while the threads run them).
    int32_t RecvRound();
    int32_t SendRound();

protected:
    // Derived classes name the link before StartThreads.
    void SetName(std::string name) { m_Name = std::move(name); }
    void SetRecorderId(int32_t id) { m_Recorder = id; }
    // Queues a pooled packet without the server-type and action-type checks
    // of PushSend, for links whose protocol uses other values.
    void QueueSend(MMORPGPacket* packet);
    // Strict framing: a frame with a bad magic or an oversized length breaks
    // the link (with a log line), which then reconnects, instead of the rest of
    // the received chunk being dropped without a word; a payload shorter than a
    // packet header is logged. Set before the threads start.
    void SetStrictFraming();
    // Receive thread: OnGetPack is being called for a read, and OnReadDone will follow.
    bool IsFramingARead() const { return m_FramingRead; }

private:
    // Whether PushSend may queue the packet: its source server and action
    // types are valid (a refusal is logged).
    bool Accepts(const MMORPGPacket& packet) const;
    // The packet, owned, when PushSend may queue it; null when it was refused
    // (and is back in the pool) or is not from the pool (and is left alone).
    PacketPtr Checked(MMORPGPacket* packet) const;
    // Queues the packet's frame while the queue has room, else counts it dropped.
    void Enqueue(MMORPGPacket& packet);
    // Counts a packet dropped at the bound of `max` and logs the first of a run.
    void NoteDropped(int max);
    void DispatchReceived(const SocketHandle& socket, int n);
    void OnPayload(const uint8_t* payload, size_t length);

    // Sends through the stream; on a failure reconnects and tries the same
    // bytes again. False when the link is down and stays down for now.
    bool SendOrReconnect(std::span<const uint8_t> bytes);
    void TakeSendBatch();
    // `failed` broke: reconnect it unless the other thread already handled it.
    bool HandleLinkFailure(const SocketHandle& failed);
    void RetryReconnectIfDue();
    void WakeThreads();
    bool ReconnectDue() const;

    CBlockSocket m_Socket;
    std::string m_Name = "VoServerClient";
    int32_t m_Recorder = 7;  // the recorder found by this id (FindPackRecorder) keeps the traffic
    SecCounter m_RecvCounter{1000};
    SecCounter m_SendCounter{1000};
    std::atomic<bool> m_Closing{false};
    Waker m_SendWaker;  // before the queue that wakes it
    Waker m_RecvWaker;  // a new connection ends the receive thread's wait for one
    LinkFrameQueue m_SendQueue;
    std::atomic<int> m_MaxQueuedSends{kDefaultMaxQueuedSends};
    std::atomic<uint64_t> m_DroppedSends{0};
    mutable std::mutex m_AddressLock;
    std::string m_IP;
    uint16_t m_Port = 0;
    VoPackageDispatcher m_Dispatcher;

    ThreadManager& m_Threads;

    // Serialises connecting, reconnecting, closing and the delivery of
    // received bytes, so that the services see a drop, the new connection and
    // its packets in that order.
    std::recursive_mutex m_LinkLock;
    std::atomic<bool> m_DropReported{false};  // the current outage was reported
    bool m_StrictFraming = false;
    bool m_FrameBroken = false;  // set by the dispatcher's error callback (receive thread)
    std::atomic<bool> m_Attempted{false};     // a reconnect was tried since Connect
    std::atomic<uint32_t> m_LastAttemptTick{0};

    // Receive thread only.
    std::array<uint8_t, kRecvBufferSize> m_RecvBuffer{};
    uint64_t m_DispatchConnection = 0;  // the connection whose stream the dispatcher holds
    bool m_FramingRead = false;         // OnGetPack is called for a read (OnReadDone follows)

    // Send thread only.
    CNetStream m_Stream;
    static constexpr size_t kKeepSending = 4096;  // frames' room kept after a surge's batch
    LinkFrames m_Sending;                     // the batch taken from the send queue
    size_t m_NextSend = 0;                    // its first frame not yet written
    size_t m_NextByte = 0;                    // where that frame starts in its bytes
    std::span<const uint8_t> m_PendingBytes;  // a frame of m_Sending not yet accepted
    bool m_HasPending = false;
};

}  // namespace MMORPG
