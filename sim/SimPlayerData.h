#pragma once
// The player data stream the simulated servers hand each other through the
// route server (saves, remaps, crash data, save-out): CRC, flag, the 834-byte
// tagDBPlayer with the player's map, then what the sim keeps of the player so
// that the next map server goes on where the last one stopped.
#include <cstdint>
#include <optional>
#include <string>

namespace MMORPG::sim {

struct SimPlayerState {
    uint32_t sessionID = 0;
    uint32_t mapID = 0;
    uint32_t dataMapID = 0;
    uint32_t nextSeq = 1;         // the client packet 2, 1, seq the map server expects next
    uint8_t expectMarked = 0;     // 1: the stream was sent with a wrong CRC on purpose
};

// The stream of `state`; with `corrupt` its CRC is wrong (and the state says so).
std::string MakePlayerStream(SimPlayerState state, bool corrupt = false);

// What a received stream says, and whether its CRC and flag are as sent.
struct SimStreamCheck {
    SimPlayerState state;
    bool crcOK = false;
    uint8_t flag = 0;
};
// Empty when the stream is too short for the sim's player data.
std::optional<SimStreamCheck> ReadPlayerStream(const std::string& stream);

}  // namespace MMORPG::sim
