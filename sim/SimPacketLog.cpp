/*
 * Keeps received packets under one mutex, with a condition variable that wakes waiting threads
 * after each Add. Waits check their condition first, so packets that came earlier count too.
 */
#include "sim/SimPacketLog.h"

#include <algorithm>

namespace MMORPG::sim {

void SimPacketLog::Add(const SimPacket& packet) {
    {
        std::lock_guard lock(m_Lock);
        if (m_Packets.size() < m_Capacity) m_Packets.push_back(packet);
    }
    // Notified after the lock is released, so a woken waiter need not block on it.
    m_Changed.notify_all();
}

std::vector<SimPacket> SimPacketLog::Snapshot() const {
    std::lock_guard lock(m_Lock);
    return m_Packets;
}

size_t SimPacketLog::Count(const Match& match) const {
    std::lock_guard lock(m_Lock);
    return static_cast<size_t>(std::count_if(m_Packets.begin(), m_Packets.end(), match));
}

bool SimPacketLog::WaitUntil(const std::function<bool(const std::vector<SimPacket>&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_Lock);
    // `done` runs with m_Lock held, so it must not call back into this log.
    return m_Changed.wait_for(lock, timeout, [&] { return done(m_Packets); });
}

bool SimPacketLog::WaitForCount(const Match& match, size_t n, std::chrono::milliseconds timeout) const {
    return WaitUntil(
        [&](const std::vector<SimPacket>& packets) {
            return static_cast<size_t>(std::count_if(packets.begin(), packets.end(), match)) >= n;
        },
        timeout);
}

void SimPacketLog::Clear() {
    std::lock_guard lock(m_Lock);
    m_Packets.clear();
}

void SimPacketLog::SetCapacity(size_t capacity) {
    std::lock_guard lock(m_Lock);
    // Lowering the capacity removes nothing already kept; it only stops further adds.
    m_Capacity = capacity;
}

}  // namespace MMORPG::sim
