#pragma once
// A RunGate with its clients. Connects to the route server's RunGate listener
// and runs every client through its sessions: announce the client, learn its
// pool index, wait for the map's greeting, play (client packets for the map
// server and the game server, online returns to the route server's
// keep-alives), and, with churn, leave and log in again. Connection losses,
// refusals and kicks put clients back to logging in.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <asio.hpp>

#include "sim/SimConnection.h"

namespace MMORPG::sim {

struct SimRunGateOptions {
    int clients = 100;
    bool churn = false;                               // leave after a session and log in again
    std::chrono::milliseconds tick{100};              // one client step per tick
    int sessionTicks = 30;                            // ticks in the world before leaving (with churn)
    int gameEvery = 3;                                // one game server packet every this many ticks
    std::chrono::milliseconds loginTimeout{20000};    // a login not completed by then is a failed check
    std::chrono::milliseconds reloginDelayMax{1000};  // a client waits up to this long before it logs in again
};

class SimRunGate : public SimPeer {
public:
    SimRunGate(asio::io_context& io, std::string name, SimRunGateOptions options);

    void Connect(const std::string& host, uint16_t port);
    // Every client in the world leaves (any thread); without churn they stay out.
    void LeaveAll();
    void Stop();

    bool IsConnected() const { return m_Connected; }
    uint64_t LoginsCompleted() const { return m_LoginsCompleted; }
    uint64_t Logouts() const { return m_Logouts; }
    uint64_t Refusals() const { return m_Refusals; }
    uint64_t Kicks() const { return m_Kicks; }
    uint64_t KeepAlivesAnswered() const { return m_KeepAlives; }
    int ClientsInWorld() const { return m_InWorld; }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Offline, Announced, Registered, InWorld, Out };
    struct Client {
        State state = State::Offline;
        uint32_t sessionID = 0;
        uint32_t poolIndex = 0;
        uint32_t mapSeq = 0;
        uint32_t gameSeq = 0;
        int ticks = 0;
        Clock::time_point since{};
        Clock::time_point nextLogin{};
    };

    void TryConnect();
    void RetryLater();
    void OnConnected(asio::ip::tcp::socket socket);
    void OnLost();
    void Tick();
    void Step(int index, Client& c, Clock::time_point now);
    void Announce(int index, Client& c, Clock::time_point now);
    void Play(int index, Client& c);
    void Leave(int index, Client& c);
    void GoOffline(Client& c, Clock::time_point now);
    void SetState(Client& c, State state);
    void OnPacket(const SimPacket& packet);
    void OnClientMessage(int index, Client& c, const SimPacket& packet);
    void OnDropped(int index, Client& c, const SimPacket& packet);
    void SendFor(const Client& c, uint8_t type, const std::vector<uint8_t>& body);

    asio::io_context& m_Io;
    asio::steady_timer m_Retry;
    asio::steady_timer m_Ticker;
    asio::ip::tcp::endpoint m_Target;
    std::shared_ptr<SimConnection> m_Conn;
    SimRunGateOptions m_Options;
    std::vector<Client> m_Clients;
    std::minstd_rand m_Random;
    bool m_Stopping = false;
    std::atomic<bool> m_Connected{false};
    std::atomic<uint64_t> m_LoginsCompleted{0};
    std::atomic<uint64_t> m_Logouts{0};
    std::atomic<uint64_t> m_Refusals{0};
    std::atomic<uint64_t> m_Kicks{0};
    std::atomic<uint64_t> m_KeepAlives{0};
    std::atomic<int> m_InWorld{0};
};

}  // namespace MMORPG::sim
