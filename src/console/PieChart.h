#pragma once
// The console's pie charts as data: labelled slices, each with the index of
// its colour in the charts' palette (the page holds the 21 colours; each
// chart starts again at the first).
#include <cstdint>
#include <string>
#include <vector>

#include "players/PlayerWatch.h"

namespace MMORPG {

inline constexpr int kPieColourCount = 21;

struct PieSlice {
    std::string label;
    double value = 0;
    int colour = 0;  // index into the palette
};

// Appends a slice with the next colour of the palette.
void AddPieSlice(std::vector<PieSlice>& slices, std::string label, double value);

// The map population chart: maps by online players, most first; the first
// kNamedMapSlices with players each a slice "%d : %d", the rest summed into
// "Other : %d" when they hold any.
inline constexpr int kNamedMapSlices = 20;
std::vector<PieSlice> MakeMapPlayerSlices(std::vector<tagMapPlayerInfo> maps);

}  // namespace MMORPG
