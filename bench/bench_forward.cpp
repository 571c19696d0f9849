// Forwarding through the server core on loopback: a RunGate client writes
// frames with 64-byte bodies, the core's listeners cut them into packets, this
// bench moves each one from the receive queue to the send queue addressed to a
// map server connection, and the map server's peer reads and counts them.
// Baseline, measured in the same run: the same traffic through a bare Asio
// forwarder that reads from one socket and writes to the other. The move case
// runs twice more with the console's packet recorders installed, once switched
// off (as a server runs until an operator records) and once on, against the
// run without them: a switched-off recorder should cost next to nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchLoopback.h"
#include "BenchRatio.h"
#include "console/PackRecorder.h"
#include "core/CServerCore.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "runtime/Log.h"
#include "sim/SimPacket.h"

namespace {

using bench::ConnectLoopback;

using namespace MMORPG;
using Clock = std::chrono::steady_clock;

constexpr size_t kBodySize = 64;
constexpr size_t kFrameSize = 6 + sizeof(tagPackHead) + kBodySize;  // magic, length, header, body
constexpr size_t kFramesPerWrite = 512;
constexpr int64_t kPacketsPerIteration = 400 * kFramesPerWrite;

// ---- loopback sockets -------------------------------------------------------

// A listening socket that never accepts: enough for the core's center-gate link to connect.
class SilentListener {
public:
    SilentListener() {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_Fd, 4);
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(m_Fd); }
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// ---- the traffic: a writing RunGate and a counting map server ----------------

std::vector<uint8_t> MakeFrames() {
    std::vector<uint8_t> body(kBodySize);
    for (size_t i = 0; i < kBodySize; ++i) body[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < kFramesPerWrite; ++i) sim::AppendFrame(frames, MakeHead(atNormal, stRunGate, stBalanceServer, 1), body);
    return frames;
}

// Writes whole batches of frames when told to; reads and counts what arrives.
class Traffic {
public:
    Traffic(int writeFd, int readFd) : m_WriteFd(writeFd), m_ReadFd(readFd) {
        m_Writer = std::thread([this] { WriteLoop(); });
        m_Reader = std::thread([this] { ReadLoop(); });
    }
    ~Traffic() {
        m_Stop = true;
        m_Go.fetch_add(1);
        m_Go.notify_one();
        m_Writer.join();
        ::shutdown(m_ReadFd, SHUT_RDWR);
        m_Reader.join();
        ::close(m_WriteFd);
        ::close(m_ReadFd);
    }

