/*
 * Accepts TCP connections, places them in slots that live on single-threaded event loops, and
 * links those slots to a listener that polls for messages. An accepted socket goes through Admit
 * and TakeSlot into the slot's Open; events come back through GetMessage, while sends and closes
 * find their slot by pool index. Slots are created on the accept strand and stay in a fixed array,
 * and m_SlotCount publishes them to the other threads without a lock. EngineStop reverses
 * EngineStart by closing everything on the strands and then joining the workers.
 */
#include "net/AsioNetService.h"

#include <pthread.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "runtime/CrashReporter.h"
#include "runtime/Log.h"

namespace MMORPG {

namespace {
// The OS-level name of the workers (crash reports and thread lists show it).
constexpr const char* kWorkerThreadName = "AsioNetWorker";
}  // namespace

// Each call builds a separate engine and keeps no reference to it, so its lifetime is up to the
// caller.
IQZNetService* GetQZNetServiceInstance() { return new AsioNetService(); }

namespace {
// io_context can be neither copied nor moved, hence the pointers; they also keep each loop at its
// address when AddLoops grows the vector.
std::vector<std::unique_ptr<asio::io_context>> FirstLoop() {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    loops.push_back(std::make_unique<asio::io_context>(1));  // one thread runs it
    return loops;
}
}  // namespace

// The strands, the acceptor and the timers are bound to loop 0 as they are constructed, so m_Loops
// has to be initialised before them. The slot array gets its full length here and never moves
// under a thread that is indexing it.
AsioNetService::AsioNetService()
    : m_Loops(FirstLoop()),
      m_AcceptStrand(asio::make_strand(*m_Loops[0])),
      m_Acceptor(*m_Loops[0]),
      m_AcceptRetry(*m_Loops[0]),
      m_TimerStrand(asio::make_strand(*m_Loops[0])),
      m_IdleTimer(*m_Loops[0]),
      m_Slots(std::make_unique<std::unique_ptr<AsioNetClient>[]>(kMaxClients)) {}

// Needed before the members go: destroying a joinable std::thread terminates the process. On an
// engine that is not running it does nothing.
AsioNetService::~AsioNetService() { EngineStop(); }

int AsioNetService::ThreadCountFor(int32_t requested) {
    // More workers than twice the cores only add context switches: the work per
    // event is a copy and a queue push.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // On 8 cores a request for 100 gives 16, and zero or a negative number gives 1. An unknown
    // core count is reported as 0 and treated as one core, which allows 2.
    return std::clamp(requested, 1, std::max(2, 2 * cores));
}

bool AsioNetService::EngineStart(uint16_t port, int32_t threads) {
    if (IsStarted()) {
        GetLog()->Warn("AsioNetService::EngineStart port %d: already started on port %d", port, GetPort());
        return false;
    }
    // Comes first because it can fail: at this point there are no threads or posted handlers to
    // undo.
    if (!Listen(port)) return false;
    const int count = ThreadCountFor(threads);
    if (count != threads) {
        GetLog()->Info("AsioNetService::EngineStart thread count %d capped to %d", threads, count);
    }
    AddLoops(static_cast<size_t>(count));
    // Cleared before the two posts, as AcceptNext and ScheduleIdleScan return without starting
    // anything while it is set.
    m_Stopping.store(false);
    asio::post(m_AcceptStrand, [this] { AcceptNext(); });
    asio::post(m_TimerStrand, [this] { ScheduleIdleScan(); });
    for (auto& loop : m_Loops) {
        // A loop that ran out of work in an earlier stop stays stopped, and run would return at
        // once without this.
        loop->restart();
        // Keeps run from returning while a loop has no connections yet; EngineStop drops these
        // guards.
        m_Work.push_back(asio::make_work_guard(*loop));
        m_Threads.emplace_back([this, &loop = *loop] { RunWorker(loop); });
    }
    m_Started.store(true, std::memory_order_release);
    GetLog()->Info("AsioNetService::EngineStart port %d, %d threads", GetPort(), static_cast<int>(m_Threads.size()));
    return true;
}

// A restart that asks for fewer threads keeps the loops it had: their slots need them.
void AsioNetService::AddLoops(size_t count) {
    while (m_Loops.size() < count) m_Loops.push_back(std::make_unique<asio::io_context>(1));
}

bool AsioNetService::Listen(uint16_t port) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), port);
    asio::error_code ec;
    m_Acceptor.open(endpoint.protocol(), ec);
    // Has to be set before bind to have an effect. It lets a restarted server bind although old
    // connections on the port are still in TIME_WAIT.
    if (!ec) m_Acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) m_Acceptor.bind(endpoint, ec);
    if (!ec) m_Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        GetLog()->Error("AsioNetService::EngineStart cannot listen on port %d: %s", port, ec.message());
        asio::error_code ignored;
        // Leaves the acceptor closed, so that a later EngineStart can open it again.
        m_Acceptor.close(ignored);
        return false;
    }
    // Asks the socket for its port, because a request for port 0 lets the system choose one.
    m_Port.store(m_Acceptor.local_endpoint(ec).port());
    return true;
}

