#include "sim/SimMapServer.h"

#include "packet/PacketTypes.h"
#include "peers/MapServerRecords.h"
#include "players/PlayerRecords.h"
#include "sim/SimClientProtocol.h"

namespace MMORPG::sim {

namespace {
constexpr auto kReconnectDelay = std::chrono::milliseconds(200);
}  // namespace

SimMapServer::SimMapServer(asio::io_context& io, std::string name, std::vector<SimMapSpec> maps)
    : SimPeer(std::move(name)), m_Io(io), m_Retry(io), m_Maps(std::move(maps)) {}

void SimMapServer::Connect(const std::string& host, uint16_t port) {
    m_Target = asio::ip::tcp::endpoint(asio::ip::make_address(host), port);
    asio::post(m_Io, [this] { TryConnect(); });
}

void SimMapServer::TryConnect() {
    if (m_Stopping) return;
    auto socket = std::make_shared<asio::ip::tcp::socket>(m_Io);
    socket->async_connect(m_Target, [this, socket](asio::error_code ec) {
        if (m_Stopping) return;
        if (ec) RetryLater();
        else OnConnected(std::move(*socket));
    });
}

void SimMapServer::RetryLater() {
    m_Retry.expires_after(kReconnectDelay);
    m_Retry.async_wait([this](asio::error_code ec) {
        if (!ec) TryConnect();
    });
}

void SimMapServer::OnConnected(asio::ip::tcp::socket socket) {
    m_Conn = std::make_shared<SimConnection>(std::move(socket), m_Counters, &m_Log);
    m_Conn->Start([this](const SimPacket& p) { OnPacket(p); }, [this] { OnLost(); });
    m_Connected = true;
    Register();
}

// The route server closed the connection (its center gate link went down, or
// it stopped): everything this server knew of the route server is void.
void SimMapServer::OnLost() {
    m_Conn.reset();
    m_Connected = false;
    m_Registered = false;
    m_AwaitingAnswer.clear();
    m_Players.clear();
    RetryLater();
}

void SimMapServer::Register() {
    for (const SimMapSpec& m : m_Maps) {
        tagMGInitMapServer reg;
        reg.SubType = mgRegisterMap;
        reg.MapID = m.mapID;
        reg.DataMapID = m.dataMapID;
        reg.LineID = m.lineID;
        Send(atInner, 0, 0, Encode(reg));
        m_AwaitingAnswer.push_back(m);
    }
    tagMGRegDefaultMap defaults;
    for (const SimMapSpec& m : m_Maps) {
        tagDefaultMap d;
        d.MapID = m.mapID;
        d.ReplaceMapID = m_Maps.front().mapID;
        defaults.Maps.push_back(d);
    }
    Send(atInner, 0, 0, Encode(defaults));
}

void SimMapServer::OnPacket(const SimPacket& packet) {
    switch (packet.head.Type) {
    case atInner: OnInner(packet); break;
    case atPlayerLogin: OnMapLogin(packet); break;
    case atWorldLogic: OnWorldLogic(packet); break;
    case atNormal: OnClientPacket(packet); break;
    case atKickOutPlayer: m_Players.erase(packet.head.SessionID); break;  // saved and let go
    default: break;                                                         // heartbeats: counted only
    }
}

// The line answer to a registration: the map loads and reports its init.
void SimMapServer::OnInner(const SimPacket& packet) {
    if (packet.head.SessionID != 0 || packet.body.size() != sizeof(tagBMRegLineAnswer) || packet.body[0] != mgRegisterMap)
        return;
    if (m_AwaitingAnswer.empty()) {
        CheckFailed("line answer without a registration");
        return;
    }
    const SimMapSpec m = m_AwaitingAnswer.front();
    m_AwaitingAnswer.pop_front();
    tagMGInitMapServer init;
    init.SubType = mgMapInitOK;
    init.MapID = m.mapID;
    init.DataMapID = m.dataMapID;
    init.LineID = m.lineID;
    Send(atInner, 0, 0, Encode(init));
    if (m_AwaitingAnswer.empty()) m_Registered = true;
}

// The login server's map login, passed on by the route server.
void SimMapServer::OnMapLogin(const SimPacket& packet) {
    tagMapServerPlayerLogin login;
    if (login.Read(packet.body.data(), packet.body.size()) == 0) {
        CheckFailed("map login of " + std::to_string(packet.body.size()) + " bytes");
        return;
    }
    if (login.SessionID != packet.head.SessionID) CheckFailed("map login for another session than its header's");
    if (!Serves(login.MapID)) CheckFailed("map login for a map this server does not serve");
    Player& p = m_Players[packet.head.SessionID];
    p = Player{};
    p.mapID = login.MapID;
    p.indexInMap = m_NextIndex++;
    ++m_PlayersLoggedIn;
    Send(atPlayerLogin, packet.head.SessionID, 0, BodyWriter().DWord(p.indexInMap).Take());
}

// The route server's enter-world message (1, 21, 0) after the login completed:
// the map greets the client, which may then play.
void SimMapServer::OnWorldLogic(const SimPacket& packet) {
    if (packet.head.SessionID == 0) return;
    const std::vector<uint8_t> enter{client::kSystemCmd, client::kEnterWorld, 0};
    if (packet.body != enter) return;
    auto it = m_Players.find(packet.head.SessionID);
    if (it == m_Players.end()) {
        CheckFailed("enter-world before the map login");
        return;
    }
    if (it->second.inWorld) CheckFailed("enter-world twice");
    it->second.inWorld = true;
    ++m_PlayersInWorld;
    Send(atNormal, packet.head.SessionID, static_cast<uint16_t>(it->second.indexInMap),
         BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kWelcomeSub).DWord(it->second.mapID).Take());
}

// Client packets 2, 1, sequence of a player in the world, in order.
void SimMapServer::OnClientPacket(const SimPacket& packet) {
    ++m_ClientPackets;
    auto it = m_Players.find(packet.head.SessionID);
    if (it == m_Players.end() || !it->second.inWorld) {
        CheckFailed("client packet for a player not in the world here");
        return;
    }
    if (packet.head.PlayerIndex != static_cast<uint16_t>(it->second.indexInMap))
        CheckFailed("client packet with another index in the map than the map login gave");
    if (packet.body.size() < 6 || packet.body[0] != client::kMapCmd || packet.body[1] != client::kMapSub) return;
    const uint32_t seq = ReadU32(packet.body, 2);
    if (seq != it->second.nextSeq) CheckFailed("client packet out of order");
    it->second.nextSeq = seq + 1;
}

void SimMapServer::Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body) {
    if (m_Conn) m_Conn->Send(MakeHead(type, stMapServer, stBalanceServer, sessionID, playerIndex), body);
}

bool SimMapServer::Serves(uint32_t mapID) const {
    for (const SimMapSpec& m : m_Maps)
        if (m.mapID == mapID) return true;
    return false;
}

void SimMapServer::Stop() {
    m_Stopping = true;
    m_Retry.cancel();
    if (m_Conn) m_Conn->Close();
    m_Conn.reset();
    m_Connected = false;
}

}  // namespace MMORPG::sim
