#include "sim/SimMapServer.h"

#include "packet/PacketTypes.h"
#include "records/MapServerPlayerRecords.h"
#include "records/MapServerRecords.h"
#include "records/PlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimPlayerData.h"

namespace MMORPG::sim {

namespace {
constexpr auto kReconnectDelay = std::chrono::milliseconds(200);
constexpr auto kCrashDowntime = std::chrono::milliseconds(1000);
// The route server's sub-types to a map server on a player's behalf.
constexpr uint8_t kCanChangeMap = 6;
constexpr uint8_t kChangeMapAsk = 7;
}  // namespace

SimMapServer::SimMapServer(asio::io_context& io, std::string name, std::vector<SimMapSpec> maps)
    : SimPeer(std::move(name)),
      m_Io(io),
      m_Retry(io),
      m_ChangeTimer(io),
      m_SaveTimer(io),
      m_BroadcastTimer(io),
      m_Maps(std::move(maps)),
      m_Random(static_cast<uint32_t>(std::hash<std::string>{}(Name()))) {}

void SimMapServer::SetActions(const SimMapActions& actions, std::vector<SimMapSpec> scenario, SimCrashWatch* crashes) {
    m_Actions = actions;
    m_Scenario = std::move(scenario);
    m_CrashWatch = crashes;
}

void SimMapServer::Connect(const std::string& host, uint16_t port) {
    m_Target = asio::ip::tcp::endpoint(asio::ip::make_address(host), port);
    asio::post(m_Io, [this] {
        TryConnect();
        StartActions();
    });
}

void SimMapServer::TryConnect() {
    if (m_Stopping) return;
    auto socket = std::make_shared<asio::ip::tcp::socket>(m_Io);
    socket->async_connect(m_Target, [this, socket](asio::error_code ec) {
        if (m_Stopping) return;
        if (ec) RetryLater(kReconnectDelay);
        else OnConnected(std::move(*socket));
    });
}

void SimMapServer::RetryLater(std::chrono::milliseconds delay) {
    m_Retry.expires_after(delay);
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
// it stopped), or this server crashed: everything it knew of the route server
// is void.
void SimMapServer::OnLost() {
    m_Conn.reset();
    m_Connected = false;
    m_Registered = false;
    m_AwaitingAnswer.clear();
    m_Players.clear();
    RetryLater(m_Crashing ? kCrashDowntime : kReconnectDelay);
    m_Recovering = m_Recovering || m_Crashing;
    m_Crashing = false;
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
    case atKickOutPlayer: OnSaveOut(packet); break;
    default: break;  // heartbeats: counted only
    }
}

void SimMapServer::OnInner(const SimPacket& packet) {
    if (packet.body.empty()) return;
    const uint8_t sub = packet.body[0];
    if (packet.head.SessionID == 0 && sub == mgRegisterMap && packet.body.size() == sizeof(tagBMRegLineAnswer)) OnLineAnswer(packet);
    else if (packet.head.SessionID == 0 && sub == kChangeMapAsk) OnChangeMapAsk(packet);
    else if (packet.head.SessionID != 0 && sub == kCanChangeMap) OnCanChangeMap(packet);
    else if (packet.head.SessionID != 0 && sub == kRemapToDestinationSubType) OnRemap(packet);
}

// The line answer to a registration: the map loads and reports its init.
void SimMapServer::OnLineAnswer(const SimPacket&) {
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
    if (!m_AwaitingAnswer.empty()) return;
    m_Registered = true;
    if (m_Recovering && m_CrashWatch) ++m_CrashWatch->recovered;
    m_Recovering = false;
}

// The login server's map login, passed on by the route server.
void SimMapServer::OnMapLogin(const SimPacket& packet) {
    tagMapServerPlayerLogin login;
    if (login.Read(packet.body.data(), packet.body.size()) == 0) {
        CheckFailed("map login unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    if (login.SessionID != packet.head.SessionID) CheckFailed("map login for another session than its header's");
    if (!Serves(login.MapID)) CheckFailed("map login for a map this server does not serve");
    if (m_HoldLogins) return;
    ForgetEarlierHolder(login.PlayerIndex, packet.head.SessionID);
    Player& p = m_Players[packet.head.SessionID];
    p = Player{};
    p.poolIndex = login.PlayerIndex;
    p.mapID = login.MapID;
    p.indexInMap = m_NextIndex++;
    ++m_PlayersLoggedIn;
    Send(atPlayerLogin, packet.head.SessionID, 0, BodyWriter().DWord(p.indexInMap).Take());
}

// The login server sends a save-out only for a player the map server
// confirmed: a session that ended while the confirmation was on its way left
// its player here. The route server hands a pool slot out again only after
// the session in it ended, so an earlier player of the slot is such a one.
void SimMapServer::ForgetEarlierHolder(uint32_t poolIndex, uint32_t sessionID) {
    std::erase_if(m_Players, [&](const auto& entry) { return entry.first != sessionID && entry.second.poolIndex == poolIndex; });
}

// The route server's enter-world message (1, 21, 0) after the login completed:
// the map greets the client, which may then play. World logic without a
// session comes from the game server.
void SimMapServer::OnWorldLogic(const SimPacket& packet) {
    if (packet.head.SessionID == 0) {
        OnServerWorldLogic(packet);
        return;
    }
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
    Welcome(packet.head.SessionID, it->second);
    if (m_Actions.blockBroadcastEvery > 0 && packet.head.SessionID % static_cast<uint32_t>(m_Actions.blockBroadcastEvery) == 0)
        BlockBroadcasts(packet.head.SessionID, it->second);
}

// The game server's world logic: for every map server (the sim's text
// "all"), or for one MapID ("map" and the MapID), which must be one of ours.
void SimMapServer::OnServerWorldLogic(const SimPacket& packet) {
    ++m_WorldLogic;
    const std::string text(packet.body.begin(), packet.body.end());
    if (text.rfind("map", 0) == 0 && packet.body.size() >= 7 && !Serves(ReadU32(packet.body, 3)))
        CheckFailed("world logic for a map of another server");
}

void SimMapServer::Welcome(uint32_t sessionID, const Player& p) {
    const SimMapSpec* spec = Spec(p.mapID);
    SendToClient(sessionID, p,
                 BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kWelcomeSub).DWord(p.mapID).Byte(spec ? spec->lineID : 0).Take());
}

// Client packets 2, 1, sequence of a player in the world, in order, each
// answered (with SimMapActions::answerClients).
void SimMapServer::OnClientPacket(const SimPacket& packet) {
    ++m_ClientPackets;
    auto it = m_Players.find(packet.head.SessionID);
    if (it == m_Players.end() || !it->second.inWorld) {
        CheckFailed("client packet for a player not in the world here");
        return;
    }
    Player& p = it->second;
    if (packet.head.PlayerIndex != static_cast<uint16_t>(p.indexInMap))
        CheckFailed("client packet with another index in the map than the map login gave");
    if (packet.body.size() < 6 || packet.body[0] != client::kMapCmd || packet.body[1] != client::kMapSub) return;
    const uint32_t seq = ReadU32(packet.body, 2);
    if (seq != p.nextSeq) {
        const SimCheckKind kind = seq > p.nextSeq ? SimCheckKind("client packets lost") : SimCheckKind("client packet out of order");
        CheckFailed(kind, std::to_string(seq) + " where " + std::to_string(p.nextSeq) + " was due");
    }
    p.nextSeq = seq + 1;
    if (!m_Actions.answerClients) return;
    ++m_ClientAnswers;
    SendToClient(packet.head.SessionID, p,
                 BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kMapAnswerSub).DWord(seq).DWord(packet.head.SessionID).Take());
}

// The login server's save-out: the map lets the player go and hands its data
// back (pack type 3: four bytes, then the player data stream).
void SimMapServer::OnSaveOut(const SimPacket& packet) {
    auto it = m_Players.find(packet.head.SessionID);
    if (it == m_Players.end()) return;
    const std::string stream = StreamOf(it->first, it->second);
    Send(atKickOutPlayer, it->first, static_cast<uint16_t>(it->second.indexInMap), BodyWriter().DWord(0).Text(stream).Take());
    ++m_SaveOuts;
    m_Players.erase(it);
}

void SimMapServer::Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body) {
    if (m_Conn) m_Conn->Send(MakeHead(type, stMapServer, stBalanceServer, sessionID, playerIndex), body);
}

void SimMapServer::SendToClient(uint32_t sessionID, const Player& p, const std::vector<uint8_t>& body) {
    Send(atNormal, sessionID, static_cast<uint16_t>(p.indexInMap), body);
}

bool SimMapServer::Serves(uint32_t mapID) const { return Spec(mapID) != nullptr; }

const SimMapSpec* SimMapServer::Spec(uint32_t mapID) const {
    for (const SimMapSpec& m : m_Maps)
        if (m.mapID == mapID) return &m;
    return nullptr;
}

void SimMapServer::Stop() {
    m_Stopping = true;
    m_Retry.cancel();
    m_ChangeTimer.cancel();
    m_SaveTimer.cancel();
    m_BroadcastTimer.cancel();
    if (m_Conn) m_Conn->Close();
    m_Conn.reset();
    m_Connected = false;
}

}  // namespace MMORPG::sim
