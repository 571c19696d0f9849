#pragma once
// The packets one simulated peer received, kept for tests: appended on the
// peer's network thread, read and awaited from the test's thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/SimPacket.h"

namespace MMORPG::sim {

class SimPacketLog {
public:
    using Match = std::function<bool(const SimPacket&)>;

    explicit SimPacketLog(size_t capacity = 200000) : m_Capacity(capacity) {}
    SimPacketLog(const SimPacketLog&) = delete;
    SimPacketLog& operator=(const SimPacketLog&) = delete;

    // Keeps the packet; once `capacity` packets are held, further ones are not
    // kept (a long run must not grow without bound), but still wake waiters.
    void Add(const SimPacket& packet);
    // Copies of every packet kept so far, in arrival order.
    std::vector<SimPacket> Snapshot() const;
    size_t Count(const Match& match) const;
    // Waits until `done` holds for the packets kept so far; false after `timeout`.
    bool WaitUntil(const std::function<bool(const std::vector<SimPacket>&)>& done, std::chrono::milliseconds timeout) const;
    // Waits until at least `n` kept packets match.
    bool WaitForCount(const Match& match, size_t n, std::chrono::milliseconds timeout) const;
    void Clear();
    // How many packets are kept at most (0: none).
    void SetCapacity(size_t capacity);

private:
    size_t m_Capacity;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<SimPacket> m_Packets;
};

}  // namespace MMORPG::sim
