// Latency benchmark of the real routeserver process (the "before" figures of
// the packet path), one client on an otherwise idle line, one packet in flight:
//
//  1. round trip client -> route server -> map server -> route server ->
//     client: a scripted map server echoes each client packet straight back
//     as its answer to the client;
//  2. the same client and echo map server through an in-process relay that
//     cuts every frame and re-addresses it (one Asio thread), measured in the
//     same run;
//  3. round trip client -> game server -> client (the sim's game server
//     answers every client packet with command 9), through both;
//  4. the route server's idle CPU with its peers connected and the player in
//     the world.
//
// Every client packet carries the steady clock's nanoseconds at its send; the
// time is taken at the client when the answer arrives. Percentiles over
// kRoundTrips round trips after kWarmUp.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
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

using namespace MMORPG;
using bench::Clock;
using bench::RelayLink;
using bench::WaitUntil;
using namespace std::chrono_literals;

constexpr int kRoundTrips = 2000;
constexpr int kWarmUp = 200;
constexpr auto kIdleWindow = 10s;
constexpr auto kAnswerWait = 5s;  // a round trip that takes longer is lost
constexpr uint32_t kFirstSession = 0x10001;
constexpr uint16_t kIndexInRunGate = 0;

// The one map of the latency cluster, served by the echo map server.
const sim::SimMapSpec& EchoMap() {
    static const sim::SimMapSpec spec = sim::ScenarioMaps(1, 1).front();
    return spec;
}

uint64_t NowNs() { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()); }

uint64_t ReadU64(std::span<const uint8_t> body, size_t at) {
    return body.size() < at + 8 ? 0 : uint64_t{sim::ReadU32(body, at)} | uint64_t{sim::ReadU32(body, at + 4)} << 32;
}

// ---- a framed blocking socket -------------------------------------------------------------

// One peer's loopback stream, read and written by one thread: frames out one
// write each, frames in cut by the server's own dispatcher.
class FrameStream {
public:
    explicit FrameStream(int fd) : m_Fd(fd) { m_Cutter.SetPackCallback(&FrameStream::OnPayload, this); }
    ~FrameStream() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    bool Open() const { return m_Fd >= 0; }

