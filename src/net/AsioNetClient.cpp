/*
 * Carries one TCP connection at a time through a reusable slot, from accept to close. Open
 * announces the connection and starts a read chain in which each OnRead queues its bytes for the
 * listener and goes on to ReadNext. Send appends under m_Lock and starts a write chain only when
 * none is active, so bytes leave in the order they were appended. Errors, limits and outside
 * requests end in RequestClose, which lets one caller win and leaves the socket to FinishClose on
 * the strand. Each chain carries one hold along and must release it where it ends.
 */
#include "net/AsioNetClient.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/ShrinkAfterSurge.h"

namespace MMORPG {

AsioNetClient::AsioNetClient(NetEngineCore& core, asio::io_context& io, uint32_t poolIndex)
    : m_Core(core), m_PoolIndex(poolIndex), m_Strand(asio::make_strand(io)), m_Socket(io) {}

template <class F>
void AsioNetClient::PostHeld(F&& fn) {
    // Taken before the post, because a worker may run and release the handler before asio::post
    // returns; counting afterwards could let the total reach zero too early.
    AddHold();
    asio::post(m_Strand, std::forward<F>(fn));
}

void AsioNetClient::ReleaseHold() {
    // fetch_sub returns the old value, so 1 means this was the last hold. The acquire-release
    // order makes the writes of the other holders visible before the slot is handed out again.
    if (m_Holds.fetch_sub(1, std::memory_order_acq_rel) == 1) m_Core.FreeSlot(m_PoolIndex);
}

// ---- what the listener and the console read ----

std::string AsioNetClient::GetIP() const {
    std::lock_guard lock(m_Lock);
    return m_IP;
}

bool AsioNetClient::IsValid() const { return m_IsOpen.load(std::memory_order_acquire); }

// The single place that changes the state, so that the lock-free m_IsOpen cannot drift from
// m_State. The caller holds m_Lock.
void AsioNetClient::SetStateLocked(EState state) {
    m_State = state;
    m_IsOpen.store(state == EState::Open, std::memory_order_release);
}

uint64_t AsioNetClient::RemainSendBuffLen() const {
    std::lock_guard lock(m_Lock);
    // The buffer in flight counts in full until its write completes: 200 pending and 300 in flight
    // give 500, even if the socket has already taken part of the 300.
    return m_Pending.size() + m_InFlight;
}

uint64_t AsioNetClient::CommitSendBuffLen() const {
    std::lock_guard lock(m_Lock);
    return m_Committed;
}

bool AsioNetClient::IsSendPending() const {
    std::lock_guard lock(m_Lock);
    return m_WriteActive;
}

bool AsioNetClient::IsWaitClose() const {
    std::lock_guard lock(m_Lock);
    return m_State == EState::Closing;
}

uint32_t AsioNetClient::GetRecvIdleTime() const {
    const uint32_t last = m_LastRecv.load(std::memory_order_relaxed);
    // The unsigned difference survives a wrap of the tick counter: last 4294967290 and now 10 give
    // 16. A receive stamped after this clock reading gives a negative number, reported as 0.
    const int32_t idle = static_cast<int32_t>(GetTickMs() - last);
    return idle > 0 ? static_cast<uint32_t>(idle) : 0;
}

// ---- connection life ----

void AsioNetClient::Open(asio::ip::tcp::socket socket) {
    asio::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // This overwrites the result of set_option, so from here ec only tells whether the peer
    // address is known; without it m_IP stays empty.
    const auto peer = socket.remote_endpoint(ec);
    const uint32_t now = GetTickMs();
    // Accepted on the acceptor's loop (the listener is IPv4); the slot's socket
    // lives on the slot's own. Should that fail, the first read fails and closes.
    asio::error_code moved;
    const int fd = socket.release(moved);
    if (!moved) m_Socket.assign(asio::ip::tcp::v4(), fd, moved);
    if (moved) {
        GetLog()->Error("AsioNetClient::Open poolIndex = %u: %s", m_PoolIndex, moved.message());
        // After a failed assign neither socket object owns the descriptor, so it would leak if it
        // were not closed by hand.
        if (fd >= 0 && !m_Socket.is_open()) ::close(fd);
    }
    m_Writing.clear();
    m_RateWindowStart = now;
    m_RateCount = 0;
    m_Fd.store(m_Socket.native_handle(), std::memory_order_relaxed);
    m_LastRecv.store(now, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_Lock);
        SetStateLocked(EState::Open);
        // The new serial makes senders that still hold the old one fail in QueueLocked: after 7
        // comes 8, and a Send for 7 is refused.
        uint32_t serial = m_Serial.load(std::memory_order_relaxed) + 1;
        if (serial == kAnyConnection) ++serial;  // 0 names no connection
        m_Serial.store(serial, std::memory_order_release);
        m_CloseCode = 0;
        m_IP = ec ? std::string() : peer.address().to_string();
        m_PendingMsgs = 0;
        m_InFlight = 0;
        m_Committed = 0;
        m_WriteActive = false;
        m_ReadPaused = false;
        m_QueuedRecv = 0;
        m_IdleNoticed = false;
    }
    m_Holds.store(1, std::memory_order_relaxed);  // the connection's own, released by FinishClose
    // Pushed before the first read is posted, so the notice is queued ahead of any bytes or close
    // code of this connection.
    m_Core.Push(m_PoolIndex, NET_MSG_ON_CLIENTCONNECT);
    PostHeld([this] { ReadNext(); });
}

