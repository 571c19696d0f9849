#pragma once
// Status packets as the status server writes and reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "net/WireFrames.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/tagPackHead.h"
#include "records/StatusRecords.h"

namespace MMORPG {

// A head as the status server stamps its requests.
inline tagPackHead StatusHead(uint32_t session = 0, uint16_t playerIndex = 0) {
    return MakeHead(0, kStatusServerType, kStatusServerType, session, playerIndex);
}

// A "GetErrorLog"-style service command body; `paramLength` may lie.
inline std::string CommandBody(const std::string& name, const std::string& param, int paramLength = -1) {
    std::string body = {3, 4, 0};
    std::string field = name.substr(0, 32);
    field.resize(32, '\0');
    body += field;
    body += static_cast<char>(paramLength < 0 ? param.size() : static_cast<size_t>(paramLength));
    return body + param;
}

// A pooled request packet with this head and body.
inline PacketPtr RequestPacket(const tagPackHead& head, const std::string& body) {
    PacketPtr packet(AllocPacket());
    packet->SetPackHead(&head);
    packet->ReadData(body.data(), static_cast<int>(body.size()));
    return packet;
}

// One received payload split into its head and body.
struct StatusPayload {
    tagPackHead head;
    std::string body;
};
inline StatusPayload SplitStatusPayload(const std::vector<uint8_t>& payload) {
    StatusPayload out;
    out.head.ReadFromBuffer(payload.data(), sizeof(tagPackHead));
    out.body.assign(payload.begin() + sizeof(tagPackHead), payload.end());
    return out;
}

template <class R>
R ParseWhole(const std::string& body, bool& whole) {
    R record;
    whole = record.ReadFromBuffer(body.data(), body.size(), body.size()) == body.size();
    return record;
}

}  // namespace MMORPG
