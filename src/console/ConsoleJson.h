#pragma once
// The JSON the console API answers with, one function per view.
#include <string>
#include <string_view>

#include "console/ConsoleSnapshot.h"

namespace MMORPG {

std::string ViewJson(const ConsoleSnapshot& snapshot);
std::string SettingsJson(const ConsoleSnapshot& snapshot);
std::string ThreadsJson(const ConsoleSnapshot& snapshot);
// {"queued": action}: taken for the console thread, which runs it shortly.
std::string QueuedJson(std::string_view action);
// {"error": text}
std::string ErrorJson(const std::string& text);

}  // namespace MMORPG
