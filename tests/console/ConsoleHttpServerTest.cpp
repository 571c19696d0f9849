// The console's HTTP server over real loopback sockets: what each request
// answers and which ones reach the console thread's queue.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <poll.h>

#include <thread>

#include "console/ConsoleAssets.h"
#include "console/ConsoleCommands.h"
#include "console/ConsoleHttpServer.h"
#include "console/ConsoleSnapshotStore.h"

namespace MMORPG {
namespace {

using nlohmann::json;

TEST(HttpAddressTest, ParsesAndTellsLoopbackApart) {
    // For an invalid text only the first two fields count; the loop skips the rest.
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        uint16_t port;
        bool loopback;
    };
    for (const Case& c : {
             Case{"127.0.0.1:19080", true, "127.0.0.1", 19080, true},
             Case{"127.3.4.5:1", true, "127.3.4.5", 1, true},
             Case{"localhost:8080", true, "localhost", 8080, true},
             Case{"[::1]:65535", true, "::1", 65535, true},
             Case{"0.0.0.0:19080", true, "0.0.0.0", 19080, false},
             Case{"10.1.2.3:80", true, "10.1.2.3", 80, false},
             Case{"[::]:80", true, "::", 80, false},
             Case{"example.org:80", true, "example.org", 80, false},
             Case{"127.0.0.1:0", false, "", 0, false},
             Case{"127.0.0.1:65536", false, "", 0, false},
             Case{"127.0.0.1:", false, "", 0, false},
             Case{":80", false, "", 0, false},
             Case{"[::1:80", false, "", 0, false},
             Case{"nowhere", false, "", 0, false},
         }) {
        const std::optional<HttpAddress> a = ParseHttpAddress(c.text);
        // Fatal, because a text wrongly refused or accepted makes the comparisons below
        // meaningless.
        ASSERT_EQ(a.has_value(), c.valid) << c.text;
        if (!a) continue;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
        EXPECT_EQ(IsLoopbackHost(a->host), c.loopback) << c.text;
    }
}

// Starts a server without a token before each test. The store is still empty then, so a test that
// needs views or actions calls PublishStopped first.
class ConsoleHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 takes any free port, so tests running side by side do not collide.
        ASSERT_TRUE(m_Server.Start({"127.0.0.1", 0}, error)) << error;
        m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server.Port());
        m_Client->set_connection_timeout(5);
        m_Client->set_read_timeout(5);
    }
    // The state of a stopped service: Start is allowed and Stop is not. The pool is left at its
    // default, which the kick at the end of the last test depends on.
    void PublishStopped() {
        ConsoleSnapshot s;
        s.takenAt = 7;
        s.view.caption = "RazozIdaziz";
        s.view.startEnabled = true;
        s.view.stopEnabled = false;
        m_Store.Publish(std::move(s));
    }
    httplib::Result Action(const std::string& name, bool withHeader = true) {
        httplib::Headers headers;
        // The name is spelled out instead of taken from the server's constant, so these tests fail
        // if the server begins to ask for another one.
        if (withHeader) headers.emplace("X-Console", "1");
        return m_Client->Post(("/api/" + name).c_str(), headers, "", "text/plain");
    }

    ConsoleSnapshotStore m_Store;
    ConsoleCommandQueue m_Commands;
    ConsoleHttpServer m_Server{m_Store, m_Commands};
    std::unique_ptr<httplib::Client> m_Client;  // made once the server has its port
};

TEST_F(ConsoleHttpServerTest, ViewsServeThePublishedSnapshot) {
    // Asked before anything is published, so the server has no state to show and must say so with
    // 503 instead of an empty view.
    httplib::Result r = m_Client->Get("/api/view");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << "nothing published yet";
    EXPECT_TRUE(json::parse(r->body).contains("error"));

    PublishStopped();
    for (const char* path : {"/api/view", "/api/settings", "/api/threads"}) {
        r = m_Client->Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    }
    EXPECT_EQ(json::parse(m_Client->Get("/api/view")->body)["caption"], "RazozIdaziz");
    EXPECT_TRUE(m_Commands.TakeAll().empty()) << "a GET never acts";
}

TEST_F(ConsoleHttpServerTest, ThePageIsServedFromTheBinary) {
    httplib::Result r = m_Client->Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
    // Every other embedded file must come back byte for byte under its own name; index.html was
    // already fetched as the root path.
    for (const ConsoleAsset& a : ConsoleAssets()) {
        if (a.name == "index.html") continue;
        r = m_Client->Get(("/" + std::string(a.name)).c_str());
        ASSERT_TRUE(r) << a.name;
        EXPECT_EQ(r->status, 200) << a.name;
        EXPECT_EQ(r->body, a.data) << a.name;
    }
}

