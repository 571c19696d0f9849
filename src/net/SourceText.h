#pragma once
// "file(line)" of the caller, for log lines that name where they were written.
// Built on __builtin_FILE/__builtin_LINE rather than std::source_location:
// clang 14 (the fuzz build) has no std::source_location with libstdc++ 12.
#include <string>
#include <string_view>

namespace MMORPG {

inline std::string SourceText(const char* fileName = __builtin_FILE(), int line = __builtin_LINE()) {
    std::string_view file = fileName;
    if (const size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    return std::string(file) + "(" + std::to_string(line) + ")";
}

}  // namespace MMORPG
