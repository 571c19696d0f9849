/*
 * Accepts the route server's link and hands each packet to the login, data or game server its
 * header names; their answers come back through Send over whatever link is current. Listen must
 * come first, since it starts both the accept loop and the game server's tick. The link is used
 * from handlers of the io context, and calls from other threads are posted there, so with one
 * thread running the context m_Link needs no lock. A lost link leaves the acceptor and the tick
 * running, ready for the next one.
 */
#include "sim/SimCenterGate.h"

#include "packet/PacketTypes.h"

namespace MMORPG::sim {

// The three servers get callbacks that look up m_Link at each send, so they need not be told when
// the link is replaced.
SimCenterGate::SimCenterGate(asio::io_context& io, std::vector<SimMapSpec> maps, bool loginWaitsForMapServer)
    : SimPeer("CenterGate"),
      m_Io(io),
      m_Acceptor(io),
      m_DropTimer(io),
      m_GameTimer(io),
      m_Login([this](const tagPackHead& h, std::span<const uint8_t> b) { Send(h, b); }, std::move(maps),
              loginWaitsForMapServer),
      m_Data([this](const tagPackHead& h, std::span<const uint8_t> b) { Send(h, b); }),
      m_Game([this](const tagPackHead& h, std::span<const uint8_t> b) { Send(h, b); }) {}

bool SimCenterGate::Listen(const std::string& host, uint16_t port, std::string* error) {
    asio::error_code ec;
    // A bad address sets ec, and every later step is skipped once ec is set, so the message
    // carries the first failure.
    const asio::ip::tcp::endpoint at(asio::ip::make_address(host, ec), port);
    if (!ec) m_Acceptor.open(at.protocol(), ec);
    if (!ec) m_Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m_Acceptor.bind(at, ec);
    if (!ec) m_Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = "center gate cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    // Read back from the socket, because with port 0 the system chose the number.
    m_Port = m_Acceptor.local_endpoint().port();
    Accept();
    TickGameServer();
    return true;
}

void SimCenterGate::TickGameServer() {
    if (m_Link) m_Game.Tick();
    m_GameTimer.expires_after(std::chrono::milliseconds(50));
    m_GameTimer.async_wait([this](asio::error_code ec) {
        // A wait that had already expired when Stop cancelled it arrives without an error; the
        // closed acceptor then ends the loop.
        if (!ec && m_Acceptor.is_open()) TickGameServer();
    });
}

void SimCenterGate::Accept() {
    m_Acceptor.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !m_Acceptor.is_open()) return;
        if (!ec) OnLink(std::move(socket));
        // Other accept errors don't end the loop, so one failed connection can't keep the route
        // server out.
        Accept();
    });
}

// A new link replaces the old one: the route server only reconnects after it
// saw its link break.
void SimCenterGate::OnLink(asio::ip::tcp::socket socket) {
    if (m_Link) OnLinkLost();
    m_Link = std::make_shared<SimConnection>(std::move(socket), m_Counters, &m_Log);
    m_Link->Start([this](const SimPacket& p) { OnPacket(p); }, [this] { OnLinkLost(); });
    m_Linked = true;
    ++m_LinksAccepted;
    m_Data.OnLinkUp();
    ScheduleDrop();
}

void SimCenterGate::OnPacket(const SimPacket& packet) {
    switch (packet.head.DestServerType) {
    case stLoginServer: m_Login.OnPacket(packet); break;
    case stDataServer: m_Data.OnPacket(packet); break;
    case stGameServer: m_Game.OnPacket(packet); break;
    default: break;  // heartbeats and the like for the center gate itself
    }
}

void SimCenterGate::OnLinkLost() {
    // The link goes first, so whatever the servers send while they handle the loss is dropped by
    // Send.
    CloseLink();
    m_Login.OnLinkLost();
    m_Game.OnLinkLost();
}

void SimCenterGate::CloseLink() {
    if (m_Link) m_Link->Close();
    m_Link.reset();
    m_Linked = false;
}

void SimCenterGate::DropLinkEvery(std::chrono::seconds period) {
    asio::post(m_Io, [this, period] {
        m_DropPeriod = period;
        ScheduleDrop();
    });
}

// Restarts the wait from now. With a period of 10 seconds, a link accepted at second 12 is cut at
// second 22, however long the gap before it was.
void SimCenterGate::ScheduleDrop() {
    m_DropTimer.cancel();
    if (m_DropPeriod.count() <= 0 || !m_Link) return;
    m_DropTimer.expires_after(m_DropPeriod);
    m_DropTimer.async_wait([this](asio::error_code ec) {
        // The timer isn't set again here; OnLink does that when the route server is back.
        if (!ec && m_Link) OnLinkLost();
    });
}

void SimCenterGate::DropLink() {
    asio::post(m_Io, [this] {
        if (m_Link) OnLinkLost();
    });
}

void SimCenterGate::InjectRaw(std::vector<uint8_t> bytes) {
    asio::post(m_Io, [this, bytes = std::move(bytes)] {
        if (m_Link) m_Link->SendRaw(bytes);
    });
}

void SimCenterGate::Inject(const tagPackHead& head, std::vector<uint8_t> body) {
    asio::post(m_Io, [this, head, body = std::move(body)] { Send(head, body); });
}

// Works on the acceptor, timers and link directly, without a post, so while the context runs it
// must be called on its thread.
void SimCenterGate::Stop() {
    asio::error_code ignored;
    m_Acceptor.close(ignored);
    m_DropTimer.cancel();
    m_GameTimer.cancel();
    CloseLink();
}

void SimCenterGate::Send(const tagPackHead& head, std::span<const uint8_t> body) {
    if (m_Link) m_Link->Send(head, body);
}

}  // namespace MMORPG::sim
