/*
 * Runs the real routeserver as a child process inside a simulated cluster and reads its CPU time
 * from /proc. The rig starts the cluster first, because the server's config needs the center
 * gate's port, then launches the server and polls until the links and registrations are up.
 * Teardown goes the other way: console page, server, cluster. RelayLink's write step at the end
 * serves the in-process relays and shares no state with the rig.
 */
#include "ClusterRig.h"

#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace bench {

namespace sim = MMORPG::sim;

// The condition is tested before the deadline, so it runs at least once, and one that comes true
// during the last sleep still counts. The wait can overrun the limit by about one poll.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit, Clock::duration poll) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// A file that cannot be read gives an empty text and so 0, not an error. With 100 ticks per
// second, a utime of 250 and a stime of 50 give 3.0 seconds.
double StatCpuSeconds(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the blank after it, so the stream begins at field 3; the loop
    // drops fields 3 to 13 and leaves utime (14) and stime (15) next.
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- the route server process --------------------------------------------------

RouteServer::RouteServer() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array. If it fails,
    // m_Dir stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/rs_bench_XXXXXX";
    if (::mkdtemp(pattern)) m_Dir = pattern;
}

RouteServer::~RouteServer() {
    // The process must end before its folder is removed, as its output goes to a file there.
    Stop();
    std::error_code ignored;
    if (std::getenv("RS_BENCH_KEEP")) std::fprintf(stderr, "routeserver instance kept: %s\n", m_Dir.c_str());
    else if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir, ignored);
}

bool ConsolePageAsked() {
    const char* asked = std::getenv("RS_BENCH_CONSOLE");
    return asked && std::string(asked) == "1";
}

bool RouteServer::Start(uint16_t centerGatePort, int slots, uint16_t statusPort, uint16_t httpPort) {
    std::error_code ec;
    std::filesystem::create_directories(m_Dir + "/Config", ec);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // append below and before the process starts.
    std::ofstream(m_Dir + "/Config/Config.ini")
        << "[VornServer]\nedtCenterGateServerPort=" << centerGatePort << "\nedtRunGatePort=" << m_RunGatePort
        << "\nedt_MapPort=" << m_MapPort << "\nedtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=" << slots
        << "\n";
    if (statusPort != 0)
        std::ofstream(m_Dir + "/Config/Config.ini", std::ios::app) << "edtSSEnable=1\nedtSSPort=" << statusPort << "\n";
    // The runner's service-manager socket is not the server's to notify.
    const MMORPG::ChildSetup setup{m_Dir + "/stdout.txt", {"NOTIFY_SOCKET"}};
    const std::string http = httpPort != 0 ? "127.0.0.1:" + std::to_string(httpPort) : "off";
    // True means only that the process was launched; ServerRig::Start waits for it to be ready.
    return m_Process.Start(ROUTESERVER_BIN, {"autostart", "bench", "bench", "--dir", m_Dir, "--http", http}, setup) == 0;
}

void RouteServer::Stop() {
    // Killed if it has not ended 10 s after the signal.
    if (m_Process.Signal(SIGTERM)) m_Process.Wait(10000);
}

