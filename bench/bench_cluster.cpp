// Load benchmark of the real routeserver process against the simulated cluster
// (routesim peers in this process, over loopback TCP), with a full line of
// 1,500 player slots (edtMaxClientCount=1500):
//
//  1. logins completed per second through the whole login path (RunGate
//     announce, login server session and identity, map login, login done),
//     1,500 clients announcing at once, then churn (leave and log in again);
//  2. client packets per second routed RunGate -> game server with all 1,500
//     slots logged in;
//  3. CPU time of the route server process (utime+stime of /proc/<pid>/stat,
//     every thread) per login and per routed packet.
//
// Baselines, measured in the same run: the same client packets, written the
// same way by the same RunGate writer, through a bare in-process Asio TCP
// relay (one passing bytes, one cutting and re-addressing every frame) into a
// simulated center gate and game server, which parse and check every packet
// exactly as they do behind the route server. The ratios say what the route
// server costs per packet over a plain relay. A login is set against the
// routing of as many packets as the login exchanges with the server.
//
// The sim's login server completes logins without the map server's
// confirmation (map servers do not yet answer map logins in a way the server
// processes), so a login counts as complete when the route server sends the
// login server its login-done notice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "packet/PacketTypes.h"
#include "packet/VoPackageDispatcher.h"
#include "peers/RunGateRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimCluster.h"
#include "sim/SimPacket.h"

