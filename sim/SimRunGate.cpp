#include "sim/SimRunGate.h"

#include <functional>

#include "packet/PacketTypes.h"
#include "records/RunGateRecords.h"
#include "sim/SimClientProtocol.h"

namespace MMORPG::sim {

namespace {
constexpr auto kReconnectDelay = std::chrono::milliseconds(200);
// Refusal reasons of a login: the cluster is not ready, or the pool is full.
constexpr uint8_t kNotReady = 4;
constexpr uint8_t kPoolFull = 7;
// Reasons to drop a client whose session is not known yet: the login server,
// the center gate or every link to them went away.
constexpr uint8_t kLoginServerGone = 94;
constexpr uint8_t kCenterGateGone = 95;
constexpr uint8_t kAllDisconnected = 103;
bool IsLinkLoss(uint8_t reason) { return reason == kLoginServerGone || reason == kCenterGateGone || reason == kAllDisconnected; }
}  // namespace

SimRunGate::SimRunGate(asio::io_context& io, std::string name, SimRunGateOptions options)
    : SimPeer(std::move(name)),
      m_Io(io),
      m_Retry(io),
      m_Ticker(io),
      m_Options(options),
      m_Clients(static_cast<size_t>(std::max(options.clients, 0))),
      m_Random(static_cast<uint32_t>(std::hash<std::string>{}(Name()))) {}

void SimRunGate::Connect(const std::string& host, uint16_t port) {
    m_Target = asio::ip::tcp::endpoint(asio::ip::make_address(host), port);
    asio::post(m_Io, [this] {
        TryConnect();
        Tick();
    });
}

void SimRunGate::TryConnect() {
    if (m_Stopping) return;
    auto socket = std::make_shared<asio::ip::tcp::socket>(m_Io);
    socket->async_connect(m_Target, [this, socket](asio::error_code ec) {
        if (m_Stopping) return;
        if (ec) RetryLater();
        else OnConnected(std::move(*socket));
    });
}

void SimRunGate::RetryLater() {
    m_Retry.expires_after(kReconnectDelay);
    m_Retry.async_wait([this](asio::error_code ec) {
        if (!ec) TryConnect();
    });
}

void SimRunGate::OnConnected(asio::ip::tcp::socket socket) {
    m_Conn = std::make_shared<SimConnection>(std::move(socket), m_Counters, &m_Log);
    m_Conn->Start([this](const SimPacket& p) { OnPacket(p); }, [this] { OnLost(); });
    m_Connected = true;
}

// The route server went away: its sessions are gone with it.
void SimRunGate::OnLost() {
    m_Conn.reset();
    m_Connected = false;
    const auto now = Clock::now();
    for (Client& c : m_Clients)
        if (c.state != State::Out) GoOffline(c, now);
    RetryLater();
}

void SimRunGate::DropLink() {
    if (!m_Conn) return;
    m_Conn->Close();
    OnLost();
}

void SimRunGate::Flood(uint64_t bytes) { m_FloodUntilBytes = m_Counters.Get().bytesSent + bytes; }

void SimRunGate::Tick() {
    if (m_Stopping) return;
    const auto now = Clock::now();
    // Whether a flood goes on is decided once a tick, not once per client.
    m_Flooding = m_FloodUntilBytes > m_Counters.Get().bytesSent;
    if (m_Conn)
        for (size_t i = 0; i < m_Clients.size(); ++i) Step(static_cast<int>(i), m_Clients[i], now);
    m_Ticker.expires_after(m_Options.tick);
    m_Ticker.async_wait([this](asio::error_code ec) {
        if (!ec) Tick();
    });
}

void SimRunGate::Step(int index, Client& c, Clock::time_point now) {
    switch (c.state) {
    case State::Offline:
        if (now >= c.nextLogin) Announce(index, c, now);
        break;
    case State::Announced:
    case State::Registered: WaitForLogin(index, c, now); break;
    case State::InWorld:
        Play(index, c);
        if (!m_Options.mapPlay) CountWhenReached(c);
        if (m_Options.churn && c.ticks >= m_Options.sessionTicks) {
            Leave(index, c);
            GoOffline(c, now);
        }
        break;
    case State::Out: break;
    }
}

// The RunGate announces a new client; the answer names its pool index.
void SimRunGate::Announce(int index, Client& c, Clock::time_point now) {
    tagRunGateToGameServerPlayerLoginReq req;
    req.IndexInRunGate = index;
    const std::string ip = "10.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
    std::memcpy(req.IP, ip.data(), std::min(ip.size(), sizeof req.IP - 1));
    std::vector<uint32_t> past = std::move(c.pastSessions);
    c = Client{};
    c.pastSessions = std::move(past);
    c.since = now;
    SetState(c, State::Announced);
    if (m_Conn) m_Conn->Send(MakeHead(atPlayerLogin, stRunGate, stBalanceServer, 0, static_cast<uint16_t>(index)), Encode(req));
}

namespace {
bool Seen(const std::function<bool(uint32_t)>& observed, uint32_t sessionID) { return !observed || observed(sessionID); }
}  // namespace

// Without the map server, the login is through once the login server heard of
// it from the route server; with it, the map server's greeting says so.
void SimRunGate::WaitForLogin(int index, Client& c, Clock::time_point now) {
    if (c.state == State::Registered && !m_Options.mapPlay && Seen(m_Options.loginDoneSeen, c.sessionID)) {
        SetState(c, State::InWorld);
        return;
    }
    if (now - c.since > m_Options.loginTimeout) {
        if (m_Options.loginWaitExcused && m_Options.loginWaitExcused(c.sessionID, c.since)) ++m_LoginsExcused;
        else CheckFailed("login not completed in time");
        Leave(index, c);
        GoOffline(c, now);
    }
}

// A login counts once the client's packets are seen to arrive at the game server.
void SimRunGate::CountWhenReached(Client& c) {
    if (!c.counted && Seen(m_Options.gameServerReached, c.sessionID)) Complete(c);
}

void SimRunGate::Complete(Client& c) {
    c.counted = true;
    ++m_LoginsCompleted;
}

// One tick of play: a packet for the map server (when playing through it), and
// now and then one for the game server and one for the login server.
void SimRunGate::Play(int, Client& c) {
    ++c.ticks;
    // A flood is made of the play's own map packets, so every check of their order still holds.
    constexpr int kFloodPacketsPerTick = 100;
    const int mapPackets = m_Flooding ? kFloodPacketsPerTick : 1;
    for (int i = 0; m_Options.mapPlay && i < mapPackets; ++i)
        SendFor(c, atNormal, BodyWriter().Byte(client::kMapCmd).Byte(client::kMapSub).DWord(++c.mapSeq).Take());
    if (m_Options.gameEvery > 0 && c.ticks % m_Options.gameEvery == 0)
        SendFor(c, atNormal, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameSub).DWord(++c.gameSeq).Take());
    if (m_Options.loginEvery > 0 && c.ticks % m_Options.loginEvery == 0)
        SendFor(c, atNormal, BodyWriter().Byte(client::kLoginCmd).Byte(client::kLoginSub).DWord(++c.loginSeq).Take());
}

