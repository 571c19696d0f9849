// The console's metrics on the real routeserver process: a scrape while the
// simulated cluster plays.
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/ClusterFixture.h"
#include "e2e/RouteServerFixture.h"

namespace MMORPG {
namespace {

bool Has(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The value of the sample that starts a line with `series`, or -1.
long long Sample(const std::string& text, const std::string& series) {
    const size_t at = ("\n" + text).find("\n" + series + " ");
    if (at == std::string::npos) return -1;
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
    ASSERT_TRUE(WaitUntil([&] { return Has(text = Scrape(), "routeserver_players_online 1"); }, kStartMs)) << text;
    EXPECT_TRUE(Has(text, "routeserver_connections{listener=\"rungate\"} 1")) << text;
    EXPECT_GE(Sample(text, "routeserver_connections{listener=\"mapserver\"}"), 1) << text;
    EXPECT_TRUE(Has(text, "routeserver_player_pool_size 3")) << text;
    EXPECT_TRUE(Has(text, "routeserver_player_pool_free 2")) << text;
    EXPECT_GT(Sample(text, "routeserver_packets_total{direction=\"recv\"}"), 0) << text;
    EXPECT_GT(Sample(text, "routeserver_bytes_total{direction=\"send\"}"), 0) << text;
    EXPECT_GT(Sample(text, "routeserver_log_lines_total{level=\"Info\"}"), 0) << text;
    const long long recv = Sample(text, "routeserver_packets_total{direction=\"recv\"}");

    httplib::Result r = m_Client.Post("/api/kick-players", {{"X-Console", "1"}},
                                      R"({"indexes":[)" + std::to_string(login.poolIndex) + "]}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    ASSERT_TRUE(WaitUntil([&] { return Has(text = Scrape(), "routeserver_players_online 0"); }, kStartMs)) << text;
    EXPECT_TRUE(Has(text, "routeserver_kicks_total{reason=\"22\"} 1")) << text;
    EXPECT_GT(Sample(text, "routeserver_packets_total{direction=\"recv\"}"), recv) << "a counter that moved on";
}

}  // namespace
}  // namespace MMORPG
