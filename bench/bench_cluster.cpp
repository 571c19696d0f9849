// Load benchmark of the real routeserver process against the simulated cluster
// (routesim peers in this process, over loopback TCP), with a full line of
// 1,500 player slots (edtMaxClientCount=1500):
//
//  1. logins completed per second through the whole login path (RunGate
//     announce, login server session and identity, map login, the map
//     server's confirmation, login done, enter-world), 1,500 clients
//     announcing at once, then churn (leave and log in again);
//  2. client packets per second routed RunGate -> game server with all 1,500
//     slots logged in;
//  3. client packets per second routed both ways with all 1,500 slots in the
//     world: RunGate -> map server, and each packet's answer map server ->
//     RunGate, timed at the clients;
//  4. changes of map completed per second, the map servers asking to move
//     their players all the time (every destination accepts) while all
//     1,500 clients play through their map servers;
//  5. CPU time of the route server process (utime+stime of /proc/<pid>/stat,
//     every thread) per login, per routed packet and per change of map.
//
// Baselines, measured in the same run: the same client packets, written the
// same way by the same RunGate writer, through bare in-process Asio TCP relays
// into simulated peers that parse, check and answer every packet exactly as
// they do behind the route server. To the game server: one relay passing
// bytes, one cutting and re-addressing every frame. Both ways with the map
// servers: a relay that cuts every frame, finds the player by its index and
// re-addresses it, up and down. The ratios say what the route server costs per
// packet over a plain relay. A login is set against the routing of as many
// packets as the login exchanges with the server.
//
// The login server completes a login once the map server confirmed the player
// (loginWaitsForMapServer); a login counts when the route server sends the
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

#include "BenchLoopback.h"
#include "BenchRatio.h"
#include "ClusterRig.h"
#include "packet/PacketTypes.h"
#include "packet/VoPackageDispatcher.h"
#include "peers/MapServerRecords.h"
#include "peers/RunGateRecords.h"
#include "players/PlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimCluster.h"
#include "sim/SimPacket.h"

namespace {

using bench::ConnectLoopback;
using bench::ServerRig;
using bench::Total;
using bench::RelayLink;
using bench::WaitUntil;

using namespace MMORPG;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSlots = 1500;            // edtMaxClientCount: a full line
constexpr int kPacketsPerClient = 20;   // per client and batch of routed packets
constexpr int64_t kPacketsPerBatch = int64_t{kSlots} * kPacketsPerClient;
constexpr int kRouteBatches = 100;
constexpr auto kChurnWindow = 5s;

// The full line ServerRig gives the route server by default.
static_assert(kSlots == bench::RigSetup{}.slots);

// ---- the sim's RunGates --------------------------------------------------------------

// The sim's RunGates and their clients, on a cluster of their own (its center
// gate idles on a port nobody uses). Started by the benchmark once the server
// is ready, so every client announces at its first tick.
class SimRunGates {
public:
    // `leaveAfter`: how long a client that never sees the map's greeting
    // waits before it leaves and logs in again; with churn, in the world a
    // client leaves after one tick. `mapPlay`: clients play through their map
    // servers once greeted (see SimRunGate.h), one map packet a tick.
    SimRunGates(uint16_t runGatePort, bool churn, std::chrono::milliseconds leaveAfter, bool mapPlay,
                std::chrono::milliseconds tick = 5ms)
        : m_Cluster(Options(runGatePort, churn, mapPlay), ClientOptions(leaveAfter, tick)) {}