    bool Send(uint8_t type, uint8_t src, uint8_t dest, uint32_t sessionID, uint16_t playerIndex, std::span<const uint8_t> body) {
        m_Out.clear();
        sim::AppendFrame(m_Out, sim::MakeHead(type, src, dest, sessionID, playerIndex), body);
        for (size_t done = 0; done < m_Out.size();) {
            const ssize_t n = ::send(m_Fd, m_Out.data() + done, m_Out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next packet received, waiting up to `timeout`; none once it ran out or the stream ended.
    std::optional<sim::SimPacket> Next(Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (m_Ready.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) return std::nullopt;
            pollfd p{m_Fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
            const ssize_t n = ::recv(m_Fd, m_In.data(), m_In.size(), 0);
            if (n <= 0) return std::nullopt;
            m_Cutter.PushData(m_In.data(), static_cast<size_t>(n));
        }
        sim::SimPacket packet = std::move(m_Ready.front());
        m_Ready.pop_front();
        return packet;
    }

private:
    static void OnPayload(void* self, const uint8_t* payload, size_t length) {
        if (length < sizeof(tagPackHead)) return;
        sim::SimPacket packet;
        std::memcpy(static_cast<void*>(&packet.head), payload, sizeof packet.head);
        packet.body.assign(payload + sizeof packet.head, payload + length);
        static_cast<FrameStream*>(self)->m_Ready.push_back(std::move(packet));
    }

    const int m_Fd;
    VoPackageDispatcher m_Cutter;
    std::deque<sim::SimPacket> m_Ready;
    std::array<uint8_t, 1 << 16> m_In{};
    std::vector<uint8_t> m_Out;
};

// ---- the echo map server ---------------------------------------------------------------------

// A map server serving EchoMap(): registers and initialises its map, takes
// each player its map login names in (index 100, 101, ...), greets it once it
// entered the world (3, 1, MapID), and answers each client packet 2, 1, ...
// at once with 3, 2 and the rest of the packet: the sequence and the client's
// timestamp come back as they went.
class EchoMapServer {
public:
    explicit EchoMapServer(uint16_t port) {
        int fd = -1;
        WaitUntil([&] { return (fd = bench::ConnectLoopback(port)) >= 0; }, 10s, 20ms);
        m_Stream = std::make_unique<FrameStream>(fd);
        if (!m_Stream->Open()) return;
        for (uint8_t sub : {uint8_t{mgRegisterMap}, uint8_t{mgMapInitOK}}) {
            tagMGInitMapServer r;
            r.SubType = sub;
            r.MapID = EchoMap().mapID;
            r.DataMapID = EchoMap().dataMapID;
            r.LineID = EchoMap().lineID;
            Send(atInner, 0, 0, sim::Encode(r));
        }
        m_Thread = std::thread([this] { Serve(); });
    }
    ~EchoMapServer() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    EchoMapServer(const EchoMapServer&) = delete;
    EchoMapServer& operator=(const EchoMapServer&) = delete;

    bool Connected() const { return m_Stream->Open(); }
    // The route server answered the map's registration with its line.
    bool Registered() const { return m_Registered.load(); }
    // Client packets for a player not in the world here, or not as the client writes them.
    uint64_t CheckErrors() const { return m_Errors.load(); }

private:
    struct Player {
        uint16_t indexInMap = 0;
        bool inWorld = false;
    };

    void Serve() {
        while (!m_Stop.load()) {
            if (auto packet = m_Stream->Next(50ms)) OnPacket(*packet);
        }
    }
    void OnPacket(const sim::SimPacket& packet) {
        const auto& body = packet.body;
        switch (packet.head.Type) {
        case atInner:
            if (packet.head.SessionID == 0 && body.size() == sizeof(tagBMRegLineAnswer) && body[0] == mgRegisterMap) m_Registered = true;
            break;
        case atPlayerLogin: TakeIn(packet); break;
        case atWorldLogic: Greet(packet); break;
        case atNormal: Echo(packet); break;
        default: break;
        }
    }
    void TakeIn(const sim::SimPacket& packet) {
        tagMapServerPlayerLogin login;
        if (login.Read(packet.body.data(), packet.body.size()) == 0 || login.SessionID != packet.head.SessionID) {
            ++m_Errors;
            return;
        }
        Player& p = m_Players[login.SessionID];
        p = Player{m_NextIndex++, false};
        Send(atPlayerLogin, login.SessionID, 0, sim::BodyWriter().DWord(p.indexInMap).Take());
    }
    // The enter-world message 1, 21, 0 after the login completed.
    void Greet(const sim::SimPacket& packet) {
        const std::vector<uint8_t> enter{sim::client::kSystemCmd, sim::client::kEnterWorld, 0};
        auto it = m_Players.find(packet.head.SessionID);
        if (packet.head.SessionID == 0 || packet.body != enter) return;
        if (it == m_Players.end()) {
            ++m_Errors;
            return;
        }
        it->second.inWorld = true;
        Send(atNormal, it->first, it->second.indexInMap,
             sim::BodyWriter().Byte(sim::client::kWelcomeCmd).Byte(sim::client::kWelcomeSub).DWord(EchoMap().mapID).Byte(EchoMap().lineID).Take());
    }
    void Echo(const sim::SimPacket& packet) {
        const auto& body = packet.body;
        auto it = m_Players.find(packet.head.SessionID);
        if (it == m_Players.end() || !it->second.inWorld || packet.head.PlayerIndex != it->second.indexInMap || body.size() < 2 ||
            body[0] != sim::client::kMapCmd || body[1] != sim::client::kMapSub) {
            ++m_Errors;
            return;
        }
        std::vector<uint8_t> answer(body);
        answer[0] = sim::client::kWelcomeCmd;
        answer[1] = sim::client::kMapAnswerSub;
        Send(atNormal, it->first, it->second.indexInMap, answer);
    }
    void Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body) {
        m_Stream->Send(type, stMapServer, stBalanceServer, sessionID, playerIndex, body);
    }

    std::unique_ptr<FrameStream> m_Stream;
    std::map<uint32_t, Player> m_Players;  // by SessionID; the serving thread's, like m_NextIndex
    uint16_t m_NextIndex = 100;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Registered{false};
    std::atomic<uint64_t> m_Errors{0};
    std::thread m_Thread;
};

// ---- the client -------------------------------------------------------------------------------

// Where a round trip goes: the packet the client writes and the answer it waits for.
struct Path {
    const char* name;
    uint8_t cmd;
    uint8_t sub;
    uint8_t answerCmd;
    uint8_t answerSub;
};
constexpr Path kToMap{"map", sim::client::kMapCmd, sim::client::kMapSub, sim::client::kWelcomeCmd, sim::client::kMapAnswerSub};
constexpr Path kToGame{"game", sim::client::kGameCmd, sim::client::kGameSub, sim::client::kGameCmd, sim::client::kGameAnswerSub};

// One client behind a RunGate connection, played on the benchmark's thread:
// writes one packet, reads until its answer came. Other packets (keep-alives)
// are passed over.
class LatencyClient {
public:
    explicit LatencyClient(uint16_t port) : m_Stream(bench::ConnectLoopback(port)) {}

    bool Connected() const { return m_Stream.Open(); }

    // Announces the client to the route server; true once it has a session and a slot.
    bool LogIn() {
        tagRunGateToGameServerPlayerLoginReq req;
        req.IndexInRunGate = kIndexInRunGate;
        std::memcpy(req.IP, "10.2.0.1", 8);
        if (!m_Stream.Send(atPlayerLogin, stRunGate, stBalanceServer, 0, kIndexInRunGate, sim::Encode(req))) return false;
        return Await([&](const sim::SimPacket& p) {
            if (p.head.Type != atPlayerLogin || p.body.size() != 4) return false;
            m_Session = p.head.SessionID;
            m_Pool = static_cast<uint16_t>(sim::ReadU32(p.body, 0));
            return true;
        });
    }
    // The relay has no login: the session and slot the relay takes in.
    void MakeUpSession(uint32_t sessionID, uint16_t pool) {
        m_Session = sessionID;
        m_Pool = pool;
    }
    // The map server greeted the client: it is in the world.
    bool AwaitGreeting() {
        return Await([](const sim::SimPacket& p) {
            return p.head.Type == atNormal && p.body.size() >= 2 && p.body[0] == sim::client::kWelcomeCmd && p.body[1] == sim::client::kWelcomeSub;
        });
    }

    // One round trip on `path`: the nanoseconds from the send, as the packet
    // carries it, to the answer's arrival; none when no answer came. An answer
    // carrying back another timestamp than this packet's counts as an error.
    std::optional<uint64_t> RoundTrip(const Path& path) {
        const uint32_t seq = ++m_Seq;
        const uint64_t sent = NowNs();
        std::vector<uint8_t> body = sim::BodyWriter().Byte(path.cmd).Byte(path.sub).DWord(seq).DWord(static_cast<uint32_t>(sent)).DWord(static_cast<uint32_t>(sent >> 32)).Take();
        if (!m_Stream.Send(atNormal, stRunGate, stBalanceServer, m_Session, m_Pool, body)) return std::nullopt;
        uint64_t arrived = 0;
        const bool answered = Await([&](const sim::SimPacket& p) {
            if (p.head.Type != atNormal || p.body.size() < 6 || p.body[0] != path.answerCmd || p.body[1] != path.answerSub) return false;
            if (p.head.SessionID != m_Session || sim::ReadU32(p.body, 2) != seq) {
                ++m_Errors;
                return false;
            }
            arrived = NowNs();
            // The echo brings the timestamp back; the game server's answer carries only the sequence.
            if (p.body.size() >= 14 && ReadU64(p.body, 6) != sent) ++m_Errors;
            return true;
        });
        if (!answered) return std::nullopt;
        return arrived - sent;
    }

    uint64_t Errors() const { return m_Errors; }

private:
    template <class Match>
    bool Await(Match match) {
        const auto deadline = Clock::now() + kAnswerWait;
        while (Clock::now() < deadline) {
            auto packet = m_Stream.Next(deadline - Clock::now());
            if (!packet) return false;
            if (match(*packet)) return true;
        }
        return false;
    }

    FrameStream m_Stream;
    uint32_t m_Session = 0;
    uint16_t m_Pool = 0;
    uint32_t m_Seq = 0;
    uint64_t m_Errors = 0;
};

// ---- the baseline: an in-process relay ----------------------------------------------------------

// Relays between one RunGate connection, one map server and the center gate,
// on one Asio thread: cuts every frame, re-addresses it as the route server
// would (client packets 2, ... to the map server under the player's index
// there, 9, ... to the game server; answers back to the client under its
// slot), and frames it into its connection's output, written as soon as the
// last write ended. It takes the player in on the map server itself (map
// login, then enter-world), as the route server's login would.
class LatencyRelay {
public:
    LatencyRelay()
        : m_RunGateAcceptor(m_Io, {asio::ip::address_v4::loopback(), 0}), m_MapAcceptor(m_Io, {asio::ip::address_v4::loopback(), 0}) {}
    ~LatencyRelay() {
        m_Io.stop();
        if (m_Thread.joinable()) m_Thread.join();
    }
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    uint16_t RunGatePort() const { return m_RunGateAcceptor.local_endpoint().port(); }
    uint16_t MapPort() const { return m_MapAcceptor.local_endpoint().port(); }

    // Takes the RunGate side's and the map server's connections (made or
    // under way), connects to the center gate and starts relaying.
    bool Start(uint16_t centerGatePort) {
        m_RunGate = Accept(m_RunGateAcceptor);
        m_Map = m_RunGate ? Accept(m_MapAcceptor) : nullptr;
        if (!m_Map) return false;
        asio::ip::tcp::socket center(m_Io);
        asio::error_code ec;
        center.connect({asio::ip::address_v4::loopback(), centerGatePort}, ec);
        if (ec) return false;
        m_Center = MakeLink(std::move(center));
        for (Link* link : {m_RunGate.get(), m_Map.get(), m_Center.get()}) Read(*link);
        m_Thread = std::thread([this] { m_Io.run(); });
        return true;
    }
    void TakePlayerIn(uint32_t sessionID, uint16_t pool) {
        asio::post(m_Io, [this, sessionID, pool] {
            m_Session = sessionID;
            m_Pool = pool;
            tagMapServerPlayerLogin login;
            login.PlayerIndex = pool;
            login.SessionID = sessionID;
            login.SetIP("10.2.0.1");
            login.MapID = EchoMap().mapID;
            sim::AppendFrame(m_Map->queued, sim::MakeHead(atPlayerLogin, stBalanceServer, stMapServer, sessionID, pool), sim::Encode(login));
            const std::vector<uint8_t> enter{sim::client::kSystemCmd, sim::client::kEnterWorld, 0};
            sim::AppendFrame(m_Map->queued, sim::MakeHead(atWorldLogic, stBalanceServer, stMapServer, sessionID, 0), enter);
            m_Map->Write();
        });
    }

private:
    struct Link : RelayLink {
        Link(LatencyRelay& r, asio::ip::tcp::socket s) : RelayLink(std::move(s)), relay(r) {}
        LatencyRelay& relay;
    };

    std::unique_ptr<Link> Accept(asio::ip::tcp::acceptor& acceptor) {
        asio::ip::tcp::socket socket(m_Io);
        asio::error_code ec;
        acceptor.accept(socket, ec);
        return ec ? nullptr : MakeLink(std::move(socket));
    }
    std::unique_ptr<Link> MakeLink(asio::ip::tcp::socket socket) {
        socket.set_option(asio::ip::tcp::no_delay(true));
        auto link = std::make_unique<Link>(*this, std::move(socket));
        link->cutter.SetPackCallback(&LatencyRelay::OnFrame, link.get());
        return link;
    }
    void Read(Link& link) {
        link.socket.async_read_some(asio::buffer(link.in), [this, &link](std::error_code ec, size_t n) {
            if (ec) return;
            link.cutter.PushData(link.in.data(), n);
            for (Link* out : {m_RunGate.get(), m_Map.get(), m_Center.get()}) out->Write();
            Read(link);
        });
    }

    static void OnFrame(void* context, const uint8_t* payload, size_t length) {
        Link& from = *static_cast<Link*>(context);
        if (length < sizeof(tagPackHead)) return;
        tagPackHead head;
        std::memcpy(static_cast<void*>(&head), payload, sizeof head);
        from.relay.Route(from, head, {payload + sizeof head, length - sizeof head});
    }
    void Route(Link& from, tagPackHead head, std::span<const uint8_t> body) {
        if (&from == m_RunGate.get()) {
            if (head.Type != atNormal || body.empty() || head.SessionID != m_Session) return;
            const bool toMap = body[0] == sim::client::kMapCmd;
            head.SrcServerType = stBalanceServer;
            head.DestServerType = toMap ? stMapServer : stGameServer;
            if (toMap) head.PlayerIndex = m_IndexInMap;
            sim::AppendFrame(toMap ? m_Map->queued : m_Center->queued, head, body);
        } else if (&from == m_Map.get() && head.Type == atPlayerLogin && body.size() == 4) {
            m_IndexInMap = static_cast<uint16_t>(sim::ReadU32(body, 0));
        } else if (head.Type == atNormal && head.SessionID == m_Session) {
            head.SrcServerType = stBalanceServer;
            head.DestServerType = stRunGate;
            head.PlayerIndex = m_Pool;
            sim::AppendFrame(m_RunGate->queued, head, body);
        }
    }

    asio::io_context m_Io;
    asio::ip::tcp::acceptor m_RunGateAcceptor;
    asio::ip::tcp::acceptor m_MapAcceptor;
    std::unique_ptr<Link> m_RunGate, m_Map, m_Center;
    uint32_t m_Session = 0;  // the relay thread's, like the rest below
    uint16_t m_Pool = 0;
    uint16_t m_IndexInMap = 0;
    std::thread m_Thread;
};

// ---- figures --------------------------------------------------------------------------------------

std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

void Publish(benchmark::State& state, const std::string& name, double value) {
    state.counters[name] = value;
    Figures()[name] = value;
}

// The value at or below which `q` of the sorted samples lie (nearest rank).
double Percentile(const std::vector<uint64_t>& sorted, double q) {
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]);
}

