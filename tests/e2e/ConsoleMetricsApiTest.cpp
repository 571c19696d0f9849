// The console's metrics and its token on the real routeserver process: a
// scrape while the simulated cluster plays, and a console bound beyond
// loopback, refused without a token and guarded with one.
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/ClusterFixture.h"
#include "e2e/RouteServerFixture.h"

namespace MMORPG {
namespace {

// Reads a live server's metrics as text and tries the conditions under which its console may
// listen beyond loopback. The tests wait until a scrape shows an expected line, then check other
// samples in that same text. The start-up tests settle the address and token before Start, then
// either expect the process to exit with code 1 and a reason, or query the one that stays up.
constexpr const char* kToken = "e2e-Token_0123456789abcdef";

bool Has(const std::string& text, const std::string& line) {
    // The added newlines make this match whole lines only: "x 1" is not found in "x 10". The last
    // line of the text counts only if it ends with a newline.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The value of the sample that starts a line with `series`, or -1.
long long Sample(const std::string& text, const std::string& series) {
    // The newline put in front shifts positions by one, so `at` is where the line starts in `text`
    // itself. For "a 1\nb 22" and series "b", `at` is 4 and the number is read from 6. The space
    // after the series keeps a longer name from matching.
    const size_t at = ("\n" + text).find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    // stoll stops at the first character that is not part of the number, so the lines that follow
    // do no harm.
    return std::stoll(text.substr(at + series.size() + 1));
}

class ConsoleMetricsApi : public RouteServerCluster {
protected:
    ConsoleMetricsApi() {
        m_Http = "127.0.0.1:" + std::to_string(m_HttpPort);
        m_Client.set_connection_timeout(2);
        m_Client.set_read_timeout(5);
    }
    std::string Scrape() {
        httplib::Result r = m_Client.Get("/metrics");
        // A failed scrape is empty text, in which Has finds nothing and Sample gives -1.
        return r && r->status == 200 ? r->body : std::string();
    }

    uint16_t m_HttpPort = sim::FreePort();
    httplib::Client m_Client{"127.0.0.1", m_HttpPort};
};

TEST_F(ConsoleMetricsApi, AScrapeFollowsTheLineAsItPlays) {
    StartCluster({.maps = 1, .poolSize = 3});
    WaitMapsReady();
    const ClientLogin login = LogInAndPlay(1);
    ASSERT_TRUE(login.accepted);

    std::string text;
    // `text` keeps the scrape that ended the wait, so the checks below read one consistent set of
    // samples.
    ASSERT_TRUE(WaitUntil([&] { return Has(text = Scrape(), "routeserver_players_online 1"); }, kStartMs)) << text;
    EXPECT_TRUE(Has(text, "routeserver_connections{listener=\"rungate\"} 1")) << text;
    EXPECT_GE(Sample(text, "routeserver_connections{listener=\"mapserver\"}"), 1) << text;
    EXPECT_TRUE(Has(text, "routeserver_player_pool_size 3")) << text;
    EXPECT_TRUE(Has(text, "routeserver_player_pool_free 2")) << text;
    // A missing series gives -1, so this also fails when the counter is not exported.
    EXPECT_GT(Sample(text, "routeserver_packets_total{direction=\"recv\"}"), 0) << text;
    EXPECT_GT(Sample(text, "routeserver_bytes_total{direction=\"send\"}"), 0) << text;
    EXPECT_GT(Sample(text, "routeserver_log_lines_total{level=\"Info\"}"), 0) << text;
    // Taken before the kick, because the next wait overwrites `text`.
    const long long recv = Sample(text, "routeserver_packets_total{direction=\"recv\"}");

    httplib::Result r = m_Client.Post("/api/kick-players", {{"X-Console", "1"}},
                                      R"({"indexes":[)" + std::to_string(login.poolIndex) + "]}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    ASSERT_TRUE(WaitUntil([&] { return Has(text = Scrape(), "routeserver_players_online 0"); }, kStartMs)) << text;
    // The kick asked for through the API must be counted once, under reason 22.
    EXPECT_TRUE(Has(text, "routeserver_kicks_total{reason=\"22\"} 1")) << text;
    EXPECT_GT(Sample(text, "routeserver_packets_total{direction=\"recv\"}"), recv) << "a counter that moved on";
}

TEST_F(ConsoleMetricsApi, ARemoteAddressWithoutATokenIsRefusedAndSaysWhy) {
    m_Http = "0.0.0.0:" + std::to_string(m_HttpPort);
    WriteConfig(sim::FreePort());
    Start({});
    const std::optional<ChildResult> end = m_Server.WaitExit(kStartMs);
    ASSERT_TRUE(end.has_value()) << "still running with a remote console address and no token";
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_TRUE(OutputHas("no --http-token is set")) << Output();
    EXPECT_NE(TempFolder::Read(m_Dir.Path() / "ServerLog/Error.log").find("no --http-token is set"),
              std::string::npos)
        << "the reason is in the log too";
}

TEST_F(ConsoleMetricsApi, ARemoteAddressWithATokenServesOnlyThoseWhoCarryIt) {
    m_Http = "0.0.0.0:" + std::to_string(m_HttpPort);
    WriteConfig(sim::FreePort());
    Start({"--http-token", kToken});
    // The status of a GET, -1 while the server does not answer; `body` gets its body.
    std::string body, type;
    // `body` and `type` change only when an answer arrives; otherwise they keep the values of the
    // previous one.
    auto status = [&](const char* path, const httplib::Headers& headers) {
        httplib::Result r = m_Client.Get(path, headers);
        if (!r) return -1;
        body = r->body;
        type = r->get_header_value("Content-Type");
        return r->status;
    };
    // Sent without a token on purpose: a 401 already proves that the server is listening.
    ASSERT_TRUE(WaitUntil([&] { return status("/metrics", {}) != -1; }, kStartMs)) << Output();
    EXPECT_EQ(status("/metrics", {}), 401);
    EXPECT_EQ(status("/api/view", {}), 401);
    EXPECT_EQ(status("/", {}), 401);
    const httplib::Headers bearer{{"Authorization", std::string("Bearer ") + kToken}};
    ASSERT_TRUE(WaitUntil([&] { return status("/metrics", bearer) == 200; }, kStartMs)) << Output();
    // `type` was set by the request that ended the wait with 200, not by the earlier refusals.
    EXPECT_EQ(type, "text/plain; version=0.0.4");
    EXPECT_TRUE(Has(body, "# TYPE routeserver_connections gauge")) << body;
    StopWith(SIGTERM);
}

TEST_F(ConsoleMetricsApi, ATokenThatAHeaderCannotCarryIsRefusedAtStart) {
    WriteConfig(sim::FreePort());
    // The address stays on loopback here, so the token alone causes the refusal: "short" has 5
    // characters, while kToken has 26.
    Start({"--http-token", "short"});
    const std::optional<ChildResult> end = m_Server.WaitExit(kStartMs);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_TRUE(OutputHas("at least 16 characters")) << Output();
}

}  // namespace
}  // namespace MMORPG