void AsioNetService::RunWorker(asio::io_context& loop) {
    ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
    CrashReporterThreadInit();
    for (;;) {
        // An exception from a handler leaves run, but the loop is not stopped, so the next pass
        // carries on with the remaining handlers. A normal return means the work has run out and
        // ends the thread.
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            GetLog()->Fatal("AsioNetService worker thread: %s", e.what());
        }
    }
}

// Must not be called from a worker, which would then join itself. The close messages it causes
// stay queued, and GetMessage still delivers them afterwards.
void AsioNetService::EngineStop() {
    if (!IsStarted()) return;
    // Set before the posts, so a connection accepted from now on is dropped and neither chain
    // re-arms itself.
    m_Stopping.store(true);
    asio::post(m_AcceptStrand, [this] { CloseAllOnAcceptStrand(); });
    asio::post(m_TimerStrand, [this] { m_IdleTimer.cancel(); });
    // With the acceptor, the timers and every socket closed, the workers run out of
    // work and return once the last handler has run.
    m_Work.clear();
    for (auto& t : m_Threads) t.join();
    m_Threads.clear();
    m_Port.store(0);
    m_Started.store(false, std::memory_order_release);
    GetLog()->Info("AsioNetService::EngineStop");
}

// On the accept strand, so no slot can be made while the others are being closed.
void AsioNetService::CloseAllOnAcceptStrand() {
    asio::error_code ignored;
    m_Acceptor.close(ignored);
    // A pending retry wakes with an error and does not accept again.
    m_AcceptRetry.cancel();
    const uint32_t count = m_SlotCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) {
        // False for slots that are not open, so only real closes are counted.
        if (m_Slots[i]->RequestClose(NET_MSG_ON_CONNECT_ERROR_CLOSED)) m_Core.Add(nsInitiativeCloseSocketCount);
    }
}

// ---- accepting (accept strand) ----

void AsioNetService::AcceptNext() {
    if (m_Stopping.load()) return;
    m_Core.Add(nsOpCount);
    m_Acceptor.async_accept(asio::bind_executor(
        m_AcceptStrand,
        [this](const asio::error_code& ec, asio::ip::tcp::socket socket) { OnAccept(ec, std::move(socket)); }));
}

void AsioNetService::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    m_Core.Sub(nsOpCount);
    // Returning destroys the socket parameter, which closes a connection accepted during the stop,
    // and ends the accept chain.
    if (m_Stopping.load() || ec == asio::error::operation_aborted) return;
    if (!ec) {
        // The next accept starts only after this one is placed, so one accept is outstanding at a
        // time and slots are taken one by one.
        Admit(std::move(socket));
        AcceptNext();
        return;
    }
    // Out of descriptors and the like: wait a little instead of spinning on the error.
    m_Core.Add(nsPostAcceptErrCount);
    m_Core.Add(nsRetErrorCount);
    GetLog()->Warn("AsioNetService::OnAccept port %d: %s", GetPort(), ec.message());
    m_AcceptRetry.expires_after(std::chrono::milliseconds(100));
    m_AcceptRetry.async_wait(asio::bind_executor(m_AcceptStrand, [this](const asio::error_code& waitEc) {
        if (!waitEc) AcceptNext();
    }));
}

// A refused connection is closed at once, before it was announced.
void AsioNetService::Admit(asio::ip::tcp::socket socket) {
    // The socket is held by value, so each early return below closes it through its destructor.
    if (m_Core.OverLimit(nopRefuseConnectByRecvQueue, m_Core.QueueLength())) {
        m_Core.Add(nsRefuseConnectByRecvCount);
        return;
    }
    if (m_Core.OverLimit(nopRefuseConnectBySendQueue, m_Core.Counter(nsSendQueue))) {
        m_Core.Add(nsRefuseConnectBySendCount);
        return;
    }
    AsioNetClient* slot = TakeSlot();
    if (!slot) {
        m_Core.Add(nsMaxConnectRefuseCount);
        return;
    }
    slot->Open(std::move(socket));
}

AsioNetClient* AsioNetService::TakeSlot() {
    uint32_t index = 0;
    // Released slots come first; the array grows only when none is free. A reused slot has been
    // announced before and gets no second create notice.
    if (m_Core.TakeFreeSlot(index)) return m_Slots[index].get();
    index = m_SlotCount.load(std::memory_order_relaxed);
    if (index >= kMaxClients) return nullptr;
    m_Slots[index] = std::make_unique<AsioNetClient>(m_Core, LoopFor(index), index);
    // The release store follows the pointer write, so a thread that sees the new count in Slot
    // also sees the finished object.
    m_SlotCount.store(index + 1, std::memory_order_release);
    m_Core.Push(index, NET_MSG_ON_CLIENTCREATE);
    return m_Slots[index].get();
}