// kWarmUp round trips, then one per iteration, each iteration's time its own
// round trip; the percentiles in microseconds as `<via>_<path>_p50_us` and so on.
void TimeRoundTrips(benchmark::State& state, LatencyClient& client, const Path& path, const std::string& via) {
    for (int i = 0; i < kWarmUp; ++i)
        if (!client.RoundTrip(path)) return state.SkipWithError("no answer in the warm-up");
    std::vector<uint64_t> samples;
    samples.reserve(kRoundTrips);
    for (auto _ : state) {
        const auto ns = client.RoundTrip(path);
        if (!ns) return state.SkipWithError("a round trip got no answer");
        samples.push_back(*ns);
        state.SetIterationTime(static_cast<double>(*ns) * 1e-9);
    }
    std::sort(samples.begin(), samples.end());
    const std::string phase = via + "_" + path.name;
    for (const auto& [name, q] : {std::pair{"_p50_us", 0.5}, std::pair{"_p99_us", 0.99}, std::pair{"_p999_us", 0.999}})
        Publish(state, phase + name, Percentile(samples, q) / 1e3);
    Publish(state, phase + "_max_us", static_cast<double>(samples.back()) / 1e3);
    Publish(state, phase + "_answer_errors", static_cast<double>(client.Errors()));
}

