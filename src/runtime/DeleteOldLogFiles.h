#pragma once
#include <string>

namespace MMORPG {

// Deletes the "*.log" files directly in `dir` whose last modification lies more
// than 7 whole days back; returns how many were deleted. Run once at start-up
// on the log folder. Subfolders and other files are left alone.
int DeleteOldLogFiles(const std::string& dir);

}  // namespace MMORPG
