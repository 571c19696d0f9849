#include "sim/SimDataServer.h"

#include "core/tagDBServerLogRec.h"
#include "packet/PacketTypes.h"
#include "peers/DataServerRecords.h"
#include "peers/MapServerRecords.h"

namespace MMORPG::sim {

namespace {
constexpr uint8_t kPrepared = 29;
constexpr size_t kFrameHead = 6;
}  // namespace

SimDataServer::SimDataServer(SimSend send) : SimPeer("DataServer"), m_Send(std::move(send)) {}

void SimDataServer::OnLinkUp() { Send({kPrepared}); }

void SimDataServer::OnPacket(const SimPacket& packet) {
    m_Counters.Received(kFrameHead + sizeof(tagPackHead) + packet.body.size());
    m_Log.Add(packet);
    if (packet.head.Type != atInner || packet.body.empty()) return;
    switch (packet.body[0]) {
    case bdMapRegistered: {
        tagBDMapNotice notice;
        if (notice.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
            CheckFailed("map notice of " + std::to_string(packet.body.size()) + " bytes");
            return;
        }
        tagDBUpdateReturn saved;
        saved.MapID = notice.MapID;
        Send(Encode(saved));
        ++m_SavesConfirmed;
        break;
    }
    case tagDBServerLogRec::kToDataServer: ++m_LogRecords; break;
    default: break;  // counted only
    }
}

void SimDataServer::Send(const std::vector<uint8_t>& body) {
    m_Counters.Sent(kFrameHead + sizeof(tagPackHead) + body.size());
    m_Send(MakeHead(atInner, stDataServer, stBalanceServer), body);
}

}  // namespace MMORPG::sim
