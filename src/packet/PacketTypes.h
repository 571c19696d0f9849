#pragma once
// The two enumerations of the packet header: which kind of server sent or is
// to receive a packet, and what kind of action it carries.
#include <cstdint>
#include <string_view>

namespace MMORPG {

enum EServerType : uint8_t {
    stMin = 0,  // bound, never a valid type
    stDataServer = 1,
    stCenterGateServer = 2,
    stGameServer = 3,
    stLoginServer = 4,
    stBalanceServer = 5,  // this route server
    stMapServer = 6,
    stRunGate = 7,
    // 8 to 13 are valid without names; 13 is the status-server link's own.
    stMax = 14,  // bound, never a valid type
};

// Valid server types lie strictly between stMin and stMax.
constexpr bool IsValidServerType(int type) { return type > stMin && type < stMax; }

enum EActionType : uint8_t {
    atNormal = 1,
    atInner = 2,
    atKickOutPlayer = 3,
    atPlayerLogin = 4,
    atDisconnect = 5,
    atWorldLogic = 6,
    atHeart = 7,
    atConnectResult = 8,
    atMapServerPlayerLogin = 9,
    atMapServerSaveOut = 10,
    // 11 to 14 are passed on by number.
    atMax = 15,  // bound, never a valid type
};

constexpr bool IsValidActionType(int type) { return type >= atNormal && type < atMax; }

// The name the packet statistics show: "atNormal" .. "atHeart" for 1 to 7,
// empty for every other value.
std::string_view GetActionTypeText(int type);

}  // namespace MMORPG
