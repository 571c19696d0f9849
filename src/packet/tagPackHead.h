#pragma once
// The 9-byte header in front of every packet payload on the wire.
#include <cstdint>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

#pragma pack(push, 1)
struct tagPackHead : FixedRecord<tagPackHead> {
    uint32_t SessionID = 0;
    uint16_t PlayerIndex = 0;
    uint8_t Type = 0;
    uint8_t DestServerType = 0;
    uint8_t SrcServerType = 0;

    static constexpr const char* kName = "tagPackHead";
    static constexpr const char* kComment = "封包头";
    static constexpr auto Fields() {
        return std::tuple{Field("SessionID", &tagPackHead::SessionID), Field("PlayerIndex", &tagPackHead::PlayerIndex),
                          Field("Type", &tagPackHead::Type), Field("DestServerType", &tagPackHead::DestServerType),
                          Field("SrcServerType", &tagPackHead::SrcServerType)};
    }
};
#pragma pack(pop)

static_assert(sizeof(tagPackHead) == 9);

// A header with the given fields, named as a reader of a packet asks for them:
// what it is, from which server type, to which, and for whose session and slot.
inline tagPackHead MakeHead(uint8_t type, uint8_t src, uint8_t dest, uint32_t sessionID = 0, uint16_t playerIndex = 0) {
    tagPackHead head;
    head.SessionID = sessionID;
    head.PlayerIndex = playerIndex;
    head.Type = type;
    head.DestServerType = dest;
    head.SrcServerType = src;
    return head;
}

}  // namespace MMORPG
