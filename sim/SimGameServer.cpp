#include "sim/SimGameServer.h"

#include <algorithm>

#include "packet/PacketTypes.h"
#include "peers/CenterGateRecords.h"
#include "sim/SimClientProtocol.h"

namespace MMORPG::sim {

namespace {
constexpr size_t kFrameHead = 6;
// The game server's answer to a line registration: inner type 7, sub-type 10
// (the registration result), then the body length (u32) and a one-byte body,
// non-zero for accepted.
constexpr uint8_t kGameServerInner = 7;
constexpr uint8_t kRegisterLineResult = 10;
}  // namespace

SimGameServer::SimGameServer(SimSend send) : SimPeer("GameServer"), m_Send(std::move(send)) {}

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
        ++m_LineRegistrations;
        const auto answer = BodyWriter().Byte(kGameServerInner).Byte(kRegisterLineResult).DWord(1).Byte(1).Take();
        m_Counters.Sent(kFrameHead + sizeof(tagPackHead) + answer.size());
        m_Send(MakeHead(atInner, stGameServer, stBalanceServer), answer);
    }
}

// Client packets 9, 1, sequence: each session's sequence runs 1, 2, 3, ...
void SimGameServer::OnClientPacket(const SimPacket& packet) {
    if (packet.body.size() < 2 || packet.body[0] != client::kGameCmd) return;
    ++m_ClientPackets;
    if (packet.body[1] != client::kGameSub) return;
    if (m_IsOpen && !m_IsOpen(packet.head.SessionID)) {
        m_NextSeq.erase(packet.head.SessionID);
        return;
    }
    if (m_IsOpen && m_NextSeq.size() >= m_PruneAt) PruneEnded();
    uint32_t& next = m_NextSeq[packet.head.SessionID];
    if (next == 0) next = 1;
    const uint32_t seq = ReadU32(packet.body, 2);
    if (seq != next) CheckFailed("game server packet out of order");
    next = seq + 1;
}

// Sessions end without telling the game server: a long run forgets the ended ones now and then.
void SimGameServer::PruneEnded() {
    std::erase_if(m_NextSeq, [this](const auto& entry) { return !m_IsOpen(entry.first); });
    m_PruneAt = std::max(kPruneAt, 2 * m_NextSeq.size());
}

bool SimGameServer::HasPacketsOf(uint32_t sessionID) const {
    const auto it = m_NextSeq.find(sessionID);
    return it != m_NextSeq.end() && it->second > 1;
}

}  // namespace MMORPG::sim
