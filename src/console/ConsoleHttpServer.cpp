/*
 * Serves the console page, JSON views, metrics and the action endpoints over HTTP. Views are
 * rendered from an immutable snapshot taken from the store, and actions are checked against the
 * latest snapshot and then queued, so a handler does not wait for the console thread except in a
 * metrics scrape or a player look-up. Routes are registered in the constructor; a token, if
 * wanted, has to be set before Start, which binds first and only then launches the listening
 * thread. Stop ends that thread and is also run by the destructor.
 */
#include "console/ConsoleHttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "console/ConsoleAssets.h"
#include "console/ConsoleCommands.h"
#include "console/ConsoleJson.h"
#include "console/ConsoleMetrics.h"
#include "console/ConsoleSnapshotStore.h"
#include "console/ConsoleToken.h"
#include "runtime/Clock.h"

namespace MMORPG {
namespace {

// Used for error answers too, so a client can parse a failure the same way as a result.
constexpr const char* kJson = "application/json; charset=utf-8";
// Few people look at one console: two workers keep it off the routing cores.
constexpr size_t kWorkers = 2;
// A scrape waits this long at most for the console thread's next snapshot.
constexpr std::chrono::milliseconds kMetricsWait{1000};

// Chosen by file ending alone; an ending not listed here is sent as plain bytes, which a browser
// will not run or show as a page.
std::string_view ContentType(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void SendError(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(ErrorJson(text), kJson);
}

}  // namespace

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8080" gives "[::1]"
// and "8080", and the brackets are then removed to leave "::1".
std::optional<HttpAddress> ParseHttpAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // At most five digits reach stoi, so it can neither throw nor overflow; 99999 is the largest
    // value and the range check below turns it away.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return std::nullopt;
    if (host.front() == '[') {
        // The shortest bracketed host accepted has one character between the brackets, so "[]" is
        // refused.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    return HttpAddress{host, static_cast<uint16_t>(number)};
}

// Works on the text only and resolves no names: apart from "localhost", a host name is reported as
// not loopback even if it would resolve to one.
bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

ConsoleHttpServer::ConsoleHttpServer(ConsoleSnapshotStore& store, ConsoleCommandQueue& commands)
    : m_Store(store), m_Commands(commands), m_Server(std::make_unique<httplib::Server>()) {
    // Each worker serves one request at a time, so a look-up waiting for its answer occupies half
    // of the pool.
    m_Server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // httplib rejects a longer body itself, before an action handler sees it.
    m_Server->set_payload_max_length(kMaxBodyBytes);
    // A kept-alive connection holds its worker until it times out: a browser's
    // idle ones would leave the page's next requests waiting for seconds.
    m_Server->set_keep_alive_max_count(1);
    // All routes exist before the server can listen, so the listening thread never sees a
    // half-filled table.
    Route();
}

ConsoleHttpServer::~ConsoleHttpServer() { Stop(); }

// Binding happens on the caller's thread so that a failure can be returned; the new thread only
// runs the accept loop, which blocks until Stop.
bool ConsoleHttpServer::Start(const HttpAddress& address, std::string& error) {
    int port = address.port;
    if (port == 0)
        port = m_Server->bind_to_any_port(address.host);
    else if (!m_Server->bind_to_port(address.host, port))
        port = -1;
    // Both ways of binding meet here: a failure leaves -1 and a success the real port, which for a
    // request of port 0 is the one the system picked.
    if (port <= 0) {
        error = std::strerror(errno);
        return false;
    }
    m_Port = static_cast<uint16_t>(port);
    m_Thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "ConsoleHttp");
        m_Server->listen_after_bind();
        // Set when the loop returns for whatever reason, so that a listen failing at once also
        // ends the wait in Start.
        m_Ended.store(true);
    });
    // A stop before the loop runs would be missed and leave Stop waiting for ever.
    while (!m_Server->is_running() && !m_Ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Does nothing when Start was not called, when it failed to bind or when the thread is already
// joined, so an explicit Stop followed by the destructor is fine.
void ConsoleHttpServer::Stop() {
    if (!m_Thread.joinable()) return;
    m_Server->stop();
    m_Thread.join();
}

void ConsoleHttpServer::RequireToken(std::string_view token) {
    m_Token = std::make_unique<ConsoleToken>(token);
    // The pre-routing handler runs ahead of every route, including those added through Server().
    // Handled ends the request with the answer CheckToken wrote; Unhandled lets routing go on. It
    // is installed only after m_Token is set, because CheckToken dereferences it.
    m_Server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return CheckToken(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
    });
}