    // Writes `frames` frames (a multiple of kFramesPerWrite) and returns at once.
    void Send(int64_t frames) {
        m_ToWrite = frames;
        m_Go.fetch_add(1);
        m_Go.notify_one();
    }
    uint64_t BytesRead() const { return m_Read.load(std::memory_order_acquire); }
    bool WaitBytes(uint64_t target) const {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // Sleeps rather than spins: the forwarding threads need the CPU.
        while (BytesRead() < target) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

private:
    void WriteLoop() {
        const std::vector<uint8_t> frames = MakeFrames();
        uint32_t seen = 0;
        for (;;) {
            m_Go.wait(seen);
            seen = m_Go.load();
            if (m_Stop) return;
            for (int64_t n = m_ToWrite; n > 0; n -= static_cast<int64_t>(kFramesPerWrite)) {
                if (!WriteAll(frames.data(), frames.size())) return;
            }
        }
    }
    bool WriteAll(const uint8_t* p, size_t n) const {
        while (n > 0) {
            const ssize_t r = ::send(m_WriteFd, p, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    void ReadLoop() {
        std::vector<uint8_t> buffer(1 << 18);
        for (;;) {
            const ssize_t r = ::recv(m_ReadFd, buffer.data(), buffer.size(), 0);
            if (r <= 0) return;
            m_Read.fetch_add(static_cast<uint64_t>(r), std::memory_order_release);
        }
    }

    const int m_WriteFd;
    const int m_ReadFd;
    std::atomic<uint32_t> m_Go{0};
    std::atomic<bool> m_Stop{false};
    int64_t m_ToWrite = 0;  // published by the m_Go increment
    std::atomic<uint64_t> m_Read{0};
    std::thread m_Writer;
    std::thread m_Reader;
};

// Runs one batch per iteration and times it from the first write to the last byte read.
template <class Move>
void RunBatches(benchmark::State& state, Traffic& traffic, Move move) {
    uint64_t target = traffic.BytesRead();
    for (auto _ : state) {
        const auto start = Clock::now();
        traffic.Send(kPacketsPerIteration);
        move(kPacketsPerIteration);
        target += kPacketsPerIteration * kFrameSize;
        if (!traffic.WaitBytes(target)) return state.SkipWithError("forwarded traffic did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kPacketsPerIteration);
    state.SetBytesProcessed(state.iterations() * kPacketsPerIteration * static_cast<int64_t>(kFrameSize));
}

// ---- through the server core -------------------------------------------------

// The central service's packet-process round: again at once while busy.
int32_t PackProcessRound(CServerCore& core) {
    const bool received = core.ProcessNetMessages();
    const bool sent = core.SendAll();
    return received || sent ? 0 : 1;
}

template <class Pred>
bool WaitFor(Pred done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts the listeners' connect lines: a connection is online once its line
// is written (the online lists belong to the packet-process thread).
struct ConnectLines {
    ConnectLines() : m_Id(GetLog()->AddNotify([this](int, const char* text) { OnEntry(text); })) {}
    ~ConnectLines() { GetLog()->RemoveNotify(m_Id); }
    void OnEntry(const char* text) {
        if (std::strstr(text, "Connect...OK!")) count.fetch_add(1);
    }
    std::atomic<int> count{0};
    const LogNotifyId m_Id;  // last: the listener may be called as soon as it is added
};

// An empty queue is waited out as the service's scheduler does, by sleeping
// 1 ms: spinning would take the CPU from the threads that fill it.
void IdleSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Addresses a received packet to the map server connection.
void Readdress(MMORPGPacket* packet, uint32_t mapServerIndex) {
    packet->SetPackDir(BALANCESERVER_TO_MAPSERVER);
    packet->SetClientIndex(mapServerIndex);
    packet->SetSrcServerType(stBalanceServer);
    packet->SetDestServerType(stMapServer);
}

bool IsForwarded(const MMORPGPacket& packet) {
    return packet.GetPackDir() == RUNGATE_TO_BALANCESERVER && packet.GetType() == atNormal;
}

// The pooled packet itself goes from the receive queue to the send queue.
void MovePackets(CServerCore& core, int64_t count, uint32_t mapServerIndex) {
    for (int64_t moved = 0; moved < count;) {
        MMORPGPacket* packet = core.GetRecvQueue().Pop();
        if (!packet) {
            IdleSleep();
            continue;
        }
        if (!IsForwarded(*packet)) {
            FreePacket(packet);
            continue;
        }
        Readdress(packet, mapServerIndex);
        core.PushSend(packet);
        ++moved;
    }
}

// As the services did before they passed packets on re-addressed: TakeRecv
// hands over the received packets, and each goes on as a new pooled copy.
void CopyPackets(CServerCore& core, int64_t count, uint32_t mapServerIndex) {
    std::vector<PacketPtr> received;
    for (int64_t moved = 0; moved < count;) {
        received.clear();
        core.TakeRecv(received);
        if (received.empty()) IdleSleep();
        for (const PacketPtr& packet : received) {
            if (!IsForwarded(*packet)) continue;
            MMORPGPacket* out = AllocPacket();
            out->CopyFrom(packet.get());
            Readdress(out, mapServerIndex);
            core.PushSend(out);
            ++moved;
        }
    }
}

// A started core with its threads running, as the central service runs it;
// stopped, and its threads ended, before it goes.
class RunningCore {
public:
    explicit RunningCore(uint16_t centerGatePort) {
        m_Started = m_Core.Start(0, 1, 0, 1, "127.0.0.1", centerGatePort);
        if (!m_Started) return;
        m_Threads.AddThread("ThreadPackProcess Processer", [this](int32_t) { return PackProcessRound(m_Core); });
        m_Core.StartThreads();
        m_Threads.StartAll();
    }
    ~RunningCore() {
        if (m_Started) m_Core.Stop();
        m_Threads.ExitAll();
    }
    bool Started() const { return m_Started; }
    CServerCore& Core() { return m_Core; }

private:
    ThreadManager m_Threads;
    CServerCore m_Core{m_Threads};
    bool m_Started = false;
};

// move: the pooled packets go from queue to queue; otherwise each is copied
// as the central service does.
void BM_ForwardThroughServerCore(benchmark::State& state, bool move) {
    SilentListener centerGate;
    RunningCore running(centerGate.Port());
    if (!running.Started()) return state.SkipWithError("core did not start");
    CServerCore& core = running.Core();
    ConnectLines online;
    const int mapServer = ConnectLoopback(core.GetMapServerCore().GetPort());
    const int runGate = ConnectLoopback(core.GetRunGateCore().GetPort());
    Traffic traffic(runGate, mapServer);  // owns both sockets from here
    if (mapServer < 0 || runGate < 0 || !WaitFor([&] { return online.count.load() == 2; }))
        return state.SkipWithError("peers did not connect");
    const uint32_t mapServerIndex = 0;  // a fresh listener's first slot
    RunBatches(state, traffic, [&](int64_t n) {
        if (move) MovePackets(core, n, mapServerIndex);
        else CopyPackets(core, n, mapServerIndex);
    });
}
BENCHMARK_CAPTURE(BM_ForwardThroughServerCore, move, true)->UseManualTime();
BENCHMARK_CAPTURE(BM_ForwardThroughServerCore, copy, false)->UseManualTime();

// The move case with the console's four recorders as the links' look-up.
void BM_ForwardWithRecorders(benchmark::State& state, bool recording) {
    PackRecorderManager recorders;
    AddConsoleRecorders(recorders);
    recorders.EnableAll(recording);
    recorders.InstallAsFinder();  // taken back when the manager goes
    BM_ForwardThroughServerCore(state, true);
}
BENCHMARK_CAPTURE(BM_ForwardWithRecorders, off, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_ForwardWithRecorders, on, true)->UseManualTime();

// ---- baseline: a bare Asio forwarder -----------------------------------------

class BareForwarder {
public:
    BareForwarder() : m_FromClient(m_Io), m_ToPeer(m_Io), m_Acceptor(m_Io, {asio::ip::address_v4::loopback(), 0}) {}
    ~BareForwarder() {
        m_Io.stop();
        if (m_Thread.joinable()) m_Thread.join();
    }
    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

    // Takes the peer's connection first, then the client's, and starts forwarding.
    void AcceptBoth() {
        m_Acceptor.accept(m_ToPeer);
        m_Acceptor.accept(m_FromClient);
        m_ToPeer.set_option(asio::ip::tcp::no_delay(true));
        Read();
        m_Thread = std::thread([this] { m_Io.run(); });
    }

private:
    void Read() {
        m_FromClient.async_read_some(asio::buffer(m_Buffer), [this](std::error_code ec, size_t n) {
            if (ec) return;
            asio::async_write(m_ToPeer, asio::buffer(m_Buffer.data(), n), [this](std::error_code wec, size_t) {
                if (!wec) Read();
            });
        });
    }

    asio::io_context m_Io;
    asio::ip::tcp::socket m_FromClient;
    asio::ip::tcp::socket m_ToPeer;
    asio::ip::tcp::acceptor m_Acceptor;
    std::array<uint8_t, 1 << 16> m_Buffer{};
    std::thread m_Thread;
};

void BM_ForwardBareAsio(benchmark::State& state) {
    BareForwarder forwarder;
    const int peer = ConnectLoopback(forwarder.Port());
    const int client = ConnectLoopback(forwarder.Port());
    if (peer < 0 || client < 0) {
        ::close(peer);
        ::close(client);
        return state.SkipWithError("forwarder did not accept");
    }
    forwarder.AcceptBoth();
    Traffic traffic(client, peer);
    RunBatches(state, traffic, [](int64_t) {});
}
BENCHMARK(BM_ForwardBareAsio)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    bench::AddRatio("BM_ForwardThroughServerCore/move/manual_time", "BM_ForwardBareAsio/manual_time",
                    "server core, packets moved between the queues, vs bare Asio");
    bench::AddRatio("BM_ForwardThroughServerCore/copy/manual_time", "BM_ForwardBareAsio/manual_time",
                    "server core, PopRecv copy and a new packet, vs bare Asio");
    bench::AddRatio("BM_ForwardWithRecorders/off/manual_time", "BM_ForwardThroughServerCore/move/manual_time",
                    "recorders installed and off, vs no recorders");
    bench::AddRatio("BM_ForwardWithRecorders/on/manual_time", "BM_ForwardThroughServerCore/move/manual_time",
                    "recorders recording both ways, vs no recorders");
    return bench::RunWithRatios(argc, argv);
}
