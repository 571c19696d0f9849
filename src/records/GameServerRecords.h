#pragma once
// Records the game server sends the route server through the center gate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

// Inner packet types of the game server (payload byte 0).
enum EGameServerInnerType : uint8_t {
    gitGameServerMessage = 7,  // for the route server or, by sub-type, for one player
    gitToDataServer = 11,
    gitToAllPlayer = 14,
    gitToAllMapServer = 15,
};

// Sub-types of a game server message (payload byte 1).
enum EGameServerMessage : uint8_t {
    gbConnectStatePrepared = 1,
    gbPlayerAnswer = 2,
    gbRegisterSelf = 3,
    gbRegisterLineNOResult = 10,
    gbSynPlayerName = 13,
};

// World logic kinds (payload byte 0 of an atWorldLogic packet).
inline constexpr uint8_t gwlToMapServer = 12;

// A game server message with its own body.
struct tagGBPackHead : Record<tagGBPackHead> {
    uint8_t Type = gitGameServerMessage;
    uint8_t SubType = 0;
    uint32_t BodyLen = 0;
    std::string Body;

    static constexpr const char* kName = "tagGBPackHead";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagGBPackHead::Type), Field("SubType", &tagGBPackHead::SubType),
                          String("BodyLen", &tagGBPackHead::BodyLen, "Body", &tagGBPackHead::Body)};
    }
};

#pragma pack(push, 1)
// The game server's answer to the line registration: non-zero is accepted.
struct tagGBRegisterLineNOResult : FixedRecord<tagGBRegisterLineNOResult> {
    uint8_t Result = 0;

    static constexpr const char* kName = "tagGBRegisterLineNOResult";
    static constexpr auto Fields() { return std::tuple{Field("Result", &tagGBRegisterLineNOResult::Result)}; }
};
static_assert(sizeof(tagGBRegisterLineNOResult) == 1);
#pragma pack(pop)

// A typed byte string between the map, game and data servers.
struct tagBDStringTypeSend : Record<tagBDStringTypeSend> {
    uint8_t SubType = 0;
    uint16_t Length = 0;
    std::string Data;

    static constexpr const char* kName = "tagBDStringTypeSend";
    static constexpr auto Fields() {
        return std::tuple{Field("SubType", &tagBDStringTypeSend::SubType),
                          String("Length", &tagBDStringTypeSend::Length, "Data", &tagBDStringTypeSend::Data)};
    }
};

// A player's new name, carried in a tagBDStringTypeSend.
struct tagGRSynPlayerName : Record<tagGRSynPlayerName> {
    uint8_t NameLen = 0;
    std::string Name;

    static constexpr const char* kName = "tagGRSynPlayerName";
    static constexpr auto Fields() {
        return std::tuple{String("NameLen", &tagGRSynPlayerName::NameLen, "Name", &tagGRSynPlayerName::Name)};
    }
};

}  // namespace MMORPG
