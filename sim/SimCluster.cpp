/*
 * Builds a simulated cluster on one io context: a center gate with its three servers, a map server
 * for each map, and run gates that share out the players. Start listens and queues the connects
 * before it launches the single thread that runs the context; from then on the peers do their work
 * on that thread, and Stop posts the shutdown to it and joins. Report sums the peers' counters
 * into figures and text and gathers their failed checks, and SimVerdict turns such a report into
 * the final OK or FAILED lines.
 */
#include "sim/SimCluster.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace MMORPG::sim {

// Wires the peers together but opens no connection. The work guard keeps the context's run() from
// returning while no handler is pending.
SimCluster::SimCluster(SimOptions options, SimRunGateOptions runGate)
    : m_Options(std::move(options)), m_Work(asio::make_work_guard(m_Io)), m_CrashTimer(m_Io) {
    const std::vector<SimMapSpec> maps = ScenarioMaps(m_Options.maps, m_Options.lines);
    m_CenterGate = std::make_unique<SimCenterGate>(m_Io, maps, m_Options.loginWaitsForMapServer);
    SimLoginServer& login = m_CenterGate->LoginServer();
    SimGameServer& game = m_CenterGate->GameServer();
    // The game server asks the login server directly whether a session is open. Both belong to
    // m_CenterGate, so the captured reference lives as long as the game server that uses it.
    game.CheckOnlySessions([&login](uint32_t s) { return login.IsOpen(s); });
    game.SetActions(m_Options.gameActions, maps);
    for (size_t i = 0; i < maps.size(); ++i) {
        // Each server hosts a single map, but SetActions below gets the whole list, including the
        // maps of the other servers.
        m_MapServers.push_back(std::make_unique<SimMapServer>(m_Io, "MapServer" + std::to_string(i + 1), std::vector{maps[i]}));
        m_MapServers.back()->SetActions(m_Options.mapActions, maps, &m_CrashWatch);
    }
    // A negative count becomes 0. The loop then doesn't run, so the divisions by gates in it are
    // never reached with 0.
    const int gates = std::max(m_Options.runGates, 0);
    for (int i = 0; i < gates; ++i) {
        SimRunGateOptions o = runGate;
        o.churn = m_Options.churn;
        o.mapPlay = m_Options.mapPlay;
        // Without map play, a run gate can look straight into the login and game servers to see
        // whether a session's login notice and packets got there.
        if (!o.mapPlay) {
            o.loginDoneSeen = [&login](uint32_t s) { return login.LoginDoneSeen(s); };
            o.gameServerReached = [&game](uint32_t s) { return game.HasPacketsOf(s); };
        }
        // m_Faults is only created in Start, and only when a fault is configured, so the callback
        // captures this and tests the pointer at each call.
        o.loginWaitExcused = [this, &login](uint32_t s, std::chrono::steady_clock::time_point since) {
            return m_Faults && m_Faults->MapHungSince(login.MapOfSession(s), since);
        };
        // The first gates take the remainder, one player each: 10 players over 3 gates give 4, 3
        // and 3.
        o.clients = m_Options.players / gates + (i < m_Options.players % gates ? 1 : 0);
        m_RunGates.push_back(std::make_unique<SimRunGate>(m_Io, "RunGate" + std::to_string(i + 1), o));
    }
    // Has to follow the loops above, because Peers() lists only what has been built by then.
    if (!m_Options.keepLogs)
        for (SimPeer* peer : Peers()) peer->Log().SetCapacity(0);
}

SimCluster::~SimCluster() { Stop(); }

// Everything is prepared before the thread exists, so none of these calls can race with a handler.
// If the center gate can't listen, nothing else is started and Stop has nothing to do.
bool SimCluster::Start(std::string* error) {
    if (!m_CenterGate->Listen(m_Options.host, m_Options.centerPort, error)) return false;
    if (m_Options.dropCenterGateEvery > 0) m_CenterGate->DropLinkEvery(std::chrono::seconds(m_Options.dropCenterGateEvery));
    for (auto& m : m_MapServers) m->Connect(m_Options.host, m_Options.mapServerPort);
    for (auto& r : m_RunGates) r->Connect(m_Options.host, m_Options.runGatePort);
    if (m_Options.mapCrashEvery > 0 && !m_MapServers.empty()) ScheduleCrash();
    if (m_Options.fault.kind != SimFaultKind::None) StartFault();
    m_Thread = std::thread([this] { m_Io.run(); });
    return true;
}

