#pragma once
// The player debug dump: while the console's debug switch is on, a player's
// noteworthy packets are appended to one text file per player key under
// "<debug root>PlayerDebug/".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MMORPG {

// The debug switch (settings key cbDebugModule); off at start.
void SetDebugModule(bool on);
bool IsDebugModule();

// The root folder of the dumps, "ServerDebug/" unless set.
void SetServerDebugRoot(const std::string& root);
std::string GetServerDebugRoot();

// Appends "<time of day> <text>" and the bytes as upper-case hex pairs, each
// followed by a blank, to "<root>PlayerDebug/<key>.txt". May be called from
// any thread.
void WriteDebugPlayerData(int32_t key, std::string_view text, const void* bytes, size_t length);

}  // namespace MMORPG