// False when it answered the request itself: 401 without the token, or the
// page opened with its token, which goes into a cookie and out of the address bar.
bool ConsoleHttpServer::CheckToken(const httplib::Request& req, httplib::Response& res) const {
    const std::string query = req.get_param_value("token");
    if (!m_Token->Admits(req.get_header_value("Authorization"), query, req.get_header_value("Cookie"))) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"console\"");
        SendError(res, 401,
                  "this console needs its token: send the header Authorization: Bearer TOKEN, "
                  "or open the page as /?token=TOKEN");
        return false;
    }
    // Only opening the page itself trades the token for a cookie; an API call that carries it in
    // the query goes straight to its route.
    if (query.empty() || req.method != "GET" || req.path != "/") return true;
    res.set_header("Set-Cookie", std::string(ConsoleToken::kCookieName) + "=" + query +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    // 303 makes the browser load "/" anew with the cookie, and that request has no token in its
    // query, so it does not redirect again.
    res.set_redirect("/", 303);
    return false;
}

void ConsoleHttpServer::Route() {
    httplib::Server& s = *m_Server;
    for (const ConsoleAsset& asset : ConsoleAssets()) {
        // The index page answers at the root; other assets keep their file name, so "app.js" would
        // be served as "/app.js".
        const std::string path = asset.name == "index.html" ? "/" : "/" + std::string(asset.name);
        s.Get(path, [asset](const httplib::Request&, httplib::Response& res) {
            // A browser may keep its copy but has to ask again before using it, so a newly
            // installed server does not run with an old page.
            res.set_header("Cache-Control", "no-cache");
            res.set_content(asset.data.data(), asset.data.size(), std::string(ContentType(asset.name)).c_str());
        });
    }

    using Render = std::string (*)(const ConsoleSnapshot&);
    // Wraps a render function in a handler. The inner lambda copies the function pointer, since it
    // outlives this call.
    auto view = [this](Render render) {
        return [this, render](const httplib::Request&, httplib::Response& res) {
            // The shared pointer keeps this snapshot alive while it is rendered, even if the store
            // publishes a newer one meanwhile.
            const std::shared_ptr<const ConsoleSnapshot> snapshot = m_Store.Latest();
            if (!snapshot) return SendError(res, 503, "the console has no snapshot yet; try again in a second");
            res.set_header("Cache-Control", "no-store");
            res.set_content(render(*snapshot), kJson);
        };
    };
    s.Get("/api/view", view(&ViewJson));
    s.Get("/api/settings", view(&SettingsJson));
    s.Get("/api/threads", view(&ThreadsJson));
    s.Get("/api/watch", view(&WatchJson));
    s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        const std::shared_ptr<const ConsoleSnapshot> snapshot = m_Store.Fresh(GetTickMs(), kMetricsWait);
        if (!snapshot) return SendError(res, 503, "the console has no snapshot yet; try again in a second");
        res.set_content(MetricsText(snapshot->watch.metrics), kMetricsContentType);
    });
    s.Get("/api/players", [this](const httplib::Request& req, httplib::Response& res) { GetPlayers(req, res); });

    // Checks run from cheap to specific: unknown action 404, missing header 403, button disabled
    // 409, bad arguments 400, queue full 503. Passing them all gives 202, which means queued and
    // not yet done.
    s.Post(R"(/api/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<EConsoleAction> action = ConsoleActionByName(req.matches[1].str());
        if (!action) return SendError(res, 404, "no such action: " + req.matches[1].str());
        if (req.get_header_value(kActionHeader) != "1")
            return SendError(res, 403, std::string("actions need the header ") + kActionHeader + ": 1");
        // One snapshot serves both the button check and the argument check. Before the first one
        // exists, start and stop are let through and the controller decides.
        const std::shared_ptr<const ConsoleSnapshot> snapshot = m_Store.Latest();
        if (snapshot && ((*action == EConsoleAction::Start && !snapshot->view.startEnabled) ||
                         (*action == EConsoleAction::Stop && !snapshot->view.stopEnabled)))
            return SendError(res, 409, std::string(ConsoleActionName(*action)) + " is not enabled now");
        std::string error;
        std::optional<ConsoleArgs> args = ParseActionArgs(*action, req.body, snapshot.get(), error);
        if (!args) return SendError(res, 400, std::string(ConsoleActionName(*action)) + ": " + error);
        ConsoleCommand command{*action, req.remote_addr + ":" + std::to_string(req.remote_port), std::move(*args)};
        if (*action == EConsoleAction::FindPlayer) return FindPlayer(std::move(command), res);
        if (!m_Commands.Push(std::move(command))) return SendError(res, 503, "too many actions waiting; try again");
        res.status = 202;
        res.set_content(QueuedJson(ConsoleActionName(*action)), kJson);
    });
    // A GET never acts: say so instead of a bare 404.
    s.Get(R"(/api/(start|stop|save|apply|apply-iocp-gate|apply-iocp-map|find-player|kick-players|watch-player|)"
          R"(kick-rungate|enable-watch|clear-grade|reset-map-player|force-version|delete-family|debug-module|set-setting))",
          [](const httplib::Request&, httplib::Response& res) {
              res.set_header("Allow", "POST");
              SendError(res, 405, "actions are POST only");
          });
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // httplib also calls this for errors the handlers answered themselves; their text is kept.
        if (!res.body.empty()) return;
        if (res.status == 404) return SendError(res, 404, "not found: " + req.path);
        if (req.method == "POST" && !req.has_header("Content-Length"))
            return SendError(res, res.status, "a POST needs a Content-Length header (0 for an action)");
        SendError(res, res.status, "bad request");
    });
}

