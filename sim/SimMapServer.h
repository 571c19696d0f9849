#pragma once
// A map server process: connects to the route server's map server listener,
// registers its maps (registration, init complete, default maps), takes
// players in and checks what it receives for each: the map login first, then
// the enter-world message, then the client's packets complete and in order.
// It reconnects and registers again whenever its connection is lost.
//
// With SimMapActions it also plays its part of the world (SimMapServerActions.cpp):
// answers client packets, asks to move players to other maps and lines (and
// answers such asks as the destination: the source chose the outcome and
// wrote it into the request's text), saves player data, broadcasts to its
// maps, and can crash, sending every player's data first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <asio.hpp>

#include "sim/SimConnection.h"
#include "sim/SimOptions.h"
#include "sim/SimScenario.h"

namespace MMORPG::sim {

// How a change of map the source asked for is to end.
enum class SimChangeOutcome : uint8_t { Accept, Refuse, Silent, NoMap };

// The changes of map a map server took part in, readable from any thread.
struct SimChangeMapCounters {
    std::atomic<uint64_t> requested{0};
    std::atomic<uint64_t> handedOver{0};   // source: accepted, the remap sent
    std::atomic<uint64_t> arrived{0};      // destination: the remap came, the player confirmed
    std::atomic<uint64_t> refused{0};      // source: the destination's refusal came back
    std::atomic<uint64_t> timedOut{0};     // source: no answer, the route server gave up
    std::atomic<uint64_t> noMap{0};        // source: the map does not exist
    std::atomic<uint64_t> busy{0};         // source: refused at once, the route server could not take it now
    std::atomic<uint64_t> abandoned{0};    // source: the player left or a crash came between
    std::atomic<uint64_t> asksAnswered{0}; // destination
    std::atomic<uint64_t> asksIgnored{0};  // destination: kept silent on purpose
};

// Map server crashes in the cluster and recoveries from them (registered
// again): a change of map that a crash came between, or that was asked while
// a map was down, may end otherwise than asked.
struct SimCrashWatch {
    std::atomic<uint64_t> crashes{0};
    std::atomic<uint64_t> recovered{0};
};

class SimMapServer : public SimPeer {
public:
    SimMapServer(asio::io_context& io, std::string name, std::vector<SimMapSpec> maps);

    // What to do besides taking players in, where moves may go (every map of
    // the scenario), and the cluster's crash watch (may be null). Before Connect.
    void SetActions(const SimMapActions& actions, std::vector<SimMapSpec> scenario, SimCrashWatch* crashes = nullptr);

    // Connects (and reconnects after a loss) to host:port.
    void Connect(const std::string& host, uint16_t port);
    // Sends the data of every player (sub-type 81), closes the link once it
    // is written, and comes back a second later (cluster's thread).
    void Crash();
    // Dies without a word: the link closes at once, with no crash data, and
    // the server comes back a second later (cluster's thread).
    void Kill();
    // Stops reading the route server's link for `span`, and with `writesToo`
    // writing as well, as a server that hangs would (cluster's thread).
    void Hang(std::chrono::milliseconds span, bool writesToo);
    void Stop();
    // No more asks to move players (any thread); the moves under way go on.
    void StopAsking();
    // Map logins are taken and never answered (any thread): the login server,
    // waiting for this map server, keeps the players in their login wait.
    void HoldLogins() { m_HoldLogins = true; }

    bool IsConnected() const { return m_Connected; }
    // Every map of this server got the route server's line answer and reported its init.
    bool IsRegistered() const { return m_Registered; }
    uint64_t PlayersLoggedIn() const { return m_PlayersLoggedIn; }
    uint64_t PlayersInWorld() const { return m_PlayersInWorld; }
    uint64_t ClientPackets() const { return m_ClientPackets; }
    uint64_t ClientAnswers() const { return m_ClientAnswers; }
    uint64_t SavesSent() const { return m_SavesSent; }
    uint64_t BroadcastsSent() const { return m_BroadcastsSent; }
    uint64_t Crashes() const { return m_Crashes; }
    uint64_t PlayersSavedInCrashes() const { return m_CrashPlayers; }
    uint64_t SaveOutsAnswered() const { return m_SaveOuts; }
    uint64_t WorldLogicReceived() const { return m_WorldLogic; }
    const SimChangeMapCounters& ChangeMaps() const { return m_Changes; }
    const std::vector<SimMapSpec>& Maps() const { return m_Maps; }
    // Its players whose change of map is under way (cluster's thread).
    size_t PlayersMoving() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Change {
        SimChangeOutcome outcome = SimChangeOutcome::Accept;
        uint32_t destMapID = 0;
        bool lineChange = false;
        uint64_t crashesBefore = 0;
        bool mapDown = false;  // some map server was down when the move was asked
    };
    static constexpr uint32_t kNoPoolIndex = UINT32_MAX;  // a player that came by a change of map
    struct Player {
        uint32_t poolIndex = kNoPoolIndex;  // as its map login named it
        uint32_t mapID = 0;
        uint32_t indexInMap = 0;
        bool inWorld = false;
        uint32_t nextSeq = 1;
        bool moving = false;
        Change change;
    };