bool AsioNetClient::RequestClose(int32_t code) {
    {
        std::lock_guard lock(m_Lock);
        // Only the first caller gets past this test. If a read error and CloseClient meet, the
        // first one's code is reported and the other gets false, which callers use to count and
        // log a close once.
        if (m_State != EState::Open) return false;
        SetStateLocked(EState::Closing);
        m_CloseCode = code;
        // Appended bytes that no write has picked up are discarded, not flushed. The buffer in
        // flight stays untouched, since Asio may still be reading from it.
        DropPendingLocked();
    }
    PostHeld([this] { FinishClose(); });
    return true;
}

void AsioNetClient::FinishClose() {
    asio::error_code ignored;
    m_Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    // Closing aborts the outstanding read and write. Their handlers still run and release their
    // own holds, so the slot outlives them.
    m_Socket.close(ignored);
    m_Fd.store(-1, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_Lock);
        SetStateLocked(EState::Closed);
        // Must precede the push: the listener may take the message immediately and release this
        // hold.
        AddHold();  // the close message's, released when the listener takes it
        m_Core.Push(m_PoolIndex, m_CloseCode);
    }
    ReleaseHold();  // the connection's
    ReleaseHold();  // this handler's
}

void AsioNetClient::DropPendingLocked() {
    m_Core.Sub(nsSendQueue, m_PendingMsgs);
    m_Core.Add(nsDropPackCount, m_PendingMsgs);
    m_Core.Sub(nsSendStreamSize, m_Pending.size());
    m_PendingMsgs = 0;
    // Swapping with an empty vector frees the memory, which clear would keep for a slot that may
    // stay unused. The counters above need the old size, so this comes last.
    std::vector<uint8_t>().swap(m_Pending);
}

void AsioNetClient::OnMessageTaken(int32_t code) {
    if (IsNetDisconnectCode(code)) {
        ReleaseHold();
        return;
    }
    if (code != NET_MSG_ON_RECV) return;
    bool resume = false;
    {
        std::lock_guard lock(m_Lock);
        --m_QueuedRecv;
        // Reading stops at 64 queued messages and resumes at 32, so it does not flip on every
        // message. Clearing m_ReadPaused under the lock lets one resume start one chain, and a
        // closing connection is not resumed.
        if (m_ReadPaused && m_State == EState::Open && m_QueuedRecv <= kMaxQueuedRecvMsgs / 2) {
            m_ReadPaused = false;
            resume = true;
        }
    }
    if (resume) PostHeld([this] { ReadNext(); });
}

