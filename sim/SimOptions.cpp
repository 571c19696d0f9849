#include "sim/SimOptions.h"

namespace MMORPG::sim {

std::string SimOptions::Describe() const {
    return "players=" + std::to_string(players) + " rungates=" + std::to_string(runGates) +
           " maps=" + std::to_string(maps) + " lines=" + std::to_string(lines);
}

}  // namespace MMORPG::sim
