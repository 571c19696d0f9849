/*
 * Connects to a port, registers one map and then answers packets on a thread of its own. A player
 * passes through three stages: TakeIn records the login, Greet marks the player as in the world,
 * and Echo answers from then on. The stages share m_Players, keyed by the session in the packet
 * head. Answers are only queued by the handlers; Serve flushes them once no received packet is
 * left waiting.
 */
#include "EchoMapServer.h"

#include "BenchLoopback.h"
#include "ClusterRig.h"
#include "packet/PacketTypes.h"
#include "records/MapServerRecords.h"
#include "records/PlayerRecords.h"
#include "sim/SimClientProtocol.h"

namespace bench {

using namespace MMORPG;

const sim::SimMapSpec& EchoMap() {
    // Built at the first call and kept, so registration and greeting name the same map.
    static const sim::SimMapSpec spec = sim::ScenarioMaps(1, 1).front();
    return spec;
}

EchoMapServer::EchoMapServer(uint16_t port) {
    int fd = -1;
    // Tries again while the connect fails. If it never succeeds, fd stays negative, the stream
    // counts as not open and no thread is started.
    WaitUntil([&] { return (fd = ConnectLoopback(port)) >= 0; }, 10s, 20ms);
    m_Stream = std::make_unique<FrameStream>(fd);
    if (!m_Stream->Open()) return;
    for (uint8_t sub : {uint8_t{mgRegisterMap}, uint8_t{mgMapInitOK}}) {
        tagMGInitMapServer r;
        r.SubType = sub;
        r.MapID = EchoMap().mapID;
        r.DataMapID = EchoMap().dataMapID;
        r.LineID = EchoMap().lineID;
        Queue(atInner, 0, 0, sim::Encode(r));
    }
    m_Stream->Flush();
    // FrameStream has no lock: the registration is written before the thread starts, and from then
    // on only Serve reads and writes the stream.
    m_Thread = std::thread([this] { Serve(); });
}

EchoMapServer::~EchoMapServer() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

void EchoMapServer::Serve() {
    while (!m_Stop.load()) {
        // The 50 ms limit bounds how long a stop request goes unnoticed on a silent stream.
        if (auto packet = m_Stream->Next(50ms)) OnPacket(*packet);
        if (!m_Stream->HasReady()) m_Stream->Flush();
    }
}

void EchoMapServer::OnPacket(const sim::SimPacket& packet) {
    const auto& body = packet.body;
    switch (packet.head.Type) {
    case atInner:
        if (packet.head.SessionID == 0 && body.size() == sizeof(tagBMRegLineAnswer) && body[0] == mgRegisterMap) m_Registered = true;
        break;
    case atPlayerLogin: TakeIn(packet); break;
    case atWorldLogic: Greet(packet); break;
    case atNormal: Echo(packet); break;
    default: break;
    }
}

void EchoMapServer::TakeIn(const sim::SimPacket& packet) {
    tagMapServerPlayerLogin login;
    if (login.Read(packet.body.data(), packet.body.size()) == 0 || login.SessionID != packet.head.SessionID) {
        ++m_Errors;
        return;
    }
    Player& p = m_Players[login.SessionID];
    // A repeated login replaces the entry: the session gets a fresh index (100 at first, then 101)
    // and must be greeted again before its packets are echoed.
    p = Player{m_NextIndex++, false};
    Queue(atPlayerLogin, login.SessionID, 0, sim::BodyWriter().DWord(p.indexInMap).Take());
}

// The enter-world message 1, 21, 0 after the login completed.
void EchoMapServer::Greet(const sim::SimPacket& packet) {
    const std::vector<uint8_t> enter{sim::client::kSystemCmd, sim::client::kEnterWorld, 0};
    auto it = m_Players.find(packet.head.SessionID);
    // Any other body, or session 0, is passed over without an error; only a proper enter-world
    // message from a session that never logged in counts as one.
    if (packet.head.SessionID == 0 || packet.body != enter) return;
    if (it == m_Players.end()) {
        ++m_Errors;
        return;
    }
    it->second.inWorld = true;
    Queue(atNormal, it->first, it->second.indexInMap,
          sim::BodyWriter().Byte(sim::client::kWelcomeCmd).Byte(sim::client::kWelcomeSub).DWord(EchoMap().mapID).Byte(EchoMap().lineID).Take());
}

void EchoMapServer::Echo(const sim::SimPacket& packet) {
    const auto& body = packet.body;
    auto it = m_Players.find(packet.head.SessionID);
    // The sender must use the index TakeIn handed out. The size is tested before the two command
    // bytes are read.
    if (it == m_Players.end() || !it->second.inWorld || packet.head.PlayerIndex != it->second.indexInMap || body.size() < 2 ||
        body[0] != sim::client::kMapCmd || body[1] != sim::client::kMapSub) {
        ++m_Errors;
        return;
    }
    std::vector<uint8_t> answer(body);
    answer[0] = sim::client::kWelcomeCmd;
    answer[1] = sim::client::kMapAnswerSub;
    Queue(atNormal, it->first, it->second.indexInMap, answer);
}

void EchoMapServer::Queue(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body) {
    m_Stream->Queue(type, stMapServer, stBalanceServer, sessionID, playerIndex, body);
}

}  // namespace bench
