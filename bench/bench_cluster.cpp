// Load benchmark of the real routeserver process against the simulated cluster
// (routesim peers in this process, over loopback TCP), with a full line of
// 1,500 player slots (edtMaxClientCount=1500):
//
//  1. logins completed per second through the whole login path (RunGate
//     announce, login server session and identity, map login, the map
//     server's confirmation, login done, enter-world), 1,500 clients
//     announcing at once, then churn (leave and log in again);
//  2. client packets per second routed RunGate -> game server with all 1,500
//     slots logged in;
//  3. client packets per second routed both ways with all 1,500 slots in the
//     world: RunGate -> map server, and each packet's answer map server ->
//     RunGate, timed at the clients;
//  4. changes of map completed per second, the map servers asking to move
//     their players all the time (every destination accepts) while all
//     1,500 clients play through their map servers;
//  5. CPU time of the route server process (utime+stime of /proc/<pid>/stat,
//     every thread) per login, per routed packet and per change of map.
//
// Baselines, measured in the same run: the same client packets, written the
// same way by the same RunGate writer, through bare in-process Asio TCP relays
// into simulated peers that parse, check and answer every packet exactly as
// they do behind the route server. To the game server: one relay passing
// bytes, one cutting and re-addressing every frame. Both ways with the map
// servers: a relay that cuts every frame, finds the player by its index and
// re-addresses it, up and down. The ratios say what the route server costs per
// packet over a plain relay. A login is set against the routing of as many
// packets as the login exchanges with the server.
//
// The login server completes a login once the map server confirmed the player
// (loginWaitsForMapServer); a login counts when the route server sends the
// login server its login-done notice.
//
// The cases live in files of their own (ClusterLogins, ClusterGameServer,
// ClusterBothWays, ClusterChangeMap); the RunGates, the relays and the server
// rig they run are shared with the other benchmarks of the real server.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "BenchFigures.h"
#include "BenchRatio.h"
#include "ClusterBench.h"