// ---- through the route server ---------------------------------------------------------------------

// The real server with the center gate (its game server answering client
// packets) and the echo map server connected, and one client in the world.
class RouteServerWorld {
public:
    RouteServerWorld() : m_Rig(Setup()) {}

    bool Start(std::string* error) {
        if (!m_Rig.Start(error)) return false;
        m_Map = std::make_unique<EchoMapServer>(m_Rig.Server().MapPort());
        if (!m_Map->Connected() || !WaitUntil([&] { return m_Map->Registered(); }, 10s))
            return Fail(error, "the echo map server did not register: " + m_Rig.Server().Output());
        std::this_thread::sleep_for(300ms);  // the map's init and save reach the login server
        m_Client = std::make_unique<LatencyClient>(m_Rig.Server().RunGatePort());
        if (!m_Client->Connected() || !m_Client->LogIn()) return Fail(error, "the client got no slot: " + m_Rig.Server().Output());
        if (!m_Client->AwaitGreeting()) return Fail(error, "the client did not get into the world: " + m_Rig.Server().Output());
        return true;
    }
    bench::ServerRig& Rig() { return m_Rig; }
    LatencyClient& Client() { return *m_Client; }
    // Failed checks at the sim's servers and the echo map server.
    uint64_t PeerErrors() { return m_Rig.Errors() + m_Map->CheckErrors(); }

private:
    static bench::RigSetup Setup() {
        bench::RigSetup s;
        s.maps = 1;
        s.lines = 1;
        s.simMapServers = false;  // the echo map server serves the one map
        s.gameActions.answerClients = true;
        return s;
    }
    static bool Fail(std::string* error, std::string what) {
        *error = std::move(what);
        return false;
    }