void AsioNetClient::CheckIdle(uint32_t idleMs) {
    std::lock_guard lock(m_Lock);
    if (m_State != EState::Open || m_IdleNoticed) return;
    if (TickDiff(GetTickMs(), m_LastRecv.load(std::memory_order_relaxed)) < idleMs) return;
    // One notice per silent stretch; the next delivered bytes clear the flag.
    m_IdleNoticed = true;
    m_Core.Push(m_PoolIndex, NET_MSG_ON_IDLE);
}

// ---- receiving (strand) ----

void AsioNetClient::ReadNext() {
    // The caller's hold travels with the read into OnRead. Here the chain ends instead, so the
    // hold is given up.
    if (!IsValid()) {
        ReleaseHold();
        return;
    }
    // The socket writes straight into this message, so each way out of OnRead must either push it
    // or free it.
    QZNetMsg* msg = m_Core.NewMsg(m_PoolIndex, NET_MSG_ON_RECV);
    m_Core.Add(nsOpCount);
    m_Socket.async_read_some(asio::buffer(msg->Data, kNetMsgDataSize),
                             asio::bind_executor(m_Strand, [this, msg](const asio::error_code& ec, size_t n) {
                                 OnRead(ec, n, msg);
                             }));
}

void AsioNetClient::OnRead(const asio::error_code& ec, size_t n, QZNetMsg* msg) {
    m_Core.Sub(nsOpCount);
    if (ec) {
        m_Core.FreeMsg(msg);
        OnReadError(ec);
        ReleaseHold();
        return;
    }
    m_Core.Add(nsRecvTotalByte, n);
    const uint32_t now = GetTickMs();
    // A completed read counts as one message, whatever number of bytes it brought.
    if (OverMessageRate(now)) {
        m_Core.FreeMsg(msg);
        if (RequestClose(NET_MSG_ON_CONNECT_ERROR_CLOSED)) {
            m_Core.Add(nsFindHackerKickOut);
            m_Core.Add(nsInitiativeCloseSocketCount);
            GetLog()->Warn("AsioNetClient::OnRead poolIndex = %u, ip = %s: more than %lld messages a second, closed",
                           m_PoolIndex, GetIP(), m_Core.Option(nopHackAttackValue));
        }
        ReleaseHold();
        return;
    }
    bool keepReading = false;
    {
        std::lock_guard lock(m_Lock);
        keepReading = DeliverLocked(msg, n, now);
    }
    // Goes on with the same hold or ends the chain. After a pause, OnMessageTaken starts a new
    // chain under a new hold.
    if (keepReading) {
        ReadNext();
    } else {
        ReleaseHold();
    }
}

// Queues the received bytes while the connection is open; true when the next read
// may start at once.
bool AsioNetClient::DeliverLocked(QZNetMsg* msg, size_t n, uint32_t now) {
    // The connection may have begun closing while the read completed. Dropping the bytes keeps
    // receive messages from being queued behind the close message.
    if (m_State != EState::Open) {
        m_Core.FreeMsg(msg);
        return false;
    }
    msg->DataLen = static_cast<uint32_t>(n);
    // The message now belongs to the queue and must not be touched. Pushing under the lock makes
    // OnMessageTaken wait for the increment below; otherwise its decrement could take the unsigned
    // count below zero.
    m_Core.Push(msg);
    m_LastRecv.store(now, std::memory_order_relaxed);
    m_IdleNoticed = false;
    ++m_QueuedRecv;
    m_ReadPaused = m_QueuedRecv >= kMaxQueuedRecvMsgs;
    return !m_ReadPaused;
}