// Asking for rows is separate from getting them: the request is noted in the store and the answer
// comes from the snapshot already published. Rows it lacks are sent as null, and a later poll can
// find them.
void ConsoleHttpServer::GetPlayers(const httplib::Request& req, httplib::Response& res) {
    const std::string list = req.get_param_value("list");
    if (list != "pool" && list != "online") return SendError(res, 400, "list must be pool or online");
    int32_t offset = 0;
    int32_t count = 0;
    // A missing parameter reads as an empty string, which makes stoi throw and so ends in the same
    // 400 as text that is no number.
    try {
        offset = std::stoi(req.get_param_value("offset"));
        count = std::stoi(req.get_param_value("count"));
    } catch (const std::exception&) {
        return SendError(res, 400, "offset and count must be integers");
    }
    if (offset < 0 || count < 0 || count > ConsoleSnapshotStore::kMaxPageRows)
        return SendError(res, 400, "offset must be 0 or more and count 0 to " +
                                       std::to_string(ConsoleSnapshotStore::kMaxPageRows));
    const bool online = list == "online";
    m_Store.AskPlayerRows(online, {offset, count});
    const std::shared_ptr<const ConsoleSnapshot> snapshot = m_Store.Latest();
    if (!snapshot) return SendError(res, 503, "the console has no snapshot yet; try again in a second");
    res.set_header("Cache-Control", "no-store");
    res.set_content(PlayersJson(*snapshot, online, offset, count), kJson);
}

// The one action with an answer: the HTTP worker waits for the scheduler's look-up, bounded.
void ConsoleHttpServer::FindPlayer(ConsoleCommand command, httplib::Response& res) {
    auto reply = std::make_shared<FindPlayerReply>();
    std::future<std::optional<int32_t>> answer = reply->get_future();
    // The promise is moved away so that this worker keeps only the future. If the command is
    // dropped unanswered, the last reference goes with it, and get() throws instead of the wait
    // running to its limit.
    command.found = std::move(reply);
    if (!m_Commands.Push(std::move(command))) return SendError(res, 503, "too many actions waiting; try again");
    // A late answer is harmless: the promise belongs to the command and its callback, not to this
    // stack frame.
    if (answer.wait_for(std::chrono::milliseconds(kFindWaitMs)) != std::future_status::ready)
        return SendError(res, 504, "the service did not answer the look-up in time");
    std::optional<int32_t> poolIndex;
    try {
        poolIndex = answer.get();
    } catch (const std::future_error&) {  // dropped by a Stop before it ran
    }
    // Reached both by a nullopt reply and by a dropped command. A player who does not exist is no
    // error and arrives as -1.
    if (!poolIndex) return SendError(res, 409, "the service is not running");
    res.set_content(FoundJson(*poolIndex), kJson);
}

}  // namespace MMORPG
