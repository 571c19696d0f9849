#pragma once
// The worlds the latency benchmark's probe client lives in: the real route
// server or the baseline relay between the client and its peers, on an idle
// or a loaded line.
#include <cstdint>
#include <memory>
#include <string>

#include "BaselineRelays.h"
#include "BlastingRunGate.h"
#include "ClusterRig.h"
#include "EchoMapServer.h"
#include "LatencyClient.h"
#include "sim/SimCluster.h"

namespace bench {

// The probe client and the echo map server, and with `loadClients` > 0 a
// BlastingRunGate whose clients are in the world too, on a RunGate connection
// of their own; the game server is the sim's, answering client packets.
class LatencyWorld {
public:
    virtual ~LatencyWorld() = default;
    // Every client in the world: the load's first, then the probe.
    virtual bool Start(std::string* error) = 0;
    LatencyClient& Client() { return *m_Client; }
    // None on an idle line.
    BlastingRunGate* Load() { return m_Load.get(); }
    // Failed checks at the sim's servers and the echo map server.
    virtual uint64_t PeerErrors() = 0;

protected:
    explicit LatencyWorld(int loadClients) : m_LoadClients(loadClients) {}
    static bool Fail(std::string* error, std::string what);

    const int m_LoadClients;
    std::unique_ptr<EchoMapServer> m_Map;
    std::unique_ptr<BlastingRunGate> m_Load;
    std::unique_ptr<LatencyClient> m_Client;
};

// The real server, connected to the center gate and the echo map server; all
// clients log in through it.
class RouteServerWorld : public LatencyWorld {
public:
    explicit RouteServerWorld(int loadClients = 0);
    bool Start(std::string* error) override;
    uint64_t PeerErrors() override;
    ServerRig& Rig() { return m_Rig; }

private:
    ServerRig m_Rig;
};

// The relay between the same peers: the load's clients in slots 0, 1, ...,
// the probe in the slot after them.
class RelayWorld : public LatencyWorld {
public:
    explicit RelayWorld(int loadClients = 0);
    bool Start(std::string* error) override;
    uint64_t PeerErrors() override;

private:
    MMORPG::sim::SimCluster m_Cluster;
    ClientRelay m_Relay;
};

}  // namespace bench
