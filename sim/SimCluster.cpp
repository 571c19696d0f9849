#include "sim/SimCluster.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace MMORPG::sim {

SimCluster::SimCluster(SimOptions options, SimRunGateOptions runGate)
    : m_Options(std::move(options)), m_Work(asio::make_work_guard(m_Io)) {
    const std::vector<SimMapSpec> maps = ScenarioMaps(m_Options.maps, m_Options.lines);
    m_CenterGate = std::make_unique<SimCenterGate>(m_Io, maps, m_Options.loginWaitsForMapServer);
    SimLoginServer& login = m_CenterGate->LoginServer();
    SimGameServer& game = m_CenterGate->GameServer();
    game.CheckOnlySessions([&login](uint32_t s) { return login.IsOpen(s); });
    for (size_t i = 0; i < maps.size(); ++i)
        m_MapServers.push_back(std::make_unique<SimMapServer>(m_Io, "MapServer" + std::to_string(i + 1), std::vector{maps[i]}));
    const int gates = std::max(m_Options.runGates, 0);
    for (int i = 0; i < gates; ++i) {
        SimRunGateOptions o = runGate;
        o.churn = m_Options.churn;
        o.mapPlay = m_Options.mapPlay;
        if (!o.mapPlay) {
            o.loginDoneSeen = [&login](uint32_t s) { return login.LoginDoneSeen(s); };
            o.gameServerReached = [&game](uint32_t s) { return game.HasPacketsOf(s); };
        }
        o.clients = m_Options.players / gates + (i < m_Options.players % gates ? 1 : 0);
        m_RunGates.push_back(std::make_unique<SimRunGate>(m_Io, "RunGate" + std::to_string(i + 1), o));
    }
    if (!m_Options.keepLogs)
        for (SimPeer* peer : Peers()) peer->Log().SetCapacity(0);
}

SimCluster::~SimCluster() { Stop(); }

bool SimCluster::Start(std::string* error) {
    if (!m_CenterGate->Listen(m_Options.host, m_Options.centerPort, error)) return false;
    if (m_Options.dropCenterGateEvery > 0) m_CenterGate->DropLinkEvery(std::chrono::seconds(m_Options.dropCenterGateEvery));
    for (auto& m : m_MapServers) m->Connect(m_Options.host, m_Options.mapServerPort);
    for (auto& r : m_RunGates) r->Connect(m_Options.host, m_Options.runGatePort);
    m_Thread = std::thread([this] { m_Io.run(); });
    return true;
}

void SimCluster::Stop() {
    if (!m_Thread.joinable()) return;
    asio::post(m_Io, [this] {
        for (auto& r : m_RunGates) r->Stop();
        for (auto& m : m_MapServers) m->Stop();
        m_CenterGate->Stop();
        m_Work.reset();
        m_Io.stop();
    });
    m_Thread.join();
}

std::vector<SimPeer*> SimCluster::Peers() const {
    std::vector<SimPeer*> peers{m_CenterGate.get(), &m_CenterGate->LoginServer(), &m_CenterGate->DataServer(),
                                &m_CenterGate->GameServer()};
    for (const auto& m : m_MapServers) peers.push_back(m.get());
    for (const auto& r : m_RunGates) peers.push_back(r.get());
    return peers;
}

SimReport SimCluster::Report() const {
    SimReport r;
    for (const auto& g : m_RunGates) {
        r.loginsCompleted += g->LoginsCompleted();
        r.logouts += g->Logouts();
        r.refusals += g->Refusals();
        r.kicks += g->Kicks();
        r.keepAlivesAnswered += g->KeepAlivesAnswered();
    }
    char line[320];
    std::snprintf(line, sizeof line,
                  "logins completed %" PRIu64 ", logouts %" PRIu64 ", refused %" PRIu64 ", kicked %" PRIu64
                  ", keep-alives answered %" PRIu64 ", center-gate links %" PRIu64 ", login server sessions %" PRIu64 "\n",
                  r.loginsCompleted, r.logouts, r.refusals, r.kicks, r.keepAlivesAnswered, m_CenterGate->LinksAccepted(),
                  m_CenterGate->LoginServer().SessionsCreated());
    r.text += line;
    const SimLoginServer& login = m_CenterGate->LoginServer();
    const SimGameServer& game = m_CenterGate->GameServer();
    std::snprintf(line, sizeof line,
                  "login-done notices %" PRIu64 " (late %" PRIu64 "), kicks answered %" PRIu64 ", client packets at the login server %" PRIu64
                  ", at the game server %" PRIu64 "\n",
                  login.LoginsCompleted(), login.LateLoginDoneNotices(), login.KicksAnswered(), login.ClientPackets(), game.ClientPackets());
    r.text += line;
    r.text += "peer              sent pk    sent bytes    recv pk    recv bytes  errors\n";
    for (SimPeer* peer : Peers()) {
        const SimCountersSnapshot c = peer->Counters().Get();
        r.errors += c.errors;
        std::snprintf(line, sizeof line, "%-14s %10" PRIu64 " %13" PRIu64 " %10" PRIu64 " %13" PRIu64 " %7" PRIu64 "\n",
                      peer->Name().c_str(), c.packetsSent, c.bytesSent, c.packetsReceived, c.bytesReceived, c.errors);
        r.text += line;
    }
    return r;
}

}  // namespace MMORPG::sim
