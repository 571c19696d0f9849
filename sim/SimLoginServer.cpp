#include "sim/SimLoginServer.h"

#include "packet/PacketTypes.h"
#include "records/CenterGateRecords.h"
#include "records/DataServerRecords.h"
#include "records/MapServerRecords.h"
#include "records/RunGateRecords.h"
#include "records/PlayerRecords.h"
#include "records/MapServerPlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimPlayerData.h"

namespace MMORPG::sim {

namespace {
// Inner sub-types the login server sends and receives.
constexpr uint8_t kLoginComplete = 5;  // to the route server: the login is complete
constexpr uint8_t kLoginDone = 1;      // from the route server: 1, 0 once the player plays
constexpr uint8_t kClientLeftReason = 0;
constexpr size_t kFrameHead = 6;
}  // namespace

SimLoginServer::SimLoginServer(SimSend send, std::vector<SimMapSpec> maps, bool waitForMapServer)
    : SimPeer("LoginServer"), m_Send(std::move(send)), m_Maps(std::move(maps)), m_WaitForMapServer(waitForMapServer) {}

void SimLoginServer::OnPacket(const SimPacket& packet) {
    m_Counters.Received(kFrameHead + sizeof(tagPackHead) + packet.body.size());
    m_Log.Add(packet);
    switch (packet.head.Type) {
    case atPlayerLogin:
        if (packet.head.SrcServerType == stRunGate) OnLoginRequest(packet);
        else OnMapLoginOK(packet);
        break;
    case atInner: OnInner(packet); break;
    case atKickOutPlayer: OnKick(packet); break;
    case atDisconnect: OnDisconnect(packet); break;
    case atNormal: OnClientPacket(packet); break;
    default: break;  // heartbeats and the like: counted only
    }
}

void SimLoginServer::OnLinkLost() {
    m_Sessions.clear();
    m_ByPool.clear();
    m_ReadyMaps.clear();
    m_InitMaps.clear();
    m_OpenSessions = 0;
}

void SimLoginServer::OnLoginRequest(const SimPacket& packet) {
    tagBalancePlayerLoginReq req;
    if (req.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
        CheckFailed("login request unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    const uint32_t pool = static_cast<uint32_t>(req.PoolIndex);
    if (auto old = m_ByPool.find(pool); old != m_ByPool.end()) {
        CheckFailed("pool slot handed out while its session is open");
        m_Sessions.erase(old->second);
    }
    Session s;
    s.sessionID = m_NextSession++;
    s.poolIndex = pool;
    s.runGate = req.RunGate;
    s.mapID = ChooseMap();
    m_Sessions[s.sessionID] = s;
    m_ByPool[pool] = s.sessionID;
    m_OpenSessions = m_Sessions.size();
    ++m_SessionsCreated;

    tagGameServerPlayerLogin login;
    login.PlayerIndex = pool;
    Send(atPlayerLogin, s.sessionID, Encode(login));
    SendIdentity(s, s.sessionID);
    SendMapLogin(s, s.sessionID);
    if (!m_WaitForMapServer) Send(atInner, s.sessionID, {kLoginComplete});
}

void SimLoginServer::SendIdentity(const Session& s, uint32_t n) {
    tagLRSynPlayerID id;
    id.PlayerID = n;
    Send(atInner, s.sessionID, Encode(id));
    const std::pair<uint8_t, std::string> texts[] = {{tagLRSynPlayerInfo::kPlayerName, SimPlayerName(n)},
                                                     {tagLRSynPlayerInfo::kAccID, SimAccID(n)},
                                                     {tagLRSynPlayerInfo::kAccName, SimAccID(n)}};
    for (const auto& [type, text] : texts) {
        tagLRSynPlayerInfo info;
        info.Type = type;
        info.Text = text;
        Send(atInner, s.sessionID, Encode(info));
    }
}

void SimLoginServer::SendMapLogin(const Session& s, uint32_t n) {
    tagDSAccount account;
    account.SetAccName(SimAccID(n));
    tagMapServerPlayerLogin login;
    login.PlayerIndex = s.poolIndex;
    login.SessionID = s.sessionID;
    login.SetIP("10.0.0." + std::to_string(n % 250 + 1));
    login.PlayerData = "player data of " + SimPlayerName(n);
    login.Account.assign(reinterpret_cast<const char*>(account.GetBuffer().data()), account.GetBuffer().size());
    login.MapID = s.mapID;
    Send(atMapServerPlayerLogin, s.sessionID, Encode(login));
}

// The map server took the player in: the login is complete.
void SimLoginServer::OnMapLoginOK(const SimPacket& packet) {
    auto it = m_Sessions.find(packet.head.SessionID);
    if (it == m_Sessions.end()) return;  // the session ended meanwhile
    it->second.onMap = true;
    if (m_WaitForMapServer) Send(atInner, it->first, {kLoginComplete});
}

void SimLoginServer::OnInner(const SimPacket& packet) {
    if (packet.body.empty()) return;
    const uint8_t sub = packet.body[0];
    if (packet.head.SrcServerType == stMapServer || packet.head.SrcServerType == stDataServer) {
        OnMapServerPassOn(packet);
    } else if (sub == tagLoginServerRegisterLineNO::kSubType) {
        ++m_LineRegistrations;
    } else if (sub == kLoginDone && packet.body.size() == 2) {
        OnLoginDone(packet);
    } else if (sub == kLoginServerNewMapSubType && packet.body.size() == sizeof(tagBLPlayerNewMap)) {
        OnNewMap(packet);
    }
}

void SimLoginServer::OnLoginDone(const SimPacket& packet) {
    const uint32_t sessionID = packet.head.SessionID;
    auto it = m_Sessions.find(sessionID);
    if (it == m_Sessions.end()) {
        // A session that ended meanwhile (a kick crossed the notice, or the
        // notice waited out a link drop in the route server's send queue) is
        // late news; one that was never opened is a fault.
        if (sessionID < kFirstSession || sessionID >= m_NextSession) CheckFailed("login-done notice for a session never opened");
        else ++m_LateLoginDone;
        return;
    }
    if (it->second.loginDone) {
        CheckFailed("second login-done notice for a session");
        return;
    }
    it->second.loginDone = true;
    ++m_LoginsCompleted;
}

bool SimLoginServer::LoginDoneSeen(uint32_t sessionID) const {
    const auto it = m_Sessions.find(sessionID);
    return it != m_Sessions.end() && it->second.loginDone;
}

// Client packets 1, 3, sequence: each open session's sequence runs 1, 2, 3, ...
// Packets of an ended session (sent before the client learnt of its end) are
// only counted.
void SimLoginServer::OnClientPacket(const SimPacket& packet) {
    if (packet.body.size() < 2 || packet.body[0] != client::kLoginCmd || packet.body[1] != client::kLoginSub) return;
    ++m_ClientPackets;
    auto it = m_Sessions.find(packet.head.SessionID);
    if (it == m_Sessions.end()) return;
    if (packet.head.SrcServerType != stRunGate) CheckFailed("client packet for the login server not marked as from a RunGate");
    const uint32_t seq = ReadU32(packet.body, 2);
    if (seq != it->second.nextClientSeq) CheckFailed("login server packet out of order");
    it->second.nextClientSeq = seq + 1;
}

// What the route server passes on about maps: registrations, inits, and the
// data server's save confirmations. A map is offered to players once it is
// initialised and saved.
void SimLoginServer::OnMapServerPassOn(const SimPacket& packet) {
    const uint8_t sub = packet.body[0];
    const uint32_t mapID = ReadU32(packet.body, sub == dgDBUpdateReturn ? 3 : 1);
    if (sub == mgRegisterMap && packet.head.SrcServerType == stMapServer) {
        m_InitMaps.erase(mapID);
        m_ReadyMaps.erase(mapID);
    } else if (sub == mgMapInitOK && packet.head.SrcServerType == stMapServer) {
        m_InitMaps.insert(mapID);
    } else if (sub == dgDBUpdateReturn && packet.head.SrcServerType == stDataServer) {
        m_ReadyMaps.insert(mapID);
    }
}

// A remap moved the player: the route server names its new map.
void SimLoginServer::OnNewMap(const SimPacket& packet) {
    tagBLPlayerNewMap notice;
    notice.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size());
    ++m_MapChanges;
    auto it = m_Sessions.find(packet.head.SessionID);
    if (it == m_Sessions.end()) return;
    bool known = false;
    for (const SimMapSpec& m : m_Maps) known = known || m.mapID == notice.MapID;
    if (!known) CheckFailed("new MapID that no map server serves", "MapID " + std::to_string(notice.MapID));
    it->second.mapID = notice.MapID;
}

// The map server let a player go after a save-out and handed its data back
// (four bytes, then the stream), which the route server checked on the way.
void SimLoginServer::OnPlayerDataReturned(const SimPacket& packet) {
    constexpr size_t kStreamAt = 4;
    ++m_DataReturned;
    if (packet.body.size() <= kStreamAt || packet.body[0] == 1) return;
    const auto data = ReadPlayerStream(std::string(packet.body.begin() + kStreamAt, packet.body.end()));
    if (!data || !data->crcOK || data->flag != 0 || data->state.sessionID != packet.head.SessionID)
        CheckFailed("player data after a save-out not as the map server sent it");
}

void SimLoginServer::OnKick(const SimPacket& packet) {
    if (packet.head.SrcServerType == stMapServer) {
        OnPlayerDataReturned(packet);
        return;
    }
    uint32_t pool = 0;
    uint8_t reason = kClientLeftReason;
    if (packet.head.SrcServerType == stRunGate) {
        tagRunGateKickOutPlayer kick;
        kick.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size());
        pool = kick.PlayerIndex;
    } else {
        tagKickOutPlayer kick;
        kick.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size());
        pool = kick.PlayerIndex;
        reason = kick.Reason;
    }
    auto it = m_ByPool.find(pool);
    if (it == m_ByPool.end()) return;  // already ended (a kick crossed a leave)
    // A kick for an older session of the slot must not end the current one.
    if (packet.head.SessionID != 0 && packet.head.SessionID != it->second) return;
    // The route server drops a playing client only through this kick: the
    // client hears of it from the login server.
    if (packet.head.SrcServerType != stRunGate) SendKickNotice(it->second, reason);
    EndSession(it->second, reason);
}