void AsioNetClient::OnReadError(const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // our own close
    if (!RequestClose(NET_MSG_ON_CONNECT_ERROR)) return;
    if (ec == asio::error::eof) {
        m_Core.Add(nsClientNormalDisCount);
    } else {
        m_Core.Add(nsPostRecvErrCount);
        m_Core.Add(nsRetErrorCount);
    }
}

bool AsioNetClient::OverMessageRate(uint32_t now) {
    // A fixed window that restarts with the first read 1000 ms or more after it began: a read at
    // 999 ms adds to the old count, one at 1000 ms starts again at 1.
    if (TickDiff(now, m_RateWindowStart) >= 1000) {
        m_RateWindowStart = now;
        m_RateCount = 0;
    }
    ++m_RateCount;
    return m_Core.OverLimit(nopHackAttackValue, m_RateCount);
}

// ---- sending ----

bool AsioNetClient::Send(uint32_t serial, const void* data, uint32_t length) {
    ESend result;
    uint64_t unsent;
    {
        std::lock_guard lock(m_Lock);
        result = QueueLocked(serial, data, length);
        // Only TooSlow uses this. The refused bytes were not appended, so adding them gives the
        // total that broke the limit, such as 60000 + 5000 = 65000.
        unsent = m_Pending.size() + m_InFlight + length;
        if (result == ESend::StartWrite && WriteNowLocked()) return true;
    }
    switch (result) {
        case ESend::StartWrite:
            PostHeld([this] { WriteNext(); });
            return true;
        case ESend::Queued:
            return true;
        case ESend::TooSlow:
            // Called after the lock is released, because RequestClose takes the same non-recursive
            // mutex.
            KickTooSlow(unsent);
            [[fallthrough]];
        case ESend::Refused:
            m_Core.Add(nsDropPackCount);
            return false;
    }
    return false;
}

AsioNetClient::ESend AsioNetClient::QueueLocked(uint32_t serial, const void* data, uint32_t length) {
    if (m_State != EState::Open) return ESend::Refused;
    if (serial != kAnyConnection && serial != m_Serial.load(std::memory_order_relaxed)) return ESend::Refused;
    if (m_Core.OverLimit(nopMaxSendMsgQueueCount, m_PendingMsgs + 1ull)) return ESend::Refused;
    if (m_Pending.size() + m_InFlight + length > m_Core.UnsentLimit()) return ESend::TooSlow;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_Pending.insert(m_Pending.end(), bytes, bytes + length);
    ++m_PendingMsgs;
    m_Committed += length;
    m_Core.Add(nsSendQueue);
    m_Core.Add(nsPushSendMsgTotal);
    m_Core.Add(nsCommitSendTotalByte, length);
    m_Core.Add(nsSendStreamSize, length);
    // The active chain looks at m_Pending again after its current write, so a second chain is not
    // needed and would break the single-write rule.
    if (m_WriteActive) return ESend::Queued;
    m_WriteActive = true;
    return ESend::StartWrite;
}

void AsioNetClient::KickTooSlow(uint64_t unsent) {
    if (!RequestClose(NET_MSG_ON_CONNECT_ERROR_CLOSED)) return;
    m_Core.Add(nsMaxQueueKickOut);
    m_Core.Add(nsInitiativeCloseSocketCount);
    GetLog()->Warn("AsioNetClient::SendTo poolIndex = %u, ip = %s: %llu unsent bytes pass the limit %llu, closed",
                   m_PoolIndex, GetIP(), static_cast<unsigned long long>(unsent),
                   static_cast<unsigned long long>(m_Core.UnsentLimit()));
}

