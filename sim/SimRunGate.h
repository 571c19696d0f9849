#pragma once
// A RunGate with its clients. Connects to the route server's RunGate listener
// and runs every client through its sessions: announce the client, learn its
// pool index, start playing, leave with churn and log in again. Connection
// losses, refusals and kicks put clients back to logging in.
//
// Two ways to play. With `mapPlay` a client plays once its map server greeted
// it, and sends packets to the map server too: the full login through the map
// server. Without, for a route server that does not yet pass the map server's
// player packets on, a client plays once the login server has the route
// server's login-done notice for its session, and sends only what the route
// server passes on today: packets for the game server and the login server.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
    int loginEvery = 5;                               // one login server packet every this many ticks
    bool mapPlay = false;                             // play through the map server (see above)
    // Without `mapPlay`, what the other peers saw of a session (asked on the
    // peers' thread; an empty function counts as seen): the login server got
    // the login-done notice (the client starts playing), and the game server
    // got the client's packets (the login counts as completed).
    std::function<bool(uint32_t sessionID)> loginDoneSeen;
    std::function<bool(uint32_t sessionID)> gameServerReached;
    // True when a login that began at `since` waited on a map server that hung
    // meanwhile (a played fault): its time-out is counted, not failed.
    std::function<bool(uint32_t sessionID, std::chrono::steady_clock::time_point since)> loginWaitExcused;
};

class SimRunGate : public SimPeer {
public:
    SimRunGate(asio::io_context& io, std::string name, SimRunGateOptions options);

    void Connect(const std::string& host, uint16_t port);
    // Every client in the world leaves (any thread); without churn they stay out.
    void LeaveAll();
    void Stop();
    // The link breaks now, as when the RunGate process dies (cluster's thread);
    // it connects again after the usual delay and its clients log in anew.
    void DropLink();
    // Its clients in the world send `bytes` of extra map packets, as fast as
    // the ticks let them, on top of their play (cluster's thread).
    void Flood(uint64_t bytes);

    bool IsConnected() const { return m_Connected; }
    uint64_t LoginsCompleted() const { return m_LoginsCompleted; }
    uint64_t Logouts() const { return m_Logouts; }
    uint64_t Refusals() const { return m_Refusals; }
    uint64_t Kicks() const { return m_Kicks; }
    uint64_t KeepAlivesAnswered() const { return m_KeepAlives; }
    uint64_t LoginsWaitedOnAHungMap() const { return m_LoginsExcused; }
    int ClientsInWorld() const { return m_InWorld; }
    // What reached the clients from the servers.
    uint64_t MapAnswers() const { return m_MapAnswers; }
    uint64_t GameAnswers() const { return m_GameAnswers; }
    uint64_t MapBroadcasts() const { return m_MapBroadcasts; }
    uint64_t GameBroadcasts() const { return m_GameBroadcasts; }
    uint64_t MapArrivals() const { return m_MapArrivals; }  // greeted by the destination of a change of map
    uint64_t GamingNotices() const { return m_GamingNotices; }
    uint64_t LineNotices() const { return m_LineNotices; }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Offline, Announced, Registered, InWorld, Out };
    struct Client {
        State state = State::Offline;
        uint32_t sessionID = 0;
        uint32_t poolIndex = 0;
        uint32_t mapSeq = 0;
        uint32_t gameSeq = 0;
        uint32_t loginSeq = 0;
        bool counted = false;  // its login is among the completed ones
        uint32_t mapID = 0;        // as the last greeting said; 0 before the first
        uint8_t lineID = 0;
        uint32_t movingTo = 0;     // the source said the client is on its way there
        bool broadcastsOff = false;
        uint32_t nextMapAnswer = 1;
        uint32_t lastGameAnswer = 0;
        uint32_t lastGameBroadcast = 0;
        std::vector<uint32_t> pastSessions;  // packets of these are late, not misrouted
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
    void WaitForLogin(int index, Client& c, Clock::time_point now);
    void CountWhenReached(Client& c);
    void Complete(Client& c);
    void Leave(int index, Client& c);
    void GoOffline(Client& c, Clock::time_point now);
    void SetState(Client& c, State state);
    void OnPacket(const SimPacket& packet);
    void OnClientMessage(int index, Client& c, const SimPacket& packet);
    // SimRunGateClient.cpp
    bool FromThisClientsSession(Client& c, const SimPacket& packet);
    std::string CrossedDetail(const Client& c, const SimPacket& packet) const;
    void OnMapMessage(Client& c, const SimPacket& packet);
    void OnGameMessage(Client& c, const SimPacket& packet);
    void OnWelcome(Client& c, const SimPacket& packet);
    void OnLineNotice(Client& c, const SimPacket& packet);
    void ForgetSession(Client& c);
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
    uint64_t m_FloodUntilBytes = 0;
    bool m_Flooding = false;  // this tick's clients flood
    std::atomic<uint64_t> m_LoginsExcused{0};  // bytes sent at which a flood ends (0: none)
    std::atomic<bool> m_Connected{false};
    std::atomic<uint64_t> m_LoginsCompleted{0};
    std::atomic<uint64_t> m_Logouts{0};
    std::atomic<uint64_t> m_Refusals{0};
    std::atomic<uint64_t> m_Kicks{0};
    std::atomic<uint64_t> m_KeepAlives{0};
    std::atomic<int> m_InWorld{0};
    std::atomic<uint64_t> m_MapAnswers{0};
    std::atomic<uint64_t> m_GameAnswers{0};
    std::atomic<uint64_t> m_MapBroadcasts{0};
    std::atomic<uint64_t> m_GameBroadcasts{0};
    std::atomic<uint64_t> m_MapArrivals{0};
    std::atomic<uint64_t> m_GamingNotices{0};
    std::atomic<uint64_t> m_LineNotices{0};
};

}  // namespace MMORPG::sim
