#include "console/MMORPGServiceControl.h"

#include "net/IQZNetService.h"
#include "peers/PeerServices.h"
#include "runtime/Log.h"
#include "status/StatusInfo.h"

namespace MMORPG {
namespace {

enum ELinkFigure : uint32_t {
    lfName = 90,
    lfStateText = 91,
    lfConnections = 92,
    lfSecondCounter = 93,
    lfPeerAddress = 94,
    lfPeerRecvText = 95,
    lfPeerSendText = 96,
    lfPeerFirstNumber = 97,
};
constexpr uint32_t kCenterGateSub = 2;

// One peer of a listener: its address and rates under the listener's sub id,
// then its eight connection figures under `number`.
void AddPeerFigures(BaseInfoReply& reply, uint32_t sub, uint32_t number, IQZNetClient& client, IServerObj& object) {
    reply.AddText(lfPeerAddress, sub, client.GetIP());
    reply.AddText(lfPeerRecvText, sub, object.GetRecvText());
    reply.AddText(lfPeerSendText, sub, object.GetSendText());
    const int64_t figures[] = {object.SendQueueCount(),       object.GetRecvRate(),
                               object.GetSendRate(),          static_cast<int64_t>(client.RemainSendBuffLen()),
                               static_cast<int64_t>(client.CommitSendBuffLen()), client.IsSendPending() ? 1 : 0,
                               client.IsWaitClose() ? 1 : 0,  client.GetRecvIdleTime()};
    uint32_t id = lfPeerFirstNumber;
    for (const int64_t value : figures) reply.AddNumber(id++, number, value);
}

// The listener, then its connected peers (all of them, or the first only).
// Slots are walked through the engine, which any thread may ask; the
// listener's own lists belong to the packet-process thread.
void AddListenerFigures(BaseInfoReply& reply, INetProcess& listener, bool firstPeerOnly, uint32_t peerNumberOf7) {
    const uint32_t sub = listener.GetServerType();
    IQZNetService& engine = listener.Engine();
    std::vector<std::pair<IQZNetClient*, IServerObj*>> peers;
    for (uint32_t i = 0; IQZNetClient* client = engine.GetClient(i); ++i) {
        auto* object = static_cast<IServerObj*>(client->GetUserData());
        if (client->IsValid() && object != nullptr) peers.emplace_back(client, object);
    }
    reply.AddText(lfName, sub, listener.GetName());
    reply.AddText(lfStateText, sub, listener.GetSendText());
    reply.AddNumber(lfConnections, sub, static_cast<int64_t>(peers.size()));
    reply.AddNumber(lfSecondCounter, sub, listener.GetSendRate());
    for (const auto& [client, object] : peers) {
        const uint32_t number = firstPeerOnly ? peerNumberOf7 : client->GetPoolIndex();
        AddPeerFigures(reply, sub, number, *client, *object);
        if (firstPeerOnly) break;
    }
}

}  // namespace

MMORPGServiceControl::MMORPGServiceControl(MMORPGService& service) : m_Service(service) {
    InstallPeerServices(m_Service);
    m_GameLogic.Install(m_Service);
}

bool MMORPGServiceControl::PortsValid(int32_t runGatePort, int32_t mapPort, int32_t centerPort) {
    for (const int32_t port : {runGatePort, mapPort, centerPort}) {
        if (port >= 0 && port <= 65535) continue;
        if (!m_BadPortLogged)  // Start is retried every millisecond: say it once
            GetLog()->Error("MMORPGServiceControl::Start port out of range: %d", port);
        m_BadPortLogged = true;
        return false;
    }
    return true;
}

bool MMORPGServiceControl::Start(int32_t maxClients, int32_t runGatePort, int32_t runGateThreads, int32_t mapPort,
                                 int32_t mapThreads, const std::string& centerIP, int32_t centerPort) {
    if (!PortsValid(runGatePort, mapPort, centerPort)) return false;
    m_BadPortLogged = false;
    return m_Service.Start(maxClients, static_cast<uint16_t>(runGatePort), runGateThreads,
                           static_cast<uint16_t>(mapPort), mapThreads, centerIP, static_cast<uint16_t>(centerPort));
}

IQZNetService& MMORPGServiceControl::Engine(EEngine engine) const {
    CServerCore& core = m_Service.GetServerCore();
    if (engine == EEngine::RunGate) return core.GetRunGateCore().Engine();
    return core.GetMapServerCore().Engine();
}

void MMORPGServiceControl::SetEngineOption(EEngine engine, int32_t id, int64_t value) {
    Engine(engine).SetOption(id, value);
}

void MMORPGServiceControl::AddLinkFigures(BaseInfoReply& reply) {
    CServerCore& core = m_Service.GetServerCore();
    AddListenerFigures(reply, core.GetMapServerCore(), false, 0);
    AddListenerFigures(reply, core.GetRunGateCore(), true, stRunGate);
    CenterGateServerCore& link = core.GetCenterGateCore();
    reply.AddText(lfPeerAddress, kCenterGateSub, link.GetName());
    reply.AddText(lfPeerRecvText, kCenterGateSub, link.GetRecvCounter().ToText());
    reply.AddText(lfPeerSendText, kCenterGateSub, link.GetSendCounter().ToText());
    reply.AddNumber(97, kCenterGateSub, link.IsConnected() ? 1 : 0);
    reply.AddNumber(98, kCenterGateSub, link.GetRecvCounter().GetBytesRate());
    reply.AddNumber(99, kCenterGateSub, link.GetSendCounter().GetBytesRate());
}

uint64_t MMORPGServiceControl::GetEngineStatistic(EEngine engine, int32_t id) const {
    return Engine(engine).GetStatistic(id);
}

}  // namespace MMORPG
