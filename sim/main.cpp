// routesim: the simulated cluster around one route server.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <CLI/CLI.hpp>

#include "sim/SimCluster.h"

namespace {

// Written by the signal handler and polled by RunFor, the only link between the two.
std::atomic<bool> g_Stop{false};

// Stores a flag and nothing more, since little else is allowed inside a signal handler; stopping
// and reporting stay on the main thread.
void OnSignal(int) { g_Stop = true; }

// Runs until the duration is over or a signal asks to stop.
void RunFor(int seconds) {
    // For 0 or less this end has already passed, but the loop below then ignores it and waits for
    // a signal alone.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The flag is looked at between sleeps of 50 ms, so a stop is noticed about that much later at
    // worst.
    while (!g_Stop && (seconds <= 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Joins the names with ", " for the help text. The option's check uses the same list, so the help
// names just what the check accepts.
std::string FaultNames() {
    std::string names;
    for (const std::string& n : MMORPG::sim::SimFaultKindNames()) names += (names.empty() ? "" : ", ") + n;
    return names;
}

}  // namespace

// Works in a fixed order: set defaults, let the parse overwrite them, derive what depends on
// several options, then run the cluster. A default has to be set before its option is added,
// because capture_default_str copies the value of that moment into the help.
int main(int argc, char** argv) {
    MMORPG::sim::SimOptions options;
    options.keepLogs = false;
    // routesim plays the full cluster by default: logins through the map
    // servers, which answer, move, save, broadcast; the game server answers and
    // broadcasts too.
    options.mapPlay = true;
    // A reference into options, as `game` is below: the parser writes through it, so these
    // settings need no copying back before the cluster gets options.
    MMORPG::sim::SimMapActions& map = options.mapActions;
    map.answerClients = true;
    map.changeMapEveryMs = 250;
    map.saveEveryMs = 200;
    map.corruptSaveEvery = 10;
    map.broadcastEveryMs = 500;
    map.blockBroadcastEvery = 16;
    MMORPG::sim::SimGameActions& game = options.gameActions;
    game.answerClients = true;
    game.broadcastEveryMs = 1000;
    game.mapsEveryMs = 2000;
    game.renameEveryMs = 1000;
    CLI::App app{"routesim: the simulated cluster around one route server (center gate with login, data and game "
                 "servers, map servers, RunGates with clients)"};
    // A later option wins, so a script's defaults can be overridden on its command line.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--host", options.host, "address of the route server, and where the center gate listens")
        ->capture_default_str();
    app.add_option("--center-port", options.centerPort, "port the center gate listens on")->capture_default_str();
    app.add_option("--rungate-port", options.runGatePort, "the route server's RunGate port")->capture_default_str();
    app.add_option("--mapserver-port", options.mapServerPort, "the route server's MapServer port")->capture_default_str();
    app.add_option("--players", options.players, "clients, spread over the RunGates")->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--rungates", options.runGates, "RunGates")->capture_default_str()->check(CLI::Range(1, 1000));
    app.add_option("--maps", options.maps, "map servers, one map each")->capture_default_str()->check(CLI::Range(1, 1000));
    // Not compared with --maps here; ScenarioMaps clamps a larger value, so 8 lines of 5 maps
    // become 5.
    app.add_option("--lines", options.lines, "how many of the maps are lines of one shared map")->capture_default_str()->check(CLI::Range(1, 1000));
    app.add_option("--duration", options.duration, "seconds to run; 0 = until Ctrl-C")->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_flag("--churn", options.churn, "clients leave after a session and log in again, in a loop");
    app.add_option("--drop-center-gate-every", options.dropCenterGateEvery,
                   "seconds between drops of the route server's center-gate link; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    // The value is already true, so giving the plain flag changes nothing. Together with
    // --without-map it loses in either order, as that one is applied after the parse.
    app.add_flag("--map-play", options.mapPlay,
                 "clients play through their map servers (the full login and the map servers' play; the default)");
    // Kept apart from options.mapPlay because it switches off more than that one setting; see the
    // block after the parse.
    bool withoutMap = false;
    app.add_flag("--without-map", withoutMap,
                 "for a route server that does not pass the map servers' player packets on: the login server completes "
                 "each login right after the map login, clients send only packets for the game and login servers, and "
                 "map servers do nothing on their own");
    app.add_option("--change-map-every", map.changeMapEveryMs,
                   "ms between each map server's asks to move one of its players to another map or line; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--change-map-accept", map.acceptWeight, "weight of asks the destination accepts")->capture_default_str();
    app.add_option("--change-map-refuse", map.refuseWeight, "weight of asks the destination refuses")->capture_default_str();
    app.add_option("--change-map-silent", map.silentWeight,
                   "weight of asks the destination leaves unanswered (the server gives up after 10 s)")->capture_default_str();
    app.add_option("--change-map-nomap", map.noMapWeight, "weight of asks for a map that does not exist")->capture_default_str();
    app.add_option("--save-every", map.saveEveryMs, "ms between each map server's player data saves; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--corrupt-save-every", map.corruptSaveEvery,
                   "every n-th save carries a wrong CRC, which the server must mark; 0 = none")->capture_default_str();
    app.add_option("--map-broadcast-every", map.broadcastEveryMs, "ms between each map server's broadcasts; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--map-crash-every", options.mapCrashEvery,
                   "seconds between map server crashes (every player's data, then the link closes; back 1 s later); 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--game-broadcast-every", game.broadcastEveryMs, "ms between the game server's broadcasts; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    int sessionSeconds = 12;  // longer than the 10 s a change of map may wait for its destination
    app.add_option("--session-seconds", sessionSeconds, "with --churn, seconds a client plays before it leaves")
        ->capture_default_str()->check(CLI::PositiveNumber);
    bool completeAtOnce = false;
    app.add_flag("--login-without-map-ok", completeAtOnce,
                 "with --map-play: complete logins right after the map login, without waiting for the map server's "
                 "confirmation");
    // Stays empty when no fault is asked for, which leaves the fault kind in options as it was.
    std::string fault;
    app.add_option("--fault", fault, "a fault to play on the route server: " + FaultNames())
        ->check(CLI::IsMember(MMORPG::sim::SimFaultKindNames()));
    app.add_option("--fault-at", options.fault.atSeconds, "seconds into the run when the fault begins")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_option("--fault-for", options.fault.forSeconds, "seconds a hang (map-stall, map-freeze) or a flapping center gate (center-gate-flap) lasts")
        ->capture_default_str()->check(CLI::PositiveNumber);
    // The option counts in MiB while the setting is in bytes; shifting by 20 bits divides by
    // 1048576, so the help shows the default in the option's own unit.
    int floodMiB = static_cast<int>(options.fault.floodBytes >> 20);
    app.add_option("--flood-mib", floodMiB, "MiB of map packets a rungate-flood sends")->capture_default_str()
        ->check(CLI::PositiveNumber);
    // Returns from main on --help or a bad argument, before any handler is installed or the
    // cluster exists.
    CLI11_PARSE(app, argc, argv);
    // Dereferenced without a test: the IsMember check has let through only listed names, so
    // ParseSimFaultKind must know every name that SimFaultKindNames gives.
    if (!fault.empty()) options.fault.kind = *MMORPG::sim::ParseSimFaultKind(fault);
    // Widened before the shift, or large floods would overflow an int: 4096 MiB is 4294967296
    // bytes. This also runs when the option was not given and then writes the default back in
    // whole MiB.
    options.fault.floodBytes = static_cast<uint64_t>(floodMiB) << 20;
    // Has to follow the parse, so that it overrides both the defaults set at the top and any map
    // option on the command line. The game server's actions are kept.
    if (withoutMap) {
        options.mapPlay = false;
        options.mapActions = {};
        options.mapCrashEvery = 0;
    }
    // Computed after the block above, which may clear mapPlay. Logins wait by default; either
    // --without-map or --login-without-map-ok ends the waiting.
    options.loginWaitsForMapServer = options.mapPlay && !completeAtOnce;
    MMORPG::sim::SimRunGateOptions clients;
    // Sessions are counted in client ticks: 12 s at the default tick of 100 ms gives 12 * 1000 /
    // 100 = 120. Deriving it from clients.tick keeps the seconds right if the tick changes; a
    // remainder is cut off.
    clients.sessionTicks = static_cast<int>(sessionSeconds * 1000 / clients.tick.count());

    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    // The handlers are already in place, so a signal during Start only sets the flag; RunFor then
    // returns at once and the run still ends with Stop and a report.
    MMORPG::sim::SimCluster cluster(options, clients);
    std::string error;
    if (!cluster.Start(&error)) {
        std::fprintf(stderr, "routesim: %s\n", error.c_str());
        return 1;
    }
    std::printf("routesim: running (%s)\n", options.Describe().c_str());
    // Output to a pipe or file is buffered, so without the flush a script waiting for this line
    // could see it only at the end.
    std::fflush(stdout);
    RunFor(options.duration);
    cluster.Stop();

    // Taken after Stop, so it covers the run including its shutdown.
    const MMORPG::sim::SimReport report = cluster.Report();
    std::printf("routesim report\n%s%s", report.text.c_str(), MMORPG::sim::SimVerdict(report).c_str());
    // A run without a single completed login fails even if no error was counted, so one
    // interrupted before its first login exits 1.
    return (report.loginsCompleted == 0 || report.errors) ? 1 : 0;
}
