#include "PacedLoad.h"

#include <algorithm>

#include "packet/PacketTypes.h"

namespace bench {

using Clock = std::chrono::steady_clock;

PacedLoad::PacedLoad(BlastingRunGate& gate, double perSecond) : m_Gate(gate), m_PerSecond(perSecond) {
    m_Thread = std::thread([this] { Run(); });
}

void PacedLoad::Stop() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

void PacedLoad::Run() {
    const auto start = Clock::now();
    uint64_t sent = 0;
    while (!m_Stop.load()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<uint64_t>(elapsed * m_PerSecond);
        if (due > sent) {
            const double lagMs = (elapsed - static_cast<double>(sent + 1) / m_PerSecond) * 1e3;  // the first packet of the write was due then
            m_MaxLagMs = std::max(m_MaxLagMs.load(), lagMs);
            const auto packets = m_Gate.NextPackets(static_cast<int64_t>(due - sent), MMORPG::stRunGate, MMORPG::stBalanceServer, true, true);
            if (!m_Gate.Write(packets)) {
                m_WriteFailed = true;
                break;
            }
            sent = due;
            m_Sent = sent;
        }
        // Until the next packet is due, and a step at least: a fast load goes out in steps, not packet by packet.
        const auto next = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((sent + 1) / m_PerSecond));
        std::this_thread::sleep_until(std::max(next, Clock::now() + kStep));
    }
    m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
