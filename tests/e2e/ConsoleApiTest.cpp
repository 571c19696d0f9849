// The web console's API on the real routeserver process: the view, a refused
// action, and Stop then Start from the API against a fake center gate; the
// watch views and the player actions against the simulated cluster.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "e2e/ClusterFixture.h"
#include "e2e/RouteServerFixture.h"
#include "net/FakeCenterGate.h"

namespace MMORPG {
namespace {

using nlohmann::json;

// Drives a live server process over HTTP from two fixtures. Each picks a free port, puts the
// address in m_Http before the server is started, and keeps one HTTP client for the whole test.
// The tests post an action and then poll a view until its effect shows, since an accepted action
// answers 202 before its work is done. ConsoleApi plays the center gate itself and follows
// stopping and starting; ConsoleWatchApi logs a player in to the simulated cluster and follows his
// slot from filled to freed.
class ConsoleApi : public RouteServerProcess {
protected:
    ConsoleApi() {
        m_Http = "127.0.0.1:" + std::to_string(m_HttpPort);
        // Both timeouts are in seconds. They bound a request to a server that is down or stuck, so
        // a polling loop gets to try again.
        m_Client.set_connection_timeout(2);
        m_Client.set_read_timeout(5);
    }
    // The view, or null while the server does not answer with one.
    json View() {
        httplib::Result r = m_Client.Get("/api/view");
        if (!r || r->status != 200) return nullptr;
        // Only a missing answer or another status becomes null; a 200 whose body is not JSON makes
        // parse throw and fails the test.
        return json::parse(r->body);
    }
    bool ViewSays(const char* field, bool value) {
        const json v = View();
        // A null view matches neither true nor false, so waiting for a field to be false is not
        // satisfied by a server that does not answer. The field must exist in the view, because
        // operator[] on a const object does not add it.
        return v.is_object() && v[field] == value;
    }
    httplib::Result Post(const std::string& action, bool withHeader = true) {
        httplib::Headers headers;
        // Without this header the server answers 403, which is how the test provokes a refusal.
        if (withHeader) headers.emplace("X-Console", "1");
        return m_Client.Post(("/api/" + action).c_str(), headers, "", "text/plain");
    }

    // Must stay declared before m_Client: members are initialised in declaration order, and the
    // client's initialiser reads this port.
    uint16_t m_HttpPort = sim::FreePort();
    httplib::Client m_Client{"127.0.0.1", m_HttpPort};
};

TEST_F(ConsoleApi, ViewRefusedActionThenStopAndStartFromTheApi) {
    FakeCenterGate gate;
    WriteConfig(gate.Port());
    Start({"autostart", "a", "b"});
    ASSERT_TRUE(gate.Accept(kStartMs)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("running", true); }, kStartMs)) << Output();
    // One snapshot serves the checks below, so they describe the same moment.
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
    // The 202 only acknowledges the request. Waiting until a start is possible again gives the
    // stop time to finish before the link and the listener are checked.
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("startEnabled", true); }, kStopMs)) << Output();
    EXPECT_TRUE(gate.WaitPeerClosed()) << "Stop left the center-gate link open";
    EXPECT_TRUE(ViewSays("running", false));
    EXPECT_FALSE(CanConnect(m_RunGatePort)) << "Stop left the RunGate listener open";

    r = Post("start");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);
    // The restart has to open a new link to the same gate, since the first one was closed by the
    // stop.
    ASSERT_TRUE(gate.Accept(kStartMs)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return ViewSays("running", true); }, kStartMs)) << Output();
    EXPECT_TRUE(CanConnect(m_RunGatePort));

    StopWith(SIGTERM);
    // The success line is listed twice because the one process starts its service twice. The log
    // is read after SIGTERM so that the closing line is in it.
    ExpectInOrder(InfoLog(), {"routeserver: console at http://" + m_Http + "/", "Server Start Success!",
                              "Console: stop requested by 127.0.0.1:", "All Thread Exit OK!",
                              "Console: start requested by 127.0.0.1:", "Server Start Success!", "Close Program"});
}

TEST_F(ConsoleApi, ARemoteAddressIsRefusedAtStart) {
    m_Http = "0.0.0.0:" + std::to_string(m_HttpPort);
    WriteConfig(sim::FreePort());
    Start({});
    const std::optional<ChildResult> end = m_Server.WaitExit(kStartMs);
    // The result is empty if the process outlives the wait, so this has to hold before `end` is
    // dereferenced.
    ASSERT_TRUE(end.has_value()) << "still running with a remote console address";
    EXPECT_EQ(end->exitCode, 1);
    EXPECT_TRUE(OutputHas("is not a loopback address")) << Output();
}

