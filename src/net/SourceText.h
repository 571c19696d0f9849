#pragma once
// "file(line)" of the caller, for log lines that name where they were written.
#include <source_location>
#include <string>
#include <string_view>

namespace MMORPG {

inline std::string SourceText(std::source_location where = std::source_location::current()) {
    std::string_view file = where.file_name();
    if (const size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    return std::string(file) + "(" + std::to_string(where.line()) + ")";
}

}  // namespace MMORPG
