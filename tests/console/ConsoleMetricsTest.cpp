// The metrics text: its format, the figures it carries, and the scrape over a
// real loopback socket.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "console/ConsoleCommands.h"
#include "console/ConsoleHttpServer.h"
#include "console/ConsoleMetrics.h"
#include "console/ConsoleSnapshotStore.h"
#include "console/FakeService.h"
#include "console/WatchView.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace MMORPG {
namespace {

// Matches a whole line only. The newline put in front lets the first line match, and the one after
// line keeps "x 4" from matching "x 40". The text must therefore end in a newline for its last
// line to be found.
bool Has(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The two listeners, and the two directions of each traffic figure, get different numbers, so a
// field written under the wrong label changes the text and fails a test.
ConsoleMetrics SomeMetrics() {
    WatchFigures f;
    f.runGate.connections = 3;
    f.mapServer.connections = 2;
    f.runGate.sendQueue = 8;
    f.mapServer.sendQueue = 6;
    f.runGate.recvRate = 2100;
    f.runGate.sendRate = 2200;
    f.mapServer.recvRate = 3100;
    f.mapServer.sendRate = 3200;
    f.linkRecvPacketTotal = 41;
    f.linkSendPacketTotal = 42;
    f.linkRecvByteTotal = 4100;
    f.linkSendByteTotal = 4200;
    f.recvPacketTotal = 1000;
    f.sendPacketTotal = 900;
    f.recvByteTotal = 64000;
    // Cut to 32 bits this would read 705032704, so the expected sample of 5000000000 shows that
    // the full width is kept from here to the text.
    f.sendByteTotal = 5000000000ull;  // beyond 32 bits
    f.recvPile = 4;
    f.sendPile = 5;
    f.packTotal = 120;
    f.packMax = 300;
    f.changeMapTotal = 17;
    // Each pair is a reason and its count: one kick for reason 6 and three for reason 22, which
    // become two samples with their own reason label.
    f.kickTotals = {{6, 1}, {22, 3}};
    PlayerWatchCopy players;
    // 40 online and 55 free do not add up to 100, so a figure worked out from the other two
    // instead of copied would show.
    players.poolSize = 100;
    players.onlineCount = 40;
    players.freeCount = 55;
    players.loginQueue = 7;
    // The braces zero the whole array. Levels not set below stay 0, and the expected "Nomal"
    // sample of 0 depends on that.
    std::array<uint64_t, kLogLevelCount> logLines{};
    logLines[static_cast<size_t>(ELogLevel::Info)] = 11;
    logLines[static_cast<size_t>(ELogLevel::Warn)] = 9;
    logLines[static_cast<size_t>(ELogLevel::Fatal)] = 1;
    // players lives only until this returns, so the metrics may keep its figures but not the
    // pointer.
    return MakeConsoleMetrics(f, &players, logLines);
}

// Label values and help text differ in one point: a quote is escaped in a label, which is itself
// quoted, and left alone in help. Both escape backslashes and newlines.
TEST(MetricsWriterTest, EscapesLabelValuesAndHelpText) {
    struct Case {
        std::string value, label, help;
    };
    // The expected columns are raw strings, so \n there is two characters, while in an ordinary
    // literal it is a real newline. The fifth case is backslash, quote, newline: three bytes that
    // become six characters as a label and five as help.
    for (const Case& c : {
             Case{"rungate", "rungate", "rungate"},
             Case{R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
             Case{R"(C:\log)", R"(C:\\log)", R"(C:\\log)"},
             Case{"two\nlines", R"(two\nlines)", R"(two\nlines)"},
             Case{"\\\"\n", R"(\\\"\n)", R"(\\"\n)"},
             Case{"玩家", "玩家", "玩家"},
         }) {
        EXPECT_EQ(EscapeLabelValue(c.value), c.label) << c.value;
        EXPECT_EQ(EscapeHelp(c.value), c.help) << c.value;
    }
    MetricsWriter w;
    w.Family("x_total", "Line one\nline two.", "counter");
    // The largest 64-bit unsigned value. A detour through double would print 18446744073709551616,
    // and one through a signed type -1.
    w.Sample("x_total", {{"a", "1"}, {"b", "q\"uote"}}, uint64_t{18446744073709551615ull});
    // Without labels the sample has no braces at all, and a signed value keeps its minus sign.
    w.Sample("x_total", {}, int64_t{-2});
    // Comparing the whole text also pins the order of the lines, the single blanks and the final
    // newline.
    EXPECT_EQ(w.Text(),
              "# HELP x_total Line one\\nline two.\n"
              "# TYPE x_total counter\n"
              "x_total{a=\"1\",b=\"q\\\"uote\"} 18446744073709551615\n"
              "x_total -2\n");
}

// Every sample belongs to a family typed once before it; counters end in _total.
TEST(ConsoleMetricsTest, EveryFamilyHasHelpAndTypeOnceBeforeItsSamples) {
    // The text is parsed back line by line; types and helped remember what has been declared so
    // far, so the checks below are also checks of order.
    std::istringstream lines(MetricsText(SomeMetrics()));
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        std::istringstream words(line);
        std::string first, name, rest;
        words >> first;
        if (first == "#") {
            // In "# HELP name text" the second word goes to rest and the third to name. The help
            // text itself is not read.
            words >> rest >> name;
            ASSERT_TRUE(rest == "HELP" || rest == "TYPE") << line;
            if (rest == "HELP") {
                // insert reports false in second when the name was already there, which is how a
                // repeated HELP is caught.
                EXPECT_TRUE(helped.insert(name).second) << "HELP twice: " << line;
                continue;
            }
            EXPECT_TRUE(helped.count(name)) << "TYPE before HELP: " << line;
            std::string type;
            words >> type;
            EXPECT_TRUE(type == "gauge" || type == "counter") << line;
            // The comparison works both ways: a counter without _total fails, and so does a gauge
            // with it.
            EXPECT_EQ(type == "counter", name.ends_with("_total")) << line;
            EXPECT_TRUE(types.emplace(name, type).second) << "TYPE twice: " << line;
            continue;
        }
        // Cuts the labels off: routeserver_connections{listener="rungate"} gives
        // routeserver_connections. Without a brace find returns npos and substr keeps the whole
        // word.
        name = first.substr(0, first.find('{'));
        EXPECT_TRUE(types.count(name)) << "sample before its TYPE: " << line;
        EXPECT_TRUE(name.starts_with("routeserver_")) << line;
    }
    const std::map<std::string, std::string> expected = {
        {"routeserver_connections", "gauge"},         {"routeserver_players_online", "gauge"},
        {"routeserver_listener_send_queue_length", "gauge"},
        {"routeserver_player_pool_size", "gauge"},    {"routeserver_player_pool_free", "gauge"},
        {"routeserver_login_queue_length", "gauge"},  {"routeserver_packets_total", "counter"},
        {"routeserver_bytes_total", "counter"},       {"routeserver_queue_length", "gauge"},
        {"routeserver_packet_pool_in_use", "gauge"},  {"routeserver_packet_pool_peak", "gauge"},
        {"routeserver_log_lines_total", "counter"},   {"routeserver_map_changes_total", "counter"},
        {"routeserver_kicks_total", "counter"},       {"routeserver_listener_bytes_per_second", "gauge"},
        {"routeserver_center_gate_packets_total", "counter"},
        {"routeserver_center_gate_bytes_total", "counter"},
    };
    // Comparing the maps whole fails on a missing family, an extra one and a wrong type. The names
    // come from the TYPE lines, so a family without samples counts too.
    EXPECT_EQ(types, expected);
}

TEST(ConsoleMetricsTest, SamplesCarryTheFiguresWithTheirLabels) {
    const std::string text = MetricsText(SomeMetrics());
    for (const char* line : {
             "routeserver_connections{listener=\"rungate\"} 3",
             "routeserver_connections{listener=\"mapserver\"} 2",
             "routeserver_listener_send_queue_length{listener=\"rungate\"} 8",
             "routeserver_listener_send_queue_length{listener=\"mapserver\"} 6",
             "routeserver_players_online 40",
             "routeserver_player_pool_size 100",
             "routeserver_player_pool_free 55",
             "routeserver_login_queue_length 7",
             "routeserver_packets_total{direction=\"recv\"} 1000",
             "routeserver_packets_total{direction=\"send\"} 900",
             "routeserver_bytes_total{direction=\"recv\"} 64000",
             "routeserver_bytes_total{direction=\"send\"} 5000000000",
             "routeserver_queue_length{queue=\"recv\"} 4",
             "routeserver_queue_length{queue=\"send\"} 5",
             "routeserver_packet_pool_in_use 120",
             "routeserver_packet_pool_peak 300",
             "routeserver_log_lines_total{level=\"Info\"} 11",
             "routeserver_log_lines_total{level=\"Warn\"} 9",
             "routeserver_log_lines_total{level=\"Nomal\"} 0",
             "routeserver_log_lines_total{level=\"Fatal\"} 1",
             "routeserver_map_changes_total 17",
             "routeserver_kicks_total{reason=\"6\"} 1",
             "routeserver_kicks_total{reason=\"22\"} 3",
             "routeserver_listener_bytes_per_second{listener=\"rungate\",direction=\"recv\"} 2100",
             "routeserver_listener_bytes_per_second{listener=\"rungate\",direction=\"send\"} 2200",
             "routeserver_listener_bytes_per_second{listener=\"mapserver\",direction=\"recv\"} 3100",
             "routeserver_listener_bytes_per_second{listener=\"mapserver\",direction=\"send\"} 3200",
             "routeserver_center_gate_packets_total{direction=\"recv\"} 41",
             "routeserver_center_gate_packets_total{direction=\"send\"} 42",
             "routeserver_center_gate_bytes_total{direction=\"recv\"} 4100",
             "routeserver_center_gate_bytes_total{direction=\"send\"} 4200",
         })
        EXPECT_TRUE(Has(text, line)) << line << "\nin:\n" << text;
    // Looks for a blank straight after the opening quote, as a level name padded on the left would
    // give.
    EXPECT_EQ(text.find("level=\" "), std::string::npos) << "level names carry no blank";
}

// A null player copy must be accepted and give zeros. The families then stay in the text with a
// value instead of vanishing from it.
TEST(ConsoleMetricsTest, BeforeTheFirstPlayerCopyThePlayerFiguresAreZero) {
    WatchFigures f;
    // One figure is set, so the zeros below are known to come from the absent copy and not from
    // metrics that are empty altogether.
    f.runGate.connections = 1;
    const std::string text = MetricsText(MakeConsoleMetrics(f, nullptr, {}));
    EXPECT_TRUE(Has(text, "routeserver_players_online 0"));
    EXPECT_TRUE(Has(text, "routeserver_login_queue_length 0"));
    EXPECT_TRUE(Has(text, "routeserver_connections{listener=\"rungate\"} 1"));
    // The brace matters: the HELP and TYPE lines carry the bare family name, and only a sample
    // with labels has the brace after it.
    EXPECT_EQ(text.find("routeserver_kicks_total{"), std::string::npos) << "no reason seen, no sample";
}

// The watch views' snapshot carries the metrics, with the log's own counts.
TEST(ConsoleMetricsTest, TheWatchSnapshotCarriesTheServiceFiguresAndTheLogCounts) {
    FakeService service;
    service.figures.mapServer.connections = 4;
    service.figures.kickTotals = {{22, 2}};
    auto players = std::make_shared<PlayerWatchCopy>();
    players->onlineCount = 12;
    service.playerWatch = players;
    ConsoleWatch watch(service);
    // The log may already have counted lines of this level, so the test takes the count first and
    // expects one more, not a fixed number.
    const uint64_t before = watch.Take("", 0, {}, {}).metrics.logLines[static_cast<size_t>(ELogLevel::Design)];
    GetLog()->Design("a line the metrics count");
    const WatchSnapshot s = watch.Take("", 0, {}, {});
    EXPECT_EQ(s.metrics.logLines[static_cast<size_t>(ELogLevel::Design)], before + 1);
    EXPECT_EQ(s.metrics.mapServerConnections, 4);
    EXPECT_EQ(s.metrics.playersOnline, 12);
    EXPECT_EQ(s.metrics.kicks, (std::vector<std::pair<uint8_t, uint64_t>>{{22, 2}}));
}

// Runs a real server on the loopback address with a client for it. No console loop runs here, so a
// snapshot appears only when a test calls Publish.
class MetricsScrapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free port, so runs side by side do not collide. Port()
        // gives the real one once Start has succeeded.
        ASSERT_TRUE(m_Server.Start({"127.0.0.1", 0}, error)) << error;
        m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server.Port());
        m_Client->set_read_timeout(5);
    }
    // The snapshot is stamped with the current tick, so its age is 0 until a test advances the
    // clock.
    void Publish(int32_t onlinePlayers) {
        ConsoleSnapshot s;
        s.takenAt = GetTickMs();
        s.watch.metrics.playersOnline = onlinePlayers;
        m_Store.Publish(std::move(s));
    }

    ScopedManualClock m_Clock{5000};
    ConsoleSnapshotStore m_Store;
    ConsoleCommandQueue m_Commands;
    // The server refers to the store and the queue, so it is declared after them. Members are
    // destroyed in reverse order: first the client, then the server, then what the server uses.
    ConsoleHttpServer m_Server{m_Store, m_Commands};
    std::unique_ptr<httplib::Client> m_Client;
};

