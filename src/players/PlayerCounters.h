#pragma once
// Running totals of what happened to players, for the console's metrics.
// The scheduler thread adds, the console thread reads: relaxed atomics, since
// a reader only needs a figure that is not torn.
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace MMORPG {

class PlayerCounters {
public:
    PlayerCounters() = default;
    PlayerCounters(const PlayerCounters&) = delete;
    PlayerCounters& operator=(const PlayerCounters&) = delete;

    // A player arrived on its new map.
    void AddChangeMap() { m_ChangeMaps.fetch_add(1, std::memory_order_relaxed); }
    // This server decided to put a player out, with this reason.
    void AddKick(uint8_t reason) { m_Kicks[reason].fetch_add(1, std::memory_order_relaxed); }

    uint64_t ChangeMaps() const { return m_ChangeMaps.load(std::memory_order_relaxed); }
    // The reasons seen so far with their counts, by reason.
    std::vector<std::pair<uint8_t, uint64_t>> Kicks() const {
        std::vector<std::pair<uint8_t, uint64_t>> seen;
        for (size_t r = 0; r < m_Kicks.size(); ++r)
            if (const uint64_t n = m_Kicks[r].load(std::memory_order_relaxed)) seen.emplace_back(static_cast<uint8_t>(r), n);
        return seen;
    }

private:
    std::atomic<uint64_t> m_ChangeMaps{0};
    std::array<std::atomic<uint64_t>, 256> m_Kicks{};
};

}  // namespace MMORPG