    bool Start(std::string* error) { return m_Cluster.Start(error); }
    uint64_t Refusals() { return Sum([](sim::SimRunGate& g) { return g.Refusals(); }); }
    uint64_t Kicks() { return Sum([](sim::SimRunGate& g) { return g.Kicks(); }); }
    // With mapPlay: clients that got the map's greeting and played.
    uint64_t Greeted() { return Sum([](sim::SimRunGate& g) { return g.LoginsCompleted(); }); }
    uint64_t InWorld() { return Sum([](sim::SimRunGate& g) { return static_cast<uint64_t>(g.ClientsInWorld()); }); }
    uint64_t Errors() { return Sum([](sim::SimRunGate& g) { return g.Counters().Get().errors; }); }
    uint64_t PacketsWithServer() { return Sum([](sim::SimRunGate& g) { return Total(g.Counters().Get()); }); }

private:
    static sim::SimOptions Options(uint16_t runGatePort, bool churn, bool mapPlay) {
        sim::SimOptions o;
        o.centerPort = 0;
        o.runGatePort = runGatePort;
        o.players = kSlots;
        o.runGates = 2;
        o.maps = 0;
        o.churn = churn;
        o.mapPlay = mapPlay;
        o.keepLogs = false;
        return o;
    }
    static sim::SimRunGateOptions ClientOptions(std::chrono::milliseconds leaveAfter, std::chrono::milliseconds tick) {
        sim::SimRunGateOptions o;
        o.tick = tick;  // a client announces at the first tick after the RunGate connected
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

// Speaks the sim's RunGate protocol for kSlots clients: logs them in once,
// then writes their game server packets (9, 1, sequence) or map server packets
// (2, 1, sequence) in batches of kPacketsPerClient rounds over all clients, one
// write per batch. Counts the map servers' greetings and answers (3, 2,
// sequence) and checks that each client gets its own answers, all and in
// order. For the relays the same packets are written under made-up sessions.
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

    // The next batch of game server packets (map server packets with
    // `toMap`), each client's sequence going on from the last batch.
    std::vector<uint8_t> NextBatch(uint8_t src, uint8_t dest, bool toMap = false) {
        std::vector<uint8_t> frames;
        frames.reserve(static_cast<size_t>(kPacketsPerBatch) * 21);
        const uint8_t cmd = toMap ? sim::client::kMapCmd : sim::client::kGameCmd;
        const uint8_t sub = toMap ? sim::client::kMapSub : sim::client::kGameSub;
        for (int round = 0; round < kPacketsPerClient; ++round)
            for (Client& c : m_Clients) {
                uint32_t& seq = toMap ? c.mapSeq : c.gameSeq;
                const auto body = sim::BodyWriter().Byte(cmd).Byte(sub).DWord(++seq).Take();
                sim::AppendFrame(frames, sim::MakeHead(atNormal, src, dest, c.sessionID, c.poolIndex), body);
            }
        return frames;
    }

    // Clients their map server greeted: in the world, they may play.
    int Greeted() const {
        int n = 0;
        for (const Client& c : m_Clients) n += c.greeted.load() ? 1 : 0;
        return n;
    }
    uint64_t MapAnswers() const { return m_MapAnswers.load(); }
    // Map server answers for another client, or not the one due next.
    uint64_t AnswerErrors() const { return m_AnswerErrors.load(); }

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
        uint32_t mapSeq = 0;
        std::atomic<bool> greeted{false};  // the reader's, like the rest below
        uint32_t nextMapAnswer = 1;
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
        if (head.Type == atNormal) return OnClientMessage(c, body);
        if (c.state.load() != kAnnounced) return;
        if (head.Type == atPlayerLogin && body.size() == 4) {
            c.sessionID = head.SessionID;
            c.poolIndex = static_cast<uint16_t>(sim::ReadU32(body, 0));
            c.state = kRegistered;
        } else if (head.Type == atKickOutPlayer && head.SessionID == 0) {
            c.state = kRefused;
        }
    }

    // The map server's greeting and its answers; keep-alives and notices are not answered (a
    // run is over long before the server's inactivity check).
    void OnClientMessage(Client& c, std::span<const uint8_t> body) {
        if (c.state.load() != kRegistered || body.size() < 2 || body[0] != sim::client::kWelcomeCmd) return;
        if (body[1] == sim::client::kWelcomeSub) {
            c.greeted = true;
        } else if (body[1] == sim::client::kMapAnswerSub) {
            const uint32_t seq = sim::ReadU32(body, 2);
            if (body.size() < 10 || sim::ReadU32(body, 6) != c.sessionID || seq != c.nextMapAnswer) ++m_AnswerErrors;
            c.nextMapAnswer = seq + 1;
            m_MapAnswers.fetch_add(1, std::memory_order_relaxed);
        }
    }

