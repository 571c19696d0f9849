#pragma once
// The baselines the route server is set against: bare in-process Asio relays,
// one thread each, that do the least a router of client packets does. The
// benchmarks write the same packets through them, into the same simulated
// peers, as through the route server.
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "ClusterRig.h"
#include "packet/VoPackageDispatcher.h"
#include "packet/tagPackHead.h"

namespace bench {

// Reads what the RunGate side writes and writes it on to the game-server side
// (the sim's center gate); what comes back is read and dropped. A byte relay
// passes the bytes unchanged; a framing relay cuts every frame out, addresses
// it to the game server as the route server does, and frames it again into
// one output buffer per read.
class BareRelay {
public:
    explicit BareRelay(bool framing);
    ~BareRelay();
    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;

    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }
    // Takes the RunGate side's connection (already made), connects to `target` and starts relaying.
    bool Start(uint16_t target);
    // The relay thread's CPU time (a few ms in all: the tick-grained /proc figures would round it to 0).
    double CpuSeconds() const;

private:
    void Relay();
    void OnPayload(const uint8_t* payload, size_t length);
    void Drain();

    const bool m_Framing;
    asio::io_context m_Io;
    asio::ip::tcp::acceptor m_Acceptor;
    asio::ip::tcp::socket m_From{m_Io};
    asio::ip::tcp::socket m_To{m_Io};
    std::array<uint8_t, 1 << 16> m_Buffer{};
    std::array<uint8_t, 4096> m_Back{};
    MMORPG::VoPackageDispatcher m_Cutter;
    std::vector<uint8_t> m_Out;
    clockid_t m_CpuClock{};
    std::thread m_Thread;
};

// Relays client packets between RunGate connections and the map servers, and
// with a center gate the game server's packets too: cuts every frame, finds
// the player by its pool index (up), by its index in the map server or its
// session (down), re-addresses the header and frames it into the output of
// its connection, written whole once the last write ended. Before the traffic
// it takes the players in on the map servers itself (map login, then
// enter-world), as the route server's login would. Client packets 2, ... go
// to the map server, the others to the game server when there is one.
class ClientRelay {
public:
    // Listens for `runGates` RunGate connections, each on a port of its own,
    // and for `mapServers` map servers.
    ClientRelay(size_t runGates, size_t mapServers);
    ~ClientRelay();
    ClientRelay(const ClientRelay&) = delete;
    ClientRelay& operator=(const ClientRelay&) = delete;

    uint16_t RunGatePort(size_t runGate = 0) const { return m_RunGateAcceptors.at(runGate)->local_endpoint().port(); }
    uint16_t MapPort() const { return m_MapAcceptor.local_endpoint().port(); }

    // Takes the RunGate connections and the map servers' (all made or under
    // way), connects to the center gate unless its port is 0, and starts relaying.
    bool Start(uint16_t centerGatePort = 0);
    // Every map server registered its map.
    bool MapsKnown() const { return m_MapsKnown.load() == m_MapServers; }
    // Logs `count` clients of RunGate connection `runGate` in, the first of
    // them in slot `firstSlot`: slot s has session BlastingRunGate::kFirstSession
    // + s (as MakeUpSessions gives them) and goes to map server s % n; its
    // index in the RunGate is s - firstSlot.
    void TakePlayersIn(size_t runGate, uint16_t firstSlot, uint16_t count);
    // The relay thread's CPU time.
    double CpuSeconds() const;

private:
    enum class Side { RunGate, Map, Center };
    struct Link;
    struct Player {
        Link* runGate = nullptr;
        Link* map = nullptr;
        uint32_t sessionID = 0;
        uint16_t indexInRunGate = 0;
        uint16_t indexInMap = 0;
    };

    std::unique_ptr<Link> MakeLink(Side side, asio::ip::tcp::socket socket);
    std::unique_ptr<Link> Accept(Side side, asio::ip::tcp::acceptor& acceptor);
    void Read(Link& link);
    void Flush();
    static void OnFrame(Link& link, const uint8_t* payload, size_t length);
    void Up(Link& from, MMORPG::tagPackHead head, std::span<const uint8_t> body);
    void FromMap(Link& map, MMORPG::tagPackHead head, std::span<const uint8_t> body);
    void FromCenter(MMORPG::tagPackHead head, std::span<const uint8_t> body);
    void Down(const Player& p, MMORPG::tagPackHead head, std::span<const uint8_t> body);
    void LogIn(uint16_t slot, Link& map);

    const size_t m_MapServers;
    asio::io_context m_Io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> m_RunGateAcceptors;
    asio::ip::tcp::acceptor m_MapAcceptor;
    std::vector<std::unique_ptr<Link>> m_RunGates;
    std::vector<std::unique_ptr<Link>> m_Maps;
    std::unique_ptr<Link> m_Center;  // none without a center gate
    std::vector<Player> m_Players;   // by slot; the relay thread's
    std::atomic<size_t> m_MapsKnown{0};
    clockid_t m_CpuClock{};
    std::thread m_Thread;
};

}  // namespace bench