namespace {

using namespace MMORPG;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSlots = 1500;            // edtMaxClientCount: a full line
constexpr int kPacketsPerClient = 20;   // per client and batch of routed packets
constexpr int64_t kPacketsPerBatch = int64_t{kSlots} * kPacketsPerClient;
constexpr int kRouteBatches = 100;
constexpr auto kChurnWindow = 5s;

// ---- waiting and ports --------------------------------------------------------

// Polls by sleeping, not spinning: the server and the sim need the CPU more
// than this thread. Timed waits poll finely enough for a 10 ms batch.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit, Clock::duration poll = 2ms) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// utime + stime from a /proc stat file, in seconds.
double StatCpuSeconds(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

uint64_t Total(const sim::SimCountersSnapshot& c) { return c.packetsSent + c.packetsReceived; }

// ---- the route server process --------------------------------------------------

// The real routeserver in a fresh instance folder on free ports, its output in
// a file there; stopped with SIGTERM (killed if it does not end) and the folder
// removed when it goes.
class RouteServer {
public:
    RouteServer() {
        char pattern[] = "/tmp/rs_bench_XXXXXX";
        if (::mkdtemp(pattern)) m_Dir = pattern;
    }
    ~RouteServer() {
        Stop();
        std::error_code ignored;
        if (std::getenv("RS_BENCH_KEEP")) std::fprintf(stderr, "routeserver instance kept: %s\n", m_Dir.c_str());
        else if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir, ignored);
    }
    RouteServer(const RouteServer&) = delete;
    RouteServer& operator=(const RouteServer&) = delete;

    bool Start(uint16_t centerGatePort) {
        std::error_code ec;
        std::filesystem::create_directories(m_Dir + "/Config", ec);
        std::ofstream(m_Dir + "/Config/Config.ini")
            << "[VornServer]\nedtCenterGateServerPort=" << centerGatePort << "\nedtRunGatePort=" << m_RunGatePort
            << "\nedt_MapPort=" << m_MapPort << "\nedtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount="
            << kSlots << "\n";
        const std::string out = m_Dir + "/stdout.txt";
        std::vector<std::string> args{ROUTESERVER_BIN, "autostart", "bench", "bench", "--dir", m_Dir, "--http", "off"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::unsetenv("NOTIFY_SOCKET");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fd);
        return m_Pid > 0;
    }

    void Stop() {
        if (m_Pid <= 0) return;
        ::kill(m_Pid, SIGTERM);
        const bool ended = WaitUntil([this] { return ::waitpid(m_Pid, nullptr, WNOHANG) == m_Pid; }, 10s);
        if (!ended) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        m_Pid = -1;
    }

    double CpuSeconds() const { return StatCpuSeconds("/proc/" + std::to_string(m_Pid) + "/stat"); }
    uint16_t RunGatePort() const { return m_RunGatePort; }
    uint16_t MapPort() const { return m_MapPort; }
    const std::string& Dir() const { return m_Dir; }
    // The end of the server's standard output, for a failure's message.
    std::string Output() const {
        std::ifstream in(m_Dir + "/stdout.txt");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

private:
    std::string m_Dir;
    uint16_t m_RunGatePort = FreePort();
    uint16_t m_MapPort = FreePort();
    pid_t m_Pid = -1;
};

// ---- the cluster around it ---------------------------------------------------------

// The center gate (login, data and game servers) and the scenario's map
// servers (3 maps, 2 of them lines of one map), with the route server
// connected to them and ready for logins. RunGates come later, from the
// benchmark, so that every client announces to a server that is ready.
class ServerRig {
public:
    ServerRig() : m_Cluster(Options(m_Server.MapPort())) {}
    ~ServerRig() {
        m_Server.Stop();  // the server goes first: the sim would only see it reconnect
        m_Cluster.Stop();
    }
    ServerRig(const ServerRig&) = delete;
    ServerRig& operator=(const ServerRig&) = delete;

    bool Start(std::string* error) {
        if (!m_Cluster.Start(error)) return false;
        if (!m_Server.Start(m_Cluster.CenterGatePort())) return Fail(error, "routeserver did not start");
        if (!WaitUntil([this] { return Ready(); }, 20s)) return Fail(error, "the server did not get ready: " + NotReady());
        std::this_thread::sleep_for(300ms);  // the server's next passes take the last answers in
        return true;
    }

    RouteServer& Server() { return m_Server; }
    sim::SimCenterGate& CenterGate() { return m_Cluster.CenterGate(); }
    uint64_t LoginsDone() { return CenterGate().LoginServer().LoginsCompleted(); }

    // Packets the server exchanged with the center gate and the map servers.
    uint64_t PacketsWithServers() {
        uint64_t n = Total(m_Cluster.CenterGate().Counters().Get());
        for (size_t i = 0; i < m_Cluster.MapServerCount(); ++i) n += Total(m_Cluster.MapServer(i).Counters().Get());
        return n;
    }

private:
    static sim::SimOptions Options(uint16_t mapPort) {
        sim::SimOptions o;
        o.centerPort = 0;
        o.mapServerPort = mapPort;
        o.players = 0;
        o.runGates = 0;
        o.maps = 3;
        o.lines = 2;
        o.keepLogs = false;
        o.loginWaitsForMapServer = false;
        return o;
    }
    bool Ready() {
        sim::SimCenterGate& gate = CenterGate();
        if (!gate.IsLinked() || gate.GameServer().LineRegistrations() == 0 || gate.LoginServer().LineRegistrations() == 0)
            return false;
        for (size_t i = 0; i < m_Cluster.MapServerCount(); ++i)
            if (!m_Cluster.MapServer(i).IsRegistered()) return false;
        return true;
    }
    std::string NotReady() {
        sim::SimCenterGate& gate = CenterGate();
        std::string why = gate.IsLinked() ? "" : " no center-gate link;";
        if (gate.GameServer().LineRegistrations() == 0) why += " no game server line registration;";
        if (gate.LoginServer().LineRegistrations() == 0) why += " no login server line registration;";
        for (size_t i = 0; i < m_Cluster.MapServerCount(); ++i)
            if (!m_Cluster.MapServer(i).IsRegistered()) why += " " + m_Cluster.MapServer(i).Name() + " not registered;";
        return why + " (server output: " + m_Server.Output() + ")";
    }
    static bool Fail(std::string* error, std::string what) {
        *error = std::move(what);
        return false;
    }

    RouteServer m_Server;
    sim::SimCluster m_Cluster;
};

// ---- the sim's RunGates --------------------------------------------------------------

// The sim's RunGates and their clients, on a cluster of their own (its center
// gate idles on a port nobody uses). Started by the benchmark once the server
// is ready, so every client announces at its first tick.
class SimRunGates {
public:
    // `leaveAfter`: with churn, how long a client that never sees the map's
    // greeting waits before it leaves and logs in again; in the world a
    // client leaves after one tick.
    SimRunGates(uint16_t runGatePort, bool churn, std::chrono::milliseconds leaveAfter)
        : m_Cluster(Options(runGatePort, churn), ClientOptions(leaveAfter)) {}

    bool Start(std::string* error) { return m_Cluster.Start(error); }
    uint64_t Refusals() { return Sum([](sim::SimRunGate& g) { return g.Refusals(); }); }
    uint64_t Kicks() { return Sum([](sim::SimRunGate& g) { return g.Kicks(); }); }
    // Clients that got the map's greeting and played.
    uint64_t Greeted() { return Sum([](sim::SimRunGate& g) { return g.LoginsCompleted(); }); }
    uint64_t PacketsWithServer() { return Sum([](sim::SimRunGate& g) { return Total(g.Counters().Get()); }); }

private:
    static sim::SimOptions Options(uint16_t runGatePort, bool churn) {
        sim::SimOptions o;
        o.centerPort = 0;
        o.runGatePort = runGatePort;
        o.players = kSlots;
        o.runGates = 2;
        o.maps = 0;
        o.churn = churn;
        o.keepLogs = false;
        return o;
    }
    static sim::SimRunGateOptions ClientOptions(std::chrono::milliseconds leaveAfter) {
        sim::SimRunGateOptions o;
        o.tick = 5ms;  // a client announces at the first tick after the RunGate connected
        o.sessionTicks = 1;
        o.loginTimeout = leaveAfter;
        o.reloginDelayMax = 100ms;  // a refused client does not hammer a full pool every tick
        return o;
    }
    uint64_t Sum(const std::function<uint64_t(sim::SimRunGate&)>& figure) {
        uint64_t n = 0;
        for (size_t i = 0; i < m_Cluster.RunGateCount(); ++i) n += figure(m_Cluster.RunGate(i));
        return n;
    }

    sim::SimCluster m_Cluster;
};

// ---- a RunGate that writes client packets as fast as the socket takes them -------

int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Speaks the sim's RunGate protocol for kSlots clients: logs them in once,
// then writes their game server packets (9, 1, sequence) in batches of
// kPacketsPerClient rounds over all clients, one write per batch. For the
// relay the same packets are written already addressed to the game server,
// as the route server passes them on, under made-up sessions.
class BlastingRunGate {
public:
    explicit BlastingRunGate(uint16_t port) : m_Fd(ConnectLoopback(port)), m_Clients(kSlots) {
        m_Reader.SetPackCallback(&BlastingRunGate::OnPayload, this);
        if (m_Fd >= 0) m_Thread = std::thread([this] { ReadLoop(); });
    }
    ~BlastingRunGate() {
        if (m_Fd >= 0) ::shutdown(m_Fd, SHUT_RDWR);
        if (m_Thread.joinable()) m_Thread.join();
        if (m_Fd >= 0) ::close(m_Fd);
    }
    BlastingRunGate(const BlastingRunGate&) = delete;
    BlastingRunGate& operator=(const BlastingRunGate&) = delete;

    bool Connected() const { return m_Fd >= 0; }

    // Announces every client and announces again those refused, until each has
    // its session and slot.
    bool Register() {
        for (int round = 0; round < 10; ++round) {
            std::vector<uint8_t> frames;
            for (int i = 0; i < kSlots; ++i)
                if (m_Clients[i].state.load() != kRegistered) Announce(i, frames);
            if (frames.empty()) return true;
            if (!Write(frames)) return false;
            WaitUntil([this] { return Answered() == kSlots; }, 10s);
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The relay has no login: sessions and slots as the login server and the route server would give them.
    void MakeUpSessions() {
        for (int i = 0; i < kSlots; ++i) {
            m_Clients[i].sessionID = 0x10001u + static_cast<uint32_t>(i);
            m_Clients[i].poolIndex = static_cast<uint16_t>(i);
            m_Clients[i].state = kRegistered;
        }
    }

    // The next batch, each client's sequence going on from the last batch.
    std::vector<uint8_t> NextBatch(uint8_t src, uint8_t dest) {
        std::vector<uint8_t> frames;
        frames.reserve(static_cast<size_t>(kPacketsPerBatch) * 21);
        for (int round = 0; round < kPacketsPerClient; ++round)
            for (Client& c : m_Clients) {
                const auto body = sim::BodyWriter().Byte(sim::client::kGameCmd).Byte(sim::client::kGameSub).DWord(++c.gameSeq).Take();
                sim::AppendFrame(frames, sim::MakeHead(atNormal, src, dest, c.sessionID, c.poolIndex), body);
            }
        return frames;
    }

    bool Write(const std::vector<uint8_t>& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    enum : int { kIdle, kAnnounced, kRegistered, kRefused };
    struct Client {
        std::atomic<int> state{kIdle};
        uint32_t sessionID = 0;  // written by the reader before state becomes kRegistered
        uint16_t poolIndex = 0;
        uint32_t gameSeq = 0;
    };

    void Announce(int index, std::vector<uint8_t>& frames) {
        tagRunGateToGameServerPlayerLoginReq req;
        req.IndexInRunGate = index;
        const std::string ip = "10.2." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
        std::memcpy(req.IP, ip.data(), ip.size());
        m_Clients[index].state = kAnnounced;
        sim::AppendFrame(frames, sim::MakeHead(atPlayerLogin, stRunGate, stBalanceServer, 0, static_cast<uint16_t>(index)),
                         sim::Encode(req));
    }
    int Answered() const {
        int n = 0;
        for (const Client& c : m_Clients) n += c.state.load() == kRegistered || c.state.load() == kRefused;
        return n;
    }

    void ReadLoop() {
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::recv(m_Fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            m_Reader.PushData(buffer.data(), static_cast<size_t>(n));
        }
    }
    static void OnPayload(void* self, const uint8_t* payload, size_t length) {
        if (length < sizeof(tagPackHead)) return;
        tagPackHead head;
        std::memcpy(static_cast<void*>(&head), payload, sizeof head);
        static_cast<BlastingRunGate*>(self)->OnPacket(head, {payload + sizeof head, length - sizeof head});
    }
    // The answer to an announce names the session and the slot; a kick
    // without a session refuses the login.
    void OnPacket(const tagPackHead& head, std::span<const uint8_t> body) {
        if (head.PlayerIndex >= kSlots) return;
        Client& c = m_Clients[head.PlayerIndex];
        if (c.state.load() != kAnnounced) return;
        if (head.Type == atPlayerLogin && body.size() == 4) {
            c.sessionID = head.SessionID;
            c.poolIndex = static_cast<uint16_t>(sim::ReadU32(body, 0));
            c.state = kRegistered;
        } else if (head.Type == atKickOutPlayer && head.SessionID == 0) {
            c.state = kRefused;
        }
    }

    const int m_Fd;
    std::vector<Client> m_Clients;
    VoPackageDispatcher m_Reader;
    std::thread m_Thread;
};

// ---- the baselines: bare Asio relays ------------------------------------------------------

// Reads what the RunGate side writes and writes it on to the game-server side
// (the sim's center gate), on one thread; what comes back is read and dropped.
// A byte relay passes the bytes unchanged; a framing relay cuts every frame
// out, addresses it to the game server as the route server does, and frames
// it again into one output buffer per read: the least a packet router does.
class BareRelay {
public:
    explicit BareRelay(bool framing) : m_Framing(framing), m_Acceptor(m_Io, {asio::ip::address_v4::loopback(), 0}) {
        m_Cutter.SetPackCallback(&BareRelay::OnPayload, this);
    }
    ~BareRelay() {
        m_Io.stop();
        if (m_Thread.joinable()) m_Thread.join();
    }
    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;

    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

    // Takes the RunGate side's connection (already made), connects to `target` and starts relaying.
    bool Start(uint16_t target) {
        asio::error_code ec;
        m_Acceptor.accept(m_From, ec);
        if (!ec) m_To.connect({asio::ip::address_v4::loopback(), target}, ec);
        if (ec) return false;
        m_To.set_option(asio::ip::tcp::no_delay(true));
        Relay();
        Drain();
        m_Thread = std::thread([this] { m_Io.run(); });
        return ::pthread_getcpuclockid(m_Thread.native_handle(), &m_CpuClock) == 0;
    }
    // The relay thread's CPU time (a few ms in all: the tick-grained /proc figures would round it to 0).
    double CpuSeconds() const {
        timespec t{};
        ::clock_gettime(m_CpuClock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

private:
    void Relay() {
        m_From.async_read_some(asio::buffer(m_Buffer), [this](std::error_code ec, size_t n) {
            if (ec) return;
            asio::const_buffer out(m_Buffer.data(), n);
            if (m_Framing) {
                m_Out.clear();
                m_Cutter.PushData(m_Buffer.data(), n);
                out = asio::buffer(m_Out);
            }
            asio::async_write(m_To, out, [this](std::error_code wec, size_t) {
                if (!wec) Relay();
            });
        });
    }
    static void OnPayload(void* self, const uint8_t* payload, size_t length) {
        auto* relay = static_cast<BareRelay*>(self);
        if (length < sizeof(tagPackHead)) return;
        tagPackHead head;
        std::memcpy(static_cast<void*>(&head), payload, sizeof head);
        head.SrcServerType = stBalanceServer;
        head.DestServerType = stGameServer;
        sim::AppendFrame(relay->m_Out, head, {payload + sizeof head, length - sizeof head});
    }
    void Drain() {
        m_To.async_read_some(asio::buffer(m_Back), [this](std::error_code ec, size_t) {
            if (!ec) Drain();
        });
    }

    const bool m_Framing;
    asio::io_context m_Io;
    asio::ip::tcp::acceptor m_Acceptor;
    asio::ip::tcp::socket m_From{m_Io};
    asio::ip::tcp::socket m_To{m_Io};
    std::array<uint8_t, 1 << 16> m_Buffer{};
    std::array<uint8_t, 4096> m_Back{};
    VoPackageDispatcher m_Cutter;
    std::vector<uint8_t> m_Out;
    clockid_t m_CpuClock{};
    std::thread m_Thread;
};

// ---- figures for the summary ---------------------------------------------------------------

std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

void Publish(benchmark::State& state, const std::string& name, double value) {
    state.counters[name] = value;
    Figures()[name] = value;
}

// ---- 1. logins ------------------------------------------------------------------------------

// All kSlots clients announce at once to a ready server; the time runs from
// the RunGates' start to the last login-done notice at the login server.
void BM_LoginBurst(benchmark::State& state) {
    ServerRig rig;
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    SimRunGates gates(rig.Server().RunGatePort(), false, 60s);
    const uint64_t before = rig.LoginsDone();
    const uint64_t packetsBefore = rig.PacketsWithServers();
    const double cpuBefore = rig.Server().CpuSeconds();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
        if (!WaitUntil([&] { return rig.LoginsDone() - before >= kSlots; }, 60s, 200us))
            return state.SkipWithError("not every client logged in");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double cpu = rig.Server().CpuSeconds() - cpuBefore;
    const double packets = static_cast<double>(rig.PacketsWithServers() - packetsBefore + gates.PacketsWithServer());
    state.SetItemsProcessed(kSlots);
    Publish(state, "burst_cpu_us_per_login", cpu * 1e6 / kSlots);
    Publish(state, "burst_packets_per_login", packets / kSlots);
    Publish(state, "burst_refusals", static_cast<double>(gates.Refusals()));
}
BENCHMARK(BM_LoginBurst)->UseManualTime()->Iterations(1);

// Every client logs in, and then leaves and logs in again in a loop: one tick
// after the map's greeting, or, without a greeting, `leave_ms` after its
// announce. Logins completed in a window after the first burst. A client that
// leaves before its login completed only adds refusals: slots free at the
// server's answer ticks, so a shorter `leave_ms` floods a full pool.
void BM_LoginChurn(benchmark::State& state) {
    ServerRig rig;
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    SimRunGates gates(rig.Server().RunGatePort(), true, std::chrono::milliseconds(state.range(0)));
    if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
    const uint64_t base = rig.LoginsDone();
    if (!WaitUntil([&] { return rig.LoginsDone() - base >= kSlots; }, 60s))
        return state.SkipWithError("the first logins did not complete");
    std::this_thread::sleep_for(1s);
    uint64_t logins = 0, refusals = 0, packets = 0, greeted = 0;
    double cpu = 0;
    for (auto _ : state) {
        const uint64_t loginsBefore = rig.LoginsDone();
        const uint64_t refusalsBefore = gates.Refusals();
        const uint64_t greetedBefore = gates.Greeted();
        const uint64_t packetsBefore = rig.PacketsWithServers() + gates.PacketsWithServer();
        const double cpuBefore = rig.Server().CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kChurnWindow);
        logins = rig.LoginsDone() - loginsBefore;
        refusals = gates.Refusals() - refusalsBefore;
        greeted = gates.Greeted() - greetedBefore;
        packets = rig.PacketsWithServers() + gates.PacketsWithServer() - packetsBefore;
        cpu = rig.Server().CpuSeconds() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (logins == 0) return state.SkipWithError("no login completed while churning");
    state.SetItemsProcessed(static_cast<int64_t>(logins));
    const std::string phase = "churn" + std::to_string(state.range(0));
    Publish(state, phase + "_cpu_us_per_login", cpu * 1e6 / static_cast<double>(logins));
    Publish(state, phase + "_packets_per_login", static_cast<double>(packets) / static_cast<double>(logins));
    Publish(state, phase + "_refusals", static_cast<double>(refusals));
    Publish(state, phase + "_kicks", static_cast<double>(gates.Kicks()));
    Publish(state, phase + "_greeted_pct", static_cast<double>(greeted) * 100 / static_cast<double>(logins));
    Publish(state, phase + "_server_cpu_pct", cpu * 100 / std::chrono::duration<double>(kChurnWindow).count());
}
BENCHMARK(BM_LoginChurn)->ArgName("leave_ms")->Arg(250)->Arg(1000)->UseManualTime()->Iterations(1);

// ---- 2. and 3. client packets routed to the game server -------------------------------------

// Writes kRouteBatches batches; each is timed from its write to the game
// server's count of it. CPU per packet: `cpuSeconds` over all batches.
void RouteBatches(benchmark::State& state, BlastingRunGate& gate, uint8_t src, uint8_t dest,
                  const std::function<uint64_t()>& arrived, const std::function<double()>& cpuSeconds,
                  const std::string& cpuFigure) {
    uint64_t target = arrived();
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        const std::vector<uint8_t> batch = gate.NextBatch(src, dest);
        const auto start = Clock::now();
        if (!gate.Write(batch)) return state.SkipWithError("the RunGate side's write failed");
        target += kPacketsPerBatch;
        if (!WaitUntil([&] { return arrived() >= target; }, 60s, 100us))
            return state.SkipWithError("routed packets did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double packets = static_cast<double>(state.iterations() * kPacketsPerBatch);
    state.SetItemsProcessed(state.iterations() * kPacketsPerBatch);
    Publish(state, cpuFigure, (cpuSeconds() - cpuBefore) * 1e9 / packets);
}

void BM_RouteToGameServer(benchmark::State& state) {
    ServerRig rig;
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(rig.Server().RunGatePort());
    if (!gate.Connected() || !gate.Register()) return state.SkipWithError("the clients did not get their slots");
    if (!WaitUntil([&] { return rig.LoginsDone() >= kSlots; }, 60s)) return state.SkipWithError("the logins did not complete");
    // What the server spends with a full line and no traffic: keep-alives, timers, scheduler passes.
    const double idleBefore = rig.Server().CpuSeconds();
    std::this_thread::sleep_for(2s);
    Publish(state, "idle_server_cpu_pct", (rig.Server().CpuSeconds() - idleBefore) * 100 / 2);
    sim::SimGameServer& game = rig.CenterGate().GameServer();
    const uint64_t errorsBefore = game.Counters().Get().errors;
    RouteBatches(state, gate, stRunGate, stBalanceServer, [&] { return game.ClientPackets(); },
                 [&] { return rig.Server().CpuSeconds(); }, "route_server_cpu_ns_per_pkt");
    Publish(state, "game_server_check_errors", static_cast<double>(game.Counters().Get().errors - errorsBefore));
}
BENCHMARK(BM_RouteToGameServer)->UseManualTime()->Iterations(kRouteBatches);

// framing: the relay cuts and re-frames every packet; otherwise it passes bytes.
void BM_RelayToGameServer(benchmark::State& state, bool framing) {
    sim::SimOptions o;
    o.centerPort = 0;
    o.players = 0;
    o.runGates = 0;
    o.maps = 0;
    o.keepLogs = false;
    sim::SimCluster cluster(o);
    std::string error;
    if (!cluster.Start(&error)) return state.SkipWithError(error.c_str());
    BareRelay relay(framing);
    BlastingRunGate gate(relay.Port());
    if (!gate.Connected() || !relay.Start(cluster.CenterGatePort()) ||
        !WaitUntil([&] { return cluster.CenterGate().IsLinked(); }, 5s))
        return state.SkipWithError("the relay did not connect");
    gate.MakeUpSessions();
    sim::SimGameServer& game = cluster.CenterGate().GameServer();
    const std::string name = framing ? "framing_relay" : "byte_relay";
    // The framing relay addresses the packets itself; the byte relay passes them as written.
    const uint8_t src = framing ? stRunGate : stBalanceServer;
    const uint8_t dest = framing ? stBalanceServer : stGameServer;
    RouteBatches(state, gate, src, dest, [&] { return game.ClientPackets(); }, [&] { return relay.CpuSeconds(); },
                 name + "_cpu_ns_per_pkt");
    Publish(state, name + "_game_server_check_errors", static_cast<double>(game.Counters().Get().errors));
}
BENCHMARK_CAPTURE(BM_RelayToGameServer, bytes, false)->UseManualTime()->Iterations(kRouteBatches);
BENCHMARK_CAPTURE(BM_RelayToGameServer, frames, true)->UseManualTime()->Iterations(kRouteBatches);

// ---- summary --------------------------------------------------------------------------------

const double* Figure(const std::string& name) {
    auto it = Figures().find(name);
    return it == Figures().end() ? nullptr : &it->second;
}

void PrintCpuRatios() {
    std::printf("\nCPU ratios of this run (CPU time per item, lower is better):\n");
    const double* server = Figure("route_server_cpu_ns_per_pkt");
    for (const char* relay : {"byte_relay", "framing_relay"}) {
        const double* base = Figure(std::string(relay) + "_cpu_ns_per_pkt");
        if (server && base && *base > 0)
            std::printf("  %-58s %8.2fx  (%.0f ns vs %.0f ns per packet)\n",
                        ("route server process per routed packet vs " + std::string(relay) + " thread").c_str(),
                        *server / *base, *server, *base);
    }
    if (!server || *server <= 0) return;
    for (const auto& [name, value] : Figures()) {
        if (name.find("_cpu_us_per_login") == std::string::npos) continue;
        const std::string phase = name.substr(0, name.find("_cpu_us_per_login"));
        const double* packets = Figure(phase + "_packets_per_login");
        if (!packets) continue;
        std::printf("  %-58s %8.2fx  (%.0f us per login; %.1f packets x %.0f ns)\n",
                    ("login (" + phase + ") vs routing the packets it exchanges").c_str(),
                    value * 1000 / (*packets * *server), value, *packets, *server);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Real routeserver process, %d slots, against routesim peers in this process (loopback TCP).\n"
        "Logins count when the server sends the login server its login-done notice. Churning clients leave one tick\n"
        "after the map's greeting (greeted_pct of the logins), or leave_ms after their announce when none came; the\n"
        "sim then reports \"login not completed in time\": expected here, not a fault of the server.\n"
        "Routing: %d clients write game server packets (21-byte frames) in batches of %" PRId64 "; a batch is timed\n"
        "from its write to the game server's count of it. Baselines: the same batches through a byte relay and a\n"
        "framing relay (one thread each) into the same sim center gate and game server.\n\n",
        kSlots, kSlots, kPacketsPerBatch);
    const std::string suffix = "/iterations:" + std::to_string(kRouteBatches) + "/manual_time";
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/bytes" + suffix,
                    "RunGate -> game server: route server vs byte relay");
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/frames" + suffix,
                    "RunGate -> game server: route server vs framing relay");
    const int result = bench::RunWithRatios(argc, argv);
    PrintCpuRatios();
    return result;
}