// The client closes its connection: the RunGate reports it by its session.
void SimRunGate::Leave(int, Client& c) {
    if (c.sessionID != 0) SendFor(c, atKickOutPlayer, {});
    if (c.state == State::InWorld) ++m_Logouts;
}

void SimRunGate::GoOffline(Client& c, Clock::time_point now) {
    const auto maxDelay = std::max<int64_t>(m_Options.reloginDelayMax.count(), 1);
    const auto delay = std::chrono::milliseconds(static_cast<int64_t>(m_Random() % static_cast<uint32_t>(maxDelay)));
    SetState(c, State::Offline);
    ForgetSession(c);
    c.nextLogin = now + delay;
}

void SimRunGate::SetState(Client& c, State state) {
    if (c.state == State::InWorld && state != State::InWorld) --m_InWorld;
    if (c.state != State::InWorld && state == State::InWorld) ++m_InWorld;
    c.state = state;
}

void SimRunGate::LeaveAll() {
    asio::post(m_Io, [this] {
        for (size_t i = 0; i < m_Clients.size(); ++i) {
            Client& c = m_Clients[i];
            if (c.state == State::Out) continue;
            Leave(static_cast<int>(i), c);
            SetState(c, State::Out);
            ForgetSession(c);
        }
    });
}

// Packets from the route server name the client by its index in this RunGate.
void SimRunGate::OnPacket(const SimPacket& packet) {
    const uint16_t index = packet.head.PlayerIndex;
    if (index >= m_Clients.size()) return;  // the RunGate's own packets (heartbeats, line answers)
    Client& c = m_Clients[index];
    switch (packet.head.Type) {
    case atPlayerLogin:
        // The login server registered the session; the route server names the slot.
        if (c.state != State::Announced || packet.body.size() != 4) return;  // a late answer to an older login
        c.sessionID = packet.head.SessionID;
        c.poolIndex = ReadU32(packet.body, 0);
        SetState(c, State::Registered);
        break;
    case atNormal: OnClientMessage(index, c, packet); break;
    case atKickOutPlayer: OnDropped(index, c, packet); break;
    default: break;
    }
}

