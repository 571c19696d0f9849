#pragma once
// The JSON the console API answers with, one function per view.
#include <optional>
#include <string>
#include <string_view>

#include "console/ConsoleCommands.h"
#include "console/ConsoleSnapshot.h"

namespace MMORPG {

std::string ViewJson(const ConsoleSnapshot& snapshot);
std::string SettingsJson(const ConsoleSnapshot& snapshot);
std::string ThreadsJson(const ConsoleSnapshot& snapshot);
// Labels, lists, graph points and log lights of the watch views.
std::string WatchJson(const ConsoleSnapshot& snapshot);
// Rows [offset, offset + count) of a player list, each null that the
// snapshot has not copied yet, with the list's length.
std::string PlayersJson(const ConsoleSnapshot& snapshot, bool online, int32_t offset, int32_t count);
// FindPlayer's answer: the pool index, or "No Exist!".
std::string FoundJson(int32_t poolIndex);

// The arguments of an action from its JSON body, checked against what the
// snapshot shows (pool size, connections); `error` says what is wrong.
std::optional<ConsoleArgs> ParseActionArgs(EConsoleAction action, const std::string& body,
                                           const ConsoleSnapshot* snapshot, std::string& error);

// {"queued": action}: taken for the console thread, which runs it shortly.
std::string QueuedJson(std::string_view action);
// {"error": text}
std::string ErrorJson(const std::string& text);

}  // namespace MMORPG