// With no write under way, the sending thread writes at once what the socket
// takes: handing a quiet connection's every packet to a network worker costs a
// wake-up and a thread switch on its way out. The lock keeps the descriptor
// open meanwhile, as a close changes the state under it before it closes.
// True when everything went; what the socket did not take, or an error, is
// left to the strand's write as before.
bool AsioNetClient::WriteNowLocked() {
    const int fd = m_Fd.load(std::memory_order_relaxed);
    if (fd < 0 || m_Pending.empty()) return false;
    // MSG_DONTWAIT keeps a full socket from blocking the sender while it holds the lock;
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
    const ssize_t sent = ::send(fd, m_Pending.data(), m_Pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) return false;
    const auto n = static_cast<size_t>(sent);
    m_Core.Add(nsWriteCount);
    m_Core.Add(nsSendTotalByte, n);
    m_Core.Sub(nsSendStreamSize, n);
    // With 1000 bytes pending and 400 taken, the other 600 move to the front. m_WriteActive stays
    // true, so Send posts WriteNext for them, and the message count waits until all are gone.
    if (n < m_Pending.size()) {
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(n));
        return false;
    }
    m_Core.Sub(nsSendQueue, m_PendingMsgs);
    m_Core.Add(nsPopSendMsgTotal, m_PendingMsgs);
    m_PendingMsgs = 0;
    // The same rule as after a strand's write: a surge's room goes back.
    const bool givenBack =
        GiveBackAbove(m_Pending, kMaxKeptBufferBytes) || ShrinkAfterSurge(m_Pending, n, kKeepBufferBytes);
    if (!givenBack) m_Pending.clear();
    m_WriteActive = false;
    return true;
}

// Strand: writes everything appended so far as one buffer, or ends the write chain.
void AsioNetClient::WriteNext() {
    {
        std::lock_guard lock(m_Lock);
        // The emptiness test and the cleared flag share one lock. A concurrent Send either appends
        // in time to be picked up here or sees no active write and starts one, so no bytes are
        // left stranded.
        if (m_State != EState::Open || m_Pending.empty()) {
            m_WriteActive = false;
        } else {
            m_Writing.swap(m_Pending);
            m_InFlight = m_Writing.size();
            m_Core.Sub(nsSendQueue, m_PendingMsgs);
            m_Core.Add(nsPopSendMsgTotal, m_PendingMsgs);
            m_PendingMsgs = 0;
        }
    }
    // OnWrite emptied this buffer before coming here, so it holds bytes only if the swap took
    // place.
    if (m_Writing.empty()) {
        ReleaseHold();
        return;
    }
    m_Core.Add(nsOpCount);
    m_Core.Add(nsWaitProcessSendCount);
    m_Core.Add(nsWriteCount);
    asio::async_write(m_Socket, asio::buffer(m_Writing),
                      asio::bind_executor(m_Strand, [this](const asio::error_code& ec, size_t n) { OnWrite(ec, n); }));
}

void AsioNetClient::OnWrite(const asio::error_code& ec, size_t n) {
    m_Core.Sub(nsOpCount);
    m_Core.Sub(nsWaitProcessSendCount);
    m_Core.Add(nsSendTotalByte, n);
    bool open;
    {
        std::lock_guard lock(m_Lock);
        // Subtracts the whole buffer even when the write failed part-way, because its full size
        // was added when it was queued.
        m_Core.Sub(nsSendStreamSize, m_InFlight);
        m_InFlight = 0;
        open = m_State == EState::Open;
    }
    // Once the connection is no longer open the limit is 0, so an idle slot does not keep a send
    // buffer.
    const bool givenBack = GiveBackAbove(m_Writing, open ? kMaxKeptBufferBytes : 0) ||
                           ShrinkAfterSurge(m_Writing, n, kKeepBufferBytes);
    if (!givenBack) m_Writing.clear();
    if (ec && ec != asio::error::operation_aborted && RequestClose(NET_MSG_ON_CONNECT_ERROR_SEND)) {
        m_Core.Add(nsPostSendErrCount);
        m_Core.Add(nsRetErrorCount);
    }
    // Passes the hold on; WriteNext releases it when nothing is pending or the connection is
    // closing.
    WriteNext();
}

}  // namespace MMORPG
