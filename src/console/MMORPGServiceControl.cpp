#include "console/MMORPGServiceControl.h"

#include "net/IQZNetService.h"
#include "peers/PeerServices.h"
#include "runtime/Log.h"

namespace MMORPG {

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

uint64_t MMORPGServiceControl::GetEngineStatistic(EEngine engine, int32_t id) const {
    return Engine(engine).GetStatistic(id);
}

}  // namespace MMORPG
