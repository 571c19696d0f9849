#pragma once
// The body of the center-gate link's connect result (action atConnectResult).
#include <cstdint>
#include <tuple>

#include "packet/Record.h"

namespace MMORPG {

#pragma pack(push, 1)
struct tagConnectOk : FixedRecord<tagConnectOk> {
    uint8_t Result = 0;  // 1 after a Connect, 0 after a reconnect

    static constexpr const char* kName = "tagConnectOk";
    static constexpr CopyRule kCopyRule = CopyRule::Checked;
    static constexpr auto Fields() { return std::tuple{Field("Result", &tagConnectOk::Result)}; }
};
#pragma pack(pop)

static_assert(sizeof(tagConnectOk) == 1);

}  // namespace MMORPG
