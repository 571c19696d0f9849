// What a simulated client checks of the packets the servers send it.
#include <algorithm>

#include "records/PlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimRunGate.h"

namespace MMORPG::sim {

namespace {
constexpr size_t kPastSessionsKept = 8;
}  // namespace

void SimRunGate::ForgetSession(Client& c) {
    if (c.sessionID != 0) {
        c.pastSessions.push_back(c.sessionID);
        if (c.pastSessions.size() > kPastSessionsKept) c.pastSessions.erase(c.pastSessions.begin());
    }
    c.sessionID = 0;
}

// Packets of the client's current session are for it; those of its earlier
// sessions are late (sent before the route server learnt the session ended);
// any other session's is a packet routed to the wrong client.
bool SimRunGate::FromThisClientsSession(Client& c, const SimPacket& packet) {
    const uint32_t sessionID = packet.head.SessionID;
    if (sessionID == 0) return false;
    if (c.sessionID != 0 && sessionID == c.sessionID) return true;
    const bool late = std::find(c.pastSessions.begin(), c.pastSessions.end(), sessionID) != c.pastSessions.end();
    if (!late && c.sessionID != 0) CheckFailed("client packet of another client's session", CrossedDetail(c, packet));
    return false;
}

// Whose session the packet names, for the first report of a crossed session.
std::string SimRunGate::CrossedDetail(const Client& c, const SimPacket& packet) const {
    std::string owner = "no client of this RunGate";
    for (size_t i = 0; i < m_Clients.size(); ++i) {
        const Client& other = m_Clients[i];
        const bool past = std::find(other.pastSessions.begin(), other.pastSessions.end(), packet.head.SessionID) !=
                          other.pastSessions.end();
        if (other.sessionID == packet.head.SessionID || past)
            owner = "client " + std::to_string(i) + (past ? " (an earlier session)" : "");
    }
    std::string body;
    for (size_t i = 0; i < packet.body.size() && i < 8; ++i) body += " " + std::to_string(packet.body[i]);
    return "session " + std::to_string(packet.head.SessionID) + " of " + owner + " to client " +
           std::to_string(packet.head.PlayerIndex) + " (session " + std::to_string(c.sessionID) + ", type " +
           std::to_string(packet.head.Type) + ", body" + body + ")";
}

// The map servers' messages (command 3).
void SimRunGate::OnMapMessage(Client& c, const SimPacket& packet) {
    const auto& body = packet.body;
    switch (body[1]) {
    case client::kWelcomeSub: OnWelcome(c, packet); break;
    case client::kMapAnswerSub: {
        ++m_MapAnswers;
        const uint32_t seq = ReadU32(body, 2);
        if (body.size() < 10 || ReadU32(body, 6) != c.sessionID) CheckFailed("map server answer for another client");
        else if (seq != c.nextMapAnswer)
            CheckFailed("map server answers out of order", std::to_string(seq) + " where " + std::to_string(c.nextMapAnswer) + " was due");
        c.nextMapAnswer = seq + 1;
        break;
    }
    case client::kMapBroadcastSub: {
        ++m_MapBroadcasts;
        const uint32_t mapID = ReadU32(body, 6);
        if (c.broadcastsOff) CheckFailed("map broadcast after the client's broadcasts were turned off");
        else if (c.mapID != 0 && mapID != c.mapID && mapID != c.movingTo) CheckFailed("map broadcast of a map the client is not on");
        break;
    }
    case client::kMovingSub: c.movingTo = ReadU32(body, 2); break;
    case client::kBroadcastsOffSub: c.broadcastsOff = true; break;
    default: break;
    }
}

// The first greeting completes a login through the map server; a later one
// comes from the destination of a change of map the source announced.
void SimRunGate::OnWelcome(Client& c, const SimPacket& packet) {
    const uint32_t mapID = ReadU32(packet.body, 2);
    const uint8_t lineID = packet.body.size() > 6 ? packet.body[6] : 0;
    if (c.state == State::Registered && m_Options.mapPlay) {
        SetState(c, State::InWorld);
        Complete(c);
    } else if (c.state == State::InWorld && c.mapID != 0) {
        if (mapID != c.movingTo) CheckFailed("greeted by a map the client was not moving to");
        else ++m_MapArrivals;
    }
    c.mapID = mapID;
    c.lineID = lineID;
    c.movingTo = 0;
}

// The game server's messages (command 9): answers and broadcasts, each in order.
void SimRunGate::OnGameMessage(Client& c, const SimPacket& packet) {
    const uint32_t seq = ReadU32(packet.body, 2);
    if (packet.body[1] == client::kGameAnswerSub) {
        ++m_GameAnswers;
        if (seq <= c.lastGameAnswer) CheckFailed("game server answers out of order");
        c.lastGameAnswer = seq;
    } else if (packet.body[1] == client::kGameBroadcastSub) {
        ++m_GameBroadcasts;
        if (c.broadcastsOff) CheckFailed("game broadcast after the client's broadcasts were turned off");
        if (seq <= c.lastGameBroadcast) CheckFailed("game broadcasts out of order");
        c.lastGameBroadcast = seq;
    }
}

// The route server's notice of a change of line names the line the client arrived on.
void SimRunGate::OnLineNotice(Client& c, const SimPacket& packet) {
    ++m_LineNotices;
    tagNotifyCode notice;
    if (notice.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0 || notice.Params.size() != 1 ||
        (notice.Key != "LineChange_lhs_0" && notice.Key != "LineChange_lhs_31379")) {
        CheckFailed("line-change notice not as it should be", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    if (notice.Params[0].Value != c.lineID) CheckFailed("line-change notice for another line than the client arrived on");
}

}  // namespace MMORPG::sim
