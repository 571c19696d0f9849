#pragma once
// The probe of the latency benchmark: one client behind a RunGate connection
// of its own, with one packet in flight.
#include <chrono>
#include <cstdint>
#include <optional>

#include "FrameStream.h"
#include "sim/SimClientProtocol.h"

namespace bench {

// Where a round trip goes: the packet the client writes and the answer it waits for.
struct Path {
    const char* name;
    uint8_t cmd;
    uint8_t sub;
    uint8_t answerCmd;
    uint8_t answerSub;
};
inline constexpr Path kToMap{"map", MMORPG::sim::client::kMapCmd, MMORPG::sim::client::kMapSub, MMORPG::sim::client::kWelcomeCmd,
                             MMORPG::sim::client::kMapAnswerSub};
inline constexpr Path kToGame{"game", MMORPG::sim::client::kGameCmd, MMORPG::sim::client::kGameSub, MMORPG::sim::client::kGameCmd,
                              MMORPG::sim::client::kGameAnswerSub};

// Played on the benchmark's thread: writes one packet, reads until its answer
// came. Other packets (keep-alives) are passed over. Every packet carries the
// steady clock's nanoseconds at its send.
class LatencyClient {
public:
    // How long a round trip may take before it counts as lost.
    static constexpr auto kAnswerWait = std::chrono::seconds(5);

    explicit LatencyClient(uint16_t port);

    bool Connected() const { return m_Stream.Open(); }

    // Announces the client to the route server (index 0 on its RunGate
    // connection); true once it has a session and a slot.
    bool LogIn();
    // The relay has no login: the session and slot the relay takes in.
    void MakeUpSession(uint32_t sessionID, uint16_t pool);
    // The map server greeted the client: it is in the world.
    bool AwaitGreeting();

    // One round trip on `path`: the nanoseconds from the send, as the packet
    // carries it, to the answer's arrival; none when no answer came. An answer
    // carrying back another timestamp than this packet's counts as an error.
    std::optional<uint64_t> RoundTrip(const Path& path);

    uint64_t Errors() const { return m_Errors; }

private:
    template <class Match>
    bool Await(Match match);

    FrameStream m_Stream;
    uint32_t m_Session = 0;
    uint16_t m_Pool = 0;
    uint32_t m_Seq = 0;
    uint64_t m_Errors = 0;
};

}  // namespace bench
