/*
 * Moves framed packets between loopback TCP peers, with one io_context thread per relay. In both
 * relays Start makes the connections with blocking calls, queues the first reads and only then
 * starts the thread, which runs the handlers from there on. The simpler relay alternates one read
 * with one write. The other cuts each read into frames, dispatches them by the side they came
 * from, appends the readdressed frames to the outputs of their target connections and then
 * flushes. Its player table belongs to the relay thread, so players are taken in by a posted task,
 * after the map servers have registered.
 */
#include "BaselineRelays.h"

#include <pthread.h>

#include "BlastingRunGate.h"
#include "packet/PacketTypes.h"
#include "records/PlayerRecords.h"
#include "records/MapServerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimPacket.h"

namespace bench {

using namespace MMORPG;

namespace {
// The clock counts one thread's CPU time, so the benchmark's own threads stay out of a relay's
// figure. 2 s and 500000000 ns give 2.5.
double ThreadCpuSeconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Port 0 has the system pick a free port at the bind; the port getters read it back from the
// acceptor.
const asio::ip::tcp::endpoint kAnyLoopbackPort{asio::ip::address_v4::loopback(), 0};
}  // namespace

// ---- the relay to the game server ---------------------------------------------------------------

BareRelay::BareRelay(bool framing) : m_Framing(framing), m_Acceptor(m_Io, kAnyLoopbackPort) {
    // Relay reads m_Out right after PushData, so it counts on this callback running inside that
    // call.
    m_Cutter.SetPackCallback([this](const uint8_t* payload, size_t length) { OnPayload(payload, length); });
}

BareRelay::~BareRelay() {
    // Stopping makes run() return although reads are still pending; after the join no handler can
    // touch the members being destroyed.
    m_Io.stop();
    if (m_Thread.joinable()) m_Thread.join();
}

bool BareRelay::Start(uint16_t target) {
    asio::error_code ec;
    m_Acceptor.accept(m_From, ec);
    if (!ec) m_To.connect({asio::ip::address_v4::loopback(), target}, ec);
    if (ec) return false;
    m_To.set_option(asio::ip::tcp::no_delay(true));
    // Both reads are queued before the thread starts, because run() returns at once when it finds
    // no work.
    Relay();
    Drain();
    m_Thread = std::thread([this] { m_Io.run(); });
    return ::pthread_getcpuclockid(m_Thread.native_handle(), &m_CpuClock) == 0;
}

double BareRelay::CpuSeconds() const { return ThreadCpuSeconds(m_CpuClock); }

void BareRelay::Relay() {
    // The next read starts only when the write has ended, so m_Buffer and m_Out are not
    // overwritten while they are being sent, and a slow receiver holds the reading back.
    m_From.async_read_some(asio::buffer(m_Buffer), [this](std::error_code ec, size_t n) {
        if (ec) return;
        asio::const_buffer out(m_Buffer.data(), n);
        if (m_Framing) {
            // A read that completes no frame leaves m_Out empty; the empty write still completes
            // and leads to the next read.
            m_Out.clear();
            m_Cutter.PushData(m_Buffer.data(), n);
            out = asio::buffer(m_Out);
        }
        asio::async_write(m_To, out, [this](std::error_code wec, size_t) {
            if (!wec) Relay();
        });
    });
}

void BareRelay::OnPayload(const uint8_t* payload, size_t length) {
    auto view = sim::SplitPayload(payload, length);
    if (!view) return;
    view->head.SrcServerType = stBalanceServer;
    view->head.DestServerType = stGameServer;
    sim::AppendFrame(m_Out, view->head, view->body);
}

// Taking the returned bytes off the socket keeps the peer's sends from stalling on a full buffer.
// This loop runs alongside Relay, hence a buffer of its own.
void BareRelay::Drain() {
    m_To.async_read_some(asio::buffer(m_Back), [this](std::error_code ec, size_t) {
        if (!ec) Drain();
    });
}

// ---- the relay of client packets both ways -----------------------------------------------------

// One connection: its reader and its output, kept as the sim's connections keep theirs.
struct ClientRelay::Link : RelayLink {
    Link(ClientRelay& r, Side s, asio::ip::tcp::socket socket) : RelayLink(std::move(socket)), relay(r), side(s) {}
    ClientRelay& relay;
    const Side side;
    uint32_t mapID = 0;                 // a map server's, from its registration
    std::vector<uint16_t> slotByIndex;  // a map server's: the player's slot by its index in the map
};

ClientRelay::ClientRelay(size_t runGates, size_t mapServers) : m_MapServers(mapServers), m_MapAcceptor(m_Io, kAnyLoopbackPort) {
    for (size_t i = 0; i < runGates; ++i) m_RunGateAcceptors.push_back(std::make_unique<asio::ip::tcp::acceptor>(m_Io, kAnyLoopbackPort));
}

ClientRelay::~ClientRelay() {
    m_Io.stop();
    if (m_Thread.joinable()) m_Thread.join();
}

// Connections are accepted in the order of the acceptors, so m_RunGates[i] is the one made to
// RunGatePort(i). Both vectors are complete before the thread starts and are not changed after,
// which is why handlers may keep plain pointers and references to links.
bool ClientRelay::Start(uint16_t centerGatePort) {
    for (auto& acceptor : m_RunGateAcceptors)
        if (auto link = Accept(Side::RunGate, *acceptor)) m_RunGates.push_back(std::move(link));
    if (m_RunGates.size() != m_RunGateAcceptors.size()) return false;
    for (size_t i = 0; i < m_MapServers; ++i)
        if (auto link = Accept(Side::Map, m_MapAcceptor)) m_Maps.push_back(std::move(link));
    if (m_Maps.size() != m_MapServers) return false;
    if (centerGatePort != 0) {
        asio::ip::tcp::socket center(m_Io);
        asio::error_code ec;
        center.connect({asio::ip::address_v4::loopback(), centerGatePort}, ec);
        if (ec) return false;
        m_Center = MakeLink(Side::Center, std::move(center));
        Read(*m_Center);
    }
    for (auto& link : m_RunGates) Read(*link);
    for (auto& link : m_Maps) Read(*link);
    m_Thread = std::thread([this] { m_Io.run(); });
    return ::pthread_getcpuclockid(m_Thread.native_handle(), &m_CpuClock) == 0;
}

// Call it once MapsKnown() holds: the logins carry each map's ID, which is 0 until its
// registration. It needs at least one map server for the modulo. With firstSlot 100, count 50 and
// 3 map servers the table grows to 150, and slot 100 goes to map server 1 with RunGate index 0.
void ClientRelay::TakePlayersIn(size_t runGate, uint16_t firstSlot, uint16_t count) {
    asio::post(m_Io, [this, runGate, firstSlot, count] {
        if (m_Players.size() < size_t{firstSlot} + count) m_Players.resize(size_t{firstSlot} + count);
        for (uint16_t i = 0; i < count; ++i) {
            Player& p = m_Players[firstSlot + i];
            p.runGate = m_RunGates.at(runGate).get();
            p.indexInRunGate = i;
            LogIn(static_cast<uint16_t>(firstSlot + i), *m_Maps[(firstSlot + i) % m_Maps.size()]);
        }
        // One flush after the loop lets the queued logins of a map server go out together.
        Flush();
    });
}

double ClientRelay::CpuSeconds() const { return ThreadCpuSeconds(m_CpuClock); }

std::unique_ptr<ClientRelay::Link> ClientRelay::MakeLink(Side side, asio::ip::tcp::socket socket) {
    socket.set_option(asio::ip::tcp::no_delay(true));
    auto link = std::make_unique<Link>(*this, side, std::move(socket));
    // The callback keeps the raw pointer: the link lives on the heap, so its address stays the
    // same when the unique_ptr moves into a vector.
    link->cutter.SetPackCallback([l = link.get()](const uint8_t* payload, size_t length) { OnFrame(*l, payload, length); });
    return link;
}

std::unique_ptr<ClientRelay::Link> ClientRelay::Accept(Side side, asio::ip::tcp::acceptor& acceptor) {
    asio::error_code ec;
    asio::ip::tcp::socket socket(m_Io);
    acceptor.accept(socket, ec);
    return ec ? nullptr : MakeLink(side, std::move(socket));
}

void ClientRelay::Read(Link& link) {
    link.socket.async_read_some(asio::buffer(link.in), [this, &link](std::error_code ec, size_t n) {
        if (ec) return;
        link.cutter.PushData(link.in.data(), n);
        // The frames of one read may have been queued on several links, so all of them are
        // flushed, not just this one.
        Flush();
        Read(link);
    });
}

void ClientRelay::Flush() {
    for (auto& link : m_RunGates) link->Write();
    for (auto& link : m_Maps) link->Write();
    if (m_Center) m_Center->Write();
}

void ClientRelay::OnFrame(Link& link, const uint8_t* payload, size_t length) {
    const auto view = sim::SplitPayload(payload, length);
    if (!view) return;
    switch (link.side) {
    case Side::RunGate: return link.relay.Up(link, view->head, view->body);
    case Side::Map: return link.relay.FromMap(link, view->head, view->body);
    case Side::Center: return link.relay.FromCenter(view->head, view->body);
    }
}

// A client packet, to its player's map server under its index there, or to the game server.
void ClientRelay::Up(Link& from, tagPackHead head, std::span<const uint8_t> body) {
    // The index comes off the wire, so it is checked against the table first; then connection and
    // session must both match the slot's player, or the packet is dropped. A slot not yet logged
    // in has no map and fails here too.
    if (head.Type != atNormal || body.empty() || head.PlayerIndex >= m_Players.size()) return;
    const Player& p = m_Players[head.PlayerIndex];
    if (p.runGate != &from || p.sessionID != head.SessionID || !p.map) return;
    const bool toGame = m_Center && body[0] != sim::client::kMapCmd;
    head.SrcServerType = stBalanceServer;
    head.DestServerType = toGame ? stGameServer : stMapServer;
    // The game server gets the slot as it came; a map server knows the player by its own index.
    if (!toGame) head.PlayerIndex = p.indexInMap;
    sim::AppendFrame(toGame ? m_Center->queued : p.map->queued, head, body);
}

// From a map server: its registration, its answers to map logins, and packets for clients.
void ClientRelay::FromMap(Link& map, tagPackHead head, std::span<const uint8_t> body) {
    // A link registers once: after its mapID is set, a further registration no longer matches.
    if (head.Type == atInner && head.SessionID == 0 && map.mapID == 0 && !body.empty() && body[0] == mgRegisterMap) {
        tagMGInitMapServer reg;
        if (reg.ReadFromBuffer(body.data(), body.size(), body.size()) == 0) return;
        map.mapID = reg.MapID;
        ++m_MapsKnown;
    } else if (head.Type == atPlayerLogin && body.size() == 4) {
        // Unsigned arithmetic makes one bound check enough: session 0x10006 gives slot 5, while
        // 0x10000 wraps to 0xFFFFFFFF and is turned away.
        const uint32_t slot = head.SessionID - BlastingRunGate::kFirstSession;
        if (slot >= m_Players.size()) return;
        const uint32_t index = sim::ReadU32(body, 0);
        if (index >= map.slotByIndex.size()) map.slotByIndex.resize(index + 1);
        // The login's answer is kept both ways: index to slot for packets coming down, slot to
        // index for those going up.
        map.slotByIndex[index] = static_cast<uint16_t>(slot);
        m_Players[slot].indexInMap = static_cast<uint16_t>(index);
    } else if (head.Type == atNormal && head.PlayerIndex < map.slotByIndex.size()) {
        Down(m_Players[map.slotByIndex[head.PlayerIndex]], head, body);
    }
}

// From the game server: packets for clients, by their session.
void ClientRelay::FromCenter(tagPackHead head, std::span<const uint8_t> body) {
    const uint32_t slot = head.SessionID - BlastingRunGate::kFirstSession;
    if (head.Type == atNormal && slot < m_Players.size()) Down(m_Players[slot], head, body);
}

void ClientRelay::Down(const Player& p, tagPackHead head, std::span<const uint8_t> body) {
    // Growing the table can leave slots that no RunGate has taken; packets for them are dropped.
    if (!p.runGate) return;
    head.SrcServerType = stBalanceServer;
    head.DestServerType = stRunGate;
    head.PlayerIndex = p.indexInRunGate;
    sim::AppendFrame(p.runGate->queued, head, body);
}

// Runs on the relay thread and only queues; the caller flushes. The login must precede enter-world
// on the connection, since it is what introduces the session to the map server.
void ClientRelay::LogIn(uint16_t slot, Link& map) {
    Player& p = m_Players[slot];
    p.map = &map;
    p.sessionID = BlastingRunGate::kFirstSession + slot;
    tagMapServerPlayerLogin login;
    login.PlayerIndex = slot;
    login.SessionID = p.sessionID;
    login.SetIP("10.3.0.1");
    login.MapID = map.mapID;
    sim::AppendFrame(map.queued, MakeHead(atPlayerLogin, stBalanceServer, stMapServer, p.sessionID, slot), sim::Encode(login));
    const std::vector<uint8_t> enter{sim::client::kSystemCmd, sim::client::kEnterWorld, 0};
    // The player's index in the map is not known until the login is answered, so this frame
    // carries 0 and goes by its session.
    sim::AppendFrame(map.queued, MakeHead(atWorldLogic, stBalanceServer, stMapServer, p.sessionID, 0), enter);
}

}  // namespace bench