class ConsoleWatchApi : public RouteServerCluster {
protected:
    ConsoleWatchApi() {
        m_Http = "127.0.0.1:" + std::to_string(m_HttpPort);
        m_Client.set_connection_timeout(2);
        m_Client.set_read_timeout(5);
    }
    json Get(const std::string& path) {
        httplib::Result r = m_Client.Get(path.c_str());
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body);
    }
    httplib::Result Post(const std::string& action, const json& body) {
        return m_Client.Post(("/api/" + action).c_str(), {{"X-Console", "1"}}, body.dump(), "application/json");
    }
    std::string Label(const std::string& id) {
        const json watch = Get("/api/watch");
        // An unreachable server and an unknown id both give an empty string, so callers should
        // compare with a text that is not empty.
        if (!watch.is_object()) return {};
        for (const json& l : watch["labels"])
            if (l["id"] == id) return l["text"];
        return {};
    }
    json PoolRow(uint32_t index) {
        // Asks for a page of one row starting at the slot's index: for slot 2, offset=2&count=1.
        // Anything but exactly one row gives null, which a polling caller takes as "not yet".
        const json page = Get("/api/players?list=pool&offset=" + std::to_string(index) + "&count=1");
        return page.is_object() && page["rows"].size() == 1 ? page["rows"][0] : json();
    }
    json Find(const std::string& accID) {
        httplib::Result r = Post("find-player", {{"accID", accID}});
        return r && r->status == 200 ? json::parse(r->body) : json();
    }

    uint16_t m_HttpPort = sim::FreePort();
    httplib::Client m_Client{"127.0.0.1", m_HttpPort};
};

TEST_F(ConsoleWatchApi, TheWatchViewsFillAndAPlayerFoundAndKickedFreesHisSlot) {
    StartCluster({.maps = 1, .poolSize = 3});
    WaitMapsReady();
    const ClientLogin login = LogInAndPlay(1);
    ASSERT_TRUE(login.accepted);

    // The copy of the players follows the page's asks: the row fills within a few refreshes.
    json row;
    // The assignment keeps the last polled row for the checks below. is_array() must come first,
    // because indexing a null json would turn it into an array. Cell 2 is the account, used later
    // for the search.
    ASSERT_TRUE(WaitUntil([&] { return (row = PoolRow(login.poolIndex)).is_array() && row[2] != ""; }, kStartMs))
        << Output();
    EXPECT_EQ(row[0], std::to_string(login.poolIndex));
    EXPECT_EQ(row[7], "True");
    EXPECT_EQ(row[5], "10.9.8.7");
    // Polled separately from the row. With one player in three slots, the caption must count 1
    // online and 2 free.
    EXPECT_TRUE(WaitUntil([&] { return Label("poolCaption") == "PlayerPool : 3 (Online : 1) Free(2)"; }, kStartMs))
        << Label("poolCaption");
    EXPECT_EQ(Label("centerGate"), "CenterGate Connect=1");
    EXPECT_EQ(Label("tabManager"), "Manager : prepare = 1");
    const json watch = Get("/api/watch");
    ASSERT_EQ(watch["tables"]["runGate"]["rows"].size(), 1u);
    EXPECT_EQ(watch["tables"]["runGate"]["rows"][0][0], "127.0.0.1");
    ASSERT_GE(watch["tables"]["mapServer"]["rows"].size(), 1u);
    // The expected ID comes from the scenario that the simulated map server uses, not from a
    // literal.
    EXPECT_EQ(watch["tables"]["mapServer"]["rows"][0][2], std::to_string(sim::ScenarioMaps(1, 1)[0].mapID))
        << "the map registered over slot 0";
    EXPECT_EQ(watch["tables"]["mapServer"]["rows"][0][6], "1") << "its InitOK";
    EXPECT_EQ(watch["tables"]["runGateIocp"]["rows"].size(), 14u);

    const std::string accID = row[2];
    // An unknown account is still a 200 with a message; with another status Find would return null
    // and this would fail.
    EXPECT_EQ(Find("NoSuchAccount")["message"], "No Exist!");
    const json found = Find(accID);
    ASSERT_EQ(found["found"], true) << found.dump();
    EXPECT_EQ(found["poolIndex"], login.poolIndex);

    // The inner braces make an array, so slot 0 is sent as {"indexes":[0]}.
    httplib::Result r = Post("kick-players", {{"indexes", {found["poolIndex"]}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202) << r->body;
    // A failed request leaves "found" null, which is not equal to false, so only a real answer
    // ends the wait.
    EXPECT_TRUE(WaitUntil([&] { return Find(accID)["found"] == false; }, kStartMs)) << "the slot was not freed";
    EXPECT_TRUE(WaitUntil([&] { return Label("poolCaption") == "PlayerPool : 3 (Online : 0) Free(3)"; }, kStartMs))
        << Label("poolCaption");
    ExpectEverySlotFree(10);
    ExpectInOrder(InfoLog(), {"Console: find-player requested by 127.0.0.1:", "Console: kick-players requested by 127.0.0.1:"});
}

}  // namespace
}  // namespace MMORPG
