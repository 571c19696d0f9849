/*
 * Builds two worlds that the benchmark can use alike, around the same kind of probe client and
 * echo map server. Each Start brings up the servers and the map, then waits until the whole load
 * is in the world, and lets the probe in last; the first step that fails fills in the error and
 * ends it. Behind the route server, sessions and slots come from logins; behind the relay, they
 * are made up here and the relay is told of them.
 */
#include "LatencyWorlds.h"

#include <algorithm>
#include <thread>

namespace bench {

namespace sim = MMORPG::sim;

bool LatencyWorld::Fail(std::string* error, std::string what) {
    *error = std::move(what);
    return false;
}

// ---- through the route server --------------------------------------------------------------------

namespace {
RigSetup RouteServerSetup(int loadClients) {
    RigSetup s;
    // Room for the load and the probe: 1000 load clients need at least 1001 slots. A larger
    // default is kept.
    s.slots = std::max(s.slots, loadClients + 1);
    s.maps = 1;
    s.lines = 1;
    s.simMapServers = false;  // the echo map server serves the one map
    s.gameActions.answerClients = true;
    return s;
}
}  // namespace

RouteServerWorld::RouteServerWorld(int loadClients) : LatencyWorld(loadClients), m_Rig(RouteServerSetup(loadClients)) {}

bool RouteServerWorld::Start(std::string* error) {
    if (!m_Rig.Start(error)) return false;
    m_Map = std::make_unique<EchoMapServer>(m_Rig.Server().MapPort());
    if (!m_Map->Connected() || !WaitUntil([&] { return m_Map->Registered(); }, 10s))
        return Fail(error, "the echo map server did not register: " + m_Rig.Server().Output());
    std::this_thread::sleep_for(300ms);  // the map's init and save reach the login server
    if (m_LoadClients > 0) {
        // The load has a connection of its own because the probe announces itself as index 0 on
        // its connection.
        m_Load = std::make_unique<BlastingRunGate>(m_Rig.Server().RunGatePort(), m_LoadClients);
        if (!m_Load->Connected() || !m_Load->Register()) return Fail(error, "the load's clients did not get their slots");
        // The probe must not log in while load clients are still entering, or their logins would
        // share the line with it.
        if (!WaitUntil([&] { return m_Load->Greeted() == m_LoadClients; }, 60s))
            return Fail(error, "the load's clients did not get into the world");
    }
    m_Client = std::make_unique<LatencyClient>(m_Rig.Server().RunGatePort());
    if (!m_Client->Connected() || !m_Client->LogIn()) return Fail(error, "the client got no slot: " + m_Rig.Server().Output());
    if (!m_Client->AwaitGreeting()) return Fail(error, "the client did not get into the world: " + m_Rig.Server().Output());
    return true;
}

// Reads m_Map, so it may be called only after Start has created the echo map server.
uint64_t RouteServerWorld::PeerErrors() { return m_Rig.Errors() + m_Map->CheckErrors(); }

// ---- through the relay ------------------------------------------------------------------------

namespace {
sim::SimOptions RelayCluster() {
    sim::SimOptions o = EmptyCluster();
    o.gameActions.answerClients = true;
    return o;
}
}  // namespace

// RunGate connection 0 is the probe's and 1 the load's, so an idle line needs just one.
RelayWorld::RelayWorld(int loadClients) : LatencyWorld(loadClients), m_Cluster(RelayCluster()), m_Relay(loadClients > 0 ? 2 : 1, 1) {}

bool RelayWorld::Start(std::string* error) {
    if (!m_Cluster.Start(error)) return false;
    // The peers connect in their constructors, ahead of the call to m_Relay.Start below.
    m_Client = std::make_unique<LatencyClient>(m_Relay.RunGatePort(0));
    if (m_LoadClients > 0) m_Load = std::make_unique<BlastingRunGate>(m_Relay.RunGatePort(1), m_LoadClients);
    m_Map = std::make_unique<EchoMapServer>(m_Relay.MapPort());
    if (!m_Client->Connected() || (m_Load && !m_Load->Connected()) || !m_Map->Connected() ||
        !m_Relay.Start(m_Cluster.CenterGatePort()) ||
        !WaitUntil([&] { return m_Cluster.CenterGate().IsLinked() && m_Relay.MapsKnown(); }, 5s))
        return Fail(error, "the relay did not connect");
    if (m_Load) {
        m_Load->MakeUpSessions();
        // The arguments are the RunGate connection, the first slot and the number of players.
        m_Relay.TakePlayersIn(1, 0, static_cast<uint16_t>(m_LoadClients));
        if (!WaitUntil([&] { return m_Load->Greeted() == m_LoadClients; }, 20s))
            return Fail(error, "the load's clients did not get into the world");
    }
    // With 500 load clients, slots 0 to 499 are the load's and the probe gets slot 500 and session
    // kFirstSession + 500; on an idle line it gets slot 0. The count has to fit 16 bits.
    const auto slot = static_cast<uint16_t>(m_LoadClients);
    m_Client->MakeUpSession(BlastingRunGate::kFirstSession + slot, slot);
    m_Relay.TakePlayersIn(0, slot, 1);
    if (!m_Client->AwaitGreeting()) return Fail(error, "the client did not get into the world");
    return true;
}

// Like its counterpart above, this needs the m_Map that Start creates.
uint64_t RelayWorld::PeerErrors() { return m_Cluster.Report().errors + m_Map->CheckErrors(); }

}  // namespace bench