void SimCluster::Stop() {
    // Makes Stop harmless after a failed Start and on a second call, such as the destructor's
    // after an explicit Stop.
    if (!m_Thread.joinable()) return;
    // The peers are stopped on the io thread, where their handlers run, so no handler can be
    // halfway through one of them.
    asio::post(m_Io, [this] {
        for (auto& r : m_RunGates) r->Stop();
        for (auto& m : m_MapServers) m->Stop();
        m_CenterGate->Stop();
        m_CrashTimer.cancel();
        if (m_Faults) m_Faults->Stop();
        m_Work.reset();
        // Makes run() return even if handlers are still waiting; without it the join below could
        // hang on an operation that never ends.
        m_Io.stop();
    });
    m_Thread.join();
}

// One map server after the other crashes (and comes back a second later).
void SimCluster::ScheduleCrash() {
    m_CrashTimer.expires_after(std::chrono::seconds(m_Options.mapCrashEvery));
    m_CrashTimer.async_wait([this](asio::error_code ec) {
        // Stop cancels the timer, which arrives here as an error and ends the chain.
        if (ec) return;
        // Takes the servers in turn: with three of them the order is 0, 1, 2, 0. Start calls this
        // only when there is at least one, so the modulo never divides by 0.
        m_MapServers[m_NextCrash++ % m_MapServers.size()]->Crash();
        ScheduleCrash();
    });
}

void SimCluster::StartFault() {
    // This overload throws on a bad address, but Listen has already parsed the same string by the
    // time Start gets here.
    const asio::ip::address host = asio::ip::make_address(m_Options.host);
    // The fault player gets plain pointers; the map servers and run gates stay owned by this
    // cluster and must outlive its use of them.
    std::vector<SimMapServer*> maps;
    for (auto& m : m_MapServers) maps.push_back(m.get());
    std::vector<SimRunGate*> gates;
    for (auto& g : m_RunGates) gates.push_back(g.get());
    m_Faults = std::make_unique<SimFaultPlayer>(m_Io, m_Options.fault, asio::ip::tcp::endpoint(host, m_Options.runGatePort),
                                                asio::ip::tcp::endpoint(host, m_Options.mapServerPort), *m_CenterGate,
                                                std::move(maps), std::move(gates));
    // Queued rather than called, so the fault player begins on the io thread once that runs, after
    // the connects queued before it have been started.
    asio::post(m_Io, [this] { m_Faults->Start(); });
}

// The order matters to readers of the report: it is the order of the peer table and decides ties
// among failed checks.
std::vector<SimPeer*> SimCluster::Peers() const {
    std::vector<SimPeer*> peers{m_CenterGate.get(), &m_CenterGate->LoginServer(), &m_CenterGate->DataServer(),
                                &m_CenterGate->GameServer()};
    for (const auto& m : m_MapServers) peers.push_back(m.get());
    for (const auto& r : m_RunGates) peers.push_back(r.get());
    return peers;
}

// Fills the numeric fields and the text side by side. The helpers append to the text, so the order
// of the calls is the order of the sections.
SimReport SimCluster::Report() const {
    SimReport r;
    for (const auto& g : m_RunGates) {
        r.loginsCompleted += g->LoginsCompleted();
        r.logouts += g->Logouts();
        r.refusals += g->Refusals();
        r.kicks += g->Kicks();
        r.keepAlivesAnswered += g->KeepAlivesAnswered();
    }
    // One buffer serves each line in turn. snprintf cuts a line that is too long instead of
    // writing past the end, but the cut also loses the newline.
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
    AddMapFigures(r);
    AddClientFigures(r);
    // The column titles are spaced by hand to match the widths in the format below, so a change to
    // one needs the other.
    r.text += "peer              sent pk    sent bytes    recv pk    recv bytes  errors\n";
    for (SimPeer* peer : Peers()) {
        // The row and the error total use the same snapshot, so the errors column adds up to
        // r.errors even if the counters move meanwhile.
        const SimCountersSnapshot c = peer->Counters().Get();
        r.errors += c.errors;
        std::snprintf(line, sizeof line, "%-14s %10" PRIu64 " %13" PRIu64 " %10" PRIu64 " %13" PRIu64 " %7" PRIu64 "\n",
                      peer->Name().c_str(), c.packetsSent, c.bytesSent, c.packetsReceived, c.bytesReceived, c.errors);
        r.text += line;
    }
    if (m_Faults) {
        for (const std::string& outcome : m_Faults->Outcomes()) r.text += "fault: " + outcome + "\n";
        // Logins held up by the injected hang get a line of their own, and only when there were
        // some.
        uint64_t excused = 0;
        for (const auto& g : m_RunGates) excused += g->LoginsWaitedOnAHungMap();
        if (excused) r.text += "fault: logins that timed out waiting for the hung map server: " + std::to_string(excused) + "\n";
    }
    AddFailedChecks(r);
    return r;
}

}  // namespace MMORPG::sim

