#pragma once
// What one simulated peer has sent and received, readable from any thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace MMORPG::sim {

struct SimCountersSnapshot {
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t errors = 0;
};

// The kind of a failed check. Only a constant text can be one, so a peer counts
// no more kinds than there are checks in the code however long a run with a
// fault lasts; figures belong in the detail that goes with the first failure.
struct SimCheckKind {
    consteval SimCheckKind(const char* kind) : text(kind) {}
    std::string_view text;
};

struct SimFailureCount {
    std::string_view kind;
    uint64_t count = 0;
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
    // Counts a failure of `kind` (failed checks and broken frames alike); true
    // the first time the kind fails.
    bool Failed(SimCheckKind kind) {
        m_Errors.fetch_add(1, std::memory_order_relaxed);
        const std::lock_guard lock(m_FailuresLock);
        for (SimFailureCount& f : m_Failures) {
            if (f.kind != kind.text) continue;
            ++f.count;
            return false;
        }
        m_Failures.push_back({kind.text, 1});
        return true;
    }
    // Every kind that failed, the most frequent first (among equals the first to fail).
    std::vector<SimFailureCount> Failures() const {
        std::vector<SimFailureCount> failures;
        {
            const std::lock_guard lock(m_FailuresLock);
            failures = m_Failures;
        }
        std::stable_sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
        return failures;
    }
    SimCountersSnapshot Get() const {
        return {m_PacketsSent.load(), m_BytesSent.load(), m_PacketsReceived.load(), m_BytesReceived.load(), m_Errors.load()};
    }

private:
    std::atomic<uint64_t> m_PacketsSent{0};
    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint64_t> m_PacketsReceived{0};
    std::atomic<uint64_t> m_BytesReceived{0};
    std::atomic<uint64_t> m_Errors{0};
    // Written on the peer's thread, read by reports from any thread.
    mutable std::mutex m_FailuresLock;
    std::vector<SimFailureCount> m_Failures;
};

}  // namespace MMORPG::sim