    bench::ServerRig m_Rig;
    std::unique_ptr<EchoMapServer> m_Map;
    std::unique_ptr<LatencyClient> m_Client;
};

void BM_RouteServerRoundTrip(benchmark::State& state, const Path& path) {
    RouteServerWorld world;
    std::string error;
    if (!world.Start(&error)) return state.SkipWithError(error.c_str());
    TimeRoundTrips(state, world.Client(), path, "route_server");
    Publish(state, std::string("route_server_") + path.name + "_peer_check_errors", static_cast<double>(world.PeerErrors()));
}

// The server's utime+stime over kIdleWindow with the player in the world and no traffic.
void BM_RouteServerIdle(benchmark::State& state) {
    RouteServerWorld world;
    std::string error;
    if (!world.Start(&error)) return state.SkipWithError(error.c_str());
    double cpu = 0;
    for (auto _ : state) {
        const double before = world.Rig().Server().CpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = (world.Rig().Server().CpuSeconds() - before) * 100 / seconds;
        state.SetIterationTime(seconds);
    }
    Publish(state, "route_server_idle_cpu_pct", cpu);
}

// ---- through the relay ------------------------------------------------------------------------

void BM_RelayRoundTrip(benchmark::State& state, const Path& path) {
    sim::SimOptions o;
    o.centerPort = 0;
    o.players = 0;
    o.runGates = 0;
    o.maps = 0;
    o.keepLogs = false;
    o.gameActions.answerClients = true;
    sim::SimCluster cluster(o);
    std::string error;
    if (!cluster.Start(&error)) return state.SkipWithError(error.c_str());
    LatencyRelay relay;
    LatencyClient client(relay.RunGatePort());
    EchoMapServer map(relay.MapPort());
    if (!client.Connected() || !map.Connected() || !relay.Start(cluster.CenterGatePort()) ||
        !WaitUntil([&] { return cluster.CenterGate().IsLinked(); }, 5s))
        return state.SkipWithError("the relay did not connect");
    client.MakeUpSession(kFirstSession, kIndexInRunGate);
    relay.TakePlayerIn(kFirstSession, kIndexInRunGate);
    if (!client.AwaitGreeting()) return state.SkipWithError("the client did not get into the world");
    TimeRoundTrips(state, client, path, "relay");
    Publish(state, std::string("relay_") + path.name + "_peer_check_errors",
            static_cast<double>(cluster.Report().errors + map.CheckErrors()));
}