TEST_F(MetricsScrapeTest, ServesThePublishedFiguresAsText) {
    httplib::Result r = m_Client->Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << "nothing published yet";

    Publish(40);
    r = m_Client->Get("/metrics");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    EXPECT_TRUE(Has(r->body, "routeserver_players_online 40")) << r->body;
    // The server holds the same command queue, so an empty one shows that neither request put a
    // command there.
    EXPECT_TRUE(m_Commands.TakeAll().empty()) << "a scrape never acts";
}

// A scrape after a quiet spell asks for a new snapshot and serves that one,
// not the figures of the last time anyone looked.
TEST_F(MetricsScrapeTest, AStaleSnapshotIsRefreshedBeforeItIsServed) {
    Publish(1);
    // The first snapshot is now 15 seconds old. Only the manual clock moves; the test does not
    // wait.
    m_Clock->Advance(15000);
    // The sleeps are real time, because the manual clock stands still here. After 500 rounds of 2
    // ms, about a second, it publishes anyway, so the join below cannot hang.
    std::thread console([this] {  // as the console loop: a snapshot once one is asked for
        for (int i = 0; i < 500 && !m_Store.NeedsRefresh(GetTickMs()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Publish(2);
    });
    httplib::Result r = m_Client->Get("/metrics");
    // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    console.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(Has(r->body, "routeserver_players_online 2")) << r->body;
}

}  // namespace
}  // namespace MMORPG
