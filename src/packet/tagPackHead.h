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

}  // namespace MMORPG
