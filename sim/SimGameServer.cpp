/*
 * Plays a scripted game server: each incoming packet is counted, logged and handed on by type, and
 * every outgoing one goes through one Send that counts it and fills in the head. The map from
 * SessionID to next expected sequence number links the two halves, since client packets fill it
 * and the renames draw their players from it. Tick runs the unprompted traffic, each kind on its
 * own timer, and that map has no lock, so packets and ticks must come on the same thread.
 */
#include "sim/SimGameServer.h"

#include <algorithm>

#include "packet/PacketTypes.h"
#include "records/CenterGateRecords.h"
#include "records/GameServerRecords.h"
#include "sim/SimClientProtocol.h"

namespace MMORPG::sim {

namespace {
constexpr size_t kFrameHead = 6;
}  // namespace

SimGameServer::SimGameServer(SimSend send) : SimPeer("GameServer"), m_Send(std::move(send)) {}

void SimGameServer::SetActions(const SimGameActions& actions, std::vector<SimMapSpec> maps) {
    m_Actions = actions;
    m_Maps = std::move(maps);
}

void SimGameServer::OnPacket(const SimPacket& packet) {
    m_Counters.Received(kFrameHead + sizeof(tagPackHead) + packet.body.size());
    m_Log.Add(packet);
    if (packet.head.Type == atInner) OnInner(packet);
    else if (packet.head.Type == atNormal) OnClientPacket(packet);
}

void SimGameServer::OnInner(const SimPacket& packet) {
    if (packet.body.empty()) return;
    if (packet.body[0] == tagGameServerInitPlayerPool::kSubType) {
        m_PoolSize = ReadU32(packet.body, 1);
    } else if (packet.body[0] == tagGameServerRegisterLineNO::kSubType) {
        // Every registration is answered, repeated ones too, with a body of the single byte 1.
        ++m_LineRegistrations;
        tagGBPackHead answer;
        answer.SubType = gbRegisterLineNOResult;
        answer.Body = std::string(1, '\1');
        Send(atInner, 0, Encode(answer));
    }
}

// Client packets 9, 1, sequence: each session's sequence runs 1, 2, 3, ...
void SimGameServer::OnClientPacket(const SimPacket& packet) {
    if (packet.body.size() < 2 || packet.body[0] != client::kGameCmd) return;
    ++m_ClientPackets;
    if (packet.body[1] != client::kGameSub) return;
    const uint32_t seq = ReadU32(packet.body, 2);
    // The answer echoes the sequence number and goes out before the open check, so a session that
    // has ended is answered as well.
    if (m_Actions.answerClients) {
        ++m_ClientAnswers;
        Send(atNormal, packet.head.SessionID, BodyWriter().Byte(client::kGameCmd).Byte(client::kGameAnswerSub).DWord(seq).Take());
    }
    if (m_IsOpen && !m_IsOpen(packet.head.SessionID)) {
        m_NextSeq.erase(packet.head.SessionID);
        return;
    }
    if (m_IsOpen && m_NextSeq.size() >= m_PruneAt) PruneEnded();
    uint32_t& next = m_NextSeq[packet.head.SessionID];
    // A new entry starts at 0, which stands for "expect 1".
    if (next == 0) next = 1;
    if (seq != next) CheckFailed("game server packet out of order");
    // Continues from what arrived, not from what was expected: if 5 comes instead of 3, that is
    // one failure and 6 is expected next, so a single gap is not reported again for each later
    // packet.
    next = seq + 1;
}

// Sessions end without telling the game server: a long run forgets the ended ones now and then.
void SimGameServer::PruneEnded() {
    std::erase_if(m_NextSeq, [this](const auto& entry) { return !m_IsOpen(entry.first); });
    // With 3000 sessions left the next sweep waits for 6000 entries, with 1000 left for 4096.
    // Without the doubling, many open sessions would mean a full sweep on each packet.
    m_PruneAt = std::max(kPruneAt, 2 * m_NextSeq.size());
}

bool SimGameServer::HasPacketsOf(uint32_t sessionID) const {
    // Looks up with find, because operator[] would add an entry that RenameOne could then pick.
    const auto it = m_NextSeq.find(sessionID);
    return it != m_NextSeq.end() && it->second > 1;
}

void SimGameServer::Tick() {
    const auto now = Clock::now();
    if (Due(m_NextBroadcast, m_Actions.broadcastEveryMs, now)) Broadcast();
    if (Due(m_NextMaps, m_Actions.mapsEveryMs, now)) TellMaps();
    if (Due(m_NextRename, m_Actions.renameEveryMs, now)) RenameOne();
}

bool SimGameServer::Due(Clock::time_point& next, int everyMs, Clock::time_point now) {
    if (everyMs <= 0 || now < next) return false;
    // Counts from now, not from the missed time: at 100 ms, a tick at 250 sets 350, so a late tick
    // causes no burst.
    next = now + std::chrono::milliseconds(everyMs);
    return true;
}

// Inner type 14: a client packet for every player.
void SimGameServer::Broadcast() {
    ++m_Broadcasts;
    Send(atInner, 0, BodyWriter().Byte(gitToAllPlayer).Byte(client::kGameCmd).Byte(client::kGameBroadcastSub).DWord(++m_BroadcastSeq).Take());
}

// Inner type 15 to every map server ("all"), and world logic 12 for one
// MapID ("map" and the MapID, which the map server checks is its own).
void SimGameServer::TellMaps() {
    ++m_MapMessages;
    Send(atInner, 0, {gitToAllMapServer, 'a', 'l', 'l'});
    // Also keeps the modulo below from dividing by zero.
    if (m_Maps.empty()) return;
    const uint32_t mapID = m_Maps[m_Random() % m_Maps.size()].mapID;
    Send(atWorldLogic, 0, BodyWriter().Byte(gwlToMapServer).DWord(mapID).Byte('m').Byte('a').Byte('p').DWord(mapID).Take());
}

// 7, then a tagBDStringTypeSend of sub-type 13 carrying the name: one playing
// client gets a new name.
void SimGameServer::RenameOne() {
    if (m_NextSeq.empty()) return;
    auto it = m_NextSeq.begin();
    std::advance(it, static_cast<long>(m_Random() % m_NextSeq.size()));
    // An ended session may still be in the map; this turn is then skipped until the next interval.
    if (m_IsOpen && !m_IsOpen(it->first)) return;
    tagGRSynPlayerName name;
    // The running number makes each name new, so session 65537 picked for the third rename becomes
    // "Renamed65537_3".
    name.Name = "Renamed" + std::to_string(it->first) + "_" + std::to_string(m_Renames + 1);
    tagBDStringTypeSend text;
    text.SubType = gbSynPlayerName;
    const auto nameBytes = Encode(name);
    text.Data.assign(nameBytes.begin(), nameBytes.end());
    ++m_Renames;
    Send(atInner, it->first, BodyWriter().Byte(gitGameServerMessage).Bytes(Encode(text)).Take());
}

void SimGameServer::Send(uint8_t type, uint32_t sessionID, const std::vector<uint8_t>& body) {
    m_Counters.Sent(kFrameHead + sizeof(tagPackHead) + body.size());
    m_Send(MakeHead(type, stGameServer, stBalanceServer, sessionID), body);
}

}  // namespace MMORPG::sim
