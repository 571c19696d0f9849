#pragma once
// The network engine over Asio: one acceptor, a pool of connection slots and a
// number of worker threads, each running an io_context of its own. A slot lives
// on one of them for good, so a read is handled by the thread that waited for it:
// threads sharing one io_context pass its reactor on to one another, a wake-up
// and a thread switch per read.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net/AsioNetClient.h"
#include "net/IQZNetService.h"
#include "net/NetEngineCore.h"

namespace MMORPG {

class AsioNetService final : public IQZNetService {
public:
    // Slots one engine can hold; a connection beyond them is refused (statistic 32).
    static constexpr uint32_t kMaxClients = 65536;
    // How often idle notices are looked for.
    static constexpr int kIdleScanMs = 200;

    AsioNetService();
    ~AsioNetService();
    AsioNetService(const AsioNetService&) = delete;
    AsioNetService& operator=(const AsioNetService&) = delete;

    bool EngineStart(uint16_t port, int32_t threads) override;
    void EngineStop() override;
    IQZNetClient* GetClient(uint32_t poolIndex) override { return Slot(poolIndex); }
    bool GetMessage(QZNetMsg& msg) override;
    bool SendTo(uint32_t poolIndex, const void* data, uint32_t length) override;
    bool SendToConnection(uint32_t poolIndex, uint32_t serial, const void* data, uint32_t length) override;
    void CloseClient(uint32_t poolIndex) override;
    bool IsStarted() const override { return m_Started.load(std::memory_order_acquire); }
    uint64_t GetStatistic(int32_t id) const override;
    void SetOption(int32_t id, int64_t value) override;
    int64_t GetOption(int32_t id) const override;
    uint16_t GetPort() const override { return m_Port.load(std::memory_order_relaxed); }
    void SetMessageWaker(Waker* waker) override { m_Core.SetWaker(waker); }
    void Release() override { delete this; }

    // The worker threads a request for `requested` gets on this machine.
    static int ThreadCountFor(int32_t requested);

private:
    AsioNetClient* Slot(uint32_t poolIndex) const;
    bool Listen(uint16_t port);
    void AcceptNext();
    void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket socket);
    void Admit(asio::ip::tcp::socket socket);
    AsioNetClient* TakeSlot();
    void CloseAllOnAcceptStrand();
    void ScheduleIdleScan();
    void ScanIdle();
    void AddLoops(size_t count);
    void RunWorker(asio::io_context& loop);
    asio::io_context& LoopFor(uint32_t poolIndex) { return *m_Loops[poolIndex % m_Loops.size()]; }

    // One per worker thread; only ever grows, as slots keep the loop they were
    // made on. The first also runs the acceptor and the idle scan.
    std::vector<std::unique_ptr<asio::io_context>> m_Loops;
    NetEngineCore m_Core;
    asio::strand<asio::io_context::executor_type> m_AcceptStrand;  // acceptor and slot creation
    asio::ip::tcp::acceptor m_Acceptor;
    asio::steady_timer m_AcceptRetry;  // accept strand
    asio::strand<asio::io_context::executor_type> m_TimerStrand;
    asio::steady_timer m_IdleTimer;  // timer strand

    // Slots by pool index: written on the accept strand before m_SlotCount is raised,
    // so a reader that sees the count sees the slot.
    std::unique_ptr<std::unique_ptr<AsioNetClient>[]> m_Slots;
    std::atomic<uint32_t> m_SlotCount{0};

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_Work;
    std::vector<std::thread> m_Threads;
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Stopping{false};
    std::atomic<uint16_t> m_Port{0};
};

}  // namespace MMORPG
