/*
 * Turns an action type into its display name by direct indexing, so names must stay in enum order,
 * with slot 0 blank.
 */
#include "packet/PacketTypes.h"

#include <iterator>

namespace MMORPG {

std::string_view GetActionTypeText(int type) {
    static constexpr std::string_view kNames[] = {"",           "atNormal",     "atInner",      "atKickOutPlayer",
                                                  "atPlayerLogin", "atDisconnect", "atWorldLogic", "atHeart"};
    return type >= 0 && type < static_cast<int>(std::size(kNames)) ? kNames[type] : std::string_view{};
}

}  // namespace MMORPG