    const int m_Fd;
    std::vector<Client> m_Clients;
    std::atomic<uint64_t> m_MapAnswers{0};
    std::atomic<uint64_t> m_AnswerErrors{0};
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

// ---- the baseline both ways: a bare Asio relay between the RunGate side and the map servers ----

// Relays client packets from the RunGate side to the map servers and their
// answers back, on one thread: cuts every frame, finds the player by its pool
// index (up) or by its index in the map server (down), re-addresses the header
// and frames it into the output buffer of its connection, one write per
// connection and read: the least a router of client packets does. Before the
// traffic it takes the players in on the map servers itself (map login, then
// enter-world), as the route server's login would.
class MapRelay {
public:
    explicit MapRelay(size_t mapServers)
        : m_MapServers(mapServers),
          m_RunGateAcceptor(m_Io, {asio::ip::address_v4::loopback(), 0}),
          m_MapAcceptor(m_Io, {asio::ip::address_v4::loopback(), 0}),
          m_Players(kSlots) {}
    ~MapRelay() {
        m_Io.stop();
        if (m_Thread.joinable()) m_Thread.join();
    }
    MapRelay(const MapRelay&) = delete;
    MapRelay& operator=(const MapRelay&) = delete;

    uint16_t RunGatePort() const { return m_RunGateAcceptor.local_endpoint().port(); }
    uint16_t MapPort() const { return m_MapAcceptor.local_endpoint().port(); }

