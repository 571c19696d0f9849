// routesim: the simulated cluster around one route server.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <CLI/CLI.hpp>

#include "sim/SimCluster.h"

namespace {

std::atomic<bool> g_Stop{false};

void OnSignal(int) { g_Stop = true; }

// Runs until the duration is over or a signal asks to stop.
void RunFor(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_Stop && (seconds <= 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
    MMORPG::sim::SimOptions options;
    options.keepLogs = false;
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
    app.add_option("--lines", options.lines, "how many of the maps are lines of one shared map")->capture_default_str()->check(CLI::Range(1, 1000));
    app.add_option("--duration", options.duration, "seconds to run; 0 = until Ctrl-C")->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_flag("--churn", options.churn, "clients leave after a session and log in again, in a loop");
    app.add_option("--drop-center-gate-every", options.dropCenterGateEvery,
                   "seconds between drops of the route server's center-gate link; 0 = never")
        ->capture_default_str()->check(CLI::NonNegativeNumber);
    app.add_flag("--map-play", options.mapPlay,
                 "clients play through their map servers (the full login, for a route server that passes the map "
                 "servers' player packets on); without it the login server completes each login right after the map "
                 "login, and clients send only packets for the game and login servers");
    bool completeAtOnce = false;
    app.add_flag("--login-without-map-ok", completeAtOnce,
                 "with --map-play: complete logins right after the map login, without waiting for the map server's "
                 "confirmation");
    CLI11_PARSE(app, argc, argv);
    options.loginWaitsForMapServer = options.mapPlay && !completeAtOnce;

    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    MMORPG::sim::SimCluster cluster(options);
    std::string error;
    if (!cluster.Start(&error)) {
        std::fprintf(stderr, "routesim: %s\n", error.c_str());
        return 1;
    }
    std::printf("routesim: running (%s)\n", options.Describe().c_str());
    std::fflush(stdout);
    RunFor(options.duration);
    cluster.Stop();

    const MMORPG::sim::SimReport report = cluster.Report();
    std::printf("routesim report\n%s", report.text.c_str());
    const bool noLogins = report.loginsCompleted == 0;
    if (noLogins) std::printf("routesim: FAILED: no client completed its login\n");
    if (report.errors) std::printf("routesim: FAILED: %llu failed checks\n", static_cast<unsigned long long>(report.errors));
    if (!noLogins && !report.errors) std::printf("routesim: OK\n");
    return (noLogins || report.errors) ? 1 : 0;
}
