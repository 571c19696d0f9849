// The packet views' API over real loopback sockets: the recorder page's
// actions and rows, the export file, the statistics switch and table, and
// what a bad request gets.
#include "console/PackViewRoutes.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "console/ConsoleCommands.h"
#include "console/ConsoleHttpServer.h"
#include "console/ConsoleSnapshotStore.h"
#include "console/PackGradeView.h"
#include "console/PackRecorderView.h"
#include "packet/PackDir.h"

namespace MMORPG {
namespace {

using nlohmann::json;

// Runs the routes in a real server and talks to it through a client. Members are destroyed in
// reverse order, so the client goes first, then the server, and only then the store, queue,
// statistics and recorders it works on.
class PackViewRoutesTest : public ::testing::Test {
protected:
    // The recorders are added before the view is built on the manager, and the routes are
    // registered before the server starts. Port 0 lets the system pick a free port, which the
    // client then asks the server for.
    void SetUp() override {
        AddConsoleRecorders(m_Manager);
        m_View = std::make_unique<PackRecorderView>(m_Manager);
        // The callback stands in for the program's statistics switch and just notes its last
        // value, so a test can see whether a request reached it.
        RoutePackViews(m_Server.Server(), {*m_View, m_Grade, [this](bool on) { m_Grading = on; }}, m_Store);
        std::string error;
        ASSERT_TRUE(m_Server.Start({"127.0.0.1", 0}, error)) << error;
        m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server.Port());
        m_Client->set_read_timeout(5);
    }
    // The routes refer to the view and the statistics of this fixture, so the server stops before
    // any member is destroyed.
    void TearDown() override { m_Server.Stop(); }
    // Passing false for withHeader leaves out X-Console, without which the actions answer 403.
    httplib::Result Post(const std::string& path, const std::string& body, bool withHeader = true) {
        httplib::Headers headers;
        if (withHeader) headers.emplace("X-Console", "1");
        return m_Client->Post(path.c_str(), headers, body, "application/json");
    }
    json Get(const std::string& path) {
        httplib::Result r = m_Client->Get(path.c_str());
        EXPECT_TRUE(r && r->status == 200) << path;
        // Parsing with exceptions turned off turns a bad body into a discarded value, and a failed
        // connection gives a null one. The test then fails on its checks and does not end in an
        // exception.
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    void Feed(std::vector<uint8_t> bytes, uint32_t session) {
        // Position 2 is RunGate, and the packet goes to its Send way, the one the first test
        // selects.
        m_Manager.Get(2)->RecordSend(bytes.data(), bytes.size(), session);
    }

    PackRecorderManager m_Manager;
    std::unique_ptr<PackRecorderView> m_View;
    PackGrade m_Grade;
    bool m_Grading = false;
    ConsoleSnapshotStore m_Store;
    ConsoleCommandQueue m_Commands;
    ConsoleHttpServer m_Server{m_Store, m_Commands};
    std::unique_ptr<httplib::Client> m_Client;
};

TEST_F(PackViewRoutesTest, AFilteredWayShowsOnlyMatchingRowsAndExportsThem) {
    // Selecting comes first, because the actions after it name no recorder and work on the
    // selected way.
    ASSERT_EQ(Post("/api/recorder/select", R"({"recorder":2,"send":true})")->status, 200);
    ASSERT_EQ(Post("/api/recorder/enable-watch", R"({"on":true})")->status, 200);
    // The pattern is sent in lower case and must come back in upper case, since it is compared
    // with hex text that is upper case.
    ASSERT_EQ(Post("/api/recorder/add-filter", R"({"pattern":"0a 0b"})")->status, 200);
    // Both boxes together give the mode that shows only matching records.
    const json state = json::parse(Post("/api/recorder/filter", R"({"enableFilter":true,"converseFilter":true})")->body);
    EXPECT_EQ(state["patterns"], json::array({"0A 0B"}));
    EXPECT_EQ(state["selected"], 2);
    EXPECT_TRUE(state["enableWatch"].get<bool>() && state["converseFilter"].get<bool>());

    Feed({0x0A, 0x0B}, 0x21);
    Feed({0x0C}, 0x22);
    Feed({0x01, 0x0A, 0x0B}, 0x23);
    const json rows = Get("/api/recorder/rows?offset=0&count=50");
    EXPECT_EQ(rows["columns"], json::array({"序号", "SessionID", "PackOrder", "时间", "长度", "信息"}));
    EXPECT_EQ(rows["total"], 2);
    ASSERT_EQ(rows["rows"].size(), 2u);
    // The second packet is hidden but still has its number, so the second visible row is number 3,
    // not 2.
    EXPECT_EQ(rows["rows"][1][0], "3");
    EXPECT_EQ(rows["rows"][1][1], "0x23");
    EXPECT_EQ(rows["rows"][1][5], "01 0A 0B ");

    httplib::Result file = m_Client->Get("/api/recorder/export");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"RunGate_Send.txt\"");
    const std::string& text = file->body;
    const size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_TRUE(text.starts_with("1 [")) << text;
    // The line reads number, time, session and order, length, then the hex text. The time changes
    // from run to run, so the checks cover the text on either side of it.
    EXPECT_TRUE(text.substr(0, firstEnd).ends_with("] [0x21:0](2) 0A 0B ")) << text;
    EXPECT_TRUE(text.ends_with("] [0x23:0](3) 01 0A 0B \n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    ASSERT_EQ(Post("/api/recorder/clear", "")->status, 200);
    EXPECT_EQ(Get("/api/recorder/rows")["total"], 0);
    // Clearing from the page removes the records but not the count, which also includes the packet
    // the filter hid.
    EXPECT_EQ(Get("/api/recorder")["recorders"][2]["send"]["packCount"], 3);
}

TEST_F(PackViewRoutesTest, BadRequestsGetAClearAnswerAndChangeNothing) {
    struct Case {
        const char* path;
        const char* body;
        bool header;
        int status;
        // A piece of the answer's text that tells the user what was wrong.
        const char* says;
    };
    for (const Case& c : {
             Case{"/api/recorder/add-filter", R"({"pattern":"0A0B"})", true, 400, "pairs of hex digits"},
             Case{"/api/recorder/add-filter", R"({"pattern":"zz"})", true, 400, "InputWatchHexStr"},
             Case{"/api/recorder/add-filter", R"({"pattern":7})", true, 400, "string"},
             Case{"/api/recorder/add-filter", R"({"pattern":"0A"})", false, 403, "X-Console"},
             Case{"/api/recorder/select", R"({"recorder":9,"send":false})", true, 400, "no such recorder"},
             Case{"/api/recorder/select", R"([1])", true, 400, "JSON object"},
             Case{"/api/recorder/enable-all", R"({"on":"yes"})", true, 400, "boolean"},
             Case{"/api/grade/open", "", false, 403, "X-Console"},
         }) {
        httplib::Result r = Post(c.path, c.body, c.header);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << c.path << " " << r->body;
    }
    // The loop sent a valid pattern without the header and tried to enable all recorders with a
    // string. Neither may have left a trace, so the state is compared with that of a fresh
    // console.
    const json state = Get("/api/recorder");
    EXPECT_TRUE(state["patterns"].empty());
    EXPECT_EQ(state["selected"], 0);
    for (const json& r : state["recorders"]) EXPECT_FALSE(r["recv"]["enabled"].get<bool>());
    EXPECT_FALSE(m_Grading);

    // An action asked for with GET is refused with 405, so merely opening its address cannot clear
    // the records.
    httplib::Result get = m_Client->Get("/api/recorder/clear");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(m_Client->Get("/api/recorder/rows?count=501")->status, 400);
    // There are ten directions, numbered from 0, so 10 is the first one out of range.
    EXPECT_EQ(m_Client->Get("/api/grade?direction=10")->status, 400);
    EXPECT_EQ(m_Client->Get("/api/grade?tab=x")->status, 400);
}

TEST_F(PackViewRoutesTest, OpeningTheStatisticsSwitchesThemOnAndClearEmptiesThem) {
    ASSERT_EQ(Post("/api/grade/open", "")->status, 200);
    EXPECT_TRUE(m_Grading);
    // The query below must name the same direction and type: direction 2 is
    // MAPSERVER_TO_BALANCESERVER and tab 1 is atInner. The 2048 bytes give the 2.00 kb in the last
    // column heading.
    m_Grade.Record(MAPSERVER_TO_BALANCESERVER, atInner, 3, 4, 2048);
    json t = Get("/api/grade?direction=2&tab=1");
    EXPECT_EQ(t["title"], "MAPSERVER_TO_BALANCESERVER");
    EXPECT_EQ(t["columns"].back(), "Total2.00 kb");
    EXPECT_EQ(t["directions"].size(), 10u);
    EXPECT_EQ(t["tabs"].front(), "atNormal");
    ASSERT_EQ(t["slices"].size(), 1u);
    EXPECT_EQ(t["slices"][0]["label"], "0x3 0x4");
    EXPECT_EQ(t["slices"][0]["colour"], 0);

    ASSERT_EQ(Post("/api/grade/clear", "")->status, 200);
    EXPECT_TRUE(Get("/api/grade?direction=2&tab=1")["rows"].empty());
}

TEST_F(PackViewRoutesTest, TheMapChartComesFromTheSnapshot) {
    // Until a first snapshot is published there is nothing to draw, and the route says so with 503
    // instead of an empty chart.
    EXPECT_EQ(m_Client->Get("/api/map-chart")->status, 503);
    ConsoleSnapshot s;
    // The maps go in with the smaller one first. The chart must put map 102 with its 9 players in
    // front, and the colours follow that order.
    s.watch.mapPlayerChart = MakeMapPlayerSlices({{101, 4}, {102, 9}});
    m_Store.Publish(std::move(s));
    const json chart = Get("/api/map-chart");
    EXPECT_EQ(chart["caption"], "地图服务器人数图表");
    ASSERT_EQ(chart["slices"].size(), 2u);
    EXPECT_EQ(chart["slices"][0]["label"], "102 : 9");
    EXPECT_EQ(chart["slices"][1]["colour"], 1);
}

}  // namespace
}  // namespace MMORPG
