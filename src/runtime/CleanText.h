#pragma once
#include <string>
#include <string_view>

namespace MMORPG {

// The text without carriage returns, line feeds, tabs and '%' characters, so a
// name from a record can neither break a log line nor act as a format.
std::string CleanText(std::string_view text);

}  // namespace MMORPG
