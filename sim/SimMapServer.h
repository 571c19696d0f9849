#pragma once
// A map server process: connects to the route server's map server listener,
// registers its maps (registration, init complete, default maps), takes
// players in and checks what it receives for each: the map login first, then
// the enter-world message, then the client's packets complete and in order.
// It reconnects and registers again whenever its connection is lost.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "sim/SimConnection.h"
#include "sim/SimScenario.h"

namespace MMORPG::sim {

class SimMapServer : public SimPeer {
public:
    SimMapServer(asio::io_context& io, std::string name, std::vector<SimMapSpec> maps);

    // Connects (and reconnects after a loss) to host:port.
    void Connect(const std::string& host, uint16_t port);
    void Stop();

    bool IsConnected() const { return m_Connected; }
    // Every map of this server got the route server's line answer and reported its init.
    bool IsRegistered() const { return m_Registered; }
    uint64_t PlayersLoggedIn() const { return m_PlayersLoggedIn; }
    uint64_t PlayersInWorld() const { return m_PlayersInWorld; }
    uint64_t ClientPackets() const { return m_ClientPackets; }
    const std::vector<SimMapSpec>& Maps() const { return m_Maps; }

private:
    struct Player {
        uint32_t mapID = 0;
        uint32_t indexInMap = 0;
        bool inWorld = false;
        uint32_t nextSeq = 1;
    };

    void TryConnect();
    void RetryLater();
    void OnConnected(asio::ip::tcp::socket socket);
    void OnLost();
    void Register();
    void OnPacket(const SimPacket& packet);
    void OnInner(const SimPacket& packet);
    void OnMapLogin(const SimPacket& packet);
    void OnWorldLogic(const SimPacket& packet);
    void OnClientPacket(const SimPacket& packet);
    void Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body);
    bool Serves(uint32_t mapID) const;

    asio::io_context& m_Io;
    asio::steady_timer m_Retry;
    asio::ip::tcp::endpoint m_Target;
    std::shared_ptr<SimConnection> m_Conn;
    std::vector<SimMapSpec> m_Maps;
    std::deque<SimMapSpec> m_AwaitingAnswer;  // registered maps, in order, until the line answer comes
    std::map<uint32_t, Player> m_Players;      // by SessionID
    uint32_t m_NextIndex = 0;
    bool m_Stopping = false;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Registered{false};
    std::atomic<uint64_t> m_PlayersLoggedIn{0};
    std::atomic<uint64_t> m_PlayersInWorld{0};
    std::atomic<uint64_t> m_ClientPackets{0};
};

}  // namespace MMORPG::sim
