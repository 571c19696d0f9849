#pragma once
// Records of the center-gate link: what the login server sends about player
// sessions, and the line registrations the route server sends to the game and
// login servers when the link comes up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

#pragma pack(push, 1)

// The login server kicks the player of a session, or of a pool slot when the
// session is 0.
struct tagLoginServerKick : FixedRecord<tagLoginServerKick> {
    uint8_t Reason = 0;
    uint32_t PlayerIndex = 0;  // pool index

    static constexpr const char* kName = "tagLoginServerKick";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() {
        return std::tuple{Field("Reason", &tagLoginServerKick::Reason), Field("PlayerIndex", &tagLoginServerKick::PlayerIndex)};
    }
};

// The login server assigned the header's SessionID to this pool slot.
struct tagGameServerPlayerLogin : FixedRecord<tagGameServerPlayerLogin> {
    uint32_t PlayerIndex = 0;  // pool index

    static constexpr const char* kName = "tagGameServerPlayerLogin";
    static constexpr CopyRule kCopyRule = CopyRule::Unchecked;
    static constexpr auto Fields() { return std::tuple{Field("PlayerIndex", &tagGameServerPlayerLogin::PlayerIndex)}; }
};

// Login server inner sub-type 1: the player ID of the session.
struct tagLRSynPlayerID : FixedRecord<tagLRSynPlayerID> {
    static constexpr uint8_t kSubType = 1;

    uint8_t Type = kSubType;
    uint32_t PlayerID = 0;

    static constexpr const char* kName = "tagLRSynPlayerID";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagLRSynPlayerID::Type), Field("PlayerID", &tagLRSynPlayerID::PlayerID)};
    }
};

// Route server → game server, sub-type 1: how many player slots this line has.
struct tagGameServerInitPlayerPool : FixedRecord<tagGameServerInitPlayerPool> {
    static constexpr uint8_t kSubType = 1;

    uint8_t Type = kSubType;
    uint32_t PoolSize = 0;

    static constexpr const char* kName = "tagGameServerInitPlayerPool";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagGameServerInitPlayerPool::Type),
                          Field("PoolSize", &tagGameServerInitPlayerPool::PoolSize)};
    }
};

// Host address texts hold at most this many characters ("AA-BB-CC-DD-EE-FF").
inline constexpr size_t kHostAddressTextMax = 17;

// Copies at most kHostAddressTextMax characters; the rest of `out` stays zero.
template <size_t N>
void SetHostAddressText(char (&out)[N], std::string_view text) {
    static_assert(N > kHostAddressTextMax, "room for the text and its terminator");
    std::memset(out, 0, N);
    std::memcpy(out, text.data(), std::min(text.size(), kHostAddressTextMax));
}

// Route server → game server, sub-type 2: this line's number and host.
struct tagGameServerRegisterLineNO : FixedRecord<tagGameServerRegisterLineNO> {
    static constexpr uint8_t kSubType = 2;

    uint8_t Type = kSubType;
    int32_t LineNO = 0;
    char HostAddress[18] = {};

    static constexpr const char* kName = "tagGameServerRegisterLineNO";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagGameServerRegisterLineNO::Type), Field("LineNO", &tagGameServerRegisterLineNO::LineNO),
                          Field("HostAddress", &tagGameServerRegisterLineNO::HostAddress)};
    }
};

// Route server → login server, sub-type 3. The login server reads this record
// with its 32-bit field on a 4-byte boundary, hence the explicit padding.
struct tagLoginServerRegisterLineNO : FixedRecord<tagLoginServerRegisterLineNO> {
    static constexpr uint8_t kSubType = 3;

    uint8_t Type = kSubType;
    uint8_t Pad[3] = {};
    int32_t LineNO = 0;
    char HostAddress[20] = {};

    static constexpr const char* kName = "tagLoginServerRegisterLineNO";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagLoginServerRegisterLineNO::Type), Field("Pad", &tagLoginServerRegisterLineNO::Pad),
                          Field("LineNO", &tagLoginServerRegisterLineNO::LineNO),
                          Field("HostAddress", &tagLoginServerRegisterLineNO::HostAddress)};
    }
};

#pragma pack(pop)

static_assert(sizeof(tagLoginServerKick) == 5);
static_assert(sizeof(tagGameServerPlayerLogin) == 4);
static_assert(sizeof(tagLRSynPlayerID) == 5);
static_assert(sizeof(tagGameServerInitPlayerPool) == 5);
static_assert(sizeof(tagGameServerRegisterLineNO) == 23);
static_assert(sizeof(tagLoginServerRegisterLineNO) == 28);

// Login server inner sub-types 2, 3 and 4: the player's name, account ID and
// account name.
struct tagLRSynPlayerInfo : Record<tagLRSynPlayerInfo> {
    static constexpr uint8_t kPlayerName = 2;
    static constexpr uint8_t kAccID = 3;
    static constexpr uint8_t kAccName = 4;

    uint8_t Type = 0;
    uint8_t TextLen = 0;
    std::string Text;  // no terminator on the wire

    static constexpr const char* kName = "tagLRSynPlayerInfo";
    static constexpr auto Fields() {
        return std::tuple{Field("Type", &tagLRSynPlayerInfo::Type),
                          String("TextLen", &tagLRSynPlayerInfo::TextLen, "Text", &tagLRSynPlayerInfo::Text)};
    }
};

}  // namespace MMORPG
