/*
 * Builds the map table from two counts and the session names from a number; it keeps no state, so
 * equal arguments give equal results.
 */
#include "sim/SimScenario.h"

#include <algorithm>

namespace MMORPG::sim {

std::vector<SimMapSpec> ScenarioMaps(int maps, int lines) {
    std::vector<SimMapSpec> specs;
    // Leaves before the clamp, whose upper bound must not be below 1.
    if (maps <= 0) return specs;
    lines = std::clamp(lines, 1, maps);
    const int singles = maps - lines;
    for (int i = 0; i < singles; ++i) {
        const uint32_t data = 100u * static_cast<uint32_t>(i + 1);
        specs.push_back({data + 1, data, 0});
    }
    for (int j = 0; j < lines; ++j) specs.push_back({901u + static_cast<uint32_t>(j), 900u, static_cast<uint8_t>(j)});
    return specs;
}

std::string SimPlayerName(uint32_t n) { return "SimPlayer" + std::to_string(n); }
std::string SimAccID(uint32_t n) { return "SimAcc" + std::to_string(n); }

}  // namespace MMORPG::sim
