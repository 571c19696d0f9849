#include "runtime/DeleteOldLogFiles.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace MMORPG {
namespace {

namespace fs = std::filesystem;

constexpr int kKeepDays = 7;

bool IsLogFile(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec) && entry.path().extension() == ".log";
}

// Whole days from the file's last modification to now. A file stamped in the
// future (clock set back) counts as new, so current logs never go.
long AgeInDays(const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::file_time_type modified = entry.last_write_time(ec);
    if (ec) return 0;
    const auto age = fs::file_time_type::clock::now() - modified;
    return age.count() < 0 ? 0 : static_cast<long>(std::chrono::duration_cast<std::chrono::hours>(age).count() / 24);
}

}  // namespace

int DeleteOldLogFiles(const std::string& dir) {
    std::vector<fs::path> old;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsLogFile(*it) && AgeInDays(*it) > kKeepDays) old.push_back(it->path());
    }
    int deleted = 0;
    for (const fs::path& file : old) {
        std::error_code removeError;
        if (fs::remove(file, removeError)) ++deleted;
    }
    return deleted;
}

}  // namespace MMORPG
