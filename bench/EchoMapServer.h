#pragma once
// The map server of the latency benchmark: it answers each client packet by
// sending it straight back, so that a round trip measures the route server
// (or the relay) and no map server's work.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "FrameStream.h"
#include "sim/SimScenario.h"

namespace bench {

// The one map of the latency cluster, served by the echo map server.
const MMORPG::sim::SimMapSpec& EchoMap();

// A map server serving EchoMap(): registers and initialises its map, takes
// each player its map login names in (index 100, 101, ...), greets it once it
// entered the world (3, 1, MapID), and answers each client packet 2, 1, ...
// at once with 3, 2 and the rest of the packet: the sequence and whatever the
// client wrote after it come back as they went. The answers to the packets of
// one read go out in one write, as a busy map server's would.
class EchoMapServer {
public:
    explicit EchoMapServer(uint16_t port);
    ~EchoMapServer();
    EchoMapServer(const EchoMapServer&) = delete;
    EchoMapServer& operator=(const EchoMapServer&) = delete;

    bool Connected() const { return m_Stream->Open(); }
    // The route server answered the map's registration with its line.
    bool Registered() const { return m_Registered.load(); }
    // Client packets for a player not in the world here, or not as the client writes them.
    uint64_t CheckErrors() const { return m_Errors.load(); }

private:
    struct Player {
        uint16_t indexInMap = 0;
        bool inWorld = false;
    };

    void Serve();
    void OnPacket(const MMORPG::sim::SimPacket& packet);
    void TakeIn(const MMORPG::sim::SimPacket& packet);
    void Greet(const MMORPG::sim::SimPacket& packet);
    void Echo(const MMORPG::sim::SimPacket& packet);
    void Queue(uint8_t type, uint32_t sessionID, uint16_t playerIndex, const std::vector<uint8_t>& body);

    std::unique_ptr<FrameStream> m_Stream;
    std::map<uint32_t, Player> m_Players;  // by SessionID; the serving thread's, like m_NextIndex
    uint16_t m_NextIndex = 100;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Registered{false};
    std::atomic<uint64_t> m_Errors{0};
    std::thread m_Thread;
};

}  // namespace bench
