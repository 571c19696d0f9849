#include "sim/SimOptions.h"

namespace MMORPG::sim {

std::string SimOptions::Describe() const {
    return "players=" + std::to_string(players) + " rungates=" + std::to_string(runGates) + " maps=" + std::to_string(maps) +
           " lines=" + std::to_string(lines) + " churn=" + (churn ? "on" : "off") +
           " play=" + (mapPlay ? "map" : "without-map") +
           " center=" + host + ":" + std::to_string(centerPort) + " rungate-port=" + std::to_string(runGatePort) +
           " mapserver-port=" + std::to_string(mapServerPort);
}

}  // namespace MMORPG::sim
