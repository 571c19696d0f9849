// What the console's HTTP server lets through over real loopback sockets once
// it asks for a token, and how it answers bad actions: each request with the
// status it gets, and what reached the console thread's queue.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "console/ConsoleCommands.h"
#include "console/ConsoleHttpServer.h"
#include "console/ConsoleSnapshotStore.h"
#include "runtime/Clock.h"

namespace MMORPG {
namespace {

using nlohmann::json;

constexpr const char* kToken = "s3cret-Token_0123456789";

// One request and the status it must get. The tables fill it by position, so a new or moved field
// changes the meaning of the rows.
struct Request {
    std::string method;
    std::string path;
    std::string authorization;  // the whole header, or empty for none
    std::string cookie;
    bool actionHeader = false;
    std::string body;
    int status = 0;
};

// Runs a real server with its own store and queue. A test calls Serve first, since m_Client is
// null until then, sends its rows through Check and reads with Queued what got through.
class ConsoleHttpSecurityTest : public ::testing::Test {
protected:
    void Serve(bool withToken) {
        // Set before Start, so that the very first request already meets the token.
        if (withToken) m_Server.RequireToken(kToken);
        std::string error;
        // Port 0 lets the system pick a free port, which Port() then tells the client.
        ASSERT_TRUE(m_Server.Start({"127.0.0.1", 0}, error)) << error;
        m_Client = std::make_unique<httplib::Client>("127.0.0.1", m_Server.Port());
        m_Client->set_read_timeout(5);
        ConsoleSnapshot s;
        // The manual clock stands at 1000 and no test here moves it, so the snapshot does not age
        // during a test.
        s.takenAt = GetTickMs();
        s.view.startEnabled = true;
        // Pool indexes 0 to 2 exist; the kick rows rely on 3 being the first one past the end.
        s.watch.pool.total = 3;
        m_Store.Publish(std::move(s));
    }
    // An empty authorization or cookie leaves its header out altogether instead of sending it
    // empty. Any method but GET goes out as a POST with a JSON content type, even when the body is
    // not JSON.
    httplib::Result Send(const Request& r) {
        httplib::Headers headers;
        if (!r.authorization.empty()) headers.emplace("Authorization", r.authorization);
        if (!r.cookie.empty()) headers.emplace("Cookie", r.cookie);
        if (r.actionHeader) headers.emplace(ConsoleHttpServer::kActionHeader, "1");
        if (r.method == "GET") return m_Client->Get(r.path.c_str(), headers);
        return m_Client->Post(r.path.c_str(), headers, r.body, "application/json");
    }
    void Check(const std::vector<Request>& requests) {
        for (const Request& r : requests) {
            const httplib::Result res = Send(r);
            // Without a response there is nothing to compare, so the table ends here; a wrong
            // status below is only noted and the remaining rows still run.
            ASSERT_TRUE(res) << r.method << " " << r.path;
            EXPECT_EQ(res->status, r.status) << r.method << " " << r.path << " [" << r.authorization << "] [" << r.cookie
                                             << "] " << r.body << " -> " << res->body;
            // Refusals must be JSON with an error field too; a plain-text body makes parse throw,
            // which fails the test.
            if (res->status >= 400) {
                EXPECT_TRUE(json::parse(res->body).contains("error")) << res->body;
            }
        }
    }
    // Takes the commands out of the queue, so a second call sees only what was queued after the
    // first.
    std::vector<EConsoleAction> Queued() {
        std::vector<EConsoleAction> actions;
        for (const ConsoleCommand& c : m_Commands.TakeAll()) actions.push_back(c.action);
        return actions;
    }