    void TryConnect();
    void RetryLater(std::chrono::milliseconds delay);
    void OnConnected(asio::ip::tcp::socket socket);
    void OnLost();
    void Register();
    void OnPacket(const SimPacket& packet);
    void OnInner(const SimPacket& packet);
    void OnLineAnswer(const SimPacket& packet);
    void OnMapLogin(const SimPacket& packet);
    void ForgetEarlierHolder(uint32_t poolIndex, uint32_t sessionID);
    void OnWorldLogic(const SimPacket& packet);
    void OnServerWorldLogic(const SimPacket& packet);
    void OnClientPacket(const SimPacket& packet);
    void OnSaveOut(const SimPacket& packet);
    void Welcome(uint32_t sessionID, const Player& p);
    void Send(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body);
    void SendToClient(uint32_t sessionID, const Player& p, const std::vector<uint8_t>& body);
    bool Serves(uint32_t mapID) const;
    const SimMapSpec* Spec(uint32_t mapID) const;

    // SimMapServerActions.cpp
    void StartActions();
    void Every(asio::steady_timer& timer, int ms, void (SimMapServer::*action)());
    void AskToMove();
    void OnCanChangeMap(const SimPacket& packet);
    void OnChangeMapAsk(const SimPacket& packet);
    void OnRemap(const SimPacket& packet);
    void SaveOnePlayer();
    void Broadcast();
    void BlockBroadcasts(uint32_t sessionID, const Player& p);
    bool PickDestination(const Player& p, SimChangeOutcome outcome, Change& change);
    SimChangeOutcome PickOutcome();
    bool ExpectedResult(const Change& change, uint8_t result) const;
    std::string StreamOf(uint32_t sessionID, const Player& p, bool corrupt = false) const;
    // A random player in the world here (not one on its way elsewhere); 0 when none.
    uint32_t RandomPlayerInWorld();

    asio::io_context& m_Io;
    asio::steady_timer m_Retry;
    asio::steady_timer m_ChangeTimer;
    asio::steady_timer m_SaveTimer;
    asio::steady_timer m_BroadcastTimer;
    asio::ip::tcp::endpoint m_Target;
    std::shared_ptr<SimConnection> m_Conn;
    std::vector<SimMapSpec> m_Maps;
    std::vector<SimMapSpec> m_Scenario;
    SimMapActions m_Actions;
    SimCrashWatch* m_CrashWatch = nullptr;
    std::deque<SimMapSpec> m_AwaitingAnswer;  // registered maps, in order, until the line answer comes
    std::map<uint32_t, Player> m_Players;      // by SessionID
    uint32_t m_NextIndex = 0;
    uint32_t m_BroadcastSeq = 0;
    uint64_t m_SaveCount = 0;
    std::minstd_rand m_Random;
    bool m_Stopping = false;
    bool m_Crashing = false;
    bool m_Recovering = false;  // crashed, not yet registered again
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Registered{false};
    std::atomic<bool> m_HoldLogins{false};
    std::atomic<uint64_t> m_PlayersLoggedIn{0};
    std::atomic<uint64_t> m_PlayersInWorld{0};
    std::atomic<uint64_t> m_ClientPackets{0};
    std::atomic<uint64_t> m_ClientAnswers{0};
    std::atomic<uint64_t> m_SavesSent{0};
    std::atomic<uint64_t> m_BroadcastsSent{0};
    std::atomic<uint64_t> m_Crashes{0};
    std::atomic<uint64_t> m_CrashPlayers{0};
    std::atomic<uint64_t> m_SaveOuts{0};
    std::atomic<uint64_t> m_WorldLogic{0};
    SimChangeMapCounters m_Changes;
};

}  // namespace MMORPG::sim