void SimRunGate::OnClientMessage(int, Client& c, const SimPacket& packet) {
    if (!FromThisClientsSession(c, packet) || packet.body.size() < 2) return;
    const uint8_t cmd = packet.body[0];
    const uint8_t sub = packet.body[1];
    if (cmd == client::kSystemCmd && sub == client::kKeepAlive) {
        tagCOnlineReturn online;
        SendFor(c, atNormal, Encode(online));
        ++m_KeepAlives;
    } else if (cmd == client::kSystemCmd && sub == client::kKickNotice) {
        // The session is over: a kick may follow, or the slot is freed without one.
        ++m_Kicks;
        GoOffline(c, Clock::now());
    } else if (cmd == client::kSystemCmd && sub == client::kGamingNotice) {
        ++m_GamingNotices;
    } else if (cmd == client::kWelcomeCmd) {
        OnMapMessage(c, packet);
    } else if (cmd == client::kGameCmd) {
        OnGameMessage(c, packet);
    } else if (cmd == client::kNotifyCmd && sub == client::kNotifySub) {
        OnLineNotice(c, packet);
    }
}

// The route server makes the RunGate drop a client: a refused login (no
// session yet), a client without a session yet whose links went away, or a
// kick of a session.
void SimRunGate::OnDropped(int, Client& c, const SimPacket& packet) {
    if (c.state == State::Offline || c.state == State::Out) return;
    const bool unregistered = packet.head.SessionID == 0 && c.state == State::Announced;
    if (!unregistered && packet.head.SessionID != c.sessionID) return;  // an older session's kick
    const uint8_t reason = packet.body.size() >= 3 ? packet.body[2] : 0;
    if (unregistered && !IsLinkLoss(reason)) {
        ++m_Refusals;
        if (reason != kNotReady && reason != kPoolFull) CheckFailed("login refused for another reason than not ready or pool full",
                                                                    "reason " + std::to_string(reason));
    } else {
        ++m_Kicks;
    }
    GoOffline(c, Clock::now());
}

void SimRunGate::SendFor(const Client& c, uint8_t type, const std::vector<uint8_t>& body) {
    if (m_Conn) m_Conn->Send(MakeHead(type, stRunGate, stBalanceServer, c.sessionID, static_cast<uint16_t>(c.poolIndex)), body);
}

void SimRunGate::Stop() {
    m_Stopping = true;
    m_Retry.cancel();
    m_Ticker.cancel();
    if (m_Conn) m_Conn->Close();
    m_Conn.reset();
    m_Connected = false;
}

}  // namespace MMORPG::sim
