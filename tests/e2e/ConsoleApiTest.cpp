// The web console's API on the real routeserver process: the view, a refused
// action, and Stop then Start from the API against a fake center gate.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "e2e/RouteServerFixture.h"
#include "net/FakeCenterGate.h"

namespace MMORPG {
namespace {

using nlohmann::json;

class ConsoleApi : public RouteServerProcess {
protected:
    ConsoleApi() {
        m_Http = "127.0.0.1:" + std::to_string(m_HttpPort);
        m_Client.set_connection_timeout(2);
        m_Client.set_read_timeout(5);
    }
    // The view, or null while the server does not answer with one.
    json View() {
        httplib::Result r = m_Client.Get("/api/view");
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body);
    }
    bool ViewSays(const char* field, bool value) {
        const json v = View();
        return v.is_object() && v[field] == value;
    }
    httplib::Result Post(const std::string& action, bool withHeader = true) {
        httplib::Headers headers;
        if (withHeader) headers.emplace("X-Console", "1");
        return m_Client.Post(("/api/" + action).c_str(), headers, "", "text/plain");
    }

    uint16_t m_HttpPort = sim::FreePort();
    httplib::Client m_Client{"127.0.0.1", m_HttpPort};
};

TEST_F(ConsoleApi, ViewRefusedActionThenStopAndStartFromTheApi) {
    FakeCenterGate gate;
    WriteConfig(gate.Port());
    Start({"autostart", "a", "b"});
    ASSERT_TRUE(gate.Accept(kStartMs)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("running", true); }, kStartMs)) << Output();
    const json view = View();
    EXPECT_EQ(view["caption"], "RazozIdaziz");
    EXPECT_EQ(view["statusText"], "Running...");
    EXPECT_EQ(view["stopEnabled"], true);
    EXPECT_EQ(view["startEnabled"], false);
    EXPECT_EQ(view["statusLight"]["visible"], true);
    EXPECT_EQ(view["versionLabel"], "Version NO : 153518004");

    httplib::Result r = Post("stop", false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(ViewSays("running", true)) << "a refused action changes nothing";

    r = Post("stop");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("startEnabled", true); }, kStopMs)) << Output();
    EXPECT_TRUE(gate.WaitPeerClosed()) << "Stop left the center-gate link open";
    EXPECT_TRUE(ViewSays("running", false));
    EXPECT_FALSE(CanConnect(m_RunGatePort)) << "Stop left the RunGate listener open";

    r = Post("start");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    ASSERT_TRUE(gate.Accept(kStartMs)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("running", true); }, kStartMs)) << Output();
    EXPECT_TRUE(CanConnect(m_RunGatePort));

    StopWith(SIGTERM);
    ExpectInOrder(InfoLog(), {"routeserver: console at http://" + m_Http + "/", "Server Start Success!",
                              "Console: stop requested by 127.0.0.1:", "All Thread Exit OK!",
                              "Console: start requested by 127.0.0.1:", "Server Start Success!", "Close Program"});
}

TEST_F(ConsoleApi, ARemoteAddressIsRefusedAtStart) {
    m_Http = "0.0.0.0:" + std::to_string(m_HttpPort);
    WriteConfig(sim::FreePort());
    Start({});
    const std::optional<ChildResult> end = m_Server.WaitExit(kStartMs);
    ASSERT_TRUE(end.has_value()) << "still running with a remote console address";
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_TRUE(OutputHas("is not a loopback address")) << Output();
}

}  // namespace
}  // namespace MMORPG
