#pragma once
// The maps of a simulated cluster: which map server serves which map and line.
#include <cstdint>
#include <string>
#include <vector>

namespace MMORPG::sim {

struct SimMapSpec {
    uint32_t mapID = 0;
    uint32_t dataMapID = 0;
    uint8_t lineID = 0;
};

// One map per map server: the first `maps - lines` servers serve maps of their
// own, the last `lines` servers serve the lines of one shared map (DataMapID
// 900, MapIDs 901, 902, ...). `lines` is clamped to 1..maps.
std::vector<SimMapSpec> ScenarioMaps(int maps, int lines);

// Names and texts the login server gives the n-th session.
std::string SimPlayerName(uint32_t n);
std::string SimAccID(uint32_t n);

}  // namespace MMORPG::sim
