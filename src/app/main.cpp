// routeserver: the route server of one game line, run headless.
//
//   routeserver [--dir FOLDER] [--http ADDR:PORT|off] [--http-token TOKEN]
//               [autostart CLASS TITLE | -CheckEurekaActive]
//
// The instance folder (the working directory, or --dir) holds the settings
// files and ServerLog/. Without "autostart" the server waits for its console
// to press Start. SIGTERM or SIGINT stops the service in order and exits 0; a
// second SIGINT ends the process at once. The status text and every log line
// at Info and above are echoed to stdout. A console bound beyond loopback
// needs a token (--http-token, or ROUTESERVER_HTTP_TOKEN), asked of every request.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleCommands.h"
#include "console/ConsoleHttpServer.h"
#include "console/ConsoleSnapshotStore.h"
#include "console/ConsoleToken.h"
#include "console/MMORPGServiceControl.h"
#include "console/PackRecorderView.h"
#include "console/PackViewRoutes.h"
#include "console/TBalanceServerMainFrm.h"
#include "console/WatchView.h"
#include "runtime/Clock.h"
#include "runtime/CrashReporter.h"
#include "runtime/FreePageReturner.h"
#include "runtime/Log.h"
#include "runtime/ThreadManagerView.h"

namespace {

using namespace MMORPG;

constexpr const char* kDefaultHttp = "127.0.0.1:19080";
constexpr int kIdleWaitMs = 100;  // the console timers' resolution

// ---- signals: the handler only writes the signal number into a pipe ----

int g_SignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_SignalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignalHandlers() {
    if (::pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0) return false;
    // The first SIGINT stops in order; the handler is then reset, so a second
    // one ends the process at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(SIGINT, &sa, nullptr) != 0) return false;
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The next signal received within `timeoutMs`, or 0; returns early, with 0,
// when `wakeFd` (the console's command queue) becomes readable.
int WaitSignal(int timeoutMs, int wakeFd) {
    pollfd p[2] = {{g_SignalPipe[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(p, 2, timeoutMs) <= 0 || (p[0].revents & POLLIN) == 0) return 0;
    unsigned char byte = 0;
    return ::read(g_SignalPipe[0], &byte, 1) == 1 ? byte : 0;
}

// ---- command line ----

struct Options {
    std::string dir;
    std::string http = kDefaultHttp;  // the web console's address, or "off"
    std::string httpToken;            // empty: none asked (loopback only)
    std::vector<std::string> params;  // what is left for the console's own rule
};

// "off", or ADDR:PORT with a port of 1 to 65535.
std::string CheckHttp(const std::string& value) {
    if (value == "off") return {};
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0) return "expected ADDR:PORT or off";
    const std::string port = value.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
        return "the port must be 1 to 65535";
    return {};
}

// Parses the "--" options; fills `exitCode` when the program must end (help, errors).
bool ParseOptions(int argc, char** argv, Options& options, int& exitCode) {
    CLI::App app{"routeserver: the route server of one game line"};
    app.add_option("--dir", options.dir, "instance folder (settings files, ServerLog/); default: the working directory");
    app.add_option("--http", options.http, "console address ADDR:PORT, or off")
        ->default_str(kDefaultHttp)
        ->check(CheckHttp);
    app.add_option("--http-token", options.httpToken,
                   "token every console request must carry; needed for an address beyond loopback")
        ->envname("ROUTESERVER_HTTP_TOKEN");
    app.allow_extras();
    app.footer("Parameters after the options: \"autostart CLASS TITLE\" starts the service at once;\n"
               "\"-CheckEurekaActive\" alone exits 0 when the crash reporter is active.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        exitCode = app.exit(e);
        return false;
    }
    options.params = app.remaining();
    for (const std::string& p : options.params) {
        if (p.rfind("--", 0) == 0) {
            std::fprintf(stderr, "routeserver: unknown option %s (see --help)\n", p.c_str());
            exitCode = 1;
            return false;
        }
    }
    return true;
}

bool EnterInstanceFolder(const std::string& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "routeserver: cannot enter the instance folder %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Fills `address` unless the console is "off"; the reason it cannot serve, or empty.
// Beyond loopback anyone who reaches the port could act, so a token is a must there.
std::string CheckConsoleAddress(const Options& options, std::optional<HttpAddress>& address) {
    if (options.http == "off") return {};
    address = ParseHttpAddress(options.http);
    if (!address) return "--http " + options.http + " is not ADDR:PORT";
    if (!options.httpToken.empty()) return ConsoleToken::Problem(options.httpToken);
    if (IsLoopbackHost(address->host)) return {};
    return "--http " + options.http + " is not a loopback address and no --http-token is set; "
           "refusing to serve the console to the network without one";
}

const char* SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "signal"; }

}  // namespace

int main(int argc, char** argv) {
    // Buffers of a megabyte and more (a peer's frame of up to 100 MiB) get their own
    // mapping and go back to the system when freed. By default the threshold rises
    // after each such free, later ones come from the heap, and the process keeps
    // hundreds of megabytes after a single large frame.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Two heaps for all threads instead of up to eight a core. Every thread's own
    // heap fragments as packets and players' data are made on one thread and
    // freed on another: with a heap each, the resident size rose by 3 MiB in a
    // line's first 12 minutes and stayed there; with two it stays flat. The
    // packet path allocates nearly nothing, so the shared heaps are not contended.
    mallopt(M_ARENA_MAX, 2);
    Options options;
    int exitCode = 0;
    if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;
    if (!EnterInstanceFolder(options.dir)) return 1;

    InstallCrashReporter(TBalanceServerMainFrm::kLogRoot);
    GetLog()->SetLogDir(TBalanceServerMainFrm::kLogRoot);
    std::optional<HttpAddress> httpAddress;
    if (const std::string refused = CheckConsoleAddress(options, httpAddress); !refused.empty()) {
        std::fprintf(stderr, "routeserver: %s\n", refused.c_str());
        GetLog()->Error("routeserver: %s", refused);
        Log_Free();
        return 1;
    }
    GetLog()->SetConsoleEcho(static_cast<int>(ELogLevel::Info));
    if (!InstallSignalHandlers()) {
        std::fprintf(stderr, "routeserver: cannot install the signal handlers: %s\n", std::strerror(errno));
        return 1;
    }

    bool stopRequested = false;
    bool exitRequested = false;
    TBalanceServerMainFrm* console = nullptr;
    ConsoleWatch* watch = nullptr;
    ConsoleSnapshotStore snapshots;
    ConsoleCommandQueue commands;
    // The page's actions run here, on the console thread, and its snapshots are
    // taken here: the HTTP thread never touches the controller.
    auto serveConsole = [&] {
        if (!console) return;
        for (const ConsoleCommand& command : commands.TakeAll()) {
            RunConsoleCommand(*console, command);
            snapshots.Invalidate();
        }
        const uint32_t now = GetTickMs();
        if (!httpAddress || !snapshots.NeedsRefresh(now)) return;
        ConsoleSnapshot snapshot = TakeConsoleSnapshot(*console, ThreadManagerView::Instance(), now);
        snapshot.watch = watch->Take(snapshot.view.startDateTime, snapshot.view.runMinutes,
                                     snapshots.PlayerRows(false), snapshots.PlayerRows(true));
        snapshots.Publish(std::move(snapshot));
    };
    auto serveSignal = [&](int timeoutMs) {
        const int sig = WaitSignal(timeoutMs, commands.WakeFd());
        if (sig == 0 || stopRequested) return;
        GetLog()->Info("routeserver: %s received, stopping the service", SignalName(sig));
        stopRequested = true;
        if (console) console->CancelStart();
    };

    ConsoleHooks hooks;
    hooks.pumpMessages = [&] {
        serveSignal(0);
        serveConsole();
        if (console) console->ProcessTimers();
    };
    hooks.statusChanged = [](const std::string& text) {
        std::printf("Status: %s\n", text.c_str());
        std::fflush(stdout);
    };
    hooks.exitProcess = [&](int code) {
        exitRequested = true;
        exitCode = code;
    };

    MMORPGServiceControl service;
    TBalanceServerMainFrm frm(service, {}, hooks);
    ConsoleWatch consoleWatch(service);
    console = &frm;
    watch = &consoleWatch;
    GetLog()->Info("routeserver: instance folder %s, console %s", std::filesystem::current_path().string(),
                   options.http);
    // The recorders exist (recording off) before any link can look them up;
    // the page's view of them outlives the HTTP workers that use it.
    PackRecorderView recorderView(ProcessPackRecorders());
    // Serving before window creation, so the page already answers during an
    // autostart's connection attempts.
    ConsoleHttpServer http(snapshots, commands);
    if (!options.httpToken.empty()) http.RequireToken(options.httpToken);
    RoutePackViews(http.Server(),
                   {recorderView, MMORPGService::GetInstance().GetServerCore().GetPackGrade(),
                    [&service](bool on) { service.SetGrading(on); }},
                   snapshots);
    if (httpAddress) {
        std::string error;
        if (!http.Start(*httpAddress, error)) {
            std::fprintf(stderr, "routeserver: cannot serve the console on %s: %s\n", options.http.c_str(),
                         error.c_str());
            GetLog()->Error("routeserver: cannot serve the console on %s: %s", options.http, error);
            Log_Free();
            return 1;
        }
        GetLog()->Info("routeserver: console at http://%s/", options.http);
    }
    if (!frm.FormCreate(options.params)) {
        Log_Free();
        return 1;
    }

    FreePageReturner freePages(GetTickMs());
    while (!stopRequested && !exitRequested) {
        serveSignal(kIdleWaitMs);
        serveConsole();
        frm.ProcessTimers();
        freePages.Tick(GetTickMs());
    }
    http.Stop();
    if (!exitRequested) {
        if (!frm.HasStopped()) frm.FormClose();
        GetLog()->Info("Close Program");
    }
    frm.FormDestroy();
    return exitRequested ? exitCode : 0;
}