TEST_F(ConsoleHttpServerTest, ActionsAreQueuedOnlyWithTheHeaderAndWhenEnabled) {
    PublishStopped();
    struct Case {
        std::string action;
        bool header;
        int status;
    };
    // The order of the rows matters, as the queue is compared with the accepted ones in sequence
    // at the end. A missing header is refused even for an enabled action, and stop gets 409
    // because of the published snapshot, not because of the request.
    for (const Case& c : {
             Case{"save", false, 403},
             Case{"start", false, 403},
             Case{"bogus", true, 404},
             Case{"stop", true, 409},  // the snapshot says Stop is not enabled
             Case{"start", true, 202},
             Case{"save", true, 202},
             Case{"apply", true, 202},
             Case{"apply-iocp-gate", true, 202},
             Case{"apply-iocp-map", true, 202},
         }) {
        httplib::Result r = Action(c.action, c.header);
        ASSERT_TRUE(r) << c.action;
        EXPECT_EQ(r->status, c.status) << c.action << " header " << c.header;
        const json body = json::parse(r->body);
        // An accepted action is answered before it has run, so its body says queued rather than
        // done.
        EXPECT_TRUE(c.status == 202 ? body.contains("queued") : body.contains("error")) << r->body;
    }
    std::vector<EConsoleAction> queued;
    for (const ConsoleCommand& c : m_Commands.TakeAll()) {
        queued.push_back(c.action);
        // Each command carries its sender's address. The client's port differs from run to run, so
        // only the part before it is compared.
        EXPECT_TRUE(c.remote.starts_with("127.0.0.1:")) << c.remote;
    }
    // Five of the nine rows, in the order they were sent; the four refused ones must leave no gap
    // or trace.
    EXPECT_EQ(queued, (std::vector<EConsoleAction>{EConsoleAction::Start, EConsoleAction::Save, EConsoleAction::Apply,
                                                   EConsoleAction::ApplyIocpGate, EConsoleAction::ApplyIocpMap}));
}

TEST_F(ConsoleHttpServerTest, BadRequestsGetAClearMessageAndChangeNothing) {
    PublishStopped();
    httplib::Result r = m_Client->Get("/api/start");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    // A 405 names the method that would work, as HTTP requires.
    EXPECT_EQ(r->get_header_value("Allow"), "POST");

    r = m_Client->Get("/api/nothing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // The message repeats the path, so whoever mistyped it can see what was asked for.
    EXPECT_NE(json::parse(r->body)["error"].get<std::string>().find("/api/nothing"), std::string::npos);

    httplib::Headers headers{{"X-Console", "1"}};
    // One byte over the limit, with the right header, so that the size is the only reason to
    // refuse it.
    r = m_Client->Post("/api/save", headers, std::string(ConsoleHttpServer::kMaxBodyBytes + 1, 'x'), "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(json::parse(r->body).contains("error"));

    EXPECT_TRUE(m_Commands.TakeAll().empty());
}

// The look-up is answered by whoever runs the queue (here a stand-in for the
// console thread); paging and action bodies are checked before anything is queued.
TEST_F(ConsoleHttpServerTest, FindWaitsForItsAnswerAndBadPagesOrBodiesAreRefused) {
    PublishStopped();
    // A second thread is needed: Post blocks the test thread until the look-up is answered, and
    // the server waits for someone to take the command and fill its promise.
    std::thread console([this] {
        // Ends after two answers, or after 100 waits of at most 100 ms, about ten seconds, so that
        // join returns even if a request never reaches the queue.
        for (int answered = 0, rounds = 0; answered < 2 && rounds < 100; ++rounds) {
            pollfd p{m_Commands.WakeFd(), POLLIN, 0};
            ::poll(&p, 1, 100);  // as the console loop waits
            for (ConsoleCommand& c : m_Commands.TakeAll()) {
                // Each command taken here must be a look-up, as found is used unchecked; the kick
                // is therefore sent after the join. Acc7 yields index 7, and another name yields
                // -1, which the server turns into the "No Exist!" message.
                c.found->set_value(c.args.accID == "Acc7" ? std::optional<int32_t>(7) : std::optional<int32_t>(-1));
                ++answered;
            }
        }
    });
    httplib::Headers headers{{"X-Console", "1"}};
    httplib::Result found = m_Client->Post("/api/find-player", headers, R"({"accID":"Acc7"})", "application/json");
    httplib::Result none = m_Client->Post("/api/find-player", headers, R"({"accID":"Nobody"})", "application/json");
    // Joined before the assertion: leaving the test with a running std::thread object would end
    // the whole process.
    console.join();
    ASSERT_TRUE(found && none);
    EXPECT_EQ(json::parse(found->body), json::parse(R"({"found":true,"poolIndex":7})"));
    EXPECT_EQ(json::parse(none->body)["message"], "No Exist!");

    // Each path has one fault: a negative offset, an unknown list, an offset that is no number,
    // and a count that is too large. The same query with offset 0 and count 5 passes below.
    for (const char* path : {"/api/players?list=pool&offset=-1&count=5", "/api/players?list=nope&offset=0&count=5",
                             "/api/players?list=pool&offset=x&count=5", "/api/players?list=online&offset=0&count=501"}) {
        httplib::Result r = m_Client->Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 400) << path;
    }
    httplib::Result r = m_Client->Get("/api/players?list=pool&offset=0&count=5");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The GET also leaves its window in the store, here offset 0 and count 5.
    EXPECT_EQ(m_Store.PlayerRows(false), (PlayerWindow{0, 5})) << "the next snapshot copies what the page shows";

    // Even index 0 is past the end of an empty pool.
    r = m_Client->Post("/api/kick-players", headers, R"({"indexes":[0]})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << "the snapshot has no pool";
    EXPECT_NE(json::parse(r->body)["error"].get<std::string>().find("kick-players: "), std::string::npos);
    EXPECT_TRUE(m_Commands.TakeAll().empty());
}

}  // namespace
}  // namespace MMORPG
