#pragma once
#include <string_view>

namespace MMORPG {

// The thread framework's own log call: the text at Info, and, when the process
// runs on a terminal, "<local date time>\t<text>" on standard output as well.
void ThreadLog(std::string_view text);

}  // namespace MMORPG
