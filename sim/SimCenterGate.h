#pragma once
// The center gate the route server connects to, with the login, data and game
// servers behind it. One route server link at a time; the listener stays open,
// so a dropped link can come back.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <asio.hpp>

#include "sim/SimConnection.h"
#include "sim/SimDataServer.h"
#include "sim/SimGameServer.h"
#include "sim/SimLoginServer.h"

namespace MMORPG::sim {

class SimCenterGate : public SimPeer {
public:
    SimCenterGate(asio::io_context& io, std::vector<SimMapSpec> maps, bool loginWaitsForMapServer = true);

    // Binds and listens (port 0: any free port); false with `error` set on failure.
    bool Listen(const std::string& host, uint16_t port, std::string* error);
    uint16_t Port() const { return m_Port; }
    // Closes the route server's link every `period` (0: never), as a crashed
    // center gate would.
    void DropLinkEvery(std::chrono::seconds period);
    // Closes the current link now (any thread).
    void DropLink();
    // Sends a packet over the link as a server behind the gate would (any
    // thread): for tests of what the sim's servers never say on their own.
    void Inject(const tagPackHead& head, std::vector<uint8_t> body);
    // Sends bytes that are no frame over the link (any thread).
    void InjectRaw(std::vector<uint8_t> bytes);
    void Stop();

    bool IsLinked() const { return m_Linked; }
    uint64_t LinksAccepted() const { return m_LinksAccepted; }
    SimLoginServer& LoginServer() { return m_Login; }
    SimDataServer& DataServer() { return m_Data; }
    SimGameServer& GameServer() { return m_Game; }

private:
    void Accept();
    void OnLink(asio::ip::tcp::socket socket);
    void OnPacket(const SimPacket& packet);
    void OnLinkLost();
    void CloseLink();
    void ScheduleDrop();
    void TickGameServer();
    void Send(const tagPackHead& head, std::span<const uint8_t> body);

    asio::io_context& m_Io;
    asio::ip::tcp::acceptor m_Acceptor;
    asio::steady_timer m_DropTimer;
    asio::steady_timer m_GameTimer;  // the game server's own sends, while linked
    std::chrono::seconds m_DropPeriod{0};
    std::shared_ptr<SimConnection> m_Link;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Linked{false};
    std::atomic<uint64_t> m_LinksAccepted{0};
    SimLoginServer m_Login;
    SimDataServer m_Data;
    SimGameServer m_Game;
};

}  // namespace MMORPG::sim