    // Takes the RunGate side's connection and the map servers' (all made or
    // under way) and starts relaying.
    bool Start() {
        m_RunGate = Accept(m_RunGateAcceptor);
        for (size_t i = 0; i < m_MapServers && m_RunGate; ++i)
            if (auto link = Accept(m_MapAcceptor)) m_Maps.push_back(std::move(link));
        if (!m_RunGate || m_Maps.size() != m_MapServers) return false;
        Read(*m_RunGate);
        for (auto& map : m_Maps) Read(*map);
        m_Thread = std::thread([this] { m_Io.run(); });
        return ::pthread_getcpuclockid(m_Thread.native_handle(), &m_CpuClock) == 0;
    }
    // Every map server registered its map.
    bool MapsKnown() const { return m_MapsKnown.load() == m_MapServers; }
    // Logs client i (session 0x10001 + i, pool index i, as MakeUpSessions
    // gives them) in on map server i % n.
    void TakePlayersIn() {
        asio::post(m_Io, [this] {
            for (uint32_t i = 0; i < kSlots; ++i) LogIn(i, *m_Maps[i % m_Maps.size()]);
            Flush();
        });
    }
    // The relay thread's CPU time.
    double CpuSeconds() const {
        timespec t{};
        ::clock_gettime(m_CpuClock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

private:
    static constexpr uint32_t kFirstSession = 0x10001;
    // One connection: its reader and its output, kept as the sim's connections keep theirs.
    struct Link : RelayLink {
        Link(MapRelay& r, asio::ip::tcp::socket s) : RelayLink(std::move(s)), relay(r) {}
        MapRelay& relay;
        uint32_t mapID = 0;                     // a map server's, from its registration
        std::vector<uint16_t> clientByIndex;  // a map server's: RunGate index by index in the map
    };
    struct Player {
        Link* map = nullptr;
        uint16_t indexInMap = 0;
    };

    std::unique_ptr<Link> Accept(asio::ip::tcp::acceptor& acceptor) {
        asio::error_code ec;
        asio::ip::tcp::socket socket(m_Io);
        acceptor.accept(socket, ec);
        if (ec) return nullptr;
        socket.set_option(asio::ip::tcp::no_delay(true));
        auto link = std::make_unique<Link>(*this, std::move(socket));
        link->cutter.SetPackCallback(&MapRelay::OnFrame, link.get());
        return link;
    }

    void Read(Link& link) {
        link.socket.async_read_some(asio::buffer(link.in), [this, &link](std::error_code ec, size_t n) {
            if (ec) return;
            link.cutter.PushData(link.in.data(), n);
            Flush();
            Read(link);
        });
    }
    void Flush() {
        m_RunGate->Write();
        for (auto& map : m_Maps) map->Write();
    }

    static void OnFrame(void* context, const uint8_t* payload, size_t length) {
        Link& link = *static_cast<Link*>(context);
        if (length < sizeof(tagPackHead)) return;
        tagPackHead head;
        std::memcpy(static_cast<void*>(&head), payload, sizeof head);
        const std::span<const uint8_t> body(payload + sizeof head, length - sizeof head);
        if (&link == link.relay.m_RunGate.get()) link.relay.Up(head, body);
        else link.relay.Down(link, head, body);
    }
    // A client packet, to its player's map server under its index there.
    void Up(tagPackHead head, std::span<const uint8_t> body) {
        if (head.PlayerIndex >= m_Players.size() || !m_Players[head.PlayerIndex].map) return;
        const Player& p = m_Players[head.PlayerIndex];
        head.SrcServerType = stBalanceServer;
        head.DestServerType = stMapServer;
        head.PlayerIndex = p.indexInMap;
        sim::AppendFrame(p.map->queued, head, body);
    }
    // From a map server: its registration, its answers to map logins, and packets for clients.
    void Down(Link& map, tagPackHead head, std::span<const uint8_t> body) {
        if (head.Type == atInner && head.SessionID == 0 && map.mapID == 0 && !body.empty() && body[0] == mgRegisterMap) {
            tagMGInitMapServer reg;
            if (reg.ReadFromBuffer(body.data(), body.size(), body.size()) == 0) return;
            map.mapID = reg.MapID;
            ++m_MapsKnown;
        } else if (head.Type == atPlayerLogin && body.size() == 4) {
            const uint32_t client = head.SessionID - kFirstSession;
            if (client >= m_Players.size()) return;
            const uint32_t index = sim::ReadU32(body, 0);
            if (index >= map.clientByIndex.size()) map.clientByIndex.resize(index + 1);
            map.clientByIndex[index] = static_cast<uint16_t>(client);
            m_Players[client].indexInMap = static_cast<uint16_t>(index);
        } else if (head.Type == atNormal && head.PlayerIndex < map.clientByIndex.size()) {
            head.SrcServerType = stBalanceServer;
            head.DestServerType = stRunGate;
            head.PlayerIndex = map.clientByIndex[head.PlayerIndex];
            sim::AppendFrame(m_RunGate->queued, head, body);
        }
    }
    void LogIn(uint32_t client, Link& map) {
        m_Players[client].map = &map;
        const uint32_t sessionID = kFirstSession + client;
        tagMapServerPlayerLogin login;
        login.PlayerIndex = client;
        login.SessionID = sessionID;
        login.SetIP("10.3.0.1");
        login.MapID = map.mapID;
        sim::AppendFrame(map.queued, sim::MakeHead(atPlayerLogin, stBalanceServer, stMapServer, sessionID, static_cast<uint16_t>(client)),
                         sim::Encode(login));
        const std::vector<uint8_t> enter{sim::client::kSystemCmd, sim::client::kEnterWorld, 0};
        sim::AppendFrame(map.queued, sim::MakeHead(atWorldLogic, stBalanceServer, stMapServer, sessionID, 0), enter);
    }

    const size_t m_MapServers;
    asio::io_context m_Io;
    asio::ip::tcp::acceptor m_RunGateAcceptor;
    asio::ip::tcp::acceptor m_MapAcceptor;
    std::unique_ptr<Link> m_RunGate;
    std::vector<std::unique_ptr<Link>> m_Maps;
    std::vector<Player> m_Players;  // by pool index
    std::atomic<size_t> m_MapsKnown{0};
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
    // The clients only log in: the time of the burst is the server's, not that of their play.
    SimRunGates gates(rig.Server().RunGatePort(), false, 60s, false);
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
    SimRunGates gates(rig.Server().RunGatePort(), true, std::chrono::milliseconds(state.range(0)), true);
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

// ---- 2. and 5. client packets routed to the game server -------------------------------------

// What a batch is: game server packets (one routed packet each), or map
// server packets each answered back to its client (two routed packets each).
enum class Traffic { ToGameServer, ToMapAndBack };

// Writes kRouteBatches batches; each is timed from its write to the count of
// its last packet (game server) or answer (at the clients). CPU per routed
// packet, each way counted: `cpuSeconds` over all batches.
void RouteBatches(benchmark::State& state, BlastingRunGate& gate, uint8_t src, uint8_t dest, Traffic traffic,
                  const std::function<uint64_t()>& arrived, const std::function<double()>& cpuSeconds,
                  const std::string& cpuFigure) {
    uint64_t target = arrived();
    const double cpuBefore = cpuSeconds();
    const bool toMap = traffic == Traffic::ToMapAndBack;
    for (auto _ : state) {
        const std::vector<uint8_t> batch = gate.NextBatch(src, dest, toMap);
        const auto start = Clock::now();
        if (!gate.Write(batch)) return state.SkipWithError("the RunGate side's write failed");
        target += kPacketsPerBatch;
        if (!WaitUntil([&] { return arrived() >= target; }, 60s, 100us))
            return state.SkipWithError("routed packets did not arrive");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double packets = static_cast<double>(state.iterations() * kPacketsPerBatch * (toMap ? 2 : 1));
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
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToGameServer, [&] { return game.ClientPackets(); },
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
    RouteBatches(state, gate, src, dest, Traffic::ToGameServer, [&] { return game.ClientPackets(); }, [&] { return relay.CpuSeconds(); },
                 name + "_cpu_ns_per_pkt");
    Publish(state, name + "_game_server_check_errors", static_cast<double>(game.Counters().Get().errors));
}
BENCHMARK_CAPTURE(BM_RelayToGameServer, bytes, false)->UseManualTime()->Iterations(kRouteBatches);
BENCHMARK_CAPTURE(BM_RelayToGameServer, frames, true)->UseManualTime()->Iterations(kRouteBatches);

// ---- 3. and 5. client packets both ways: client -> map server -> client ----------------------

// What the map servers do while the packets flow: answer every client packet.
sim::SimMapActions AnswerClients() {
    sim::SimMapActions a;
    a.answerClients = true;
    return a;
}

// Check failures of a both-ways run: answers lost, misrouted or out of order
// at the clients, and what the map servers found wrong.
void PublishBothWaysErrors(benchmark::State& state, const std::string& name, BlastingRunGate& gate, uint64_t mapServerErrors) {
    Publish(state, name + "_answer_errors", static_cast<double>(gate.AnswerErrors()));
    Publish(state, name + "_peer_check_errors", static_cast<double>(mapServerErrors));
}

void BM_RouteBothWays(benchmark::State& state) {
    ServerRig rig(AnswerClients());
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(rig.Server().RunGatePort());
    if (!gate.Connected() || !gate.Register()) return state.SkipWithError("the clients did not get their slots");
    if (!WaitUntil([&] { return gate.Greeted() == kSlots; }, 60s))
        return state.SkipWithError("not every client was greeted by its map server");
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToMapAndBack, [&] { return gate.MapAnswers(); },
                 [&] { return rig.Server().CpuSeconds(); }, "both_ways_route_server_cpu_ns_per_pkt");
    PublishBothWaysErrors(state, "both_ways_route_server", gate, rig.Errors());
}
BENCHMARK(BM_RouteBothWays)->UseManualTime()->Iterations(kRouteBatches);

void BM_RelayBothWays(benchmark::State& state) {
    sim::SimOptions o;
    o.centerPort = 0;  // the center gate idles: nothing connects to it
    o.players = 0;
    o.runGates = 0;
    o.maps = 3;
    o.lines = 2;
    o.keepLogs = false;
    o.mapActions = AnswerClients();
    MapRelay relay(static_cast<size_t>(o.maps));
    o.mapServerPort = relay.MapPort();
    sim::SimCluster cluster(o);
    std::string error;
    if (!cluster.Start(&error)) return state.SkipWithError(error.c_str());
    BlastingRunGate gate(relay.RunGatePort());
    if (!gate.Connected() || !relay.Start() || !WaitUntil([&] { return relay.MapsKnown(); }, 5s))
        return state.SkipWithError("the relay did not connect");
    gate.MakeUpSessions();
    relay.TakePlayersIn();
    if (!WaitUntil([&] { return gate.Greeted() == kSlots; }, 20s))
        return state.SkipWithError("not every client was greeted by its map server");
    RouteBatches(state, gate, stRunGate, stBalanceServer, Traffic::ToMapAndBack, [&] { return gate.MapAnswers(); },
                 [&] { return relay.CpuSeconds(); }, "both_ways_relay_cpu_ns_per_pkt");
    PublishBothWaysErrors(state, "both_ways_relay", gate, cluster.Report().errors);
}
BENCHMARK(BM_RelayBothWays)->UseManualTime()->Iterations(kRouteBatches);

// ---- 4. and 5. changes of map -----------------------------------------------------------------------

// Changes of map over a run, sampled every kSampleEvery from the clients' start.
struct ChangeSample {
    double seconds = 0;
    uint64_t completed = 0;
    uint64_t asked = 0;
    uint64_t answered = 0;
    double cpu = 0;
    bool allInWorld = false;
};
constexpr auto kSampleEvery = 100ms;
constexpr int kSamplesPerSecond = 10;
constexpr auto kChangeRun = 10s;
constexpr auto kDrainWait = 15s;  // longer than the route server's 10 s wait for a destination

// The best second of completed changes that began with every client in the
// world (the logins would otherwise share the server's CPU with the changes).
std::pair<const ChangeSample*, const ChangeSample*> BestSecond(const std::vector<ChangeSample>& samples) {
    std::pair<const ChangeSample*, const ChangeSample*> best{nullptr, nullptr};
    for (size_t i = 0; i + kSamplesPerSecond < samples.size(); ++i) {
        if (!samples[i].allInWorld) continue;
        const ChangeSample* from = &samples[i];
        const ChangeSample* to = &samples[i + kSamplesPerSecond];
        if (!best.first || to->completed - from->completed > best.second->completed - best.first->completed) best = {from, to};
    }
    return best;
}

// All kSlots clients play through their map servers (a map packet every
// 100 ms, now and then one for the game and the login server; every map
// packet answered); with `change_every_ms` > 0 every map server asks to move
// one of its players that often (one timer tick at least; a player whose
// move is under way is not asked again), every destination accepts. The map
// servers ask from the first player in their world on, so the run is sampled
// from the clients' start: the best second once every client is in the world,
// the rate over the last two seconds, and the asks still without an answer at
// the end. Without changes the last seconds give the server's CPU for the
// play alone.
void BM_ChangeMap(benchmark::State& state) {
    sim::SimMapActions actions = AnswerClients();
    actions.changeMapEveryMs = static_cast<int>(state.range(0));
    actions.acceptWeight = 1;
    actions.refuseWeight = actions.silentWeight = actions.noMapWeight = 0;
    ServerRig rig(actions);
    std::string error;
    if (!rig.Start(&error)) return state.SkipWithError(error.c_str());
    SimRunGates gates(rig.Server().RunGatePort(), false, 60s, true, 100ms);
    std::vector<ChangeSample> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!gates.Start(&error)) return state.SkipWithError(error.c_str());
        for (auto next = start; next - start <= kChangeRun; next += kSampleEvery) {
            std::this_thread::sleep_until(next);
            samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), rig.ChangesCompleted(), rig.ChangesAsked(),
                               rig.ChangesAnswered(), rig.Server().CpuSeconds(), gates.Greeted() >= kSlots});
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!samples.back().allInWorld) return state.SkipWithError("not every client got into the world");
    const std::string phase = "play_change_every" + std::to_string(state.range(0));
    // The asks stop; every one asked must get its answer.
    for (size_t i = 0; i < rig.Cluster().MapServerCount(); ++i) rig.Cluster().MapServer(i).StopAsking();
    WaitUntil([&] { return rig.ChangesAnswered() >= rig.ChangesAsked(); }, kDrainWait);
    Publish(state, phase + "_unanswered_after_drain", static_cast<double>(rig.ChangesAsked() - rig.ChangesAnswered()));
    const ChangeSample& last = samples.back();
    const ChangeSample& lastTwo = samples[samples.size() - 1 - 2 * kSamplesPerSecond];
    const double tail = last.seconds - lastTwo.seconds;
    if (const auto [from, to] = BestSecond(samples); from) {
        const double seconds = to->seconds - from->seconds;
        Publish(state, phase + "_best_changes_per_s", static_cast<double>(to->completed - from->completed) / seconds);
        Publish(state, phase + "_best_at_s", from->seconds);
        Publish(state, phase + "_best_server_cpu_pct", (to->cpu - from->cpu) * 100 / seconds);
    }
    Publish(state, phase + "_end_changes_per_s", static_cast<double>(last.completed - lastTwo.completed) / tail);
    Publish(state, phase + "_end_server_cpu_pct", (last.cpu - lastTwo.cpu) * 100 / tail);
    Publish(state, phase + "_unanswered_at_end", static_cast<double>(last.asked - last.answered));
    Publish(state, phase + "_refused_busy", static_cast<double>(last.answered - last.completed));
    Publish(state, phase + "_completed", static_cast<double>(last.completed));
    Publish(state, phase + "_check_errors", static_cast<double>(rig.Errors() + gates.Errors()));
    if (std::getenv("RS_BENCH_REPORT")) std::fprintf(stderr, "%s\n", rig.Report().text.c_str());
}
BENCHMARK(BM_ChangeMap)->ArgName("change_every_ms")->Arg(0)->Arg(1)->Arg(20)->UseManualTime()->Iterations(1);

// ---- summary --------------------------------------------------------------------------------

const double* Figure(const std::string& name) {
    auto it = Figures().find(name);
    return it == Figures().end() ? nullptr : &it->second;
}

// Changes of map: the best second and the end of the run, and the server's
// CPU per change in the best second over the play alone.
void PrintChangeMapFigures() {
    const double* playOnly = Figure("play_change_every0_end_server_cpu_pct");
    for (const char* every : {"1", "20"}) {
        const std::string phase = std::string("play_change_every") + every;
        const double* best = Figure(phase + "_best_changes_per_s");
        const double* cpu = Figure(phase + "_best_server_cpu_pct");
        const double* end = Figure(phase + "_end_changes_per_s");
        const double* unanswered = Figure(phase + "_unanswered_at_end");
        const double* busy = Figure(phase + "_refused_busy");
        const double* left = Figure(phase + "_unanswered_after_drain");
        if (!best || !cpu || !end || !unanswered || !busy || !left || !playOnly || *best <= 0) continue;
        std::printf("  changes of map, asked every %2s ms per map server: best second %.0f/s (server CPU %.1f%%, play alone %.1f%%:\n"
                    "    %.0f us per change), last 2 s %.0f/s, refused while a move was under way %.0f,"
                    " asks in flight at the end %.0f, unanswered once the asks stopped %.0f\n",
                    every, *best, *cpu, *playOnly, (*cpu - *playOnly) * 1e4 / *best, *end, *busy, *unanswered, *left);
    }
}

void PrintCpuRatios() {
    std::printf("\nCPU ratios of this run (CPU time per item, lower is better):\n");
    const double* bothWays = Figure("both_ways_route_server_cpu_ns_per_pkt");
    const double* bothWaysRelay = Figure("both_ways_relay_cpu_ns_per_pkt");
    if (bothWays && bothWaysRelay && *bothWaysRelay > 0)
        std::printf("  %-58s %8.2fx  (%.0f ns vs %.0f ns per packet)\n",
                    "route server per packet, client <-> map server, vs relay thread", *bothWays / *bothWaysRelay, *bothWays,
                    *bothWaysRelay);
    PrintChangeMapFigures();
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
        "framing relay (one thread each) into the same sim center gate and game server.\n"
        "Both ways: the clients write map server packets (2, 1, seq) in the same batches; each map server answers each\n"
        "(3, 2, seq, SessionID), and a batch is timed from its write to its last answer at the clients (two routed\n"
        "packets per item; CPU per routed packet counts each way). Baseline: the same through a relay that cuts every\n"
        "frame and finds the player by its index both ways (one thread), with the same sim map servers.\n"
        "Changes of map: 1,500 sim clients play through their map servers (tick 100 ms); each map server asks to move\n"
        "a player every change_every_ms (0: never), every destination accepts; counted when the destination took the\n"
        "player in; sampled from the clients' start for %d s (best second once all are in the world, last 2 s).\n\n",
        kSlots, kSlots, kPacketsPerBatch, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kChangeRun).count()));
    const std::string suffix = "/iterations:" + std::to_string(kRouteBatches) + "/manual_time";
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/bytes" + suffix,
                    "RunGate -> game server: route server vs byte relay");
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/frames" + suffix,
                    "RunGate -> game server: route server vs framing relay");
    bench::AddRatio("BM_RouteBothWays" + suffix, "BM_RelayBothWays" + suffix,
                    "client -> map server -> client: route server vs relay");
    const int result = bench::RunWithRatios(argc, argv);
    PrintCpuRatios();
    return result;
}
