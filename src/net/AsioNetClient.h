#pragma once
// One connection slot of the Asio engine.
//
// Socket work runs on the slot's strand; the listener's thread only touches the
// state behind m_Lock (SendTo appends to the pending buffer, CloseClient asks for a
// close) and posts to the strand. Writes are double-buffered: while one buffer is
// being written, everything SendTo appends lands in the other, which becomes the
// next single write.
//
// A slot is reused only when nothing refers to its last connection any more: the
// open connection itself, each handler posted to the strand or operation in flight,
// and the close message until the listener has taken it. m_Holds counts these; the
// last release hands the slot back to the free list, so a late SendTo meant for an
// old connection can never reach the next one.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/IQZNetService.h"
#include "net/NetEngineCore.h"

namespace MMORPG {

class AsioNetClient final : public IQZNetClient {
public:
    // Receive messages one connection may have waiting for the listener before the
    // engine stops reading its socket (TCP then slows the peer down); reading
    // resumes when half of them have been taken.
    static constexpr uint32_t kMaxQueuedRecvMsgs = 64;
    // A send buffer that grew past this is given back by the first write after
    // the surge that grew it (a write of under an eighth of it).
    static constexpr size_t kKeepBufferBytes = 64 * 1024;
    // One larger than this is given back after every use.
    static constexpr size_t kMaxKeptBufferBytes = 1024 * 1024;

    AsioNetClient(NetEngineCore& core, asio::io_context& io, uint32_t poolIndex);
    AsioNetClient(const AsioNetClient&) = delete;
    AsioNetClient& operator=(const AsioNetClient&) = delete;

    uint32_t GetPoolIndex() const override { return m_PoolIndex; }
    void* GetUserData() const override { return m_UserData.load(std::memory_order_acquire); }
    void SetUserData(void* data) override { m_UserData.store(data, std::memory_order_release); }
    int GetSocket() const override { return m_Fd.load(std::memory_order_relaxed); }
    std::string GetIP() const override;
    bool IsValid() const override;
    uint64_t RemainSendBuffLen() const override;
    uint64_t CommitSendBuffLen() const override;
    bool IsSendPending() const override;
    bool IsWaitClose() const override;
    uint32_t GetRecvIdleTime() const override;
    uint32_t GetConnectionSerial() const override { return m_Serial.load(std::memory_order_acquire); }

    // Engine side. Open takes a new connection into a free slot.
    void Open(asio::ip::tcp::socket socket);
    // Queues the bytes while connection `serial` (kAnyConnection: any) is open.
    bool Send(uint32_t serial, const void* data, uint32_t length);
    // Starts closing an open connection; the slot then reports `code`. False when
    // the connection was not open.
    bool RequestClose(int32_t code);
    // The listener took a message of this slot.
    void OnMessageTaken(int32_t code);
    // Queues one idle notice when nothing was received for `idleMs`.
    void CheckIdle(uint32_t idleMs);

private:
    enum class EState { Free, Open, Closing, Closed };
    enum class ESend { Queued, StartWrite, Refused, TooSlow };

    void ReadNext();
    void OnRead(const asio::error_code& ec, size_t n, QZNetMsg* msg);
    void OnReadError(const asio::error_code& ec);
    bool OverMessageRate(uint32_t now);
    bool DeliverLocked(QZNetMsg* msg, size_t n, uint32_t now);
    ESend QueueLocked(uint32_t serial, const void* data, uint32_t length);
    bool WriteNowLocked();
    void KickTooSlow(uint64_t unsent);
    void WriteNext();
    void OnWrite(const asio::error_code& ec, size_t n);
    void FinishClose();
    void DropPendingLocked();
    void SetStateLocked(EState state);

    void AddHold() { m_Holds.fetch_add(1, std::memory_order_relaxed); }
    // The slot may be reused as soon as this returns: touch nothing after it.
    void ReleaseHold();
    // Runs `fn` on the strand under a new hold; `fn` releases it or passes it on.
    template <class F>
    void PostHeld(F&& fn);

    NetEngineCore& m_Core;
    const uint32_t m_PoolIndex;
    asio::strand<asio::io_context::executor_type> m_Strand;

    // Strand only (and Open, while nothing else refers to the slot).
    asio::ip::tcp::socket m_Socket;
    std::vector<uint8_t> m_Writing;  // the bytes of the write in flight
    uint32_t m_RateWindowStart = 0;
    uint32_t m_RateCount = 0;

    std::atomic<int> m_Holds{0};
    std::atomic<void*> m_UserData{nullptr};
    std::atomic<int> m_Fd{-1};
    std::atomic<uint32_t> m_LastRecv{0};
    // Written under m_Lock (which Send checks them under); atomic so that a
    // router may look without the lock.
    std::atomic<uint32_t> m_Serial{0};
    std::atomic<bool> m_IsOpen{false};  // m_State == Open

    mutable std::mutex m_Lock;  // guards the members below
    EState m_State = EState::Free;
    int32_t m_CloseCode = 0;
    std::string m_IP;
    std::vector<uint8_t> m_Pending;  // appended since the current write started
    uint32_t m_PendingMsgs = 0;      // SendTo calls in m_Pending
    uint64_t m_InFlight = 0;         // size of m_Writing while it is being written
    uint64_t m_Committed = 0;
    bool m_WriteActive = false;      // a write is in flight or posted
    bool m_ReadPaused = false;
    uint32_t m_QueuedRecv = 0;       // receive messages waiting for the listener
    bool m_IdleNoticed = false;
};

}  // namespace MMORPG
