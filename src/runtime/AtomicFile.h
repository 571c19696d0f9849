#pragma once
// Replaces a file in one step: the new content goes to a temporary file beside
// it, is flushed to disk, and is renamed over the old file. A reader (or a
// crash) sees the old file or the new one, never a mixture.
#include <string>
#include <string_view>

namespace MMORPG {

// Creates the missing folders of `path`'s parent, writes `data` and renames it
// into place, keeping the old file's permissions. A symbolic link is followed,
// so the file it points to is replaced and the link stays. On failure returns
// false with the reason in `error` and leaves the old file untouched.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);

}  // namespace MMORPG
