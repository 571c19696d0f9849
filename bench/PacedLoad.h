#pragma once
// A steady load of client packets for the map server, written on a
// BlastingRunGate by a thread of its own while the benchmark measures
// something else.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "BlastingRunGate.h"

namespace bench {

// Writes the gate's map server packets (carrying their session, for an echo)
// at `perSecond` in all, one client after the other, spread evenly in time:
// the packets due go out in one write every millisecond at most, and a write
// the server holds up is made good by the next, so the rate over the run is
// the one asked for unless the server cannot take it.
class PacedLoad {
public:
    PacedLoad(BlastingRunGate& gate, double perSecond);
    ~PacedLoad() { Stop(); }
    PacedLoad(const PacedLoad&) = delete;
    PacedLoad& operator=(const PacedLoad&) = delete;

    void Stop();
    uint64_t Sent() const { return m_Sent.load(); }
    // The rate over the time it ran; once stopped.
    double SentPerSecond() const { return m_Seconds > 0 ? static_cast<double>(Sent()) / m_Seconds : 0; }
    bool WriteFailed() const { return m_WriteFailed.load(); }
    // How late the most belated packet went out, in milliseconds: a step and
    // the thread's wake-up normally, more when the server held a write up.
    double MaxLagMs() const { return m_MaxLagMs.load(); }

private:
    static constexpr auto kStep = std::chrono::milliseconds(1);
    void Run();

    BlastingRunGate& m_Gate;
    const double m_PerSecond;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_WriteFailed{false};
    std::atomic<uint64_t> m_Sent{0};
    std::atomic<double> m_MaxLagMs{0};
    double m_Seconds = 0;  // the writer's until it ends
    std::thread m_Thread;
};

}  // namespace bench