    ScopedManualClock m_Clock{1000};
    ConsoleSnapshotStore m_Store;
    ConsoleCommandQueue m_Commands;
    // Declared after the store and the queue it works on, so that it is destroyed before them.
    ConsoleHttpServer m_Server{m_Store, m_Commands};
    std::unique_ptr<httplib::Client> m_Client;
};

TEST_F(ConsoleHttpSecurityTest, WithATokenEveryRequestNeedsIt) {
    Serve(true);
    const std::string bearer = std::string("Bearer ") + kToken;
    const std::string cookie = std::string("console_token=") + kToken;
    // The token is checked before the route and the body: an unknown path gives 401 rather than
    // 404, and a body one byte over the limit gives 401 rather than 413. The later rows show the
    // accepted carriers, which are the Bearer header, the cookie and the query. For an action the
    // cookie also needs the action header.
    Check({
        {"GET", "/", "", "", false, "", 401},
        {"GET", "/app.js", "", "", false, "", 401},
        {"GET", "/api/view", "", "", false, "", 401},
        {"GET", "/metrics", "", "", false, "", 401},
        {"GET", "/metrics", "Bearer wrong-token-0123456789", "", false, "", 401},
        {"GET", "/metrics", std::string("Basic ") + kToken, "", false, "", 401},
        {"GET", "/api/view", "", "console_token=wrong", false, "", 401},
        {"GET", "/nothing", "", "", false, "", 401},  // no route is told to a stranger
        {"POST", "/api/save", "", "", true, "", 401},
        {"POST", "/api/save", "", "", true, std::string(ConsoleHttpServer::kMaxBodyBytes + 1, 'x'), 401},
        {"GET", "/metrics", bearer, "", false, "", 200},
        {"GET", "/app.js", "", cookie, false, "", 200},
        {"GET", "/api/view", "", cookie, false, "", 200},
        {"GET", std::string("/api/view?token=") + kToken, "", "", false, "", 200},
        {"POST", "/api/save", bearer, "", true, "", 202},
        {"POST", "/api/save", "", cookie, false, "", 403},  // the cookie alone cannot act
    });
    // One entry for two POSTs with a good token: the 403 one left nothing behind.
    EXPECT_EQ(Queued(), std::vector<EConsoleAction>{EConsoleAction::Save});

    // Sent without Check, because the headers matter here; the status 0 in the row is not
    // compared.
    const httplib::Result wrong = Send({"GET", "/api/view", "", "", false, "", 0});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->get_header_value("WWW-Authenticate"), "Bearer realm=\"console\"");
    EXPECT_NE(json::parse(wrong->body)["error"].get<std::string>().find("token"), std::string::npos);
}

// The page opened as /?token=... keeps the token in a cookie its script and
// asset requests carry, and leaves the address bar without it.
TEST_F(ConsoleHttpSecurityTest, ThePageOpenedWithItsTokenSetsAnHttpOnlyCookie) {
    Serve(true);
    // The client does not follow redirects by default, so the 303 itself and its cookie can be
    // examined.
    const httplib::Result r = m_Client->Get((std::string("/?token=") + kToken).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    const std::string cookie = r->get_header_value("Set-Cookie");
    // The semicolon right after the token shows that the value ends there and the attributes
    // follow.
    EXPECT_TRUE(cookie.starts_with(std::string("console_token=") + kToken + ";")) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;

    // The client keeps no cookies, so the name=value part before the first semicolon is sent back
    // by hand, as a browser would.
    const httplib::Result page = m_Client->Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");

    const httplib::Result wrong = m_Client->Get("/?token=not-the-token-0123456789");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    // A wrong token must not be stored, or the page would go on sending it.
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

// Without a token (loopback) nothing is asked; actions are still POSTs with the
// page's header, bodies are bounded and of the right types, and a refused one
// reaches nothing.
TEST_F(ConsoleHttpSecurityTest, BadActionsAreRefusedWithAClearStatusAndQueueNothing) {
    Serve(false);
    // The rows run from wrong method (405) and missing action header (403) to an oversized body
    // (413), bad contents (400) and an unknown action (404). Values are not converted: the text
    // "1" is no index list and 1.5 is no index.
    Check({
        {"GET", "/", "", "", false, "", 200},
        {"GET", "/metrics", "", "", false, "", 200},
        {"GET", "/api/start", "", "", false, "", 405},
        {"GET", "/api/kick-players", "", "", false, "", 405},
        {"POST", "/api/start", "", "", false, "", 403},
        {"POST", "/api/kick-players", "", "", false, R"({"indexes":[1]})", 403},
        {"POST", "/api/kick-players", "", "", true, std::string(ConsoleHttpServer::kMaxBodyBytes + 1, ' '), 413},
        {"POST", "/api/kick-players", "", "", true, "not json", 400},
        {"POST", "/api/kick-players", "", "", true, "[1]", 400},
        {"POST", "/api/kick-players", "", "", true, R"({"indexes":"1"})", 400},
        {"POST", "/api/kick-players", "", "", true, R"({"indexes":[1.5]})", 400},
        {"POST", "/api/kick-players", "", "", true, R"({"indexes":[3]})", 400},  // past the pool
        {"POST", "/api/find-player", "", "", true, R"({"accID":7})", 400},
        {"POST", "/api/enable-watch", "", "", true, R"({"on":"true"})", 400},
        {"POST", "/api/delete-family", "", "", true, R"({"family":"9"})", 400},
        {"POST", "/api/force-version", "", "", true, R"({"version":1})", 400},
        {"POST", "/api/set-setting", "", "", true, R"({"key":"edtServerNO","value":"3"})", 400},
        {"POST", "/api/no-such-action", "", "", true, "", 404},
    });
    // Has to come before the accepted kick below. That one then shows that the queue does take a
    // valid request, so the emptiness here means something.
    EXPECT_TRUE(Queued().empty());
    Check({{"POST", "/api/kick-players", "", "", true, R"({"indexes":[0,2]})", 202}});
    EXPECT_EQ(Queued(), std::vector<EConsoleAction>{EConsoleAction::KickPlayers});
}

}  // namespace
}  // namespace MMORPG
