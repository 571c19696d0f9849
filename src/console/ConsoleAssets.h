#pragma once
// The page's files, built into the binary (generated from src/console/web/),
// so an installed server serves its console alone.
#include <span>
#include <string_view>

namespace MMORPG {

struct ConsoleAsset {
    std::string_view name;  // file name under web/, e.g. "index.html"
    std::string_view data;
};

std::span<const ConsoleAsset> ConsoleAssets();

}  // namespace MMORPG
