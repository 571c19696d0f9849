#pragma once
// One peer's blocking loopback stream, read and written by one thread: frames
// queued and written together, frames in cut by the server's own dispatcher.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "packet/VoPackageDispatcher.h"
#include "sim/SimPacket.h"

namespace bench {

class FrameStream {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameStream(int fd);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    bool Open() const { return m_Fd >= 0; }

    // One frame for the next Flush.
    void Queue(uint8_t type, uint8_t src, uint8_t dest, uint32_t sessionID, uint16_t playerIndex, std::span<const uint8_t> body);
    // Writes what is queued, in one write as far as the socket takes it.
    bool Flush();
    bool Send(uint8_t type, uint8_t src, uint8_t dest, uint32_t sessionID, uint16_t playerIndex, std::span<const uint8_t> body) {
        Queue(type, src, dest, sessionID, playerIndex, body);
        return Flush();
    }

    // The next packet received, waiting up to `timeout`; none once it ran out or the stream ended.
    std::optional<MMORPG::sim::SimPacket> Next(Clock::duration timeout);
    // Packets read already that Next gives without waiting.
    bool HasReady() const { return !m_Ready.empty(); }

private:
    void OnPayload(const uint8_t* payload, size_t length);

    const int m_Fd;
    MMORPG::VoPackageDispatcher m_Cutter;
    std::deque<MMORPG::sim::SimPacket> m_Ready;
    std::array<uint8_t, 1 << 16> m_In{};
    std::vector<uint8_t> m_Out;
};

}  // namespace bench
