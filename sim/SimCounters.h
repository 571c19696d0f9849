#pragma once
// What one simulated peer has sent and received, readable from any thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace MMORPG::sim {

struct SimCountersSnapshot {
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t errors = 0;
};

class SimCounters {
public:
    void Sent(size_t bytes) {
        m_PacketsSent.fetch_add(1, std::memory_order_relaxed);
        m_BytesSent.fetch_add(bytes, std::memory_order_relaxed);
    }
    void Received(size_t bytes) {
        m_PacketsReceived.fetch_add(1, std::memory_order_relaxed);
        m_BytesReceived.fetch_add(bytes, std::memory_order_relaxed);
    }
    void Error() { m_Errors.fetch_add(1, std::memory_order_relaxed); }
    SimCountersSnapshot Get() const {
        return {m_PacketsSent.load(), m_BytesSent.load(), m_PacketsReceived.load(), m_BytesReceived.load(), m_Errors.load()};
    }

private:
    std::atomic<uint64_t> m_PacketsSent{0};
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint64_t> m_PacketsReceived{0};
    std::atomic<uint64_t> m_BytesReceived{0};
    std::atomic<uint64_t> m_Errors{0};
};

}  // namespace MMORPG::sim
