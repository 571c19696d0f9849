#pragma once
// The web console's HTTP server: the page, GETs of the published snapshot,
// and POSTs that queue actions for the console thread. It runs on its own
// threads and never touches the controller or the service.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace MMORPG {

class ConsoleSnapshotStore;
class ConsoleCommandQueue;
class ConsoleToken;
struct ConsoleCommand;

struct HttpAddress {
    std::string host;  // without the brackets of an IPv6 literal
    uint16_t port = 0;
};

// "ADDR:PORT" or "[V6]:PORT" with a port of 1 to 65535; nullopt otherwise.
std::optional<HttpAddress> ParseHttpAddress(const std::string& text);
// 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackHost(const std::string& host);

class ConsoleHttpServer {
public:
    // The header every action must carry: a page of another site cannot set
    // it without the server's consent, so a cross-site form cannot act.
    static constexpr const char* kActionHeader = "X-Console";
    static constexpr size_t kMaxBodyBytes = 16384;
    // How long a player look-up may take before the request is answered 504.
    static constexpr int kFindWaitMs = 3000;

    ConsoleHttpServer(ConsoleSnapshotStore& store, ConsoleCommandQueue& commands);
    ~ConsoleHttpServer();
    ConsoleHttpServer(const ConsoleHttpServer&) = delete;
    ConsoleHttpServer& operator=(const ConsoleHttpServer&) = delete;

    // Binds and starts serving; false with `error` set when it cannot bind.
    // Port 0 takes a free one (tests), which Port() then tells.
    // Before Start: every request must then carry `token` (see ConsoleToken).
    void RequireToken(std::string_view token);
    bool Start(const HttpAddress& address, std::string& error);
    void Stop();
    uint16_t Port() const { return m_Port; }
    // Routes of views that serve themselves (the packet views); before Start.
    httplib::Server& Server() { return *m_Server; }

private:
    void Route();
    void GetPlayers(const httplib::Request& req, httplib::Response& res);
    void FindPlayer(ConsoleCommand command, httplib::Response& res);
    bool CheckToken(const httplib::Request& req, httplib::Response& res) const;

    ConsoleSnapshotStore& m_Store;
    ConsoleCommandQueue& m_Commands;
    std::unique_ptr<httplib::Server> m_Server;
    std::unique_ptr<ConsoleToken> m_Token;  // null: loopback without a token
    std::thread m_Thread;
    std::atomic<bool> m_Ended{false};
    uint16_t m_Port = 0;
};

}  // namespace MMORPG