namespace {

using namespace bench;

// ---- summary --------------------------------------------------------------------------------

// Changes of map: the best second and the end of the run, and the server's
// CPU per change in the best second over the play alone.
void PrintChangeMapFigures() {
    const double* playOnly = Figure("play_change_every0_end_server_cpu_pct");
    for (const char* every : {"1", "20"}) {
        const std::string phase = std::string("play_change_every") + every;
        const double* best = Figure(phase + "_best_changes_per_s");
        const double* cpu = Figure(phase + "_best_server_cpu_pct");
        const double* end = Figure(phase + "_end_changes_per_s");
        const double* unanswered = Figure(phase + "_unanswered_at_end");
        const double* busy = Figure(phase + "_refused_busy");
        const double* left = Figure(phase + "_unanswered_after_drain");
        if (!best || !cpu || !end || !unanswered || !busy || !left || !playOnly || *best <= 0) continue;
        std::printf("  changes of map, asked every %2s ms per map server: best second %.0f/s (server CPU %.1f%%, play alone %.1f%%:\n"
                    "    %.0f us per change), last 2 s %.0f/s, refused while a move was under way %.0f,"
                    " asks in flight at the end %.0f, unanswered once the asks stopped %.0f\n",
                    every, *best, *cpu, *playOnly, (*cpu - *playOnly) * 1e4 / *best, *end, *busy, *unanswered, *left);
    }
}

// One CPU-per-packet figure against another of this run, when both were measured.
void PrintCpuPair(const std::string& what, const std::string& measured, const std::string& baseline) {
    const double* m = Figure(measured);
    const double* b = Figure(baseline);
    if (m && b && *b > 0)
        std::printf("  %-58s %8.2fx  (%.0f ns vs %.0f ns per packet)\n", what.c_str(), *m / *b, *m, *b);
}

void PrintCpuRatios() {
    std::printf("\nCPU ratios of this run (CPU time per item, lower is better):\n");
    PrintCpuPair("route server per packet, client <-> map server, vs relay thread", "both_ways_route_server_cpu_ns_per_pkt",
                 "both_ways_relay_cpu_ns_per_pkt");
    PrintCpuPair("route server per packet, client <-> map server, page open vs none",
                 "both_ways_console_page_route_server_cpu_ns_per_pkt", "both_ways_route_server_cpu_ns_per_pkt");
    PrintChangeMapFigures();
    const double* server = Figure("route_server_cpu_ns_per_pkt");
    for (const std::string relay : {"byte_relay", "framing_relay"})
        PrintCpuPair("route server process per routed packet vs " + relay + " thread", "route_server_cpu_ns_per_pkt",
                     relay + "_cpu_ns_per_pkt");
    PrintCpuPair("route server per packet, status link asked 10/s vs off", "status_link_route_server_cpu_ns_per_pkt",
                 "route_server_cpu_ns_per_pkt");
    PrintCpuPair("route server per packet, console page open vs none", "console_page_route_server_cpu_ns_per_pkt",
                 "route_server_cpu_ns_per_pkt");
    if (!server || *server <= 0) return;
    for (const auto& [name, value] : Figures()) {
        if (name.find("_cpu_us_per_login") == std::string::npos) continue;
        const std::string phase = name.substr(0, name.find("_cpu_us_per_login"));
        const double* packets = Figure(phase + "_packets_per_login");
        if (!packets) continue;
        std::printf("  %-58s %8.2fx  (%.0f us per login; %.1f packets x %.0f ns)\n",
                    ("login (" + phase + ") vs routing the packets it exchanges").c_str(),
                    value * 1000 / (*packets * *server), value, *packets, *server);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "Real routeserver process, %d slots, against routesim peers in this process (loopback TCP).\n"
        "Logins count when the server sends the login server its login-done notice. Churning clients leave one tick\n"
        "after the map's greeting (greeted_pct of the logins), or leave_ms after their announce when none came; the\n"
        "sim then reports \"login not completed in time\": expected here, not a fault of the server.\n"
        "Routing: %d clients write game server packets (21-byte frames) in batches of %" PRId64 "; a batch is timed\n"
        "from its write to the game server's count of it. Baselines: the same batches through a byte relay and a\n"
        "framing relay (one thread each) into the same sim center gate and game server; and the route server again with\n"
        "its status link on and a status server asking for the full report ten times a second, and with a console page\n"
        "open (its requests once a second; /console_page, also both ways).\n"
        "Both ways: the clients write map server packets (2, 1, seq) in the same batches; each map server answers each\n"
        "(3, 2, seq, SessionID), and a batch is timed from its write to its last answer at the clients (two routed\n"
        "packets per item; CPU per routed packet counts each way). Baseline: the same through a relay that cuts every\n"
        "frame and finds the player by its index both ways (one thread), with the same sim map servers.\n"
        "Changes of map: 1,500 sim clients play through their map servers (tick 100 ms); each map server asks to move\n"
        "a player every change_every_ms (0: never), every destination accepts; counted when the destination took the\n"
        "player in; sampled from the clients' start for %d s (best second once all are in the world, last 2 s).\n\n",
        kSlots, kSlots, kPacketsPerBatch, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kChangeRun).count()));
    std::printf("Console page: %s\n\n", bench::ConsolePageAsked()
                                             ? "open on every route server (RS_BENCH_CONSOLE=1: a refresh a second)"
                                             : "in the /console_page cases (RS_BENCH_CONSOLE=1 opens one everywhere)");
    RegisterLogins();
    RegisterRoutingToGameServer();
    RegisterBothWays();
    RegisterChangesOfMap();
    const std::string suffix = "/iterations:" + std::to_string(kRouteBatches) + "/manual_time";
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/bytes" + suffix,
                    "RunGate -> game server: route server vs byte relay");
    bench::AddRatio("BM_RouteToGameServer" + suffix, "BM_RelayToGameServer/frames" + suffix,
                    "RunGate -> game server: route server vs framing relay");
    bench::AddRatio("BM_RouteToGameServer/status_link" + suffix, "BM_RouteToGameServer" + suffix,
                    "RunGate -> game server: status link asked 10/s vs off");
    bench::AddRatio("BM_RouteToGameServer/console_page" + suffix, "BM_RouteToGameServer" + suffix,
                    "RunGate -> game server: console page open vs none");
    bench::AddRatio("BM_RouteBothWays" + suffix, "BM_RelayBothWays" + suffix,
                    "client -> map server -> client: route server vs relay");
    bench::AddRatio("BM_RouteBothWays/console_page" + suffix, "BM_RouteBothWays" + suffix,
                    "client -> map server -> client: console page open vs none");
    const int result = bench::RunWithRatios(argc, argv);
    PrintCpuRatios();
    return result;
}