void SimLoginServer::SendKickNotice(uint32_t sessionID, uint8_t reason) {
    Send(atNormal, sessionID, {client::kSystemCmd, client::kKickNotice, reason});
}

// The session ends: the map server saves the player and lets go, then the
// route server is told to free the slot.
void SimLoginServer::EndSession(uint32_t sessionID, uint8_t reason) {
    auto it = m_Sessions.find(sessionID);
    if (it == m_Sessions.end()) return;
    const Session s = it->second;
    m_Sessions.erase(it);
    m_ByPool.erase(s.poolIndex);
    m_OpenSessions = m_Sessions.size();
    if (s.onMap) Send(atMapServerSaveOut, s.sessionID, BodyWriter().DWord(s.sessionID).Take());
    tagLoginServerKick kick;
    kick.Reason = reason;
    kick.PlayerIndex = s.poolIndex;
    Send(atKickOutPlayer, s.sessionID, Encode(kick));
    ++m_KicksAnswered;
}

// A RunGate went away: its clients' sessions end.
void SimLoginServer::OnDisconnect(const SimPacket& packet) {
    if (packet.head.SrcServerType == stMapServer) {
        tagMapServerDisconnect lost;
        lost.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size());
        m_InitMaps.erase(lost.MapID);
        m_ReadyMaps.erase(lost.MapID);
        return;
    }
    if (packet.head.SrcServerType != stRunGate) return;
    tagRunGateDisconnect gone;
    gone.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size());
    std::vector<uint32_t> ending;
    for (const auto& [id, s] : m_Sessions)
        if (s.runGate == gone.RunGate) ending.push_back(id);
    for (uint32_t id : ending) EndSession(id, kClientLeftReason);
}

// Round robin over the maps that can take players; over all maps of the
// scenario while none is known to be ready.
uint32_t SimLoginServer::ChooseMap() {
    std::vector<uint32_t> ready;
    for (const SimMapSpec& m : m_Maps)
        if (m_ReadyMaps.count(m.mapID) && m_InitMaps.count(m.mapID)) ready.push_back(m.mapID);
    if (ready.empty())
        for (const SimMapSpec& m : m_Maps) ready.push_back(m.mapID);
    if (ready.empty()) return 0;
    return ready[m_NextMap++ % ready.size()];
}

void SimLoginServer::Send(uint8_t type, uint32_t sessionID, const std::vector<uint8_t>& body) {
    m_Counters.Sent(kFrameHead + sizeof(tagPackHead) + body.size());
    m_Send(MakeHead(type, stLoginServer, stBalanceServer, sessionID), body);
}

}  // namespace MMORPG::sim