namespace MMORPG::sim {

// Sums over the map servers. What a caller may want as a number goes into r; the local sums appear
// only in the text.
void SimCluster::AddMapFigures(SimReport& r) const {
    uint64_t handedOver = 0, abandoned = 0, asked = 0, silent = 0, clientPackets = 0, answered = 0, saveOuts = 0, worldLogic = 0,
             crashPlayers = 0;
    for (const auto& m : m_MapServers) {
        const SimChangeMapCounters& c = m->ChangeMaps();
        r.changesRequested += c.requested;
        r.changesCompleted += c.arrived;
        r.changesRefused += c.refused;
        r.changesTimedOut += c.timedOut;
        r.changesNoMap += c.noMap;
        handedOver += c.handedOver;
        abandoned += c.abandoned;
        r.changesBusy += c.busy;
        asked += c.asksAnswered;
        silent += c.asksIgnored;
        clientPackets += m->ClientPackets();
        answered += m->ClientAnswers();
        r.mapBroadcasts += m->BroadcastsSent();
        r.crashes += m->Crashes();
        crashPlayers += m->PlayersSavedInCrashes();
        saveOuts += m->SaveOutsAnswered();
        worldLogic += m->WorldLogicReceived();
    }
    // The data server's count of saves is printed next to the number the map servers sent, so a
    // save lost on the way through the route server shows as a difference. The crash line below
    // pairs its figures in the same way.
    const SimDataServer& data = m_CenterGate->DataServer();
    r.playerSaves = data.PlayerSaves();
    uint64_t savesSent = 0;
    for (const auto& m : m_MapServers) savesSent += m->SavesSent();
    char line[400];
    std::snprintf(line, sizeof line,
                  "changes of map: asked %" PRIu64 ", completed %" PRIu64 " (handed over %" PRIu64 "), refused %" PRIu64
                  ", timed out %" PRIu64 ", no such map %" PRIu64 ", refused by the route server while busy %" PRIu64
                  ", crossed by a crash or a leave %" PRIu64 "; asks answered %" PRIu64 ", kept silent on purpose %" PRIu64
                  "; new maps told to the login server %" PRIu64 "\n",
                  r.changesRequested, r.changesCompleted, handedOver, r.changesRefused, r.changesTimedOut, r.changesNoMap, r.changesBusy,
                  abandoned, asked, silent, m_CenterGate->LoginServer().MapChangesTold());
    r.text += line;
    std::snprintf(line, sizeof line,
                  "map servers: client packets %" PRIu64 ", answered %" PRIu64 ", saves sent %" PRIu64 " (at the data server %" PRIu64
                  ", marked for a wrong CRC %" PRIu64 "), broadcasts %" PRIu64 ", save-outs %" PRIu64 " (data back at the login server %" PRIu64
                  "), world logic received %" PRIu64 "\n",
                  clientPackets, answered, savesSent, r.playerSaves, data.PlayerSavesMarked(), r.mapBroadcasts, saveOuts,
                  m_CenterGate->LoginServer().PlayerDataReturned(), worldLogic);
    r.text += line;
    std::snprintf(line, sizeof line,
                  "crashes %" PRIu64 " with %" PRIu64 " players' data (crash records at the data server %" PRIu64 " with %" PRIu64 ")\n",
                  r.crashes, crashPlayers, data.CrashRecords(), data.CrashPlayers());
    r.text += line;
}

// Counts what reached the clients, as the run gates saw it, and puts the game server's own sent
// figures beside it.
void SimCluster::AddClientFigures(SimReport& r) const {
    uint64_t gameAnswers = 0, mapBroadcasts = 0, gameBroadcasts = 0, arrivals = 0, gaming = 0, lineNotices = 0;
    for (const auto& g : m_RunGates) {
        r.mapAnswers += g->MapAnswers();
        gameAnswers += g->GameAnswers();
        mapBroadcasts += g->MapBroadcasts();
        gameBroadcasts += g->GameBroadcasts();
        arrivals += g->MapArrivals();
        gaming += g->GamingNotices();
        lineNotices += g->LineNotices();
    }
    const SimGameServer& game = m_CenterGate->GameServer();
    char line[400];
    std::snprintf(line, sizeof line,
                  "at the clients: map answers %" PRIu64 ", game answers %" PRIu64 " (sent %" PRIu64 "), map broadcasts %" PRIu64
                  ", game broadcasts %" PRIu64 " (sent %" PRIu64 "), arrivals on a new map %" PRIu64 ", gaming notices %" PRIu64
                  ", line-change notices %" PRIu64 "\n",
                  r.mapAnswers, gameAnswers, game.ClientAnswers(), mapBroadcasts, gameBroadcasts, game.Broadcasts(), arrivals, gaming,
                  lineNotices);
    r.text += line;
    std::snprintf(line, sizeof line, "game server: world logic rounds %" PRIu64 ", renames %" PRIu64 "\n", game.MapMessages(),
                  game.Renames());
    r.text += line;
}

// The operator sees first which fault dominates: every peer's kinds in one
// table, the most frequent first (among equals in the order of the peers).
void SimCluster::AddFailedChecks(SimReport& r) const {
    // Adds one entry for each peer and kind, so a kind that fails at three peers gives three rows
    // here; only MostFrequentCheck adds them up.
    for (SimPeer* peer : Peers())
        for (const SimFailureCount& f : peer->Counters().Failures())
            r.failedChecks.push_back({peer->Name(), std::string(f.kind), f.count});
    // The sort must be stable: a plain sort could shuffle equal counts and lose the order of the
    // peers.
    std::stable_sort(r.failedChecks.begin(), r.failedChecks.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    if (r.failedChecks.empty()) {
        r.text += "failed checks: none\n";
        return;
    }
    r.text += "failed checks    count  kind\n";
    char line[320];
    for (const SimFailedCheck& f : r.failedChecks) {
        // The kind comes last because its length is open: a long one can't push the columns out of
        // line and is cut at the end of the buffer.
        std::snprintf(line, sizeof line, "%-14s %7" PRIu64 "  %s\n", f.peer.c_str(), f.count, f.kind.c_str());
        r.text += line;
    }
}

namespace {

// ", most often: <kind> (<count>)" for the kind with the most failures summed
// over the peers; empty when none is counted yet.
std::string MostFrequentCheck(const std::vector<SimFailedCheck>& checks) {
    // Adds up by kind, since the top row of the table need not be the most frequent kind overall.
    // With B 4 times at one peer and A 3 and 2 times at two others, the table starts with B, but
    // the totals are A 5 and B 4, so A is named.
    std::vector<SimFailedCheck> totals;
    for (const SimFailedCheck& c : checks) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const SimFailedCheck& t) { return t.kind == c.kind; });
        if (it == totals.end()) totals.push_back({"", c.kind, c.count});
        else it->count += c.count;
    }
    // Of equal totals max_element returns the first, which is the kind met first in the list; for
    // an empty list it returns end, which gives the empty string below.
    const auto top = std::max_element(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.count < b.count; });
    return top == totals.end() ? "" : ", most often: " + top->kind + " (" + std::to_string(top->count) + ")";
}

}  // namespace

// The two conditions are judged separately, so both lines can appear. A run without a single
// completed login fails even with no errors, because a cluster that never got going may have had
// nothing to check. Refusals, kicks and timeouts don't count here unless a peer recorded them as
// errors.
std::string SimVerdict(const SimReport& report) {
    std::string lines;
    if (report.loginsCompleted == 0) lines += "routesim: FAILED: no client completed its login\n";
    if (report.errors)
        lines += "routesim: FAILED: " + std::to_string(report.errors) + " failed checks" + MostFrequentCheck(report.failedChecks) + "\n";
    return lines.empty() ? "routesim: OK\n" : lines;
}

}  // namespace MMORPG::sim