AsioNetClient* AsioNetService::Slot(uint32_t poolIndex) const {
    if (poolIndex >= m_SlotCount.load(std::memory_order_acquire)) return nullptr;
    return m_Slots[poolIndex].get();
}

// ---- idle notices (timer strand) ----

void AsioNetService::ScheduleIdleScan() {
    if (m_Stopping.load()) return;
    m_IdleTimer.expires_after(std::chrono::milliseconds(kIdleScanMs));
    m_IdleTimer.async_wait(asio::bind_executor(m_TimerStrand, [this](const asio::error_code& ec) {
        // A cancelled timer ends the chain here. Otherwise the next wait starts after the scan, so
        // scans cannot overlap.
        if (ec) return;
        ScanIdle();
        ScheduleIdleScan();
    }));
}

void AsioNetService::ScanIdle() {
    const int64_t idleMs = m_Core.Option(nopIdleNoticeMs);
    // Zero or less turns idle notices off, while the timer keeps running so that a later option
    // change takes effect.
    if (idleMs <= 0) return;
    const uint32_t count = m_SlotCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i) m_Slots[i]->CheckIdle(static_cast<uint32_t>(idleMs));
}

// ---- the listener's side ----

bool AsioNetService::GetMessage(QZNetMsg& msg) {
    QZNetMsg* taken = m_Core.Pop();
    // An empty queue leaves the caller's message untouched.
    if (!taken) return false;
    msg.PoolIndex = taken->PoolIndex;
    msg.Code = taken->Code;
    msg.Reserved = 0;
    msg.DataLen = taken->DataLen;
    // Copies only the used bytes; whatever the caller's buffer held beyond DataLen remains.
    std::memcpy(msg.Data, taken->Data, taken->DataLen);
    m_Core.FreeMsg(taken);
    // Last: taking a close message may free the slot for the next connection.
    if (AsioNetClient* slot = Slot(msg.PoolIndex)) slot->OnMessageTaken(msg.Code);
    return true;
}

bool AsioNetService::SendTo(uint32_t poolIndex, const void* data, uint32_t length) {
    // Reaches whichever connection is open in the slot at that moment; a caller that must not hit
    // a successor passes a serial to SendToConnection.
    return SendToConnection(poolIndex, kAnyConnection, data, length);
}

bool AsioNetService::SendToConnection(uint32_t poolIndex, uint32_t serial, const void* data, uint32_t length) {
    AsioNetClient* slot = Slot(poolIndex);
    // An unknown slot, a null pointer and an empty send are all refused and counted as one dropped
    // packet.
    if (!slot || length == 0 || !data) {
        m_Core.Add(nsDropPackCount);
        return false;
    }
    return slot->Send(serial, data, length);
}

void AsioNetService::CloseClient(uint32_t poolIndex) {
    AsioNetClient* slot = Slot(poolIndex);
    // Returns before the socket is closed; the listener learns of the end from the close message.
    // Unknown or already closing slots are ignored.
    if (slot && slot->RequestClose(NET_MSG_ON_CONNECT_ERROR_CLOSED)) m_Core.Add(nsInitiativeCloseSocketCount);
}

uint64_t AsioNetService::GetStatistic(int32_t id) const {
    // The named cases are read live from the slot count, the queue and the pools; the remaining
    // ids are plain counters.
    switch (id) {
        case nsMaxClient:
            return m_SlotCount.load(std::memory_order_relaxed);
        case nsRecvQueue:
            return m_Core.QueueLength();
        case nsFreeClientPool:
            return m_Core.FreeSlotCount();
        case nsNetMsgObjPoolCount:
            return m_Core.Pool().Count();
        case nsNetMsgObjPoolFreeCount:
            return m_Core.Pool().FreeCount();
        default:
            // Checked before the cast, so an id outside the table reads as 0 instead of indexing
            // past it.
            if (id < 0 || id >= kNetStatisticCount) return 0;
            return m_Core.Counter(static_cast<ENetStatistic>(id));
    }
}

void AsioNetService::SetOption(int32_t id, int64_t value) {
    if (!NetEngineCore::IsKnownOption(id)) {
        GetLog()->Warn("AsioNetService::SetOption unknown option %d = %lld", id, value);
        return;
    }
    m_Core.SetOption(id, value);
}

int64_t AsioNetService::GetOption(int32_t id) const {
    // An unknown id reads as 0, which looks the same as a known option set to 0.
    return NetEngineCore::IsKnownOption(id) ? m_Core.Option(id) : 0;
}

}  // namespace MMORPG
