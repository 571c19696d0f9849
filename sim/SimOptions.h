#pragma once
// What the simulated cluster is asked to play.
#include <cstdint>
#include <string>

namespace MMORPG::sim {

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

    std::string Describe() const;
};

}  // namespace MMORPG::sim