BENCHMARK_CAPTURE(BM_RouteServerRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayRoundTrip, map, kToMap)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RouteServerRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK_CAPTURE(BM_RelayRoundTrip, game, kToGame)->UseManualTime()->Iterations(kRoundTrips);
BENCHMARK(BM_RouteServerIdle)->UseManualTime()->Iterations(1);

// ---- summary --------------------------------------------------------------------------------

const double* Figure(const std::string& name) {
    auto it = Figures().find(name);
    return it == Figures().end() ? nullptr : &it->second;
}

void PrintLatencies() {
    std::printf("\nRound trips of this run, one packet in flight (microseconds, lower is better):\n");
    std::printf("  %-56s %9s %9s %9s\n", "", "p50", "p99", "p999");
    for (const Path* path : {&kToMap, &kToGame}) {
        const std::string what = path == &kToMap ? "client -> map server -> client" : "client -> game server -> client";
        const double* p[2][3] = {};
        for (int via = 0; via < 2; ++via) {
            const std::string phase = std::string(via == 0 ? "route_server_" : "relay_") + path->name;
            for (int i = 0; i < 3; ++i) p[via][i] = Figure(phase + (i == 0 ? "_p50_us" : i == 1 ? "_p99_us" : "_p999_us"));
            if (!p[via][0]) continue;
            std::printf("  %-56s %9.1f %9.1f %9.1f\n", (what + (via == 0 ? ", route server" : ", relay")).c_str(), *p[via][0], *p[via][1],
                        *p[via][2]);
        }
        if (p[0][0] && p[1][0] && *p[1][0] > 0 && *p[1][1] > 0)
            std::printf("  %-56s %8.2fx %8.2fx\n", (what + ", route server / relay").c_str(), *p[0][0] / *p[1][0], *p[0][1] / *p[1][1]);
    }
    if (const double* idle = Figure("route_server_idle_cpu_pct"))
        std::printf("  route server idle, peers connected, 1 player in the world: %.2f%% of one core over %d s\n", *idle,
                    static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count()));
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Real routeserver process against routesim's center gate and a scripted echo map server in this process\n"
        "(loopback TCP); one client on an otherwise idle line, one packet in flight, %d round trips after %d warm-up.\n"
        "Map: the client writes 2, 1, seq, timestamp; the map server sends it straight back as 3, 2, seq, timestamp.\n"
        "Game: the client writes 9, 1, seq, timestamp; the sim's game server answers 9, 3, seq. Time per iteration is\n"
        "the mean round trip. Baseline: the same client and peers through an in-process relay (one Asio thread) that\n"
        "cuts and re-addresses every frame.\n\n",
        kRoundTrips, kWarmUp);
    const std::string suffix = "/iterations:" + std::to_string(kRoundTrips) + "/manual_time";
    bench::AddRatio("BM_RouteServerRoundTrip/map" + suffix, "BM_RelayRoundTrip/map" + suffix,
                    "client -> map server -> client, mean: route server vs relay");
    bench::AddRatio("BM_RouteServerRoundTrip/game" + suffix, "BM_RelayRoundTrip/game" + suffix,
                    "client -> game server -> client, mean: route server vs relay");
    const int result = bench::RunWithRatios(argc, argv);
    PrintLatencies();
    return result;
}
