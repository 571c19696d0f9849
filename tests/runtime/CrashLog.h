#pragma once
// The crash log the reporter wrote into a log folder, for tests whose child
// process died by a signal.
#include <filesystem>
#include <string>

#include "runtime/TempFolder.h"

namespace MMORPG {

// The text of the first "Crash_*" file in `logFolder`, empty without one.
inline std::string CrashLogText(const std::filesystem::path& logFolder) {
    for (const auto& e : std::filesystem::directory_iterator(logFolder))
        if (e.path().filename().string().rfind("Crash_", 0) == 0) return TempFolder::Read(e.path());
    return {};
}

}  // namespace MMORPG
