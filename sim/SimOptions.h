#pragma once
// What the simulated cluster is asked to play.
#include <cstdint>
#include <string>

namespace MMORPG::sim {

// What the map servers do with their players besides taking them in. All off
// by default; routesim switches them on.
struct SimMapActions {
    bool answerClients = false;  // answer every client packet 2, 1, seq with 3, 2, seq, SessionID
    int changeMapEveryMs = 0;    // each map server asks to move one of its players this often (0: never)
    // How the asks are to end, as weights: the destination accepts, refuses
    // (5), says nothing (the route server gives up after 10 s), or the map does
    // not exist (the route server answers 0).
    int acceptWeight = 6;
    int refuseWeight = 2;
    int silentWeight = 1;
    int noMapWeight = 1;
    int saveEveryMs = 0;           // each map server saves one player's data this often (sub-type 80)
    int corruptSaveEvery = 0;      // every n-th save carries a wrong CRC, which the route server must mark (0: none)
    int broadcastEveryMs = 0;      // each map server broadcasts a client packet to its maps (sub-type 8)
    int blockBroadcastEvery = 0;   // every player whose SessionID divides by n refuses broadcasts (sub-type 115)
};

// What the game server sends on its own. All off by default.
struct SimGameActions {
    bool answerClients = false;  // answer every client packet 9, 1, seq with 9, 3, seq
    int broadcastEveryMs = 0;    // a client packet for every player (inner type 14)
    int mapsEveryMs = 0;         // world logic for all map servers (15) and for one map (atWorldLogic 12)
    int renameEveryMs = 0;       // a new name for one playing client (7, 13)
};

// Faults the cluster plays on the route server for the fault campaign, one
// kind per run (sim/SimFaults.h plays them).
enum class SimFaultKind {
    None,
    CenterGateFlap,  // the center gate drops the route server's link every 5 s for `forSeconds`
    RunGateLost,   // every RunGate but the last drops its link (its clients' sessions end)
    MapKill,       // map server 1 dies without crash data, map server 2 five seconds later
    MapStall,      // map server 1 stops reading its link for `forSeconds`
    MapFreeze,     // map server 1 neither reads nor writes for `forSeconds`, as if stopped
    RunGateFlood,  // RunGate 1's clients send `floodBytes` of map packets on top of their play
    Malformed,     // bytes that are no frame at both listeners and from the center gate
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::None;
    int atSeconds = 30;   // after the start of the run
    int forSeconds = 30;  // how long a hang or a flapping link lasts
    uint64_t floodBytes = 100ull << 20;
};

struct SimOptions {
    std::string host = "127.0.0.1";
    uint16_t centerPort = 19008;     // where the center gate listens (0: any free port)
    uint16_t runGatePort = 19000;    // the route server's RunGate listener
    uint16_t mapServerPort = 19001;  // the route server's MapServer listener
    int players = 300;               // clients, spread over the RunGates
    int runGates = 2;
    int maps = 3;                    // map servers, one map each
    int lines = 2;                   // how many of them are lines of one shared map
    int duration = 0;                // seconds; 0 = until stopped
    bool churn = false;              // clients leave after a session and log in again
    int dropCenterGateEvery = 0;     // seconds between center-gate link drops; 0 = never
    bool keepLogs = true;            // keep received packets for tests (off for long runs)
    // The login server completes a login once the map server took the player
    // in; off: right after the map login (for a route server that does not
    // pass the map server's confirmation on).
    bool loginWaitsForMapServer = false;
    // Clients play through their map servers (the full login, with
    // loginWaitsForMapServer). Off: clients play once the login server has the
    // route server's login-done notice, and send only packets for the game and
    // login servers (see SimRunGate.h).
    bool mapPlay = false;
    SimMapActions mapActions;
    SimGameActions gameActions;
    SimFault fault;
    int mapCrashEvery = 0;  // seconds between map server crashes (crash data, then the link closes), round robin; 0 = never

    std::string Describe() const;
};

}  // namespace MMORPG::sim
