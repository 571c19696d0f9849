#pragma once
// What the simulated cluster is asked to play.
#include <cstdint>
#include <string>

namespace MMORPG::sim {

struct SimOptions {
    int players = 300;
    int runGates = 2;
    int maps = 3;
    int lines = 2;
    std::string Describe() const;
};

}  // namespace MMORPG::sim