std::string RouteServer::Output() const {
    std::ifstream in(m_Dir + "/stdout.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// ---- the cluster around it ---------------------------------------------------------

namespace {
RigSetup WithMapActions(const sim::SimMapActions& actions) {
    RigSetup setup;
    setup.mapActions = actions;
    return setup;
}
}  // namespace

ServerRig::ServerRig(const sim::SimMapActions& actions) : ServerRig(WithMapActions(actions)) {}

// Options reads ports from m_Server and m_NoMapServers, so both must stay declared before
// m_Cluster in the class.
ServerRig::ServerRig(const RigSetup& setup)
    : m_Setup(setup), m_Cluster(Options(setup, setup.simMapServers ? m_Server.MapPort() : m_NoMapServers.Port())) {}

ServerRig::~ServerRig() {
    if (m_Page)
        std::fprintf(stderr, "console page: %" PRIu64 " refreshes answered, %" PRIu64 " not\n", m_Page->Refreshes(),
                     m_Page->FailedRefreshes());
    m_Page.reset();
    m_Server.Stop();  // the server goes first: the sim would only see it reconnect
    m_Cluster.Stop();
}

bool ServerRig::Start(std::string* error) {
    const auto fail = [error](std::string what) {
        *error = std::move(what);
        return false;
    };
    if (!m_Cluster.Start(error)) return false;
    if (m_Setup.statusAsker) m_StatusAsker = std::make_unique<StatusAsker>();
    const uint16_t statusPort = m_StatusAsker ? m_StatusAsker->Port() : 0;
    const uint16_t httpPort = m_Setup.consolePage || ConsolePageAsked() ? MMORPG::sim::FreePort() : 0;
    if (!m_Server.Start(m_Cluster.CenterGatePort(), m_Setup.slots, statusPort, httpPort))
        return fail("routeserver did not start");
    if (!WaitUntil([this] { return Ready(); }, 20s)) return fail("the server did not get ready: " + NotReady());
    if (m_StatusAsker && !WaitUntil([this] { return m_StatusAsker->Replies() > 0; }, 5s))
        return fail("the status link did not answer");
    if (httpPort != 0) {
        m_Page = std::make_unique<ConsolePage>(httpPort);
        if (!WaitUntil([this] { return m_Page->Refreshes() > 0; }, 5s)) return fail("the console page was not served");
    }
    std::this_thread::sleep_for(300ms);  // the server's next passes take the last answers in
    return true;
}

// Sums one report, so the parts belong together: 3 completed, 1 refused and 1 busy make 5
// answered.
uint64_t ServerRig::ChangesAnswered() {
    const sim::SimReport r = Report();
    return r.changesCompleted + r.changesRefused + r.changesTimedOut + r.changesNoMap + r.changesBusy;
}

uint64_t ServerRig::PacketsWithServers() {
    uint64_t n = Total(m_Cluster.CenterGate().Counters().Get());
    for (size_t i = 0; i < m_Cluster.MapServerCount(); ++i) n += Total(m_Cluster.MapServer(i).Counters().Get());
    return n;
}

sim::SimOptions EmptyCluster() {
    sim::SimOptions o;
    o.centerPort = 0;
    o.players = 0;
    o.runGates = 0;
    o.maps = 0;
    o.keepLogs = false;
    return o;
}

sim::SimOptions ServerRig::Options(const RigSetup& setup, uint16_t mapPort) {
    sim::SimOptions o = EmptyCluster();
    o.mapServerPort = mapPort;
    o.maps = setup.maps;
    o.lines = setup.lines;
    o.loginWaitsForMapServer = true;
    o.mapActions = setup.mapActions;
    o.gameActions = setup.gameActions;
    return o;
}

bool ServerRig::Ready() {
    sim::SimCenterGate& gate = CenterGate();
    if (!gate.IsLinked() || gate.GameServer().LineRegistrations() == 0 || gate.LoginServer().LineRegistrations() == 0)
        return false;
    // With the refusing port the map servers can never register, and waiting for them would run
    // into the time limit.
    if (!m_Setup.simMapServers) return true;
    for (size_t i = 0; i < m_Cluster.MapServerCount(); ++i)
        if (!m_Cluster.MapServer(i).IsRegistered()) return false;
    return true;
}

// Names the conditions Ready tests, so a change to one belongs in the other.
std::string ServerRig::NotReady() {
    sim::SimCenterGate& gate = CenterGate();
    std::string why = gate.IsLinked() ? "" : " no center-gate link;";
    if (gate.GameServer().LineRegistrations() == 0) why += " no game server line registration;";
    if (gate.LoginServer().LineRegistrations() == 0) why += " no login server line registration;";
    for (size_t i = 0; i < m_Cluster.MapServerCount() && m_Setup.simMapServers; ++i)
        if (!m_Cluster.MapServer(i).IsRegistered()) why += " " + m_Cluster.MapServer(i).Name() + " not registered;";
    return why + " (server output: " + m_Server.Output() + ")";
}

// Frames queued during a write gather in `queued` and leave together in the next one. `writing`
// must not change until the handler runs, and the link must outlive it. After an error the rest
// stays queued until Write is called again.
void RelayLink::Write() {
    if (writeActive || queued.empty()) return;
    writing.swap(queued);
    queued.clear();
    writeActive = true;
    asio::async_write(socket, asio::buffer(writing), [this](std::error_code ec, size_t) {
        writeActive = false;
        if (!ec) Write();
    });
}

}  // namespace bench
