/*
 * Turns map population records into pie slices: sorts by count, names the leading maps and folds
 * the rest into one last slice.
 */
#include "console/PieChart.h"

#include <algorithm>

#include "runtime/SafeFormat.h"

namespace MMORPG {

void AddPieSlice(std::vector<PieSlice>& slices, std::string label, double value) {
    // Taken before the push: the first slice gets 0, the 21st gets 20 and the 22nd starts again at
    // 0.
    const int colour = static_cast<int>(slices.size() % kPieColourCount);
    slices.push_back({std::move(label), value, colour});
}

std::vector<PieSlice> MakeMapPlayerSlices(std::vector<tagMapPlayerInfo> maps) {
    std::sort(maps.begin(), maps.end(), [](const tagMapPlayerInfo& a, const tagMapPlayerInfo& b) {
        return a.Count > b.Count;
    });
    std::vector<PieSlice> slices;
    int64_t other = 0;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (i >= static_cast<size_t>(kNamedMapSlices))
            other += maps[i].Count;
        else if (maps[i].Count != 0)
            AddPieSlice(slices, SafeFormat("%d : %d", maps[i].MapID, maps[i].Count), maps[i].Count);
    }
    if (other != 0) AddPieSlice(slices, SafeFormat("Other : %d", other), static_cast<double>(other));
    return slices;
}

}  // namespace MMORPG
